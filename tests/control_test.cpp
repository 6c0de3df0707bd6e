// IFFControl: control codes, line byte counts, the colour table as handed
// out in each line format and as taken in, the comment of read and write
// handles, and the corpus cross-check that a handed-out table gives every
// pixel the colour giflib gives it.
#include "interface/control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "interface/handle.h"
#include "platform/platform.h"
#include "tests/giflib_oracle.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using test::BuildGif;
using test::Bytes;
using test::GifPlan;
using test::OpenMemory;

// Refused requests are checked by finding this value still in place. It is neither 0 nor a size or
// text that these tests expect, so a stray write shows.
constexpr uint8_t kFill = 0xA5;  // what the caller's memory held before a call

// A colour table of 2^depth entries, each colour different from the others
// in every component: entry i is (i, 255 - i, i ^ 0x5A).
Bytes Colours(int depth) {
  Bytes table;
  // Entry 3 is (3, 252, 0x59). The entry number can be recovered from each single component, so a
  // table shifted by one entry or with two components swapped cannot compare equal.
  for (int i = 0; i < (1 << depth); ++i) {
    table.push_back(static_cast<uint8_t>(i));
    table.push_back(static_cast<uint8_t>(255 - i));
    table.push_back(static_cast<uint8_t>(i ^ 0x5A));
  }
  return table;
}

// A read handle on a GIF built from the plan; closed at the end of scope,
// where the close must succeed: nothing here may record a failure.
class Reader {
 public:
  // A constructor cannot use ASSERT, so a failed open only leaves a handle that is not positive.
  // Each test therefore asserts handle() > 0 before it uses record(), info() or IFFControl.
  explicit Reader(const GifPlan &plan, int32_t mode = IFFM_READ) {
    handle_ = OpenMemory(BuildGif(plan), &info_, mode);
  }
  ~Reader() {
    // After a failed open there is nothing to close, and the test's own assertion has already
    // reported it.
    if (handle_ > 0) {
      EXPECT_EQ(IFFClose(handle_), IFF_OK);
    }
  }
  int32_t handle() const { return handle_; }
  GifHandle *record() const { return GifHandleFind(handle_); }
  const IffImageInfo &info() const { return info_; }

 private:
  int32_t handle_ = 0;
  IffImageInfo info_ = {};
};

// Low byte first: the bytes 0x00, 0x03 give 768.
uint16_t Size16(const uint8_t *data) {
  return static_cast<uint16_t>(data[0] | (data[1] << 8));
}

// ---------------------------------------------------------------------------
// Control codes: the operation is the code without the query bit, exactly 1 to 4.

TEST(ControlCodes, OperationIsTheCodeWithoutTheQueryBit) {
  GifPlan plan;
  plan.width = 20;
  plan.depth = 2;
  Reader r(plan);
  ASSERT_GT(r.handle(), 0);
  // The last accepted case sets the line format and the refused ones follow it, so the check after
  // the loop also shows that no refused code changed the format. 0x10001 carries operation 1 in
  // its low bits and is still refused, so the code is not cut to 16 bits.
  struct {
    int32_t code;
    int32_t value;
    int32_t result;
  } cases[] = {
      {IFFC_LINEBYTES, 0, IFF_OK},
      {IFFC_QUERY | IFFC_LINEBYTES, 0, IFF_OK},
      {IFFC_QUERY | IFFC_LINEFORMAT, LINE_PACKED, IFF_OK},
      {0, 0, IFF_ERR_PARAM},
      {5, 0, IFF_ERR_PARAM},
      {IFFC_QUERY, 0, IFF_ERR_PARAM},
      {0x10001, 0, IFF_ERR_PARAM},  // bits above the query bit count
      {0x18001, 0, IFF_ERR_PARAM},
      {-1, 0, IFF_ERR_PARAM},
  };
  for (const auto &c : cases) {
    // Fresh bytes for each case, since the accepted line-byte requests write here and would hide
    // what a later refusal does.
    uint8_t data[2] = {kFill, kFill};
    SCOPED_TRACE(testing::Message() << "code 0x" << std::hex << c.code);
    EXPECT_EQ(IFFControl(r.handle(), c.code, c.value, 0, data), c.result);
    if (c.result != IFF_OK) {
      EXPECT_EQ(data[0], kFill) << "a refused code wrote its data";
      EXPECT_EQ(data[1], kFill);
    }
  }
  // The query form of code 3 set the format: packed 2-bit lines of 20 pixels.
  EXPECT_EQ(r.record()->lineFormat, LINE_PACKED);
  // 20 pixels of 2 bits are 40 bits, so 5 bytes. Every other format would give 20, which makes the
  // answer 5 proof that the format set through the query form is in use.
  uint8_t plain[2];
  uint8_t queried[2];
  ASSERT_EQ(IFFControl(r.handle(), IFFC_LINEBYTES, 0, 0, plain), IFF_OK);
  ASSERT_EQ(IFFControl(r.handle(), IFFC_QUERY | IFFC_LINEBYTES, 0, 0, queried), IFF_OK);
  EXPECT_EQ(Size16(plain), 5);
  EXPECT_EQ(Size16(queried), 5);
}

