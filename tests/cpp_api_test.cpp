// The C++ layer: spans, errors in words, Reader and Writer over every kind
// of stream, and failures that come back as rasgif::Error.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "interface/rasgif.hpp"
#include "test_support.h"

namespace {

using test::Bytes;

// A GIF89a of 5 x 4 pixels at 2 bits with a comment and a colour table of
// four colours; rows are stored as the plan gives them.
test::GifPlan SmallPlan() {
  test::GifPlan plan;
  plan.width = 5;
  plan.height = 4;
  plan.depth = 2;
  // Three bytes to a colour: twelve bytes are 3 * 2^2, which fits the depth of 2. A test that
  // changes the depth has to replace or clear this list too, as the display order test does.
  plan.globalColours = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
  // 0xFE is the label of a GIF comment extension, so these five letters are what Reader::Comment()
  // is expected to return.
  plan.beforeImage = test::Extension(0xFE, {'h', 'e', 'l', 'l', 'o'});
  return plan;
}

// The code of the Error that body throws, or -1 when it throws none.
template <typename Body>
int32_t CodeThrown(Body body) {
  // Only rasgif::Error is turned into a code. Any other exception passes through and makes gtest
  // fail the test, so a wrong exception type cannot be mistaken for a result.
  try {
    body();
  } catch (const rasgif::Error &error) {
    return error.code();
  }
  // -1 lies outside the codes the tests expect, so a body that throws nothing fails the comparison
  // with a clear value.
  return -1;
}

TEST(CppSpan, MadeFromContainersAndCutBySubspan) {
  std::vector<uint8_t> vector = {1, 2, 3};
  const std::vector<uint8_t> constVector = {4, 5};
  std::array<uint8_t, 4> array = {6, 7, 8, 9};
  uint8_t cArray[2] = {10, 11};

  rasgif::Span<uint8_t> fromVector = vector;
  rasgif::Span<const uint8_t> fromConst = constVector;
  // Adding const to the elements is allowed and keeps the same memory; the opposite direction is
  // ruled out at the end of this test.
  rasgif::Span<const uint8_t> widened = fromVector;
  rasgif::Span<uint8_t> fromArray = array;
  rasgif::Span<uint8_t> fromCArray = cArray;
  EXPECT_EQ(fromVector.data(), vector.data());
  EXPECT_EQ(fromVector.size(), 3u);
  EXPECT_EQ(fromConst.size(), 2u);
  EXPECT_EQ(widened.data(), vector.data());
  EXPECT_EQ(fromArray.size(), 4u);
  EXPECT_EQ(fromCArray[1], 11);

  // The arguments are offset and count: from {6, 7, 8, 9}, subspan(1, 2) is {7, 8}.
  EXPECT_EQ(fromArray.subspan(1, 2).size(), 2u);
  EXPECT_EQ(fromArray.subspan(1, 2)[0], 7);
  EXPECT_EQ(fromArray.subspan(3).size(), 1u);
  // An offset past the end (9 of 4) gives an empty span, neither an error nor a pointer outside
  // the array.
  EXPECT_TRUE(fromArray.subspan(9).empty());
  // Writable spans cannot be made from const data.
  EXPECT_FALSE((std::is_convertible_v<const std::vector<uint8_t> &, rasgif::Span<uint8_t>>));
  EXPECT_FALSE((std::is_convertible_v<rasgif::Span<const uint8_t>, rasgif::Span<uint8_t>>));
}

TEST(CppError, EveryResultCodeHasANameAndAMeaning) {
  const int32_t codes[] = {IFF_OK,         IFF_ERR_HANDLE, IFF_ERR_PARAM,  IFF_ERR_STATE,
                           IFF_ERR_MEMORY, IFF_ERR_DATA,   IFF_ERR_FORMAT, IFF_ERR_OPEN,
                           IFF_ERR_CLOSE,  IFF_ERR_READ,   IFF_ERR_WRITE,  IFF_ERR_SEEK};
  // Sets drop duplicates, so the size checks below pass only if the twelve codes have twelve
  // different names and twelve different meanings.
  std::set<std::string> names, meanings;
  for (int32_t code : codes) {
    names.insert(rasgif::ErrorName(code));
    meanings.insert(rasgif::ErrorMeaning(code));
  }
  EXPECT_EQ(names.size(), std::size(codes));
  EXPECT_EQ(meanings.size(), std::size(codes));
  EXPECT_EQ(names.count("unknown"), 0u);
  // Numbers that are no result code, positive or negative, still give a fixed text and not a null
  // pointer.
  EXPECT_STREQ(rasgif::ErrorMeaning(1), "unknown result code");
  EXPECT_STREQ(rasgif::ErrorMeaning(-7), "unknown result code");

  const rasgif::Error error(IFF_ERR_DATA, "row 3");
  EXPECT_EQ(error.code(), IFF_ERR_DATA);
  EXPECT_STREQ(error.name(), "IFF_ERR_DATA");
  EXPECT_EQ(error.where(), "row 3");
  // what() joins the place and the meaning with a colon; with no place given, as in the next
  // check, the meaning stands alone.
  EXPECT_STREQ(error.what(), "row 3: bad compressed data or block structure");
  EXPECT_STREQ(rasgif::Error(IFF_ERR_SEEK).what(), "a seek failed");
}

TEST(CppReader, DescribesAndReadsAFileInMemory) {
  test::GifPlan plan = SmallPlan();
  // Interlacing changes which display row a stored row belongs to, so this reader can show that
  // ReadImage() leaves the stored order alone.
  plan.interlaced = true;
  const Bytes file = test::BuildGif(plan);
  rasgif::MemoryInput input(file);
  rasgif::Reader reader(input);
  EXPECT_EQ(reader.Width(), 5);
  EXPECT_EQ(reader.Height(), 4);
  EXPECT_EQ(reader.BitsPerPixel(), 2);
  EXPECT_EQ(reader.ImageType(), IMG_PALETTE);
  EXPECT_TRUE(reader.Interlaced());
  EXPECT_EQ(reader.Comment(), "hello");

  reader.SetLineFormat(LINE_INDEX);
  // LINE_INDEX takes one byte a pixel whatever the depth, so 5 pixels are 5 bytes.
  EXPECT_EQ(reader.LineBytes(), 5);
  const std::optional<rasgif::Palette> colours = reader.Colours();
  ASSERT_TRUE(colours.has_value());
  // The comparison covers the plan's 12 bytes only; whatever the Palette holds after them is not
  // checked.
  EXPECT_TRUE(std::equal(plan.globalColours.begin(), plan.globalColours.end(), colours->begin()));
  // Rows in stored order, whatever the interlace.
  EXPECT_EQ(reader.ReadImage(), test::DefaultPixels(5, 4, 2));

  // Rows one by one after a seek, and packed lines of LineBytes() bytes.
  reader.Seek(2);
  reader.SetLineFormat(LINE_PACKED);
  // Packed, 5 pixels of 2 bits are 10 bits, which round up to 2 bytes.
  EXPECT_EQ(reader.LineBytes(), 2);
  // The buffer is longer than the line on purpose: its filler of 0xEE shows whether the reader
  // writes beyond LineBytes().
  std::vector<uint8_t> row(5, 0xEE);
  reader.ReadRow(row);
  const Bytes pixels = test::DefaultPixels(5, 4, 2);
  // Rows count from 0, so after Seek(2) the row read is the third one, starting at pixel 2 * 5 =
  // 10.
  const uint8_t *third = &pixels[10];
  // The leftmost pixel sits in the highest bits, four pixels to a byte. The fifth pixel fills the
  // top two bits of the second byte, and the six bits left over must be zero.
  EXPECT_EQ(row[0], third[0] << 6 | third[1] << 4 | third[2] << 2 | third[3]);
  EXPECT_EQ(row[1], third[4] << 6);
  EXPECT_EQ(row[2], 0xEE);  // nothing past the line
  reader.Close();
  // A closed Reader holds handle 0, the same value a moved-from one has.
  EXPECT_EQ(reader.Handle(), 0);
}

TEST(CppReader, AbsentColourTableAndCommentAreEmptyNotErrors) {
  test::GifPlan plan;
  plan.version = "87a";
  plan.globalTable = false;
  const Bytes file = test::BuildGif(plan);
  rasgif::MemoryInput input(file);
  rasgif::Reader reader(input);
  // A missing table comes back as an empty optional, so callers must test it before they
  // dereference it.
  EXPECT_FALSE(reader.Colours().has_value());
  EXPECT_EQ(reader.Comment(), "");
  reader.Close();

  // In IFFM_READ_NOPAL the C call would store a table: the layer refuses it.
  const Bytes withTable = test::BuildGif(SmallPlan());
  rasgif::MemoryInput tableInput(withTable);
  rasgif::Reader noPalette(tableInput, IFFM_READ_NOPAL);
  EXPECT_EQ(CodeThrown([&] { noPalette.Colours(); }), IFF_ERR_STATE);
  noPalette.Close();
}

TEST(CppReader, FailuresThrowTheirResultCode) {
  const Bytes good = test::BuildGif(SmallPlan());
  Bytes notGif = good;
  // A GIF signature is case sensitive, so one lower-case letter is enough to make the format
  // unknown.
  notGif[0] = 'g';
  Bytes cut(good.begin(), good.end() - 8);  // the data ends before the last rows
  test::GifPlan badCodes = SmallPlan();
  // Codes for 2-bit pixels start 3 bits wide, with 4 as clear, 5 as end and 6 as the first free
  // entry. All bits set make the first code 7, which stands for nothing yet.
  badCodes.codeStream = {0xFF, 0xFF, 0xFF, 0xFF};
  const Bytes bad = test::BuildGif(badCodes);

  struct Case {
    const char *name;
    const Bytes *file;
    // Each case fails in one stage only: the code expected there is set and the other field is -1.
    // A case with atOpen set never gets as far as reading rows.
    int32_t atOpen, atRows;
  } cases[] = {
      {"not a GIF", &notGif, IFF_ERR_FORMAT, -1},
      {"header only", nullptr, IFF_ERR_READ, -1},
      {"cut short", &cut, -1, IFF_ERR_READ},
      {"bad codes", &bad, -1, IFF_ERR_DATA},
  };
  // A GIF begins with a 6-byte signature and a 7-byte screen descriptor, so 10 bytes end inside
  // the descriptor. The table above is built before this array exists, hence its null pointer,
  // which the loop swaps for headerOnly.
  const Bytes headerOnly(good.begin(), good.begin() + 10);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    rasgif::MemoryInput input(c.file != nullptr ? *c.file : headerOnly);
    if (c.atOpen >= 0) {
      EXPECT_EQ(CodeThrown([&] { rasgif::Reader reader(input); }), c.atOpen);
      continue;
    }
    rasgif::Reader reader(input);
    try {
      reader.ReadImage();
      // Reached only if ReadImage() returned normally; without it a reader that ignores the damage
      // would pass unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const rasgif::Error &error) {
      EXPECT_EQ(error.code(), c.atRows);
      // rfind with position 0 can match only at the very start, so this tests that the place
      // begins with "row " whichever row it names.
      EXPECT_EQ(error.where().rfind("row ", 0), 0u) << error.where();
    }
    // The failure stays on the handle and comes back at close.
    EXPECT_EQ(CodeThrown([&] { reader.Close(); }), c.atRows);
  }
  EXPECT_EQ(CodeThrown([] { rasgif::Reader reader("/nonexistent/folder/file.gif"); }),
            IFF_ERR_OPEN);
}

