// The entry points: handles, mode words, the caller's stream procedures,
// result codes of open and close, and the control operations that reading
// uses.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "interface/handle.h"
#include "tests/test_support.h"

namespace {

using test::BuildGif;
using test::Bytes;
using test::GifPlan;
using test::OpenMemory;

TEST(EntryPoints, RefuseHandlesThatNameNoRecord) {
  IffImageInfo info = {};
  int32_t live = OpenMemory(BuildGif(GifPlan()), &info);
  ASSERT_GT(live, 0);
  int32_t closed = OpenMemory(BuildGif(GifPlan()), &info);
  ASSERT_GT(closed, 0);
  ASSERT_EQ(IFFClose(closed), IFF_OK);
  uint8_t buffer[16];
  // Zero, two negatives, a number whose record was already closed, and a positive number far above
  // the live one. Every entry point must turn each away with the same handle code.
  for (int32_t handle : {0, -1, INT32_MIN, closed, live + 1000000}) {
    EXPECT_EQ(IFFClose(handle), IFF_ERR_HANDLE) << handle;
    EXPECT_EQ(IFFGetLine(handle, 1, buffer), IFF_ERR_HANDLE) << handle;
    EXPECT_EQ(IFFPutLine(handle, 1, buffer), IFF_ERR_HANDLE) << handle;
    EXPECT_EQ(IFFSeek(handle, 0), IFF_ERR_HANDLE) << handle;
    EXPECT_EQ(IFFControl(handle, IFFC_LINEBYTES, 0, 0, buffer), IFF_ERR_HANDLE) << handle;
  }
  // The live handle was not disturbed.
  EXPECT_EQ(IFFGetLine(live, 1, buffer), IFF_OK);
  EXPECT_EQ(IFFClose(live), IFF_OK);
}

TEST(EntryPoints, ModeWords) {
  Bytes file = BuildGif(GifPlan());
  struct {
    int32_t modeWord;
    bool opens;
    // Compared only when opens is false, so the zeros in the opening rows are filler. A refused
    // open returns the error code negated, which keeps it apart from handles, which are positive.
    int32_t result;
  } cases[] = {
      {0x83, true, 0},    // caller's procedures, mode 3
      {0x80, true, 0},    // caller's procedures, mode 0
      {0x8080, true, 0},  // bits above 15 are dropped
      {0x0180, false, -IFF_ERR_PARAM},
      {0x84, false, -IFF_ERR_PARAM},
      {0x82, false, -IFF_ERR_PARAM},  // mode 2 is always refused
  };
  for (const auto &c : cases) {
    // Taken afresh for each case, because the checks below expect open and close counts that
    // belong to this case alone.
    test::MemFile *f = test::MemStreams::Use(file);
    IffImageInfo info = {};
    int32_t handle = IFFOpen(test::MemStreams::Procs(), c.modeWord, &info);
    if (c.opens) {
      ASSERT_GT(handle, 0) << std::hex << c.modeWord;
      EXPECT_EQ(f->lastOpenSource, test::MemStreams::Procs());
      EXPECT_EQ(f->lastOpenFlags, IFFO_READ);
      EXPECT_EQ(f->lastOpenPermission, IFFO_PERMISSION);
      // The low seven bits are the mode kept in the record: 0x83 gives 3, while 0x80 and 0x8080
      // both give 0.
      EXPECT_EQ(GifHandleFind(handle)->mode, c.modeWord & 0x7F);
      EXPECT_EQ(IFFClose(handle), IFF_OK);
      EXPECT_EQ(f->closes, 1);
    } else {
      EXPECT_EQ(handle, c.result) << std::hex << c.modeWord;
      // The mode word has to be judged before the caller's open procedure runs, so a refusal
      // leaves no stream behind to close.
      EXPECT_EQ(f->opens, 0) << std::hex << c.modeWord;
    }
  }
}

// The open and close paths: a failing open, streams with given numbers, a
// failing close.
TEST(EntryPoints, OpenAndCloseResults) {
  const Bytes gif = BuildGif(GifPlan());
  IffImageInfo info = {};
  // The count is sampled first and compared at the end, so stray calls made by earlier tests don't
  // fail this one.
  const int stray = test::MemStream::StrayCalls();
  {
    test::MemStream s(gif, test::Fault::kOpenFails, 1);
    EXPECT_EQ(s.OpenHandle(IFFM_READ, &info), -IFF_ERR_OPEN);
    // An open that failed yielded no stream, so there is nothing to close.
    EXPECT_EQ(s.calls[test::kClose], 0);
  }
  {
    test::MemStream s(gif);
    s.number = 0;  // stream 0 is a stream like any other
    const int32_t handle = s.OpenHandle(IFFM_READ, &info);
    ASSERT_GT(handle, 0);
    EXPECT_EQ(IFFClose(handle), IFF_OK);
    EXPECT_EQ(s.closes, 1);
  }
  {
    test::MemStream s(Bytes{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    s.number = 3;
    EXPECT_EQ(s.OpenHandle(IFFM_READ, &info), -IFF_ERR_FORMAT);
    // Here the stream did open and only its content was refused. The caller gets no handle to
    // close, so IFFOpen itself must close the stream, exactly once.
    EXPECT_EQ(s.closes, 1);
  }
  {
    // A failing close outranks everything and the record is gone all the same.
    test::MemStream s(gif, test::Fault::kCloseFails, 1);
    s.number = 5;
    const int32_t handle = s.OpenHandle(IFFM_READ, &info);
    ASSERT_GT(handle, 0);
    EXPECT_EQ(IFFClose(handle), IFF_ERR_CLOSE);
    EXPECT_EQ(IFFClose(handle), IFF_ERR_HANDLE);
    // The second IFFClose stops at the handle lookup, so the failed close procedure is not tried
    // again.
    EXPECT_EQ(s.closes, 1);
  }
  EXPECT_EQ(test::MemStream::StrayCalls(), stray) << "a stream was called by a number it never had";
}

TEST(EntryPoints, MissingArgumentsAreRefused) {
  IffImageInfo info = {};
  EXPECT_EQ(IFFOpen("any.gif", IFFM_READ, nullptr), -IFF_ERR_HANDLE);
  EXPECT_EQ(IFFOpen(nullptr, IFFM_READ | IFFM_USERPROCS, &info), -IFF_ERR_HANDLE);
  // A copy is changed, so the shared procedure table stays whole for other tests.
  IffStreamProcs noRead = *test::MemStreams::Procs();
  noRead.read = nullptr;
  EXPECT_EQ(IFFOpen(&noRead, IFFM_READ | IFFM_USERPROCS, &info), -IFF_ERR_HANDLE);
  EXPECT_EQ(IFFOpen("/nonexistent/dir/file.gif", IFFM_READ, &info), -IFF_ERR_OPEN);
  int32_t handle = OpenMemory(BuildGif(GifPlan()), &info);
  ASSERT_GT(handle, 0);
  EXPECT_EQ(IFFGetLine(handle, 1, nullptr), IFF_ERR_PARAM);
  // With a live handle, a null data pointer gives the handle code here, but the parameter code
  // from IFFGetLine above.
  EXPECT_EQ(IFFControl(handle, IFFC_LINEBYTES, 0, 0, nullptr), IFF_ERR_HANDLE);
  EXPECT_EQ(IFFClose(handle), IFF_OK);
}

TEST(Control, CodesAndLineByteCounts) {
  GifPlan s;
  s.width = 20;
  struct {
    int depth;
    // Bytes for 20 packed pixels, rounded up: depth 1 needs 20 bits, so 3 bytes; depth 3 needs 60
    // bits, so 8.
    int32_t packedBytes;
  } depths[] = {{1, 3}, {2, 5}, {3, 8}, {4, 10}, {8, 20}};
  for (const auto &d : depths) {
    s.depth = d.depth;
    IffImageInfo info = {};
    int32_t h = OpenMemory(BuildGif(s), &info);
    ASSERT_GT(h, 0);
    uint16_t count = 0;
    // These three formats spend one byte on each pixel whatever the depth, so the count equals the
    // width.
    for (int32_t format : {LINE_INDEX, LINE_SHIFTED, LINE_SCALED}) {
      ASSERT_EQ(IFFControl(h, IFFC_LINEFORMAT | IFFC_QUERY, format, 0, nullptr), IFF_OK);
      ASSERT_EQ(IFFControl(h, IFFC_LINEBYTES, 0, 0, &count), IFF_OK);
      EXPECT_EQ(count, 20);
    }
    ASSERT_EQ(IFFControl(h, IFFC_LINEFORMAT, LINE_PACKED, 0, nullptr), IFF_OK);
    ASSERT_EQ(IFFControl(h, IFFC_LINEBYTES | IFFC_QUERY, 0, 0, &count), IFF_OK);
    EXPECT_EQ(count, d.packedBytes) << d.depth;
    // 0x10001 is refused as a control code, yet accepted further down as a value, where its low 16
    // bits are 1.
    for (int32_t bad : {0, 5, 0x8000, 0x10001, -1}) {
      EXPECT_EQ(IFFControl(h, bad, 0, 0, &count), IFF_ERR_PARAM) << bad;
    }
    ASSERT_EQ(IFFControl(h, IFFC_PALETTE | IFFC_QUERY, 0, 0, &count), IFF_OK);
    // 256 entries of three bytes, even when the image depth allows only two colours.
    EXPECT_EQ(count, 768);
    // Only the low 16 bits of value count.
    ASSERT_EQ(IFFControl(h, IFFC_LINEFORMAT, 0x10001, 0, nullptr), IFF_OK);
    // The format was LINE_PACKED until the call above, so this also shows that the call changed
    // it.
    EXPECT_EQ(GifHandleFind(h)->lineFormat, LINE_INDEX);
    uint8_t row[20];
    EXPECT_EQ(IFFPutLine(h, 1, row), IFF_ERR_STATE);
    EXPECT_EQ(IFFClose(h), IFF_OK);
  }
}

TEST(Handles, ManyAtOnceAndFromManyThreads) {
  Bytes file = BuildGif([] {
    GifPlan s;
    s.width = 64;
    s.height = 64;
    s.depth = 8;
    return s;
  }());
  Bytes pixels = test::DefaultPixels(64, 64, 8);
  std::vector<int32_t> handles;
  for (int i = 0; i < 600; ++i) {
    IffImageInfo info = {};
    handles.push_back(OpenMemory(file, &info));
    ASSERT_GT(handles.back(), 0);
  }
  std::vector<int32_t> sorted = handles;
  std::sort(sorted.begin(), sorted.end());
  // All 600 handles are still open here, so a repeated number would mean two live records share
  // it. Sorting a copy brings equal numbers side by side.
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  for (int32_t h : handles) EXPECT_EQ(IFFClose(h), IFF_OK);

  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // The threads share file and pixels for reading only; failures is atomic because all eight may
    // add to it.
    threads.emplace_back([&] {
      for (int round = 0; round < 20; ++round) {
        IffImageInfo info = {};
        int32_t h = OpenMemory(file, &info);
        int32_t rc = IFF_OK;
        Bytes rows = test::ReadAllRows(h, info, &rc);
        // The tests run left to right and stop at the first failure, so a round adds at most one.
        // IFFClose comes last, after the rows have been compared.
        if (h <= 0 || rc != IFF_OK || rows != pixels || IFFClose(h) != IFF_OK) ++failures;
      }
    });
  }
  // Every thread must finish before the count is read and before the locals they captured by
  // reference go away.
  for (auto &t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