// Packed lines round up to whole bytes: 20 pixels of 1 bit are 20 bits, so 3 bytes, and 5 pixels
// of 3 bits are 15 bits, so 2. Depth 3 is thus packed tightly and not widened to 4 bits, which
// would need 3 bytes. From depth 5 on a packed line holds one byte per pixel, so width 20 gives 20
// and not the 13 bytes that 100 bits would fill.
TEST(ControlCodes, LineByteCounts) {
  struct {
    int width;
    int depth;
    int32_t format;
    int expected;
  } cases[] = {
      {20, 1, LINE_PACKED, 3},  {20, 2, LINE_PACKED, 5},   {20, 4, LINE_PACKED, 10},
      {20, 8, LINE_PACKED, 20}, {20, 5, LINE_PACKED, 20},  {5, 3, LINE_PACKED, 2},
      {20, 1, LINE_INDEX, 20},  {20, 4, LINE_SHIFTED, 20}, {20, 1, LINE_SCALED, 20},
      {20, 8, LINE_SCALED, 20}, {1, 1, LINE_PACKED, 1},    {9, 1, LINE_PACKED, 2},
      {20, 2, -1, 20},  // a format outside 0 to 3 counts as one byte per pixel
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "width " << c.width << ", depth " << c.depth << ", format " << c.format);
    GifPlan plan;
    plan.width = c.width;
    plan.depth = c.depth;
    Reader r(plan);
    ASSERT_GT(r.handle(), 0);
    // The format travels in the value argument, so this code is the one that accepts null data.
    ASSERT_EQ(IFFControl(r.handle(), IFFC_LINEFORMAT, c.format, 0, nullptr), IFF_OK);
    uint8_t data[2];
    ASSERT_EQ(IFFControl(r.handle(), IFFC_LINEBYTES, 0, 0, data), IFF_OK);
    EXPECT_EQ(Size16(data), c.expected);
  }
}

// 0xFFFF becomes -1, 0x8000 becomes -32768, and 0x10002 loses its upper half and becomes 2. The
// set answers IFF_OK even for numbers that name no format; the refusal comes later, when the
// colour table is asked for.
TEST(ControlCodes, LineFormatTakesTheLow16BitsSigned) {
  Reader r(GifPlan{});
  ASSERT_GT(r.handle(), 0);
  EXPECT_EQ(r.record()->lineFormat, LINE_SCALED);  // at open
  struct {
    int32_t value;
    int32_t format;
  } cases[] = {{0xFFFF, -1},
               {0x10002, LINE_SHIFTED},
               {0x8000, -32768},
               {0x7FFF, 0x7FFF},
               {LINE_INDEX, LINE_INDEX}};
  for (const auto &c : cases) {
    EXPECT_EQ(IFFControl(r.handle(), IFFC_LINEFORMAT, c.value, 0, nullptr), IFF_OK);
    EXPECT_EQ(r.record()->lineFormat, c.format) << std::hex << c.value;
  }
}

TEST(ControlCodes, MissingDataIsRefusedBeforeAnythingHappens) {
  GifPlan plan;
  // The file has a comment so that a walk started before the null check would leave 'h' in the
  // record, where the check below would see it.
  plan.beforeImage = test::Extension(0xFE, {'h', 'i'});
  Reader r(plan);
  ASSERT_GT(r.handle(), 0);
  for (int32_t code : {IFFC_LINEBYTES, IFFC_PALETTE, IFFC_QUERY | IFFC_PALETTE, IFFC_COMMENT,
                       IFFC_QUERY | IFFC_COMMENT}) {
    EXPECT_EQ(IFFControl(r.handle(), code, 0, 0, nullptr), IFF_ERR_HANDLE) << code;
  }
  EXPECT_EQ(r.record()->comment[0], 0) << "the comment was gathered for no destination";
  EXPECT_EQ(IFFControl(r.handle(), IFFC_LINEFORMAT, LINE_INDEX, 0, nullptr), IFF_OK);
}

// ---------------------------------------------------------------------------
// The colour table handed out by a mode-0 read handle.

// What one slot of the handed-out table holds: an entry of the file's
// table, zero, or the byte the caller's memory held.
constexpr int kZero = -1;
// Both markers are negative, so a result of 0 or more is an entry index without further tests.
constexpr int kUntouched = -2;

