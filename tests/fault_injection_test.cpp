// Fault injection. A file is read (open, every row in several calls, the
// colour table, the comment in the middle of the rows, a move back and a
// move forward, close) or written (open, colour table, comment, lines over
// several batches, close; or the same as an animation of three images with
// frame information and a local table) once without faults, and then again and again
// with one fault each: the N-th allocation of the heap layer fails, or the
// N-th call of one stream procedure fails or comes up short, for every N
// until the N-th call no longer happens. Each run must answer every entry
// point with a result code; the first failure reported (a result, or the
// sticky lastError) must be the code of the fault; storage must all be
// released; every stream opened must be closed exactly once, and used only
// while open; and a run whose results are all IFF_OK must hand out (or
// write) exactly what the run without faults did. The media are memory and
// real files through the library's own file procedures.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "interface/handle.h"
#include "lzw/lzw.h"
#include "platform/platform.h"
#include "test_support.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' allocators call hooks on every allocation and release
// (the header that declares these comes with clang only).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void *, size_t),
                                                         void (*)(const volatile void *));
extern "C" size_t __sanitizer_get_allocated_size(const volatile void *block);
#define RASGIF_HEAP_HOOKS 1
#endif

namespace {

using test::Bytes;

// ---------------------------------------------------------------------------
// One fault of the memory stream (tests/mem_stream.h), which counts the
// calls of each procedure.

using test::kClose;
using test::kOpen;
using test::kProcCount;
using test::kRead;
using test::kSeek;
using test::kWrite;
using test::MemStream;
using test::Proc;
const char *const kProcNames[kProcCount] = {"open", "close", "read", "write", "seek"};

// Fail: the call reports failure (-1) and does nothing. Short: a read or
// write moves one byte fewer than asked, a seek stops one byte before its
// target (a move to where the stream stands cannot come up short).
enum class Kind { kFail, kShort };

struct Fault {
  int proc = -1;  // a Proc, or -1 for none
  int at = 0;     // call number of that procedure, from 1
  Kind kind = Kind::kFail;
};

// The stream's fault for one of these.
test::Fault StreamFault(const Fault &f) {
  const bool fail = f.kind == Kind::kFail;
  switch (f.proc) {
    case kOpen: return test::Fault::kOpenFails;
    case kClose: return test::Fault::kCloseFails;
    case kRead: return fail ? test::Fault::kReadFails : test::Fault::kReadShort;
    case kWrite: return fail ? test::Fault::kWriteFails : test::Fault::kWriteShort;
    case kSeek: return fail ? test::Fault::kSeekFails : test::Fault::kSeekShort;
    default: return test::Fault::kNone;
  }
}

// The stream of a run: over memory, or passing its calls on to the
// library's own file procedures on a real file.
struct FaultStream {
  MemStream stream;
  bool onDisk = false;
  std::string path;

  void PutOnDisk() {
    IffStreamProcs procs;
    PlatformDefaultProcs(&procs);
    stream.PassTo(procs, path);
    onDisk = true;
  }
  Bytes Contents() const { return onDisk ? test::ReadFile(path) : stream.data; }
};

// ---------------------------------------------------------------------------
// Heap and descriptor accounting.

// Bytes taken from the process heap and not given back while a check
// counts; -1 where they cannot be counted. Without a sanitizer there is no
// count (nor LeakSanitizer's check at exit), but the sanitizer builds run
// these tests.
std::atomic<bool> g_counting{false};
std::atomic<long> g_heldBytes{0};

#ifdef RASGIF_HEAP_HOOKS
void CountAllocation(const volatile void *, size_t bytes) {
  if (g_counting.load()) g_heldBytes += static_cast<long>(bytes);
}
void CountRelease(const volatile void *block) {
  if (g_counting.load()) g_heldBytes -= static_cast<long>(__sanitizer_get_allocated_size(block));
}
#endif

// Starts counting; false where nothing can be counted.
bool StartHeapCount() {
#ifdef RASGIF_HEAP_HOOKS
  static const bool installed =
      __sanitizer_install_malloc_and_free_hooks(CountAllocation, CountRelease) != 0;
  if (!installed) return false;
  g_heldBytes = 0;
  g_counting = true;
  return true;
#else
  return false;
#endif
}

long StopHeapCount() {
  g_counting = false;
  return g_heldBytes.load();
}

int OpenDescriptors() {
#ifdef _WIN32
  // Under Wine, /proc/self/fd lists Wine's own descriptors, which it opens
  // and closes by itself; the files are counted by the stream procedures.
  return -1;
#endif
  int count = 0;
  DIR *dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  while (readdir(dir) != nullptr) ++count;
  closedir(dir);
  return count;
}

// A folder of its own for the files of one test, removed with its files.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = testing::TempDir() + "rasgif-faults-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    if (mkdtemp(name.data()) != nullptr) path_ = name.data();
  }
  ~TempFolder() {
    for (const std::string &file : files_) unlink(file.c_str());
    if (!path_.empty()) rmdir(path_.c_str());
  }
  std::string File(const std::string &name) {
    files_.push_back(path_ + "/" + name);
    return files_.back();
  }
  bool ok() const { return !path_.empty(); }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

bool WriteWholeFile(const std::string &path, const Bytes &bytes) {
  FILE *f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return fclose(f) == 0 && ok;
}

// ---------------------------------------------------------------------------
// A run: every call made, its result and what it handed out.

