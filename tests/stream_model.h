// Interleavings of reads, seeks and writes on a stream, checked against a
// model of the file: a byte vector and a position. Shared by the tests of
// the default stream procedures on every platform and of their buffer.
#ifndef RASGIF_TESTS_STREAM_MODEL_H
#define RASGIF_TESTS_STREAM_MODEL_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <utility>

#include "interface/iff.h"
#include "tests/test_support.h"

namespace test {

struct Op {
  char kind;       // 'r' read, 's' seek, 'w' write
  int64_t amount;  // read or write count, or seek offset
  int32_t origin;  // seek origin
};
inline Op R(int64_t n) {
  return {'r', n, 0};
}
inline Op S(int64_t offset, int32_t origin) {
  return {'s', offset, origin};
}
inline Op W(int64_t n) {
  return {'w', n, 0};
}
inline Op Tell() {
  return {'s', 0, IFFS_CURRENT};
}

class Model {
 public:
  Model(const IffStreamProcs &procs, int32_t stream, Bytes content)
      : procs_(procs), stream_(stream), data_(std::move(content)), rng_(7) {}

  // Applies the operation to the stream and the model; returns false (with a
  // test failure) when they disagree.
  bool Apply(const Op &op) {
    if (op.kind == 'r') {
      Bytes got(static_cast<size_t>(op.amount) + 1, 0xEE);
      int32_t n = procs_.read(stream_, got.data(), static_cast<int32_t>(op.amount));
      int64_t left = static_cast<int64_t>(data_.size()) - pos_;
      int64_t want = left < 0 ? 0 : (left < op.amount ? left : op.amount);
      EXPECT_EQ(n, want) << "read " << op.amount << " at " << pos_;
      if (n != want) return false;
      Bytes expected;
      if (want > 0) expected.assign(data_.begin() + pos_, data_.begin() + pos_ + want);
      got.resize(static_cast<size_t>(n));
      EXPECT_TRUE(got == expected) << "read " << op.amount << " at " << pos_ << ": wrong bytes";
      pos_ += want;
      return got == expected;
    }
    if (op.kind == 's') {
      int32_t n = procs_.seek(stream_, static_cast<int32_t>(op.amount), op.origin);
      int64_t target = op.origin == IFFS_START ? op.amount : pos_ + op.amount;
      int64_t want = target < 0 || target > INT32_MAX ? -1 : target;
      EXPECT_EQ(n, want) << "seek " << op.amount << " origin " << op.origin << " at " << pos_;
      if (want >= 0) pos_ = want;
      return n == want;
    }
    Bytes src(static_cast<size_t>(op.amount));
    for (auto &b : src) b = static_cast<uint8_t>(rng_());
    int32_t n = procs_.write(stream_, src.data(), static_cast<int32_t>(op.amount));
    EXPECT_EQ(n, op.amount) << "write " << op.amount << " at " << pos_;
    if (n != op.amount) return false;
    if (data_.size() < static_cast<size_t>(pos_ + n)) data_.resize(static_cast<size_t>(pos_ + n));
    std::copy(src.begin(), src.end(), data_.begin() + pos_);
    pos_ += n;
    return true;
  }

  const Bytes &data() const { return data_; }
  int64_t pos() const { return pos_; }

 private:
  IffStreamProcs procs_;
  int32_t stream_;
  Bytes data_;
  int64_t pos_ = 0;
  std::mt19937 rng_;
};

// Random operations, biased towards the edges of the buffered range of
// bufferBytes; stops at the first disagreement, with a test failure. Seeks
// and writes far ahead grow the file: for some seeds to hundreds of
// megabytes, more than a 32-bit test program may hold twice, so the seed is
// chosen with the file's growth in mind (seed 29 stays below 8 MB for 4000
// operations on a 300000-byte file).
inline void RunRandomOps(Model &model, int count, int64_t bufferBytes, uint32_t seed) {
  std::mt19937 rng(seed);
  auto pick = [&rng](int64_t n) { return static_cast<int64_t>(rng() % static_cast<uint32_t>(n)); };
  const int64_t B = bufferBytes;
  for (int i = 0; i < count; ++i) {
    int64_t size = static_cast<int64_t>(model.data().size());
    Op op;
    switch (pick(10)) {
      case 0:
      case 1:
      case 2: op = R(pick(300) + 1); break;
      case 3: op = R(pick(2) ? pick(40000) : pick(120000)); break;
      case 4:  // near the current position, either way
        op = S(pick(600) - 300, IFFS_CURRENT);
        break;
      case 5:  // near a multiple of the buffer size
        op = S((pick(12) * B) + pick(9) - 4, IFFS_START);
        break;
      case 6: op = S(pick(size + 2000) - 1000, pick(2) ? IFFS_START : IFFS_CURRENT); break;
      case 7: op = Tell(); break;
      default: op = W(pick(4) ? pick(200) + 1 : pick(50000) + 1); break;
    }
    if (op.kind == 's' && op.origin == IFFS_CURRENT && pick(3) == 0)
      op.amount = -model.pos() - pick(5);
    if (!model.Apply(op)) {
      ADD_FAILURE() << "at operation " << i;
      break;
    }
  }
}

}  // namespace test

#endif
