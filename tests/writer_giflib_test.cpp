// Files written by the module, read back by giflib and by the module's own
// reader. Each image is put in one of the four line formats, in uneven
// numbers of lines per call, with or without a colour table and a comment
// set before or after the lines; both readers must give back exactly the
// index rows that were put, the colour table and the comment. Further cases:
// the way lines are split over calls never changes the file; the default
// file procedures write the same bytes as the memory procedures; a line
// handed out in any format goes back in through the same format; and a file
// without any line put.
#if RASGIF_HAVE_GIFLIB
#include "tests/giflib_memory.h"
#endif
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "interface/iff.h"
#include "tests/test_support.h"

namespace {

using test::Bytes;

// Index bytes per batch of the writer: a batch holds 98302 / width rows.
constexpr int kBatchBytes = 98302;
// A line format that changes from call to call: 0, 1, 2, 3, 0, ...
constexpr int kRotateFormats = -1;
constexpr int kNoComment = -1;

enum class Content {
  kNoise,     // every index random: the largest code output per batch
  kRuns,      // runs of random length and value, across rows and batches
  kGradient,  // a horizontal ramp that moves by one per row
};

enum class Colours {
  kDefault,       // no table set: black and white, or a gray ramp
  kBefore,        // a random table set before the first line
  kAfter,         // a decoy set first, a random table after the last line
  kGrayIdentity,  // entry i is (i, i, i), set before the lines
};

struct WriteCase {
  std::string name;
  int width;
  int height;
  int imageType;     // as described to the writer
  int bitsPerPixel;  // as described; image type 0 writes 1 bit whatever it says
  int lineFormat;    // LINE_*, or kRotateFormats
  Content content;
  Colours colours;
  int commentBytes;         // kNoComment, or the length of the text (no 0 byte in it)
  bool commentAfter;        // set after the last line, with a decoy set before
  std::vector<int> counts;  // lines per IFFPutLine call, repeated to the end
};

void PrintTo(const WriteCase &c, std::ostream *os) {
  *os << c.name;
}

WriteCase Case(std::string name, int width, int height, int imageType, int bitsPerPixel,
               int lineFormat, Content content, Colours colours, int commentBytes,
               bool commentAfter, std::vector<int> counts) {
  WriteCase c;
  c.name = std::move(name);
  c.width = width;
  c.height = height;
  c.imageType = imageType;
  c.bitsPerPixel = bitsPerPixel;
  c.lineFormat = lineFormat;
  c.content = content;
  c.colours = colours;
  c.commentBytes = commentBytes;
  c.commentAfter = commentAfter;
  c.counts = std::move(counts);
  return c;
}

int DepthOf(int imageType, int bitsPerPixel) {
  return imageType == IMG_BILEVEL ? 1 : bitsPerPixel;
}

// Bytes of one caller line on the write side.
int LineBytes(int format, int depth, int width) {
  if (format == LINE_PACKED && depth <= 4) return (width * depth + 7) / 8;
  return width;
}

Bytes MakeRows(Content content, int width, int height, int depth, std::mt19937 &rng) {
  const size_t total = static_cast<size_t>(width) * static_cast<size_t>(height);
  const uint32_t n = 1u << depth;
  Bytes rows(total);
  switch (content) {
    case Content::kNoise:
      for (auto &b : rows) b = static_cast<uint8_t>(rng() % n);
      break;
    case Content::kRuns:
      for (size_t i = 0; i < total;) {
        size_t run = 1 + rng() % (2 * static_cast<uint32_t>(width) + 100);
        auto value = static_cast<uint8_t>(rng() % n);
        for (size_t k = 0; k < run && i < total; ++k) rows[i++] = value;
      }
      break;
    case Content::kGradient:
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          rows[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
              static_cast<uint8_t>((static_cast<uint32_t>(x) * n / static_cast<uint32_t>(width) +
                                    static_cast<uint32_t>(y)) %
                                   n);
        }
      }
      break;
  }
  return rows;
}