struct Step {
  std::string call;
  int32_t result;
  Bytes data;         // what the call handed out (reading)
  int32_t lastError;  // the handle's sticky code after the call
};

struct Transcript {
  std::vector<Step> steps;
  Bytes written;  // writing: the file as it stands after IFFClose

  void Add(const std::string &call, int32_t result, int32_t handle, Bytes data = {}) {
    const GifHandle *h = handle > 0 ? GifHandleFind(handle) : nullptr;
    steps.push_back({call, result, std::move(data), h != nullptr ? h->lastError : 0});
  }
  // The first failure the caller could learn of: a result, or lastError.
  int32_t FirstFailure() const {
    for (const Step &s : steps) {
      if (s.call == "IFFOpen" && s.result < 0) return -s.result;
      if (s.call != "IFFOpen" && s.result != IFF_OK) return s.result;
      if (s.lastError != IFF_OK) return s.lastError;
    }
    return IFF_OK;
  }
  bool AllOk() const { return FirstFailure() == IFF_OK; }
  // lastError as the last call before IFFClose left it.
  int32_t LastRecorded() const {
    int32_t recorded = IFF_OK;
    for (const Step &s : steps) {
      if (s.call != "IFFClose") recorded = s.lastError;
    }
    return recorded;
  }
  const Step *Find(const std::string &call) const {
    for (const Step &s : steps) {
      if (s.call == call) return &s;
    }
    return nullptr;
  }
  std::string Describe() const {
    std::string text;
    for (const Step &s : steps) {
      text += s.call + "=" + std::to_string(s.result);
      if (s.lastError != IFF_OK) text += "(lastError " + std::to_string(s.lastError) + ")";
      text += " ";
    }
    return text;
  }
};

// ---------------------------------------------------------------------------
// Reading.

constexpr int kReadWidth = 320;
constexpr int kReadHeight = 400;  // 128000 pixels: two batches of the reader

Bytes ReadPixels() {
  Bytes pixels;
  for (int y = 0; y < kReadHeight; ++y) {
    for (int x = 0; x < kReadWidth; ++x)
      pixels.push_back(static_cast<uint8_t>(x / 5 + (y / 3) * 7 + ((x * y) >> 6)));
  }
  return pixels;
}

Bytes Encode(const Bytes &pixels, int minCodeSize) {
  LzwCodec *codec = LzwCreate(LZW_ENCODER | LZW_LSB_FIRST, minCodeSize, 12);
  if (codec == nullptr) return {};
  const auto count = static_cast<int32_t>(pixels.size());
  Bytes out(static_cast<size_t>(LzwEncodeBound(count)));
  const int32_t n = LzwEncode(codec, out.data(), pixels.data(), count, 1);
  LzwFree(codec);
  out.resize(static_cast<size_t>(n));
  return out;
}

Bytes Colours(int entries, int seed) {
  Bytes table;
  for (int i = 0; i < entries; ++i) {
    table.push_back(static_cast<uint8_t>(i * 7 + seed));
    table.push_back(static_cast<uint8_t>(255 - i));
    table.push_back(static_cast<uint8_t>(i * 13 + seed * 3));
  }
  return table;
}

const char kCommentBefore[] = "written before the image, ";
const char kCommentAfter[] = "and after it";

// A GIF89a with extensions of every kind before and after the image, a
// global table that a local one replaces, and 128000 pixels: compressed, or
// as literal codes, 144000 bytes of image data, more than one refill of the
// reader holds.
Bytes ReadFixture(const Bytes &pixels, bool literal) {
  test::GifPlan plan;
  plan.width = kReadWidth;
  plan.height = kReadHeight;
  plan.depth = 4;
  plan.globalColours = Colours(16, 1);
  plan.localDepth = 8;
  plan.localColours = Colours(256, 2);
  Bytes before = test::Extension(0xF9, {0x04, 0x00, 0x00, 0x00});
  Bytes comment = test::Extension(0xFE, Bytes(kCommentBefore, kCommentBefore + 26), 10);
  Bytes application = test::Extension(0xFF, Bytes(300, 'a'));
  before.insert(before.end(), comment.begin(), comment.end());
  before.insert(before.end(), application.begin(), application.end());
  plan.beforeImage = before;
  plan.pixels = pixels;
  plan.codeStream = literal ? test::LiteralLzw(8).Encode(pixels) : Encode(pixels, 8);
  Bytes after = test::Extension(0xFE, Bytes(kCommentAfter, kCommentAfter + 12), 5);
  Bytes text = test::Extension(0x01, Bytes(20, 't'));
  after.insert(after.end(), text.begin(), text.end());
  plan.afterImage = after;
  return test::BuildGif(plan);
}

Bytes Uint16(uint16_t value) {
  return {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)};
}

Bytes GetRows(int32_t handle, int32_t count, int32_t *result) {
  Bytes rows(static_cast<size_t>(count) * kReadWidth, 0xEE);
  *result = IFFGetLine(handle, count, rows.data());
  return rows;
}

