// Animations through the writer: several images, frame information, loop
// counts and local colour tables. The exact bytes of a small animation; the
// animation cases read back by giflib and by the module's reader; the
// refusals, each of which leaves the handle usable and the file complete;
// the file of an image that got fewer lines than its height; line sizes
// that follow the image being written; and no storage taken after the
// open, whatever the number of images.
#if RASGIF_HAVE_GIFLIB
#include "tests/giflib_memory.h"
#endif
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "interface/iff.h"
#include "lzw/lzw.h"
#include "platform/platform.h"
#include "tests/animation_cases.h"
#include "tests/test_support.h"

namespace {

using test::Bytes;
using test::Cat;

IffImageInfo Description(int32_t width, int32_t height, int32_t imageType, int32_t bits) {
  return IffImageInfo{0, width, height, imageType, bits, 1, 0};
}

// Opens a write handle on a new file in memory; file receives it.
int32_t Create(IffImageInfo info, test::MemFile **file) {
  *file = test::MemStreams::Use(Bytes{});
  return IFFOpen(test::MemStreams::Procs(), IFFM_WRITE | IFFM_USERPROCS, &info);
}

// The code stream of rows as a new encoder writes it, in sub-blocks with
// the block terminator.
Bytes DataOf(const Bytes &rows, int32_t depth) {
  LzwCodec *codec = LzwCreate(LZW_ENCODER | LZW_LSB_FIRST, depth, 12);
  const auto count = static_cast<int32_t>(rows.size());
  Bytes out(static_cast<size_t>(LzwEncodeBound(count)));
  const int32_t n = LzwEncode(codec, out.data(), rows.data(), count, 1);
  LzwFree(codec);
  out.resize(static_cast<size_t>(n));
  return test::SubBlocks(out);
}

Bytes Loop(int count) {
  return Cat({{0x21, 0xFF, 0x0B},
              test::Text("NETSCAPE2.0"),
              {0x03, 0x01, static_cast<uint8_t>(count), static_cast<uint8_t>(count >> 8), 0x00}});
}

Bytes Control(int packed, int delay, int transparent) {
  return {0x21,
          0xF9,
          0x04,
          static_cast<uint8_t>(packed),
          static_cast<uint8_t>(delay),
          static_cast<uint8_t>(delay >> 8),
          static_cast<uint8_t>(transparent),
          0x00};
}

Bytes Descriptor(int left, int top, int width, int height, int packed) {
  Bytes out = {0x2C};
  test::Put16(out, left);
  test::Put16(out, top);
  test::Put16(out, width);
  test::Put16(out, height);
  out.push_back(static_cast<uint8_t>(packed));
  return out;
}

IffFrameInfo Frame(int32_t left, int32_t top, int32_t transparent, int32_t delay, int32_t disposal,
                   int32_t loopCount) {
  return anim::Info(left, top, transparent, delay, disposal, loopCount);
}

int32_t SetFrame(int32_t h, IffFrameInfo frame) {
  return IFFControl(h, IFFC_FRAMEINFO, 0, 0, &frame);
}
int32_t Next(int32_t h, IffImageInfo info) {
  return IFFControl(h, IFFC_NEXTIMAGE, 0, 0, &info);
}
int32_t SetTable(int32_t h, Bytes table) {
  return IFFControl(h, IFFC_PALETTE, 0, 0, table.data());
}
int32_t Put(int32_t h, Bytes rows, int32_t width) {
  EXPECT_EQ(IFFControl(h, IFFC_LINEFORMAT, LINE_INDEX, 0, nullptr), IFF_OK);
  return IFFPutLine(h, static_cast<int32_t>(rows.size()) / width, rows.data());
}

// ---------------------------------------------------------------------------
// The bytes of a small animation, block by block.

TEST(WriterImagesFile, SmallAnimationComesOutByteForByte) {
  const Bytes rows0 = {0, 1, 1, 0};
  const Bytes rows1 = {3};
  const Bytes rows2 = {1, 1};
  const Bytes local = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120};
  test::MemFile *file = nullptr;
  const int32_t h = Create(Description(2, 2, IMG_BILEVEL, 1), &file);
  ASSERT_GT(h, 0);
  ASSERT_EQ(SetFrame(h, Frame(0, 0, 1, 5, 2, 0)), IFF_OK);
  ASSERT_EQ(Put(h, rows0, 2), IFF_OK);
  ASSERT_EQ(Next(h, Description(1, 1, IMG_PALETTE, 2)), IFF_OK);
  ASSERT_EQ(SetTable(h, local), IFF_OK);
  ASSERT_EQ(SetFrame(h, Frame(1, 1, -1, 300, 1, 0)), IFF_OK);
  ASSERT_EQ(Put(h, rows1, 1), IFF_OK);
  ASSERT_EQ(Next(h, Description(2, 1, IMG_GRAY, 1)), IFF_OK);
  ASSERT_EQ(Put(h, rows2, 2), IFF_OK);
  ASSERT_EQ(IFFClose(h), IFF_OK);
  const Bytes want = Cat({test::Text("GIF89a"),
                          {0x02, 0x00, 0x02, 0x00, 0x80, 0x00, 0x00},
                          {0, 0, 0, 255, 255, 255},
                          Loop(0),
                          Control(0x09, 5, 1),
                          Descriptor(0, 0, 2, 2, 0x00),
                          {0x02},
                          DataOf(rows0, 2),
                          Control(0x04, 300, 0),
                          Descriptor(1, 1, 1, 1, 0x81),
                          local,
                          {0x02},
                          DataOf(rows1, 2),
                          Descriptor(0, 0, 2, 1, 0x00),  // no frame information: at (0, 0)
                          {0x02},
                          DataOf(rows2, 2),
                          {0x3B}});
  EXPECT_EQ(file->data, want);
}

