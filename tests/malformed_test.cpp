// Hostile and broken input: every truncation of a few files, a short read at
// every call, random corruption under random calls, and hand-made headers,
// block structures and LZW code streams. Whatever the bytes are, each call
// ends in a result code: no crash, hang, leak or access out of bounds (the
// suite also runs under AddressSanitizer and UndefinedBehaviorSanitizer).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <random>
#include <string>
#include <utility>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "interface/handle.h"
#include "tests/test_support.h"

namespace {

using test::CodeStream;

using test::Bytes;
using test::GifPlan;
using test::MemFile;

bool OneOf(int32_t value, std::initializer_list<int32_t> set) {
  return std::find(set.begin(), set.end(), value) != set.end();
}

int32_t PixelDepth(const GifPlan &s) {
  return s.localDepth > 0 ? s.localDepth : s.depth;
}

Bytes PixelsOf(const GifPlan &s) {
  return s.pixels.empty() ? test::DefaultPixels(s.width, s.height, PixelDepth(s)) : s.pixels;
}

// Offset just past the block terminator of the image data: a prefix at
// least this long holds the whole image.
size_t DataEnd(GifPlan s) {
  s.afterImage.clear();
  s.trailer = false;
  return test::BuildGif(s).size();
}

// Opens the bytes through the memory procedures with a read failing at the
// given call (-1: none).
int32_t OpenFaulty(const Bytes &data, IffImageInfo *info, int failReadAt, MemFile **file,
                   int32_t mode = IFFM_READ) {
  MemFile *f = test::MemStreams::Use(data);
  if (failReadAt > 0) f->Arm(test::Fault::kReadFails, failReadAt);
  *file = f;
  return IFFOpen(test::MemStreams::Procs(), mode | IFFM_USERPROCS, info);
}

// A short read is recorded on the handle as soon as it happens, while the
// rows that the bytes read cover are still handed out. So IFFClose reports
// either the last failure that a call returned, or a short read, which can
// only have happened when the reader met the end of the file or the failing
// read call.
void ExpectCloseResult(int32_t close, int32_t returned, const MemFile &f) {
  const bool shortRead = f.pos >= static_cast<int64_t>(f.data.size()) || f.faultHit;
  if (close == IFF_ERR_READ && shortRead) return;
  EXPECT_EQ(close, returned) << "IFFClose reports the last failure recorded";
}

// Drops the bytes of a closed memory file; the registry keeps every file
// record for the life of the process.
void Release(MemFile *f) {
  Bytes().swap(f->data);
}

// What a host sees when it reads a file one row per call. After a failure
// it asks once more (a retry must stay defined too) and gives up at the
// second failure. Checks what holds for any input: the result sets, what
// IFFClose reports, and that the stream was opened and closed exactly once.
struct Outcome {
  int32_t open = 0;
  IffImageInfo info{};
  Bytes rows;            // rows handed out before the first failure
  int32_t rowsRead = 0;  // their count
  int32_t allRows = 0;   // rows handed out in all, retries included
  int32_t firstFailure = IFF_OK;
  bool sawRead = false;  // IFF_ERR_READ came from IFFGetLine or IFFClose
  int32_t close = IFF_OK;
  int reads = 0;      // read procedure calls
  int openReads = 0;  // of them, in IFFOpen
};

Outcome ReadThrough(const Bytes &data, int failReadAt = -1) {
  Outcome out;
  MemFile *f = nullptr;
  out.open = OpenFaulty(data, &out.info, failReadAt, &f);
  if (out.open <= 0) {
    EXPECT_TRUE(OneOf(out.open, {-IFF_ERR_MEMORY, -IFF_ERR_FORMAT, -IFF_ERR_READ}))
        << "IFFOpen returned " << out.open;
    EXPECT_EQ(f->opens, 1);
    EXPECT_EQ(f->closes, 1) << "a failed open closes its stream";
    out.reads = f->reads;
    Release(f);
    return out;
  }
  const int32_t h = out.open;
  out.openReads = f->reads;
  EXPECT_EQ(IFFControl(h, IFFC_LINEFORMAT, LINE_INDEX, 0, nullptr), IFF_OK);
  Bytes row(static_cast<size_t>(out.info.width));
  int32_t recorded = IFF_OK;
  int failures = 0;
  while (out.allRows < out.info.height && failures < 2) {
    int32_t rc = IFFGetLine(h, 1, row.data());
    EXPECT_TRUE(OneOf(rc, {IFF_OK, IFF_ERR_DATA, IFF_ERR_READ}))
        << "row " << out.allRows << ": " << rc;
    if (rc == IFF_OK) {
      if (failures == 0) {
        out.rows.insert(out.rows.end(), row.begin(), row.end());
        ++out.rowsRead;
      }
      ++out.allRows;
      continue;
    }
    if (failures == 0) out.firstFailure = rc;
    if (rc == IFF_ERR_READ) out.sawRead = true;
    recorded = rc;
    ++failures;
  }
  if (out.allRows == out.info.height) {
    EXPECT_EQ(IFFGetLine(h, 1, row.data()), IFF_ERR_PARAM) << "a row past the height";
  }
  out.close = IFFClose(h);
  ExpectCloseResult(out.close, recorded, *f);
  if (out.close == IFF_ERR_READ) out.sawRead = true;
  EXPECT_EQ(f->opens, 1);
  EXPECT_EQ(f->closes, 1);
  out.reads = f->reads;
  Release(f);
  return out;
}

bool RowsArePrefixOf(const Outcome &o, const Bytes &pixels) {
  return o.rows.size() <= pixels.size() && std::equal(o.rows.begin(), o.rows.end(), pixels.begin());
}

// Small valid files that cover the block structure: extensions, a local
// table, interlace, many small sub-blocks, a bilevel image without any table.
struct BuiltFile {
  const char *name;
  GifPlan gif;
};

std::vector<BuiltFile> SmallFiles() {
  std::vector<BuiltFile> files;
  GifPlan ext;
  ext.width = 7;
  ext.height = 5;
  ext.depth = 3;
  ext.beforeImage = test::Extension(0xF9, {0x04, 0x00, 0x00, 0x00});
  Bytes app = test::Extension(0xFF, {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'});
  Bytes comment = test::Extension(0xFE, Bytes(40, 'c'), 16);
  ext.beforeImage.insert(ext.beforeImage.end(), app.begin(), app.end());
  ext.beforeImage.insert(ext.beforeImage.end(), comment.begin(), comment.end());
  files.push_back({"extensions", ext});

  GifPlan local;
  local.width = 9;
  local.height = 4;
  local.depth = 8;
  local.localDepth = 2;
  files.push_back({"local_table", local});

  GifPlan interlaced;
  interlaced.width = 6;
  interlaced.height = 8;
  interlaced.depth = 4;
  interlaced.interlaced = true;
  files.push_back({"interlaced", interlaced});

  GifPlan blocks;
  blocks.width = 20;
  blocks.height = 10;
  blocks.depth = 5;
  blocks.blockSize = 17;
  blocks.afterImage = test::Extension(0xFE, Bytes(20, 'x'));
  files.push_back({"small_sub_blocks", blocks});

  GifPlan bilevel;
  bilevel.width = 13;
  bilevel.height = 3;
  bilevel.depth = 1;
  bilevel.globalTable = false;
  bilevel.version = "87a";
  files.push_back({"bilevel_no_table", bilevel});
  return files;
}

// A file of several batches, so that refills happen between decodes.
GifPlan MultiBatch() {
  GifPlan s;
  s.width = 400;
  s.height = 300;
  s.depth = 8;
  return s;
}

// Corpus files for the truncation and corruption runs, when the corpus is there.
std::vector<std::string> CorpusFiles(std::initializer_list<const char *> names) {
  std::vector<std::string> paths;
  const std::string dir = test::CorpusDir();
  if (dir.empty()) return paths;
  for (const char *name : names) paths.push_back(dir + "/" + name);
  return paths;
}

// ---------------------------------------------------------------------------
// Truncation: any prefix opens or fails with a read failure. A prefix that
// holds the image descriptor opens and hands out exactly the rows that its
// whole sub-blocks cover, then fails with IFF_ERR_READ; a prefix without the
// block terminator is never a success overall.

// Pixels that the literal code stream of the file yields from its first
// `bytes` bytes: each code is minimum code size + 1 bits wide, and a clear
// code comes first and again after every 2^size - 2 literals.
size_t PixelsCovered(const GifPlan &s, size_t bytes) {
  int size = s.minCodeSize >= 0 ? s.minCodeSize : std::max(2, PixelDepth(s));
  size = std::max(2, size);
  const size_t width = static_cast<size_t>(size) + 1;
  const size_t perTable = (size_t{1} << size) - 2;
  const size_t count = PixelsOf(s).size();
  size_t codes = 1;  // the leading clear code
  size_t pixels = 0;
  while (pixels < count) {
    if (pixels > 0 && pixels % perTable == 0) ++codes;
    if ((codes + 1) * width > bytes * 8) break;
    ++codes;
    ++pixels;
  }
  return pixels;
}

// Offset of the first data sub-block of a file with a literal code stream.
size_t DataStart(const GifPlan &s) {
  int size = s.minCodeSize >= 0 ? s.minCodeSize : PixelDepth(s);
  const size_t codeBytes = test::LiteralLzw(size).Encode(PixelsOf(s)).size();
  return DataEnd(s) - test::SubBlocks(Bytes(codeBytes), s.blockSize).size();
}

// Payload bytes of the whole sub-blocks within the first n bytes of the
// file, and at most `blocks` of them.
size_t PayloadWithin(const Bytes &file, size_t dataStart, size_t n, size_t blocks = SIZE_MAX) {
  size_t held = 0;
  for (size_t pos = dataStart; pos < n && file[pos] != 0 && blocks > 0; pos += 1 + file[pos]) {
    if (pos + 1 + file[pos] > n) break;
    held += file[pos];
    --blocks;
  }
  return held;
}

TEST(MalformedTruncation, EveryPrefixOfBuiltFiles) {
  for (const BuiltFile &b : SmallFiles()) {
    SCOPED_TRACE(b.name);
    const Bytes file = test::BuildGif(b.gif);
    const Bytes pixels = PixelsOf(b.gif);
    const size_t dataEnd = DataEnd(b.gif);
    const size_t dataStart = DataStart(b.gif);
    const size_t width = static_cast<size_t>(b.gif.width);
    for (size_t n = 0; n <= file.size() && !::testing::Test::HasFailure(); ++n) {
      SCOPED_TRACE("prefix of " + std::to_string(n) + " bytes");
      Outcome o = ReadThrough(Bytes(file.begin(), file.begin() + static_cast<long>(n)));
      if (n < dataStart) {
        EXPECT_EQ(o.open, -IFF_ERR_READ) << "a cut file is a short read, not a bad format";
        continue;
      }
      ASSERT_GT(o.open, 0);
      EXPECT_TRUE(RowsArePrefixOf(o, pixels)) << "rows handed out are the image's rows";
      if (n >= dataEnd) {
        EXPECT_EQ(o.rowsRead, b.gif.height);
        EXPECT_EQ(o.close, IFF_OK);
        continue;
      }
      const size_t covered = PixelsCovered(b.gif, PayloadWithin(file, dataStart, n)) / width;
      EXPECT_EQ(o.rowsRead, static_cast<int32_t>(covered)) << "every row the bytes cover";
      if (o.rowsRead < b.gif.height) {
        EXPECT_EQ(o.firstFailure, IFF_ERR_READ);
      }
      EXPECT_EQ(o.close, IFF_ERR_READ) << "a cut image is never a success";
    }
  }
}

TEST(MalformedTruncation, EveryPrefixOfCorpusFiles) {
  const std::vector<std::string> paths =
      CorpusFiles({"wuffs/hippopotamus.regular.gif", "wuffs/hippopotamus.interlaced.gif",
                   "wuffs/pjw-thumbnail.gif", "wuffs/muybridge.gif"});
  if (paths.empty()) GTEST_SKIP() << "the shared corpus folder is absent";
  for (const std::string &path : paths) {
    SCOPED_TRACE(path);
    const Bytes file = test::ReadFile(path);
    ASSERT_FALSE(file.empty());
    const Outcome whole = ReadThrough(file);
    ASSERT_GT(whole.open, 0);
    ASSERT_EQ(whole.close, IFF_OK);
    for (size_t n = 0; n < file.size() && !::testing::Test::HasFailure(); ++n) {
      SCOPED_TRACE("prefix of " + std::to_string(n) + " bytes");
      Outcome o = ReadThrough(Bytes(file.begin(), file.begin() + static_cast<long>(n)));
      if (o.open <= 0) {
        EXPECT_EQ(o.open, -IFF_ERR_READ);
        continue;
      }
      EXPECT_TRUE(RowsArePrefixOf(o, whole.rows));
    }
  }
}

// ---------------------------------------------------------------------------
// A read procedure that fails at its N-th call, for every N: in IFFOpen the
// open fails with IFF_ERR_READ; later, the rows read so far are handed out,
// the first row they do not cover fails with IFF_ERR_READ, and IFFClose
// reports it in any case, also when every row was covered. A run that never
// reached the failing call is clean. After the open the reader reads a
// length byte, then a payload, for each sub-block; so a failure at call
// openReads + 2k + 1 or + 2k + 2 leaves exactly k whole sub-blocks read.

void ShortReadAtEveryCall(const GifPlan &gif, int stride) {
  const Bytes file = test::BuildGif(gif);
  const Bytes pixels = PixelsOf(gif);
  const Outcome clean = ReadThrough(file);
  ASSERT_GT(clean.open, 0);
  ASSERT_EQ(clean.close, IFF_OK);
  ASSERT_TRUE(clean.rows == pixels);
  for (int n = 1; n <= clean.reads + 1 && !::testing::Test::HasFailure(); ++n) {
    // Every call near the start and the end, a sample in between.
    if (stride > 1 && n > 16 && n < clean.reads - 16 && n % stride != 0) continue;
    SCOPED_TRACE("read call " + std::to_string(n) + " of " + std::to_string(clean.reads));
    Outcome o = ReadThrough(file, n);
    if (n > clean.reads) {
      EXPECT_EQ(o.close, IFF_OK);
      EXPECT_TRUE(o.rows == pixels);
      continue;
    }
    if (o.open <= 0) {
      EXPECT_EQ(o.open, -IFF_ERR_READ);
      continue;
    }
    EXPECT_TRUE(RowsArePrefixOf(o, pixels));
    if (gif.codeStream.empty()) {
      const size_t blocks = static_cast<size_t>(n - clean.openReads - 1) / 2;
      const size_t payload = PayloadWithin(file, DataStart(gif), file.size(), blocks);
      EXPECT_EQ(o.rowsRead,
                static_cast<int32_t>(PixelsCovered(gif, payload) / static_cast<size_t>(gif.width)))
          << "every row that the sub-blocks read cover";
    }
    if (o.rowsRead < gif.height) {
      EXPECT_EQ(o.firstFailure, IFF_ERR_READ);
    }
    EXPECT_EQ(o.close, IFF_ERR_READ) << o.rowsRead << " rows, and the short read went unreported";
  }
}

TEST(MalformedShortRead, AtEveryCallOfSmallFiles) {
  for (const BuiltFile &b : SmallFiles()) {
    SCOPED_TRACE(b.name);
    ShortReadAtEveryCall(b.gif, 1);
  }
}

TEST(MalformedShortRead, AtCallsAcrossRefills) {
  ShortReadAtEveryCall(MultiBatch(), 3);
}

// 12-bit codes from a full table: one batch of rows takes more compressed
// bytes than a refill holds, so a batch is decoded across two refills.
TEST(MalformedShortRead, AtCallsOfABatchLongerThanTheBuffer) {
  GifPlan s = MultiBatch();
  s.pixels = test::DefaultPixels(s.width, s.height, s.depth);
  CodeStream codes(8);
  codes.Clear();
  for (uint8_t p : s.pixels) codes.Code(p);
  s.codeStream = codes.End().bytes();
  ASSERT_GT(s.codeStream.size() * 245 / static_cast<size_t>(s.height), 131070u - 256u)
      << "the first batch of 245 rows must not fit one refill";
  ShortReadAtEveryCall(s, 5);
}

// ---------------------------------------------------------------------------
// Random corruption under random calls. A model of the handle checks what
// any input must give: results from the defined sets, no row handed out past
// the height, and IFFClose reporting the last failure that a call returned
// or a short read.

Bytes Mutate(const Bytes &seed, std::mt19937 &rng) {
  auto pick = [&rng](size_t n) { return n == 0 ? 0 : static_cast<size_t>(rng() % n); };
  static const uint8_t kInteresting[] = {0x00, 0x01, 0x02, 0x07, 0x08, 0x09, 0x21,
                                         0x2C, 0x3B, 0x7F, 0x80, 0xF9, 0xFE, 0xFF};
  Bytes m = seed;
  const int edits = 1 + static_cast<int>(pick(6));
  for (int e = 0; e < edits && !m.empty(); ++e) {
    size_t at = pick(m.size());
    switch (pick(6)) {
      case 0: m[at] = static_cast<uint8_t>(rng()); break;
      case 1: m[at] = kInteresting[pick(sizeof(kInteresting))]; break;
      case 2: m[at] = static_cast<uint8_t>(m[at] ^ (1u << pick(8))); break;
      case 3:
        m.erase(m.begin() + static_cast<long>(at),
                m.begin() + static_cast<long>(std::min(m.size(), at + 1 + pick(8))));
        break;
      case 4:
        m.insert(m.begin() + static_cast<long>(at), pick(8) + 1, static_cast<uint8_t>(rng()));
        break;
      default: m.resize(at + 1); break;
    }
  }
  return m;
}

// A valid header and global table, then one of: random bytes; an image
// separator and random bytes; a sane descriptor and minimum code size, then
// random bytes framed as sub-blocks, that is a random code stream.
Bytes RandomAfterHeader(std::mt19937 &rng) {
  GifPlan s;
  s.depth = 1 + static_cast<int>(rng() % 8);
  Bytes m = test::BuildGif(s);
  m.resize(13 + (3u << s.depth));
  Bytes noise(1 + rng() % 3000);
  for (auto &b : noise) b = static_cast<uint8_t>(rng());
  const uint32_t flavour = rng() % 3;
  if (flavour > 0) m.push_back(0x2C);
  if (flavour == 2) {
    m.insert(m.end(), 4, 0);
    test::Put16(m, 1 + static_cast<int>(rng() % 64));
    test::Put16(m, 1 + static_cast<int>(rng() % 64));
    m.push_back(rng() % 4 == 0 ? 0x40 : 0x00);
    m.push_back(static_cast<uint8_t>(rng() % 9));
    noise = test::SubBlocks(noise, 1 + rng() % 255, rng() % 2 == 0);
  }
  m.insert(m.end(), noise.begin(), noise.end());
  return m;
}

void Exercise(const Bytes &data, std::mt19937 &rng) {
  auto pick = [&rng](int64_t n) { return static_cast<int32_t>(rng() % static_cast<uint64_t>(n)); };
  IffImageInfo info{};
  MemFile *f = nullptr;
  const int32_t h = OpenFaulty(data, &info, -1, &f, pick(2) ? IFFM_READ : IFFM_READ_NOPAL);
  if (h <= 0) {
    EXPECT_TRUE(OneOf(h, {-IFF_ERR_MEMORY, -IFF_ERR_FORMAT, -IFF_ERR_READ})) << h;
    EXPECT_EQ(f->opens, 1);
    EXPECT_EQ(f->closes, 1);
    Release(f);
    return;
  }
  EXPECT_GE(info.width, 1);
  EXPECT_GE(info.height, 1);
  EXPECT_TRUE(OneOf(info.bitsPerPixel, {1, 2, 3, 4, 5, 6, 7, 8}));
  const int64_t width = info.width;
  int32_t recorded = IFF_OK;
  int64_t line = 0;  // the next row, while no failure made it uncertain
  bool lineKnown = true;
  static const int32_t kFormats[] = {LINE_PACKED, LINE_INDEX, LINE_SHIFTED, LINE_SCALED,
                                     4,           -1,         0x7FFF,       0x10001};
  const int ops = 1 + pick(12);
  for (int i = 0; i < ops; ++i) {
    switch (pick(4)) {
      case 0:
      case 1: {
        int32_t count;
        switch (pick(5)) {
          case 0: count = pick(3); break;
          case 1: count = pick(info.height + 3); break;
          case 2: count = -1 - pick(5); break;
          default: count = 1; break;
        }
        // Keep the caller's memory bounded for wide images.
        if (count > 0 && count * width > (1 << 22)) count = static_cast<int32_t>((1 << 22) / width);
        Bytes dest(static_cast<size_t>(count > 0 ? count * width : 1));
        const bool noDest = pick(16) == 0;
        int32_t rc = IFFGetLine(h, count, noDest ? nullptr : dest.data());
        EXPECT_TRUE(OneOf(rc, {IFF_OK, IFF_ERR_PARAM, IFF_ERR_DATA, IFF_ERR_READ}))
            << "IFFGetLine " << count << ": " << rc;
        if (rc == IFF_OK && lineKnown) {
          EXPECT_LE(line + count, info.height) << "rows handed out past the height";
          line += count;
        }
        if (rc == IFF_ERR_DATA || rc == IFF_ERR_READ) {
          recorded = rc;
          lineKnown = false;
        }
        if (rc == IFF_ERR_PARAM && count > 0 && !noDest) lineKnown = false;
        break;
      }
      case 2: {
        const int32_t targets[] = {
            -1,          -1000,           INT32_MIN,          0,        pick(info.height),
            info.height, info.height + 1, info.height + 1000, INT32_MAX};
        const int32_t target = targets[pick(9)];
        int32_t rc = IFFSeek(h, target);
        EXPECT_TRUE(OneOf(rc, {IFF_OK, IFF_ERR_PARAM, IFF_ERR_DATA, IFF_ERR_READ}))
            << "IFFSeek " << target << ": " << rc;
        if (rc == IFF_OK) {
          EXPECT_LE(target, info.height) << "a seek past the height succeeded";
          line = std::max(target, 0);
          lineKnown = true;
        } else {
          lineKnown = false;
        }
        if (rc == IFF_ERR_DATA || rc == IFF_ERR_READ) recorded = rc;
        break;
      }
      default: {
        const int32_t codes[] = {IFFC_LINEBYTES,
                                 IFFC_PALETTE,
                                 IFFC_LINEFORMAT,
                                 IFFC_COMMENT,
                                 0,
                                 5,
                                 -1,
                                 0x7FFF,
                                 IFFC_QUERY | IFFC_LINEBYTES,
                                 IFFC_QUERY | IFFC_PALETTE,
                                 IFFC_QUERY | IFFC_COMMENT,
                                 static_cast<int32_t>(rng())};
        const int32_t code = codes[pick(12)];
        const int32_t value = pick(2) ? kFormats[pick(8)] : static_cast<int32_t>(rng());
        Bytes data(4096, 0xEE);  // room for the longest comment text
        const bool noData = pick(8) == 0;
        int32_t rc =
            IFFControl(h, code, value, static_cast<int32_t>(rng()), noData ? nullptr : data.data());
        EXPECT_TRUE(OneOf(rc, {IFF_OK, IFF_ERR_HANDLE, IFF_ERR_PARAM, IFF_ERR_STATE}))
            << "IFFControl " << code << ": " << rc;
        // A comment walk that fails records its failure without returning it.
        if (GifHandleFind(h)->lastError != IFF_OK) recorded = GifHandleFind(h)->lastError;
        if (rc == IFF_OK && (code & ~IFFC_QUERY) == IFFC_LINEBYTES) {
          const int32_t bytes = data[0] | (data[1] << 8);
          EXPECT_GE(bytes, 1);
          EXPECT_LE(bytes, info.width) << "a line never takes more than width bytes";
        }
        break;
      }
    }
  }
  const int32_t rc = IFFClose(h);
  EXPECT_TRUE(OneOf(rc, {IFF_OK, IFF_ERR_DATA, IFF_ERR_READ})) << rc;
  ExpectCloseResult(rc, recorded, *f);
  EXPECT_EQ(f->opens, 1);
  EXPECT_EQ(f->closes, 1);
  Release(f);
}

TEST(MalformedFuzz, RandomCorruptionUnderRandomCalls) {
  std::vector<Bytes> seeds;
  for (const BuiltFile &b : SmallFiles()) seeds.push_back(test::BuildGif(b.gif));
  for (const std::string &path :
       CorpusFiles({"wuffs/hippopotamus.interlaced.gif", "wuffs/pjw-thumbnail.gif",
                    "wuffs/hippopotamus.interlaced.truncated.gif", "nsgif/lzwof.gif",
                    "nsgif/lzwoob.gif", "wuffs/artificial-gif/pixel-data-too-much-bad-lzw.gif",
                    "wuffs/artificial-gif/frame-out-of-bounds.gif"})) {
    Bytes file = test::ReadFile(path);
    if (!file.empty()) seeds.push_back(file);
  }
  if (seeds.size() == SmallFiles().size()) {
    std::printf("corpus folder absent: mutating the built files only\n");
  }
  // A file of several batches, now and then.
  const Bytes large = test::BuildGif(MultiBatch());
  std::mt19937 rng(20240611);
  for (int i = 0; i < 20000 && !::testing::Test::HasFailure(); ++i) {
    Bytes mutant = i % 4 == 3    ? RandomAfterHeader(rng)
                   : i % 50 == 0 ? Mutate(large, rng)
                                 : Mutate(seeds[rng() % seeds.size()], rng);
    SCOPED_TRACE("mutant " + std::to_string(i));
    Exercise(mutant, rng);
  }
}

// ---------------------------------------------------------------------------
// Headers and block structure, case by case.

struct OpenCase {
  const char *name;
  Bytes file;
  int32_t open;       // IFFOpen's result; 1: opens, and the image reads exactly
  Bytes pixels = {};  // the image where it opens; empty: the default 5 x 4 image
};

GifPlan Plain() {
  GifPlan s;
  s.width = 5;
  s.height = 4;
  s.depth = 3;
  return s;
}

Bytes With(std::string version) {
  GifPlan s = Plain();
  s.version = std::move(version);
  return test::BuildGif(s);
}

Bytes Signature(const char *six) {
  Bytes file = test::BuildGif(Plain());
  std::memcpy(file.data(), six, 6);
  return file;
}

Bytes Before(Bytes blocks) {
  GifPlan s = Plain();
  s.beforeImage = std::move(blocks);
  return test::BuildGif(s);
}

Bytes Sized(int width, int height) {
  GifPlan s = Plain();
  s.width = width;
  s.height = height;
  return test::BuildGif(s);
}

Bytes MinCode(int size) {
  GifPlan s = Plain();
  s.minCodeSize = size;
  s.codeStream = test::LiteralLzw(2).Encode(Bytes(20, 1));
  return test::BuildGif(s);
}

// The header and global table alone, then the given bytes.
Bytes HeaderThen(Bytes rest) {
  Bytes file = test::BuildGif(Plain());
  file.resize(13 + 3 * 8);
  file.insert(file.end(), rest.begin(), rest.end());
  return file;
}

using test::Cat;

std::vector<OpenCase> OpenCases() {
  const Bytes plain = With("89a");
  const Bytes ones(20, 1);
  Bytes unknownThree =
      test::Extension(0x99, Bytes(600, 0x2C));  // three sub-blocks of image separators
  return {
      {"gif87a", With("87a"), 1},
      {"gif89a", With("89a"), 1},
      {"gif88a", With("88a"), -IFF_ERR_FORMAT},
      {"gif89b", With("89b"), -IFF_ERR_FORMAT},
      {"lowercase", Signature("gif89a"), -IFF_ERR_FORMAT},
      {"not_gif", Signature("JFIF89"), -IFF_ERR_FORMAT},
      {"empty", {}, -IFF_ERR_READ},
      {"twelve_bytes", Bytes(plain.begin(), plain.begin() + 12), -IFF_ERR_READ},
      {"global_table_cut", Bytes(plain.begin(), plain.begin() + 20), -IFF_ERR_READ},
      {"width_zero", Sized(0, 4), -IFF_ERR_FORMAT},
      {"height_zero", Sized(5, 0), -IFF_ERR_FORMAT},
      {"min_code_0", MinCode(0), 1, ones},
      {"min_code_1", MinCode(1), 1, ones},
      {"min_code_8",
       [] {
         GifPlan s = Plain();
         s.minCodeSize = 8;
         return test::BuildGif(s);
       }(),
       1},
      {"min_code_9", MinCode(9), -IFF_ERR_MEMORY},
      {"min_code_12", MinCode(12), -IFF_ERR_MEMORY},
      {"min_code_255", MinCode(255), -IFF_ERR_MEMORY},
      {"unknown_label_several_sub_blocks", Before(unknownThree), 1},
      {"unknown_label_empty", Before(test::Extension(0x99, {})), 1},
      {"every_known_label",
       Before(
           Cat({test::Extension(0x01, Bytes(13, 0x3B)), test::Extension(0xF9, {4, 0, 0, 0}),
                test::Extension(0xFE, Bytes(300, 0x21)), test::Extension(0xFF, Bytes(11, 0x2C))})),
       1},
      {"stray_zero_bytes",
       Before(Cat({{0x00, 0x00}, test::Extension(0xF9, {4, 0, 0, 0}), {0x00, 0x00, 0x00}})), 1},
      {"trailer_before_image", Before({0x3B}), -IFF_ERR_FORMAT},
      {"ends_before_separator", HeaderThen(test::Extension(0xF9, {4, 0, 0, 0})), -IFF_ERR_READ},
      {"ends_after_table", HeaderThen({}), -IFF_ERR_READ},
      {"extension_runs_past_end", HeaderThen({0x21, 0xFE, 0x40, 'a', 'b'}), -IFF_ERR_READ},
      {"extension_label_only", HeaderThen({0x21}), -IFF_ERR_READ},
      {"descriptor_cut", HeaderThen({0x2C, 0, 0, 0, 0, 5}), -IFF_ERR_READ},
      {"local_table_cut", HeaderThen({0x2C, 0, 0, 0, 0, 5, 0, 4, 0, 0x87, 1, 2, 3}), -IFF_ERR_READ},
      {"min_code_missing", HeaderThen({0x2C, 0, 0, 0, 0, 5, 0, 4, 0, 0x00}), -IFF_ERR_READ},
  };
}

TEST(MalformedStructure, OpensOrRefusesByCase) {
  for (const OpenCase &c : OpenCases()) {
    SCOPED_TRACE(c.name);
    Outcome o = ReadThrough(c.file);
    if (c.open != 1) {
      EXPECT_EQ(o.open, c.open);
      continue;
    }
    ASSERT_GT(o.open, 0);
    const Bytes pixels = c.pixels.empty() ? test::DefaultPixels(5, 4, 3) : c.pixels;
    EXPECT_EQ(o.info.width, 5);
    EXPECT_EQ(o.info.height, 4);
    EXPECT_TRUE(o.rows == pixels) << "the image after the blocks is read exactly";
    EXPECT_EQ(o.close, IFF_OK);
  }
}

// ---------------------------------------------------------------------------
// LZW code streams, case by case. Each is the data of a 2-bit image
// (clear code 4, end code 5, first free code 6).

struct LzwCase {
  const char *name;
  int width, height;
  Bytes codes;
  Bytes pixels;   // the exact rows expected; empty: any defined result
  int32_t close;  // IFFClose's result where pixels are given; also the failure expected
};

Bytes ZeroRun(size_t n) {
  return Bytes(n, 0);
}

std::vector<LzwCase> LzwCases() {
  std::vector<LzwCase> cases;

  // Clear, clear: the second is another clear, not a pixel of value 4.
  cases.push_back({"clear_after_clear",
                   2,
                   2,
                   CodeStream(2).Clear().Clear().Code(1).Code(2).Code(6).End().bytes(),
                   {1, 2, 1, 2},
                   IFF_OK});
  // No clear code first: decoded as if one had come.
  cases.push_back({"no_leading_clear",
                   2,
                   2,
                   CodeStream(2).Code(1).Code(2).Code(6).End().bytes(),
                   {1, 2, 1, 2},
                   IFF_OK});
  // No end code: the pixels are all there, which is enough.
  cases.push_back({"no_end_code",
                   2,
                   2,
                   CodeStream(2).Clear().Code(3).Code(0).Code(6).bytes(),
                   {3, 0, 3, 0},
                   IFF_OK});
  // The end code before the last row: the whole rows come, then corrupt data.
  cases.push_back({"end_code_early",
                   2,
                   3,
                   CodeStream(2).Clear().Code(1).Code(2).Code(3).End().Code(0).Code(0).bytes(),
                   {1, 2},
                   IFF_ERR_DATA});
  // A string that links back to itself: entry 7 gets prefix 7 (code 7 came
  // above the table, then code 6 defined entry 7 with it), so decoding code 7
  // would never reach a pixel; the stack limit turns it into corrupt data.
  cases.push_back({"prefix_cycle",
                   8,
                   8,
                   CodeStream(2).Clear().Code(0).Code(7).Code(6).Code(7).End().bytes(),
                   {},
                   IFF_ERR_DATA});
  // Codes above the next free code: any defined result.
  {
    CodeStream s(2);
    s.Clear().Code(1).Code(7).Code(3);
    for (int i = 0; i < 20; ++i) s.Code(std::min(s.nextCode() + 3, (1 << s.width()) - 1));
    cases.push_back({"codes_above_next", 8, 8, s.End().bytes(), {}, IFF_OK});
  }
  // The first code after a clear above the table: taken as a pixel as it stands.
  cases.push_back({"first_code_above_table",
                   3,
                   1,
                   CodeStream(2).Clear().Code(7).Code(1).Code(2).End().bytes(),
                   {7, 1, 2},
                   IFF_OK});

  // A table that fills to 4096 entries and goes on without a clear code.
  // With literals only, entry 6 + j is literal j followed by literal j + 1.
  {
    CodeStream s(2);
    s.Clear();
    Bytes lit;
    for (int j = 0; s.nextCode() < 4096 || lit.size() < 4091; ++j) {
      lit.push_back(static_cast<uint8_t>((j * 7 + j / 5) & 3));
      s.Code(lit.back());
    }
    Bytes pixels = lit;
    EXPECT_EQ(s.width(), 12);
    s.Code(4095).Code(6);  // no entry is added, the table stays as it was
    pixels.insert(pixels.end(), {lit[4089], lit[4090], lit[0], lit[1]});
    for (int j = 0; j < 5; ++j) {
      s.Code(j & 3);
      pixels.push_back(static_cast<uint8_t>(j & 3));
    }
    s.Clear().Code(1).Code(2).Code(6).End();  // and a clear code starts a new table
    pixels.insert(pixels.end(), {1, 2, 1, 2});
    const int width = 8;
    while (pixels.size() % width != 0) pixels.pop_back();
    cases.push_back({"full_table_without_clear", width, static_cast<int>(pixels.size() / width),
                     s.bytes(), pixels, IFF_OK});
  }
  // The longest legal strings: zeros, each code one longer than the last, up
  // to code 4095 of 4091 bytes. Must fit the decoder's stack.
  {
    CodeStream s(2);
    s.Clear().Code(0);
    for (int code = 6; code < 4096; ++code) s.Code(code);
    s.Code(4095).End();
    // 1 + 2 + ... + 4091, plus 4091 again: 4091 * 2047 pixels.
    cases.push_back({"longest_strings", 2047, 4091, s.bytes(), ZeroRun(2047u * 4091u), IFF_OK});
  }
  return cases;
}

TEST(MalformedLzw, CodeStreamsByCase) {
  for (const LzwCase &c : LzwCases()) {
    SCOPED_TRACE(c.name);
    GifPlan s;
    s.width = c.width;
    s.height = c.height;
    s.depth = 2;
    s.codeStream = c.codes;
    Outcome o = ReadThrough(test::BuildGif(s));
    ASSERT_GT(o.open, 0);
    if (c.pixels.empty()) {
      if (c.close != IFF_OK) {
        EXPECT_EQ(o.firstFailure, c.close);
        EXPECT_EQ(o.close, c.close);
      }
      continue;
    }
    EXPECT_TRUE(o.rows == c.pixels) << o.rows.size() << " bytes of rows";
    EXPECT_EQ(o.close, c.close);
  }
}

// A file that ends after its last data sub-block, without the block
// terminator: every row is there, and IFFClose reports the short read.
TEST(MalformedLzw, FileEndsBeforeBlockTerminator) {
  GifPlan s = Plain();
  s.trailer = false;
  Bytes file = test::BuildGif(s);
  file.pop_back();  // the block terminator
  Outcome o = ReadThrough(file);
  ASSERT_GT(o.open, 0);
  EXPECT_TRUE(o.rows == test::DefaultPixels(s.width, s.height, s.depth));
  EXPECT_EQ(o.close, IFF_ERR_READ);
}

// Bytes the heap holds now, or -1 where that cannot be asked (under
// AddressSanitizer its own allocator serves malloc).
long long HeapInUse() {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__) && \
    (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
  struct mallinfo2 info = mallinfo2();
  return static_cast<long long>(info.uordblks + info.hblkhd);
#else
  return -1;
#endif
}

// 65535 x 65535 pixels with a code stream of ten: opening allocates by batch,
// not by image size, and the rows stop with corrupt data at once.
TEST(MalformedHostile, HugeImageWithTinyCodeStream) {
  for (bool withEnd : {true, false}) {
    SCOPED_TRACE(withEnd ? "with end code" : "without end code");
    GifPlan s;
    s.width = 65535;
    s.height = 65535;
    s.depth = 8;
    s.codeStream = test::LiteralLzw(8).Encode(Bytes(10, 7), withEnd);
    const Bytes file = test::BuildGif(s);
    const auto start = std::chrono::steady_clock::now();
    const long long heapBefore = HeapInUse();
    IffImageInfo info{};
    MemFile *f = nullptr;
    const int32_t h = OpenFaulty(file, &info, -1, &f);
    ASSERT_GT(h, 0);
    EXPECT_EQ(info.width, 65535);
    EXPECT_EQ(info.height, 65535);
    if (heapBefore >= 0) {
      EXPECT_LT(HeapInUse() - heapBefore, 1 << 20) << "storage grows with the image size";
    }
    Bytes row(65535);
    EXPECT_EQ(IFFGetLine(h, 1, row.data()), IFF_ERR_DATA);
    EXPECT_EQ(IFFSeek(h, 65534), IFF_ERR_DATA);
    EXPECT_EQ(IFFSeek(h, INT32_MAX), IFF_ERR_DATA);
    EXPECT_EQ(IFFSeek(h, -1), IFF_ERR_DATA) << "a rewind keeps the failure";
    EXPECT_EQ(IFFGetLine(h, 1, row.data()), IFF_ERR_DATA);
    EXPECT_EQ(IFFClose(h), IFF_ERR_DATA);
    EXPECT_EQ(f->closes, 1);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 5.0) << "no work per pixel of the stated size";
  }
}

// Rows at or past the height are refused and not recorded; a seek past the
// height stops there; the handle stays usable.
TEST(MalformedHostile, RowsPastTheHeight) {
  GifPlan s = Plain();
  const Bytes pixels = test::DefaultPixels(s.width, s.height, s.depth);
  const size_t w = static_cast<size_t>(s.width);
  IffImageInfo info{};
  MemFile *f = nullptr;
  const int32_t h = OpenFaulty(test::BuildGif(s), &info, -1, &f);
  ASSERT_GT(h, 0);
  ASSERT_EQ(IFFControl(h, IFFC_LINEFORMAT, LINE_INDEX, 0, nullptr), IFF_OK);
  Bytes rows(w * 6, 0xEE);
  EXPECT_EQ(IFFGetLine(h, 1, rows.data()), IFF_OK);
  EXPECT_EQ(IFFGetLine(h, 5, rows.data() + w), IFF_ERR_PARAM) << "rows 1 to 5 of 4";
  EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), rows.begin())) << "rows 1 to 3 came";
  EXPECT_EQ(rows[4 * w], 0xEE) << "nothing written for a row past the height";
  EXPECT_EQ(IFFGetLine(h, 1, rows.data()), IFF_ERR_PARAM);
  EXPECT_EQ(IFFSeek(h, 100), IFF_ERR_PARAM);
  EXPECT_EQ(IFFSeek(h, INT32_MAX), IFF_ERR_PARAM);
  EXPECT_EQ(IFFSeek(h, 2), IFF_OK) << "the refusals were not recorded";
  Bytes row(w);
  EXPECT_EQ(IFFGetLine(h, 1, row.data()), IFF_OK);
  EXPECT_TRUE(std::equal(row.begin(), row.end(), pixels.begin() + 2 * static_cast<long>(w)));
  EXPECT_EQ(IFFSeek(h, INT32_MAX), IFF_ERR_PARAM) << "from the middle, too";
  EXPECT_EQ(IFFSeek(h, s.height), IFF_OK) << "the row after the last is a place to stand";
  EXPECT_EQ(IFFGetLine(h, 1, row.data()), IFF_ERR_PARAM);
  EXPECT_EQ(IFFClose(h), IFF_OK);
  EXPECT_EQ(f->closes, 1);
}

