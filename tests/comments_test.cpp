// The comment walk: what it gathers from files built here, how it fails,
// that reading rows goes on undisturbed around it, and the corpus against
// giflib's view of each file's comment extensions.
#include "interface/comments.h"

#if RASGIF_HAVE_GIFLIB
#include <gif_lib.h>
#endif
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "interface/handle.h"
#include "tests/giflib_oracle.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using test::BuildGif;
using test::Bytes;
using test::GifPlan;
using test::OpenMemory;

using test::Text;

using test::Cat;

// An extension with the given sub-blocks, exactly as listed, and its terminator.
Bytes ExtensionOf(uint8_t label, const std::vector<Bytes> &subBlocks) {
  Bytes out = {0x21, label};
  for (const Bytes &block : subBlocks) {
    out.push_back(static_cast<uint8_t>(block.size()));
    out.insert(out.end(), block.begin(), block.end());
  }
  out.push_back(0);
  return out;
}

Bytes Comment(const std::vector<Bytes> &subBlocks) {
  return ExtensionOf(0xFE, subBlocks);
}

// count sub-blocks of 255 bytes, the k-th filled with 'A' + k.
std::vector<Bytes> FullSubBlocks(int count) {
  std::vector<Bytes> blocks;
  for (int k = 0; k < count; ++k) blocks.emplace_back(255, static_cast<uint8_t>('A' + k));
  return blocks;
}

Bytes Joined(const std::vector<Bytes> &blocks) {
  Bytes out;
  for (const Bytes &b : blocks) out.insert(out.end(), b.begin(), b.end());
  return out;
}

// A further image block: descriptor, optional local table, code size byte
// and its pixels as data sub-blocks of blockSize bytes.
Bytes ImageBlock(int width, int height, int localDepth, size_t blockSize) {
  Bytes out = {0x2C};
  test::Put16(out, 0);
  test::Put16(out, 0);
  test::Put16(out, width);
  test::Put16(out, height);
  const int depth = localDepth > 0 ? localDepth : 2;
  out.push_back(static_cast<uint8_t>(localDepth > 0 ? 0x80 | (localDepth - 1) : 0));
  if (localDepth > 0) {
    Bytes table = test::GrayRamp(localDepth);
    out.insert(out.end(), table.begin(), table.end());
  }
  const int minCode = depth < 2 ? 2 : depth;
  out.push_back(static_cast<uint8_t>(minCode));
  Bytes codes = test::LiteralLzw(minCode).Encode(test::DefaultPixels(width, height, depth));
  Bytes blocks = test::SubBlocks(codes, blockSize);
  out.insert(out.end(), blocks.begin(), blocks.end());
  return out;
}

GifPlan Plan(Bytes before, Bytes after, bool trailer = true) {
  GifPlan plan;
  plan.width = 9;
  plan.height = 5;
  plan.blockSize = 7;  // several image data sub-blocks
  plan.beforeImage = std::move(before);
  plan.afterImage = std::move(after);
  plan.trailer = trailer;
  return plan;
}

// The text as IFFControl hands it out: up to the first 0 byte.
std::string HandedOut(const Bytes &stored) {
  return std::string(stored.begin(), std::find(stored.begin(), stored.end(), 0));
}

// ---------------------------------------------------------------------------
// What the walk gathers, and how it ends.

struct WalkCase {
  const char *name;
  std::function<Bytes()> file;
  int32_t walk;       // GifCollectComments's result
  Bytes stored;       // the text gathered, before its terminator
  int32_t lastError;  // after the walk; also IFFClose's result
};

const std::vector<Bytes> kSixteen = FullSubBlocks(16);
const std::vector<Bytes> kFifteen = FullSubBlocks(15);

