// Images written by giflib's encoder and read back by the module: the module
// must hand out exactly the rows that were written, and keep the colour
// table that the image uses. giflib is the independent writer; the cases
// cover depths, widths, batch boundaries, incompressible data, interlacing,
// local tables and extensions, read through both kinds of stream procedures.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "interface/handle.h"
#include "interface/iff.h"
#include "tests/test_support.h"

namespace {

using test::Bytes;

// The reader's buffers: index bytes per batch, and compressed bytes held.
constexpr int32_t kBatchBytes = 98302;
constexpr size_t kInBufferBytes = 131070;

enum class Pattern {
  kNoise,  // every index random: LZW cannot compress it
  kFlat,   // one index everywhere: long strings that cross batch boundaries
  kRamp,   // (x + 3y) mod 2^depth
  kBands,  // runs of random length and value
};

enum class Tables {
  kGlobal,           // one global table, none local
  kLocal,            // no global table, a local one
  kLocalOverGlobal,  // a 256-entry global table and a local one of the image's depth
};

enum class Colours {
  kRandom,      // random entries: a palette image (bilevel at depth 1)
  kGrayRamp,    // entry i is (i, i, i): a gray image
  kScaledGray,  // entry i is (k i, k i, k i) with k > 1: still a palette image
};

enum Extras : unsigned {
  kNoExtras = 0,
  kComment = 1,         // one short comment extension
  kLongComment = 2,     // a comment of several sub-blocks
  kGraphicControl = 4,  // a graphic control extension
  kApplication = 8,     // a NETSCAPE2.0 application extension of two sub-blocks
};

struct ImageCase {
  const char *name;
  int width;
  int height;
  int depth;
  Pattern pattern;
  Tables tables;
  Colours colours;
  bool interlaced;
  unsigned extras;
};

const ImageCase kCases[] = {
    // Every depth, random data, one global table.
    {"Depth1", 61, 37, 1, Pattern::kNoise, Tables::kGlobal, Colours::kRandom, false, kNoExtras},
    {"Depth2", 61, 37, 2, Pattern::kNoise, Tables::kGlobal, Colours::kRandom, false, kNoExtras},
    {"Depth3", 61, 37, 3, Pattern::kNoise, Tables::kGlobal, Colours::kRandom, false, kNoExtras},
    {"Depth4", 61, 37, 4, Pattern::kNoise, Tables::kGlobal, Colours::kRandom, false, kNoExtras},
    {"Depth5", 61, 37, 5, Pattern::kNoise, Tables::kGlobal, Colours::kRandom, false, kNoExtras},
    {"Depth6", 61, 37, 6, Pattern::kNoise, Tables::kGlobal, Colours::kRandom, false, kNoExtras},
    {"Depth7", 61, 37, 7, Pattern::kNoise, Tables::kGlobal, Colours::kRandom, false, kNoExtras},
    {"Depth8", 61, 37, 8, Pattern::kNoise, Tables::kGlobal, Colours::kRandom, false, kNoExtras},
    // Widths; the heights give several batches where the width allows it
    // (width 1: 98302 rows per batch, width 3: 32767, width 7: 14043, 255: 385).
    {"Width1", 1, 65535, 4, Pattern::kBands, Tables::kGlobal, Colours::kRandom, false, kNoExtras},
    {"Width3", 3, 65535, 5, Pattern::kRamp, Tables::kGlobal, Colours::kRandom, false, kNoExtras},
    {"Width7", 7, 30000, 3, Pattern::kNoise, Tables::kGlobal, Colours::kRandom, false, kNoExtras},
    {"Width255", 255, 1000, 8, Pattern::kBands, Tables::kGlobal, Colours::kRandom, false,
     kNoExtras},
    {"Width1000", 1000, 250, 6, Pattern::kRamp, Tables::kGlobal, Colours::kRandom, false,
     kNoExtras},
    // One row per batch.
    {"Width65535", 65535, 3, 8, Pattern::kNoise, Tables::kGlobal, Colours::kRandom, false,
     kNoExtras},
    // 983 rows per batch: batches start at rows 983 and 1966, the last holds 34 rows.
    {"Batches100x2000", 100, 2000, 8, Pattern::kBands, Tables::kGlobal, Colours::kRandom, false,
     kNoExtras},
    // Incompressible: a batch's code stream is longer than the input buffer.
    {"Noise1000x300", 1000, 300, 8, Pattern::kNoise, Tables::kGlobal, Colours::kRandom, false,
     kNoExtras},
    // Flat images: one string after another of up to 4096 bytes.
    {"FlatDepth8", 997, 401, 8, Pattern::kFlat, Tables::kGlobal, Colours::kRandom, false,
     kNoExtras},
    {"FlatDepth1", 2000, 100, 1, Pattern::kFlat, Tables::kGlobal, Colours::kRandom, false,
     kNoExtras},
    // Interlaced: the rows still come out in the order they were written.
    {"Interlaced", 37, 29, 5, Pattern::kRamp, Tables::kGlobal, Colours::kRandom, true, kNoExtras},
    {"InterlacedBatches", 100, 2000, 8, Pattern::kNoise, Tables::kGlobal, Colours::kRandom, true,
     kNoExtras},
    // Colour tables and image types.
    {"LocalTable", 50, 40, 3, Pattern::kNoise, Tables::kLocal, Colours::kRandom, false, kNoExtras},
    {"LocalOverGlobal", 50, 40, 2, Pattern::kNoise, Tables::kLocalOverGlobal, Colours::kRandom,
     false, kNoExtras},
    {"GrayRamp8", 64, 64, 8, Pattern::kRamp, Tables::kGlobal, Colours::kGrayRamp, false, kNoExtras},
    {"GrayRamp4Local", 64, 64, 4, Pattern::kRamp, Tables::kLocalOverGlobal, Colours::kGrayRamp,
     false, kNoExtras},
    {"ScaledGray4", 64, 64, 4, Pattern::kRamp, Tables::kGlobal, Colours::kScaledGray, false,
     kNoExtras},
    // Extensions before the image.
    {"Comment", 30, 20, 4, Pattern::kNoise, Tables::kGlobal, Colours::kRandom, false, kComment},
    {"GraphicControl", 30, 20, 4, Pattern::kNoise, Tables::kGlobal, Colours::kRandom, false,
     kGraphicControl},
    {"Application", 30, 20, 4, Pattern::kNoise, Tables::kGlobal, Colours::kRandom, false,
     kApplication},
    {"AllExtensions", 30, 20, 7, Pattern::kNoise, Tables::kLocalOverGlobal, Colours::kRandom, true,
     kApplication | kLongComment | kGraphicControl | kComment},
};

void PrintTo(const ImageCase &c, std::ostream *os) {
  *os << c.name;
}

// ---------------------------------------------------------------------------
// The image written with giflib, and what was written.
struct Written {
  Bytes file;
  std::vector<Bytes> rows;  // in the order written, which is the stored order
  Bytes palette;            // RGB triples of the table that applies to the image
};

int WriteToBytes(GifFileType *gif, const GifByteType *data, int count) {
  auto *out = static_cast<Bytes *>(gif->UserData);
  out->insert(out->end(), data, data + count);
  return count;
}

Bytes ColourTable(int depth, Colours colours, std::mt19937 &random) {
  Bytes table;
  const int entries = 1 << depth;
  for (int i = 0; i < entries; ++i) {
    for (int c = 0; c < 3; ++c) {
      int value = i;
      if (colours == Colours::kRandom) value = static_cast<int>(random() & 0xFF);
      if (colours == Colours::kScaledGray) value = i * 255 / (entries - 1);
      table.push_back(static_cast<uint8_t>(value));
    }
  }
  return table;
}

ColorMapObject *MakeMap(const Bytes &table) {
  std::vector<GifColorType> colours(table.size() / 3);
  for (size_t i = 0; i < colours.size(); ++i) {
    colours[i].Red = table[3 * i];
    colours[i].Green = table[3 * i + 1];
    colours[i].Blue = table[3 * i + 2];
  }
  return GifMakeMapObject(static_cast<int>(colours.size()), colours.data());
}

std::vector<Bytes> MakeRows(const ImageCase &c, std::mt19937 &random) {
  const int colours = 1 << c.depth;
  std::vector<Bytes> rows(static_cast<size_t>(c.height), Bytes(static_cast<size_t>(c.width)));
  const uint8_t flat = static_cast<uint8_t>(colours - 1);
  uint8_t band = 0;
  int bandLeft = 0;
  for (int y = 0; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) {
      uint8_t v = 0;
      switch (c.pattern) {
        case Pattern::kNoise:
          v = static_cast<uint8_t>(random() % static_cast<unsigned>(colours));
          break;
        case Pattern::kFlat: v = flat; break;
        case Pattern::kRamp: v = static_cast<uint8_t>((x + 3 * y) % colours); break;
        case Pattern::kBands:
          if (bandLeft == 0) {
            band = static_cast<uint8_t>(random() % static_cast<unsigned>(colours));
            bandLeft = 1 + static_cast<int>(random() % 300);
          }
          v = band;
          --bandLeft;
          break;
      }
      rows[static_cast<size_t>(y)][static_cast<size_t>(x)] = v;
    }
  }
  return rows;
}

