// Write-side conversion of caller lines into index rows, and the general
// table-driven unpacker behind LINE_PACKED.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <ostream>
#include <random>
#include <string>

#include "convert/convert.h"
#include "interface/iff.h"
#include "tests/test_support.h"

namespace {

using test::Bytes;

constexpr uint8_t kCanary = 0xEE;
constexpr size_t kGuard = 16;

// A destination with guard bytes after the part that may be written.
struct Guarded {
  explicit Guarded(size_t n) : size(n), bytes(n + kGuard, kCanary) {}
  uint8_t *data() { return bytes.data(); }
  Bytes Head(size_t n) const { return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(n)); }
  // True when nothing from byte n on was written.
  bool UntouchedFrom(size_t n) const {
    for (size_t i = n; i < bytes.size(); ++i) {
      if (bytes[i] != kCanary) return false;
    }
    return true;
  }
  size_t size;
  Bytes bytes;
};

// The table state of a freshly opened write handle.
struct LutState {
  LutState() { memset(lut, kCanary, sizeof lut); }
  int32_t bits = 0;
  int32_t mode = 1;
  uint8_t lut[256];
};

// ---------------------------------------------------------------------------
// LineToIndexRow: one caller line to one index row.

struct RowCase {
  const char *name;
  int32_t format, depth;
  Bytes line;  // exactly the caller line: a read past it is caught by ASan
  Bytes row;
};

void PrintTo(const RowCase &c, std::ostream *os) {
  *os << c.name;
}

class LineToIndexRowCases : public ::testing::TestWithParam<RowCase> {};