const WalkCase kWalks[] = {
    {"OneSubBlock", [] { return BuildGif(Plan(Comment({Text("Hello")}), {})); }, IFF_OK,
     Text("Hello"), 0},
    {"BeforeAndAfterTheImage",
     [] {
       return BuildGif(Plan(Comment({Text("ab"), Text("cde")}), Comment({Text("fghi")})));
     },
     IFF_OK, Text("abcdefghi"), 0},
    {"SixteenFullSubBlocksGatherFifteen", [] { return BuildGif(Plan(Comment(kSixteen), {})); },
     IFF_OK, Joined(kFifteen), 0},
    {"Later251StillFits",
     [] { return BuildGif(Plan(Comment(kSixteen), Comment({Bytes(251, 'q')}))); }, IFF_OK,
     Cat({Joined(kFifteen), Bytes(251, 'q')}), 0},
    {"Later252DoesNotFit",
     [] { return BuildGif(Plan(Comment(kSixteen), Comment({Bytes(252, 'r')}))); }, IFF_OK,
     Joined(kFifteen), 0},
    {"SubBlockThatDoesNotFitEndsItsExtension",
     [] {
       std::vector<Bytes> blocks = kFifteen;
       blocks.emplace_back(255, 'X');
       blocks.push_back(Text("yz"));  // would fit, but its extension has ended
       return BuildGif(Plan(Comment(blocks), Comment({Text("ok")})));
     },
     IFF_OK, Cat({Joined(kFifteen), Text("ok")}), 0},
    {"EmptyCommentOnly", [] { return BuildGif(Plan(Comment({}), {})); }, IFF_ERR_STATE, {}, 0},
    {"NoExtensions", [] { return BuildGif(Plan({}, {})); }, IFF_ERR_STATE, {}, 0},
    {"OtherExtensionsBeforeTheComment",
     [] {
       // Their data holds the bytes of a comment's header, which must not be taken for one.
       Bytes trap = {0x21, 0xFE, 0x03, 'b', 'a', 'd', 0x00, 0x2C, 0x3B};
       Bytes data;
       for (int i = 0; i < 5; ++i) data.insert(data.end(), trap.begin(), trap.end());
       return BuildGif(
           Plan(Cat({test::Extension(0xF9, {1, 2, 3, 4}), test::Extension(0xFF, data, 11),
                     test::Extension(0x01, data, 13), Comment({Text("note")})}),
                {}));
     },
     IFF_OK, Text("note"), 0},
    {"Labels3BAnd00WithOneSubBlock",
     [] {
       return BuildGif(Plan(Cat({test::Extension(0x3B, {1, 2, 3}), test::Extension(0x00, {4, 5})}),
                            Comment({Text("after")})));
     },
     IFF_OK, Text("after"), 0},
    // Unknown labels hold sub-blocks like any extension: taking them for a
    // single sub-block would land in their data.
    {"UnknownLabelWithSeveralSubBlocks",
     [] {
       return BuildGif(Plan(Cat({test::Extension(0x42, Bytes(30, 0x00), 7),
                                 test::Extension(0x3B, Bytes(20, 0x3B), 5),
                                 test::Extension(0x00, Bytes(9, 0x21), 4)}),
                            Comment({Text("mended")})));
     },
     IFF_OK, Text("mended"), 0},
    {"ScreenPackedFields3B",
     [] {
       GifPlan plan = Plan({}, Comment({Text("p")}));
       plan.globalTable = false;
       plan.depth = 4;
       Bytes file = BuildGif(plan);
       file[10] = 0x3B;  // no global table, 4 bits, and the trailer's value
       return file;
     },
     IFF_OK, Text("p"), 0},
    {"CommentAfterTheSecondImage",
     [] {
       return BuildGif(Plan({}, Cat({ImageBlock(6, 4, 0, 5), Comment({Text("second")})})));
     },
     IFF_OK, Text("second"), 0},
    {"LocalTablesOfBothImages",
     [] {
       GifPlan plan =
           Plan(Comment({Text("1")}), Cat({ImageBlock(6, 4, 5, 9), Comment({Text("2")})}));
       plan.localDepth = 3;
       return BuildGif(plan);
     },
     IFF_OK, Text("12"), 0},
    // Stray bytes between blocks (a 0x00 after image data is common) are
    // passed over as the reader open passes over them.
    {"StrayBytesOnBothSidesOfTheImage",
     [] {
       return BuildGif(Plan(Cat({{0x00}, Comment({Text("kept ")}), {0x00, 0x17}}),
                            Cat({{0x00}, Comment({Text("and found")}), {0x00, 0xFF}})));
     },
     IFF_OK, Text("kept and found"), 0},
    {"EndsInsideACommentSubBlock",
     [] {
       return BuildGif(Plan(Comment({Text("x")}), {0x21, 0xFE, 2, 'a', 'b', 5, 'c', 'd'}, false));
     },
     IFF_ERR_READ, Text("xab"), IFF_ERR_READ},
    {"EndsBeforeTheTrailer", [] { return BuildGif(Plan(Comment({Text("c")}), {}, false)); },
     IFF_ERR_READ, Text("c"), IFF_ERR_READ},
    {"EndsInsideTheSecondImage",
     [] {
       Bytes image = ImageBlock(6, 4, 0, 5);
       image.resize(image.size() - 4);
       return BuildGif(Plan(Comment({Text("c")}), image, false));
     },
     IFF_ERR_READ, Text("c"), IFF_ERR_READ},
    {"CommentDataHoldsAZero",
     [] {
       return BuildGif(Plan(Comment({Bytes{'a', 'b', 0, 'c', 'd'}}), Comment({Text("ef")})));
     },
     IFF_OK, Bytes{'a', 'b', 0, 'c', 'd', 'e', 'f'}, 0},
};

