// The reader: parsing up to the first image, batches of rows, seeking.
#include "reader/reader.h"

#include <gtest/gtest.h>

#include <cstring>

#include "interface/handle.h"
#include "platform/platform.h"
#include "tests/reference_lzw.h"
#include "tests/test_support.h"

namespace {

using test::BuildGif;
using test::Bytes;
using test::Extension;
using test::GifPlan;
using test::OpenMemory;

// An open read handle over memory, closed at the end of the scope.
class Reader {
 public:
  // The open result is stored as it comes: a positive handle, or a negated error code when the
  // open fails. Nothing is checked here, so a test that needs an open file has to assert on
  // handle() before it uses record() or Row().
  explicit Reader(const Bytes &file) { handle_ = OpenMemory(file, &info_, IFFM_READ, &file_); }
  ~Reader() {
    // Skips both a failed open, which left a negative value, and a handle that Close has already
    // given back and set to 0. The close result is lost here, so a test that cares about it calls
    // Close itself.
    if (handle_ > 0) IFFClose(handle_);
  }
  int32_t Close() {
    int32_t rc = IFFClose(handle_);
    handle_ = 0;
    return rc;
  }
  int32_t handle() const { return handle_; }
  const IffImageInfo &info() const { return info_; }
  // Looked up afresh on each call, giving tests the internal state that the interface calls do not
  // return, such as currentLine and lastError. It depends on handle_, so use it only between a
  // successful open and Close.
  GifHandle *record() const { return GifHandleFind(handle_); }
  test::MemFile *file() const { return file_; }
  // Reads the next row and so moves the handle on by one line. The buffer is exactly width bytes,
  // which is enough only for line formats that write at most one byte per pixel.
  Bytes Row(int32_t *rc = nullptr) {
    Bytes row(static_cast<size_t>(info_.width));
    int32_t result = IFFGetLine(handle_, 1, row.data());
    if (rc != nullptr) *rc = result;
    return row;
  }

