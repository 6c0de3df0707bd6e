// The module against GIF files that nobody on this project made: the public
// corpus, with giflib as the independent reader that says what each file holds.
// Every GIF of the corpus is read by both; the files that giflib does not read
// to the end are listed below with what the module does with each and why.
#if RASGIF_HAVE_GIFLIB
#include <gif_lib.h>
#endif
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "interface/handle.h"
#include "interface/iff.h"
#include "interface/rasgif.hpp"
#include "lzw/lzw.h"
#include "tests/giflib_oracle.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using test::Bytes;

constexpr const char *kNoCorpus =
    "the public GIF corpus is absent (../shared/corpus, or the folder named by RASGIF_CORPUS)";

// Rows per batch of the reader: the batch buffer holds 98302 index bytes.
int32_t RowsPerBatch(int32_t width) {
  return 98302 / width;
}

using test::CorpusFiles;
using test::ReadFile;

std::string CorpusPath(const std::string &name) {
  return test::CorpusDir() + "/" + name;
}

bool CorpusHas(const std::string &name) {
  return !test::CorpusDir().empty() && fs::is_regular_file(CorpusPath(name));
}

const test::CorpusTestName ParamName;

#if RASGIF_HAVE_GIFLIB
// ---------------------------------------------------------------------------
// giflib's view of a file's first image.
struct OracleImage {
  bool imageFound = false;  // an image descriptor (and its colour table) was read
  int error = 0;            // giflib's error code at the first failure, 0 when none
  int width = 0;
  int height = 0;
  int bitsPerPixel = 0;
  bool interlaced = false;
  Bytes palette;            // RGB triples of the colour map in use, empty when none
  std::vector<Bytes> rows;  // the rows that giflib delivered, in stored order

  bool Complete() const {
    return imageFound && error == 0 && height > 0 && rows.size() == static_cast<size_t>(height);
  }
};

Bytes MapBytes(const ColorMapObject *map) {
  Bytes out;
  if (map == nullptr) return out;
  for (int i = 0; i < map->ColorCount; ++i) {
    out.push_back(map->Colors[i].Red);
    out.push_back(map->Colors[i].Green);
    out.push_back(map->Colors[i].Blue);
  }
  return out;
}

// Walks the records of the file to its first image descriptor and reads the
// image's rows with DGifGetLine in stored order, until the last row or the
// first failure. From a file by name, or from bytes in memory.
OracleImage GiflibRead(const std::string &path, const Bytes *memory = nullptr) {
  OracleImage o;
  int error = 0;
  test::GiflibMemory source = {memory, 0};
  GifFileType *gif = memory != nullptr ? test::GiflibOpenMemory(&source, &error)
                                       : DGifOpenFileName(path.c_str(), &error);
  if (gif == nullptr) {
    o.error = error;
    return o;
  }
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) break;
    if (type == TERMINATE_RECORD_TYPE) break;
    if (type == EXTENSION_RECORD_TYPE) {
      int code;
      GifByteType *block = nullptr;
      if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) break;
      while (block != nullptr) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) break;
      }
      if (gif->Error != 0) break;
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) == GIF_ERROR) break;
    o.imageFound = true;
    o.width = gif->Image.Width;
    o.height = gif->Image.Height;
    o.interlaced = gif->Image.Interlace;
    const ColorMapObject *map =
        gif->Image.ColorMap != nullptr ? gif->Image.ColorMap : gif->SColorMap;
    o.palette = MapBytes(map);
    o.bitsPerPixel = map != nullptr ? map->BitsPerPixel : 0;
    Bytes row(static_cast<size_t>(o.width));
    for (int y = 0; y < o.height; ++y) {
      if (DGifGetLine(gif, row.data(), o.width) == GIF_ERROR) break;
      o.rows.push_back(row);
    }
    break;
  }
  o.error = gif->Error;
  DGifCloseFile(gif, &error);
  // giflib keeps no depth when the file has no colour table at all; the
  // screen descriptor's size field still gives it.
  if (o.imageFound && o.bitsPerPixel == 0) {
    Bytes header = memory != nullptr ? *memory : ReadFile(path);
    if (header.size() > 10) o.bitsPerPixel = (header[10] & 7) + 1;
  }
  return o;
}

// The image type that follows from giflib's colour map: 1 bit is bilevel,
// an identity ramp (entry i holds i, i, i) is gray, anything else a palette.
int32_t TypeFor(const OracleImage &o) {
  if (o.bitsPerPixel == 1) return IMG_BILEVEL;
  for (size_t i = 0; i < o.palette.size() / 3; ++i) {
    for (size_t c = 0; c < 3; ++c) {
      if (o.palette[3 * i + c] != i) return IMG_PALETTE;
    }
  }
  return IMG_GRAY;
}
#endif  // RASGIF_HAVE_GIFLIB