// One caller line holding the index row in the given format. Bits that the
// format ignores are random: high bits in LINE_INDEX, low bits in
// LINE_SHIFTED and LINE_SCALED (half of the LINE_SCALED pixels carry the
// value the reader hands out instead), the padding of LINE_PACKED.
void AppendLine(Bytes &out, const uint8_t *row, int width, int depth, int format,
                std::mt19937 &rng) {
  const size_t start = out.size();
  out.resize(start + static_cast<size_t>(LineBytes(format, depth, width)), 0);
  uint8_t *line = out.data() + start;
  const int shift = 8 - depth;
  const uint32_t low = (1u << shift) - 1;
  const uint32_t m = (1u << depth) - 1;
  for (int x = 0; x < width; ++x) {
    const uint32_t v = row[x];
    switch (format) {
      case LINE_PACKED:
        if (depth <= 4) {
          for (int b = depth - 1; b >= 0; --b) {
            const int bit = x * depth + (depth - 1 - b);
            if ((v >> b) & 1)
              line[bit / 8] = static_cast<uint8_t>(line[bit / 8] | (0x80 >> (bit % 8)));
          }
        } else {
          line[x] = static_cast<uint8_t>(v);
        }
        break;
      case LINE_INDEX: line[x] = static_cast<uint8_t>(v | (rng() << depth)); break;
      case LINE_SHIFTED: line[x] = static_cast<uint8_t>((v << shift) | (rng() & low)); break;
      default:
        line[x] = static_cast<uint8_t>((rng() & 1) != 0 ? (v * 255 + m / 2) / m
                                                        : (v << shift) | (rng() & low));
        break;
    }
  }
  if (format == LINE_PACKED && depth <= 4) {
    for (int bit = width * depth; bit % 8 != 0; ++bit) {
      if ((rng() & 1) != 0)
        line[bit / 8] = static_cast<uint8_t>(line[bit / 8] | (0x80 >> (bit % 8)));
    }
  }
}

struct Call {
  int format;
  int count;
  Bytes lines;
};

// Everything a writer is given, in the order it is given.
struct Plan {
  IffImageInfo info{};
  int depth = 1;
  Bytes rows;  // the index rows the calls put
  std::vector<Call> calls;
  Bytes palette;       // empty: none set
  Bytes decoyPalette;  // set before the lines when not empty
  bool paletteAfter = false;
  bool hasComment = false;
  bool commentAfter = false;
  std::string comment;
  std::string decoyComment;
};

// Splits the rows into calls of the given counts, repeated; format is the
// line format of each call, or kRotateFormats.
std::vector<Call> MakeCalls(const Bytes &rows, int width, int depth, int format,
                            const std::vector<int> &counts, std::mt19937 &rng) {
  std::vector<Call> calls;
  const int height = static_cast<int>(rows.size() / static_cast<size_t>(width));
  for (int y = 0, k = 0; y < height; ++k) {
    Call call;
    call.format = format == kRotateFormats ? k % 4 : format;
    call.count = std::min(counts[static_cast<size_t>(k) % counts.size()], height - y);
    for (int i = 0; i < call.count; ++i, ++y) {
      AppendLine(call.lines, rows.data() + static_cast<size_t>(y) * static_cast<size_t>(width),
                 width, depth, call.format, rng);
    }
    calls.push_back(std::move(call));
  }
  return calls;
}

Bytes RandomBytes(size_t n, std::mt19937 &rng) {
  Bytes out(n);
  for (auto &b : out) b = static_cast<uint8_t>(rng());
  return out;
}

std::string RandomText(int length, std::mt19937 &rng) {
  std::string text;
  for (int i = 0; i < length; ++i) text.push_back(static_cast<char>(1 + rng() % 255));
  return text;
}

Plan MakePlan(const WriteCase &c, uint32_t seed) {
  std::mt19937 rng(seed);
  Plan p;
  p.info.width = c.width;
  p.info.height = c.height;
  p.info.imageType = c.imageType;
  p.info.bitsPerPixel = c.bitsPerPixel;
  p.info.compression = (seed & 1) != 0 ? 1 : 6;
  p.info.interlace = 1;  // not read by the writer
  p.depth = DepthOf(c.imageType, c.bitsPerPixel);
  p.rows = MakeRows(c.content, c.width, c.height, p.depth, rng);
  p.calls = MakeCalls(p.rows, c.width, p.depth, c.lineFormat, c.counts, rng);
  const size_t tableBytes = static_cast<size_t>(3) << p.depth;
  switch (c.colours) {
    case Colours::kDefault: break;
    case Colours::kBefore: p.palette = RandomBytes(tableBytes, rng); break;
    case Colours::kAfter:
      p.decoyPalette = RandomBytes(tableBytes, rng);
      p.palette = RandomBytes(tableBytes, rng);
      p.paletteAfter = true;
      break;
    case Colours::kGrayIdentity: p.palette = test::GrayRamp(p.depth); break;
  }
  if (c.commentBytes != kNoComment) {
    p.hasComment = true;
    p.comment = RandomText(c.commentBytes, rng);
    p.commentAfter = c.commentAfter;
    if (c.commentAfter) p.decoyComment = "a decoy that a later set replaces";
  }
  return p;
}

// Black and white at 1 bit, else entry i is i * 255 / (n - 1).
Bytes DefaultTable(int depth) {
  const int n = 1 << depth;
  Bytes table;
  for (int i = 0; i < n; ++i) table.insert(table.end(), 3, static_cast<uint8_t>(i * 255 / (n - 1)));
  return table;
}

struct Expected {
  int width = 0;
  int height = 0;
  int depth = 0;
  int readerType = 0;
  Bytes rows;
  Bytes table;
  bool hasComment = false;
  std::string comment;
};