// A fixed seed per case (FNV-1a of its name), so a failure reproduces.
uint32_t SeedOf(const char *name) {
  uint32_t hash = 2166136261u;
  for (const char *p = name; *p != 0; ++p) hash = (hash ^ static_cast<uint8_t>(*p)) * 16777619u;
  return hash;
}

// Writes the case with giflib.
Written Encode(const ImageCase &c) {
  std::mt19937 random(SeedOf(c.name));
  Written w;
  w.palette = ColourTable(c.depth, c.colours, random);
  w.rows = MakeRows(c, random);

  int error = 0;
  GifFileType *gif = EGifOpen(&w.file, WriteToBytes, &error);
  EXPECT_NE(nullptr, gif) << "EGifOpen: " << error;
  if (gif == nullptr) return w;
  EGifSetGifVersion(gif, c.extras != kNoExtras);

  ColorMapObject *global = nullptr;
  ColorMapObject *local = nullptr;
  if (c.tables == Tables::kGlobal) global = MakeMap(w.palette);
  if (c.tables != Tables::kGlobal) local = MakeMap(w.palette);
  if (c.tables == Tables::kLocalOverGlobal) {
    global = MakeMap(ColourTable(8, Colours::kRandom, random));
  }
  bool ok = EGifPutScreenDesc(gif, c.width, c.height, c.depth, 0, global) == GIF_OK;

  if (ok && (c.extras & kComment)) ok = EGifPutComment(gif, "written by giflib") == GIF_OK;
  if (ok && (c.extras & kLongComment)) {
    std::string text;
    for (int i = 0; text.size() < 700; ++i) {
      text += "line " + std::to_string(i) + " of a long comment; ";
    }
    ok = EGifPutComment(gif, text.c_str()) == GIF_OK;
  }
  if (ok && (c.extras & kGraphicControl)) {
    const GifByteType control[4] = {0x05, 10, 0, 3};  // transparent index 3, delay 10
    ok = EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control) == GIF_OK;
  }
  if (ok && (c.extras & kApplication)) {
    const GifByteType loop[3] = {1, 0, 0};
    ok = EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
         EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") == GIF_OK &&
         EGifPutExtensionBlock(gif, 3, loop) == GIF_OK && EGifPutExtensionTrailer(gif) == GIF_OK;
  }
  ok = ok && EGifPutImageDesc(gif, 0, 0, c.width, c.height, c.interlaced, local) == GIF_OK;
  for (size_t y = 0; ok && y < w.rows.size(); ++y) {
    ok = EGifPutLine(gif, w.rows[y].data(), c.width) == GIF_OK;
  }
  EXPECT_TRUE(ok) << "giflib failed to write: " << gif->Error;
  EXPECT_EQ(GIF_OK, EGifCloseFile(gif, &error)) << error;
  GifFreeMapObject(global);
  GifFreeMapObject(local);
  return w;
}