// A file without frame information or more images keeps its bytes, and
// every single block of an animation makes the file GIF89a on its own.
TEST(WriterImagesFile, VersionAndRoomByWhatWasSet) {
  const Bytes rows = {0, 1, 1, 0};
  const Bytes image = Cat({Descriptor(0, 0, 4, 1, 0x00), {0x02, 0x03, 0x44, 0x02, 0x05, 0x00}});
  const Bytes colours = {0, 0, 0, 255, 255, 255};
  const Bytes screen = {0x04, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00};
  struct Case {
    const char *name;
    std::function<void(int32_t)> before;  // run before the first line
    Bytes want;
  } cases[] = {
      {"nothing set", [](int32_t) {}, Cat({test::Text("GIF87a"), screen, colours, image, {0x3B}})},
      {"frame information without a loop count",
       [](int32_t h) { EXPECT_EQ(SetFrame(h, Frame(0, 0, -1, 0, 0, -1)), IFF_OK); },
       Cat({test::Text("GIF89a"), screen, colours, Control(0, 0, 0), image, {0x3B}})},
      {"a loop count, set twice",
       [](int32_t h) {
         EXPECT_EQ(SetFrame(h, Frame(0, 0, 0, 9, 7, 3)), IFF_OK);
         EXPECT_EQ(SetFrame(h, Frame(0, 0, 1, 2, 3, 65535)), IFF_OK);
       },
       Cat({test::Text("GIF89a"),
            screen,
            colours,
            Loop(65535),
            Control(0x0D, 2, 1),
            image,
            {0x3B}})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    test::MemFile *file = nullptr;
    const int32_t h = Create(Description(4, 1, IMG_BILEVEL, 1), &file);
    ASSERT_GT(h, 0);
    c.before(h);
    ASSERT_EQ(Put(h, rows, 4), IFF_OK);
    ASSERT_EQ(IFFClose(h), IFF_OK);
    EXPECT_EQ(file->data, c.want);
  }
}

// A file that never got a line keeps today's shape: header, table, then the
// loop block if one was set, the comment and the trailer where the image
// would have been; the graphic control block belongs to an image and is
// left out.
TEST(WriterImagesFile, NoImageKeepsTheLoopBlockOnly) {
  test::MemFile *file = nullptr;
  const int32_t h = Create(Description(4, 1, IMG_BILEVEL, 1), &file);
  ASSERT_GT(h, 0);
  ASSERT_EQ(SetFrame(h, Frame(0, 0, 1, 5, 1, 0)), IFF_OK);
  char comment[] = "abc";
  ASSERT_EQ(IFFControl(h, IFFC_COMMENT, 0, 0, comment), IFF_OK);
  ASSERT_EQ(IFFClose(h), IFF_OK);
  EXPECT_EQ(file->data, Cat({test::Text("GIF89a"),
                             {0x04, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00},
                             {0, 0, 0, 255, 255, 255},
                             Loop(0),
                             {0x21, 0xFE, 0x04, 'a', 'b', 'c', 0, 0, 0x3B}}));
}

// ---------------------------------------------------------------------------
// The animation cases, read back.

class AnimationCases : public testing::TestWithParam<anim::Animation> {
 protected:
  Bytes Written() {
    test::MemFile *file = test::MemStreams::Use(Bytes{});
    EXPECT_EQ(anim::Write(GetParam(), test::MemStreams::Procs(), IFFM_WRITE | IFFM_USERPROCS),
              IFF_OK);
    EXPECT_FALSE(file->open);
    return file->data;
  }
};

std::string CaseName(const testing::TestParamInfo<anim::Animation> &info) {
  return info.param.name;
}

TEST_P(AnimationCases, FileFrame) {
  const Bytes file = Written();
  const anim::Animation &a = GetParam();
  ASSERT_GT(file.size(), 13u);
  EXPECT_EQ(std::string(file.begin(), file.begin() + 6), anim::IsGif89(a) ? "GIF89a" : "GIF87a");
  EXPECT_EQ(file.back(), 0x3B);
  // The loop block, when there is one, right after the global table.
  const size_t at = 13 + (size_t{3} << a.screenBits);
  const int32_t loop = anim::LoopCountOf(a);
  const Bytes head(file.begin() + static_cast<long>(at),
                   file.begin() + static_cast<long>(std::min(file.size(), at + 19)));
  if (loop >= 0) {
    EXPECT_EQ(head, Loop(loop));
  } else {
    EXPECT_NE(head[0], 0x21) << "a block before the first image's";
  }
}

// The module's reader: the first image as IFFOpen describes it, then every
// image selected in turn with its description, frame record, table and rows.
void ExpectModuleReads(const Bytes &file, const anim::Animation &a) {
  const std::vector<anim::Expected> images = anim::ExpectedImages(a);
  IffImageInfo info{};
  const int32_t h = test::OpenMemory(file, &info);
  ASSERT_GT(h, 0);
  EXPECT_EQ(info.width, images[0].width);
  EXPECT_EQ(info.height, images[0].height);
  EXPECT_EQ(info.bitsPerPixel, images[0].depth);
  int32_t count = 0;
  ASSERT_EQ(IFFControl(h, IFFC_IMAGECOUNT, 0, 0, &count), IFF_OK);
  ASSERT_EQ(count, static_cast<int32_t>(images.size()));
  // Backwards, so that every image is reached by a move.
  for (int32_t k = count - 1; k >= 0; --k) {
    SCOPED_TRACE("image " + std::to_string(k));
    const anim::Expected &e = images[static_cast<size_t>(k)];
    IffImageInfo described{};
    ASSERT_EQ(IFFControl(h, IFFC_SELECTIMAGE, k, 0, &described), IFF_OK);
    EXPECT_EQ(described.width, e.width);
    EXPECT_EQ(described.height, e.height);
    EXPECT_EQ(described.bitsPerPixel, e.depth);
    EXPECT_EQ(described.interlace, 0);
    IffFrameInfo frame{};
    ASSERT_EQ(IFFControl(h, IFFC_FRAMEINFO, 0, 0, &frame), IFF_OK);
    EXPECT_EQ(frame.left, e.left);
    EXPECT_EQ(frame.top, e.top);
    EXPECT_EQ(frame.screenWidth, images[0].width);
    EXPECT_EQ(frame.screenHeight, images[0].height);
    EXPECT_EQ(frame.background, 0);
    EXPECT_EQ(frame.transparent, e.transparent);
    EXPECT_EQ(frame.delay, e.delay);
    EXPECT_EQ(frame.disposal, e.disposal);
    EXPECT_EQ(frame.loopCount, anim::LoopCountOf(a));
    int32_t rc = IFF_OK;
    EXPECT_EQ(test::ReadAllRows(h, described, &rc), e.rows);
    EXPECT_EQ(rc, IFF_OK);
    Bytes table(768);
    EXPECT_EQ(IFFControl(h, IFFC_PALETTE, 0, 0, table.data()), IFF_OK);  // in LINE_INDEX
    table.resize(e.table.size());
    EXPECT_EQ(table, e.table);
  }
  std::vector<char> text(4096, 'x');
  const int32_t rc = IFFControl(h, IFFC_COMMENT, 0, 0, text.data());
  if (anim::IsGif89(a)) {
    EXPECT_EQ(rc, IFF_OK);
    EXPECT_EQ(std::string(text.data()), a.hasComment ? a.comment : "");
  } else {
    EXPECT_EQ(rc, IFF_ERR_STATE);
  }
  EXPECT_EQ(IFFClose(h), IFF_OK);
}

TEST_P(AnimationCases, ModuleReadsEveryImage) {
  ExpectModuleReads(Written(), GetParam());
}

#if RASGIF_HAVE_GIFLIB
// The loop count of a NETSCAPE2.0 block among the blocks, -1 for none.
int LoopIn(const ExtensionBlock *blocks, int count) {
  for (int i = 0; i + 1 < count; ++i) {
    const ExtensionBlock &b = blocks[i];
    if (b.Function == APPLICATION_EXT_FUNC_CODE && b.ByteCount == 11 &&
        memcmp(b.Bytes, "NETSCAPE2.0", 11) == 0 && blocks[i + 1].ByteCount == 3 &&
        blocks[i + 1].Bytes[0] == 1)
      return blocks[i + 1].Bytes[1] | blocks[i + 1].Bytes[2] << 8;
  }
  return -1;
}

// Reads the file with giflib and holds every image to the expectations.
void ExpectGiflibReads(const Bytes &file, const anim::Animation &a) {
  const std::vector<anim::Expected> images = anim::ExpectedImages(a);
  test::GiflibMemory src{&file, 0};
  int error = 0;
  GifFileType *gif = test::GiflibOpenMemory(&src, &error);
  ASSERT_NE(gif, nullptr) << GifErrorString(error);
  ASSERT_EQ(DGifSlurp(gif), GIF_OK) << GifErrorString(gif->Error);
  EXPECT_EQ(gif->SWidth, images[0].width);
  EXPECT_EQ(gif->SHeight, images[0].height);
  EXPECT_EQ(gif->SBackGroundColor, 0);
  ASSERT_NE(gif->SColorMap, nullptr);
  EXPECT_EQ(test::GiflibTable(gif->SColorMap), anim::GlobalTableOf(a));
  ASSERT_EQ(gif->ImageCount, static_cast<int>(images.size()));
  const SavedImage &first = gif->SavedImages[0];
  EXPECT_EQ(LoopIn(first.ExtensionBlocks, first.ExtensionBlockCount), anim::LoopCountOf(a));
  for (int i = 0; i < gif->ImageCount; ++i) {
    SCOPED_TRACE("image " + std::to_string(i));
    const anim::Expected &e = images[static_cast<size_t>(i)];
    const SavedImage &image = gif->SavedImages[i];
    EXPECT_EQ(image.ImageDesc.Left, e.left);
    EXPECT_EQ(image.ImageDesc.Top, e.top);
    EXPECT_EQ(image.ImageDesc.Width, e.width);
    EXPECT_EQ(image.ImageDesc.Height, e.height);
    EXPECT_FALSE(image.ImageDesc.Interlace);
    EXPECT_EQ(image.ImageDesc.ColorMap != nullptr, e.local);
    if (image.ImageDesc.ColorMap != nullptr) {
      EXPECT_EQ(image.ImageDesc.ColorMap->BitsPerPixel, e.depth);
      EXPECT_EQ(test::GiflibTable(image.ImageDesc.ColorMap), e.table);
    }
    const size_t pixels = static_cast<size_t>(e.width) * static_cast<size_t>(e.height);
    EXPECT_EQ(Bytes(image.RasterBits, image.RasterBits + pixels), e.rows);
    GraphicsControlBlock gcb{};
    const bool control = DGifSavedExtensionToGCB(gif, i, &gcb) == GIF_OK;
    EXPECT_EQ(control, e.control);
    if (control) {
      EXPECT_EQ(gcb.DisposalMode, e.disposal);
      EXPECT_EQ(gcb.DelayTime, e.delay);
      EXPECT_EQ(gcb.TransparentColor, e.transparent);
      EXPECT_FALSE(gcb.UserInputFlag);
    }
    // A loop block comes with the first image only; nothing else is there.
    int others = 0;
    for (int k = 0; k < image.ExtensionBlockCount; ++k) {
      const int function = image.ExtensionBlocks[k].Function;
      if (function != GRAPHICS_EXT_FUNC_CODE && function != COMMENT_EXT_FUNC_CODE &&
          !(i == 0 &&
            (function == APPLICATION_EXT_FUNC_CODE || function == CONTINUE_EXT_FUNC_CODE)))
        ++others;
    }
    EXPECT_EQ(others, 0);
  }
  // The comment follows the last image.
  int comments = 0;
  for (int k = 0; k < gif->ExtensionBlockCount; ++k)
    comments += gif->ExtensionBlocks[k].Function == COMMENT_EXT_FUNC_CODE ? 1 : 0;
  EXPECT_EQ(comments, a.hasComment ? 1 : 0);
  EXPECT_EQ(DGifCloseFile(gif, &error), GIF_OK);
}

TEST_P(AnimationCases, GiflibReadsEveryImage) {
  ExpectGiflibReads(Written(), GetParam());
}
#endif  // RASGIF_HAVE_GIFLIB

// The default file procedures write the same bytes as the memory ones.
TEST_P(AnimationCases, FileByNameIsTheSame) {
  const Bytes memory = Written();
  std::string pattern = testing::TempDir() + "rasgif-animation-XXXXXX";
  std::vector<char> folder(pattern.begin(), pattern.end());
  folder.push_back('\0');
  ASSERT_NE(mkdtemp(folder.data()), nullptr);
  const std::string path = std::string(folder.data()) + "/animation.gif";
  EXPECT_EQ(anim::Write(GetParam(), path.c_str(), IFFM_WRITE), IFF_OK);
  EXPECT_EQ(test::ReadFile(path), memory);
  std::error_code ignored;
  std::filesystem::remove_all(folder.data(), ignored);
}

INSTANTIATE_TEST_SUITE_P(, AnimationCases, testing::ValuesIn(anim::Cases()), CaseName);

// ---------------------------------------------------------------------------
// Refusals. Each leaves the handle as it was: the writing goes on, and the
// file at close is the one written without the refused call.

struct Refusal {
  const char *name;
  int32_t expected;
  // Brings the handle to the call, makes the call and returns its result.
  std::function<int32_t(int32_t)> call;
};

// Screen 8 x 6 at 2 bits; the first image gets a loop count.
constexpr int32_t kW = 8, kH = 6;

Bytes Rows(int32_t width, int32_t height, int32_t depth, int seed) {
  Bytes rows(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (size_t i = 0; i < rows.size(); ++i)
    rows[i] = static_cast<uint8_t>((i * 7 + static_cast<size_t>(seed)) % (1u << depth));
  return rows;
}

// What the readers must find in a file of two images written by hand.
struct HandWritten {
  int32_t width, height, depth;
  const IffFrameInfo *frame;  // null: none
  Bytes localTable;
  Bytes rows;
};

anim::Animation TwoImages(const HandWritten &first, const HandWritten &second) {
  anim::Animation a;
  a.screenBits = first.depth;
  for (const HandWritten *w : {&first, &second}) {
    anim::Frame f;
    f.width = w->width;
    f.height = w->height;
    f.bitsPerPixel = w->depth;
    f.hasFrameInfo = w->frame != nullptr;
    if (w->frame != nullptr) f.frame = *w->frame;
    f.localTable = w->localTable;
    f.rows = w->rows;
    a.frames.push_back(f);
  }
  return a;
}

// The writing the refusals interrupt: a first image with frame information,
// a second image of 4 x 3 at (2, 1) with a local table; the refused call
// comes where `at` says.
enum class At { kFirstBeforeLines, kFirstAfterLines, kSecondBeforeLines, kSecondAfterLines };

Bytes WriteAround(At at, const std::function<int32_t(int32_t)> &call, int32_t *result) {
  test::MemFile *file = nullptr;
  const int32_t h = Create(Description(kW, kH, IMG_PALETTE, 2), &file);
  EXPECT_GT(h, 0);
  *result = -1;
  auto maybe = [&](At here) {
    if (here == at) *result = call(h);
  };
  maybe(At::kFirstBeforeLines);
  EXPECT_EQ(SetFrame(h, Frame(0, 0, 3, 12, 1, 2)), IFF_OK);
  EXPECT_EQ(Put(h, Rows(kW, kH, 2, 0), kW), IFF_OK);
  maybe(At::kFirstAfterLines);
  EXPECT_EQ(Next(h, Description(4, 3, IMG_PALETTE, 3)), IFF_OK);
  maybe(At::kSecondBeforeLines);
  EXPECT_EQ(SetTable(h, Bytes(24, 0x42)), IFF_OK);
  EXPECT_EQ(SetFrame(h, Frame(2, 1, -1, 7, 2, 2)), IFF_OK);
  EXPECT_EQ(Put(h, Rows(4, 3, 3, 1), 4), IFF_OK);
  maybe(At::kSecondAfterLines);
  EXPECT_EQ(IFFClose(h), IFF_OK);
  return file->data;
}

TEST(WriterImagesRefusals, LeaveTheHandleUsableAndTheFileComplete) {
  int32_t unused = 0;
  const Bytes plain = WriteAround(
      At::kFirstBeforeLines, [](int32_t) { return 0; }, &unused);
  {
    SCOPED_TRACE("the file without refusals");
    const IffFrameInfo first = Frame(0, 0, 3, 12, 1, 2);
    const IffFrameInfo second = Frame(2, 1, -1, 7, 2, 2);
    const anim::Animation a = TwoImages({kW, kH, 2, &first, {}, Rows(kW, kH, 2, 0)},
                                        {4, 3, 3, &second, Bytes(24, 0x42), Rows(4, 3, 3, 1)});
    ExpectModuleReads(plain, a);
#if RASGIF_HAVE_GIFLIB
    ExpectGiflibReads(plain, a);
#endif
  }
  struct Case {
    const char *name;
    At at;
    int32_t expected;
    std::function<int32_t(int32_t)> call;
  } cases[] = {
      {"frame information after the first line", At::kFirstAfterLines, IFF_ERR_STATE,
       [](int32_t h) { return SetFrame(h, Frame(0, 0, 1, 1, 1, 2)); }},
      {"frame information after a later image's first line", At::kSecondAfterLines, IFF_ERR_STATE,
       [](int32_t h) { return SetFrame(h, Frame(2, 1, 1, 1, 1, 2)); }},
      {"the first image placed off the origin", At::kFirstBeforeLines, IFF_ERR_PARAM,
       [](int32_t h) { return SetFrame(h, Frame(1, 0, -1, 0, 0, -1)); }},
      {"an image past the right edge", At::kSecondBeforeLines, IFF_ERR_PARAM,
       [](int32_t h) { return SetFrame(h, Frame(5, 0, -1, 0, 0, 2)); }},
      {"an image past the bottom edge", At::kSecondBeforeLines, IFF_ERR_PARAM,
       [](int32_t h) { return SetFrame(h, Frame(0, 4, -1, 0, 0, 2)); }},
      {"the largest place", At::kSecondBeforeLines, IFF_ERR_PARAM,
       [](int32_t h) { return SetFrame(h, Frame(INT32_MAX, INT32_MAX, -1, 0, 0, 2)); }},
      {"a negative place", At::kSecondBeforeLines, IFF_ERR_PARAM,
       [](int32_t h) { return SetFrame(h, Frame(-1, 0, -1, 0, 0, 2)); }},
      {"disposal 8", At::kSecondBeforeLines, IFF_ERR_PARAM,
       [](int32_t h) { return SetFrame(h, Frame(0, 0, -1, 0, 8, 2)); }},
      {"disposal -1", At::kSecondBeforeLines, IFF_ERR_PARAM,
       [](int32_t h) { return SetFrame(h, Frame(0, 0, -1, 0, -1, 2)); }},
      {"delay 65536", At::kSecondBeforeLines, IFF_ERR_PARAM,
       [](int32_t h) { return SetFrame(h, Frame(0, 0, -1, 65536, 0, 2)); }},
      {"delay -1", At::kSecondBeforeLines, IFF_ERR_PARAM,
       [](int32_t h) { return SetFrame(h, Frame(0, 0, -1, -1, 0, 2)); }},
      {"a transparent index the image's depth cannot hold", At::kSecondBeforeLines, IFF_ERR_PARAM,
       [](int32_t h) { return SetFrame(h, Frame(0, 0, 8, 0, 0, 2)); }},
      {"transparent -2", At::kSecondBeforeLines, IFF_ERR_PARAM,
       [](int32_t h) { return SetFrame(h, Frame(0, 0, -2, 0, 0, 2)); }},
      {"loop count 65536", At::kFirstBeforeLines, IFF_ERR_PARAM,
       [](int32_t h) { return SetFrame(h, Frame(0, 0, -1, 0, 0, 65536)); }},
      {"loop count -2", At::kFirstBeforeLines, IFF_ERR_PARAM,
       [](int32_t h) { return SetFrame(h, Frame(0, 0, -1, 0, 0, -2)); }},
      {"the loop block taken away after the first image", At::kSecondBeforeLines, IFF_ERR_STATE,
       [](int32_t h) { return SetFrame(h, Frame(2, 1, -1, 0, 0, -1)); }},
      {"frame information with a null record", At::kSecondBeforeLines, IFF_ERR_HANDLE,
       [](int32_t h) { return IFFControl(h, IFFC_FRAMEINFO, 0, 0, nullptr); }},
      {"a next image with no line put", At::kSecondBeforeLines, IFF_ERR_STATE,
       [](int32_t h) { return Next(h, Description(4, 3, IMG_PALETTE, 3)); }},
      {"a next image with no line put, first image", At::kFirstBeforeLines, IFF_ERR_STATE,
       [](int32_t h) { return Next(h, Description(4, 3, IMG_PALETTE, 3)); }},
      {"a next image of depth 9", At::kFirstAfterLines, IFF_ERR_PARAM,
       [](int32_t h) { return Next(h, Description(4, 3, IMG_PALETTE, 9)); }},
      {"a next image in RGB", At::kFirstAfterLines, IFF_ERR_PARAM,
       [](int32_t h) { return Next(h, Description(4, 3, IMG_RGB, 8)); }},
      {"a next image of width 0", At::kFirstAfterLines, IFF_ERR_PARAM,
       [](int32_t h) { return Next(h, Description(0, 3, IMG_PALETTE, 2)); }},
      {"a next image with compression 9", At::kFirstAfterLines, IFF_ERR_HANDLE,
       [](int32_t h) {
         IffImageInfo info = Description(4, 3, IMG_PALETTE, 2);
         info.compression = 9;
         return Next(h, info);
       }},
      {"a next image with a null record", At::kFirstAfterLines, IFF_ERR_HANDLE,
       [](int32_t h) { return IFFControl(h, IFFC_NEXTIMAGE, 0, 0, nullptr); }},
      {"a local table after the image's first line", At::kSecondAfterLines, IFF_ERR_STATE,
       [](int32_t h) { return SetTable(h, Bytes(24, 0x17)); }},
      {"image selection on a write handle", At::kSecondBeforeLines, IFF_ERR_STATE,
       [](int32_t h) { return IFFControl(h, IFFC_SELECTIMAGE, 1, 0, nullptr); }},
      {"the image count of a write handle", At::kFirstAfterLines, IFF_ERR_STATE,
       [](int32_t h) {
         int32_t count = 0;
         return IFFControl(h, IFFC_IMAGECOUNT, 0, 0, &count);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    int32_t result = -1;
    const Bytes file = WriteAround(c.at, c.call, &result);
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(file, plain) << "the refused call changed the file";
  }
}

// Refusals met by a first line: no line is taken, and the image can still
// be given what it lacks.
TEST(WriterImagesRefusals, FirstLineOfAnImageThatCannotBeWritten) {
  const Bytes rows = Rows(kW, kH, 2, 0);
  const Bytes small = Rows(3, 2, 3, 5);
  for (const bool outside : {true, false}) {
    SCOPED_TRACE(outside ? "an image larger than the screen" : "a depth over the global table's");
    test::MemFile *file = nullptr;
    const int32_t h = Create(Description(kW, kH, IMG_PALETTE, 2), &file);
    ASSERT_GT(h, 0);
    ASSERT_EQ(Put(h, rows, kW), IFF_OK);
    if (outside) {
      // 9 x 2 does not fit an 8-pixel screen wherever it is placed.
      ASSERT_EQ(Next(h, Description(9, 2, IMG_PALETTE, 2)), IFF_OK);
      EXPECT_EQ(Put(h, Rows(9, 2, 2, 1), 9), IFF_ERR_PARAM);
      ASSERT_EQ(IFFClose(h), IFF_OK);
      // Only the first image is in the file, and complete.
      EXPECT_EQ(file->data, Cat({test::Text("GIF87a"),
                                 {kW, 0x00, kH, 0x00, 0x91, 0x00, 0x00},
                                 anim::DefaultTable(2),
                                 Descriptor(0, 0, kW, kH, 0),
                                 {0x02},
                                 DataOf(rows, 2),
                                 {0x3B}}));
      continue;
    }
    ASSERT_EQ(Next(h, Description(3, 2, IMG_PALETTE, 3)), IFF_OK);
    EXPECT_EQ(Put(h, small, 3), IFF_ERR_PARAM);
    EXPECT_EQ(Put(h, small, 3), IFF_ERR_PARAM) << "refused again: nothing changed";
    // A local table of the image's depth lets it through.
    ASSERT_EQ(SetTable(h, Bytes(24, 0x33)), IFF_OK);
    ASSERT_EQ(Put(h, small, 3), IFF_OK);
    ASSERT_EQ(IFFClose(h), IFF_OK);
    const anim::Animation a =
        TwoImages({kW, kH, 2, nullptr, {}, rows}, {3, 2, 3, nullptr, Bytes(24, 0x33), small});
    ExpectModuleReads(file->data, a);
#if RASGIF_HAVE_GIFLIB
    ExpectGiflibReads(file->data, a);
#endif
  }
}

// ---------------------------------------------------------------------------
// An image that got fewer lines than its height ends, at IFFC_NEXTIMAGE or
// at close, as the single image of a file does: its data holds the rows put
// and its descriptor the height described. The images after it are whole.
TEST(WriterImagesShort, ShortImagesEndWithTheRowsPut) {
  test::MemFile *file = nullptr;
  const int32_t h = Create(Description(6, 5, IMG_PALETTE, 4), &file);
  ASSERT_GT(h, 0);
  const Bytes first = Rows(6, 2, 4, 3);  // 2 of 5 rows
  const Bytes second = Rows(6, 5, 4, 4);
  const Bytes third = Rows(4, 1, 4, 5);  // 1 of 3 rows
  ASSERT_EQ(Put(h, first, 6), IFF_OK);
  ASSERT_EQ(Next(h, Description(6, 5, IMG_PALETTE, 4)), IFF_OK);
  ASSERT_EQ(Put(h, second, 6), IFF_OK);
  ASSERT_EQ(Next(h, Description(4, 3, IMG_PALETTE, 4)), IFF_OK);
  ASSERT_EQ(Put(h, third, 4), IFF_OK);
  ASSERT_EQ(IFFClose(h), IFF_OK);
  const Bytes want = Cat({test::Text("GIF87a"),
                          {0x06, 0x00, 0x05, 0x00, 0xB3, 0x00, 0x00},
                          anim::DefaultTable(4),
                          Descriptor(0, 0, 6, 5, 0),
                          {0x04},
                          DataOf(first, 4),
                          Descriptor(0, 0, 6, 5, 0),
                          {0x04},
                          DataOf(second, 4),
                          Descriptor(0, 0, 4, 3, 0),
                          {0x04},
                          DataOf(third, 4),
                          {0x3B}});
  EXPECT_EQ(file->data, want);

  // The module's reader: the rows put, then the end of the image's data.
  IffImageInfo info{};
  const int32_t r = test::OpenMemory(file->data, &info);
  ASSERT_GT(r, 0);
  ASSERT_EQ(IFFControl(r, IFFC_LINEFORMAT, LINE_INDEX, 0, nullptr), IFF_OK);
  const struct {
    int32_t image;
    const Bytes &rows;
    int32_t width, height;
  } images[] = {{2, third, 4, 3}, {0, first, 6, 5}, {1, second, 6, 5}};
  for (const auto &image : images) {
    SCOPED_TRACE("image " + std::to_string(image.image));
    ASSERT_EQ(IFFControl(r, IFFC_SELECTIMAGE, image.image, 0, nullptr), IFF_OK);
    const auto put = static_cast<int32_t>(image.rows.size()) / image.width;
    Bytes rows(image.rows.size());
    EXPECT_EQ(IFFGetLine(r, put, rows.data()), IFF_OK);
    EXPECT_EQ(rows, image.rows);
    if (put < image.height) {
      Bytes row(static_cast<size_t>(image.width));
      EXPECT_EQ(IFFGetLine(r, 1, row.data()), IFF_ERR_DATA);
    }
  }
  IFFClose(r);
}

// The line byte count and the line format answer for the image being
// written: each image's lines are as long as its width and depth make them.
TEST(WriterImagesLines, LineBytesFollowTheImageBeingWritten) {
  test::MemFile *file = nullptr;
  const int32_t h = Create(Description(100, 10, IMG_PALETTE, 8), &file);
  ASSERT_GT(h, 0);
  ASSERT_EQ(IFFControl(h, IFFC_LINEFORMAT, LINE_PACKED, 0, nullptr), IFF_OK);
  const struct {
    IffImageInfo next;
    uint16_t lineBytes;
  } images[] = {{Description(100, 10, IMG_PALETTE, 8), 100},
                {Description(20, 5, IMG_BILEVEL, 8), 3},
                {Description(31, 2, IMG_GRAY, 4), 16},
                {Description(9, 9, IMG_PALETTE, 2), 3}};
  for (size_t k = 0; k < std::size(images); ++k) {
    SCOPED_TRACE("image " + std::to_string(k));
    if (k > 0) ASSERT_EQ(Next(h, images[k].next), IFF_OK);
    if (images[k].next.bitsPerPixel == 4) ASSERT_EQ(SetTable(h, Bytes(48, 9)), IFF_OK);
    uint16_t lineBytes = 0;
    ASSERT_EQ(IFFControl(h, IFFC_LINEBYTES, 0, 0, &lineBytes), IFF_OK);
    EXPECT_EQ(lineBytes, images[k].lineBytes);
    const Bytes lines(static_cast<size_t>(lineBytes) * 2, 0xA5);
    ASSERT_EQ(IFFPutLine(h, 2, lines.data()), IFF_OK);
  }
  ASSERT_EQ(IFFClose(h), IFF_OK);
  IffImageInfo info{};
  const int32_t r = test::OpenMemory(file->data, &info);
  ASSERT_GT(r, 0);
  int32_t count = 0;
  EXPECT_EQ(IFFControl(r, IFFC_IMAGECOUNT, 0, 0, &count), IFF_OK);
  EXPECT_EQ(count, 4);
  // 0xA5 packed: at 1 bit 1 0 1 0 0 1 0 1, at 2 bits 2 2 1 1.
  ASSERT_EQ(IFFControl(r, IFFC_LINEFORMAT, LINE_INDEX, 0, nullptr), IFF_OK);
  ASSERT_EQ(IFFControl(r, IFFC_SELECTIMAGE, 1, 0, nullptr), IFF_OK);
  Bytes row(20);
  ASSERT_EQ(IFFGetLine(r, 1, row.data()), IFF_OK);
  EXPECT_EQ(Bytes(row.begin(), row.begin() + 8), Bytes({1, 0, 1, 0, 0, 1, 0, 1}));
  ASSERT_EQ(IFFControl(r, IFFC_SELECTIMAGE, 3, 0, nullptr), IFF_OK);
  ASSERT_EQ(IFFGetLine(r, 1, row.data()), IFF_OK);
  EXPECT_EQ(Bytes(row.begin(), row.begin() + 9), Bytes({2, 2, 1, 1, 2, 2, 1, 1, 2}));
  EXPECT_EQ(IFFClose(r), IFF_OK);
}

// ---------------------------------------------------------------------------
// Storage: the open takes all of it; images, frame information and tables
// take none, however many there are.
TEST(WriterImagesStorage, NothingIsAllocatedAfterTheOpen) {
  test::MemFile *file = nullptr;
  const int32_t h = Create(Description(200, 100, IMG_PALETTE, 8), &file);
  ASSERT_GT(h, 0);
  PlatformFailAllocationAt(0);  // counts from here
  const Bytes rows = Rows(200, 100, 8, 9);
  for (int i = 0; i < 50; ++i) {
    if (i > 0) {
      ASSERT_EQ(Next(h, Description(100 + i, 50 + i, IMG_PALETTE, 1 + i % 8)), IFF_OK);
      if (i % 2 == 0) ASSERT_EQ(SetTable(h, Bytes(size_t{3} << (1 + i % 8), 0x11)), IFF_OK);
    }
    if (i % 3 != 1) ASSERT_EQ(SetFrame(h, Frame(0, 0, -1, i, i % 8, 0)), IFF_OK);
    ASSERT_EQ(IFFPutLine(h, 50, rows.data()), IFF_OK);
  }
  EXPECT_EQ(PlatformAllocationCount(), 0);
  ASSERT_EQ(IFFClose(h), IFF_OK);
}

}  // namespace