 private:
  int32_t handle_ = 0;
  IffImageInfo info_ = {};
  test::MemFile *file_ = nullptr;
};

// Cuts row y out of a picture held at one byte per pixel: width 4 and y 2 give bytes 8 to 11. The
// pixels must reach to the end of that row, as nothing is checked.
Bytes RowOf(const Bytes &pixels, int width, int y) {
  return Bytes(pixels.begin() + static_cast<long>(y) * width,
               pixels.begin() + static_cast<long>(y + 1) * width);
}

TEST(ReaderOpen, DescribesTheImage) {
  Bytes grayRamp8 = test::GrayRamp(8);
  Bytes notQuiteGray = grayRamp8;
  // Byte 601 is the middle component of entry 200. Flipping its lowest bit leaves that entry no
  // longer gray, and this single byte out of 768 must be enough to turn the image type into a
  // palette.
  notQuiteGray[3 * 200 + 1] ^= 1;
  Bytes redBlue = {255, 0, 0, 0, 0, 255};
  Bytes scaledRamp;
  // Sixteen grays from 0 to 255 in steps of 17. Each entry is a true gray, but its value is not
  // its index, so the table is expected to count as a palette and not as the identity ramp.
  for (int i = 0; i < 16; ++i) scaledRamp.insert(scaledRamp.end(), 3, static_cast<uint8_t>(17 * i));
  // A file of the given version and depth, with the given global table
  // (none when tableless, a gray ramp when colours is empty).
  auto plan = [](int depth, Bytes colours, bool table = true, std::string version = "89a") {
    GifPlan s;
    s.depth = depth;
    s.globalColours = std::move(colours);
    s.globalTable = table;
    s.version = std::move(version);
    return s;
  };
  struct Case {
    const char *name;
    GifPlan plan;
    // paletteBytes is three bytes for each of 2^bits colours, so 2 bits give 12 and 8 bits give
    // 768, or 0 when the file has no table. Without a table the type follows from the depth alone,
    // and at 1 bit it is bilevel whatever the colours are.
    int32_t bits, type, paletteBytes, version;
  } cases[] = {
      {"GIF87a", plan(2, {}, true, "87a"), 2, IMG_GRAY, 12, 87},
      {"no table, size field 0", plan(1, {}, false), 1, IMG_BILEVEL, 0, 89},
      {"no table, size field 7", plan(8, {}, false), 8, IMG_GRAY, 0, 89},
      {"identity ramp", plan(8, {}), 8, IMG_GRAY, 768, 89},
      {"ramp with one change", plan(8, notQuiteGray), 8, IMG_PALETTE, 768, 89},
      {"two colours are bilevel", plan(1, redBlue), 1, IMG_BILEVEL, 6, 89},
      {"scaled ramp is a palette", plan(4, scaledRamp), 4, IMG_PALETTE, 48, 89},
  };
  for (const Case &c : cases) {
    Reader r(BuildGif(c.plan));
    ASSERT_GT(r.handle(), 0) << c.name;
    EXPECT_EQ(r.info().width, c.plan.width) << c.name;
    EXPECT_EQ(r.info().height, c.plan.height) << c.name;
    EXPECT_EQ(r.info().bitsPerPixel, c.bits) << c.name;
    EXPECT_EQ(r.info().imageType, c.type) << c.name;
    EXPECT_EQ(r.info().compression, 6) << c.name;
    EXPECT_EQ(r.info().interlace, 0) << c.name;
    EXPECT_EQ(r.record()->paletteBytes, c.paletteBytes) << c.name;
    EXPECT_EQ(r.record()->version, c.version) << c.name;
  }
}

TEST(ReaderOpen, LocalTableReplacesTheGlobalOne) {
  GifPlan s;
  s.depth = 8;
  // Four local colours, hence 12 bytes, against a global table of 256. Both the reported depth and
  // the stored palette have to follow the local table.
  s.localDepth = 2;
  s.localColours = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  s.interlaced = true;
  Reader r(BuildGif(s));
  ASSERT_GT(r.handle(), 0);
  EXPECT_EQ(r.info().bitsPerPixel, 2);
  EXPECT_EQ(r.info().interlace, 2);
  EXPECT_EQ(r.info().imageType, IMG_PALETTE);
  ASSERT_EQ(r.record()->paletteBytes, 12);
  EXPECT_EQ(Bytes(r.record()->palette, r.record()->palette + 12), s.localColours);
}

TEST(ReaderOpen, DataStartsAfterTheMinimumCodeSize) {
  GifPlan s;
  s.depth = 8;
  Reader r(BuildGif(s));
  ASSERT_GT(r.handle(), 0);
  // Signature and screen descriptor take 13 bytes, the global table 768, the image introducer 1,
  // the image descriptor 9 and the minimum code size 1. The sum, 792, is the offset of the first
  // sub-block's length byte.
  EXPECT_EQ(r.record()->dataStart, 13 + 768 + 1 + 9 + 1);
}

TEST(ReaderOpen, PassesOverBlocksBeforeTheImage) {
  Bytes gce = {0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00};
  Bytes comment = Extension(0xFE, Bytes(600, 'c'), 100);
  Bytes app = Extension(0xFF, Bytes(40, 0x3B), 11);
  // Unknown labels may hold any number of sub-blocks; data bytes that look
  // like introducers (0x2C, 0x3B) must not be taken for blocks.
  Bytes unknown = Extension(0x99, Bytes(20, 0x2C), 7);
  Bytes labelZero = Extension(0x00, Bytes(3, 0x3B), 1);
  // None of these bytes introduces an extension or an image, nor is one the trailer. The reader
  // has to step over them one at a time until it meets a byte it knows.
  Bytes stray = {0x00, 0x00, 0x17};
  struct {
    const char *name;
    Bytes blocks;
  } cases[] = {{"graphic control and comment", gce},
               {"several sub-blocks", comment},
               {"application", app},
               {"unknown label, several sub-blocks", unknown},
               {"label 0", labelZero},
               {"stray bytes", stray}};
  for (const auto &c : cases) {
    GifPlan s;
    s.beforeImage = c.blocks;
    // This case needs two blocks in a row, so the comment is appended to the graphic control block
    // from the table. The name is wrapped in a std::string because comparing two char pointers
    // would compare addresses, not text.
    if (std::string(c.name) == "graphic control and comment") {
      s.beforeImage.insert(s.beforeImage.end(), comment.begin(), comment.end());
    }
    Reader r(BuildGif(s));
    ASSERT_GT(r.handle(), 0) << c.name;
    int32_t rc;
    Bytes rows = test::ReadAllRows(r.handle(), r.info(), &rc);
    EXPECT_EQ(rc, IFF_OK) << c.name;
    EXPECT_EQ(rows, test::DefaultPixels(s.width, s.height, s.depth)) << c.name;
    EXPECT_EQ(r.Close(), IFF_OK) << c.name;
  }
}

TEST(ReaderOpen, RefusesWhatIsNotAReadableGif) {
  auto withHeader = [](const char *sixBytes) {
    Bytes file = BuildGif(GifPlan());
    // Only the signature changes and the rest stays a readable file, so a refusal can come from
    // nothing else. The argument must supply six bytes; in the PNG case the escape ends before the
    // P, which is not a hex digit, and the count is 1 + 3 + 2.
    std::memcpy(file.data(), sixBytes, 6);
    return file;
  };
  // Source of the truncated cases. Twelve bytes is one short of the 13 that come before the global
  // table; 13 + 12 keeps the default plan's four colours and ends before any block.
  Bytes full = BuildGif(GifPlan());
  struct {
    const char *name;
    Bytes file;
    // Open failures come back negated so that they cannot be mistaken for a handle. IFFGetLine,
    // IFFSeek and IFFClose return the same codes as positive values.
    int32_t result;
  } cases[] = {
      {"GIF88a", withHeader("GIF88a"), -IFF_ERR_FORMAT},
      {"GIF89b", withHeader("GIF89b"), -IFF_ERR_FORMAT},
      {"lower case", withHeader("gif89a"), -IFF_ERR_FORMAT},
      {"PNG", withHeader("\x89PNG\r\n"), -IFF_ERR_FORMAT},
      {"twelve bytes", Bytes(full.begin(), full.begin() + 12), -IFF_ERR_READ},
      {"empty", Bytes(), -IFF_ERR_READ},
      {"trailer first",
       [] {
         GifPlan s;
         s.beforeImage = {0x3B};
         return BuildGif(s);
       }(),
       -IFF_ERR_FORMAT},
      {"ends before an image", Bytes(full.begin(), full.begin() + 13 + 12), -IFF_ERR_READ},
      {"width 0",
       [] {
         GifPlan s;
         s.width = 0;
         return BuildGif(s);
       }(),
       -IFF_ERR_FORMAT},
      {"height 0",
       [] {
         GifPlan s;
         s.height = 0;
         return BuildGif(s);
       }(),
       -IFF_ERR_FORMAT},
      {"minimum code size 9",
       [] {
         GifPlan s;
         // This is refused with the memory code, not with the format code that a wrong signature
         // or a zero size gets.
         s.minCodeSize = 9;
         s.codeStream = {0};
         return BuildGif(s);
       }(),
       -IFF_ERR_MEMORY},
      {"short local table",
       [] {
         GifPlan s;
         s.localDepth = 8;
         Bytes f = BuildGif(s);
         // The local table needs 768 bytes and the file stops 100 bytes into it, after the header,
         // the global table of 12 and the image introducer with its descriptor.
         f.resize(13 + 12 + 10 + 100);
         return f;
       }(),
       -IFF_ERR_READ},
  };
  for (const auto &c : cases) {
    IffImageInfo info = {};
    // A value that no open would leave behind. If it started at 0, the check below would pass even
    // when a failed open left the caller's structure untouched.
    info.interlace = 99;
    test::MemFile *file = nullptr;
    EXPECT_EQ(OpenMemory(c.file, &info, IFFM_READ, &file), c.result) << c.name;
    EXPECT_EQ(info.interlace, 0) << c.name;
    // A failed open returns no handle to close, so the open call itself must close the file it
    // opened, exactly once.
    EXPECT_EQ(file->opens, 1) << c.name;
    EXPECT_EQ(file->closes, 1) << c.name;
  }
}

TEST(ScanLines, RowsComeOutAcrossBatchesAndSubBlocks) {
  struct {
    int width, height, depth;
    // A block size of 1 puts each code byte in its own sub-block. At depth 8 the codes start at 9
    // bits, so every code then has to be put together across a sub-block boundary.
    size_t blockSize;
  } cases[] = {{100, 100, 8, 255}, {100, 2000, 4, 255}, {7, 30000, 1, 17},
               {1, 65535, 8, 1},   {65535, 3, 2, 255},  {5, 9, 3, 254}};
  for (const auto &c : cases) {
    GifPlan s;
    s.width = c.width;
    s.height = c.height;
    s.depth = c.depth;
    s.blockSize = c.blockSize;
    Reader r(BuildGif(s));
    ASSERT_GT(r.handle(), 0);
    int32_t rc;
    Bytes rows = test::ReadAllRows(r.handle(), r.info(), &rc);
    EXPECT_EQ(rc, IFF_OK) << c.width << "x" << c.height;
    EXPECT_TRUE(rows == test::DefaultPixels(c.width, c.height, c.depth))
        << c.width << "x" << c.height << " bs " << c.blockSize << " rows " << rows.size();
    EXPECT_EQ(r.Close(), IFF_OK);
  }
}

TEST(ScanLines, OneCallRunsAcrossBatchBoundaries) {
  GifPlan s;
  s.width = 100;
  s.height = 2000;
  Bytes file = BuildGif(s);
  Bytes pixels = test::DefaultPixels(100, 2000, 2);
  Reader r(file);
  // Without this call rows come out in the scaled format, where index 1 of a 2-bit image reads as
  // 85, and they would not match the plain indices in pixels.
  ASSERT_EQ(IFFControl(r.handle(), IFFC_LINEFORMAT, LINE_INDEX, 0, nullptr), IFF_OK);
  Bytes all(pixels.size());
  // The third call starts at row 982, so its two rows are the last of one batch and the first of
  // the next. The fifth starts at row 985 and runs to 1967, across the next boundary.
  int counts[] = {1, 981, 2, 1, 983, 31, 1};  // sums to 2000; crosses rows 983 and 1966
  size_t row = 0;
  for (int count : counts) {
    ASSERT_EQ(IFFGetLine(r.handle(), count, all.data() + row * 100), IFF_OK) << "at row " << row;
    row += static_cast<size_t>(count);
    EXPECT_EQ(r.record()->currentLine, static_cast<int32_t>(row));
  }
  EXPECT_TRUE(all == pixels);
}

TEST(ScanLines, InterlacedRowsComeInStoredOrder) {
  GifPlan s;
  s.width = 3;
  s.height = 8;
  s.depth = 8;
  s.interlaced = true;
  // Each stored row is filled with its own position in the file. With eight interlaced rows the
  // second stored one belongs on picture row 4, yet the reader must hand it out second: putting
  // rows in picture order is left to the caller.
  for (int stored = 0; stored < 8; ++stored)
    s.pixels.insert(s.pixels.end(), 3, static_cast<uint8_t>(stored));
  Reader r(BuildGif(s));
  ASSERT_EQ(r.info().interlace, 2);
  ASSERT_EQ(IFFControl(r.handle(), IFFC_LINEFORMAT, LINE_INDEX, 0, nullptr), IFF_OK);
  for (int stored = 0; stored < 8; ++stored)
    EXPECT_EQ(r.Row(), Bytes(3, static_cast<uint8_t>(stored)));
}

TEST(ScanLines, EachFormatWritesItsBytesAtWidthIntervals) {
  GifPlan s;
  s.width = 20;
  s.height = 2;
  s.depth = 1;
  s.pixels = {1, 0, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 0,
              0, 1, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1};
  Reader r(BuildGif(s));
  ASSERT_EQ(IFFControl(r.handle(), IFFC_LINEFORMAT, LINE_PACKED, 0, nullptr), IFF_OK);
  // The filler shows which bytes are written. Twenty pixels pack into three bytes, so bytes 3 to
  // 19 and 23 to 39 must keep it.
  Bytes dest(40, 0xEE);
  ASSERT_EQ(IFFGetLine(r.handle(), 2, dest.data()), IFF_OK);
  Bytes expected(40, 0xEE);
  // The first pixel goes into the highest bit: 1011 0000 is 0xB0. The last four pixels, 1010, fill
  // the upper half of the third byte and leave zeros below, giving 0xA0. The second row starts at
  // byte 20, the image width, and not straight after the first.
  expected[0] = 0xB0, expected[1] = 0xFF, expected[2] = 0xA0;
  expected[20] = 0x4F, expected[21] = 0x00, expected[22] = 0x50;
  EXPECT_EQ(dest, expected);
}

TEST(ScanLines, UnknownLineFormatCountsTheRowAndWritesNothing) {
  GifPlan s;
  Reader r(BuildGif(s));
  ASSERT_EQ(IFFControl(r.handle(), IFFC_LINEFORMAT, 0xFFFF, 0, nullptr), IFF_OK);
  // 0xFFFF is accepted and kept as a signed 16-bit value, hence -1. The format is not refused when
  // it is set; it shows only in the rows, which are counted but not written.
  EXPECT_EQ(r.record()->lineFormat, -1);
  Bytes dest(4, 0xEE);
  ASSERT_EQ(IFFGetLine(r.handle(), 1, dest.data()), IFF_OK);
  EXPECT_EQ(dest, Bytes(4, 0xEE));
  EXPECT_EQ(r.record()->currentLine, 1);
}

TEST(ScanLines, OnePixelFromSixBits) {
  // Clear code and one pixel at 3 bits each: the whole image lies inside the
  // first byte, so the decode completes without consuming a whole byte.
  GifPlan s;
  s.width = s.height = 1;
  s.depth = 2;
  // The byte is 0x1C: the low three bits, 100, are the clear code 4, and the next three, 011, are
  // pixel 3. Two bits are left over and no end code follows, so the decoder must stop on the pixel
  // count.
  s.codeStream = {static_cast<uint8_t>(0x04 | (3 << 3))};
  Reader r(BuildGif(s));
  ASSERT_GT(r.handle(), 0);
  ASSERT_EQ(IFFControl(r.handle(), IFFC_LINEFORMAT, LINE_INDEX, 0, nullptr), IFF_OK);
  int32_t rc;
  EXPECT_EQ(r.Row(&rc), Bytes{3});
  EXPECT_EQ(rc, IFF_OK);
  EXPECT_EQ(r.Close(), IFF_OK);
}

TEST(ScanLines, DataEndingEarlyGivesTheRowsItCovers) {
  GifPlan s;
  s.width = 4;
  s.height = 3;
  s.depth = 2;
  Bytes pixels = test::DefaultPixels(4, 3, 2);
  // Six of the twelve pixels: row 0 is whole and row 1 has two of its four. A row covered in part
  // is refused like a missing one.
  s.codeStream = test::LiteralLzw(2).Encode(Bytes(pixels.begin(), pixels.begin() + 6));
  Reader r(BuildGif(s));
  ASSERT_EQ(IFFControl(r.handle(), IFFC_LINEFORMAT, LINE_INDEX, 0, nullptr), IFF_OK);
  int32_t rc;
  EXPECT_EQ(r.Row(&rc), RowOf(pixels, 4, 0));
  EXPECT_EQ(rc, IFF_OK);
  Bytes second = r.Row(&rc);
  EXPECT_EQ(rc, IFF_ERR_DATA);
  EXPECT_EQ(r.record()->lastError, IFF_ERR_DATA);
  // A seek forward reports the failure at once.
  EXPECT_EQ(IFFSeek(r.handle(), 2), IFF_ERR_DATA);
  // Close returns the recorded failure, so a caller that ignored the row results still learns of
  // it.
  EXPECT_EQ(r.Close(), IFF_ERR_DATA);
}

TEST(ScanLines, RowsPastTheHeightAreRefusedWithoutRecording) {
  GifPlan s;
  s.pixels = test::DefaultPixels(4, 3, 2);
  // More data than the image holds: two further rows.
  Bytes extra = test::DefaultPixels(4, 5, 2);
  s.codeStream = test::LiteralLzw(2).Encode(extra);
  Reader r(BuildGif(s));
  ASSERT_EQ(IFFControl(r.handle(), IFFC_LINEFORMAT, LINE_INDEX, 0, nullptr), IFF_OK);
  Bytes rows(12);
  ASSERT_EQ(IFFGetLine(r.handle(), 3, rows.data()), IFF_OK);
  Bytes dest(4, 0xEE);
  // A row past the end is the caller's mistake and not a fault in the file. It leaves the buffer
  // alone and is not recorded, which is why lastError stays 0 and Close succeeds below.
  EXPECT_EQ(IFFGetLine(r.handle(), 1, dest.data()), IFF_ERR_PARAM);
  EXPECT_EQ(dest, Bytes(4, 0xEE));
  EXPECT_EQ(IFFSeek(r.handle(), 100), IFF_ERR_PARAM);
  // The height itself is a valid target, the position just after the last row. Anything beyond it,
  // such as 100 above, is refused.
  EXPECT_EQ(IFFSeek(r.handle(), 3), IFF_OK);
  EXPECT_EQ(r.record()->lastError, 0);
  EXPECT_EQ(r.Close(), IFF_OK);
}

TEST(ScanLines, ShortReadHandsOutTheRowsReadThenFails) {
  GifPlan s;
  s.width = 50;
  s.height = 50;
  s.depth = 8;
  Bytes file = BuildGif(s);
  Bytes pixels = test::DefaultPixels(50, 50, 8);
  file.resize(file.size() - 1000);
  Reader r(file);
  ASSERT_GT(r.handle(), 0);
  ASSERT_EQ(IFFControl(r.handle(), IFFC_LINEFORMAT, LINE_INDEX, 0, nullptr), IFF_OK);
  int32_t rc = IFF_OK;
  int y = 0;
  for (; y < 50; ++y) {
    Bytes row = r.Row(&rc);
    if (rc != IFF_OK) break;
    EXPECT_EQ(row, RowOf(pixels, 50, y)) << y;
    // The short read is recorded as soon as it happens.
    EXPECT_EQ(r.record()->lastError, IFF_ERR_READ);
  }
  EXPECT_GT(y, 30);
  EXPECT_LT(y, 50);
  EXPECT_EQ(rc, IFF_ERR_READ);
  // The refused row is not counted, so currentLine equals the number of good rows.
  EXPECT_EQ(r.record()->currentLine, y);
  EXPECT_EQ(IFFSeek(r.handle(), 49), IFF_ERR_READ);
  EXPECT_EQ(r.Close(), IFF_ERR_READ);
}

TEST(ScanLines, MissingBlockTerminatorLosesNoRow) {
  GifPlan s;
  s.width = 64;
  s.height = 64;
  s.depth = 4;
  Bytes file = BuildGif(s);
  file.resize(file.size() - 2);  // no block terminator, no trailer
  Reader r(file);
  int32_t rc;
  Bytes rows = test::ReadAllRows(r.handle(), r.info(), &rc);
  EXPECT_EQ(rc, IFF_OK);
  EXPECT_EQ(rows, test::DefaultPixels(64, 64, 4));
  // The pixels were complete, but the end of the data was never found. That short read surfaces
  // only here, not in any row result.
  EXPECT_EQ(r.Close(), IFF_ERR_READ);
}

// 12-bit literal codes: a batch of 98 rows of 1000 pixels takes 147,000 code
// bytes, more than one refill of the compressed buffer holds.
GifPlan LongCodes() {
  GifPlan s;
  s.width = 1000;
  // Batches of 98 rows make three full ones, 294 rows, and a last one of 6, so a short final batch
  // is covered too.
  s.height = 300;
  s.depth = 8;
  s.codeStream = test::LiteralLzw(8, false).Encode(test::DefaultPixels(1000, 300, 8));
  return s;
}

TEST(ScanLines, BatchLongerThanTheBufferIsCompletedAfterARefill) {
  Bytes file = BuildGif(LongCodes());
  Reader r(file);
  int32_t rc;
  Bytes rows = test::ReadAllRows(r.handle(), r.info(), &rc);
  EXPECT_EQ(rc, IFF_OK);
  EXPECT_TRUE(rows == test::DefaultPixels(1000, 300, 8));
  EXPECT_EQ(r.Close(), IFF_OK);
}

// A noisy 1-bit picture whose batches take about 20 KiB of code bytes each,
// far fewer than the buffer holds, so that the held bytes move through the
// buffer over many refills: whole, and cut off at points past the first
// refills, every row handed out is the picture's.
TEST(ScanLines, RowsStayRightAsTheHeldBytesMoveThroughTheBuffer) {
  constexpr int kWidth = 2000;
  constexpr int kHeight = 800;
  Bytes pixels(static_cast<size_t>(kWidth) * kHeight);
  // A fixed seed gives the same picture on every run. The multiplier and the increment are both
  // odd, so the lowest bit of the state merely alternates; the pixel is taken from the top bit,
  // which does not.
  uint32_t state = 12345;
  for (uint8_t &p : pixels) {
    state = state * 1664525u + 1013904223u;
    p = static_cast<uint8_t>(state >> 31);
  }
  GifPlan s;
  s.width = kWidth;
  s.height = kHeight;
  s.depth = 1;
  s.codeStream = test::ReferenceEncode(true, 2, pixels);
  // Noise hardly compresses, and 1,600,000 one-bit pixels are 200,000 bytes. This bound keeps the
  // fixed cuts below inside the code data; a smaller stream would put them past its end.
  ASSERT_GT(s.codeStream.size(), 200000u);
  const Bytes whole = BuildGif(s);
  const size_t cuts[] = {whole.size(), 140000, 180000 + 77, whole.size() - 5000};
  for (size_t cut : cuts) {
    Reader r(Bytes(whole.begin(), whole.begin() + static_cast<long>(cut)));
    ASSERT_GT(r.handle(), 0);
    ASSERT_EQ(IFFControl(r.handle(), IFFC_LINEFORMAT, LINE_INDEX, 0, nullptr), IFF_OK);
    int32_t rc = IFF_OK;
    int y = 0;
    for (; y < kHeight; ++y) {
      Bytes row = r.Row(&rc);
      if (rc != IFF_OK) break;
      ASSERT_EQ(row, RowOf(pixels, kWidth, y)) << "cut " << cut << " row " << y;
    }
    const bool complete = cut == whole.size();
    EXPECT_EQ(rc, complete ? IFF_OK : IFF_ERR_READ) << cut;
    // Every shortened copy must fail before the last row, the one missing only 5000 bytes
    // included, and the whole file must give all 800.
    EXPECT_EQ(y == kHeight, complete) << cut;
    EXPECT_EQ(r.Close(), complete ? IFF_OK : IFF_ERR_READ) << cut;
  }
}

TEST(ScanLines, ShortReadInTheMiddleOfABatchKeepsRowsInPlace) {
  Bytes file = BuildGif(LongCodes());
  Bytes pixels = test::DefaultPixels(1000, 300, 8);
  file.resize(140000);  // inside the second refill of the first batch
  Reader r(file);
  ASSERT_EQ(IFFControl(r.handle(), IFFC_LINEFORMAT, LINE_INDEX, 0, nullptr), IFF_OK);
  int32_t rc = IFF_OK;
  int y = 0;
  for (; y < 300; ++y) {
    Bytes row = r.Row(&rc);
    if (rc != IFF_OK) break;
    EXPECT_EQ(row, RowOf(pixels, 1000, y)) << y;
  }
  EXPECT_EQ(rc, IFF_ERR_READ);
  // At 1500 code bytes a row, 140,000 bytes less the header and the sub-block lengths cover about
  // 92 rows. The failure therefore falls inside the first batch of 98, and the rows before it must
  // still be handed out.
  EXPECT_GT(y, 80);
  EXPECT_LT(y, 98);
  EXPECT_EQ(r.Close(), IFF_ERR_READ);
}

TEST(Seek, MovesGiveTheRowsOfAStraightRead) {
  struct {
    // The second and third cases store pixels with a minimum code size above their depth, for
    // example 4-bit pixels with size 8.
    int width, height, depth, minCodeSize;
  } cases[] = {{100, 100, 8, -1}, {37, 3000, 1, 2}, {16, 100, 4, 8}, {300, 700, 3, -1}};
  for (const auto &c : cases) {
    GifPlan s;
    s.width = c.width;
    s.height = c.height;
    s.depth = c.depth;
    s.minCodeSize = c.minCodeSize;
    Bytes file = BuildGif(s);
    Bytes pixels = test::DefaultPixels(c.width, c.height, c.depth);
    Reader r(file);
    ASSERT_EQ(IFFControl(r.handle(), IFFC_LINEFORMAT, LINE_INDEX, 0, nullptr), IFF_OK);
    // The list mixes moves ahead, moves back and a negative target, which counts as row 0. Each
    // Row call also advances by one line, so a seek starts from the row after the previous target.
    // The smallest height is 100, which keeps every fixed target in range.
    int targets[] = {0, 10, 50, 5, c.height - 1, 0, c.height / 2, 1, -7, c.height - 2};
    for (int target : targets) {
      ASSERT_EQ(IFFSeek(r.handle(), target), IFF_OK) << target;
      int row = target < 0 ? 0 : target;
      EXPECT_EQ(r.record()->currentLine, row);
      EXPECT_EQ(r.Row(), RowOf(pixels, c.width, row))
          << c.width << "x" << c.height << " row " << row;
    }
    EXPECT_EQ(r.Close(), IFF_OK);
  }
}

// A move back starts the decoder again in its own tables: it takes no
// storage, so a heap that has run dry does not stop it, and the rows are
// those of a straight read, also after a decode that failed.
TEST(Seek, RewindTakesNoStorage) {
  GifPlan s;
  s.width = 300;
  s.height = 700;
  s.depth = 8;
  s.pixels = test::DefaultPixels(300, 700, 8);
  Reader r(BuildGif(s));
  ASSERT_EQ(IFFControl(r.handle(), IFFC_LINEFORMAT, LINE_INDEX, 0, nullptr), IFF_OK);
  ASSERT_EQ(IFFSeek(r.handle(), 650), IFF_OK);
  for (long n = 1; n <= 3; ++n) {
    // Arms the failure of the first, second or third allocation in turn. The count is read and the
    // failure switched off before the first assertion, since an assertion that fails leaves the
    // function and would leave later tests with a failing heap.
    PlatformFailAllocationAt(n);
    const int32_t rc = IFFSeek(r.handle(), 3);
    const long made = PlatformAllocationCount();
    PlatformFailAllocationAt(0);
    ASSERT_EQ(rc, IFF_OK);
    EXPECT_EQ(made, 0) << "the move back allocated";
    EXPECT_EQ(r.Row(), RowOf(s.pixels, 300, 3));
    // Moves far ahead again, to rows 601, 602 and 603, so that the next pass has to go back once
    // more.
    ASSERT_EQ(IFFSeek(r.handle(), 600 + static_cast<int32_t>(n)), IFF_OK);
  }
  EXPECT_EQ(r.Close(), IFF_OK);
}

TEST(Seek, RewindKeepsAnEarlierFailure) {
  GifPlan s;
  // Four pixels cover row 0 and nothing else, so the second row fails.
  s.codeStream = test::LiteralLzw(2).Encode(Bytes(4, 1));
  Reader r(BuildGif(s));
  int32_t rc;
  r.Row(&rc);
  ASSERT_EQ(rc, IFF_OK);
  r.Row(&rc);
  ASSERT_EQ(rc, IFF_ERR_DATA);
  // The result is the earlier failure, not the outcome of this move: the handle does go back to
  // row 0, as the next checks show.
  EXPECT_EQ(IFFSeek(r.handle(), 0), IFF_ERR_DATA);
  EXPECT_EQ(r.record()->currentLine, 0);
  // The rewound handle still hands out the rows that the data covers.
  EXPECT_EQ(r.Row(&rc), Bytes(4, 85));  // index 1 in LINE_SCALED at 2 bits
  EXPECT_EQ(rc, IFF_OK);
}

TEST(Seek, HandleWithoutWorkingStorageIsRefusedSafely) {
  // A rewind that cannot create its decoder releases the working storage;
  // the handle then refuses rows and moves, and only closes.
  GifPlan s;
  Reader r(BuildGif(s));
  // The temporary buffer lives until the end of the full expression, so the pointer stays valid
  // for the length of the call.
  ASSERT_EQ(IFFGetLine(r.handle(), 1, Bytes(4).data()), IFF_OK);
  // Puts the handle by hand into the state described above. The error has to be set separately,
  // because a seek and the close report what lastError holds, while a row request reports the
  // missing storage as IFF_ERR_STATE.
  GifReleaseStorage(r.record());
  r.record()->lastError = IFF_ERR_MEMORY;
  Bytes dest(4, 0xEE);
  EXPECT_EQ(IFFGetLine(r.handle(), 1, dest.data()), IFF_ERR_STATE);
  EXPECT_EQ(dest, Bytes(4, 0xEE));
  EXPECT_EQ(IFFSeek(r.handle(), 0), IFF_ERR_MEMORY);
  EXPECT_EQ(IFFSeek(r.handle(), 2), IFF_ERR_MEMORY);
  uint16_t count = 0;
  EXPECT_EQ(IFFControl(r.handle(), IFFC_LINEBYTES, 0, 0, &count), IFF_OK);
  EXPECT_EQ(r.Close(), IFF_ERR_MEMORY);
}

}  // namespace