TEST_P(LineToIndexRowCases, WritesExactlyTheRow) {
  const RowCase &c = GetParam();
  const auto width = static_cast<int32_t>(c.row.size());
  ASSERT_EQ(GifLineBytes(c.format, c.depth, width), static_cast<int32_t>(c.line.size()));
  Bytes line = c.line;  // a heap copy of exactly the line's size
  Guarded dest(c.row.size());
  LutState state;
  LineToIndexRow(c.format, c.depth, dest.data(), line.data(), width, &state.bits, &state.mode,
                 state.lut);
  EXPECT_EQ(dest.Head(c.row.size()), c.row);
  EXPECT_TRUE(dest.UntouchedFrom(c.row.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, LineToIndexRowCases,
    ::testing::Values(
        RowCase{
            "packed1_width20", LINE_PACKED, 1, {0xB0, 0xFF, 0xA0}, {1, 0, 1, 1, 0, 0, 0, 0, 1, 1,
                                                                    1, 1, 1, 1, 1, 1, 1, 0, 1, 0}},
        // The unused low bits of the last byte are ignored, whatever they hold.
        RowCase{"packed1_ignores_padding", LINE_PACKED, 1, {0x5F}, {0, 1, 0}},
        RowCase{"packed2", LINE_PACKED, 2, {0xE4, 0xC0}, {3, 2, 1, 0, 3}},
        RowCase{"packed4", LINE_PACKED, 4, {0x12, 0xF0}, {1, 2, 15}},
        // 001 010 111 000 001 most significant first, as the read side packs it.
        RowCase{"packed3", LINE_PACKED, 3, {0x2B, 0x82}, {1, 2, 7, 0, 1}},
        RowCase{"packed3_group_and_tail",
                LINE_PACKED,
                3,
                {0x05, 0x39, 0x77, 0xE0},
                {0, 1, 2, 3, 4, 5, 6, 7, 7}},
        RowCase{"packed6_masked", LINE_PACKED, 6, {0x41, 0xFF, 0x3F}, {0x01, 0x3F, 0x3F}},
        RowCase{"packed7_masked", LINE_PACKED, 7, {0x80, 0xFF}, {0x00, 0x7F}},
        RowCase{"packed8_copied", LINE_PACKED, 8, {0x00, 0x80, 0xFF}, {0x00, 0x80, 0xFF}},
        RowCase{"index3_drops_high_bits", LINE_INDEX, 3, {0x09, 0xFF, 0x07}, {1, 7, 7}},
        RowCase{"index8_unchanged", LINE_INDEX, 8, {0x00, 0x7F, 0xFF}, {0x00, 0x7F, 0xFF}},
        RowCase{"shifted4", LINE_SHIFTED, 4, {0xF0, 0x1F}, {0x0F, 0x01}},
        RowCase{"shifted1", LINE_SHIFTED, 1, {0x80, 0x7F}, {1, 0}},
        RowCase{"scaled3",
                LINE_SCALED,
                3,
                {0x00, 0x24, 0x49, 0x6D, 0x92, 0xB6, 0xDB, 0xFF, 0x20},
                {0, 1, 2, 3, 4, 5, 6, 7, 1}},
        RowCase{"scaled8_unchanged", LINE_SCALED, 8, {0x00, 0x24, 0xFF}, {0x00, 0x24, 0xFF}},
        // A format the writer does not know gives a row of index 0.
        RowCase{"format4_zeros", 4, 8, {9, 9, 9}, {0, 0, 0}},
        RowCase{"format5_zeros", 5, 2, {9, 9}, {0, 0}},
        RowCase{"format_minus1_zeros", -1, 4, {0xFF}, {0}},
        RowCase{"format_min_zeros", INT32_MIN, 1, {0xFF, 0xFF}, {0, 0}},
        RowCase{"format_max_zeros", INT32_MAX, 8, {0xFF}, {0}}),
    [](const ::testing::TestParamInfo<RowCase> &p) { return std::string(p.param.name); });

// Wide random lines, every depth and format: a line the read side made gives
// back its index row exactly, and arbitrary caller bytes never give an index
// at or above 2^depth. Neither the row's nor the line's guard bytes are
// touched, and the line is an exact-size allocation so ASan sees any read
// past it.
TEST(LineToIndexRow, ReadSideLinesComeBackAndEveryIndexFitsTheDepth) {
  std::mt19937 rng(1234);
  const int32_t widths[] = {1, 2, 3, 7, 8, 9, 17, 1000, 65535};
  for (int32_t depth = 1; depth <= 8; ++depth) {
    const auto limit = static_cast<uint32_t>(1u << depth);
    for (int32_t format = LINE_PACKED; format <= LINE_SCALED; ++format) {
      for (int32_t width : widths) {
        SCOPED_TRACE("depth " + std::to_string(depth) + " format " + std::to_string(format) +
                     " width " + std::to_string(width));
        const auto n = static_cast<size_t>(width);
        const auto lineBytes = static_cast<size_t>(GifLineBytes(format, depth, width));
        LutState state;

        Bytes row(n);
        for (auto &b : row) b = static_cast<uint8_t>(rng() % limit);
        Guarded made(lineBytes);
        uint8_t table[256] = {};
        int32_t built = 0;
        RowToLine(format, depth, table, &built, made.data(), row.data(), width);
        ASSERT_TRUE(made.UntouchedFrom(lineBytes));

        Bytes line = made.Head(lineBytes);
        Guarded back(n);
        LineToIndexRow(format, depth, back.data(), line.data(), width, &state.bits, &state.mode,
                       state.lut);
        ASSERT_EQ(back.Head(n), row);
        ASSERT_TRUE(back.UntouchedFrom(n));

        for (auto &b : line) b = static_cast<uint8_t>(rng());
        Guarded any(n);
        LineToIndexRow(format, depth, any.data(), line.data(), width, &state.bits, &state.mode,
                       state.lut);
        for (size_t i = 0; i < n; ++i) ASSERT_LT(any.bytes[i], limit) << "pixel " << i;
        ASSERT_TRUE(any.UntouchedFrom(n));
      }
    }
  }
}

// ---------------------------------------------------------------------------
// LineToRow in its general settings.

struct UnpackCase {
  const char *name;
  int32_t mode, depth, count;
  Bytes src;       // exactly the bytes the samples occupy
  Bytes expected;  // everything written; the rest stays untouched
};

void PrintTo(const UnpackCase &c, std::ostream *os) {
  *os << c.name;
}

class LineToRowCases : public ::testing::TestWithParam<UnpackCase> {};

TEST_P(LineToRowCases, WritesExactlyTheValues) {
  const UnpackCase &c = GetParam();
  Bytes src = c.src;
  Guarded dest(c.expected.size());
  LutState state;
  LineToRow(dest.data(), src.data(), c.count, c.depth, c.mode, &state.bits, &state.mode, state.lut);
  EXPECT_EQ(dest.Head(c.expected.size()), c.expected);
  EXPECT_TRUE(dest.UntouchedFrom(c.expected.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Modes, LineToRowCases,
    ::testing::Values(
        UnpackCase{"index1", 1, 1, 10, {0xB0, 0x40}, {1, 0, 1, 1, 0, 0, 0, 0, 0, 1}},
        UnpackCase{"shifted2", 2, 2, 4, {0xE4}, {0xC0, 0x80, 0x40, 0x00}},
        UnpackCase{"scaled2", 3, 2, 4, {0xE4}, {0xFF, 0xAA, 0x55, 0x00}},
        UnpackCase{"scaled2_inverted", 4096 + 3, 2, 4, {0xE4}, {0x00, 0x55, 0xAA, 0xFF}},
        UnpackCase{"index2_inverted_tail", 4096 + 1, 2, 5, {0xE4, 0xC0}, {0, 1, 2, 3, 0}},
        UnpackCase{"scaled4", 3, 4, 3, {0x1F, 0x70}, {0x11, 0xFF, 0x77}},
        UnpackCase{"shifted1_inverted", 4096 + 2, 1, 3, {0xA0}, {0x00, 0x80, 0x00}},
        UnpackCase{"raw_inverted_depth3",
                   4096,
                   3,
                   12,
                   {0x00, 0x0F, 0xF0, 0xFF, 0x5A},
                   {0xFF, 0xF0, 0x0F, 0x00, 0xA5}},
        UnpackCase{"raw_depth1", 0, 1, 9, {0x12, 0x80}, {0x12, 0x80}},
        UnpackCase{"depth8_copied", 1, 8, 3, {0x00, 0x7F, 0xFF}, {0x00, 0x7F, 0xFF}},
        UnpackCase{"depth8_inverted", 4096 + 1, 8, 3, {0x00, 0x7F, 0xFF}, {0xFF, 0x80, 0x00}},
        // 000001 000010 111111 000000 | 000101: four samples from three bytes,
        // then a last sample from one more byte.
        UnpackCase{"depth6", 1, 6, 5, {0x04, 0x2F, 0xC0, 0x14}, {1, 2, 63, 0, 5}},
        UnpackCase{"depth6_two_left", 1, 6, 6, {0x04, 0x2F, 0xC0, 0x14, 0x70}, {1, 2, 63, 0, 5, 7}},
        UnpackCase{"depth6_shifted", 2, 6, 3, {0x04, 0x2F, 0xC0}, {4, 8, 252}},
        UnpackCase{"depth16_copied", 1, 16, 2, {1, 2, 3, 4}, {1, 2, 3, 4}},
        UnpackCase{"depth32_copied", 2, 32, 1, {1, 2, 3, 4}, {1, 2, 3, 4}},
        UnpackCase{"depth3_nothing", 1, 3, 8, {0xFF, 0xFF, 0xFF}, {}},
        UnpackCase{"depth5_nothing", 1, 5, 1, {0xFF}, {}},
        UnpackCase{"depth7_nothing", 1, 7, 1, {0xFF}, {}},
        UnpackCase{"depth9_nothing", 1, 9, 1, {0xFF, 0xFF}, {}},
        UnpackCase{"depth0_nothing", 1, 0, 4, {}, {}},
        UnpackCase{"depth33_nothing", 1, 33, 1, {1, 2, 3, 4, 5}, {}},
        UnpackCase{"count0_nothing", 1, 8, 0, {}, {}},
        UnpackCase{"raw_count0_nothing", 4096, 8, 0, {}, {}}),
    [](const ::testing::TestParamInfo<UnpackCase> &p) { return std::string(p.param.name); });

// 12-bit samples come out as 16-bit words in host byte order.
TEST(LineToRow, TwelveBitSamplesBecomeWords) {
  struct {
    int32_t kind, count;
    std::vector<uint16_t> words;
  } cases[] = {
      {1, 2, {0x0ABC, 0x0123}},         {2, 2, {0xABC0, 0x1230}}, {3, 2, {0xABCA, 0x1231}},
      {1, 3, {0x0ABC, 0x0123, 0x0456}},  // an odd last sample uses 1.5 bytes
      {3, 3, {0xABCA, 0x1231, 0x4564}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.kind) + " count " + std::to_string(c.count));
    Bytes src = {0xAB, 0xC1, 0x23, 0x45, 0x60};
    src.resize(static_cast<size_t>(c.count * 12 + 7) / 8);
    const size_t bytes = c.words.size() * 2;
    Guarded dest(bytes);
    LutState state;
    LineToRow(dest.data(), src.data(), c.count, 12, c.kind, &state.bits, &state.mode, state.lut);
    std::vector<uint16_t> words(c.words.size());
    memcpy(words.data(), dest.data(), bytes);
    EXPECT_EQ(words, c.words);
    EXPECT_TRUE(dest.UntouchedFrom(bytes));
  }
}

TEST(LineToRow, TableIsKeptUntilDepthOrDirectionChanges) {
  LutState state;
  const uint8_t src[1] = {0x40};  // pixels 0 1
  uint8_t dest[2] = {};
  LineToRow(dest, src, 2, 1, 1, &state.bits, &state.mode, state.lut);
  EXPECT_EQ(state.bits, 1);
  EXPECT_EQ(state.mode, 1);
  EXPECT_EQ(dest[1], 1);

  // Same key: the table is used as it stands (marked here to show it).
  state.lut[1] = 0x55;
  LineToRow(dest, src, 2, 1, 1, &state.bits, &state.mode, state.lut);
  EXPECT_EQ(dest[1], 0x55);
  EXPECT_EQ(state.lut[1], 0x55);

  // The kind is not part of the key: kind 2 reuses the same table.
  LineToRow(dest, src, 2, 1, 2, &state.bits, &state.mode, state.lut);
  EXPECT_EQ(dest[1], 0x55);

  // Raw bytes leave the table state alone.
  LineToRow(dest, src, 2, 1, 4096, &state.bits, &state.mode, state.lut);
  EXPECT_EQ(state.mode, 1);
  EXPECT_EQ(state.lut[1], 0x55);

  // A different depth in lutBits makes the next line rebuild.
  state.bits = 2;
  LineToRow(dest, src, 2, 1, 1, &state.bits, &state.mode, state.lut);
  EXPECT_EQ(state.bits, 1);
  EXPECT_EQ(dest[1], 1);

  // So does a change of direction, which is stored in lutMode.
  LineToRow(dest, src, 2, 1, 4096 + 1, &state.bits, &state.mode, state.lut);
  EXPECT_EQ(state.mode, 0);
  EXPECT_EQ(dest[0], 1);
  EXPECT_EQ(dest[1], 0);
}

// ---------------------------------------------------------------------------
// BuildLut.

TEST(BuildLut, EntriesByKindDirectionAndDepth) {
  struct {
    int32_t kind, direction, depth;
    Bytes entries;  // entries 0 to 2^depth - 1; those above stay untouched
  } cases[] = {
      {1, 1, 2, {0, 1, 2, 3}},
      {1, 0, 2, {3, 2, 1, 0}},
      {2, 1, 1, {0x00, 0x80}},
      {2, 1, 3, {0x00, 0x20, 0x40, 0x60, 0x80, 0xA0, 0xC0, 0xE0}},
      {3, 1, 3, {0x00, 0x24, 0x49, 0x6D, 0x92, 0xB6, 0xDB, 0xFF}},
      {3, 0, 3, {0xFF, 0xDB, 0xB6, 0x92, 0x6D, 0x49, 0x24, 0x00}},
      {3,
       1,
       4,
       {0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE,
        0xFF}},
      {0, 1, 2, {}},  // other kinds fill nothing
      {4, 1, 2, {}},
      {1, 1, 9, {}},  // depths above 8 leave the table alone
      {3, 1, 0, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.kind) + " direction " + std::to_string(c.direction) +
                 " depth " + std::to_string(c.depth));
    Guarded table(256);
    BuildLut(c.kind, c.direction, c.depth, table.data());
    EXPECT_EQ(table.Head(c.entries.size()), c.entries);
    EXPECT_TRUE(table.UntouchedFrom(c.entries.size()));
  }
}

TEST(BuildLut, EightBitTablesFillAllEntries) {
  for (int32_t kind = 1; kind <= 3; ++kind) {
    uint8_t normal[256], inverted[256];
    BuildLut(kind, 1, 8, normal);
    BuildLut(kind, 0, 8, inverted);
    for (int i = 0; i < 256; ++i) {
      EXPECT_EQ(normal[i], i) << "kind " << kind;
      EXPECT_EQ(inverted[i], 255 - i) << "kind " << kind;
    }
  }
}

}  // namespace
