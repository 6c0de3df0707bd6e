// Every image of a file: the count, the move to an image, its description,
// colour table, rows, place, transparency and timing, and the file's loop
// count; checked against giflib on files made here and on the public corpus,
// in any order of moves, and on files damaged after some images.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "interface/handle.h"
#include "platform/platform.h"
#include "reader/reader.h"
#include "test_support.h"
#include "tests/giflib_oracle.h"

namespace {

using test::AnimationPlan;
using test::Bytes;
using test::Describe;
using test::Frame;
using test::FramePlan;
using test::SameImage;

// The rows of the selected image, one call per row.
Bytes ReadRows(int32_t h, const IffImageInfo &info, int32_t *rc) {
  Bytes rows(static_cast<size_t>(info.width) * static_cast<size_t>(info.height));
  *rc = IFFControl(h, IFFC_LINEFORMAT, LINE_INDEX, 0, nullptr);
  for (int32_t y = 0; *rc == IFF_OK && y < info.height; ++y)
    *rc = IFFGetLine(h, 1, rows.data() + static_cast<size_t>(y) * static_cast<size_t>(info.width));
  return rows;
}

// Selects image k and reads all of it.
Frame ModuleFrame(int32_t h, int32_t k, int32_t *rc) {
  Frame f;
  *rc = IFFControl(h, IFFC_SELECTIMAGE, k, 0, &f.info);
  if (*rc != IFF_OK) return f;
  *rc = IFFControl(h, IFFC_FRAMEINFO, 0, 0, &f.frame);
  if (*rc != IFF_OK) return f;
  f.rows = ReadRows(h, f.info, rc);
  if (*rc != IFF_OK) return f;
  Bytes palette(768);
  IFFControl(h, IFFC_LINEFORMAT, LINE_INDEX, 0, nullptr);
  if (IFFControl(h, IFFC_PALETTE, 0, 0, palette.data()) == IFF_OK)
    f.palette.assign(palette.begin(), palette.begin() + (3 << f.info.bitsPerPixel));
  return f;
}

// Every image of the file, selected in the given order; stops at the first
// failure, whose code goes to *rc.
std::vector<Frame> ModuleRead(const Bytes &file, std::vector<int32_t> order, int32_t *rc,
                              int32_t *count) {
  std::vector<Frame> frames;
  IffImageInfo info = {};
  const int32_t h = test::OpenMemory(file, &info);
  *rc = h > 0 ? IFF_OK : -h;
  if (h <= 0) return frames;
  *rc = IFFControl(h, IFFC_IMAGECOUNT, 0, 0, count);
  if (*rc == IFF_OK) {
    if (order.empty()) {
      for (int32_t k = 0; k < *count; ++k) order.push_back(k);
    }
    frames.resize(static_cast<size_t>(*count));
    for (int32_t k : order) {
      frames[static_cast<size_t>(k)] = ModuleFrame(h, k, rc);
      if (*rc != IFF_OK) break;
    }
  }
  const int32_t closed = IFFClose(h);
  if (*rc == IFF_OK) *rc = closed;
  return frames;
}

#if RASGIF_HAVE_GIFLIB
void ExpectAsGiflib(const Bytes &file, const std::vector<int32_t> &order = {}) {
  const test::Oracle o = test::GiflibSlurp(file);
  ASSERT_TRUE(o.complete) << "giflib does not read the file";
  int32_t rc = IFF_OK;
  int32_t count = -1;
  const std::vector<Frame> frames = ModuleRead(file, order, &rc, &count);
  ASSERT_EQ(rc, IFF_OK);
  ASSERT_EQ(count, o.count);
  for (size_t k = 0; k < frames.size(); ++k) {
    SCOPED_TRACE("image " + std::to_string(k));
    const Frame &m = frames[k];
    const Frame &g = o.frames[k];
    EXPECT_TRUE(SameImage(m.info, g.info)) << Describe(m.info) << "\ngiflib: " << Describe(g.info);
    EXPECT_TRUE(test::SameFrame(m.frame, g.frame))
        << Describe(m.frame) << "\ngiflib: " << Describe(g.frame);
    EXPECT_EQ(m.palette, g.palette);
    EXPECT_TRUE(m.rows == g.rows) << "rows differ";
  }
}
#endif  // RASGIF_HAVE_GIFLIB

// ---------------------------------------------------------------------------
// Files made here.

FramePlan Image(int left, int top, int width, int height) {
  FramePlan f;
  f.left = left;
  f.top = top;
  f.width = width;
  f.height = height;
  return f;
}

FramePlan Controlled(FramePlan f, int disposal, int delay, int transparent) {
  f.disposal = disposal;
  f.delay = delay;
  f.transparent = transparent;
  return f;
}

struct MadeCase {
  const char *name;
  AnimationPlan plan;
};

std::vector<MadeCase> MadeCases() {
  std::vector<MadeCase> cases;
  {
    AnimationPlan a;  // every disposal, transparency and delay, local tables of several depths
    a.width = 20;
    a.height = 12;
    a.afterScreen = test::LoopBlock(0);
    for (int k = 0; k < 8; ++k) {
      FramePlan f =
          Controlled(Image(k, k / 2, 20 - 2 * k, 12 - k), k, 10 * k + 3, k % 3 == 0 ? -1 : k);
      f.localDepth = k % 4 == 0 ? 0 : k % 8 + 1;
      a.frames.push_back(f);
    }
    cases.push_back({"EveryDisposalLocalTables", a});
  }
  {
    AnimationPlan a;  // the later images interlaced, wider and taller than the first
    a.width = 300;
    a.height = 40;
    a.depth = 8;
    a.afterScreen = test::LoopBlock(7, "ANIMEXTS1.0");
    a.frames = {Image(0, 0, 3, 2), Image(0, 0, 300, 40), Image(5, 3, 17, 37), Image(299, 39, 1, 1)};
    a.frames[1].interlaced = true;
    a.frames[2].interlaced = true;
    a.frames[2].localDepth = 1;
    a.frames[3].interlaced = true;
    cases.push_back({"InterlacedLaterImages", a});
  }
  {
    AnimationPlan a;  // GIF87a: no extensions, several images
    a.version = "87a";
    a.depth = 2;
    a.background = 3;
    a.frames = {Image(0, 0, 8, 6), Image(1, 1, 4, 4), Image(2, 0, 6, 3)};
    a.frames[1].localDepth = 5;
    cases.push_back({"Gif87aSeveralImages", a});
  }
  {
    AnimationPlan a;  // no global table: local tables, and one image without any table
    a.globalTable = false;
    a.depth = 4;
    a.frames = {Image(0, 0, 8, 6), Image(0, 0, 5, 5), Image(3, 2, 5, 4)};
    a.frames[0].localDepth = 2;
    a.frames[2].localDepth = 7;
    cases.push_back({"NoGlobalTable", a});
  }
  {
    AnimationPlan a;  // control blocks: several before one image (the last counts), none
                      // before the next (nothing carries over), a loop block after the images
    a.frames = {Image(0, 0, 8, 6), Image(0, 0, 8, 6), Image(0, 0, 8, 6)};
    a.frames[0] = Controlled(a.frames[0], 2, 50, 1);
    a.frames[0].before = test::ControlBlock(3, 70, 4);
    a.frames[2].before =
        test::Cat({test::ControlBlock(1, 5, -1), test::ControlBlock(3, 65535, 255)});
    a.afterImages = test::Cat({test::LoopBlock(65535), test::LoopBlock(3)});
    cases.push_back({"ControlBlocksAndALateLoopBlock", a});
  }
  {
    AnimationPlan a;  // comments, unknown extensions, plain text and application blocks between
                      // the images; two loop blocks, the first counts
    a.afterScreen = test::Cat({test::Extension(0xFE, test::Text("a comment")),
                               test::Extension(0xFF, test::Text("XMP DataXMP more data")),
                               test::LoopBlock(2), test::LoopBlock(9)});
    a.frames = {Image(0, 0, 8, 6), Image(2, 2, 3, 3)};
    a.frames[1].before =
        test::Cat({test::Extension(0x01, Bytes(13, 7)), test::Extension(0x42, Bytes(40, 0x2C), 9),
                   test::Extension(0xFE, test::Text("another"))});
    a.frames[1].minCodeSize = 8;
    cases.push_back({"ExtensionsBetweenImages", a});
  }
  return cases;
}

void PrintTo(const MadeCase &c, std::ostream *os) {
  *os << c.name;
}

class MadeFile : public testing::TestWithParam<MadeCase> {};

#if RASGIF_HAVE_GIFLIB
TEST_P(MadeFile, EveryImageReadsAsGiflibReadsIt) {
  ExpectAsGiflib(test::BuildAnimation(GetParam().plan));
}

#endif

// Moving back through the images gives what a straight walk through them
// gives, and the count is the file's.
TEST_P(MadeFile, ImagesReadTheSameInReverseOrder) {
  const Bytes file = test::BuildAnimation(GetParam().plan);
  const auto images = static_cast<int32_t>(GetParam().plan.frames.size());
  std::vector<int32_t> order;
  for (int32_t k = images - 1; k >= 0; --k) order.push_back(k);
  int32_t rc = IFF_OK;
  int32_t count = -1;
  const std::vector<Frame> straight = ModuleRead(file, {}, &rc, &count);
  ASSERT_EQ(rc, IFF_OK);
  ASSERT_EQ(count, images);
  const std::vector<Frame> reverse = ModuleRead(file, order, &rc, &count);
  ASSERT_EQ(rc, IFF_OK);
  for (int32_t k = 0; k < images; ++k) {
    const Frame &a = straight[static_cast<size_t>(k)];
    const Frame &b = reverse[static_cast<size_t>(k)];
    EXPECT_TRUE(SameImage(a.info, b.info)) << k;
    EXPECT_EQ(memcmp(&a.frame, &b.frame, sizeof(a.frame)), 0) << k;
    EXPECT_EQ(a.palette, b.palette) << k;
    EXPECT_TRUE(a.rows == b.rows) << k;
    EXPECT_EQ(a.rows.size(),
              static_cast<size_t>(a.info.width) * static_cast<size_t>(a.info.height));
  }
}

INSTANTIATE_TEST_SUITE_P(Images, MadeFile, testing::ValuesIn(MadeCases()),
                         [](const testing::TestParamInfo<MadeCase> &info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------------------
// The public corpus: every file that giflib reads whole reads the same here,
// image by image. The others (damaged, or irregular in ways giflib refuses)
// are read as far as they go: every image that can be selected, to the first
// failure, with nothing that the sanitizers catch.
class CorpusImages : public testing::TestWithParam<std::string> {};

TEST_P(CorpusImages, EveryImageAsGiflibReadsIt) {
  if (GetParam().empty()) GTEST_SKIP() << "no corpus beside the project";
  const Bytes file = test::ReadFile(test::CorpusDir() + "/" + GetParam());
  ASSERT_FALSE(file.empty());
#if RASGIF_HAVE_GIFLIB
  if (test::GiflibSlurp(file).complete) {
    ExpectAsGiflib(file);
    return;
  }
#endif
  IffImageInfo info = {};
  const int32_t h = test::OpenMemory(file, &info);
  if (h <= 0) return;
  int32_t count = -1;
  IFFControl(h, IFFC_IMAGECOUNT, 0, 0, &count);
  for (int32_t k = count - 1; k >= 0; --k) {
    int32_t rc = IFF_OK;
    ModuleFrame(h, k, &rc);
  }
  IFFClose(h);
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusImages, testing::ValuesIn(test::CorpusFiles(".gif")),
                         test::CorpusTestName());

// ---------------------------------------------------------------------------
// Moves in any order, with reads and seeks of part of an image between
// them, hand out the rows of a straight read.
TEST(ImageMoves, AnyOrderGivesTheRowsOfAStraightRead) {
  AnimationPlan a = MadeCases()[1].plan;  // interlaced images of several sizes
  a.frames.push_back(Image(0, 0, 300, 40));
  a.frames.back().pixels = test::DefaultPixels(300, 40, 8);
  const Bytes file = test::BuildAnimation(a);
  int32_t rc = IFF_OK;
  int32_t count = 0;
  const std::vector<Frame> straight = ModuleRead(file, {}, &rc, &count);
  ASSERT_EQ(rc, IFF_OK);
  ASSERT_EQ(count, 5);

  IffImageInfo info = {};
  const int32_t h = test::OpenMemory(file, &info);
  ASSERT_GT(h, 0);
  ASSERT_EQ(IFFControl(h, IFFC_LINEFORMAT, LINE_INDEX, 0, nullptr), IFF_OK);
  uint32_t state = 7;
  auto next = [&state](uint32_t bound) {
    state = state * 1103515245u + 12345u;
    return (state >> 8) % bound;
  };
  int32_t selected = 0;
  int32_t line = 0;
  for (int step = 0; step < 400; ++step) {
    const uint32_t what = next(4);
    if (what == 0) {
      selected = static_cast<int32_t>(next(5));
      IffImageInfo moved = {};
      ASSERT_EQ(IFFControl(h, IFFC_SELECTIMAGE, selected, 0, &moved), IFF_OK);
      ASSERT_TRUE(SameImage(moved, straight[static_cast<size_t>(selected)].info));
      line = 0;
    } else {
      const Frame &f = straight[static_cast<size_t>(selected)];
      if (what == 1) {
        line = static_cast<int32_t>(next(static_cast<uint32_t>(f.info.height)));
        ASSERT_EQ(IFFSeek(h, line), IFF_OK);
      }
      const auto width = static_cast<size_t>(f.info.width);
      const int32_t rows =
          static_cast<int32_t>(next(static_cast<uint32_t>(f.info.height - line))) + 1;
      if (line >= f.info.height) continue;
      Bytes got(width * static_cast<size_t>(rows));
      ASSERT_EQ(IFFGetLine(h, rows, got.data()), IFF_OK);
      ASSERT_TRUE(
          std::equal(got.begin(), got.end(), f.rows.begin() + static_cast<long>(width * line)))
          << "image " << selected << " rows from " << line;
      line += rows;
      if (line == f.info.height) line = 0, IFFSeek(h, 0);
    }
  }
  EXPECT_EQ(IFFClose(h), IFF_OK);
}

// The image walk in the middle of a long image puts the stream back: the
// rows after it are those of a straight read.
TEST(ImageMoves, CountInTheMiddleOfAnImageLeavesItsRows) {
  AnimationPlan a;
  a.width = 300;
  a.height = 400;
  a.depth = 8;
  a.frames = {Image(0, 0, 300, 400), Image(10, 10, 5, 5)};
  a.frames[0].pixels = test::DefaultPixels(300, 400, 8);  // literal codes: several refills
  a.frames[1].disposal = 3;
  a.frames[1].delay = 9;
  const Bytes file = test::BuildAnimation(a);
  IffImageInfo info = {};
  const int32_t h = test::OpenMemory(file, &info);
  ASSERT_GT(h, 0);
  ASSERT_EQ(IFFControl(h, IFFC_LINEFORMAT, LINE_INDEX, 0, nullptr), IFF_OK);
  Bytes rows(300 * 400);
  ASSERT_EQ(IFFGetLine(h, 250, rows.data()), IFF_OK);
  int32_t count = 0;
  ASSERT_EQ(IFFControl(h, IFFC_IMAGECOUNT, 0, 0, &count), IFF_OK);
  EXPECT_EQ(count, 2);
  IffFrameInfo frame = {};
  ASSERT_EQ(IFFControl(h, IFFC_FRAMEINFO, 0, 0, &frame), IFF_OK);
  EXPECT_EQ(frame.disposal, 0);
  EXPECT_EQ(frame.loopCount, -1);
  ASSERT_EQ(IFFGetLine(h, 150, rows.data() + 250 * 300), IFF_OK);
  EXPECT_TRUE(rows == a.frames[0].pixels);
  ASSERT_EQ(IFFControl(h, IFFC_SELECTIMAGE, 1, 0, &info), IFF_OK);
  ASSERT_EQ(IFFControl(h, IFFC_FRAMEINFO, 0, 0, &frame), IFF_OK);
  EXPECT_EQ(frame.disposal, 3);
  EXPECT_EQ(frame.delay, 9);
  EXPECT_EQ(IFFClose(h), IFF_OK);
}

// More images than a control value can number: all are counted, the first
// 65536 can be selected, and the table of their starts stops growing there.
TEST(ImageMoves, ManyImagesKeepABoundedTable) {
  AnimationPlan a;
  a.width = 256;
  a.height = 1;
  a.depth = 1;
  a.frames.resize(70000);
  for (size_t k = 0; k < a.frames.size(); ++k) {
    a.frames[k].left = static_cast<int>(k % 256);
    a.frames[k].width = 1;
    a.frames[k].height = 1;
    a.frames[k].pixels = {static_cast<uint8_t>(k % 2)};
  }
  const Bytes file = test::BuildAnimation(a);
  IffImageInfo info = {};
  const int32_t h = test::OpenMemory(file, &info);
  ASSERT_GT(h, 0);
  int32_t count = 0;
  ASSERT_EQ(IFFControl(h, IFFC_IMAGECOUNT, 0, 0, &count), IFF_OK);
  EXPECT_EQ(count, 70000);
  EXPECT_LE(GifHandleFind(h)->imageSlots, kGifImageEntries);
  for (int32_t k : {65535, 1, 40000, 0}) {
    ASSERT_EQ(IFFControl(h, IFFC_SELECTIMAGE, k, 0, &info), IFF_OK) << k;
    IffFrameInfo frame = {};
    ASSERT_EQ(IFFControl(h, IFFC_FRAMEINFO, 0, 0, &frame), IFF_OK);
    EXPECT_EQ(frame.left, k % 256);
    uint8_t pixel = 9;
    ASSERT_EQ(IFFControl(h, IFFC_LINEFORMAT, LINE_INDEX, 0, nullptr), IFF_OK);
    ASSERT_EQ(IFFGetLine(h, 1, &pixel), IFF_OK);
    EXPECT_EQ(pixel, k % 2);
  }
  EXPECT_EQ(IFFClose(h), IFF_OK);
}

// An extension without sub-blocks (label, then the terminator at once) ends
// where it stands: the images after it are counted and read. (giflib reads
// on into the next block as if it were the extension's data.)
TEST(ImageMoves, ExtensionWithoutSubBlocksEndsAtItsTerminator) {
  AnimationPlan a;
  a.frames = {Image(0, 0, 8, 6), Image(1, 1, 3, 2), Image(0, 0, 8, 6)};
  a.frames[1].before = {0x21, 0xFE, 0x00};
  a.frames[2].before = test::Cat({{0x21, 0x01, 0x00}, test::ControlBlock(2, 7, 1)});
  const Bytes file = test::BuildAnimation(a);
  int32_t rc = IFF_OK;
  int32_t count = 0;
  const std::vector<Frame> frames = ModuleRead(file, {}, &rc, &count);
  ASSERT_EQ(rc, IFF_OK);
  ASSERT_EQ(count, 3);
  for (int32_t k = 0; k < 3; ++k) {
    const FramePlan &f = a.frames[static_cast<size_t>(k)];
    EXPECT_TRUE(frames[static_cast<size_t>(k)].rows == test::FramePixels(k, f.width, f.height, 3));
  }
  EXPECT_EQ(frames[2].frame.disposal, 2);
  EXPECT_EQ(frames[2].frame.delay, 7);
  EXPECT_EQ(frames[2].frame.transparent, 1);
#if RASGIF_HAVE_GIFLIB
  EXPECT_FALSE(test::GiflibSlurp(file).complete) << "the oracle would misjudge this file";
#endif
}

// ---------------------------------------------------------------------------
// Refusals, and what they leave.
TEST(ImageMoves, RefusalsChangeNothing) {
  AnimationPlan a = MadeCases()[2].plan;  // three images
  const Bytes file = test::BuildAnimation(a);
  IffImageInfo info = {};
  const int32_t h = test::OpenMemory(file, &info);
  ASSERT_GT(h, 0);
  Bytes rows(48);
  ASSERT_EQ(IFFControl(h, IFFC_LINEFORMAT, LINE_INDEX, 0, nullptr), IFF_OK);
  ASSERT_EQ(IFFGetLine(h, 1, rows.data()), IFF_OK);  // row 0 of the first image
  IffImageInfo untouched = {};
  untouched.width = -5;
  IffImageInfo probe = untouched;
  EXPECT_EQ(IFFControl(h, IFFC_SELECTIMAGE, 3, 0, &probe), IFF_ERR_PARAM);
  EXPECT_EQ(IFFControl(h, IFFC_SELECTIMAGE, 0xFFFF, 0, &probe), IFF_ERR_PARAM);
  EXPECT_EQ(IFFControl(h, IFFC_SELECTIMAGE, -1, 0, &probe), IFF_ERR_PARAM);
  EXPECT_EQ(probe.width, -5);
  // The read goes on with row 1 of the first image.
  ASSERT_EQ(IFFGetLine(h, 1, rows.data()), IFF_OK);
  const Bytes pixels = test::FramePixels(0, 8, 6, 2);
  EXPECT_TRUE(std::equal(rows.begin(), rows.begin() + 8, pixels.begin() + 8));
  // The value's high bits are not part of the number; the query bit is
  // not looked at; codes between the old and new ones stay refused.
  EXPECT_EQ(IFFControl(h, IFFC_SELECTIMAGE | IFFC_QUERY, 0x10001, 0, &probe), IFF_OK);
  EXPECT_EQ(probe.width, 4);
  int32_t count = 0;
  EXPECT_EQ(IFFControl(h, IFFC_IMAGECOUNT | IFFC_QUERY, 0, 0, &count), IFF_OK);
  EXPECT_EQ(count, 3);
  for (int32_t code : {5, 15, 20, 0x10010})
    EXPECT_EQ(IFFControl(h, code, 0, 0, &count), IFF_ERR_PARAM) << code;
  EXPECT_EQ(IFFControl(h, IFFC_IMAGECOUNT, 0, 0, nullptr), IFF_ERR_HANDLE);
  EXPECT_EQ(IFFControl(h, IFFC_FRAMEINFO, 0, 0, nullptr), IFF_ERR_HANDLE);
  EXPECT_EQ(IFFControl(h, IFFC_NEXTIMAGE, 0, 0, &probe), IFF_ERR_STATE);
  EXPECT_EQ(IFFClose(h), IFF_OK);
}

// A write handle has no images to count or select.
TEST(ImageMoves, WriteHandlesRefuseTheReadOperations) {
  IffImageInfo info = {0, 4, 4, IMG_GRAY, 4, 1, 0};
  test::MemFile *mem = test::MemStreams::Use({});
  (void)mem;
  const int32_t h = IFFOpen(test::MemStreams::Procs(), IFFM_WRITE | IFFM_USERPROCS, &info);
  ASSERT_GT(h, 0);
  int32_t count = 0;
  EXPECT_EQ(IFFControl(h, IFFC_IMAGECOUNT, 0, 0, &count), IFF_ERR_STATE);
  EXPECT_EQ(IFFControl(h, IFFC_SELECTIMAGE, 0, 0, nullptr), IFF_ERR_STATE);
  EXPECT_EQ(IFFClose(h), IFF_OK);
}

// ---------------------------------------------------------------------------
// Damage after some images harms none of the images before it: the count
// holds the images whose descriptor could be read, and says that the walk
// failed; each image reads as far as its own data goes.
constexpr size_t kInLastDescriptor = ~size_t{0};

struct DamageCase {
  const char *name;
  size_t cutFromEnd;              // bytes cut off the end of the file, or kInLastDescriptor
  int badImage;                   // image whose code stream is corrupt, -1: none
  int32_t count;                  // images counted
  int32_t walk;                   // what the count answers
  std::vector<int32_t> readings;  // what reading each counted image gives
  int32_t close;
};

void PrintTo(const DamageCase &c, std::ostream *os) {
  *os << c.name;
}

class DamagedFile : public testing::TestWithParam<DamageCase> {};

TEST_P(DamagedFile, ImagesBeforeTheDamageRead) {
  const DamageCase &c = GetParam();
  AnimationPlan a;
  a.frames = {Image(0, 0, 8, 6), Image(1, 1, 5, 4), Image(0, 0, 8, 6)};
  // A code past the table right after the clear code.
  if (c.badImage >= 0) a.frames[static_cast<size_t>(c.badImage)].codeStream = {0xF8, 0xFF};
  Bytes file = test::BuildAnimation(a);
  if (c.cutFromEnd == kInLastDescriptor) {
    AnimationPlan firstTwo = a;
    firstTwo.frames.pop_back();
    firstTwo.trailer = false;
    file.resize(test::BuildAnimation(firstTwo).size() + 5);
  } else {
    file.resize(file.size() - c.cutFromEnd);
  }

  IffImageInfo info = {};
  const int32_t h = test::OpenMemory(file, &info);
  ASSERT_GT(h, 0);
  int32_t count = -1;
  EXPECT_EQ(IFFControl(h, IFFC_IMAGECOUNT, 0, 0, &count), c.walk);
  ASSERT_EQ(count, c.count);
  ASSERT_EQ(c.readings.size(), static_cast<size_t>(count));
  for (int32_t k = 0; k < count; ++k) {
    int32_t rc = IFF_OK;
    const Frame f = ModuleFrame(h, k, &rc);
    EXPECT_EQ(rc, c.readings[static_cast<size_t>(k)]) << "image " << k;
    if (rc == IFF_OK) EXPECT_TRUE(f.rows == test::FramePixels(k, f.info.width, f.info.height, 3));
  }
  // Past the images found: the walk's failure, or a number too high.
  IffImageInfo probe = {};
  EXPECT_EQ(IFFControl(h, IFFC_SELECTIMAGE, count, 0, &probe),
            c.walk == IFF_OK ? IFF_ERR_PARAM : c.walk);
  EXPECT_EQ(IFFClose(h), c.close);
}

const DamageCase kDamage[] = {
    {"NoTrailer", 1, -1, 3, IFF_ERR_READ, {IFF_OK, IFF_OK, IFF_OK}, IFF_OK},
    {"CutInTheLastImagesData",
     6,
     -1,
     3,
     IFF_ERR_READ,
     {IFF_OK, IFF_OK, IFF_ERR_READ},
     IFF_ERR_READ},
    {"CutInTheLastDescriptor", kInLastDescriptor, -1, 2, IFF_ERR_READ, {IFF_OK, IFF_OK}, IFF_OK},
    {"CorruptCodesInTheMiddleImage", 0, 1, 3, IFF_OK, {IFF_OK, IFF_ERR_DATA, IFF_OK}, IFF_ERR_DATA},
};

INSTANTIATE_TEST_SUITE_P(Images, DamagedFile, testing::ValuesIn(kDamage),
                         [](const testing::TestParamInfo<DamageCase> &info) {
                           return std::string(info.param.name);
                         });

}  // namespace