// The whole read, call by call, through source and modeWord.
Transcript ReadThrough(const void *source, int32_t modeWord) {
  Transcript run;
  IffImageInfo info = {};
  const int32_t h = IFFOpen(source, modeWord, &info);
  Bytes description(reinterpret_cast<const uint8_t *>(&info),
                    reinterpret_cast<const uint8_t *>(&info + 1));
  run.Add("IFFOpen", h, h, h > 0 ? description : Bytes());
  if (h <= 0) return run;
  int32_t rc;

  uint16_t size = 0;
  rc = IFFControl(h, IFFC_LINEFORMAT, LINE_INDEX, 0, nullptr);
  run.Add("IFFControl(lineformat)", rc, h);
  rc = IFFControl(h, IFFC_LINEBYTES, 0, 0, &size);
  run.Add("IFFControl(linebytes)", rc, h, Uint16(size));
  Bytes palette(768, 0xEE);
  rc = IFFControl(h, IFFC_PALETTE, 0, 0, palette.data());
  run.Add("IFFControl(palette)", rc, h, palette);

  Bytes rows = GetRows(h, 1, &rc);
  run.Add("IFFGetLine(0, 1)", rc, h, rows);
  rows = GetRows(h, 40, &rc);
  run.Add("IFFGetLine(1, 40)", rc, h, rows);
  // The comment, gathered in the middle of the rows.
  rc = IFFControl(h, IFFC_COMMENT | IFFC_QUERY, 0, 0, &size);
  run.Add("IFFControl(comment size)", rc, h, Uint16(size));
  Bytes text(4096, 0xEE);
  rc = IFFControl(h, IFFC_COMMENT, 0, 0, text.data());
  run.Add("IFFControl(comment)", rc, h, text);
  // Across the batch boundary at row 307, then the rest.
  rows = GetRows(h, 300, &rc);
  run.Add("IFFGetLine(41, 300)", rc, h, rows);
  rows = GetRows(h, kReadHeight - 341, &rc);
  run.Add("IFFGetLine(341, 59)", rc, h, rows);

  rc = IFFSeek(h, 7);
  run.Add("IFFSeek(7)", rc, h);
  rows = GetRows(h, 2, &rc);
  run.Add("IFFGetLine(7, 2)", rc, h, rows);
  rc = IFFSeek(h, kReadHeight - 3);
  run.Add("IFFSeek(397)", rc, h);
  rows = GetRows(h, 3, &rc);
  run.Add("IFFGetLine(397, 3)", rc, h, rows);
  text.assign(4096, 0xEE);
  rc = IFFControl(h, IFFC_COMMENT, 0, 0, text.data());
  run.Add("IFFControl(comment again)", rc, h, text);

  rc = IFFClose(h);
  run.Add("IFFClose", rc, -1);
  return run;
}

// ---------------------------------------------------------------------------
// The images of a file.

// Three images: the second wider in rows per batch than the first (its rows
// need more room), the third interlaced with a local table, and blocks of
// every kind between them.
test::AnimationPlan ImagesPlan() {
  test::AnimationPlan a;
  a.width = 300;
  a.height = 30;
  a.depth = 4;
  a.afterScreen = test::Cat({test::LoopBlock(3), test::Extension(0xFE, test::Text("first"))});
  a.frames.resize(3);
  a.frames[0].width = 300;
  a.frames[0].height = 3;
  a.frames[0].disposal = 1;
  a.frames[0].delay = 20;
  a.frames[1].left = 200;
  a.frames[1].width = 65;
  a.frames[1].height = 30;
  a.frames[1].disposal = 2;
  a.frames[1].transparent = 5;
  a.frames[1].before = test::Extension(0xFF, Bytes(30, 'x'));
  a.frames[2].width = 7;
  a.frames[2].height = 9;
  a.frames[2].localDepth = 6;
  a.frames[2].interlaced = true;
  a.frames[2].before = test::Extension(0xFE, test::Text("second"));
  return a;
}

// Selects an image, then hands out its description and frame information.
void Select(Transcript *run, int32_t h, int32_t k) {
  IffImageInfo info = {};
  int32_t rc = IFFControl(h, IFFC_SELECTIMAGE, k, 0, &info);
  run->Add("IFFControl(select " + std::to_string(k) + ")", rc, h,
           Bytes(reinterpret_cast<const uint8_t *>(&info),
                 reinterpret_cast<const uint8_t *>(&info + 1)));
  IffFrameInfo frame = {};
  rc = IFFControl(h, IFFC_FRAMEINFO, 0, 0, &frame);
  run->Add("IFFControl(frame " + std::to_string(k) + ")", rc, h,
           Bytes(reinterpret_cast<const uint8_t *>(&frame),
                 reinterpret_cast<const uint8_t *>(&frame + 1)));
}

// Rows first to first + count of the selected image, width bytes each.
// After a move that failed, the handle may still stand on the widest image.
void Rows(Transcript *run, int32_t h, int32_t first, int32_t count, int32_t width) {
  Bytes room(static_cast<size_t>(count) * 300, 0xEE);
  const int32_t rc = IFFGetLine(h, count, room.data());
  Bytes rows(room.begin(), room.begin() + static_cast<long>(count) * width);
  run->Add("IFFGetLine(" + std::to_string(first) + ", " + std::to_string(count) + ")", rc, h, rows);
}