Expected ExpectedOf(const Plan &p) {
  Expected e;
  e.width = p.info.width;
  e.height = p.info.height;
  e.depth = p.depth;
  e.rows = p.rows;
  e.table = p.palette.empty() ? DefaultTable(p.depth) : p.palette;
  // The reader calls a 1-bit image bilevel, one whose table is the identity
  // ramp gray, and every other one a palette image.
  e.readerType = p.depth == 1                         ? IMG_BILEVEL
                 : e.table == test::GrayRamp(p.depth) ? IMG_GRAY
                                                      : IMG_PALETTE;
  e.hasComment = p.hasComment;
  e.comment = p.comment;
  return e;
}

::testing::AssertionResult SameBytes(const Bytes &got, const Bytes &want) {
  if (got.size() != want.size()) {
    return ::testing::AssertionFailure() << got.size() << " bytes, want " << want.size();
  }
  auto where = std::mismatch(got.begin(), got.end(), want.begin());
  if (where.first == got.end()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "first difference at byte " << (where.first - got.begin()) << " of " << got.size()
         << ": got " << int{*where.first} << ", want " << int{*where.second};
}

int32_t SetPalette(int32_t h, const Bytes &table) {
  Bytes copy = table;  // exactly the bytes of the depth: a longer read is caught
  return IFFControl(h, IFFC_PALETTE, 0, 0, copy.data());
}

int32_t SetComment(int32_t h, const std::string &text) {
  std::vector<char> copy(text.begin(), text.end());
  copy.push_back(0);
  return IFFControl(h, IFFC_COMMENT, 0, 0, copy.data());
}

// Gives the plan to an open write handle and closes it.
void RunPlan(int32_t h, const Plan &p) {
  if (!p.decoyPalette.empty()) {
    EXPECT_EQ(SetPalette(h, p.decoyPalette), IFF_OK);
  }
  if (!p.palette.empty() && !p.paletteAfter) {
    EXPECT_EQ(SetPalette(h, p.palette), IFF_OK);
  }
  if (!p.decoyComment.empty()) {
    EXPECT_EQ(SetComment(h, p.decoyComment), IFF_OK);
  }
  if (p.hasComment && !p.commentAfter) {
    EXPECT_EQ(SetComment(h, p.comment), IFF_OK);
  }
  for (const Call &call : p.calls) {
    ASSERT_EQ(IFFControl(h, IFFC_LINEFORMAT, call.format, 0, nullptr), IFF_OK);
    uint16_t lineBytes = 0;
    ASSERT_EQ(IFFControl(h, IFFC_LINEBYTES, 0, 0, &lineBytes), IFF_OK);
    ASSERT_EQ(lineBytes, LineBytes(call.format, p.depth, p.info.width)) << "format " << call.format;
    ASSERT_EQ(call.lines.size(), static_cast<size_t>(lineBytes) * static_cast<size_t>(call.count));
    ASSERT_EQ(IFFPutLine(h, call.count, call.lines.data()), IFF_OK);
  }
  if (!p.palette.empty() && p.paletteAfter) {
    EXPECT_EQ(SetPalette(h, p.palette), IFF_OK);
  }
  if (p.hasComment && p.commentAfter) {
    EXPECT_EQ(SetComment(h, p.comment), IFF_OK);
  }
}

Bytes WriteToMemory(const Plan &p) {
  test::MemFile *file = test::MemStreams::Use(Bytes{});
  IffImageInfo info = p.info;
  const int32_t h = IFFOpen(test::MemStreams::Procs(), IFFM_WRITE | IFFM_USERPROCS, &info);
  EXPECT_GT(h, 0);
  if (h <= 0) return {};
  RunPlan(h, p);
  EXPECT_EQ(IFFClose(h), IFF_OK);
  EXPECT_FALSE(file->open);
  return file->data;
}

Bytes ReadFile(const std::filesystem::path &path) { return test::ReadFile(path.string()); }

// Writes through the default file procedures over a file that already holds
// more bytes than the image will: the open must empty it.
Bytes WriteToPath(const Plan &p, const std::filesystem::path &path) {
  {
    std::ofstream old(path, std::ios::binary);
    std::string stale(400000, 'x');
    old.write(stale.data(), static_cast<std::streamsize>(stale.size()));
  }
  IffImageInfo info = p.info;
  const std::string name = path.string();
  const int32_t h = IFFOpen(name.c_str(), IFFM_WRITE, &info);
  EXPECT_GT(h, 0);
  if (h <= 0) return {};
  RunPlan(h, p);
  EXPECT_EQ(IFFClose(h), IFF_OK);
  return ReadFile(path);
}

// ---------------------------------------------------------------------------
// The two readers.

void ExpectModuleReads(const Bytes &file, const Expected &e) {
  IffImageInfo info{};
  const int32_t h = test::OpenMemory(file, &info);
  ASSERT_GT(h, 0) << "the reader refuses the file";
  EXPECT_EQ(info.width, e.width);
  EXPECT_EQ(info.height, e.height);
  EXPECT_EQ(info.bitsPerPixel, e.depth);
  EXPECT_EQ(info.imageType, e.readerType);
  EXPECT_EQ(info.interlace, 0);
  int32_t rc = IFF_OK;
  const Bytes rows = test::ReadAllRows(h, info, &rc);
  EXPECT_EQ(rc, IFF_OK);
  EXPECT_TRUE(SameBytes(rows, e.rows)) << "rows";

  uint8_t table[768];
  memset(table, 0xA5, sizeof(table));
  EXPECT_EQ(IFFControl(h, IFFC_PALETTE, 0, 0, table), IFF_OK);  // in LINE_INDEX
  EXPECT_TRUE(SameBytes(Bytes(table, table + e.table.size()), e.table)) << "colour table";

  uint16_t size = 0;
  if (!e.hasComment) {
    EXPECT_EQ(IFFControl(h, IFFC_COMMENT | IFFC_QUERY, 0, 0, &size), IFF_ERR_STATE);
    char text[8] = {};
    EXPECT_EQ(IFFControl(h, IFFC_COMMENT, 0, 0, text), IFF_ERR_STATE);
  } else {
    EXPECT_EQ(IFFControl(h, IFFC_COMMENT | IFFC_QUERY, 0, 0, &size), IFF_OK);
    EXPECT_EQ(size, e.comment.size() + 1);
    std::vector<char> text(size > 0 ? size : 1, 'x');
    EXPECT_EQ(IFFControl(h, IFFC_COMMENT, 0, 0, text.data()), IFF_OK);
    EXPECT_EQ(std::string(text.data(), text.size() - 1), e.comment);
    EXPECT_EQ(text.back(), 0);
  }
  EXPECT_EQ(IFFClose(h), IFF_OK);
}

#if RASGIF_HAVE_GIFLIB
// The comment extensions that giflib found, each as its list of sub-blocks,
// and the number of extension blocks of any other kind.
struct GiflibExtensions {
  std::vector<std::vector<Bytes>> comments;
  int others = 0;
};

void GatherExtensions(const ExtensionBlock *blocks, int count, GiflibExtensions *out) {
  bool inComment = false;
  for (int i = 0; i < count; ++i) {
    const ExtensionBlock &b = blocks[i];
    Bytes data(b.Bytes, b.Bytes + b.ByteCount);
    if (b.Function == COMMENT_EXT_FUNC_CODE) {
      out->comments.push_back({data});
      inComment = true;
    } else if (b.Function == CONTINUE_EXT_FUNC_CODE && inComment) {
      out->comments.back().push_back(data);
    } else {
      out->others++;
      inComment = false;
    }
  }
}

void ExpectGiflibReads(const Bytes &file, const Expected &e) {
  test::GiflibMemory src{&file, 0};
  int error = 0;
  GifFileType *gif = test::GiflibOpenMemory(&src, &error);
  ASSERT_NE(gif, nullptr) << GifErrorString(error);
  const int slurp = DGifSlurp(gif);
  EXPECT_EQ(slurp, GIF_OK) << GifErrorString(gif->Error);
  EXPECT_EQ(gif->Error, 0) << GifErrorString(gif->Error);
  if (slurp == GIF_OK) {
    EXPECT_EQ(gif->SWidth, e.width);
    EXPECT_EQ(gif->SHeight, e.height);
    EXPECT_EQ(gif->SColorResolution, e.depth);
    EXPECT_EQ(gif->SBackGroundColor, 0);
    EXPECT_EQ(gif->AspectByte, 0);
    ASSERT_NE(gif->SColorMap, nullptr);
    EXPECT_EQ(gif->SColorMap->ColorCount, 1 << e.depth);
    EXPECT_EQ(gif->SColorMap->BitsPerPixel, e.depth);
    EXPECT_TRUE(SameBytes(test::GiflibTable(gif->SColorMap), e.table)) << "giflib's colour table";
    ASSERT_EQ(gif->ImageCount, 1);
    const SavedImage &image = gif->SavedImages[0];
    EXPECT_EQ(image.ImageDesc.Left, 0);
    EXPECT_EQ(image.ImageDesc.Top, 0);
    EXPECT_EQ(image.ImageDesc.Width, e.width);
    EXPECT_EQ(image.ImageDesc.Height, e.height);
    EXPECT_FALSE(image.ImageDesc.Interlace);
    EXPECT_EQ(image.ImageDesc.ColorMap, nullptr);
    const size_t pixels = static_cast<size_t>(e.width) * static_cast<size_t>(e.height);
    EXPECT_TRUE(SameBytes(Bytes(image.RasterBits, image.RasterBits + pixels), e.rows))
        << "giflib's rows";

    GiflibExtensions ext;
    GatherExtensions(image.ExtensionBlocks, image.ExtensionBlockCount, &ext);
    GatherExtensions(gif->ExtensionBlocks, gif->ExtensionBlockCount, &ext);
    EXPECT_EQ(ext.others, 0);
    EXPECT_EQ(ext.comments.size(), e.hasComment ? 1u : 0u);
    if (e.hasComment && ext.comments.size() == 1) {
      // The text with its terminating 0, in sub-blocks of 255 bytes but the last.
      Bytes text;
      const auto &blocks = ext.comments[0];
      for (size_t i = 0; i < blocks.size(); ++i) {
        if (i + 1 < blocks.size()) {
          EXPECT_EQ(blocks[i].size(), 255u) << "sub-block " << i;
        }
        text.insert(text.end(), blocks[i].begin(), blocks[i].end());
      }
      Bytes want(e.comment.begin(), e.comment.end());
      want.push_back(0);
      EXPECT_TRUE(SameBytes(text, want)) << "giflib's comment bytes";
      EXPECT_EQ(blocks.size(), want.size() / 255 + (want.size() % 255 != 0 ? 1 : 0));
    }
  }
  EXPECT_EQ(DGifCloseFile(gif, &error), GIF_OK) << GifErrorString(error);
}
#else
// Without giflib (the Windows build) only the module's reader checks a file.
void ExpectGiflibReads(const Bytes &, const Expected &) {}
#endif  // RASGIF_HAVE_GIFLIB

void ExpectFileFrame(const Bytes &file, const Expected &e) {
  ASSERT_GE(file.size(), 13u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 6), e.hasComment ? "GIF89a" : "GIF87a");
  EXPECT_EQ(file.back(), 0x3B);
}