class CommentWalk : public testing::TestWithParam<WalkCase> {};

TEST_P(CommentWalk, GathersAndEndsAsTheFileSays) {
  const WalkCase &c = GetParam();
  const Bytes file = c.file();
  IffImageInfo info = {};
  test::MemFile *mem = nullptr;
  const int32_t handle = OpenMemory(file, &info, IFFM_READ, &mem);
  ASSERT_GT(handle, 0);
  GifHandle *h = GifHandleFind(handle);

  const int64_t before = mem->pos;
  EXPECT_EQ(GifCollectComments(h), c.walk);
  EXPECT_EQ(mem->pos, before) << "the stream was not put back";
  EXPECT_EQ(h->lastError, c.lastError);
  EXPECT_TRUE(std::equal(c.stored.begin(), c.stored.end(), h->comment)) << "text gathered";
  EXPECT_EQ(h->comment[c.stored.size()], 0) << "the text is not terminated where it ends";

  // As IFFControl hands it out, whether it walks again (nothing gathered) or not.
  const std::string expected = HandedOut(c.stored);
  uint8_t size[2] = {0, 0};
  ASSERT_EQ(IFFControl(handle, IFFC_QUERY | IFFC_COMMENT, 0, 0, size), IFF_OK);
  EXPECT_EQ(size[0] | (size[1] << 8), static_cast<int>(expected.size() + 1));
  std::vector<char> text(4096, '\x7F');  // as much as a comment can take
  ASSERT_EQ(IFFControl(handle, IFFC_COMMENT, 0, 0, text.data()), IFF_OK);
  EXPECT_EQ(std::string(text.data()), expected);
  EXPECT_EQ(text[expected.size() + 1], '\x7F') << "written past the terminator";

  // The image reads as if no walk had happened.
  int32_t rc = IFF_ERR_STATE;
  const Bytes rows = test::ReadAllRows(handle, info, &rc);
  EXPECT_EQ(rc, IFF_OK);
  EXPECT_EQ(rows, test::DefaultPixels(info.width, info.height, info.bitsPerPixel));
  EXPECT_EQ(IFFClose(handle), c.lastError);
}

INSTANTIATE_TEST_SUITE_P(Files, CommentWalk, testing::ValuesIn(kWalks),
                         [](const testing::TestParamInfo<WalkCase> &info) {
                           return std::string(info.param.name);
                         });

// A walk runs while the text is empty: once for a file with comment text,
// on every request for a file without.
TEST(CommentRequests, WalkOnlyWhileTheTextIsEmpty) {
  for (bool withText : {true, false}) {
    SCOPED_TRACE(withText ? "with text" : "without text");
    IffImageInfo info = {};
    test::MemFile *mem = nullptr;
    const int32_t handle = OpenMemory(
        BuildGif(Plan(withText ? Comment({Text("once")}) : Bytes{}, {})), &info, IFFM_READ, &mem);
    ASSERT_GT(handle, 0);
    char text[4096];
    int readsBefore = mem->reads;
    ASSERT_EQ(IFFControl(handle, IFFC_COMMENT, 0, 0, text), IFF_OK);
    EXPECT_GT(mem->reads, readsBefore) << "the first request did not walk";
    readsBefore = mem->reads;
    ASSERT_EQ(IFFControl(handle, IFFC_COMMENT, 0, 0, text), IFF_OK);
    if (withText) {
      EXPECT_EQ(mem->reads, readsBefore) << "a file with text was walked again";
    } else {
      EXPECT_GT(mem->reads, readsBefore) << "a file without text was not walked again";
    }
    EXPECT_STREQ(text, withText ? "once" : "");
    EXPECT_EQ(IFFClose(handle), IFF_OK);
  }
}