// Each case is written once and shared by its read styles.
const Written &Encoded(const ImageCase &c) {
  static std::map<std::string, Written> cache;
  auto it = cache.find(c.name);
  if (it == cache.end()) it = cache.emplace(c.name, Encode(c)).first;
  return it->second;
}

// A file in a folder of its own under the test temporary folder; both are
// removed at the end of the test.
class TempFile {
 public:
  explicit TempFile(const Bytes &data) {
    std::string pattern = testing::TempDir() + "rasgif-roundtrip-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) return;
    dir_ = name.data();
    path_ = dir_ + "/image.gif";
    std::ofstream out(path_, std::ios::binary);
    out.write(reinterpret_cast<const char *>(data.data()),
              static_cast<std::streamsize>(data.size()));
  }
  ~TempFile() {
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  const std::string &path() const { return path_; }
  bool ok() const { return !dir_.empty(); }

 private:
  std::string dir_;
  std::string path_;
};

// ---------------------------------------------------------------------------
enum class Via { kFile, kMemory };
enum class Chunks {
  kOneRow,  // one row per IFFGetLine call
  kUneven,  // random counts: 1, small, and up to two batches, across batch boundaries
  kWhole,   // all rows in one call
};

struct ReadStyle {
  Via via;
  Chunks chunks;
};

const ReadStyle kStyles[] = {
    {Via::kMemory, Chunks::kOneRow}, {Via::kMemory, Chunks::kUneven},
    {Via::kMemory, Chunks::kWhole},  {Via::kFile, Chunks::kOneRow},
    {Via::kFile, Chunks::kUneven},   {Via::kFile, Chunks::kWhole},
};

void PrintTo(const ReadStyle &s, std::ostream *os) {
  static const char *const kChunks[] = {"one row per call", "uneven counts", "all rows at once"};
  *os << (s.via == Via::kFile ? "file, " : "memory, ") << kChunks[static_cast<int>(s.chunks)];
}

class GiflibRoundTripTest : public testing::TestWithParam<std::tuple<ImageCase, ReadStyle>> {};

TEST_P(GiflibRoundTripTest, ReadsBackWhatWasWritten) {
  const ImageCase &c = std::get<0>(GetParam());
  const ReadStyle style = std::get<1>(GetParam());
  const Written &w = Encoded(c);
  ASSERT_FALSE(w.file.empty());
  const int32_t batch = kBatchBytes / c.width;
  if (c.pattern == Pattern::kNoise && c.depth == 8 && c.height > batch &&
      c.width * batch >= 98000) {
    // The fixture must do what it is here for: the codes of one whole batch
    // (nearly 98302 random bytes) are more than the reader's input buffer holds.
    ASSERT_GT(w.file.size() * static_cast<size_t>(batch) / static_cast<size_t>(c.height),
              kInBufferBytes);
  }

  IffImageInfo info = {};
  int32_t handle;
  std::unique_ptr<TempFile> file;
  if (style.via == Via::kFile) {
    file = std::make_unique<TempFile>(w.file);
    ASSERT_TRUE(file->ok());
    handle = IFFOpen(file->path().c_str(), IFFM_READ, &info);
  } else {
    handle = test::OpenMemory(w.file, &info);
  }
  ASSERT_GT(handle, 0);
  EXPECT_EQ(c.width, info.width);
  EXPECT_EQ(c.height, info.height);
  EXPECT_EQ(c.depth, info.bitsPerPixel);
  EXPECT_EQ(c.interlaced ? 2 : 0, info.interlace);
  int32_t type = c.colours == Colours::kGrayRamp ? IMG_GRAY : IMG_PALETTE;
  if (c.depth == 1) type = IMG_BILEVEL;
  EXPECT_EQ(type, info.imageType);
  GifHandle *h = GifHandleFind(handle);
  ASSERT_NE(nullptr, h);
  ASSERT_EQ(w.palette.size(), static_cast<size_t>(h->paletteBytes));
  EXPECT_TRUE(std::equal(w.palette.begin(), w.palette.end(), h->palette)) << "colour table";

  ASSERT_EQ(IFF_OK, IFFControl(handle, IFFC_LINEFORMAT, LINE_INDEX, 0, nullptr));
  const size_t width = static_cast<size_t>(c.width);
  Bytes out(width * static_cast<size_t>(c.height) + 32, 0xA5);
  std::mt19937 random(static_cast<unsigned>(c.height * 31 + c.width));
  std::uniform_int_distribution<int32_t> small(1, 20);
  std::uniform_int_distribution<int32_t> large(1, 2 * batch + 1);
  for (int32_t y = 0; y < c.height;) {
    int32_t count = 1;
    if (style.chunks == Chunks::kWhole) count = c.height;
    if (style.chunks == Chunks::kUneven) count = (random() & 1) ? small(random) : large(random);
    count = std::min(count, c.height - y);
    ASSERT_EQ(IFF_OK, IFFGetLine(handle, count, out.data() + static_cast<size_t>(y) * width))
        << count << " rows from row " << y;
    y += count;
  }
  EXPECT_EQ(IFF_OK, IFFClose(handle));

  for (size_t y = 0; y < w.rows.size(); ++y) {
    ASSERT_TRUE(
        std::equal(w.rows[y].begin(), w.rows[y].end(), out.begin() + static_cast<long>(y * width)))
        << "row " << y << " differs from the row written";
  }
  EXPECT_TRUE(std::all_of(out.end() - 32, out.end(), [](uint8_t b) { return b == 0xA5; }))
      << "bytes past the last row were written";
}

std::string RoundTripName(const testing::TestParamInfo<std::tuple<ImageCase, ReadStyle>> &info) {
  const ReadStyle style = std::get<1>(info.param);
  static const char *const kChunks[] = {"OneRow", "Uneven", "Whole"};
  return std::string(std::get<0>(info.param).name) +
         (style.via == Via::kFile ? "_File" : "_Memory") + kChunks[static_cast<int>(style.chunks)];
}

INSTANTIATE_TEST_SUITE_P(Giflib, GiflibRoundTripTest,
                         testing::Combine(testing::ValuesIn(kCases), testing::ValuesIn(kStyles)),
                         RoundTripName);

// ---------------------------------------------------------------------------
// The other line formats at every depth, 3 and 6 included (the corpus has
// neither), against the rows written. LINE_SCALED: (index * 255 + m / 2) / m
// with m = 2^depth - 1; LINE_SHIFTED: the index in the top bits; LINE_PACKED:
// indices most significant first in (width * depth + 7) / 8 bytes up to depth
// 4, one byte per pixel from 5. Row k of a call is at dest + k * width.
Bytes ExpectedLine(int32_t format, size_t depth, const Bytes &row) {
  const unsigned m = (1u << depth) - 1;
  if (format == LINE_PACKED && depth >= 5) return row;
  Bytes out;
  if (format == LINE_PACKED) {
    out.assign((row.size() * depth + 7) / 8, 0);
    for (size_t x = 0; x < row.size(); ++x) {
      for (size_t b = 0; b < depth; ++b) {
        if ((row[x] >> (depth - 1 - b)) & 1) {
          const size_t bit = x * depth + b;
          out[bit / 8] = static_cast<uint8_t>(out[bit / 8] | (0x80 >> (bit % 8)));
        }
      }
    }
    return out;
  }
  for (uint8_t v : row) {
    unsigned value = format == LINE_SHIFTED ? (v << (8 - depth)) & 255u : (v * 255u + m / 2) / m;
    out.push_back(static_cast<uint8_t>(value));
  }
  return out;
}

class GiflibLineFormatTest : public testing::TestWithParam<std::tuple<ImageCase, int32_t>> {};

TEST_P(GiflibLineFormatTest, LinesHoldTheIndicesWritten) {
  const ImageCase &c = std::get<0>(GetParam());
  const int32_t format = std::get<1>(GetParam());
  const Written &w = Encoded(c);
  IffImageInfo info;
  const int32_t handle = test::OpenMemory(w.file, &info);
  ASSERT_GT(handle, 0);
  ASSERT_EQ(IFF_OK, IFFControl(handle, IFFC_LINEFORMAT, format, 0, nullptr));
  const size_t width = static_cast<size_t>(c.width);
  const size_t depth = static_cast<size_t>(c.depth);
  const size_t lineBytes = ExpectedLine(format, depth, w.rows[0]).size();
  uint16_t reported = 0;
  ASSERT_EQ(IFF_OK, IFFControl(handle, IFFC_LINEBYTES, 0, 0, &reported));
  EXPECT_EQ(lineBytes, reported);

  Bytes out(width * static_cast<size_t>(c.height), 0xA5);
  ASSERT_EQ(IFF_OK, IFFGetLine(handle, c.height, out.data()));
  EXPECT_EQ(IFF_OK, IFFClose(handle));
  for (size_t y = 0; y < w.rows.size(); ++y) {
    const Bytes expected = ExpectedLine(format, depth, w.rows[y]);
    const auto slot = out.begin() + static_cast<long>(y * width);
    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), slot)) << "row " << y;
    ASSERT_TRUE(std::all_of(slot + static_cast<long>(lineBytes), slot + static_cast<long>(width),
                            [](uint8_t b) { return b == 0xA5; }))
        << "row " << y << " wrote past its line";
  }
}

std::string LineFormatName(const testing::TestParamInfo<std::tuple<ImageCase, int32_t>> &info) {
  static const char *const kFormats[] = {"Packed", "Index", "Shifted", "Scaled"};
  return std::string(std::get<0>(info.param).name) + kFormats[std::get<1>(info.param)];
}

// The depth cases lead the table of cases.
INSTANTIATE_TEST_SUITE_P(Giflib, GiflibLineFormatTest,
                         testing::Combine(testing::ValuesIn(kCases, kCases + 8),
                                          testing::Values(LINE_PACKED, LINE_SHIFTED, LINE_SCALED)),
                         LineFormatName);

}  // namespace