// The expected layout is a function of the slot, which lets one test body check all 256 slots of
// any depth and format.
struct LayoutCase {
  const char *name;
  int depth;
  int32_t format;
  std::function<int(int slot)> slot;  // entry index, kZero or kUntouched
};

// Each format moves the table's entries to the slots its pixel values select. Shifted places entry
// i at i << (8 - depth), so entry 5 of a 4-bit table lies in slot 80. Scaled repeats each entry
// over 256 >> depth slots, so with 3 bits slots 32 to 63 all hold entry 1. Index and packed keep
// the entries at the front and leave the rest of the caller's memory alone.
const LayoutCase kLayouts[] = {
    {"Index2Bit", 2, LINE_INDEX, [](int s) { return s < 4 ? s : kUntouched; }},
    {"Packed2Bit", 2, LINE_PACKED, [](int s) { return s < 4 ? s : kUntouched; }},
    {"Packed1Bit", 1, LINE_PACKED, [](int s) { return s < 2 ? s : kUntouched; }},
    {"Shifted4Bit", 4, LINE_SHIFTED,
     [](int s) {
       if (s % 16 == 0) return s / 16;
       // 16 entries make 48 bytes, which is slots 0 to 15. Slots 1 to 15 are therefore zero, while
       // slot 17 keeps the caller's bytes.
       return s < 16 ? kZero : kUntouched;  // the gaps beyond the first 48 bytes keep their bytes
     }},
    {"Shifted1Bit", 1, LINE_SHIFTED,
     [](int s) {
       // Two entries are 6 bytes, or slots 0 and 1. Entry 0 stays in slot 0, slot 1 is cleared,
       // and entry 1 goes to slot 128, the value of a set 1-bit pixel moved to the top bit.
       return s == 0 ? 0 : s == 128 ? 1 : s < 2 ? kZero : kUntouched;
     }},
    {"Shifted7Bit", 7, LINE_SHIFTED,
     [](int s) { return s % 2 == 0 ? s / 2
                        : s < 128  ? kZero
                                   : kUntouched; }},
    {"Scaled1Bit", 1, LINE_SCALED, [](int s) { return s < 128 ? 0 : 1; }},
    {"Scaled3Bit", 3, LINE_SCALED, [](int s) { return s / 32; }},
    {"Index8Bit", 8, LINE_INDEX, [](int s) { return s; }},
    {"Packed8Bit", 8, LINE_PACKED, [](int s) { return s; }},
    {"Shifted8Bit", 8, LINE_SHIFTED, [](int s) { return s; }},
    {"Scaled8Bit", 8, LINE_SCALED, [](int s) { return s; }},
};

class ControlPaletteLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(ControlPaletteLayout, SlotsHoldTheEntriesOfTheFormat) {
  const LayoutCase &c = GetParam();
  GifPlan plan;
  plan.depth = c.depth;
  plan.globalColours = Colours(c.depth);
  Reader r(plan);
  ASSERT_GT(r.handle(), 0);
  // The format must be set before the table is requested, because the hand-out lays the table out
  // for the format in force at that moment.
  ASSERT_EQ(IFFControl(r.handle(), IFFC_LINEFORMAT, c.format, 0, nullptr), IFF_OK);
  // The 16 bytes past the full table are a guard area: they must still hold the fill value
  // afterwards.
  Bytes out(768 + 16, kFill);
  ASSERT_EQ(IFFControl(r.handle(), IFFC_PALETTE, 0, 0, out.data()), IFF_OK);
  const Bytes table = Colours(c.depth);
  for (int s = 0; s < 256; ++s) {
    const int want = c.slot(s);
    for (int k = 0; k < 3; ++k) {
      // For slot 80 of the 4-bit shifted case want is 5, so the slot must hold table bytes 15 to
      // 17, which are (5, 250, 0x5F).
      const uint8_t expected = want >= 0       ? table[static_cast<size_t>(3 * want + k)]
                               : want == kZero ? uint8_t{0}
                                               : kFill;
      ASSERT_EQ(out[static_cast<size_t>(3 * s + k)], expected) << "slot " << s << " byte " << k;
    }
  }
  EXPECT_TRUE(std::all_of(out.begin() + 768, out.end(), [](uint8_t b) { return b == kFill; }))
      << "written past 768 bytes";
}

INSTANTIATE_TEST_SUITE_P(Layouts, ControlPaletteLayout, testing::ValuesIn(kLayouts),
                         [](const testing::TestParamInfo<LayoutCase> &info) {
                           return std::string(info.param.name);
                         });