// The images read in the order 2, 1, 0: the count, each move, its frame
// information, colour table and rows, a seek back inside an image, and the
// comment between the moves.
Transcript ImagesThrough(const void *source, int32_t modeWord) {
  Transcript run;
  IffImageInfo info = {};
  const int32_t h = IFFOpen(source, modeWord, &info);
  run.Add("IFFOpen", h, h);
  if (h <= 0) return run;
  int32_t rc = IFFControl(h, IFFC_LINEFORMAT, LINE_INDEX, 0, nullptr);
  run.Add("IFFControl(lineformat)", rc, h);
  Rows(&run, h, 0, 1, 300);
  int32_t count = -1;
  rc = IFFControl(h, IFFC_IMAGECOUNT, 0, 0, &count);
  run.Add("IFFControl(count)", rc, h,
          Bytes(reinterpret_cast<const uint8_t *>(&count),
                reinterpret_cast<const uint8_t *>(&count + 1)));
  Select(&run, h, 2);
  Bytes palette(768, 0xEE);
  rc = IFFControl(h, IFFC_PALETTE, 0, 0, palette.data());
  run.Add("IFFControl(palette)", rc, h, palette);
  Rows(&run, h, 0, 9, 7);
  Select(&run, h, 1);
  Rows(&run, h, 0, 20, 65);
  Bytes text(4096, 0xEE);
  rc = IFFControl(h, IFFC_COMMENT, 0, 0, text.data());
  run.Add("IFFControl(comment)", rc, h, text);
  rc = IFFSeek(h, 4);
  run.Add("IFFSeek(4)", rc, h);
  Rows(&run, h, 4, 26, 65);
  Select(&run, h, 0);
  Rows(&run, h, 0, 3, 300);
  rc = IFFClose(h);
  run.Add("IFFClose", rc, -1);
  return run;
}

// ---------------------------------------------------------------------------
// Writing.

constexpr int kWriteWidth = 512;
constexpr int kWriteHeight = 1200;  // 614400 noisy pixels: several batches and flushes

Bytes WritePixels() {
  Bytes pixels(static_cast<size_t>(kWriteWidth) * kWriteHeight);
  uint32_t state = 12345;
  for (uint8_t &p : pixels) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    p = static_cast<uint8_t>(state >> 8);
  }
  // A band of plain rows, so that the code stream also holds long strings.
  for (size_t i = 0; i < static_cast<size_t>(kWriteWidth) * 100; ++i) pixels[i] = 9;
  return pixels;
}

const std::string &WriteComment() {
  static const std::string text = [] {
    std::string s;
    for (int i = 0; i < 40; ++i) s += "comment line " + std::to_string(i) + "; ";
    return s;
  }();
  return text;
}

// The start of every write: the open of a 256-colour image of the given
// height, the line format, the colour table and the comment. The handle, or
// 0 when the open failed.
int32_t StartWrite(Transcript &run, const void *source, int32_t modeWord, int32_t height) {
  IffImageInfo info = {0, kWriteWidth, height, IMG_PALETTE, 8, 1, 0};
  const int32_t h = IFFOpen(source, modeWord, &info);
  run.Add("IFFOpen", h, h);
  if (h <= 0) return 0;
  int32_t rc = IFFControl(h, IFFC_LINEFORMAT, LINE_INDEX, 0, nullptr);
  run.Add("IFFControl(lineformat)", rc, h);
  const Bytes colours = Colours(256, 5);
  rc = IFFControl(h, IFFC_PALETTE, 0, 0, const_cast<uint8_t *>(colours.data()));
  run.Add("IFFControl(palette)", rc, h);
  rc = IFFControl(h, IFFC_COMMENT, 0, 0, const_cast<char *>(WriteComment().c_str()));
  run.Add("IFFControl(comment)", rc, h);
  return h;
}

// The whole write, call by call; the lines go in chunks of 1, 150, 500 and
// the rest.
Transcript WriteThrough(const void *source, int32_t modeWord, const Bytes &pixels) {
  Transcript run;
  const int32_t h = StartWrite(run, source, modeWord, kWriteHeight);
  if (h == 0) return run;
  int32_t rc;
  const int chunks[] = {1, 150, 500, kWriteHeight - 651};
  int row = 0;
  for (int count : chunks) {
    rc = IFFPutLine(h, count, pixels.data() + static_cast<size_t>(row) * kWriteWidth);
    run.Add("IFFPutLine(" + std::to_string(row) + ", " + std::to_string(count) + ")", rc, h);
    row += count;
  }
  rc = IFFClose(h);
  run.Add("IFFClose", rc, -1);
  return run;
}

// The same pixels as an animation: a first image with frame information
// and a loop count, a second on part of the screen with a local table of
// another depth, a third without either; each spans several batches.
constexpr int kFirstRows = 300;
const IffImageInfo kSecondImage = {0, 300, 200, IMG_PALETTE, 5, 1, 0};
const IffImageInfo kThirdImage = {0, kWriteWidth, kFirstRows, IMG_GRAY, 8, 6, 0};