// ---------------------------------------------------------------------------
// The module's view of the same file.
enum class Via { kName, kMemory };

struct ModuleImage {
  int32_t open = 0;  // IFFOpen's result
  IffImageInfo info = {};
  Bytes palette;             // the colour table that the handle keeps
  std::vector<Bytes> rows;   // rows handed out before the first failure
  int32_t failure = IFF_OK;  // result of the first failing request
  int32_t close = IFF_OK;    // IFFClose's result
};

int32_t OpenVia(Via via, const std::string &path, const Bytes &data, IffImageInfo *info) {
  if (via == Via::kName) return IFFOpen(path.c_str(), IFFM_READ, info);
  return test::OpenMemory(data, info);
}

// Opens the file and reads its rows in LINE_INDEX, one row per call, or all
// of them in one call (which also checks that row k lands at dest + k * width
// and nothing is written past the last row).
ModuleImage ModuleRead(Via via, const std::string &path, const Bytes &data, bool oneCall) {
  ModuleImage m;
  m.open = OpenVia(via, path, data, &m.info);
  if (m.open <= 0) return m;
  GifHandle *h = GifHandleFind(m.open);
  if (h != nullptr && h->paletteBytes > 0) {
    m.palette.assign(h->palette, h->palette + h->paletteBytes);
  }
  EXPECT_EQ(IFF_OK, IFFControl(m.open, IFFC_LINEFORMAT, LINE_INDEX, 0, nullptr));
  const size_t width = static_cast<size_t>(m.info.width);
  if (oneCall) {
    const size_t height = static_cast<size_t>(m.info.height);
    Bytes all(width * height + 64, 0xA5);
    m.failure = IFFGetLine(m.open, m.info.height, all.data());
    // Rows handed out before a failure stay written and are counted.
    size_t done = m.failure == IFF_OK ? height : static_cast<size_t>(h->currentLine);
    for (size_t y = 0; y < done; ++y) {
      m.rows.emplace_back(all.begin() + static_cast<long>(y * width),
                          all.begin() + static_cast<long>((y + 1) * width));
    }
    for (size_t i = width * height; i < all.size(); ++i) {
      if (all[i] != 0xA5) {
        ADD_FAILURE() << "byte " << i - width * height << " past the last row was written";
        break;
      }
    }
  } else {
    Bytes row(width);
    for (int32_t y = 0; y < m.info.height; ++y) {
      m.failure = IFFGetLine(m.open, 1, row.data());
      if (m.failure != IFF_OK) break;
      m.rows.push_back(row);
    }
  }
  m.close = IFFClose(m.open);
  return m;
}

#if RASGIF_HAVE_GIFLIB
// The description and colour table that the module reports agree with giflib.
void ExpectSameImage(const OracleImage &o, const ModuleImage &m) {
  EXPECT_EQ(o.width, m.info.width);
  EXPECT_EQ(o.height, m.info.height);
  EXPECT_EQ(o.bitsPerPixel, m.info.bitsPerPixel);
  EXPECT_EQ(o.interlaced ? 2 : 0, m.info.interlace);
  EXPECT_EQ(TypeFor(o), m.info.imageType);
  EXPECT_EQ(o.palette, m.palette) << "colour table";
}

// The rows that the tests compare with: giflib's.
OracleImage ReferenceRead(const std::string &path) {
  return GiflibRead(path);
}
#else
// Without giflib (the Windows build) the module's own straight read from
// memory is the reference that the line-format and seek tests compare with.
struct OracleImage {
  int bitsPerPixel = 0;
  std::vector<Bytes> rows;
  bool complete = false;
  bool Complete() const { return complete; }
};

OracleImage ReferenceRead(const std::string &path) {
  const ModuleImage m = ModuleRead(Via::kMemory, path, ReadFile(path), true);
  OracleImage o;
  o.bitsPerPixel = m.info.bitsPerPixel;
  o.rows = m.rows;
  o.complete = m.open > 0 && m.failure == IFF_OK && m.close == IFF_OK;
  return o;
}
#endif  // RASGIF_HAVE_GIFLIB

// The first row where two runs of rows differ, or -1 when they agree.
long FirstDifferentRow(const std::vector<Bytes> &a, const std::vector<Bytes> &b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t y = 0; y < n; ++y) {
    if (a[y] != b[y]) return static_cast<long>(y);
  }
  return a.size() == b.size() ? -1 : static_cast<long>(n);
}

