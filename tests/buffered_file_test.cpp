// The buffered stream under the default stream procedures, over raw file
// calls of the test's own: an in-memory file that counts every call and
// fails the one a test names. What it checks holds on every platform: the
// bytes and positions of any interleaving, how few raw calls a whole image
// costs, and every raw call failing in turn.
#include "platform/buffered_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/stream_model.h"
#include "tests/test_support.h"

namespace {

using test::Bytes;

// One in-memory file at a time, with a count of each raw call and the
// number of the call of one kind that fails (0 for none).
struct FakeFile {
  Bytes data;
  int64_t position = 0;
  bool open = false;
  int calls[5] = {};  // open, close, read, write, seek
  int failKind = -1;
  int failAt = 0;
  bool Fails(int kind) {
    ++calls[kind];
    return kind == failKind && calls[kind] == failAt;
  }
};
FakeFile g_fake;
enum { kOpen, kClose, kRead, kWrite, kSeek };

bool FakeOpen(const char *name, int32_t, int32_t, intptr_t *file) {
  if (g_fake.Fails(kOpen) || std::strcmp(name, "fake") != 0) return false;
  g_fake.open = true;
  g_fake.position = 0;
  *file = 7;
  return true;
}
bool FakeClose(intptr_t file) {
  g_fake.open = false;
  return !g_fake.Fails(kClose) && file == 7;
}
int32_t FakeRead(intptr_t, uint8_t *dest, int32_t count) {
  if (g_fake.Fails(kRead)) return -1;
  const int64_t size = static_cast<int64_t>(g_fake.data.size());
  const int64_t left = size > g_fake.position ? size - g_fake.position : 0;
  const auto n = static_cast<int32_t>(left < count ? left : count);
  if (n > 0) std::memcpy(dest, g_fake.data.data() + g_fake.position, static_cast<size_t>(n));
  g_fake.position += n;
  return n;
}
int32_t FakeWrite(intptr_t, const uint8_t *src, int32_t count) {
  if (g_fake.Fails(kWrite)) return -1;
  const auto end = static_cast<size_t>(g_fake.position + count);
  if (g_fake.data.size() < end) g_fake.data.resize(end);
  std::memcpy(g_fake.data.data() + g_fake.position, src, static_cast<size_t>(count));
  g_fake.position += count;
  return count;
}
bool FakeSeek(intptr_t, int64_t position) {
  if (g_fake.Fails(kSeek)) return false;
  g_fake.position = position;
  return true;
}
const RawFileCalls kFakeCalls = {FakeOpen, FakeClose, FakeRead, FakeWrite, FakeSeek};

class BufferedFile : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fake = FakeFile();
    PlatformDefaultProcs(&procs_);
  }
  void TearDown() override { EXPECT_FALSE(g_fake.open) << "every stream is closed"; }
  int32_t Open(const Bytes &content) {
    g_fake.data = content;
    return BufferedFileOpen(&kFakeCalls, "fake", IFFO_BINARY | IFFO_READWRITE, IFFO_PERMISSION);
  }
  IffStreamProcs procs_{};
};

TEST_F(BufferedFile, RandomInterleavingsMatchTheFile) {
  const int32_t s = Open(test::NoiseBytes(300000, 12345));
  ASSERT_GE(s, 0);
  test::Model model(procs_, s, g_fake.data);
  test::RunRandomOps(model, 4000, kFileBufferBytes, 29);
  EXPECT_EQ(procs_.close(s), 0);
  EXPECT_TRUE(g_fake.data == model.data());
}

// The reader's pattern: a length byte, then its sub-block of 255 bytes.
// Each buffer of the file costs one raw read and nothing else; a request of
// a buffer or more goes to the caller's memory in one raw read.
TEST_F(BufferedFile, ReaderPatternCostsOneRawReadPerBuffer) {
  const Bytes content = test::NoiseBytes(1000000, 12345);
  const int32_t s = Open(content);
  ASSERT_GE(s, 0);
  Bytes got;
  uint8_t block[256];
  while (procs_.read(s, block, 1) == 1) {
    const int32_t n = procs_.read(s, block + 1, 255);
    got.insert(got.end(), block, block + 1 + n);
  }
  EXPECT_TRUE(got == content);
  // One read per buffer, and one at the end of the file for each of the
  // last two requests.
  const auto buffers = static_cast<int>((content.size() + kFileBufferBytes - 1) / kFileBufferBytes);
  EXPECT_EQ(g_fake.calls[kRead], buffers + 2);
  EXPECT_EQ(g_fake.calls[kSeek], 0);

  EXPECT_EQ(procs_.seek(s, 100, IFFS_START), 100);
  Bytes large(100000);
  const int readsBefore = g_fake.calls[kRead];
  EXPECT_EQ(procs_.read(s, large.data(), 100000), 100000);
  EXPECT_EQ(g_fake.calls[kRead], readsBefore + 1);
  EXPECT_TRUE(Bytes(content.begin() + 100, content.begin() + 100100) == large);
  EXPECT_EQ(procs_.close(s), 0);
}