// With 8 bits the shift is 0 and each entry fills exactly one slot, so all four layouts are the
// file's table unchanged.
TEST(ControlPaletteHandOut, AllFormatsAgreeForAn8BitTable) {
  GifPlan plan;
  plan.depth = 8;
  plan.globalColours = Colours(8);
  Reader r(plan);
  ASSERT_GT(r.handle(), 0);
  for (int32_t format : {LINE_PACKED, LINE_INDEX, LINE_SHIFTED, LINE_SCALED}) {
    Bytes out(768, kFill);
    ASSERT_EQ(IFFControl(r.handle(), IFFC_LINEFORMAT, format, 0, nullptr), IFF_OK);
    ASSERT_EQ(IFFControl(r.handle(), IFFC_PALETTE, 0, 0, out.data()), IFF_OK);
    EXPECT_EQ(out, Colours(8)) << "format " << format;
  }
}

TEST(ControlPaletteHandOut, TheFirstImagesLocalTableIsHandedOut) {
  // The two depths differ so that the source of the table shows in its size: the local one has 4
  // entries and 12 bytes, while the global one would write 96.
  GifPlan plan;
  plan.depth = 5;
  plan.localDepth = 2;
  plan.localColours = Colours(2);
  Reader r(plan);
  ASSERT_GT(r.handle(), 0);
  ASSERT_EQ(r.info().bitsPerPixel, 2);
  ASSERT_EQ(IFFControl(r.handle(), IFFC_LINEFORMAT, LINE_INDEX, 0, nullptr), IFF_OK);
  Bytes out(768, kFill);
  ASSERT_EQ(IFFControl(r.handle(), IFFC_PALETTE, 0, 0, out.data()), IFF_OK);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 12, Colours(2).begin()));
  EXPECT_TRUE(std::all_of(out.begin() + 12, out.end(), [](uint8_t b) { return b == kFill; }));
}

TEST(ControlPaletteHandOut, FormatOutsideTheFourZeroesTheTableBytesAndFails) {
  GifPlan plan;
  plan.depth = 3;
  plan.globalColours = Colours(3);
  Reader r(plan);
  ASSERT_GT(r.handle(), 0);
  // These are -1 after sign extension, the first number past the valid formats, and the largest
  // positive one.
  for (int32_t value : {0xFFFF, 4, 0x7FFF}) {
    ASSERT_EQ(IFFControl(r.handle(), IFFC_LINEFORMAT, value, 0, nullptr), IFF_OK);
    Bytes out(768, kFill);
    EXPECT_EQ(IFFControl(r.handle(), IFFC_PALETTE, 0, 0, out.data()), IFF_ERR_STATE) << value;
    // 8 entries of 3 bytes are 24. Unlike a missing table, a bad format is refused only after
    // these bytes have been cleared, so a caller cannot rely on its memory being unchanged after
    // this error.
    EXPECT_TRUE(std::all_of(out.begin(), out.begin() + 24, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(out.begin() + 24, out.end(), [](uint8_t b) { return b == kFill; }));
  }
  // The refusal must not be recorded in the handle, or the close in Reader's destructor would
  // report it.
  EXPECT_EQ(r.record()->lastError, 0);
}

TEST(ControlPaletteHandOut, FileWithoutAnyTable) {
  GifPlan plan;
  plan.globalTable = false;
  // The same code copies in opposite directions in these modes: the first hands the table out, the
  // second takes the caller's in. Without a table both must refuse.
  for (int32_t mode : {IFFM_READ, IFFM_READ_NOPAL}) {
    SCOPED_TRACE(testing::Message() << "mode " << mode);
    Reader r(plan, mode);
    ASSERT_GT(r.handle(), 0);
    ASSERT_EQ(r.record()->palette, nullptr);
    Bytes out(768, kFill);
    EXPECT_EQ(IFFControl(r.handle(), IFFC_PALETTE, 0, 0, out.data()), IFF_ERR_STATE);
    EXPECT_EQ(out, Bytes(768, kFill)) << "the destination was touched";
    // The mode-3 set has nowhere to put the table.
    EXPECT_EQ(r.record()->palette, nullptr);
    EXPECT_EQ(r.record()->paletteBytes, 0);
    uint8_t size[2];
    // The size query needs no table, as its answer is the fixed size of the caller's buffer.
    ASSERT_EQ(IFFControl(r.handle(), IFFC_QUERY | IFFC_PALETTE, 0, 0, size), IFF_OK);
    EXPECT_EQ(Size16(size), 768);
  }
}

// The answer is room for 256 slots and not the size of the file's table. Even a 1-bit table needs
// it: scaled fills all 256 slots, and shifted puts entry 1 in slot 128, at byte 384.
TEST(ControlPaletteHandOut, QueryAnswers768ForEveryTableAndMode) {
  for (int depth : {1, 4, 8}) {
    for (int32_t mode : {IFFM_READ, IFFM_READ_NOPAL}) {
      GifPlan plan;
      plan.depth = depth;
      Reader r(plan, mode);
      ASSERT_GT(r.handle(), 0);
      uint8_t size[2] = {0, 0};
      ASSERT_EQ(IFFControl(r.handle(), IFFC_QUERY | IFFC_PALETTE, 0, 0, size), IFF_OK);
      EXPECT_EQ(Size16(size), 768) << "depth " << depth << ", mode " << mode;
    }
  }
}

// ---------------------------------------------------------------------------
// A mode-3 read handle takes the caller's table into the file table's storage.

TEST(ControlPaletteSet, Mode3TakesThreeBytesPerEntryOfTheImage) {
  // The count is 3 << depth of the first image, and a local table decides that depth: global 5
  // with local 3 takes 3 * 8 = 24 bytes, not 96.
  struct {
    int globalDepth;
    int localDepth;
    int bytes;
  } cases[] = {{2, 0, 12}, {8, 0, 768}, {5, 3, 24}, {1, 0, 6}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "global " << c.globalDepth << ", local " << c.localDepth);
    GifPlan plan;
    plan.depth = c.globalDepth;
    plan.localDepth = c.localDepth;
    Reader r(plan, IFFM_READ_NOPAL);
    ASSERT_GT(r.handle(), 0);
    Bytes given(768);
    // A step of 7 visits all 256 byte values before it repeats, so neighbouring bytes differ and a
    // copy from a wrong offset is noticed.
    for (size_t i = 0; i < given.size(); ++i) given[i] = static_cast<uint8_t>(i * 7 + 3);
    ASSERT_EQ(IFFControl(r.handle(), IFFC_PALETTE, 0, 0, given.data()), IFF_OK);
    ASSERT_EQ(r.record()->paletteBytes, c.bytes);
    EXPECT_TRUE(std::equal(given.begin(), given.begin() + c.bytes, r.record()->palette));
    EXPECT_EQ(r.record()->lastError, 0);
  }
}