Transcript WriteAnimationThrough(const void *source, int32_t modeWord, const Bytes &pixels) {
  Transcript run;
  const int32_t h = StartWrite(run, source, modeWord, kFirstRows);
  if (h == 0) return run;
  int32_t rc;
  IffFrameInfo frame = {0, 0, 0, 0, 0, 7, 25, 1, 0};
  rc = IFFControl(h, IFFC_FRAMEINFO, 0, 0, &frame);
  run.Add("IFFControl(frameinfo 0)", rc, h);
  const uint8_t *src = pixels.data();
  auto put = [&](int count, int width, const std::string &name) {
    rc = IFFPutLine(h, count, src);
    run.Add("IFFPutLine(" + name + ")", rc, h);
    src += static_cast<size_t>(count) * static_cast<size_t>(width);
  };
  put(1, kWriteWidth, "0, 1");
  put(200, kWriteWidth, "0, 200");
  put(kFirstRows - 201, kWriteWidth, "0, rest");
  IffImageInfo next = kSecondImage;
  rc = IFFControl(h, IFFC_NEXTIMAGE, 0, 0, &next);
  run.Add("IFFControl(nextimage 1)", rc, h);
  const Bytes local = Colours(32, 7);
  rc = IFFControl(h, IFFC_PALETTE, 0, 0, const_cast<uint8_t *>(local.data()));
  run.Add("IFFControl(palette 1)", rc, h);
  frame = {100, 50, 0, 0, 0, 3, 10, 2, 0};
  rc = IFFControl(h, IFFC_FRAMEINFO, 0, 0, &frame);
  run.Add("IFFControl(frameinfo 1)", rc, h);
  put(kSecondImage.height, kSecondImage.width, "1, all");
  next = kThirdImage;
  rc = IFFControl(h, IFFC_NEXTIMAGE, 0, 0, &next);
  run.Add("IFFControl(nextimage 2)", rc, h);
  put(150, kWriteWidth, "2, 150");
  put(kThirdImage.height - 150, kWriteWidth, "2, rest");
  rc = IFFClose(h);
  run.Add("IFFClose", rc, -1);
  return run;
}

// Reads a written file back from memory: rows, colour table and comment.
void ExpectReadsBack(const Bytes &file, const Bytes &pixels) {
  test::MemFile *mem = nullptr;
  IffImageInfo info = {};
  const int32_t h = test::OpenMemory(file, &info, IFFM_READ, &mem);
  ASSERT_GT(h, 0);
  EXPECT_EQ(info.width, kWriteWidth);
  EXPECT_EQ(info.height, kWriteHeight);
  EXPECT_EQ(info.bitsPerPixel, 8);
  int32_t rc = IFF_OK;
  EXPECT_TRUE(test::ReadAllRows(h, info, &rc) == pixels);
  EXPECT_EQ(rc, IFF_OK);
  Bytes palette(768);
  EXPECT_EQ(IFFControl(h, IFFC_PALETTE, 0, 0, palette.data()), IFF_OK);
  EXPECT_EQ(palette, Colours(256, 5));
  std::vector<char> text(4096);
  EXPECT_EQ(IFFControl(h, IFFC_COMMENT, 0, 0, text.data()), IFF_OK);
  EXPECT_EQ(std::string(text.data()), WriteComment());
  EXPECT_EQ(IFFClose(h), IFF_OK);
}

// The animation read back: every image, its frame record, table and rows
// (the second image's indices are the pixels' low 5 bits).
void ExpectAnimationReadsBack(const Bytes &file, const Bytes &pixels) {
  IffImageInfo info = {};
  const int32_t h = test::OpenMemory(file, &info);
  ASSERT_GT(h, 0);
  EXPECT_EQ(info.width, kWriteWidth);
  EXPECT_EQ(info.height, kFirstRows);
  int32_t count = 0;
  EXPECT_EQ(IFFControl(h, IFFC_IMAGECOUNT, 0, 0, &count), IFF_OK);
  EXPECT_EQ(count, 3);
  const size_t firstBytes = static_cast<size_t>(kWriteWidth) * kFirstRows;
  const size_t secondBytes = static_cast<size_t>(kSecondImage.width) * kSecondImage.height;
  Bytes second(pixels.begin() + static_cast<long>(firstBytes),
               pixels.begin() + static_cast<long>(firstBytes + secondBytes));
  for (uint8_t &p : second) p &= 31;
  const struct {
    IffFrameInfo frame;
    Bytes rows;
    Bytes table;
  } images[] = {
      {{0, 0, kWriteWidth, kFirstRows, 0, 7, 25, 1, 0},
       Bytes(pixels.begin(), pixels.begin() + static_cast<long>(firstBytes)),
       Colours(256, 5)},
      {{100, 50, kWriteWidth, kFirstRows, 0, 3, 10, 2, 0}, second, Colours(32, 7)},
      {{0, 0, kWriteWidth, kFirstRows, 0, -1, 0, 0, 0},
       Bytes(pixels.begin() + static_cast<long>(firstBytes + secondBytes),
             pixels.begin() + static_cast<long>(2 * firstBytes + secondBytes)),
       Colours(256, 5)},
  };
  for (int32_t k = 0; k < 3; ++k) {
    SCOPED_TRACE("image " + std::to_string(k));
    const auto &want = images[k];
    IffImageInfo described = {};
    ASSERT_EQ(IFFControl(h, IFFC_SELECTIMAGE, k, 0, &described), IFF_OK);
    IffFrameInfo frame = {};
    EXPECT_EQ(IFFControl(h, IFFC_FRAMEINFO, 0, 0, &frame), IFF_OK);
    EXPECT_EQ(memcmp(&frame, &want.frame, sizeof(frame)), 0);
    int32_t rc = IFF_OK;
    EXPECT_TRUE(test::ReadAllRows(h, described, &rc) == want.rows);
    EXPECT_EQ(rc, IFF_OK);
    Bytes table(768);
    EXPECT_EQ(IFFControl(h, IFFC_PALETTE, 0, 0, table.data()), IFF_OK);
    table.resize(want.table.size());
    EXPECT_EQ(table, want.table);
  }
  std::vector<char> text(4096);
  EXPECT_EQ(IFFControl(h, IFFC_COMMENT, 0, 0, text.data()), IFF_OK);
  EXPECT_EQ(std::string(text.data()), WriteComment());
  EXPECT_EQ(IFFClose(h), IFF_OK);
}

