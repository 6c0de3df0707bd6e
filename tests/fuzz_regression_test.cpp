// Every input kept in tests/data/fuzz/<target>/ (inputs the fuzzers once
// found failing, and a few hand-made ones) run through the same check as
// the fuzz target: fuzz/read_check.h, fuzz/write_check.h, fuzz/codec_check.h.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/codec_check.h"
#include "fuzz/read_check.h"
#include "fuzz/write_check.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;

using CheckFn = std::string (*)(const uint8_t *, size_t);

struct Target {
  const char *name;
  CheckFn check;
};

const Target kTargets[] = {
    {"read", fuzzcheck::CheckReadInput},
    {"write", fuzzcheck::CheckWriteInput},
    {"codec", fuzzcheck::CheckCodecInput},
};

std::vector<std::string> InputsOf(const std::string &target) {
  std::vector<std::string> paths;
  const fs::path dir = fs::path(RASGIF_TEST_DATA) / "fuzz" / target;
  if (!fs::is_directory(dir)) return paths;
  for (const auto &entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file()) paths.push_back(entry.path().string());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

class FuzzRegression : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzRegression, KeptInputsPassTheCheck) {
  const Target &target = GetParam();
  const std::vector<std::string> inputs = InputsOf(target.name);
  ASSERT_FALSE(inputs.empty()) << "no inputs in tests/data/fuzz/" << target.name;
  for (const std::string &path : inputs) {
    const test::Bytes bytes = test::ReadFile(path);
    ASSERT_FALSE(bytes.empty()) << path;
    EXPECT_EQ(target.check(bytes.data(), bytes.size()), "") << fs::path(path).filename().string();
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegression, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<Target> &info) {
                           return std::string(info.param.name);
                         });

// The checks themselves notice faults: a file read back that lacks its
// rows, a codec stream cut short, an input whose open must fail.
TEST(FuzzChecks, ReadCheckPassesOnAWrittenFileAndItsCuts) {
  test::GifPlan plan;
  plan.width = 7;
  plan.height = 5;
  plan.interlaced = true;
  const test::Bytes gif = test::BuildGif(plan);
  // Every row in LINE_INDEX, back to the start, every row in each format.
  const test::Bytes ops = {3, 1, 0, 248, 2, 2, 0, 0, 3, 0, 0, 248, 2, 0, 0, 0x80,
                           3, 2, 0, 248, 2, 2, 0, 0, 3, 3, 0, 248, 5, 0, 6, 0};
  for (size_t cut = gif.size(); cut > 0; --cut) {
    test::Bytes input = {0, 1, static_cast<uint8_t>(ops.size())};
    input.insert(input.end(), ops.begin(), ops.end());
    input.insert(input.end(), gif.begin(), gif.begin() + static_cast<long>(cut));
    EXPECT_EQ(fuzzcheck::CheckReadInput(input.data(), input.size()), "") << "cut at " << cut;
  }
}

TEST(FuzzChecks, ReferenceReadStopsWhereTheDataDoes) {
  test::GifPlan plan;
  plan.width = 4;
  plan.height = 6;
  plan.pixels = test::DefaultPixels(4, 3, 2);  // half the rows
  const fuzzcheck::ReadReference ref = fuzzcheck::ReadReferenceOf(test::BuildGif(plan));
  ASSERT_GT(ref.openResult, 0);
  EXPECT_EQ(ref.knownRows, 3);
  EXPECT_EQ(ref.stopRow, 3);
  EXPECT_EQ(ref.stopCode, IFF_ERR_DATA);
  EXPECT_EQ(ref.rows, test::DefaultPixels(4, 3, 2));
}

// Found by the reading fuzzer: a comment walk that failed (here its first
// seek) left the text empty, the size query said 1, and the hand-out walked
// again through the recovered stream and wrote the whole text into the
// caller's one byte. A failed walk is now final.
TEST(FuzzFindings, CommentSizeHoldsAfterAFailedWalk) {
  test::GifPlan plan;
  plan.afterImage = test::Extension(0xFE, test::Bytes(40, 'c'));
  // The open seeks once (to learn where the image data starts); the walk's
  // first seek is the second.
  fuzzcheck::MemStream stream(test::BuildGif(plan), fuzzcheck::Fault::kSeekFails, 2);
  IffImageInfo info = {};
  const int32_t h = stream.OpenHandle(IFFM_READ, &info);
  ASSERT_GT(h, 0);
  uint16_t size = 0;
  ASSERT_EQ(IFFControl(h, IFFC_COMMENT | IFFC_QUERY, 0, 0, &size), IFF_OK);
  ASSERT_TRUE(stream.faultHit) << "the walk did not meet the failing seek";
  std::vector<char> text(size + 64u, '\x7F');
  ASSERT_EQ(IFFControl(h, IFFC_COMMENT, 0, 0, text.data()), IFF_OK);
  EXPECT_EQ(strlen(text.data()) + 1, size);
  EXPECT_EQ(text[size], '\x7F') << "written past the size the query gave";
  EXPECT_EQ(IFFClose(h), IFF_ERR_SEEK);
}

TEST(FuzzChecks, LineModelMatchesTheFormats) {
  const uint8_t row[] = {1, 0, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 0};
  EXPECT_EQ(fuzzcheck::ModelRowToLine(LINE_PACKED, 1, row, 20), (test::Bytes{0xB0, 0xFF, 0xA0}));
  const uint8_t three[] = {1, 2, 7};
  EXPECT_EQ(fuzzcheck::ModelRowToLine(LINE_SHIFTED, 3, three, 3), (test::Bytes{0x20, 0x40, 0xE0}));
  EXPECT_EQ(fuzzcheck::ModelRowToLine(LINE_SCALED, 3, three, 3), (test::Bytes{36, 73, 255}));
  EXPECT_EQ(fuzzcheck::ModelRowToLine(LINE_PACKED, 3, three, 3), (test::Bytes{0x2B, 0x80}));
  const test::Bytes line = fuzzcheck::ModelRowToLine(LINE_PACKED, 3, three, 3);
  EXPECT_EQ(fuzzcheck::ModelLineToRow(LINE_PACKED, 3, line.data(), 3), (test::Bytes{1, 2, 7}));
  const uint8_t scaled[] = {0, 36, 73, 109, 146, 182, 219, 255};
  EXPECT_EQ(fuzzcheck::ModelLineToRow(LINE_SCALED, 3, scaled, 8),
            (test::Bytes{0, 1, 2, 3, 4, 5, 6, 7}));
}

}  // namespace