// Each raw call fails in turn: the procedure reports it, the stream's
// position stays where the caller believes it is, and the next call works.
TEST_F(BufferedFile, EachRawCallFailingInTurn) {
  const Bytes content = test::NoiseBytes(100000, 12345);
  uint8_t buffer[200];

  g_fake.failKind = kOpen;
  g_fake.failAt = 1;
  EXPECT_EQ(Open(content), -1);
  EXPECT_FALSE(g_fake.open);
  g_fake = FakeFile();
  PlatformFailAllocationAt(1);
  EXPECT_EQ(Open(content), -1) << "no record";
  EXPECT_EQ(g_fake.calls[kOpen], 0) << "the file is not opened without a record";
  EXPECT_EQ(BufferedFileOpen(&kFakeCalls, nullptr, IFFO_READ, IFFO_PERMISSION), -1);

  // The first fill fails: nothing read; the retry reads from the start.
  g_fake = FakeFile();
  int32_t s = Open(content);
  ASSERT_GE(s, 0);
  g_fake.failKind = kRead;
  g_fake.failAt = 1;
  EXPECT_EQ(procs_.read(s, buffer, 10), -1);
  EXPECT_EQ(procs_.seek(s, 0, IFFS_CURRENT), 0);
  EXPECT_EQ(procs_.read(s, buffer, 10), 10);
  EXPECT_EQ(buffer[9], content[9]);
  // A read across a refill that fails hands out what the buffer held.
  EXPECT_EQ(procs_.seek(s, kFileBufferBytes - 5, IFFS_START), kFileBufferBytes - 5);
  g_fake.failAt = g_fake.calls[kRead] + 1;
  EXPECT_EQ(procs_.read(s, buffer, 20), 5);
  EXPECT_EQ(procs_.seek(s, 0, IFFS_CURRENT), kFileBufferBytes);
  EXPECT_EQ(procs_.read(s, buffer, 20), 20);
  EXPECT_EQ(buffer[0], content[kFileBufferBytes]);

  // A seek out of the buffer that fails leaves the position alone.
  g_fake.failKind = kSeek;
  g_fake.failAt = g_fake.calls[kSeek] + 1;
  EXPECT_EQ(procs_.seek(s, 90000, IFFS_START), -1);
  EXPECT_EQ(procs_.seek(s, 0, IFFS_CURRENT), kFileBufferBytes + 20);
  // A write whose seek to the stream's position fails writes nothing.
  g_fake.failAt = g_fake.calls[kSeek] + 1;
  EXPECT_EQ(procs_.write(s, "ab", 2), -1);
  EXPECT_TRUE(g_fake.data == content);
  // A write that fails reports it and moves nothing.
  g_fake.failKind = kWrite;
  g_fake.failAt = g_fake.calls[kWrite] + 1;
  EXPECT_EQ(procs_.write(s, "ab", 2), -1);
  EXPECT_EQ(procs_.seek(s, 0, IFFS_CURRENT), kFileBufferBytes + 20);
  EXPECT_EQ(procs_.write(s, "ab", 2), 2);
  EXPECT_EQ(g_fake.data[kFileBufferBytes + 21], 'b');
  const int writes = g_fake.calls[kWrite];
  EXPECT_EQ(procs_.write(s, "ab", 0), 0);
  EXPECT_EQ(g_fake.calls[kWrite], writes) << "a write of nothing does not reach the file";

  // A close that fails still releases the stream.
  g_fake.failKind = kClose;
  g_fake.failAt = 1;
  EXPECT_EQ(procs_.close(s), -1);
  EXPECT_EQ(procs_.read(s, buffer, 1), -1) << "the handle names nothing";
  EXPECT_EQ(procs_.close(s), -1);
}

}  // namespace