// ---------------------------------------------------------------------------
// The rules every run with a fault must keep.

// The codes a fault may surface as: one for a stream procedure; for an
// allocation IFF_ERR_MEMORY, or IFF_ERR_OPEN when it was the default open
// procedure's own allocation that failed.
std::vector<int32_t> CodesOf(const Fault &f, bool innerOpenFailed, bool byName) {
  if (f.proc < 0) {
    if (byName) return {IFF_ERR_MEMORY, IFF_ERR_OPEN};
    return {innerOpenFailed ? IFF_ERR_OPEN : IFF_ERR_MEMORY};
  }
  const int32_t codes[kProcCount] = {IFF_ERR_OPEN, IFF_ERR_CLOSE, IFF_ERR_READ, IFF_ERR_WRITE,
                                     IFF_ERR_SEEK};
  return {codes[f.proc]};
}

bool OneOf(int32_t code, const std::vector<int32_t> &codes) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// Compares a run with a fault against the run without. Until the first
// failure that the caller can learn of, every call must have answered as
// without the fault; a run that reports no failure must be the run without
// the fault, written file included.
void ExpectSound(const Transcript &run, const Transcript &reference, bool happened,
                 const std::vector<int32_t> &codes) {
  SCOPED_TRACE(run.Describe());
  if (!happened) EXPECT_TRUE(run.AllOk()) << "a run whose fault never happened failed";
  const size_t common = std::min(run.steps.size(), reference.steps.size());
  for (size_t i = 0; i < common; ++i) {
    const Step &s = run.steps[i];
    const Step &r = reference.steps[i];
    if (s.result != r.result || s.lastError != IFF_OK) break;  // a failure is known from here on
    EXPECT_EQ(s.call, r.call);
    EXPECT_TRUE(s.data == r.data) << s.call << " handed out other data without a failure";
  }
  if (run.AllOk()) {
    EXPECT_EQ(run.steps.size(), reference.steps.size());
    EXPECT_TRUE(run.written == reference.written)
        << "the file differs, and no failure was reported";
    return;
  }
  const int32_t first = run.FirstFailure();
  EXPECT_TRUE(OneOf(first, codes))
      << "the first failure reported, " << first << ", is not the fault's";
  const Step *close = run.Find("IFFClose");
  if (close == nullptr) {
    const Step &open = run.steps.front();
    EXPECT_TRUE(OneOf(-open.result, codes)) << "IFFOpen failed with " << open.result;
    return;
  }
  // IFFClose reports a failing close, or else the failure last recorded on
  // the handle: the fault's, or one that followed from it (a stream that a
  // failed seek left elsewhere fails the reads after it).
  if (codes.front() == IFF_ERR_CLOSE) {
    EXPECT_EQ(close->result, IFF_ERR_CLOSE);
  } else if (run.LastRecorded() != IFF_OK) {
    EXPECT_EQ(close->result, run.LastRecorded()) << "IFFClose does not report the failure";
  }
}

// A fault that breaks every run would report each of its thousands of
// runs; a few hundred reports show it as well.
bool TooManyFailures() {
  return testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() > 200;
}

enum class Medium { kMemory, kDisk, kDiskByName };
enum class Job { kRead, kReadLong, kWrite, kImages, kWriteAnimation };

struct Scenario {
  Medium medium;
  Job job;
};

std::string ScenarioName(const testing::TestParamInfo<Scenario> &info) {
  const char *const media[] = {"Memory", "Disk", "DiskByName"};
  const char *const jobs[] = {"Read", "ReadLong", "Write", "Images", "WriteAnimation"};
  return std::string(media[static_cast<int>(info.param.medium)]) +
         jobs[static_cast<int>(info.param.job)];
}