// ---------------------------------------------------------------------------
// Write handles, on a record filled as the writer open leaves it: a 768-byte
// colour table and no comment.

class ControlWriteHandle : public testing::Test {
 protected:
  void SetUp() override {
    // Clearing comes first because googletest runs TearDown even when an assertion in SetUp fails,
    // and the release there must find null pointers and not random ones.
    memset(&h_, 0, sizeof(h_));
    h_.mode = IFFM_WRITE;
    // Stream numbers start at 0, so a cleared field would name a possible stream; -1 names none.
    h_.hFile = -1;
    h_.lineFormat = LINE_SCALED;
    h_.bitsPerPixel = 4;
    h_.width = 20;
    // The storage comes from the platform heap because GifReleaseStorage in TearDown gives it
    // back.
    h_.palette = static_cast<uint8_t *>(PlatformHeapAlloc(768));
    ASSERT_NE(h_.palette, nullptr);
    memset(h_.palette, 0xEE, 768);
    h_.paletteBytes = 48;
  }
  void TearDown() override { GifReleaseStorage(&h_); }
  GifHandle h_;
};

TEST_F(ControlWriteHandle, PaletteSetTakesExactlyTheBytesOfItsDepth) {
  Bytes given(768);
  for (size_t i = 0; i < given.size(); ++i) given[i] = static_cast<uint8_t>(i + 1);
  struct {
    int depth;
    int bytes;
  } cases[] = {{4, 48}, {1, 6}, {8, 768}, {3, 24}};
  for (const auto &c : cases) {
    // Restored for every case, since the bytes taken by the previous depth would otherwise count
    // as an overrun by this one. A copy one byte too long shows at once: at depth 4, byte 48 would
    // become 49.
    memset(h_.palette, 0xEE, 768);
    h_.bitsPerPixel = c.depth;
    ASSERT_EQ(GifControl(&h_, IFFC_PALETTE, 0, given.data()), IFF_OK) << c.depth;
    EXPECT_EQ(h_.paletteBytes, c.bytes);
    EXPECT_TRUE(std::equal(given.begin(), given.begin() + c.bytes, h_.palette)) << c.depth;
    EXPECT_TRUE(
        std::all_of(h_.palette + c.bytes, h_.palette + 768, [](uint8_t b) { return b == 0xEE; }))
        << "depth " << c.depth << ": more than " << c.bytes << " bytes taken";
  }
  uint8_t size[2];
  // Here the query bit does ask a question, even on a write handle. The answer stays 768 although
  // the last depth took only 24 bytes.
  ASSERT_EQ(GifControl(&h_, IFFC_QUERY | IFFC_PALETTE, 0, size), IFF_OK);
  EXPECT_EQ(Size16(size), 768);
}

