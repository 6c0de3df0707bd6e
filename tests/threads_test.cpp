// Many threads at once, each with its own handles: writing GIF files to
// memory and to files of their own, reading them back through both kinds of
// stream procedures with several handles open at a time, seeking, asking
// for colour tables and comments, and trying the values of handles that are
// already closed, their own and other threads'. Every result must equal the
// one that a single thread got beforehand for the same work, and a closed
// handle's value must be refused everywhere. Run under ThreadSanitizer, this
// also shows that handles share no unguarded state.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "interface/iff.h"
#include "platform/platform.h"
#include "test_support.h"

namespace {

using test::Bytes;

constexpr int kThreads = 16;
constexpr int kRounds = 6;

// ---------------------------------------------------------------------------
// The work of one thread: an image of its own.

struct Work {
  int width;
  int height;
  int depth;
  int readFormat;  // line format of the reading
  std::string comment;
  Bytes pixels;
  Bytes colours;
};

Work MakeWork(int index) {
  Work w;
  // Some images span several batches of rows, the others one.
  w.width = index % 4 == 0 ? 700 : 90 + 13 * index;
  w.height = index % 4 == 0 ? 300 : 60 + 7 * index;
  const int depths[] = {1, 2, 4, 8, 3, 8, 6, 5};
  w.depth = depths[index % 8];
  w.readFormat = index % 4;
  if (w.readFormat == LINE_PACKED && w.depth != 1 && w.depth != 2 && w.depth != 4 && w.depth != 8)
    w.readFormat = LINE_INDEX;
  w.comment = "thread " + std::to_string(index);
  uint32_t state = 2463534242u + static_cast<uint32_t>(index);
  w.pixels.resize(static_cast<size_t>(w.width) * static_cast<size_t>(w.height));
  for (size_t i = 0; i < w.pixels.size(); ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    // Runs of equal pixels and noise, so that the codes grow and clear.
    const uint32_t value = (i / 37) % 3 == 0 ? static_cast<uint32_t>(i / 500) : state >> 7;
    w.pixels[i] = static_cast<uint8_t>(value & ((1u << w.depth) - 1));
  }
  for (int i = 0; i < (1 << w.depth); ++i) {
    w.colours.push_back(static_cast<uint8_t>(i * 3 + index));
    w.colours.push_back(static_cast<uint8_t>(i * 5));
    w.colours.push_back(static_cast<uint8_t>(255 - i));
  }
  return w;
}

// What a thread learns from its work; compared whole with the reference.
struct Outcome {
  std::vector<int32_t> results;  // every result code, in order
  Bytes memoryFile;              // the file written to memory
  Bytes diskFile;                // the file written by name
  std::vector<Bytes> reads;      // everything handed out while reading
  std::vector<int32_t> closed;   // values of the handles closed
};

bool operator==(const Outcome &a, const Outcome &b) {
  return a.results == b.results && a.memoryFile == b.memoryFile && a.diskFile == b.diskFile &&
         a.reads == b.reads;
}

// Closed handles of every thread, for the others to try.
std::mutex g_closedMutex;
std::vector<int32_t> g_closed;

void Publish(int32_t handle) {
  std::lock_guard<std::mutex> lock(g_closedMutex);
  g_closed.push_back(handle);
}

std::vector<int32_t> SomeClosed(size_t from) {
  std::lock_guard<std::mutex> lock(g_closedMutex);
  std::vector<int32_t> some;
  for (size_t i = from; i < g_closed.size() && some.size() < 8; i += 1 + g_closed.size() / 8)
    some.push_back(g_closed[i]);
  return some;
}

// Every entry point refuses the value of a closed handle; counts the values
// that were not refused.
int Unrefused(const std::vector<int32_t> &handles) {
  int wrong = 0;
  uint8_t buffer[768] = {};
  for (int32_t h : handles) {
    wrong += IFFGetLine(h, 1, buffer) != IFF_ERR_HANDLE;
    wrong += IFFPutLine(h, 1, buffer) != IFF_ERR_HANDLE;
    wrong += IFFSeek(h, 0) != IFF_ERR_HANDLE;
    wrong += IFFControl(h, IFFC_PALETTE, 0, 0, buffer) != IFF_ERR_HANDLE;
    wrong += IFFClose(h) != IFF_ERR_HANDLE;
  }
  return wrong;
}

int32_t Close(int32_t handle, Outcome *out) {
  const int32_t rc = IFFClose(handle);
  out->closed.push_back(handle);
  return rc;
}

void WriteImage(const Work &w, const void *source, int32_t modeWord, Outcome *out) {
  IffImageInfo info = {};
  info.width = w.width;
  info.height = w.height;
  info.imageType = IMG_PALETTE;
  info.bitsPerPixel = w.depth;
  info.compression = 1;
  const int32_t h = IFFOpen(source, modeWord, &info);
  out->results.push_back(h > 0 ? IFF_OK : h);
  if (h <= 0) return;
  out->results.push_back(IFFControl(h, IFFC_LINEFORMAT, LINE_INDEX, 0, nullptr));
  out->results.push_back(
      IFFControl(h, IFFC_PALETTE, 0, 0, const_cast<uint8_t *>(w.colours.data())));
  out->results.push_back(IFFControl(h, IFFC_COMMENT, 0, 0, const_cast<char *>(w.comment.c_str())));
  // In two calls, the second with the rest.
  const int first = w.height / 3;
  out->results.push_back(IFFPutLine(h, first, w.pixels.data()));
  out->results.push_back(
      IFFPutLine(h, w.height - first, w.pixels.data() + static_cast<size_t>(first) * w.width));
  out->results.push_back(Close(h, out));
}

Bytes Rows(int32_t h, const Work &w, int32_t count, Outcome *out) {
  Bytes rows(static_cast<size_t>(count) * static_cast<size_t>(w.width), 0xEE);
  out->results.push_back(IFFGetLine(h, count, rows.data()));
  return rows;
}

// Reads the file through three handles open at once, each on a source of
// its own: one reads straight through, one seeks forward and back, one asks
// for the colour table and the comment in the middle of its rows.
void ReadImage(const Work &w, const void *const sources[3], int32_t modeWord, Outcome *out) {
  int32_t handles[3];
  for (int k = 0; k < 3; ++k) {
    int32_t &h = handles[k];
    IffImageInfo info = {};
    h = IFFOpen(sources[k], modeWord, &info);
    out->results.push_back(h > 0 ? IFF_OK : h);
    if (h <= 0) return;
    out->reads.push_back(
        Bytes(reinterpret_cast<uint8_t *>(&info), reinterpret_cast<uint8_t *>(&info + 1)));
    out->results.push_back(IFFControl(h, IFFC_LINEFORMAT, w.readFormat, 0, nullptr));
  }
  const int32_t half = w.height / 2;
  out->reads.push_back(Rows(handles[0], w, half, out));
  out->reads.push_back(Rows(handles[1], w, 3, out));
  out->results.push_back(IFFSeek(handles[1], w.height - 2));
  out->reads.push_back(Rows(handles[1], w, 2, out));
  out->reads.push_back(Rows(handles[0], w, w.height - half, out));
  out->results.push_back(IFFSeek(handles[1], 1));
  out->reads.push_back(Rows(handles[1], w, half, out));
  out->reads.push_back(Rows(handles[2], w, half, out));
  Bytes palette(768, 0xEE);
  out->results.push_back(IFFControl(handles[2], IFFC_PALETTE, 0, 0, palette.data()));
  out->reads.push_back(palette);
  std::vector<char> text(4096, 0);
  out->results.push_back(IFFControl(handles[2], IFFC_COMMENT, 0, 0, text.data()));
  out->reads.push_back(Bytes(text.begin(), text.begin() + static_cast<long>(strlen(text.data()))));
  out->reads.push_back(Rows(handles[2], w, w.height - half, out));
  for (int32_t h : handles) out->results.push_back(Close(h, out));
}

// The whole work of one thread, once. Memory is read through streams of
// their own over the bytes written.
Outcome DoWork(const Work &w, const std::string &path) {
  Outcome out;
  test::MemStream memory;
  WriteImage(w, memory.Source(), IFFM_WRITE | IFFM_USERPROCS, &out);
  out.memoryFile = memory.data;
  WriteImage(w, path.c_str(), IFFM_WRITE, &out);
  out.diskFile = test::ReadFile(path);
  test::MemStream copies[3] = {test::MemStream(out.memoryFile), test::MemStream(out.memoryFile),
                               test::MemStream(out.memoryFile)};
  const void *const inMemory[3] = {copies[0].Source(), copies[1].Source(), copies[2].Source()};
  ReadImage(w, inMemory, IFFM_READ | IFFM_USERPROCS, &out);
  const void *const byName[3] = {path.c_str(), path.c_str(), path.c_str()};
  ReadImage(w, byName, IFFM_READ, &out);
  return out;
}

class Threads : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = testing::TempDir() + "rasgif-threads-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    folder_ = name.data();
    for (int i = 0; i < kThreads; ++i) {
      work_.push_back(MakeWork(i));
      paths_.push_back(folder_ + "/thread" + std::to_string(i) + ".gif");
    }
  }
  void TearDown() override {
    for (const std::string &path : paths_) unlink(path.c_str());
    rmdir(folder_.c_str());
  }

  std::string folder_;
  std::vector<Work> work_;
  std::vector<std::string> paths_;
};