#if RASGIF_HAVE_GIFLIB
// The first rows of all are the rows of part.
bool IsPrefixOf(const std::vector<Bytes> &part, const std::vector<Bytes> &all) {
  return part.size() <= all.size() && std::equal(part.begin(), part.end(), all.begin());
}
#endif

#if RASGIF_HAVE_GIFLIB
// ---------------------------------------------------------------------------
// Files that giflib does not read to the end, and what the module must do
// with each. Any other file that giflib cannot read completely fails the
// test until it is added here with a decision.
enum class Outcome {
  kRefused,   // IFFOpen fails with the result given
  kCutShort,  // opens; hands out the rows that giflib delivers, then fails with the result given
};

struct Irregular {
  const char *file;
  Outcome outcome;
  int32_t result;  // kRefused: IFFOpen's result; kCutShort: the failing request's
  const char *why;
};

const Irregular kIrregular[] = {
    {"wuffs/artificial-gif/no-frames.gif", Outcome::kRefused, -IFF_ERR_FORMAT,
     "the trailer follows the colour table: there is no image"},
    {"wuffs/artificial-gif/zero-width-frame.gif", Outcome::kRefused, -IFF_ERR_FORMAT,
     "the image is 0 x 0; giflib opens it with no rows, the module refuses an empty image"},
    {"nsgif/lzwoob.gif", Outcome::kRefused, -IFF_ERR_MEMORY,
     "LZW minimum code size 12; giflib fails at the image descriptor, the module at open"},
    {"nsgif/lzwof.gif", Outcome::kCutShort, IFF_ERR_DATA,
     "prefix links run in a circle before the first row is complete; giflib: image defect"},
    {"wuffs/artificial-gif/pixel-data-none.gif", Outcome::kCutShort, IFF_ERR_DATA,
     "the end code is the first code: no row"},
    {"wuffs/artificial-gif/pixel-data-not-enough.gif", Outcome::kCutShort, IFF_ERR_DATA,
     "one pixel, then the end code: the first row of 2 is never complete"},
    {"wuffs/hippopotamus.interlaced.truncated.gif", Outcome::kCutShort, IFF_ERR_READ,
     "the file ends inside the first data sub-block"},
};

const Irregular *FindIrregular(const std::string &name) {
  for (const Irregular &entry : kIrregular) {
    if (name == entry.file) return &entry;
  }
  return nullptr;
}

class CorpusImageTest : public testing::TestWithParam<std::string> {};