TEST(CppDisplayOrder, InterlacedPassesPutEveryRowInPlace) {
  // The display row of each stored row, by the four passes.
  const struct {
    // Each list is indexed by stored row. The passes take rows 0, 8, 16...; then 4, 12...; then 2,
    // 6, 10...; then the odd rows. At height 5 that is 0, then 4, then 2, then 1 and 3.
    int32_t height;
    std::vector<int32_t> display;
  } cases[] = {
      {1, {0}},
      {2, {0, 1}},
      {3, {0, 2, 1}},
      {5, {0, 4, 2, 1, 3}},
      {10, {0, 8, 4, 2, 6, 1, 3, 5, 7, 9}},
      {17, {0, 8, 16, 4, 12, 2, 6, 10, 14, 1, 3, 5, 7, 9, 11, 13, 15}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.height);
    EXPECT_EQ(rasgif::DisplayRows(c.height, true), c.display);
    std::vector<int32_t> straight(static_cast<size_t>(c.height));
    for (int32_t y = 0; y < c.height; ++y) straight[static_cast<size_t>(y)] = y;
    EXPECT_EQ(rasgif::DisplayRows(c.height, false), straight);
  }
  // Height 0 is a valid request and gives no rows.
  EXPECT_TRUE(rasgif::DisplayRows(0, true).empty());
  // Every height up to two passes' worth of rows: each display row once.
  for (int32_t height = 1; height < 70; ++height) {
    std::vector<int32_t> display = rasgif::DisplayRows(height, true);
    // Once sorted, the list equals 0, 1, 2... only if no row is missing or doubled, so this proves
    // a permutation without spelling out the order.
    std::sort(display.begin(), display.end());
    EXPECT_EQ(display, rasgif::DisplayRows(height, false)) << height;
  }

  // The Reader puts a file's stored rows in display order: row y holds 10 y.
  test::GifPlan plan = SmallPlan();
  plan.height = 10;
  plan.depth = 8;
  // SmallPlan's twelve bytes describe four colours and would not fit a depth of 8. That depth is
  // needed because the pixel values go up to 90.
  plan.globalColours.clear();
  plan.interlaced = true;
  plan.pixels.clear();
  // Rows are laid down in stored order but carry their display row as value: the second stored row
  // is display row 8 and holds 80. ReadDisplayImage() must therefore yield 0, 10, 20... from top
  // to bottom.
  for (int32_t y : rasgif::DisplayRows(10, true))
    plan.pixels.insert(plan.pixels.end(), 5, static_cast<uint8_t>(10 * y));
  const Bytes file = test::BuildGif(plan);
  rasgif::MemoryInput input(file);
  rasgif::Reader reader(input);
  reader.SetLineFormat(LINE_INDEX);
  Bytes expected;
  for (int y = 0; y < 10; ++y) expected.insert(expected.end(), 5, static_cast<uint8_t>(10 * y));
  EXPECT_EQ(reader.ReadDisplayImage(), expected);
  EXPECT_EQ(reader.ReadImage(), plan.pixels);  // stored order, as the file holds them
  reader.Close();
}