// ---------------------------------------------------------------------------
// Seek failures, through the memory stream with a seek that fails on its
// n-th call after the open.

TEST(CommentWalkSeek, FailuresAreRecordedAndThePositionIsPutBack) {
  const Bytes file = BuildGif(Plan(Comment({Text("seen")}), Comment({Text("!")})));
  // The seeks of a walk that succeeds: the first saves the position, the
  // second goes to the screen's packed fields, the third skips the global
  // table, the last goes back.
  int seeksOfAWalk = 0;
  {
    test::MemStream mem(file);
    IffImageInfo info = {};
    const int32_t handle = mem.OpenHandle(IFFM_READ, &info);
    ASSERT_GT(handle, 0);
    const int seeksOfTheOpen = mem.seeks;
    ASSERT_EQ(GifCollectComments(GifHandleFind(handle)), IFF_OK);
    seeksOfAWalk = mem.seeks - seeksOfTheOpen;
    EXPECT_EQ(IFFClose(handle), IFF_OK);
  }
  ASSERT_GT(seeksOfAWalk, 4);
  struct {
    const char *name;
    int failAt;
    const char *text;
  } cases[] = {
      {"ToTheScreen", 2, ""},
      {"OverTheGlobalTable", 3, ""},
      {"BackToTheSavedPosition", seeksOfAWalk, "seen!"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    test::MemStream mem(file);
    IffImageInfo info = {};
    const int32_t handle = mem.OpenHandle(IFFM_READ, &info);
    ASSERT_GT(handle, 0);
    GifHandle *h = GifHandleFind(handle);
    const int64_t before = mem.pos;
    mem.fault = test::Fault::kSeekFails;
    mem.at = mem.calls[test::kSeek] + c.failAt;
    EXPECT_EQ(GifCollectComments(h), IFF_ERR_SEEK);
    EXPECT_TRUE(mem.faultHit);
    mem.fault = test::Fault::kNone;
    EXPECT_EQ(h->lastError, IFF_ERR_SEEK);
    EXPECT_STREQ(h->comment, c.text);
    if (c.failAt != seeksOfAWalk) {
      EXPECT_EQ(mem.pos, before) << "not put back after the failure";
    }
    EXPECT_EQ(IFFClose(handle), IFF_ERR_SEEK);
  }
}

// ---------------------------------------------------------------------------
// A walk in the middle of reading rows, through both kinds of stream
// procedures, on an image whose rows span several batches of the reader (49
// rows of 2000 pixels each), so that the reader holds buffered data.

const Bytes &BigPixels() {
  static const Bytes pixels = test::DefaultPixels(2000, 200, 8);
  return pixels;
}

Bytes BigGif(const Bytes &before, const Bytes &after, bool trailer) {
  GifPlan plan;
  plan.width = 2000;
  plan.height = 200;
  plan.depth = 8;
  plan.pixels = BigPixels();
  plan.beforeImage = before;
  plan.afterImage = after;
  plan.trailer = trailer;
  return BuildGif(plan);
}

enum class Via { kName, kMemory };

struct MidReadCase {
  const char *name;
  Bytes before;
  Bytes after;
  bool trailer;
  const char *text;
  int32_t closeResult;
};

class CommentMidRead : public testing::TestWithParam<std::tuple<MidReadCase, Via>> {};

TEST_P(CommentMidRead, RowsGoOnAsInAStraightRead) {
  const MidReadCase &c = std::get<0>(GetParam());
  const Via via = std::get<1>(GetParam());
  const Bytes file = BigGif(c.before, c.after, c.trailer);

  std::string path;
  IffImageInfo info = {};
  test::MemFile *mem = nullptr;
  int32_t handle;
  if (via == Via::kName) {
    path =
        testing::TempDir() + "rasgif-comments-" + std::to_string(getpid()) + "-" + c.name + ".gif";
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(file.data()),
              static_cast<std::streamsize>(file.size()));
    out.close();
    handle = IFFOpen(path.c_str(), IFFM_READ, &info);
  } else {
    handle = OpenMemory(file, &info, IFFM_READ, &mem);
  }
  ASSERT_GT(handle, 0);
  ASSERT_EQ(info.width, 2000);
  ASSERT_EQ(IFFControl(handle, IFFC_LINEFORMAT, LINE_INDEX, 0, nullptr), IFF_OK);
  GifHandle *h = GifHandleFind(handle);
  ASSERT_EQ(h->rowsPerBatch, 49);

  Bytes rows(BigPixels().size());
  int32_t y = 0;
  auto readTo = [&](int32_t end) {
    for (; y < end; ++y) {
      ASSERT_EQ(IFFGetLine(handle, 1, rows.data() + static_cast<size_t>(y) * 2000), IFF_OK)
          << "row " << y;
    }
  };
  // Mid-batch: rows of the second batch are waiting in the reader.
  readTo(60);
  const int64_t before = mem != nullptr ? mem->pos : 0;
  uint8_t size[2];
  ASSERT_EQ(IFFControl(handle, IFFC_QUERY | IFFC_COMMENT, 0, 0, size), IFF_OK);
  EXPECT_EQ(size[0] | (size[1] << 8), static_cast<int>(strlen(c.text) + 1));
  char text[4096];
  ASSERT_EQ(IFFControl(handle, IFFC_COMMENT, 0, 0, text), IFF_OK);
  EXPECT_STREQ(text, c.text);
  if (mem != nullptr) {
    EXPECT_EQ(mem->pos, before);
  }
  EXPECT_EQ(h->lastError, c.closeResult);
  readTo(98);
  // At a batch's end: the next row needs a refill from where the stream stands.
  GifCollectComments(h);
  readTo(150);
  // One call for the remaining rows.
  ASSERT_EQ(IFFGetLine(handle, 50, rows.data() + static_cast<size_t>(y) * 2000), IFF_OK);
  EXPECT_TRUE(rows == BigPixels()) << "rows differ from a straight read";
  EXPECT_EQ(IFFClose(handle), c.closeResult);
  if (!path.empty()) std::remove(path.c_str());
}