// Handle values that name nothing: 0, negative values, and a closed
// handle's value while another handle is open.
TEST(MalformedHostile, HandlesThatNameNothing) {
  IffImageInfo info{};
  MemFile *f = nullptr;
  const int32_t closed = OpenFaulty(test::BuildGif(Plain()), &info, -1, &f);
  ASSERT_GT(closed, 0);
  ASSERT_EQ(IFFClose(closed), IFF_OK);
  const int32_t live = OpenFaulty(test::BuildGif(Plain()), &info, -1, &f);
  ASSERT_GT(live, 0);
  Bytes row(64);
  Bytes data(1024);
  for (int32_t bad : {0, -1, INT32_MIN, closed}) {
    if (bad == live) continue;
    SCOPED_TRACE(bad);
    EXPECT_EQ(IFFGetLine(bad, 1, row.data()), IFF_ERR_HANDLE);
    EXPECT_EQ(IFFSeek(bad, 0), IFF_ERR_HANDLE);
    EXPECT_EQ(IFFControl(bad, IFFC_LINEBYTES, 0, 0, data.data()), IFF_ERR_HANDLE);
    EXPECT_EQ(IFFPutLine(bad, 1, row.data()), IFF_ERR_HANDLE);
    EXPECT_EQ(IFFClose(bad), IFF_ERR_HANDLE);
  }
  EXPECT_EQ(IFFGetLine(live, 1, row.data()), IFF_OK) << "the live handle is untouched";
  EXPECT_EQ(IFFClose(live), IFF_OK);
  EXPECT_EQ(f->closes, 1);
}

}  // namespace