TEST(CppDisplayOrder, DefaultColoursAreWhatTheWriterGivesAFileWithoutATable) {
  EXPECT_EQ(rasgif::DefaultColours(1), (std::vector<uint8_t>{0, 0, 0, 255, 255, 255}));
  const std::vector<uint8_t> four = rasgif::DefaultColours(2);
  // The default table is a grey ramp in equal steps from black to white: with four entries the
  // step is 255 / 3 = 85.
  EXPECT_EQ(four, (std::vector<uint8_t>{0, 0, 0, 85, 85, 85, 170, 170, 170, 255, 255, 255}));
  EXPECT_EQ(rasgif::DefaultColours(8).size(), 768u);
}

// ---------------------------------------------------------------------------
// The canvas: a screen of 4 x 3 pixels and images drawn on it in turn. The
// colour table has four entries: entry i is (10 i, 20 i, 30 i).

// One image on the canvas: its place, size, transparent index, disposal
// and indices (rows top to bottom).
struct Drawn {
  // A transparent value of -1 means that no index is transparent. The indices must number width *
  // height, including those that fall outside the screen.
  int32_t left, top, width, height, transparent, disposal;
  Bytes indices;
};

// The canvas as text, one character a pixel, rows split by '|': '.' for a
// transparent pixel, else the digit of the entry whose colour it has.
std::string Picture(const rasgif::Canvas &canvas) {
  std::string text;
  const std::vector<uint8_t> &rgba = canvas.Rgba();
  for (int32_t y = 0; y < canvas.Height(); ++y) {
    if (y > 0) text += '|';
    for (int32_t x = 0; x < canvas.Width(); ++x) {
      // Rgba() holds four bytes a pixel, rows from the top without padding, so pixel (x, y) starts
      // at 4 * (y * width + x).
      const uint8_t *p = &rgba[4 * static_cast<size_t>(y * canvas.Width() + x)];
      if (p[3] == 0) {
        text += '.';
      } else if (p[3] == 255 && p[0] % 10 == 0 && p[1] == 2 * p[0] && p[2] == 3 * p[0]) {
        // Entry 2 is (20, 40, 60) and gives '2'. Entry 0 is opaque black and gives '0', which
        // keeps it apart from a transparent pixel.
        text += static_cast<char>('0' + p[0] / 10);
      } else {
        // No expected picture contains '?', so a colour outside the table or a half-transparent
        // pixel fails the comparison and shows where it is.
        text += '?';
      }
    }
  }
  return text;
}