TEST_F(ControlWriteHandle, PaletteSetWithoutStorageWritesNothing) {
  PlatformHeapFree(h_.palette);
  // Cleared after the free, so that TearDown does not release the same block again.
  h_.palette = nullptr;
  Bytes given(768, 1);
  EXPECT_EQ(GifControl(&h_, IFFC_PALETTE, 0, given.data()), IFF_ERR_STATE);
  // The count still describes the earlier table: a refused set changes no part of the record.
  EXPECT_EQ(h_.paletteBytes, 48);
}

TEST_F(ControlWriteHandle, CommentSetsKeepACopyOfTheLastText) {
  char first[] = "first text";
  ASSERT_EQ(GifControl(&h_, IFFC_COMMENT, 0, first), IFF_OK);
  ASSERT_NE(h_.comment, nullptr);
  EXPECT_NE(h_.comment, first) << "the caller's memory was kept instead of a copy";
  // Changing the caller's array after the call shows that the text itself was copied, which the
  // pointer comparison alone does not prove.
  first[0] = 'X';
  EXPECT_STREQ(h_.comment, "first text");

  // The query bit does not turn a write handle's set into a question.
  char second[] = "second";
  ASSERT_EQ(GifControl(&h_, IFFC_QUERY | IFFC_COMMENT, 0, second), IFF_OK);
  EXPECT_STREQ(h_.comment, "second");

  // An empty text is kept as a text of its own: the pointer is not null, unlike in a record whose
  // comment was never set.
  char empty[] = "";
  ASSERT_EQ(GifControl(&h_, IFFC_COMMENT, 0, empty), IFF_OK);
  ASSERT_NE(h_.comment, nullptr);
  EXPECT_STREQ(h_.comment, "");

  // This is longer than the 4096 bytes used for the comment of a read handle, so the copy must be
  // sized by the text and not by a fixed buffer.
  std::string longText(5000, 'c');
  ASSERT_EQ(GifControl(&h_, IFFC_COMMENT, 0, &longText[0]), IFF_OK);
  EXPECT_EQ(std::string(h_.comment), longText);
  EXPECT_EQ(h_.lastError, 0);
  // TearDown releases the last copy; the leak checker sees the earlier ones freed.
}

TEST_F(ControlWriteHandle, NullDataIsRefused) {
  EXPECT_EQ(GifControl(&h_, IFFC_COMMENT, 0, nullptr), IFF_ERR_HANDLE);
  EXPECT_EQ(GifControl(&h_, IFFC_PALETTE, 0, nullptr), IFF_ERR_HANDLE);
  EXPECT_EQ(h_.comment, nullptr);
}

// ---------------------------------------------------------------------------
// The comment of read handles, as IFFControl hands it out.

TEST(ControlComment, ByVersionAndContent) {
  // The first case holds a comment block in an 87a file and is still refused, so the version
  // decides and not the content. An 89a file without a comment succeeds with an empty text.
  struct {
    const char *name;
    std::string version;
    Bytes before;
    int32_t result;
    std::string text;
  } cases[] = {
      {"Gif87aWithCommentBlock", "87a", test::Extension(0xFE, {'x', 'y'}), IFF_ERR_STATE, ""},
      {"Gif87aPlain", "87a", {}, IFF_ERR_STATE, ""},
      {"Gif89aNoComment", "89a", {}, IFF_OK, ""},
      {"Gif89aComment", "89a", test::Extension(0xFE, {'a', 'b', 'c'}), IFF_OK, "abc"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    for (int32_t mode : {IFFM_READ, IFFM_READ_NOPAL}) {
      GifPlan plan;
      plan.version = c.version;
      plan.beforeImage = c.before;
      Reader r(plan, mode);
      ASSERT_GT(r.handle(), 0);
      uint8_t size[2] = {kFill, kFill};
      EXPECT_EQ(IFFControl(r.handle(), IFFC_QUERY | IFFC_COMMENT, 0, 0, size), c.result);
      Bytes text(4096, kFill);
      EXPECT_EQ(IFFControl(r.handle(), IFFC_COMMENT, 0, 0, text.data()), c.result);
      if (c.result == IFF_OK) {
        // The reported size includes the terminator: 4 for "abc" and 1 for no comment.
        EXPECT_EQ(Size16(size), c.text.size() + 1);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(text.data())), c.text);
        EXPECT_EQ(text[c.text.size() + 1], kFill) << "written past the terminator";
      } else {
        EXPECT_EQ(size[0], kFill);
        EXPECT_EQ(text, Bytes(4096, kFill));
      }
      // Holds for the refused 87a requests and for the walks that find no comment: neither counts
      // as a failure of the handle.
      EXPECT_EQ(r.record()->lastError, 0);
    }
  }
}