TEST_P(CorpusImageTest, ReadsAsGiflibDoes) {
  if (GetParam().empty()) GTEST_SKIP() << kNoCorpus;
  const std::string path = CorpusPath(GetParam());
  const Bytes data = ReadFile(path);
  const OracleImage o = GiflibRead(path);
  const Irregular *irregular = FindIrregular(GetParam());

  if (irregular == nullptr) {
    ASSERT_TRUE(o.Complete()) << "giflib does not read " << GetParam() << " to the end (error "
                              << o.error << " after " << o.rows.size()
                              << " rows): decide what the module does with it and list it";
    // By name one row per call, from memory all rows in one call.
    for (Via via : {Via::kName, Via::kMemory}) {
      SCOPED_TRACE(via == Via::kName ? "default stream procedures" : "memory procedures");
      const ModuleImage m = ModuleRead(via, path, data, via == Via::kMemory);
      ASSERT_GT(m.open, 0);
      ExpectSameImage(o, m);
      EXPECT_EQ(IFF_OK, m.failure);
      EXPECT_EQ(-1, FirstDifferentRow(o.rows, m.rows)) << "first differing row";
      EXPECT_EQ(IFF_OK, m.close);
    }
    return;
  }

  SCOPED_TRACE(irregular->why);
  ASSERT_FALSE(o.Complete()) << "giflib now reads the file completely; drop it from the list";
  for (Via via : {Via::kName, Via::kMemory}) {
    SCOPED_TRACE(via == Via::kName ? "default stream procedures" : "memory procedures");
    const ModuleImage m = ModuleRead(via, path, data, false);
    if (irregular->outcome == Outcome::kRefused) {
      EXPECT_EQ(irregular->result, m.open);
      continue;
    }
    ASSERT_TRUE(o.imageFound);
    ASSERT_GT(m.open, 0);
    ExpectSameImage(o, m);
    EXPECT_EQ(o.rows.size(), m.rows.size()) << "rows handed out before the failure";
    EXPECT_EQ(-1, FirstDifferentRow(o.rows, m.rows));
    EXPECT_EQ(irregular->result, m.failure);
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusImageTest, testing::ValuesIn(CorpusFiles(".gif")),
                         ParamName);
#endif  // RASGIF_HAVE_GIFLIB

// ---------------------------------------------------------------------------
// The expected decodes kept with the corpus: NAME.indexes (the first image's
// index bytes in display order) and NAME.palette (256 entries of blue, green,
// red, alpha). muybridge-frame-000.indexes belongs to muybridge.gif.

// The rows in display order: each stored row at the display row the C++
// layer gives it.
std::vector<Bytes> DisplayOrder(const std::vector<Bytes> &rows, bool interlaced) {
  const std::vector<int32_t> display =
      rasgif::DisplayRows(static_cast<int32_t>(rows.size()), interlaced);
  std::vector<Bytes> out(rows.size());
  for (size_t s = 0; s < rows.size(); ++s) out[static_cast<size_t>(display[s])] = rows[s];
  return out;
}

std::string IndexesFor(const std::string &gif) {
  std::string stem = gif.substr(0, gif.size() - 4);
  for (const std::string &candidate : {stem + ".indexes", stem + "-frame-000.indexes"}) {
    if (CorpusHas(candidate)) return candidate;
  }
  return "";
}

std::vector<std::string> FilesWithIndexes() {
  std::vector<std::string> files;
  for (const std::string &gif : CorpusFiles(".gif")) {
    if (!gif.empty() && !IndexesFor(gif).empty()) files.push_back(gif);
  }
  if (files.empty()) files.emplace_back();
  return files;
}

class CorpusExpectedDecodeTest : public testing::TestWithParam<std::string> {};

TEST_P(CorpusExpectedDecodeTest, MatchesIndexesAndPalette) {
  if (GetParam().empty()) GTEST_SKIP() << kNoCorpus;
  const std::string path = CorpusPath(GetParam());
  const ModuleImage m = ModuleRead(Via::kMemory, path, ReadFile(path), true);
  ASSERT_GT(m.open, 0);
  ASSERT_EQ(IFF_OK, m.failure);

  Bytes display;
  for (const Bytes &row : DisplayOrder(m.rows, m.info.interlace == 2)) {
    display.insert(display.end(), row.begin(), row.end());
  }
  const Bytes indexes = ReadFile(CorpusPath(IndexesFor(GetParam())));
  ASSERT_EQ(indexes.size(), display.size());
  EXPECT_TRUE(indexes == display) << "index bytes differ from " << IndexesFor(GetParam());

  const std::string paletteName = GetParam().substr(0, GetParam().size() - 4) + ".palette";
  if (!CorpusHas(paletteName)) return;
  const Bytes bgra = ReadFile(CorpusPath(paletteName));
  ASSERT_EQ(1024u, bgra.size());
  ASSERT_LE(m.palette.size(), 768u);
  for (size_t i = 0; i < m.palette.size() / 3; ++i) {
    EXPECT_EQ(bgra[4 * i + 2], m.palette[3 * i]) << "red of entry " << i;
    EXPECT_EQ(bgra[4 * i + 1], m.palette[3 * i + 1]) << "green of entry " << i;
    EXPECT_EQ(bgra[4 * i + 0], m.palette[3 * i + 2]) << "blue of entry " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusExpectedDecodeTest, testing::ValuesIn(FilesWithIndexes()),
                         ParamName);

// The interlaced and the regular hippopotamus are one picture: the module's
// stored rows of the first, put in display order, are the rows of the second.
// This shows that the module hands out the pass order and never re-orders.
TEST(CorpusInterlace, StoredRowsInDisplayOrderEqualTheRegularFile) {
  const std::string interlaced = "wuffs/hippopotamus.interlaced.gif";
  const std::string regular = "wuffs/hippopotamus.regular.gif";
  if (!CorpusHas(interlaced) || !CorpusHas(regular)) GTEST_SKIP() << kNoCorpus;
  const ModuleImage a = ModuleRead(Via::kMemory, "", ReadFile(CorpusPath(interlaced)), true);
  const ModuleImage b = ModuleRead(Via::kMemory, "", ReadFile(CorpusPath(regular)), true);
  ASSERT_EQ(IFF_OK, a.failure);
  ASSERT_EQ(IFF_OK, b.failure);
  ASSERT_EQ(2, a.info.interlace);
  ASSERT_EQ(0, b.info.interlace);
  EXPECT_NE(-1, FirstDifferentRow(a.rows, b.rows)) << "the interlaced rows came out re-ordered";
  EXPECT_EQ(-1, FirstDifferentRow(DisplayOrder(a.rows, true), b.rows));
}

// ---------------------------------------------------------------------------
// Bare LZW code streams: NAME.giflzw (minimum code size, then code bytes)
// decodes to NAME, in one call and in random pieces alike.
class CorpusLzwTest : public testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam().empty()) GTEST_SKIP() << kNoCorpus;
    const Bytes file = ReadFile(CorpusPath(GetParam()));
    ASSERT_GE(file.size(), 2u);
    minCodeSize_ = file[0];
    codes_.assign(file.begin() + 1, file.end());
    expected_ = ReadFile(CorpusPath(GetParam().substr(0, GetParam().size() - 7)));
    ASSERT_FALSE(expected_.empty());
  }

  int minCodeSize_ = 0;
  Bytes codes_;
  Bytes expected_;
};