const MidReadCase kMidReads[] = {
    {"Succeeds", Comment({Text("before ")}), Comment({Text("after")}), true, "before after", 0},
    {"EndsBeforeTheTrailer", Comment({Text("cut")}), {}, false, "cut", IFF_ERR_READ},
    {"StrayByteBeforeTheTrailer", Comment({Text("stray")}), {0x00, 0x3B}, false, "stray", 0},
};

INSTANTIATE_TEST_SUITE_P(BigImage, CommentMidRead,
                         testing::Combine(testing::ValuesIn(kMidReads),
                                          testing::Values(Via::kName, Via::kMemory)),
                         [](const testing::TestParamInfo<std::tuple<MidReadCase, Via>> &info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) == Via::kName ? "_ByName" : "_InMemory");
                         });

// A straight read of the big image gives its pixels, so that the comparison
// above is against the file and not against another walk.
TEST(CommentBigImage, StraightReadGivesItsPixels) {
  IffImageInfo info = {};
  const int32_t handle = OpenMemory(BigGif({}, {}, true), &info);
  ASSERT_GT(handle, 0);
  int32_t rc = IFF_ERR_STATE;
  EXPECT_TRUE(test::ReadAllRows(handle, info, &rc) == BigPixels());
  EXPECT_EQ(rc, IFF_OK);
  EXPECT_EQ(IFFClose(handle), IFF_OK);
}

#if RASGIF_HAVE_GIFLIB
// ---------------------------------------------------------------------------
// The corpus: the comment of every GIF89a against the comment sub-blocks
// that giflib finds, in file order, gathered under the same fit rule.