TEST(ControlComment, ReleasedStorageIsRefusedNotTouched) {
  GifPlan plan;
  plan.beforeImage = test::Extension(0xFE, {'a'});
  Reader r(plan);
  ASSERT_GT(r.handle(), 0);
  // As after a rewind whose decoder could not be re-created.
  GifReleaseStorage(r.record());
  // The handle is still open and its record is still found, so each request has to notice for
  // itself that the storage is gone. The close at the end of scope must succeed as well.
  uint8_t size[2] = {kFill, kFill};
  EXPECT_EQ(IFFControl(r.handle(), IFFC_QUERY | IFFC_COMMENT, 0, 0, size), IFF_ERR_STATE);
  Bytes out(768, kFill);
  EXPECT_EQ(IFFControl(r.handle(), IFFC_COMMENT, 0, 0, out.data()), IFF_ERR_STATE);
  EXPECT_EQ(IFFControl(r.handle(), IFFC_PALETTE, 0, 0, out.data()), IFF_ERR_STATE);
  EXPECT_EQ(out, Bytes(768, kFill));
  EXPECT_EQ(size[0], kFill);
}

// Failures of IFFControl's own are answers, not failures of the handle:
// nothing it refuses shows in lastError or in IFFClose's result.
TEST(ControlComment, RefusalsLeaveLastErrorAlone) {
  // An 87a file without a colour table makes both the comment and the palette request fail on a
  // single handle.
  GifPlan plan;
  plan.version = "87a";
  plan.globalTable = false;
  Reader r(plan);
  ASSERT_GT(r.handle(), 0);
  Bytes data(768, 0);
  EXPECT_EQ(IFFControl(r.handle(), 0, 0, 0, data.data()), IFF_ERR_PARAM);
  EXPECT_EQ(IFFControl(r.handle(), IFFC_COMMENT, 0, 0, data.data()), IFF_ERR_STATE);
  EXPECT_EQ(IFFControl(r.handle(), IFFC_PALETTE, 0, 0, data.data()), IFF_ERR_STATE);
  EXPECT_EQ(IFFControl(r.handle(), IFFC_LINEBYTES, 0, 0, nullptr), IFF_ERR_HANDLE);
  EXPECT_EQ(r.record()->lastError, 0);
  // Reader's destructor: IFFClose succeeds.
}

// ---------------------------------------------------------------------------
// The table handed out gives each pixel its colour: the slot of the value
// that IFFGetLine hands out for a pixel holds the colour of its index.

// The value of pixel x in a line of the format as IFFGetLine writes it.
int PixelValue(const uint8_t *line, int32_t format, int depth, size_t x) {
  // Packed lines of depth 5 and more already hold one byte per pixel, like the other formats.
  if (format != LINE_PACKED || depth >= 5) return line[x];
  int value = 0;
  // Pixels are packed from the highest bit down and may cross a byte boundary. At depth 3, pixel 2
  // starts at bit 6: it takes the two lowest bits of byte 0 and then the highest bit of byte 1.
  const size_t first = x * static_cast<size_t>(depth);
  for (size_t bit = first; bit < first + static_cast<size_t>(depth); ++bit) {
    value = (value << 1) | ((line[bit / 8] >> (7 - bit % 8)) & 1);
  }
  return value;
}

// Reads rows [0, rows.size()) in each line format and checks every pixel
// whose index has a colour in colours. Returns the first mismatch, or "".
std::string CheckPixelColours(int32_t handle, const IffImageInfo &info,
                              const std::vector<Bytes> &rows, const Bytes &colours) {
  const size_t width = static_cast<size_t>(info.width);
  for (int32_t format : {LINE_PACKED, LINE_INDEX, LINE_SHIFTED, LINE_SCALED}) {
    // The order matters: the format decides both the table's layout and the line's values, and the
    // seek is needed because the pass for the previous format has already read the rows. Each
    // failing step returns its name, so the caller's comparison with "" prints where it stopped.
    if (IFFControl(handle, IFFC_LINEFORMAT, format, 0, nullptr) != IFF_OK) return "format";
    if (IFFSeek(handle, 0) != IFF_OK) return "seek to row 0";
    Bytes table(768, kFill);
    if (IFFControl(handle, IFFC_PALETTE, 0, 0, table.data()) != IFF_OK) return "hand-out";
    // One byte per pixel is the most that any of the four formats writes.
    Bytes line(width);
    for (size_t y = 0; y < rows.size(); ++y) {
      if (IFFGetLine(handle, 1, line.data()) != IFF_OK) return "row " + std::to_string(y);
      for (size_t x = 0; x < width; ++x) {
        const size_t index = rows[y][x];
        if (3 * index + 3 > colours.size()) continue;  // damaged data: the pixel has no colour
        const size_t value =
            static_cast<size_t>(PixelValue(line.data(), format, info.bitsPerPixel, x));
        // For a 4-bit shifted line, index 5 arrives as value 80, so colour bytes 15 to 17 must
        // equal table bytes 240 to 242.
        if (!std::equal(colours.begin() + static_cast<long>(3 * index),
                        colours.begin() + static_cast<long>(3 * index + 3),
                        table.begin() + static_cast<long>(3 * value))) {
          std::ostringstream out;
          out << "format " << format << ", pixel (" << x << ", " << y << "): index " << index
              << " handed out as " << value;
          return out.str();
        }
      }
    }
  }
  return "";
}