TEST_P(CorpusLzwTest, DecodesInOneCall) {
  LzwCodec *codec = LzwCreate(LZW_LSB_FIRST, minCodeSize_, 12);
  ASSERT_NE(nullptr, codec);
  // Room for one byte more than the stream holds: the decoder stops at the end code.
  Bytes out(expected_.size() + 1, 0xA5);
  const int32_t consumed =
      LzwDecode(codec, out.data(), codes_.data(), static_cast<int32_t>(out.size()),
                static_cast<int32_t>(codes_.size()));
  EXPECT_GT(consumed, 0);
  EXPECT_LE(consumed, static_cast<int32_t>(codes_.size()));
  EXPECT_EQ(1, codec->ended);
  EXPECT_EQ(static_cast<int32_t>(expected_.size()), codec->outDone);
  out.resize(expected_.size());
  EXPECT_TRUE(out == expected_) << "decoded bytes differ";
  LzwFree(codec);
}

TEST_P(CorpusLzwTest, DecodesInRandomPiecesAsInOneCall) {
  // Piece sizes: tiny (a code is cut in the middle, strings are left pending),
  // moderate, and lopsided (much input, little output and the reverse).
  struct Pieces {
    int32_t maxOut;
    int32_t maxIn;
  };
  const Pieces kPieces[] = {{3, 3}, {40, 6}, {5000, 3}, {2, 4000}, {70000, 70000}};
  std::mt19937 random(20240611);
  for (const Pieces &pieces : kPieces) {
    SCOPED_TRACE("pieces of up to " + std::to_string(pieces.maxOut) + " out, " +
                 std::to_string(pieces.maxIn) + " in");
    LzwCodec *codec = LzwCreate(LZW_LSB_FIRST, minCodeSize_, 12);
    ASSERT_NE(nullptr, codec);
    std::uniform_int_distribution<int32_t> outSize(1, pieces.maxOut);
    std::uniform_int_distribution<int32_t> inSize(1, pieces.maxIn);
    Bytes out(expected_.size() + 1, 0xA5);
    size_t written = 0;
    size_t consumed = 0;
    int idle = 0;  // calls in a row that neither consumed nor wrote anything
    while (!codec->ended && written < out.size() && idle < 100) {
      int32_t outCount = std::min(outSize(random), static_cast<int32_t>(out.size() - written));
      int32_t inCount = std::min(inSize(random), static_cast<int32_t>(codes_.size() - consumed));
      int32_t result =
          LzwDecode(codec, out.data() + written, codes_.data() + consumed, outCount, inCount);
      ASSERT_GE(result, 0) << "after " << written << " bytes";
      ASSERT_LE(result, inCount);
      ASSERT_LE(codec->outDone, outCount);
      idle = (result == 0 && codec->outDone == 0) ? idle + 1 : 0;
      consumed += static_cast<size_t>(result);
      written += static_cast<size_t>(codec->outDone);
    }
    EXPECT_EQ(1, codec->ended) << "the end code was not reached";
    EXPECT_EQ(expected_.size(), written);
    out.resize(std::min(written, expected_.size()));
    EXPECT_TRUE(out == Bytes(expected_.begin(), expected_.begin() + static_cast<long>(out.size())))
        << "decoded bytes differ";
    LzwFree(codec);
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusLzwTest, testing::ValuesIn(CorpusFiles(".giflzw")),
                         ParamName);

// ---------------------------------------------------------------------------
// Line formats on corpus files of several depths, against giflib's index rows.

// Indices above the depth's range (damaged data only) give 0 in the byte formats.
Bytes ExpectedLine(int32_t format, int32_t depth, const Bytes &row) {
  const int m = (1 << depth) - 1;
  Bytes out;
  if (format == LINE_PACKED && depth >= 5) return row;
  if (format == LINE_PACKED) {
    // Indices most significant first, depth bits each, the last byte padded with 0.
    out.assign((row.size() * static_cast<size_t>(depth) + 7) / 8, 0);
    for (size_t i = 0; i < row.size(); ++i) {
      for (int b = 0; b < depth; ++b) {
        if ((row[i] >> (depth - 1 - b)) & 1) {
          size_t bit = i * static_cast<size_t>(depth) + static_cast<size_t>(b);
          out[bit / 8] = static_cast<uint8_t>(out[bit / 8] | (0x80 >> (bit % 8)));
        }
      }
    }
    return out;
  }
  for (uint8_t v : row) {
    int value = 0;
    if (v <= m) value = format == LINE_SHIFTED ? (v << (8 - depth)) & 255 : (v * 255 + m / 2) / m;
    out.push_back(static_cast<uint8_t>(value));
  }
  return out;
}

struct FormatCase {
  const char *file;
  int32_t depth;  // what the file is known to hold, to keep the table honest
};

const FormatCase kFormatFiles[] = {
    {"wuffs/pjw-thumbnail.gif", 1},
    {"wuffs/artificial-gif/background-color.gif", 2},
    {"wuffs/artificial-gif/frame-out-of-bounds.gif", 4},
    {"wuffs/artificial-gif/transparent-index.gif", 5},
    {"wuffs/gifplayer-muybridge.gif", 7},
    {"wuffs/hippopotamus.interlaced.gif", 8},
};

void PrintTo(const FormatCase &c, std::ostream *os) {
  *os << c.file;
}

class CorpusLineFormatTest : public testing::TestWithParam<std::tuple<FormatCase, int32_t>> {};

TEST_P(CorpusLineFormatTest, RowsMatchIndexRowsConverted) {
  const FormatCase &c = std::get<0>(GetParam());
  const int32_t format = std::get<1>(GetParam());
  if (!CorpusHas(c.file)) GTEST_SKIP() << kNoCorpus;
  const OracleImage o = ReferenceRead(CorpusPath(c.file));
  ASSERT_TRUE(o.Complete());
  ASSERT_EQ(c.depth, o.bitsPerPixel);

  IffImageInfo info;
  int32_t handle = test::OpenMemory(ReadFile(CorpusPath(c.file)), &info);
  ASSERT_GT(handle, 0);
  ASSERT_EQ(IFF_OK, IFFControl(handle, IFFC_LINEFORMAT, format, 0, nullptr));
  const size_t width = static_cast<size_t>(info.width);
  const size_t lineBytes = ExpectedLine(format, c.depth, o.rows[0]).size();
  uint16_t reported = 0;
  ASSERT_EQ(IFF_OK, IFFControl(handle, IFFC_LINEBYTES, 0, 0, &reported));
  EXPECT_EQ(lineBytes, reported);

  // All rows in one call, then again in calls of 3 rows: row k of a call is
  // at dest + k * width, and the bytes of its slot past the line stay alone.
  for (int32_t perCall : {info.height, 3}) {
    SCOPED_TRACE("rows per call " + std::to_string(perCall));
    ASSERT_EQ(IFF_OK, IFFSeek(handle, 0));
    Bytes lines(width * static_cast<size_t>(info.height) + 16, 0xA5);
    for (int32_t y = 0; y < info.height; y += perCall) {
      int32_t count = std::min(perCall, info.height - y);
      ASSERT_EQ(IFF_OK, IFFGetLine(handle, count, lines.data() + static_cast<size_t>(y) * width));
    }
    for (size_t y = 0; y < o.rows.size(); ++y) {
      const Bytes expected = ExpectedLine(format, c.depth, o.rows[y]);
      const auto slot = lines.begin() + static_cast<long>(y * width);
      ASSERT_TRUE(std::equal(expected.begin(), expected.end(), slot)) << "row " << y;
      ASSERT_TRUE(std::all_of(slot + static_cast<long>(lineBytes), slot + static_cast<long>(width),
                              [](uint8_t b) { return b == 0xA5; }))
          << "row " << y << " wrote past its line";
    }
    EXPECT_TRUE(std::all_of(lines.end() - 16, lines.end(), [](uint8_t b) { return b == 0xA5; }));
  }
  EXPECT_EQ(IFF_OK, IFFClose(handle));
}

std::string FormatCaseName(const testing::TestParamInfo<std::tuple<FormatCase, int32_t>> &info) {
  static const char *const kFormats[] = {"Packed", "Index", "Shifted", "Scaled"};
  return "Depth" + std::to_string(std::get<0>(info.param).depth) +
         kFormats[std::get<1>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusLineFormatTest,
                         testing::Combine(testing::ValuesIn(kFormatFiles),
                                          testing::Values(LINE_PACKED, LINE_SHIFTED, LINE_SCALED)),
                         FormatCaseName);

// ---------------------------------------------------------------------------
// Seeking: rows after any IFFSeek equal those of a straight read.
const char *const kSeekFiles[] = {
    "wuffs/harvesters.gif",        // 84 rows per batch, 11 batches
    "wuffs/hibiscus.regular.gif",  // 315 rows per batch, 2 batches
    "wuffs/hippopotamus.interlaced.gif",
    "nsgif/waves.gif",
    "wuffs/pjw-thumbnail.gif",  // 1 bit per pixel, LZW minimum code size 2
};

class CorpusSeekTest : public testing::TestWithParam<std::tuple<const char *, Via>> {};

TEST_P(CorpusSeekTest, RowsAfterSeekEqualStraightRead) {
  const std::string name = std::get<0>(GetParam());
  const Via via = std::get<1>(GetParam());
  if (!CorpusHas(name)) GTEST_SKIP() << kNoCorpus;
  const std::string path = CorpusPath(name);
  const OracleImage o = ReferenceRead(path);
  ASSERT_TRUE(o.Complete());

  IffImageInfo info;
  const Bytes data = ReadFile(path);
  const int32_t handle = OpenVia(via, path, data, &info);
  ASSERT_GT(handle, 0);
  ASSERT_EQ(IFF_OK, IFFControl(handle, IFFC_LINEFORMAT, LINE_INDEX, 0, nullptr));
  const int32_t height = info.height;
  const int32_t batch = RowsPerBatch(info.width);
  Bytes rows(static_cast<size_t>(info.width) * 4);

  int32_t expectedLine = 0;
  // Seeks to line (unless kNoSeek), then reads count rows and compares them.
  constexpr int32_t kNoSeek = INT32_MIN;
  auto step = [&](int32_t line, int32_t count) {
    if (line != kNoSeek) {
      ASSERT_EQ(IFF_OK, IFFSeek(handle, line)) << "seek to " << line;
      expectedLine = std::max(line, 0);
    }
    count = std::min(count, height - expectedLine);
    if (count <= 0) return;
    ASSERT_EQ(IFF_OK, IFFGetLine(handle, count, rows.data())) << "rows from " << expectedLine;
    for (int32_t k = 0; k < count; ++k) {
      const Bytes &want = o.rows[static_cast<size_t>(expectedLine + k)];
      ASSERT_TRUE(std::equal(want.begin(), want.end(), rows.begin() + k * info.width))
          << "row " << expectedLine + k << " after seeking";
    }
    expectedLine += count;
  };

  step(kNoSeek, 4);                          // rows 0 to 3 straight
  step(height / 2, 3);                       // forward
  step(height / 2 + 3, 2);                   // to the line that comes next anyway
  step(height - 1, 1);                       // the last row
  step(5, 2);                                // backward: rewind and pass rows over
  step(0, 1);                                // row 0
  step(-7, 2);                               // below 0: row 0
  step(std::min(batch, height - 1), 2);      // first row of the second batch
  step(std::min(batch - 1, height - 1), 2);  // a batch's last row, then the next batch
  std::mt19937 random(7);
  std::uniform_int_distribution<int32_t> line(-2, height - 1);
  std::uniform_int_distribution<int32_t> count(1, 4);
  for (int i = 0; i < 25; ++i) step(line(random), count(random));
  EXPECT_EQ(IFF_OK, IFFClose(handle));
}

std::string SeekCaseName(const testing::TestParamInfo<std::tuple<const char *, Via>> &info) {
  std::string name = ParamName(testing::TestParamInfo<std::string>(std::get<0>(info.param), 0));
  return name + (std::get<1>(info.param) == Via::kName ? "_ByName" : "_InMemory");
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusSeekTest,
                         testing::Combine(testing::ValuesIn(kSeekFiles),
                                          testing::Values(Via::kName, Via::kMemory)),
                         SeekCaseName);

#if RASGIF_HAVE_GIFLIB
// ---------------------------------------------------------------------------
// Truncated files, cut in memory from corpus files: the module hands out the
// rows that the data it has covers, and a request past them fails.
enum class Cut {
  kBeforeLength,  // the file ends where a sub-block's length byte would be
  kAfterLength,   // ... just after a length byte
  kInPayload,     // ... in the middle of a sub-block's data
  kNoTerminator,  // all image data is there; the block terminator and trailer are not
};

struct CutCase {
  const char *name;
  const char *file;
  double where;  // which sub-block, as a fraction of the sub-blocks
  Cut cut;
};

const CutCase kCuts[] = {
    // hibiscus.regular: all its data fits in the first refill of the reader.
    {"HibiscusFirstBlock", "wuffs/hibiscus.regular.gif", 0.0, Cut::kBeforeLength},
    {"HibiscusBeforeLength", "wuffs/hibiscus.regular.gif", 0.3, Cut::kBeforeLength},
    {"HibiscusAfterLength", "wuffs/hibiscus.regular.gif", 0.3, Cut::kAfterLength},
    {"HibiscusInPayload", "wuffs/hibiscus.regular.gif", 0.6, Cut::kInPayload},
    {"HibiscusNoTerminator", "wuffs/hibiscus.regular.gif", 1.0, Cut::kNoTerminator},
    // harvesters: 815 KB of data, many refills.
    {"HarvestersInPayload", "wuffs/harvesters.gif", 0.3, Cut::kInPayload},
    {"HarvestersNoTerminator", "wuffs/harvesters.gif", 1.0, Cut::kNoTerminator},
};

void PrintTo(const CutCase &c, std::ostream *os) {
  *os << c.name;
}

class CorpusTruncatedTest : public testing::TestWithParam<CutCase> {};

TEST_P(CorpusTruncatedTest, HandsOutTheRowsItsDataCovers) {
  const CutCase &c = GetParam();
  if (!CorpusHas(c.file)) GTEST_SKIP() << kNoCorpus;
  const std::string path = CorpusPath(c.file);
  const Bytes whole = ReadFile(path);
  const OracleImage full = GiflibRead(path);
  ASSERT_TRUE(full.Complete());

  // Where the sub-blocks are: the reader notes the start of the image data.
  IffImageInfo info;
  int32_t handle = test::OpenMemory(whole, &info);
  ASSERT_GT(handle, 0);
  size_t pos = static_cast<size_t>(GifHandleFind(handle)->dataStart);
  ASSERT_EQ(IFF_OK, IFFClose(handle));
  std::vector<size_t> lengthAt;
  while (pos < whole.size() && whole[pos] != 0) {
    lengthAt.push_back(pos);
    pos += whole[pos] + 1u;
  }
  ASSERT_LT(pos, whole.size());
  const size_t block = std::min(
      lengthAt.size() - 1, static_cast<size_t>(c.where * static_cast<double>(lengthAt.size())));
  size_t size = pos;  // kNoTerminator
  if (c.cut == Cut::kBeforeLength) size = lengthAt[block];
  if (c.cut == Cut::kAfterLength) size = lengthAt[block] + 1;
  if (c.cut == Cut::kInPayload) size = lengthAt[block] + 1 + whole[lengthAt[block]] / 2;
  const Bytes cut(whole.begin(), whole.begin() + static_cast<long>(size));

  // giflib delivers the rows that whole sub-blocks cover. Without the
  // terminator it fails on the last row, as it reads the terminator with
  // that row; the data covers every row all the same.
  const OracleImage o = GiflibRead("", &cut);
  ASSERT_TRUE(o.imageFound);
  ASSERT_FALSE(o.Complete());
  ASSERT_TRUE(IsPrefixOf(o.rows, full.rows));
  const size_t covered = c.cut == Cut::kNoTerminator ? full.rows.size() : o.rows.size();

  const ModuleImage m = ModuleRead(Via::kMemory, "", cut, false);
  ASSERT_GT(m.open, 0);
  EXPECT_EQ(covered, m.rows.size()) << "rows handed out (giflib delivered " << o.rows.size() << ")";
  EXPECT_TRUE(IsPrefixOf(m.rows, full.rows)) << "the rows handed out differ from the file's";
  if (covered < full.rows.size()) {
    EXPECT_TRUE(m.failure == IFF_ERR_READ || m.failure == IFF_ERR_DATA) << m.failure;
  } else {
    EXPECT_EQ(IFF_OK, m.failure);
  }
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusTruncatedTest, testing::ValuesIn(kCuts),
                         [](const testing::TestParamInfo<CutCase> &info) {
                           return std::string(info.param.name);
                         });
#endif  // RASGIF_HAVE_GIFLIB

}  // namespace