struct OracleComment {
  bool complete = false;  // giflib reached the trailer
  int error = 0;
  Bytes stored;  // the sub-blocks' data that fit, concatenated
};

// Walks the file's records with giflib, reading image data as raw code
// blocks (no decoding), so that damaged pixel data does not end the walk.
OracleComment GiflibComment(const std::string &path) {
  OracleComment o;
  int error = 0;
  GifFileType *gif = DGifOpenFileName(path.c_str(), &error);
  if (gif == nullptr) {
    o.error = error;
    return o;
  }
  int gathered = 0;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) break;
    if (type == TERMINATE_RECORD_TYPE) {
      o.complete = true;
      break;
    }
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType *block = nullptr;
      if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) break;
      bool gathering = code == COMMENT_EXT_FUNC_CODE;
      bool failed = false;
      while (block != nullptr) {
        const int length = block[0];
        if (gathering && gathered + length >= 4092) gathering = false;
        if (gathering) {
          o.stored.insert(o.stored.end(), block + 1, block + 1 + length);
          gathered += length + 1;
        }
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) {
          failed = true;
          break;
        }
      }
      if (failed) break;
    } else if (type == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(gif) == GIF_ERROR) break;
      int codeSize = 0;
      GifByteType *block = nullptr;
      if (DGifGetCode(gif, &codeSize, &block) == GIF_ERROR) break;
      bool failed = false;
      while (block != nullptr) {
        if (DGifGetCodeNext(gif, &block) == GIF_ERROR) {
          failed = true;
          break;
        }
      }
      if (failed) break;
    }
  }
  o.error = gif->Error;
  DGifCloseFile(gif, &error);
  return o;
}

using test::ReadFile;

class CommentCorpus : public testing::TestWithParam<std::string> {};

TEST_P(CommentCorpus, TextIsTheFilesCommentSubBlocks) {
  if (GetParam().empty()) GTEST_SKIP() << "the public GIF corpus is absent";
  const std::string path = test::CorpusDir() + "/" + GetParam();
  const Bytes data = ReadFile(path);
  IffImageInfo info = {};
  const int32_t handle = OpenMemory(data, &info);
  if (handle <= 0) {
    ASSERT_FALSE(test::GiflibSlurp(data).complete)
        << "the module refuses (" << handle << ") a file that giflib reads";
    GTEST_SKIP() << "neither the module nor giflib reads this file (" << handle << ")";
  }
  GifHandle *h = GifHandleFind(handle);

  uint8_t size[2] = {0, 0};
  std::vector<char> text(4096, '\x7F');
  if (h->version != 89) {
    EXPECT_EQ(IFFControl(handle, IFFC_QUERY | IFFC_COMMENT, 0, 0, size), IFF_ERR_STATE);
    EXPECT_EQ(IFFControl(handle, IFFC_COMMENT, 0, 0, text.data()), IFF_ERR_STATE);
    EXPECT_EQ(IFFClose(handle), IFF_OK);
    return;
  }
  const OracleComment o = GiflibComment(path);
  ASSERT_EQ(IFFControl(handle, IFFC_QUERY | IFFC_COMMENT, 0, 0, size), IFF_OK);
  ASSERT_EQ(IFFControl(handle, IFFC_COMMENT, 0, 0, text.data()), IFF_OK);
  const std::string expected = HandedOut(o.stored);
  EXPECT_EQ(std::string(text.data()), expected);
  EXPECT_EQ(size[0] | (size[1] << 8), static_cast<int>(expected.size() + 1));
  if (o.complete) {
    EXPECT_EQ(h->lastError, 0) << "the walk failed on a file that giflib walks to its trailer";
  } else {
    // giflib stops at the same fault: the file ends early, or a block is not one.
    EXPECT_TRUE(h->lastError == IFF_ERR_READ || h->lastError == IFF_ERR_DATA)
        << "giflib error " << o.error << ", lastError " << h->lastError;
  }
  IFFClose(handle);
}

INSTANTIATE_TEST_SUITE_P(Corpus, CommentCorpus, testing::ValuesIn(test::CorpusFiles(".gif")),
                         test::CorpusTestName());
#endif  // RASGIF_HAVE_GIFLIB

}  // namespace