class FaultInjection : public testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    stream_.path = folder_.File(reading() ? "in.gif" : "out.gif");
    if (GetParam().medium != Medium::kMemory) stream_.PutOnDisk();
    if (reading()) {
      pixels_ = ReadPixels();
      file_ = GetParam().job == Job::kImages
                  ? test::BuildAnimation(ImagesPlan())
                  : ReadFixture(pixels_, GetParam().job == Job::kReadLong);
      if (stream_.onDisk) ASSERT_TRUE(WriteWholeFile(stream_.path, file_));
    } else {
      pixels_ = WritePixels();
    }
    // Twice without faults: the first run also makes the process-wide
    // tables that live to the end, which the heap accounting must not see;
    // so must the room for the traces that the checks nest, kept by the
    // test framework once made.
    {
      SCOPED_TRACE("1");
      SCOPED_TRACE("2");
      SCOPED_TRACE("3");
      SCOPED_TRACE("4");
    }
    bool happened = false;
    reference_ = Once(Fault(), 0, &happened);
    ASSERT_TRUE(reference_.AllOk()) << reference_.Describe();
    Check(Fault(), 0, &happened);
  }

  bool byName() const { return GetParam().medium == Medium::kDiskByName; }
  bool reading() const {
    return GetParam().job != Job::kWrite && GetParam().job != Job::kWriteAnimation;
  }

  // One run with the fault, or with the n-th allocation failing.
  Transcript Once(const Fault &f, long failAllocationAt, bool *happened) {
    stream_.stream.Arm(StreamFault(f), f.at);
    if (!stream_.onDisk && reading()) stream_.stream.data = file_;
    const void *source =
        byName() ? static_cast<const void *>(stream_.path.c_str()) : stream_.stream.Source();
    const int32_t procs = byName() ? 0 : IFFM_USERPROCS;
    PlatformFailAllocationAt(failAllocationAt);
    Transcript run = GetParam().job == Job::kImages ? ImagesThrough(source, IFFM_READ | procs)
                     : reading()                    ? ReadThrough(source, IFFM_READ | procs)
                     : GetParam().job == Job::kWrite
                         ? WriteThrough(source, IFFM_WRITE | procs, pixels_)
                         : WriteAnimationThrough(source, IFFM_WRITE | procs, pixels_);
    *happened = failAllocationAt > 0 ? PlatformAllocationCount() >= failAllocationAt
                                     : f.proc >= 0 && stream_.stream.calls[f.proc] >= f.at;
    PlatformFailAllocationAt(0);
    if (!reading()) run.written = stream_.Contents();
    return run;
  }

  // One run, held to the rules: sound results, streams and descriptors
  // closed, storage released.
  void Check(const Fault &f, long failAllocationAt, bool *happened) {
    const int descriptors = OpenDescriptors();
    const int stray = MemStream::StrayCalls();
    const bool counting = StartHeapCount();
    {
      Transcript run = Once(f, failAllocationAt, happened);
      const MemStream &s = stream_.stream;
      ExpectSound(run, reference_, *happened, CodesOf(f, s.innerOpenFailed, byName()));
      EXPECT_FALSE(s.open) << "a stream was left open";
      EXPECT_EQ(s.opens, s.closes) << "opens and closes differ";
      EXPECT_EQ(s.misuse, 0) << "a stream was used while closed, or opened twice";
      EXPECT_EQ(MemStream::StrayCalls(), stray) << "a stream number that names nothing was used";
    }
    const long held = StopHeapCount();
    EXPECT_EQ(OpenDescriptors(), descriptors) << "a file descriptor was left open";
    if (!counting || held == 0) return;
    // The tables that name handles and streams each grow by a block every
    // few hundred opens and keep it; a run that met such a growth is run
    // again, while storage that a run fails to release stays behind every
    // time.
    long again = held;
    for (int retry = 0; retry < 3 && again != 0; ++retry) {
      StartHeapCount();
      { Transcript run = Once(f, failAllocationAt, happened); }
      again = StopHeapCount();
    }
    EXPECT_EQ(again, 0) << "storage not released";
  }

  TempFolder folder_;
  FaultStream stream_;
  Bytes pixels_;
  Bytes file_;
  Transcript reference_;
};

TEST_P(FaultInjection, RunWithoutFaultsIsExact) {
  if (GetParam().job == Job::kWrite) {
    ExpectReadsBack(reference_.written, pixels_);
    return;
  }
  if (GetParam().job == Job::kWriteAnimation) {
    ExpectAnimationReadsBack(reference_.written, pixels_);
    return;
  }
  if (GetParam().job == Job::kImages) {
    const Bytes *count = &reference_.Find("IFFControl(count)")->data;
    EXPECT_EQ(*count, Bytes({3, 0, 0, 0}));
    const Bytes wide = test::FramePixels(0, 300, 3, 4);
    EXPECT_TRUE(reference_.Find("IFFGetLine(0, 3)")->data == wide);
    const Bytes second = test::FramePixels(1, 65, 30, 4);
    EXPECT_TRUE(reference_.Find("IFFGetLine(4, 26)")->data ==
                Bytes(second.begin() + 4 * 65, second.end()));
    IffFrameInfo frame;
    memcpy(&frame, reference_.Find("IFFControl(frame 1)")->data.data(), sizeof(frame));
    EXPECT_EQ(frame.left, 200);
    EXPECT_EQ(frame.transparent, 5);
    EXPECT_EQ(frame.disposal, 2);
    EXPECT_EQ(frame.loopCount, 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(
                  reference_.Find("IFFControl(comment)")->data.data())),
              "firstsecond");
    return;
  }
  const Step *open = reference_.Find("IFFOpen");
  ASSERT_NE(open, nullptr);
  IffImageInfo info;
  ASSERT_EQ(open->data.size(), sizeof(info));
  memcpy(&info, open->data.data(), sizeof(info));
  EXPECT_EQ(info.width, kReadWidth);
  EXPECT_EQ(info.height, kReadHeight);
  EXPECT_EQ(info.bitsPerPixel, 8);
  EXPECT_EQ(info.imageType, IMG_PALETTE);
  EXPECT_EQ(reference_.Find("IFFControl(palette)")->data, Colours(256, 2));
  Bytes all;
  for (const char *call :
       {"IFFGetLine(0, 1)", "IFFGetLine(1, 40)", "IFFGetLine(41, 300)", "IFFGetLine(341, 59)"}) {
    const Bytes &rows = reference_.Find(call)->data;
    all.insert(all.end(), rows.begin(), rows.end());
  }
  EXPECT_TRUE(all == pixels_);
  EXPECT_TRUE(reference_.Find("IFFGetLine(7, 2)")->data ==
              Bytes(pixels_.begin() + 7 * kReadWidth, pixels_.begin() + 9 * kReadWidth));
  EXPECT_TRUE(reference_.Find("IFFGetLine(397, 3)")->data ==
              Bytes(pixels_.end() - 3 * kReadWidth, pixels_.end()));
  const std::string text = std::string(kCommentBefore) + kCommentAfter;
  for (const char *call : {"IFFControl(comment)", "IFFControl(comment again)"}) {
    const Bytes &comment = reference_.Find(call)->data;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(comment.data())), text);
  }
  EXPECT_EQ(reference_.Find("IFFControl(comment size)")->data,
            Uint16(static_cast<uint16_t>(text.size() + 1)));
}

