// The output buffer and data sub-block framing, on a record of its own with
// a write procedure that records every call.
#include <gtest/gtest.h>

#include <vector>

#include "interface/handle.h"
#include "test_support.h"
#include "writer/writer.h"

namespace {

using test::Bytes;

// Every writeProc call, in order; a call whose number is failAt writes one
// byte fewer than asked.
struct WriteLog {
  std::vector<Bytes> calls;
  int failAt = -1;
};
WriteLog *g_log = nullptr;

int32_t IFF_CALL LogWrite(int32_t, const void *buffer, int32_t count) {
  const auto *p = static_cast<const uint8_t *>(buffer);
  g_log->calls.emplace_back(p, p + count);
  return static_cast<int32_t>(g_log->calls.size()) == g_log->failAt ? count - 1 : count;
}

class OutBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log = &log_;
    h_ = GifHandle{};
    h_.writeProc = LogWrite;
    ASSERT_EQ(GifOutAlloc(&h_, kGifOutCapacity), IFF_OK);
  }
  void TearDown() override {
    GifOutFree(&h_);
    g_log = nullptr;
  }
  // Everything handed to writeProc so far, then what the buffer holds.
  Bytes Written() const {
    Bytes all;
    for (const Bytes &c : log_.calls) all.insert(all.end(), c.begin(), c.end());
    all.insert(all.end(), h_.outBase, h_.outCursor);
    return all;
  }
  WriteLog log_;
  GifHandle h_;
};

Bytes ByteRun(size_t n) {
  Bytes run(n);
  for (size_t i = 0; i < n; ++i) run[i] = static_cast<uint8_t>(i * 7 + 1);
  return run;
}

TEST_F(OutBufferTest, SubBlocksFrameRunsOfAnyLength) {
  for (size_t n : {0u, 1u, 254u, 255u, 256u, 600u, 70000u, 300000u}) {
    log_.calls.clear();
    h_.outCursor = h_.outBase;
    h_.outCount = 0;
    Bytes run = ByteRun(n);
    EXPECT_EQ(GifWriteSubBlocks(&h_, run.data(), static_cast<uint32_t>(n)), IFF_OK);
    EXPECT_EQ(Written(), test::SubBlocks(run, 255, false)) << n;
    EXPECT_EQ(h_.outCursor - h_.outBase, h_.outCount);
    for (const Bytes &c : log_.calls) EXPECT_EQ(c.size(), static_cast<size_t>(kGifOutCapacity));
  }
}

TEST_F(OutBufferTest, FullBufferIsWrittenOnlyWhenTheNextByteArrives) {
  Bytes run = ByteRun(kGifOutCapacity);
  EXPECT_EQ(GifOutWrite(&h_, run.data(), kGifOutCapacity), IFF_OK);
  EXPECT_TRUE(log_.calls.empty());
  EXPECT_EQ(h_.outCount, kGifOutCapacity);
  GifOutPutByte(&h_, 0x5A);
  ASSERT_EQ(log_.calls.size(), 1u);
  EXPECT_EQ(log_.calls[0], run);
  EXPECT_EQ(h_.outCount, 1);
  EXPECT_EQ(h_.outBase[0], 0x5A);

  // One byte over the capacity: one full write, one byte left.
  GifOutFlush(&h_);
  log_.calls.clear();
  Bytes longer = ByteRun(kGifOutCapacity + 1);
  GifOutWrite(&h_, longer.data(), kGifOutCapacity + 1);
  ASSERT_EQ(log_.calls.size(), 1u);
  EXPECT_EQ(log_.calls[0].size(), static_cast<size_t>(kGifOutCapacity));
  EXPECT_EQ(h_.outCount, 1);
  EXPECT_EQ(Written(), longer);
}

TEST_F(OutBufferTest, LengthByteOfAFullBufferStartsTheNextOne) {
  Bytes run = ByteRun(kGifOutCapacity);
  GifOutWrite(&h_, run.data(), kGifOutCapacity);
  Bytes block = ByteRun(10);
  GifWriteSubBlocks(&h_, block.data(), 10);
  ASSERT_EQ(log_.calls.size(), 1u);
  EXPECT_EQ(h_.outCount, 11);
  EXPECT_EQ(h_.outBase[0], 10);
}

TEST_F(OutBufferTest, EmptyFlushCallsWriteWithZero) {
  EXPECT_EQ(GifOutFlush(&h_), IFF_OK);
  ASSERT_EQ(log_.calls.size(), 1u);
  EXPECT_TRUE(log_.calls[0].empty());
}

TEST_F(OutBufferTest, ShortWriteIsStickyAndTheRunGoesOn) {
  log_.failAt = 1;
  Bytes run = ByteRun(2 * static_cast<size_t>(kGifOutCapacity) + 5);
  EXPECT_EQ(GifOutWrite(&h_, run.data(), static_cast<int32_t>(run.size())), IFF_ERR_WRITE);
  EXPECT_EQ(h_.lastError, IFF_ERR_WRITE);
  EXPECT_EQ(log_.calls.size(), 2u);  // the failure does not stop the run
  EXPECT_EQ(h_.outCount, 5);
  EXPECT_EQ(GifOutFlush(&h_), IFF_ERR_WRITE);  // this write succeeds; the failure stays
  EXPECT_EQ(h_.outCount, 0);
  uint8_t one = 1;
  EXPECT_EQ(GifWriteSubBlocks(&h_, &one, 1), IFF_ERR_WRITE);
  EXPECT_EQ(GifWriteSubBlocks(&h_, &one, 0), IFF_ERR_WRITE);
}

TEST_F(OutBufferTest, FreeTwiceDoesNothingTheSecondTime) {
  GifOutFree(&h_);
  EXPECT_EQ(h_.outBase, nullptr);
  GifOutFree(&h_);
  EXPECT_EQ(h_.outBase, nullptr);
}

}  // namespace