// An image's disposal takes effect when the next image is drawn, so each expected picture still
// shows its own image in full. In the disposal 2 case the second picture is 1221|1221|1111; the
// third draw first clears those four pixels, then sets the 3: 1..1|1..1|3111. The cleared pixels
// turn transparent and do not go back to the 1s beneath.
TEST(CppCanvas, DisposalTransparencyAndClippingAsBrowsersShowThem) {
  const Bytes colours = {0, 0, 0, 10, 20, 30, 20, 40, 60, 30, 60, 90};
  // Round brackets matter here: Bytes(12, 1) is twelve pixels of index 1, where braces would make
  // two pixels, 12 and 1.
  const Drawn full1 = {0, 0, 4, 3, -1, 1, Bytes(12, 1)};
  const struct Case {
    const char *name;
    std::vector<Drawn> images;
    // One picture for each entry of images; the loop below indexes both lists with the same i and
    // does not check their lengths.
    std::vector<std::string> after;  // the canvas after each image
  } cases[] = {
      {"a sub-rectangle on a screen that starts transparent",
       {{1, 1, 2, 1, -1, 0, {2, 3}}},
       {"....|.23.|...."}},
      {"transparent pixels leave what is under them",
       {full1, {0, 0, 2, 2, 3, 1, {2, 3, 3, 2}}},
       {"1111|1111|1111", "2111|1211|1111"}},
      {"disposal 1 keeps, then disposal 2 clears to transparent",
       {full1, {1, 0, 2, 2, -1, 2, {2, 2, 2, 2}}, {0, 2, 1, 1, -1, 1, {3}}},
       {"1111|1111|1111", "1221|1221|1111", "1..1|1..1|3111"}},
      {"disposal 3 puts back what was there before the image",
       {full1, {0, 0, 2, 1, -1, 3, {2, 2}}, {3, 2, 1, 1, -1, 1, {3}}},
       {"1111|1111|1111", "2211|1111|1111", "1111|1111|1113"}},
      {"disposal 3 on the first image restores transparency",
       {{0, 0, 2, 1, -1, 3, {2, 2}}, {3, 0, 1, 1, -1, 1, {3}}},
       {"22..|....|....", "...3|....|...."}},
      {"disposal 0 and 4 to 7 keep, as browsers do",
       {{0, 0, 1, 1, -1, 0, {1}},
        {1, 0, 1, 1, -1, 4, {2}},
        {2, 0, 1, 1, -1, 7, {3}},
        {3, 0, 1, 1, -1, 5, {1}},
        {0, 1, 1, 1, -1, 6, {2}}},
       {"1...|....|....", "12..|....|....", "123.|....|....", "1231|....|....", "1231|2...|...."}},
      {"images reaching past the screen are clipped, their disposal too",
       {{2, 1, 3, 3, -1, 2, {1, 2, 3, 1, 2, 3, 1, 2, 3}}, {3, 2, 5, 1, -1, 1, {3, 3, 3, 3, 3}}},
       {"....|..12|..12", "....|....|...3"}},
      {"an image wholly off the screen draws and clears nothing",
       {full1,
        {9, 9, 2, 2, -1, 2, {2, 2, 2, 2}},
        {5, 0, 2, 2, -1, 2, {2, 2, 2, 2}},
        {0, 3, 2, 2, -1, 3, {2, 2, 2, 2}},
        {0, 0, 1, 1, -1, 1, {3}}},
       {"1111|1111|1111", "1111|1111|1111", "1111|1111|1111", "1111|1111|1111", "3111|1111|1111"}},
      {"indices past the table are entry 0, a transparent index past it means none",
       {{0, 0, 4, 1, 9, 1, {5, 255, 1, 3}}},
       {"0013|....|...."}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A new canvas for each case, since pixels and a pending disposal carry over from one Draw to
    // the next.
    rasgif::Canvas canvas(4, 3);
    EXPECT_EQ(Picture(canvas), "....|....|....");
    for (size_t i = 0; i < c.images.size(); ++i) {
      const Drawn &d = c.images[i];
      // The braces zero the fields that are not set below. The image's size goes to Draw
      // separately and is not part of the frame information.
      IffFrameInfo frame{};
      frame.left = d.left;
      frame.top = d.top;
      frame.transparent = d.transparent;
      frame.disposal = d.disposal;
      // Clipping skips pixels but not their indices: a 3 x 3 image at (2, 1) on the 4 x 3 screen
      // shows the first two indices of its first two rows, giving ..12 twice. An index past the
      // four entries, such as 5 or 255, is drawn as entry 0.
      canvas.Draw(frame, d.width, d.height, d.indices, colours);
      EXPECT_EQ(Picture(canvas), c.after[i]) << "after image " << i;
    }
  }
}

TEST(CppCanvas, IndicesAndOneTableTellAPalettePictureFromOthers) {
  const Bytes colours = {0, 0, 0, 10, 20, 30, 20, 40, 60, 30, 60, 90};
  Bytes other = colours;
  // One differing byte is enough to make this another table, though both have the same length.
  other[0] = 1;
  rasgif::Canvas canvas(2, 1);
  // Before the first image there is no table at all, and that counts as not having one table.
  EXPECT_FALSE(canvas.OneTable());
  EXPECT_FALSE(canvas.Opaque());
  IffFrameInfo frame{};
  // Needed because the zeroed structure would otherwise declare index 0 transparent.
  frame.transparent = -1;
  canvas.Draw(frame, 1, 1, Bytes{3}, colours);
  EXPECT_TRUE(canvas.OneTable());
  // One of the two pixels has been drawn; the other is still transparent, so the picture is not
  // opaque yet.
  EXPECT_FALSE(canvas.Opaque());
  frame.left = 1;
  canvas.Draw(frame, 1, 1, Bytes{2}, colours);
  EXPECT_TRUE(canvas.Opaque());
  EXPECT_TRUE(canvas.OneTable());
  EXPECT_EQ(canvas.Indices(), (Bytes{3, 2}));
  EXPECT_EQ(canvas.Table(), colours);
  // Another table, even for a pixel that stays hidden, ends the one table.
  frame.transparent = 0;
  canvas.Draw(frame, 1, 1, Bytes{0}, other);
  EXPECT_FALSE(canvas.OneTable());
  // The hidden pixel leaves the index beneath it unchanged, so only OneTable() tells that the
  // indices no longer share one table.
  EXPECT_EQ(canvas.Indices(), (Bytes{3, 2}));
}

TEST(CppReader, ShortBuffersAreRefusedBeforeTheModuleWrites) {
  const Bytes file = test::BuildGif(SmallPlan());
  rasgif::MemoryInput input(file);
  rasgif::Reader reader(input);
  reader.SetLineFormat(LINE_INDEX);
  std::vector<uint8_t> rows(9);  // two rows need 5 + 5 bytes
  // The layer checks the span's length itself and reports a short one with IFF_ERR_HANDLE. In the
  // next check a count of 0 is refused with the same code, although it would need no bytes.
  EXPECT_EQ(CodeThrown([&] { reader.ReadRows(2, rows); }), IFF_ERR_HANDLE);
  EXPECT_EQ(CodeThrown([&] { reader.ReadRows(0, rows); }), IFF_ERR_HANDLE);
  // Nothing was read: the next row is still the first.
  rows.resize(10);
  reader.ReadRows(2, rows);
  const Bytes pixels = test::DefaultPixels(5, 4, 2);
  EXPECT_TRUE(std::equal(rows.begin(), rows.end(), pixels.begin()));
  reader.Close();
}

// Writes an image of the given depth to output and returns the rows given.
std::vector<uint8_t> WriteImage(rasgif::Stream &output, int32_t depth, int32_t lineFormat,
                                const std::string &comment) {
  rasgif::Description description;
  description.width = 13;
  description.height = 7;
  description.imageType = depth == 1 ? IMG_BILEVEL : IMG_PALETTE;
  description.bitsPerPixel = depth;
  rasgif::Writer writer(output, description);
  // Three bytes for each of 2^depth entries: 6 bytes at depth 1 and 768 at depth 8. A shorter
  // table is refused by SetPalette.
  std::vector<uint8_t> colours(size_t{3} << depth);
  // The cast wraps at 256, so large tables repeat values; byte 4 is 4 * 7 + 1 = 29, which the
  // round trip test looks up again.
  for (size_t i = 0; i < colours.size(); ++i) colours[i] = static_cast<uint8_t>(i * 7 + 1);
  writer.SetPalette(colours);
  if (!comment.empty()) writer.SetComment(comment);
  writer.SetLineFormat(lineFormat);
  const std::vector<uint8_t> indices = test::DefaultPixels(13, 7, depth);
  if (lineFormat == LINE_INDEX) {
    writer.WriteRows(7, indices);
  } else {
    // LINE_PACKED: pack each row, most significant bits first.
    const auto lineBytes = static_cast<size_t>(writer.LineBytes());
    // The buffer must start at zero because the pixels are OR-ed into it, and because the unused
    // bits at the end of a line stay as they are.
    std::vector<uint8_t> lines(lineBytes * 7, 0);
    for (size_t y = 0; y < 7; ++y) {
      for (size_t x = 0; x < 13; ++x) {
        const size_t bit = x * static_cast<size_t>(depth);
        // At depth 2, pixel 5 starts at bit 10: byte 1, shifted left by 8 - 2 - 2 = 4. This holds
        // only for depths that divide 8, where no pixel straddles two bytes, so callers must not
        // ask for LINE_PACKED at depths such as 3 or 5.
        lines[y * lineBytes + bit / 8] |=
            static_cast<uint8_t>(indices[y * 13 + x] << (8 - static_cast<size_t>(depth) - bit % 8));
      }
    }
    writer.WriteRows(7, lines);
  }
  // An explicit Close() lets an error from finishing the file reach the caller as an exception.
  writer.Close();
  return indices;
}

TEST(CppWriter, RoundTripsThroughMemoryAtEveryPackedDepth) {
  const struct {
    int32_t depth, lineFormat;
  } cases[] = {{1, LINE_PACKED}, {2, LINE_PACKED}, {4, LINE_PACKED}, {8, LINE_PACKED},
               {3, LINE_INDEX},  {5, LINE_INDEX},  {8, LINE_INDEX}};
  for (const auto &c : cases) {
    SCOPED_TRACE("depth " + std::to_string(c.depth) + ", line format " +
                 std::to_string(c.lineFormat));
    rasgif::MemoryOutput output;
    const std::vector<uint8_t> indices = WriteImage(output, c.depth, c.lineFormat, "made here");
    rasgif::MemoryInput input(output.bytes());
    rasgif::Reader reader(input);
    EXPECT_EQ(reader.Width(), 13);
    EXPECT_EQ(reader.BitsPerPixel(), c.depth);
    EXPECT_EQ(reader.Comment(), "made here");
    reader.SetLineFormat(LINE_INDEX);
    EXPECT_EQ(reader.ReadImage(), indices);
    // Byte 4 is the green of entry 1, a position that exists even in the two-colour table of depth
    // 1.
    EXPECT_EQ((*reader.Colours())[4], 4 * 7 + 1);
    reader.Close();
  }
}

// Three images on an 8 x 6 screen: a full one, a small transparent one
// cleared after it, an interlaced one with a local table; a loop block.
test::AnimationPlan ThreeImages() {
  test::AnimationPlan plan;
  plan.afterScreen = test::LoopBlock(7);
  plan.frames.resize(3);
  plan.frames[0].width = 8;
  plan.frames[0].height = 6;
  plan.frames[0].disposal = 1;
  plan.frames[0].delay = 5;
  plan.frames[1].left = 2;
  plan.frames[1].top = 1;
  plan.frames[1].disposal = 2;
  plan.frames[1].transparent = 1;
  plan.frames[1].delay = 6;
  plan.frames[2].left = 4;
  plan.frames[2].top = 3;
  plan.frames[2].localDepth = 2;
  // With a height of 3 the stored rows are display rows 0, 2 and 1, the smallest height at which
  // interlacing changes the order.
  plan.frames[2].interlaced = true;
  plan.frames[2].height = 3;
  return plan;
}

TEST(CppReader, EveryImageWithItsPlaceTransparencyAndTiming) {
  const test::AnimationPlan plan = ThreeImages();
  const Bytes file = test::BuildAnimation(plan);
  rasgif::MemoryInput input(file);
  rasgif::Reader reader(input);
  reader.SetLineFormat(LINE_INDEX);
  EXPECT_EQ(reader.ImageCount(), 3);
  EXPECT_EQ(reader.Image(), 0);
  // The order jumps back and forth and returns to image 2, so SelectImage has to work in both
  // directions and leave nothing of the previous image behind.
  for (int32_t n : {2, 0, 1, 2}) {
    SCOPED_TRACE(n);
    const test::FramePlan &f = plan.frames[static_cast<size_t>(n)];
    reader.SelectImage(n);
    EXPECT_EQ(reader.Image(), n);
    EXPECT_EQ(reader.Width(), f.width);
    EXPECT_EQ(reader.Height(), f.height);
    EXPECT_EQ(reader.Interlaced(), f.interlaced);
    // An image without a local table takes the depth of the plan as a whole.
    EXPECT_EQ(reader.BitsPerPixel(), f.localDepth > 0 ? f.localDepth : plan.depth);
    const IffFrameInfo frame = reader.FrameInfo();
    EXPECT_EQ(frame.left, f.left);
    EXPECT_EQ(frame.top, f.top);
    EXPECT_EQ(frame.screenWidth, 8);
    EXPECT_EQ(frame.screenHeight, 6);
    EXPECT_EQ(frame.transparent, f.transparent);
    EXPECT_EQ(frame.delay, f.delay);
    // A negative disposal in the plan is expected to read back as 0.
    EXPECT_EQ(frame.disposal, f.disposal < 0 ? 0 : f.disposal);
    EXPECT_EQ(frame.loopCount, 7);
    // The plan's pixels are the stored rows; display order puts each in place.
    const Bytes stored = test::FramePixels(n, f.width, f.height, reader.BitsPerPixel());
    Bytes shown(stored.size());
    // display[row] is the place on screen of a stored row. For image 2 it is {0, 2, 1}, so stored
    // row 1 is copied to row 2 of shown.
    const std::vector<int32_t> display = rasgif::DisplayRows(f.height, f.interlaced);
    for (size_t row = 0; row < display.size(); ++row) {
      std::copy_n(&stored[row * static_cast<size_t>(f.width)], f.width,
                  &shown[static_cast<size_t>(display[row] * f.width)]);
    }
    EXPECT_EQ(reader.ReadDisplayImage(), shown);
    // A full read follows another full read without a Seek in between, so ReadImage() must start
    // again at the first row by itself.
    EXPECT_EQ(reader.ReadImage(), stored);
  }
  // Past the last image: refused, and nothing changes.
  EXPECT_EQ(CodeThrown([&] { reader.SelectImage(3); }), IFF_ERR_PARAM);
  // The refused call must leave image 2 selected, with its height of 3.
  EXPECT_EQ(reader.Image(), 2);
  EXPECT_EQ(reader.Height(), 3);
  reader.Close();
}

TEST(CppFrames, DrawingOnOrFromTheStartGivesTheSameScreen) {
  const Bytes file = test::BuildAnimation(ThreeImages());
  // Each image's screen drawn from a fresh start, by the Canvas directly.
  std::vector<std::vector<uint8_t>> expected;
  {
    rasgif::MemoryInput input(file);
    rasgif::Reader reader(input);
    reader.SetLineFormat(LINE_INDEX);
    rasgif::Canvas canvas(8, 6);
    for (int32_t n = 0; n < 3; ++n) {
      reader.SelectImage(n);
      const rasgif::Palette colours = *reader.Colours();
      // Draw gets only the entries this image uses, 3 << depth bytes (12 at depth 2), and not the
      // whole Palette. The table's length decides which indices count as past its end.
      canvas.Draw(reader.FrameInfo(), reader.Width(), reader.Height(), reader.ReadDisplayImage(),
                  rasgif::Span<const uint8_t>(colours.data(), 3u << reader.BitsPerPixel()));
      // push_back copies the pixels, which is needed because the next Draw changes the same
      // canvas.
      expected.push_back(canvas.Rgba());
    }
  }
  rasgif::MemoryInput input(file);
  rasgif::Reader reader(input);
  rasgif::Frames frames(reader);
  EXPECT_EQ(frames.Width(), 8);
  EXPECT_EQ(frames.Height(), 6);
  EXPECT_EQ(frames.Count(), 3);
  EXPECT_EQ(frames.LoopCount(), 7);
  // In order, backwards, and again: each image's screen as drawn from the start.
  for (int32_t n : {0, 1, 2, 1, 0, 2, 2}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(frames.DrawTo(n).Rgba(), expected[static_cast<size_t>(n)]);
    EXPECT_EQ(frames.Frame().delay, ThreeImages().frames[static_cast<size_t>(n)].delay);
  }
  // The cleared rectangle of image 1 is transparent under image 2.
  const std::vector<uint8_t> &last = frames.canvas().Rgba();
  // The last byte of a pixel is its alpha. Pixel (2, 1) is the corner of image 1, and image 2
  // starts at (4, 3), so nothing covers it again. Pixel (0, 0) in the next check still comes from
  // image 0.
  EXPECT_EQ(last[4 * (1 * 8 + 2) + 3], 0);
  EXPECT_EQ(last[4 * (0 * 8 + 0) + 3], 255);
  // Image 2 brings a local table, so one set of colours no longer describes the whole screen.
  EXPECT_FALSE(frames.canvas().OneTable());
  EXPECT_EQ(CodeThrown([&] { frames.DrawTo(3); }), IFF_ERR_PARAM);
  EXPECT_EQ(CodeThrown([&] { frames.DrawTo(-1); }), IFF_ERR_PARAM);
  reader.Close();
}

TEST(CppWriter, AnimationsWithFrameInformationAndLocalTablesReadBack) {
  rasgif::MemoryOutput output;
  {
    // The braces fill width, height, image type and bits per pixel in that order. This first image
    // also sets the screen: its 10 x 8 are what the later images lie within.
    rasgif::Writer writer(output, {10, 8, IMG_PALETTE, 3});
    writer.SetLineFormat(LINE_INDEX);
    const std::vector<uint8_t> global = test::FrameColours(0, 3);
    writer.SetPalette(global);
    // One structure serves the three images, so delay 12 and loop count 0 carry over and only the
    // changed fields are set again.
    IffFrameInfo frame{};
    frame.transparent = -1;
    frame.delay = 12;
    frame.disposal = 1;
    frame.loopCount = 0;
    writer.SetFrameInfo(frame);
    writer.WriteRows(8, test::FramePixels(0, 10, 8, 3));
    // Frame information after the first row is refused, and the handle stays usable.
    EXPECT_EQ(CodeThrown([&] { writer.SetFrameInfo(frame); }), IFF_ERR_STATE);

    writer.NextImage({4, 3, IMG_PALETTE, 2});
    EXPECT_EQ(writer.Width(), 4);
    EXPECT_EQ(writer.BitsPerPixel(), 2);
    EXPECT_EQ(writer.LineBytes(), 4);
    writer.SetPalette(test::FrameColours(1, 2));  // a local table of its own depth
    frame.left = 5;
    frame.top = 4;
    // Index 3 is the last entry of this image's four-colour table.
    frame.transparent = 3;
    frame.disposal = 2;
    writer.SetFrameInfo(frame);
    writer.WriteRows(3, test::FramePixels(1, 4, 3, 2));

    writer.NextImage({2, 2, IMG_PALETTE, 3});  // the global table serves
    // At (8, 6) this 2 x 2 image ends exactly at the corner of the 10 x 8 screen.
    frame.left = 8;
    frame.top = 6;
    frame.transparent = -1;
    frame.disposal = 3;
    writer.SetFrameInfo(frame);
    writer.WriteRows(2, test::FramePixels(2, 2, 2, 3));
    writer.Close();
  }
  rasgif::MemoryInput input(output.bytes());
  rasgif::Reader reader(input);
  reader.SetLineFormat(LINE_INDEX);
  ASSERT_EQ(reader.ImageCount(), 3);
  const struct {
    int32_t width, height, depth, left, top, transparent, disposal;
    Bytes colours;
  } expected[] = {{10, 8, 3, 0, 0, -1, 1, test::FrameColours(0, 3)},
                  {4, 3, 2, 5, 4, 3, 2, test::FrameColours(1, 2)},
                  {2, 2, 3, 8, 6, -1, 3, test::FrameColours(0, 3)}};
  for (int32_t n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    const auto &e = expected[n];
    reader.SelectImage(n);
    EXPECT_EQ(reader.Width(), e.width);
    EXPECT_EQ(reader.BitsPerPixel(), e.depth);
    const IffFrameInfo frame = reader.FrameInfo();
    EXPECT_EQ(frame.left, e.left);
    EXPECT_EQ(frame.top, e.top);
    EXPECT_EQ(frame.transparent, e.transparent);
    EXPECT_EQ(frame.disposal, e.disposal);
    EXPECT_EQ(frame.delay, 12);
    EXPECT_EQ(frame.loopCount, 0);
    EXPECT_EQ(frame.screenWidth, 10);
    // The optional returned by Colours() lives until the end of this full expression, long enough
    // for std::equal to finish with its iterator; keeping the iterator beyond the statement would
    // leave it dangling.
    EXPECT_TRUE(std::equal(e.colours.begin(), e.colours.end(), reader.Colours()->begin()));
    EXPECT_EQ(reader.ReadImage(), test::FramePixels(n, e.width, e.height, e.depth));
  }
  reader.Close();
}

TEST(CppWriter, ShortColourTablesAndLinesAreRefused) {
  rasgif::MemoryOutput output;
  rasgif::Description description;
  description.width = 4;
  description.height = 2;
  description.bitsPerPixel = 3;
  rasgif::Writer writer(output, description);
  writer.SetLineFormat(LINE_INDEX);
  // Each refused buffer is one byte short: a 3-bit table needs 3 * 8 = 24 bytes, and two rows of 4
  // pixels need 8.
  const std::vector<uint8_t> colours(23), line(4), rows(7);
  EXPECT_EQ(CodeThrown([&] { writer.SetPalette(colours); }), IFF_ERR_HANDLE);
  EXPECT_EQ(CodeThrown([&] { writer.WriteRows(2, rows); }), IFF_ERR_HANDLE);
  // The refusals wrote nothing and left the writer usable, so both rows are still to be written
  // before Close().
  writer.WriteRow(line);
  writer.WriteRow(line);
  writer.Close();
  EXPECT_EQ(CodeThrown([] {
              rasgif::MemoryOutput out;
              rasgif::Description wrong;
              wrong.width = 4;
              wrong.height = 2;
              // GIF pixels have at most 8 bits, so the constructor itself must refuse 9.
              wrong.bitsPerPixel = 9;
              rasgif::Writer writer(out, wrong);
            }),
            IFF_ERR_PARAM);
}

TEST(CppStreams, StdStreamsCarryAGifInsideOtherBytes) {
  std::stringstream buffer;
  buffer << "PREFIX";  // the GIF starts at byte 6 of the stream
  rasgif::OStreamOutput output(buffer);
  const std::vector<uint8_t> indices = WriteImage(output, 4, LINE_INDEX, "");
  buffer << "SUFFIX";
  const std::string all = buffer.str();
  // With no comment and no frame information the writer picks the older version, 87a. The six
  // bytes before it must survive, so seeks have to count from where the GIF began, not from the
  // start of the stream.
  EXPECT_EQ(all.substr(0, 12), "PREFIXGIF87a");
  // ';' is the GIF trailer byte. Finding SUFFIX right behind it shows that the stream was left at
  // its end after the writer had gone back to its header.
  EXPECT_EQ(all.substr(all.size() - 7), ";SUFFIX");

  std::istringstream in(all);
  // The reader has to be handed the stream at the GIF's first byte; it then takes this position as
  // its own start.
  in.seekg(6);
  rasgif::IStreamInput input(in);
  rasgif::Reader reader(input);
  reader.SetLineFormat(LINE_INDEX);
  EXPECT_EQ(reader.ReadImage(), indices);
  EXPECT_EQ(reader.ReadImage(), indices);  // again, after going back to the start
  reader.Close();
}

// A stream buffer that takes bytes but cannot seek, as a pipe.
class PipeBuffer : public std::streambuf {
 protected:
  // Both methods report success and drop the bytes. Seeking is not overridden, and
  // std::streambuf's own versions answer -1, which is how this buffer refuses to seek.
  int_type overflow(int_type c) override { return c; }
  std::streamsize xsputn(const char *, std::streamsize n) override { return n; }
};

// A stream that fails or throws after a number of calls.
class FaultyStream : public rasgif::MemoryOutput {
 public:
  // Both numbers count calls from 1, so -1 never matches and switches that fault off.
  FaultyStream(Bytes data, int failWriteAt, int throwReadAt)
      : data_(std::move(data)), failWriteAt_(failWriteAt), throwReadAt_(throwReadAt) {}
  bool Open(int32_t flags) override {
    const bool opened = MemoryOutput::Open(flags);
    // Only an open for reading loads the given data. The qualified calls go past this class's own
    // Write, so loading does not count towards failWriteAt, and the Seek puts the first read at
    // the start.
    if ((flags & IFFO_READWRITE) == 0)
      MemoryOutput::Write(data_.data(), static_cast<int32_t>(data_.size()));
    MemoryOutput::Seek(0, IFFS_START);
    return opened;
  }
  int32_t Read(void *buffer, int32_t count) override {
    if (++reads_ == throwReadAt_) throw std::runtime_error("no exception may reach the module");
    return MemoryOutput::Read(buffer, count);
  }
  int32_t Write(const void *buffer, int32_t count) override {
    // The chosen call reports one byte less than asked and stores nothing, as a full disk might.
    if (++writes_ == failWriteAt_) return count - 1;
    return MemoryOutput::Write(buffer, count);
  }
  bool Close() override {
    // The count lets the tests check that the stream is closed exactly once, even when opening or
    // writing fails.
    ++closes;
    return true;
  }
  int closes = 0;

 private:
  Bytes data_;
  int failWriteAt_, throwReadAt_;
  int reads_ = 0, writes_ = 0;
};

TEST(CppStreams, StreamFailuresBecomeResultCodes) {
  // A stream that cannot seek cannot take a GIF: its header is written last.
  PipeBuffer pipe;
  std::ostream piped(&pipe);
  rasgif::OStreamOutput pipeOutput(piped);
  EXPECT_EQ(CodeThrown([&] { WriteImage(pipeOutput, 2, LINE_INDEX, ""); }), IFF_ERR_OPEN);

  // A failed write shows at close.
  FaultyStream shortWrite({}, 2, -1);
  EXPECT_EQ(CodeThrown([&] { WriteImage(shortWrite, 2, LINE_INDEX, ""); }), IFF_ERR_WRITE);
  EXPECT_EQ(shortWrite.closes, 1);

  // An exception from a stream is a failed read for the module.
  FaultyStream throwing(test::BuildGif(SmallPlan()), -1, 1);
  // The constructor throws, so no Reader exists whose destructor could close the stream; the check
  // below shows that it is closed all the same.
  EXPECT_EQ(CodeThrown([&] { rasgif::Reader reader(throwing); }), IFF_ERR_READ);
  EXPECT_EQ(throwing.closes, 1);

  // A memory input cannot be written.
  const Bytes nothing;
  rasgif::MemoryInput readOnly(nothing);
  EXPECT_EQ(CodeThrown([&] { WriteImage(readOnly, 2, LINE_INDEX, ""); }), IFF_ERR_OPEN);
}

TEST(CppHandles, MovedAndAbandonedHandlesAreClosedOnce) {
  const Bytes file = test::BuildGif(SmallPlan());
  rasgif::MemoryInput first(file), second(file), third(file);
  std::vector<rasgif::Reader> readers;
  readers.emplace_back(first);
  readers.emplace_back(second);
  readers.erase(readers.begin());  // closes the first; the second moves
  readers.emplace_back(third);     // may reuse the first's stream number
  for (rasgif::Reader &reader : readers) {
    reader.SetLineFormat(LINE_INDEX);
    EXPECT_EQ(reader.ReadImage(), test::DefaultPixels(5, 4, 2));
  }
  rasgif::Reader moved = std::move(readers.back());
  // Moving hands the handle over and leaves 0 behind, so the destructor of the old object has
  // nothing to close. An explicit Close() on it is an error, not a silent success.
  EXPECT_EQ(readers.back().Handle(), 0);
  EXPECT_EQ(CodeThrown([&] { readers.back().Close(); }), IFF_ERR_HANDLE);
  moved.Close();

  // A writer destroyed without Close() still finishes its file.
  rasgif::MemoryOutput output;
  {
    rasgif::Description description;
    description.width = 2;
    description.height = 1;
    description.bitsPerPixel = 1;
    rasgif::Writer writer(output, description);
    writer.SetLineFormat(LINE_INDEX);
    const uint8_t row[2] = {1, 0};
    writer.WriteRow(row);
  }
  // This must come after the block above: the writer's destructor completes the file, and before
  // that the bytes are not a finished GIF.
  rasgif::MemoryInput input(output.bytes());
  rasgif::Reader reader(input);
  reader.SetLineFormat(LINE_INDEX);
  EXPECT_EQ(reader.ReadImage(), (std::vector<uint8_t>{1, 0}));
}

TEST(CppHandles, FilesByName) {
  const std::string path = ::testing::TempDir() + "rasgif_cpp_api_test.gif";
  rasgif::Description description;
  description.width = 3;
  description.height = 2;
  description.imageType = IMG_GRAY;
  description.bitsPerPixel = 8;
  {
    rasgif::Writer writer(path, description);
    writer.SetLineFormat(LINE_INDEX);
    // The values include both ends of the byte range, 0 and 255, to show that indices at depth 8
    // come back unchanged.
    const uint8_t rows[6] = {0, 100, 200, 255, 1, 2};
    writer.WriteRows(2, rows);
    // The file has to be finished and closed before the Reader below opens the same path.
    writer.Close();
  }
  rasgif::Reader reader(path);
  EXPECT_EQ(reader.ImageType(), IMG_GRAY);  // the default table is the full ramp
  reader.SetLineFormat(LINE_INDEX);
  EXPECT_EQ(reader.ReadImage(), (std::vector<uint8_t>{0, 100, 200, 255, 1, 2}));
  reader.Close();
  std::remove(path.c_str());
}

}  // namespace
