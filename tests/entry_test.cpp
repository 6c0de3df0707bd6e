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
    test::MemFile *f = test::MemStreams::Use(file);
    IffImageInfo info = {};
    int32_t handle = IFFOpen(test::MemStreams::Procs(), c.modeWord, &info);
    if (c.opens) {
      ASSERT_GT(handle, 0) << std::hex << c.modeWord;
      EXPECT_EQ(f->lastOpenSource, test::MemStreams::Procs());
      EXPECT_EQ(f->lastOpenFlags, IFFO_READ);
      EXPECT_EQ(f->lastOpenPermission, IFFO_PERMISSION);
      EXPECT_EQ(GifHandleFind(handle)->mode, c.modeWord & 0x7F);
      EXPECT_EQ(IFFClose(handle), IFF_OK);
      EXPECT_EQ(f->closes, 1);
    } else {
      EXPECT_EQ(handle, c.result) << std::hex << c.modeWord;
      EXPECT_EQ(f->opens, 0) << std::hex << c.modeWord;
    }
  }
}

// Stream procedures with fixed results, for the open and close paths.
struct FixedProcs {
  static inline int32_t openResult = 0;
  static inline int32_t closeResult = 0;
  static inline int closes = 0;
  static inline Bytes data;
  static inline size_t pos = 0;
  static int32_t IFF_CALL Open(const void *, int32_t, int32_t) {
    pos = 0;
    return openResult;
  }
  static int32_t IFF_CALL Close(int32_t stream) {
    EXPECT_EQ(stream, openResult);
    ++closes;
    return closeResult;
  }
  static int32_t IFF_CALL Read(int32_t, void *buffer, int32_t count) {
    int32_t n = 0;
    while (n < count && pos < data.size()) static_cast<uint8_t *>(buffer)[n++] = data[pos++];
    return n;
  }
  static int32_t IFF_CALL Write(int32_t, const void *, int32_t) { return -1; }
  static int32_t IFF_CALL Seek(int32_t, int32_t offset, int32_t origin) {
    pos = origin == IFFS_START ? static_cast<size_t>(offset) : pos + static_cast<size_t>(offset);
    return static_cast<int32_t>(pos);
  }
  static const IffStreamProcs *Table() {
    static const IffStreamProcs procs = {Open, Close, Read, Write, Seek};
    return &procs;
  }
  static void Reset(const Bytes &file, int32_t open, int32_t close) {
    data = file;
    openResult = open;
    closeResult = close;
    closes = 0;
  }
};

TEST(EntryPoints, OpenAndCloseResults) {
  Bytes gif = BuildGif(GifPlan());
  IffImageInfo info = {};

  FixedProcs::Reset(gif, -1, 0);
  EXPECT_EQ(IFFOpen(FixedProcs::Table(), IFFM_READ | IFFM_USERPROCS, &info), -IFF_ERR_OPEN);
  EXPECT_EQ(FixedProcs::closes, 0);

  // Stream 0 is a stream like any other.
  FixedProcs::Reset(gif, 0, 0);
  int32_t handle = IFFOpen(FixedProcs::Table(), IFFM_READ | IFFM_USERPROCS, &info);
  ASSERT_GT(handle, 0);
  EXPECT_EQ(IFFClose(handle), IFF_OK);
  EXPECT_EQ(FixedProcs::closes, 1);

  FixedProcs::Reset(Bytes{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 3, 0);
  EXPECT_EQ(IFFOpen(FixedProcs::Table(), IFFM_READ | IFFM_USERPROCS, &info), -IFF_ERR_FORMAT);
  EXPECT_EQ(FixedProcs::closes, 1);

  // A failing close outranks everything and the record is gone all the same.
  FixedProcs::Reset(gif, 5, -1);
  handle = IFFOpen(FixedProcs::Table(), IFFM_READ | IFFM_USERPROCS, &info);
  ASSERT_GT(handle, 0);
  EXPECT_EQ(IFFClose(handle), IFF_ERR_CLOSE);
  EXPECT_EQ(IFFClose(handle), IFF_ERR_HANDLE);
}

TEST(EntryPoints, MissingArgumentsAreRefused) {
  IffImageInfo info = {};
  EXPECT_EQ(IFFOpen("any.gif", IFFM_READ, nullptr), -IFF_ERR_HANDLE);
  EXPECT_EQ(IFFOpen(nullptr, IFFM_READ | IFFM_USERPROCS, &info), -IFF_ERR_HANDLE);
  IffStreamProcs noRead = *test::MemStreams::Procs();
  noRead.read = nullptr;
  EXPECT_EQ(IFFOpen(&noRead, IFFM_READ | IFFM_USERPROCS, &info), -IFF_ERR_HANDLE);
  EXPECT_EQ(IFFOpen("/nonexistent/dir/file.gif", IFFM_READ, &info), -IFF_ERR_OPEN);
  int32_t handle = OpenMemory(BuildGif(GifPlan()), &info);
  ASSERT_GT(handle, 0);
  EXPECT_EQ(IFFGetLine(handle, 1, nullptr), IFF_ERR_PARAM);
  EXPECT_EQ(IFFControl(handle, IFFC_LINEBYTES, 0, 0, nullptr), IFF_ERR_HANDLE);
  EXPECT_EQ(IFFClose(handle), IFF_OK);
}

TEST(Control, CodesAndLineByteCounts) {
  GifPlan s;
  s.width = 20;
  struct {
    int depth;
    int32_t packedBytes;
  } depths[] = {{1, 3}, {2, 5}, {3, 8}, {4, 10}, {8, 20}};
  for (const auto &d : depths) {
    s.depth = d.depth;
    IffImageInfo info = {};
    int32_t h = OpenMemory(BuildGif(s), &info);
    ASSERT_GT(h, 0);
    uint16_t count = 0;
    for (int32_t format : {LINE_INDEX, LINE_SHIFTED, LINE_SCALED}) {
      ASSERT_EQ(IFFControl(h, IFFC_LINEFORMAT | IFFC_QUERY, format, 0, nullptr), IFF_OK);
      ASSERT_EQ(IFFControl(h, IFFC_LINEBYTES, 0, 0, &count), IFF_OK);
      EXPECT_EQ(count, 20);
    }
    ASSERT_EQ(IFFControl(h, IFFC_LINEFORMAT, LINE_PACKED, 0, nullptr), IFF_OK);
    ASSERT_EQ(IFFControl(h, IFFC_LINEBYTES | IFFC_QUERY, 0, 0, &count), IFF_OK);
    EXPECT_EQ(count, d.packedBytes) << d.depth;
    for (int32_t bad : {0, 5, 0x8000, 0x10001, -1}) {
      EXPECT_EQ(IFFControl(h, bad, 0, 0, &count), IFF_ERR_PARAM) << bad;
    }
    ASSERT_EQ(IFFControl(h, IFFC_PALETTE | IFFC_QUERY, 0, 0, &count), IFF_OK);
    EXPECT_EQ(count, 768);
    // Only the low 16 bits of value count.
    ASSERT_EQ(IFFControl(h, IFFC_LINEFORMAT, 0x10001, 0, nullptr), IFF_OK);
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
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  for (int32_t h : handles) EXPECT_EQ(IFFClose(h), IFF_OK);

  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 20; ++round) {
        IffImageInfo info = {};
        int32_t h = OpenMemory(file, &info);
        int32_t rc = IFF_OK;
        Bytes rows = test::ReadAllRows(h, info, &rc);
        if (h <= 0 || rc != IFF_OK || rows != pixels || IFFClose(h) != IFF_OK) ++failures;
      }
    });
  }
  for (auto &t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
