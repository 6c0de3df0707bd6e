// Read-side conversion of index rows into the four line formats.
#include "convert/convert.h"

#include <gtest/gtest.h>

#include "interface/iff.h"
#include "tests/test_support.h"

namespace {

using test::Bytes;

// One conversion: the row holds one index per byte, so its size is also the width in pixels. An
// empty line means that the call must write nothing.
struct Case {
  const char *name;
  int32_t format, depth;
  Bytes row;
  Bytes line;  // the bytes written; the rest of the destination stays untouched
};

class RowToLineCases : public ::testing::TestWithParam<Case> {};

// Compares the written bytes with the expected line, then checks that the rest of the destination
// still holds its fill value and that GifLineBytes predicts the same length.
TEST_P(RowToLineCases, WritesExactlyTheLine) {
  const Case &c = GetParam();
  // Eight spare bytes past the row's width, filled with 0xEE, make a write beyond the line
  // visible.
  Bytes dest(c.row.size() + 8, 0xEE);
  uint8_t table[256] = {};
  // The table and this flag start at zero in each case, so no result depends on a table left by an
  // earlier one.
  int32_t built = 0;
  RowToLine(c.format, c.depth, table, &built, dest.data(), c.row.data(),
            static_cast<int32_t>(c.row.size()));
  Bytes written(dest.begin(), dest.begin() + static_cast<long>(c.line.size()));
  EXPECT_EQ(written, c.line);
  // With an empty expected line this covers the whole destination: 11 bytes for the two cases with
  // a format outside 0 to 3.
  for (size_t i = c.line.size(); i < dest.size(); ++i) EXPECT_EQ(dest[i], 0xEE) << "byte " << i;
  if (c.format >= 0 && c.format <= 3) {
    EXPECT_EQ(GifLineBytes(c.format, c.depth, static_cast<int32_t>(c.row.size())),
              static_cast<int32_t>(c.line.size()));
  }
}

// In packed1, 20 pixels take 3 bytes: 10110000 is 0xB0, and the last four, 1010, are padded with
// zeros to 0xA0. In scaled3, index 3 gives 3 * 255 / 7 = 109.3, rounded to 0x6D. The case names
// become test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Formats, RowToLineCases,
    ::testing::Values(
        Case{"packed1",
             LINE_PACKED,
             1,
             {1, 0, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 0},
             {0xB0, 0xFF, 0xA0}},
        Case{"packed2", LINE_PACKED, 2, {3, 2, 1, 0, 3}, {0xE4, 0xC0}},
        Case{"packed4", LINE_PACKED, 4, {1, 2, 15}, {0x12, 0xF0}},
        // 3-bit indices packed most significant first: 001 010 111 000 001 -> 00101011 10000010
        Case{"packed3", LINE_PACKED, 3, {1, 2, 7, 0, 1}, {0x2B, 0x82}},
        Case{"packed3_full_bytes", LINE_PACKED, 3, {7, 7, 7, 7, 7, 7, 7, 7}, {0xFF, 0xFF, 0xFF}},
        Case{"packed6_copied", LINE_PACKED, 6, {1, 2, 63}, {1, 2, 63}},
        Case{"packed8_copied", LINE_PACKED, 8, {0, 200, 255}, {0, 200, 255}},
        // Stray values above the depth stay inside their own pixel.
        Case{"packed1_masks_stray_values", LINE_PACKED, 1, {3, 0, 0, 0, 0, 0, 0, 2}, {0x80}},
        Case{"index3", LINE_INDEX, 3, {1, 2, 7}, {1, 2, 7}},
        Case{"shifted4", LINE_SHIFTED, 4, {1, 15, 16}, {0x10, 0xF0, 0x00}},
        Case{"shifted1", LINE_SHIFTED, 1, {1, 0}, {0x80, 0x00}},
        Case{"shifted8", LINE_SHIFTED, 8, {9, 255}, {9, 255}},
        Case{"scaled3",
             LINE_SCALED,
             3,
             {0, 1, 2, 3, 4, 5, 6, 7},
             {0x00, 0x24, 0x49, 0x6D, 0x92, 0xB6, 0xDB, 0xFF}},
        Case{"scaled3_stray", LINE_SCALED, 3, {8, 200}, {0, 0}},
        Case{"scaled1", LINE_SCALED, 1, {0, 1}, {0, 255}},
        Case{"scaled2", LINE_SCALED, 2, {0, 1, 2, 3}, {0, 85, 170, 255}},
        Case{"scaled4", LINE_SCALED, 4, {1, 15}, {17, 255}},
        Case{"scaled8_identity", LINE_SCALED, 8, {0, 1, 128, 255}, {0, 1, 128, 255}},
        Case{"format4_writes_nothing", 4, 8, {1, 2, 3}, {}},
        Case{"format_minus1_writes_nothing", -1, 8, {1, 2, 3}, {}}),
    [](const ::testing::TestParamInfo<Case> &info) { return std::string(info.param.name); });

TEST(RowToLine, ShiftedAndScaledValuesGiveTheIndexBack) {
  // Shifting a LINE_SHIFTED or LINE_SCALED value right by 8 - depth gives the
  // index: the write side takes lines back that way.
  for (int32_t depth = 1; depth <= 8; ++depth) {
    Bytes row;
    // The int counter matters at depth 8, where it must reach 256; a uint8_t would wrap to 0 and
    // never end the loop.
    for (int i = 0; i < (1 << depth); ++i) row.push_back(static_cast<uint8_t>(i));
    for (int32_t format : {LINE_SHIFTED, LINE_SCALED}) {
      Bytes line(row.size());
      uint8_t table[256] = {};
      int32_t built = 0;
      RowToLine(format, depth, table, &built, line.data(), row.data(),
                static_cast<int32_t>(row.size()));
      for (size_t i = 0; i < row.size(); ++i) {
        // At depth 3, index 3 is 96 when shifted and 109 when scaled; both give 3 after a right
        // shift by 5.
        EXPECT_EQ(line[i] >> (8 - depth), row[i]) << "depth " << depth << " format " << format;
      }
    }
  }
}

TEST(RowToLine, LineBytesByFormatAndDepth) {
  // Packed depth 3 at width 5 needs 15 bits, so 2 bytes, while depth 5 takes a whole byte per
  // pixel. At width 65535 and depth 4 the bit count is 262140, too large for 16-bit arithmetic,
  // and rounds up to 32768 bytes.
  struct {
    int32_t format, depth, width, bytes;
  } cases[] = {
      {LINE_PACKED, 1, 20, 3},       {LINE_PACKED, 2, 20, 5},        {LINE_PACKED, 4, 20, 10},
      {LINE_PACKED, 8, 20, 20},      {LINE_PACKED, 3, 5, 2},         {LINE_PACKED, 5, 20, 20},
      {LINE_INDEX, 1, 20, 20},       {LINE_SHIFTED, 2, 20, 20},      {LINE_SCALED, 4, 20, 20},
      {LINE_PACKED, 1, 65535, 8192}, {LINE_PACKED, 4, 65535, 32768},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(GifLineBytes(c.format, c.depth, c.width), c.bytes)
        << c.format << " " << c.depth << " " << c.width;
  }
}

}  // namespace