// ---------------------------------------------------------------------------
// The cases.

std::vector<WriteCase> AllCases() {
  std::vector<WriteCase> cases;
  const int kCommentSizes[] = {kNoComment, 0, 1, 254, 255, 256, 1000};
  const std::vector<int> kCounts[] = {{1}, {3, 1, 7}, {7, 50}, {1, 3, 7, 50}, {50, 2}};
  const int kWidths[] = {1, 2, 3, 7, 255, 1000};
  const Content kContents[] = {Content::kNoise, Content::kRuns, Content::kGradient};
  const Colours kColours[] = {Colours::kDefault, Colours::kBefore, Colours::kAfter,
                              Colours::kGrayIdentity};
  const char *kFormatNames[] = {"Packed", "Index", "Shifted", "Scaled"};

  // Every depth in every line format, twice over with other widths and
  // settings; each image one batch and a bit where its width allows.
  const int kWidths2[] = {4097, 65535, 1000, 255, 7, 3};
  int k = 0;
  for (int pass = 0; pass < 2; ++pass) {
    for (int depth = 1; depth <= 8; ++depth) {
      for (int format = LINE_PACKED; format <= LINE_SCALED; ++format, ++k) {
        const int j = k + pass;  // shifts the settings against the widths
        WriteCase c;
        c.width = pass == 0 ? kWidths[k % 6] : kWidths2[k % 6];
        // A width of 1 cannot fill a batch within the 65535 rows a GIF holds.
        c.height = std::min(kBatchBytes / c.width + 1 + (k % 5) * 3, 65535);
        c.imageType = depth == 1 ? (j % 2 != 0 ? IMG_BILEVEL : IMG_PALETTE)
                                 : (j % 2 != 0 ? IMG_GRAY : IMG_PALETTE);
        c.bitsPerPixel = depth;
        c.lineFormat = format;
        c.content = kContents[j % 3];
        c.colours = kColours[j % 4];
        c.commentBytes = kCommentSizes[(j + 3 * pass) % 7];
        c.commentAfter = j % 2 == 0;
        c.counts = kCounts[(j + 2 * pass) % 5];
        c.name = "Depth" + std::to_string(depth) + kFormatNames[format] + "W" +
                 std::to_string(c.width) + (pass == 0 ? "" : "B");
        cases.push_back(c);
      }
    }
  }
  // Image type 0 is written at 1 bit whatever the description's depth says.
  for (int bits = 2; bits <= 8; ++bits, ++k) {
    WriteCase c;
    c.width = kWidths[k % 6];
    c.height = std::min(3 * kBatchBytes / c.width / 2, 65535);
    c.imageType = IMG_BILEVEL;
    c.bitsPerPixel = bits;
    c.lineFormat = k % 4;
    c.content = kContents[k % 3];
    c.colours = kColours[k % 3];
    c.commentBytes = kCommentSizes[k % 7];
    c.commentAfter = k % 2 != 0;
    c.counts = kCounts[k % 5];
    c.name = "Bilevel" + std::to_string(bits) + "Bits" + kFormatNames[c.lineFormat];
    cases.push_back(c);
  }

  // Large and wide images, exact batch boundaries, formats changing between calls.
  auto add = [&](const char *name, int width, int height, int type, int bits, int format,
                 Content content, Colours colours, int comment, std::vector<int> counts) {
    cases.push_back(Case(name, width, height, type, bits, format, content, colours, comment,
                         cases.size() % 2 == 0, std::move(counts)));
  };
  add("Noise8W1000", 1000, 300, IMG_PALETTE, 8, LINE_INDEX, Content::kNoise, Colours::kAfter, 1000,
      {1, 3, 7, 50});
  // A full batch of 98302 incompressible bytes, then a partial one.
  add("Noise8W2FullBatch", 2, 65535, IMG_GRAY, 8, LINE_SCALED, Content::kNoise, Colours::kDefault,
      255, {50, 7});
  // Two full batches of 98301 bytes and one row.
  add("Noise8W3FullBatches", 3, 65535, IMG_PALETTE, 8, LINE_PACKED, Content::kNoise,
      Colours::kBefore, kNoComment, {1000, 1, 333});
  add("Noise8W65535", 65535, 4, IMG_PALETTE, 8, LINE_PACKED, Content::kNoise, Colours::kBefore, 256,
      {1});
  add("Noise8W65535AllAtOnce", 65535, 3, IMG_GRAY, 8, LINE_SHIFTED, Content::kNoise,
      Colours::kGrayIdentity, kNoComment, {3});
  add("Runs1W65535", 65535, 3, IMG_BILEVEL, 1, LINE_PACKED, Content::kRuns, Colours::kAfter, 1,
      {2, 1});
  add("Gradient4W4097", 4097, 60, IMG_GRAY, 4, LINE_PACKED, Content::kGradient, Colours::kDefault,
      254, {7});
  add("Noise3W4097", 4097, 50, IMG_PALETTE, 3, LINE_PACKED, Content::kNoise, Colours::kBefore,
      kNoComment, {3});
  add("Runs2W1", 1, 65535, IMG_PALETTE, 2, LINE_SHIFTED, Content::kRuns, Colours::kBefore, 0,
      {1000, 1, 3});
  add("Noise5W3", 3, 40000, IMG_PALETTE, 5, LINE_PACKED, Content::kNoise, Colours::kAfter, 1000,
      {50});
  add("Gradient7W7", 7, 30000, IMG_GRAY, 7, LINE_INDEX, Content::kGradient, Colours::kDefault,
      kNoComment, {7, 1});
  add("Noise6W255", 255, 1200, IMG_PALETTE, 6, LINE_SHIFTED, Content::kNoise, Colours::kBefore, 255,
      {3});
  add("Runs8W1000AllAtOnce", 1000, 300, IMG_PALETTE, 8, LINE_INDEX, Content::kRuns,
      Colours::kBefore, kNoComment, {300});
  add("ExactBatchesW1000", 1000, 196, IMG_GRAY, 8, LINE_SCALED, Content::kNoise, Colours::kDefault,
      kNoComment, {98});
  add("OneFullBatchW1000", 1000, 98, IMG_PALETTE, 4, LINE_INDEX, Content::kGradient,
      Colours::kAfter, 1, {1});
  add("OnePixel", 1, 1, IMG_BILEVEL, 1, LINE_PACKED, Content::kNoise, Colours::kDefault, 1000, {1});
  add("Rotate1W1000", 1000, 200, IMG_BILEVEL, 1, kRotateFormats, Content::kNoise, Colours::kBefore,
      256, {1, 3, 7, 50});
  add("Rotate3W255", 255, 800, IMG_PALETTE, 3, kRotateFormats, Content::kRuns, Colours::kAfter,
      kNoComment, {3, 1, 7});
  add("Rotate4W4097", 4097, 40, IMG_GRAY, 4, kRotateFormats, Content::kNoise, Colours::kDefault, 1,
      {7, 2});
  add("Rotate6W7", 7, 20000, IMG_PALETTE, 6, kRotateFormats, Content::kGradient, Colours::kBefore,
      255, {50, 1});
  return cases;
}