TEST_F(Threads, ReadAndWriteAtOnceAsAlone) {
  // The reference: each thread's work done alone, before any thread starts.
  std::vector<Outcome> reference;
  for (int i = 0; i < kThreads; ++i) {
    reference.push_back(DoWork(work_[static_cast<size_t>(i)], paths_[static_cast<size_t>(i)]));
    const Outcome &r = reference.back();
    for (int32_t rc : r.results) ASSERT_EQ(rc, IFF_OK) << "thread " << i;
    EXPECT_TRUE(r.memoryFile == r.diskFile) << "thread " << i;
  }
  // The reference itself is right: rows read in LINE_INDEX are the rows put.
  for (int i = 0; i < kThreads; ++i) {
    const Work &w = work_[static_cast<size_t>(i)];
    test::MemFile *mem = nullptr;
    IffImageInfo info = {};
    const int32_t h =
        test::OpenMemory(reference[static_cast<size_t>(i)].memoryFile, &info, IFFM_READ, &mem);
    ASSERT_GT(h, 0);
    EXPECT_TRUE(test::ReadAllRows(h, info, nullptr) == w.pixels) << "thread " << i;
    EXPECT_EQ(IFFClose(h), IFF_OK);
  }

  std::atomic<int> ready{0};
  std::atomic<int> unrefused{0};
  std::atomic<int> missedFaults{0};
  std::vector<std::vector<Outcome>> outcomes(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      const size_t me = static_cast<size_t>(i);
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int round = 0; round < kRounds; ++round) {
        outcomes[me].push_back(DoWork(work_[me], paths_[me]));
        // An allocation failure armed on this thread fails this thread's
        // open only; the others' work goes on undisturbed.
        test::MemStream memory(outcomes[me].back().memoryFile);
        IffImageInfo info = {};
        PlatformFailAllocationAt(1 + round % 3);
        const int32_t failed = memory.OpenHandle(IFFM_READ, &info);
        PlatformFailAllocationAt(0);
        if (failed != -IFF_ERR_MEMORY) missedFaults.fetch_add(1);
        if (failed > 0) IFFClose(failed);
        const std::vector<int32_t> &closed = outcomes[me].back().closed;
        unrefused.fetch_add(Unrefused(closed));
        for (int32_t h : closed) Publish(h);
        unrefused.fetch_add(Unrefused(SomeClosed(me * 3)));
      }
    });
  }
  for (std::thread &t : threads) t.join();

  EXPECT_EQ(unrefused.load(), 0) << "closed handles were taken for open ones";
  EXPECT_EQ(missedFaults.load(), 0) << "an allocation failure armed on a thread missed its open";
  for (int i = 0; i < kThreads; ++i) {
    for (int round = 0; round < kRounds; ++round) {
      EXPECT_TRUE(outcomes[static_cast<size_t>(i)][static_cast<size_t>(round)] ==
                  reference[static_cast<size_t>(i)])
          << "thread " << i << ", round " << round;
    }
  }
  // Every value closed was refused, and no value was handed out twice while open.
  std::vector<int32_t> all = g_closed;
  std::sort(all.begin(), all.end());
  EXPECT_TRUE(std::adjacent_find(all.begin(), all.end()) == all.end())
      << "a handle value was handed out twice";
  EXPECT_EQ(Unrefused(all), 0);
}

}  // namespace