TEST(ControlPaletteHandOut, EveryPixelFindsItsColourAtEveryDepth) {
  for (int depth = 1; depth <= 8; ++depth) {
    GifPlan plan;
    plan.depth = depth;
    plan.globalColours = Colours(depth);
    // The extra 3 pixels make every packed row end inside a byte, for example 5 bits at depth 1
    // and 33 bits at depth 3, so the padding at a row's end is covered too.
    plan.width = (1 << depth) + 3;
    plan.height = 4;
    Reader r(plan);
    ASSERT_GT(r.handle(), 0);
    const Bytes pixels = test::DefaultPixels(plan.width, plan.height, depth);
    std::vector<Bytes> rows;
    for (int y = 0; y < plan.height; ++y) {
      rows.emplace_back(pixels.begin() + y * plan.width, pixels.begin() + (y + 1) * plan.width);
    }
    EXPECT_EQ(CheckPixelColours(r.handle(), r.info(), rows, Colours(depth)), "")
        << "depth " << depth;
  }
}

#if RASGIF_HAVE_GIFLIB
// ---------------------------------------------------------------------------
// The corpus: colours through the module's table against giflib's colours.

using test::ReadFile;

class ControlCorpusPalette : public testing::TestWithParam<std::string> {};

TEST_P(ControlCorpusPalette, HandedOutTableGivesGiflibsColours) {
  if (GetParam().empty()) GTEST_SKIP() << "the public GIF corpus is absent";
  const std::string path = test::CorpusDir() + "/" + GetParam();
  const Bytes data = ReadFile(path);
  IffImageInfo info = {};
  const int32_t handle = OpenMemory(data, &info);
  const test::Oracle o = test::GiflibSlurp(data);
  // A refusal is acceptable only when giflib cannot read the file completely either.
  if (handle <= 0) {
    ASSERT_FALSE(o.complete) << "the module refuses (" << handle << ") a file that giflib reads";
    GTEST_SKIP() << "neither the module nor giflib reads this file (" << handle << ")";
  }
  if (!o.complete || o.count == 0) {
    // The result is not checked, because a damaged file may leave a failure recorded in the
    // handle.
    IFFClose(handle);
    GTEST_SKIP() << "giflib does not read this file's images";
  }
  // The first image's colours and rows, the rows in stored order.
  const test::Frame &image = o.frames[0];
  const Bytes &colours = image.palette;
  const auto width = static_cast<size_t>(image.info.width);
  // The sizes must agree before any comparison: CheckPixelColours indexes the rows cut by giflib's
  // width with the module's width, and a larger one would read past their ends.
  ASSERT_EQ(image.info.width, info.width);
  ASSERT_EQ(image.info.height, info.height);
  std::vector<Bytes> rows;
  for (size_t at = 0; at < image.rows.size(); at += width)
    rows.emplace_back(image.rows.begin() + static_cast<long>(at),
                      image.rows.begin() + static_cast<long>(at + width));

  // Without a global or local table the request must fail and leave the destination alone, so
  // there are no colours to compare.
  if (colours.empty()) {
    Bytes out(768, kFill);
    EXPECT_EQ(IFFControl(handle, IFFC_PALETTE, 0, 0, out.data()), IFF_ERR_STATE);
    EXPECT_EQ(out, Bytes(768, kFill));
  } else {
    // 3 << bitsPerPixel is the table's size in bytes, 12 for 2 bits. The same depth unpacks the
    // pixels in PixelValue, so a mismatch would make the comparison below meaningless.
    ASSERT_EQ(colours.size(), 3u << info.bitsPerPixel);
    EXPECT_EQ(CheckPixelColours(handle, info, rows, colours), "");
  }
  EXPECT_EQ(IFFClose(handle), IFF_OK);
}

INSTANTIATE_TEST_SUITE_P(Corpus, ControlCorpusPalette, testing::ValuesIn(test::CorpusFiles(".gif")),
                         test::CorpusTestName());
#endif  // RASGIF_HAVE_GIFLIB

}  // namespace