uint32_t SeedOf(const std::string &name) {
  uint32_t seed = 2166136261u;
  for (char ch : name) seed = (seed ^ static_cast<uint8_t>(ch)) * 16777619u;
  return seed;
}

class WriterGiflibImages : public ::testing::TestWithParam<WriteCase> {};

TEST_P(WriterGiflibImages, BothReadersGiveBackWhatWasPut) {
  const Plan plan = MakePlan(GetParam(), SeedOf(GetParam().name));
  const Bytes file = WriteToMemory(plan);
  ASSERT_FALSE(HasFailure());
  const Expected e = ExpectedOf(plan);
  ExpectFileFrame(file, e);
  {
    SCOPED_TRACE("module reader");
    ExpectModuleReads(file, e);
  }
  {
    SCOPED_TRACE("giflib");
    ExpectGiflibReads(file, e);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, WriterGiflibImages, ::testing::ValuesIn(AllCases()),
                         [](const ::testing::TestParamInfo<WriteCase> &info) {
                           return info.param.name;
                         });

// ---------------------------------------------------------------------------
// However the lines are split over calls, the file is the same.

struct SplitCase {
  const char *name;
  int width;
  int height;
  int depth;
  int format;
  Content content;
};

void PrintTo(const SplitCase &c, std::ostream *os) {
  *os << c.name;
}

const SplitCase kSplitCases[] = {
    {"Noise8W1000", 1000, 300, 8, LINE_INDEX, Content::kNoise},
    {"Runs2W1", 1, 65535, 2, LINE_SHIFTED, Content::kRuns},
    {"Runs5W2", 2, 65535, 5, LINE_PACKED, Content::kRuns},
    {"Noise4W65535", 65535, 4, 4, LINE_PACKED, Content::kNoise},
    {"Gradient3W7", 7, 20000, 3, LINE_PACKED, Content::kGradient},
    {"Noise1W255", 255, 1000, 1, LINE_SCALED, Content::kNoise},
};

class WriterGiflibSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(WriterGiflibSplit, OneByOneAllAtOnceAndUnevenGiveTheSameFile) {
  const SplitCase &c = GetParam();
  const WriteCase base = Case(c.name, c.width, c.height, IMG_PALETTE, c.depth, c.format, c.content,
                              Colours::kBefore, 300, true, {1});
  const uint32_t seed = SeedOf(c.name);
  Plan plan = MakePlan(base, seed);
  std::mt19937 rng(seed + 1);
  const Bytes oneByOne = WriteToMemory(plan);
  ASSERT_FALSE(HasFailure());

  plan.calls = MakeCalls(plan.rows, c.width, c.depth, c.format, {c.height}, rng);
  ASSERT_EQ(plan.calls.size(), 1u);
  const Bytes allAtOnce = WriteToMemory(plan);
  EXPECT_TRUE(SameBytes(allAtOnce, oneByOne)) << "all lines in one call";

  std::vector<int> uneven;
  for (int i = 0; i < 64; ++i) uneven.push_back(1 + static_cast<int>(rng() % 97));
  plan.calls = MakeCalls(plan.rows, c.width, c.depth, c.format, uneven, rng);
  const Bytes unevenFile = WriteToMemory(plan);
  EXPECT_TRUE(SameBytes(unevenFile, oneByOne)) << "random uneven counts";

  ExpectModuleReads(oneByOne, ExpectedOf(plan));
}

INSTANTIATE_TEST_SUITE_P(Cases, WriterGiflibSplit, ::testing::ValuesIn(kSplitCases),
                         [](const ::testing::TestParamInfo<SplitCase> &info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// The default file procedures write what the memory procedures write.

class WriterGiflibFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("rasgif_writer_giflib_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::filesystem::path dir_;
};

TEST_F(WriterGiflibFiles, DefaultProceduresWriteTheSameBytesAsMemoryProcedures) {
  struct FileCase {
    WriteCase write;
    bool noLines;
  };
  const FileCase cases[] = {
      {Case("Small", 7, 5, IMG_PALETTE, 3, LINE_PACKED, Content::kNoise, Colours::kBefore, 10,
            false, {2}),
       false},
      // Several batches of incompressible 8-bit rows: more than one output
      // buffer's worth reaches the file.
      {Case("Noise8", 1000, 700, IMG_PALETTE, 8, LINE_INDEX, Content::kNoise, Colours::kAfter, 1000,
            true, {7, 50}),
       false},
      {Case("Wide", 65535, 2, IMG_BILEVEL, 8, LINE_SCALED, Content::kRuns, Colours::kDefault,
            kNoComment, false, {1}),
       false},
      // No line: the comment and trailer are written over the end of the room.
      {Case("NoLinesComment", 10, 10, IMG_GRAY, 8, LINE_INDEX, Content::kNoise, Colours::kBefore, 5,
            false, {1}),
       true},
      {Case("NoLines", 10, 10, IMG_BILEVEL, 1, LINE_INDEX, Content::kNoise, Colours::kDefault,
            kNoComment, false, {1}),
       true},
  };
  for (const FileCase &fc : cases) {
    SCOPED_TRACE(fc.write.name);
    Plan plan = MakePlan(fc.write, SeedOf(fc.write.name));
    if (fc.noLines) plan.calls.clear();
    const Bytes memory = WriteToMemory(plan);
    const Bytes onDisk = WriteToPath(plan, dir_ / (fc.write.name + ".gif"));
    EXPECT_TRUE(SameBytes(onDisk, memory));
    if (!fc.noLines) ExpectGiflibReads(onDisk, ExpectedOf(plan));
  }
}

// ---------------------------------------------------------------------------
// A line handed out in a format goes back in through the same format.

class WriterGiflibLineFormats : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(WriterGiflibLineFormats, LinesReadInAFormatWriteTheSameFile) {
  const int depth = std::get<0>(GetParam());
  const int format = std::get<1>(GetParam());
  const int width = 37;
  const int height = 23;
  const WriteCase base = Case("base", width, height, IMG_PALETTE, depth, LINE_INDEX,
                              Content::kNoise, Colours::kBefore, 3, false, {5});
  Plan plan = MakePlan(base, SeedOf("base") + static_cast<uint32_t>(depth * 4 + format));
  const Bytes original = WriteToMemory(plan);
  ASSERT_FALSE(HasFailure());

  IffImageInfo info{};
  const int32_t h = test::OpenMemory(original, &info);
  ASSERT_GT(h, 0);
  ASSERT_EQ(IFFControl(h, IFFC_LINEFORMAT, format, 0, nullptr), IFF_OK);
  uint16_t lineBytes = 0;
  ASSERT_EQ(IFFControl(h, IFFC_LINEBYTES, 0, 0, &lineBytes), IFF_OK);
  EXPECT_EQ(lineBytes, LineBytes(format, depth, width));
  Bytes lines(static_cast<size_t>(lineBytes) * height);
  for (int y = 0; y < height; ++y) {
    ASSERT_EQ(IFFGetLine(h, 1, lines.data() + static_cast<size_t>(y) * lineBytes), IFF_OK);
  }
  EXPECT_EQ(IFFClose(h), IFF_OK);

  plan.calls = {{format, height, lines}};
  EXPECT_TRUE(SameBytes(WriteToMemory(plan), original));
}

std::string DepthAndFormat(const ::testing::TestParamInfo<std::tuple<int, int>> &info) {
  static const char *const kNames[] = {"Packed", "Index", "Shifted", "Scaled"};
  return "Depth" + std::to_string(std::get<0>(info.param)) + kNames[std::get<1>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Cases, WriterGiflibLineFormats,
                         ::testing::Combine(::testing::Range(1, 9),
                                            ::testing::Values(LINE_PACKED, LINE_INDEX, LINE_SHIFTED,
                                                              LINE_SCALED)),
                         DepthAndFormat);

// ---------------------------------------------------------------------------
// A file on which no line was put holds no image.

TEST(WriterGiflibNoImage, GiflibAndTheReaderSeeNoImage) {
  struct NoImageCase {
    int depth;
    int commentBytes;
  };
  const NoImageCase cases[] = {{1, kNoComment}, {1, 5}, {8, kNoComment}, {8, 1000}, {4, 0}};
  for (const NoImageCase &c : cases) {
    SCOPED_TRACE("depth " + std::to_string(c.depth) + ", comment " +
                 std::to_string(c.commentBytes));
    const WriteCase write = Case("none", 20, 10, IMG_PALETTE, c.depth, LINE_INDEX, Content::kNoise,
                                 Colours::kBefore, c.commentBytes, false, {1});
    Plan plan = MakePlan(write, SeedOf("none") + static_cast<uint32_t>(c.depth));
    plan.calls.clear();
    const Bytes file = WriteToMemory(plan);
    const Expected e = ExpectedOf(plan);
    const size_t room = (static_cast<size_t>(3) << c.depth) + 24;
    ASSERT_GE(file.size(), room);
    EXPECT_EQ(std::string(file.begin(), file.begin() + 6), e.hasComment ? "GIF89a" : "GIF87a");
    const size_t commentLength = c.commentBytes == kNoComment
                                     ? 0
                                     : 2 + (c.commentBytes + 1 + 254) / 255 + c.commentBytes + 2;
    // Header, table, comment extension and trailer, then what is left of the room.
    EXPECT_EQ(file.size(), std::max(room, 13 + e.table.size() + commentLength + 1));
    EXPECT_EQ(file[13 + e.table.size() + commentLength], 0x3B);

    IffImageInfo info{};
    EXPECT_EQ(test::OpenMemory(file, &info), -IFF_ERR_FORMAT);

#if RASGIF_HAVE_GIFLIB
    // giflib takes the screen and its table, and then finds no image.
    test::GiflibMemory src{&file, 0};
    int error = 0;
    GifFileType *gif = test::GiflibOpenMemory(&src, &error);
    ASSERT_NE(gif, nullptr) << GifErrorString(error);
    EXPECT_EQ(gif->SWidth, 20);
    EXPECT_EQ(gif->SHeight, 10);
    ASSERT_NE(gif->SColorMap, nullptr);
    EXPECT_EQ(gif->SColorMap->ColorCount, 1 << c.depth);
    EXPECT_EQ(DGifSlurp(gif), GIF_ERROR);
    EXPECT_EQ(gif->Error, D_GIF_ERR_NO_IMAG_DSCR) << GifErrorString(gif->Error);
    EXPECT_EQ(gif->ImageCount, 0);
    DGifCloseFile(gif, &error);
#endif
  }
}

}  // namespace