TEST_P(FaultInjection, EveryAllocation) {
  long n = 1;
  for (bool happened = true; happened && !TooManyFailures(); ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
    Check(Fault(), n, &happened);
  }
  EXPECT_GT(n, 8) << "fewer allocations than a handle needs";
}

TEST_P(FaultInjection, EveryStreamCall) {
  if (byName()) GTEST_SKIP() << "the library's own procedures cannot be made to fail";
#ifdef __SANITIZE_THREAD__
  // Thousands of runs that read 144000 bytes each take most of ten minutes
  // under ThreadSanitizer, which has nothing to look for in one thread; the
  // normal and AddressSanitizer builds run them.
  if (GetParam().job == Job::kReadLong) GTEST_SKIP() << "too slow under ThreadSanitizer";
#endif
  const struct {
    Proc proc;
    Kind kind;
  } faults[] = {
      {kOpen, Kind::kFail},  {kClose, Kind::kFail},  {kRead, Kind::kFail}, {kRead, Kind::kShort},
      {kWrite, Kind::kFail}, {kWrite, Kind::kShort}, {kSeek, Kind::kFail}, {kSeek, Kind::kShort},
  };
  for (const auto &pf : faults) {
    bool happened = true;
    for (int n = 1; happened && !TooManyFailures(); ++n) {
      SCOPED_TRACE(std::string(kProcNames[pf.proc]) +
                   (pf.kind == Kind::kFail ? " fails" : " comes up short") + " at call " +
                   std::to_string(n));
      Fault f;
      f.proc = pf.proc;
      f.at = n;
      f.kind = pf.kind;
      Check(f, 0, &happened);
    }
  }
}

// The move back of IFFSeek goes to the first data sub-block. When the image
// data is longer than one refill, the stream stands in the middle of it at
// that moment; a move back that fails, or stops short, must not leave the
// reader decoding from there as if it were the start.
TEST(FaultInjectionRewind, MoveBackThatFailsIsReported) {
  test::GifPlan plan;
  plan.width = 320;
  plan.height = 500;
  plan.depth = 8;
  plan.pixels = test::DefaultPixels(plan.width, plan.height, plan.depth);
  const Bytes file = test::BuildGif(plan);  // literal codes: 180000 bytes of image data
  for (Kind kind : {Kind::kFail, Kind::kShort}) {
    SCOPED_TRACE(kind == Kind::kFail ? "the move back fails" : "the move back stops short");
    MemStream stream(file);
    IffImageInfo info = {};
    const int32_t h = stream.OpenHandle(IFFM_READ, &info);
    ASSERT_GT(h, 0);
    ASSERT_EQ(IFFControl(h, IFFC_LINEFORMAT, LINE_INDEX, 0, nullptr), IFF_OK);
    Bytes rows(static_cast<size_t>(5) * 320);
    ASSERT_EQ(IFFGetLine(h, 5, rows.data()), IFF_OK);
    ASSERT_LT(stream.pos, static_cast<int64_t>(file.size()) - 40000) << "not in the middle";
    Fault f;
    f.proc = kSeek;
    f.kind = kind;
    stream.fault = StreamFault(f);
    stream.at = stream.calls[kSeek] + 1;
    const int32_t seek = IFFSeek(h, 2);
    ASSERT_TRUE(stream.faultHit);
    const int32_t get = IFFGetLine(h, 5, rows.data());
    if (seek == IFF_OK && get == IFF_OK) {
      EXPECT_TRUE(rows == Bytes(plan.pixels.begin() + 2 * 320, plan.pixels.begin() + 7 * 320))
          << "rows from the middle of the image data handed out as rows 2 to 6";
    }
    EXPECT_EQ(seek, IFF_ERR_SEEK);
    EXPECT_EQ(IFFClose(h), IFF_ERR_SEEK);
    EXPECT_FALSE(stream.open);
  }
}

INSTANTIATE_TEST_SUITE_P(
    , FaultInjection,
    testing::Values(Scenario{Medium::kMemory, Job::kRead}, Scenario{Medium::kDisk, Job::kRead},
                    Scenario{Medium::kDiskByName, Job::kRead},
                    Scenario{Medium::kMemory, Job::kReadLong},
                    Scenario{Medium::kDisk, Job::kReadLong}, Scenario{Medium::kMemory, Job::kWrite},
                    Scenario{Medium::kDisk, Job::kWrite},
                    Scenario{Medium::kDiskByName, Job::kWrite},
                    Scenario{Medium::kMemory, Job::kImages}, Scenario{Medium::kDisk, Job::kImages},
                    Scenario{Medium::kMemory, Job::kWriteAnimation},
                    Scenario{Medium::kDisk, Job::kWriteAnimation}),
    ScenarioName);

}  // namespace
