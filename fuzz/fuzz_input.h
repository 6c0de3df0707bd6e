// What the fuzz checks share: the input taken byte by byte, a small
// generator, the findings, and the memory stream of the tests.
//
// Header-only, so that the fuzz targets and the regression test in the
// normal build compile the same checks without a library of their own.
#ifndef RASGIF_FUZZ_INPUT_H
#define RASGIF_FUZZ_INPUT_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "interface/iff.h"
#include "tests/mem_stream.h"

namespace fuzzcheck {

using Bytes = std::vector<uint8_t>;

// The stream of the checks is the tests' memory stream, with its faults.
using test::Fault;
using test::kFaultKinds;
using test::MemStream;

// Takes the bytes of a fuzz input one by one; past the end every value is 0.
class InputReader {
 public:
  InputReader(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t U16() {
    const uint32_t lo = U8();
    return static_cast<uint16_t>(lo | (static_cast<uint32_t>(U8()) << 8));
  }
  uint32_t U32() {
    const uint32_t lo = U16();
    return lo | (static_cast<uint32_t>(U16()) << 16);
  }
  // Up to n bytes; fewer when the input ends.
  Bytes Take(size_t n) {
    const size_t k = n < size_ - pos_ ? n : size_ - pos_;
    Bytes out(data_ + pos_, data_ + pos_ + k);
    pos_ += k;
    return out;
  }
  Bytes Rest() { return Take(size_ - pos_); }
  bool Empty() const { return pos_ >= size_; }
  size_t Left() const { return size_ - pos_; }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t pos_ = 0;
};

// A small deterministic generator for piece sizes and filler data.
class Rng {
 public:
  explicit Rng(uint32_t seed) : state_(seed * 2654435761u + 0x9E3779B9u) {}
  uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  // A value in 1..limit, small ones more often.
  int32_t Piece(int32_t limit) {
    if (limit < 1) return 1;
    const uint32_t r = Next();
    const uint32_t cap = (r & 3) == 0 ? static_cast<uint32_t>(limit) : (r & 3) == 1 ? 16u : 300u;
    const uint32_t v = 1 + (Next() % cap);
    return static_cast<int32_t>(v < static_cast<uint32_t>(limit) ? v
                                                                 : static_cast<uint32_t>(limit));
  }

 private:
  uint32_t state_;
};

// Collects the first failures of a check, with enough words to find them.
class Findings {
 public:
  void Fail(const std::string &what) {
    if (count_++ < 8) text_ += what + "\n";
  }
  void Expect(bool ok, const std::string &what) {
    if (!ok) Fail(what);
  }
  bool ok() const { return count_ == 0; }
  const std::string &text() const { return text_; }

 private:
  int count_ = 0;
  std::string text_;
};

inline std::string Str(int64_t v) {
  return std::to_string(v);
}

}  // namespace fuzzcheck

#endif
