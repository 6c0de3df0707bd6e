// The writer through the entry points: the exact bytes of small files, the
// description check, batching, and failing stream procedures.
#include "writer/writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "interface/handle.h"
#include "test_support.h"

namespace {

using test::Bytes;
using test::MemFile;
using test::MemStreams;

// Drives the writing side of the module through its public calls and compares the bytes left in
// memory with literal files, with files made by the same calls split differently, or with what the
// module reads back. A file takes shape in three stages: the open reserves zeroed room at the
// start, the lines gather in batches that are compressed once a later line or the close needs it,
// and the close goes back to write the header. Create and WriteIndexed wrap that sequence; the
// failure tests run it with a stream fault set at a numbered call.
IffImageInfo Description(int width, int height, int imageType, int bits, int compression = 1) {
  IffImageInfo info{};
  info.width = width;
  info.height = height;
  info.imageType = imageType;
  info.bitsPerPixel = bits;
  info.compression = compression;
  // The open must clear this: the description test expects 0 afterwards, even for a refused open.
  info.interlace = 5;
  return info;
}

// Opens a write handle on a new file in memory; file receives it.
int32_t Create(IffImageInfo info, MemFile **file, int32_t mode = IFFM_WRITE) {
  *file = MemStreams::Use(Bytes{});
  return IFFOpen(MemStreams::Procs(), mode | IFFM_USERPROCS, &info);
}

// Puts rows (LINE_INDEX, width bytes each) and closes; returns the file.
Bytes WriteIndexed(IffImageInfo info, const Bytes &rows, const char *comment = nullptr,
                   int32_t *closeResult = nullptr) {
  MemFile *file = nullptr;
  int32_t h = Create(info, &file);
  EXPECT_GT(h, 0);
  // gtest's ASSERT macros need a function returning void, so the failure is recorded by EXPECT and
  // a bad handle leaves here.
  if (h <= 0) return {};
  EXPECT_EQ(IFFControl(h, IFFC_LINEFORMAT, LINE_INDEX, 0, nullptr), IFF_OK);
  if (comment != nullptr) {
    EXPECT_EQ(IFFControl(h, IFFC_COMMENT, 0, 0, const_cast<char *>(comment)), IFF_OK);
  }
  // The division drops a part of a row: 10 bytes at width 4 put 2 lines. The width must not be 0.
  // Empty rows put no line at all, which gives the files without an image.
  const int32_t lines = static_cast<int32_t>(rows.size()) / info.width;
  if (lines > 0) {
    EXPECT_EQ(IFFPutLine(h, lines, rows.data()), IFF_OK);
  }
  int32_t rc = IFFClose(h);
  if (closeResult != nullptr) {
    *closeResult = rc;
  } else {
    EXPECT_EQ(rc, IFF_OK);
  }
  // Read after the close, because the header is written only then; until that point the file
  // starts with zeros.
  return file->data;
}

using test::Cat;

const Bytes kHeader87 = {0x47, 0x49, 0x46, 0x38, 0x37, 0x61, 0x04,
                         0x00, 0x01, 0x00, 0x80, 0x00, 0x00};
const Bytes kBlackWhite = {0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF};
const Bytes kImage4x1 = {0x2C, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x01,
                         0x00, 0x00, 0x02, 0x03, 0x44, 0x02, 0x05, 0x00};

// The open reserves 6 + 24 = 30 bytes here. Without an image, header, table and trailer take 13 +
// 6 + 1 = 20, so 10 zero bytes of the room remain behind the trailer. The five-letter comment
// takes 10 bytes and fills the room exactly: 13 + 6 + 10 + 1 = 30. Its length byte is 6 because it
// counts the terminating zero.
TEST(WriterFile, SmallFilesComeOutByteForByte) {
  Bytes header89 = kHeader87;
  // Comments belong to GIF89a, so a file with one needs the later signature, which differs in this
  // digit.
  header89[4] = '9';
  struct Case {
    const char *name;
    bool withLine;
    const char *comment;
    Bytes expected;
  } cases[] = {
      {"image", true, nullptr, Cat({kHeader87, kBlackWhite, kImage4x1, {0x3B}})},
      {"image and comment", true, "abc",
       Cat({header89, kBlackWhite, kImage4x1, {0x21, 0xFE, 0x04, 'a', 'b', 'c', 0, 0, 0x3B}})},
      {"no image", false, nullptr, Cat({kHeader87, kBlackWhite, {0x3B}, Bytes(10, 0)})},
      {"no image, comment filling the room", false, "abcde",
       Cat({header89, kBlackWhite, {0x21, 0xFE, 0x06, 'a', 'b', 'c', 'd', 'e', 0, 0, 0x3B}})},
  };
  for (const Case &c : cases) {
    Bytes rows = c.withLine ? Bytes{0, 1, 1, 0} : Bytes{};
    EXPECT_EQ(WriteIndexed(Description(4, 1, IMG_BILEVEL, 1), rows, c.comment), c.expected)
        << c.name;
  }
}

// The table takes 3 << depth bytes, 6 at depth 1 and 768 at depth 8, and shifts every field after
// it. All offsets behind the table are therefore counted from tableBytes.
TEST(WriterFile, HeaderFieldsByDepth) {
  const uint8_t packed[] = {0x80, 0x91, 0xA2, 0xB3, 0xC4, 0xD5, 0xE6, 0xF7};
  for (int depth = 1; depth <= 8; ++depth) {
    Bytes rows = {0, 1, 2, 3, 4, 5, 6, 7};
    // Keeps the indexes inside the table: at depth 2 the row becomes 0 1 2 3 0 1 2 3, from depth 3
    // on it is unchanged.
    for (uint8_t &r : rows) r = static_cast<uint8_t>(r % (1 << depth));
    Bytes file = WriteIndexed(Description(8, 1, IMG_PALETTE, depth), rows);
    const size_t tableBytes = 3u << depth;
    ASSERT_GT(file.size(), tableBytes + 24) << depth;
    EXPECT_EQ(file[10], packed[depth - 1]);
    // Default table: black and white, or a gray ramp i * 255 / (n - 1).
    const int n = 1 << depth;
    for (int i = 0; i < n; ++i) {
      // Depth 2 gives the gray levels 0, 85, 170 and 255; depth 1 gives 0 and 255 by the same
      // formula.
      for (int k = 0; k < 3; ++k) EXPECT_EQ(file[13 + 3 * i + k], i * 255 / (n - 1)) << depth;
    }
    EXPECT_EQ(file[13 + tableBytes], 0x2C);
    // GIF's LZW has no minimum code size below 2, so one-bit images use 2 as well.
    EXPECT_EQ(file[23 + tableBytes], depth == 1 ? 2 : depth) << "minimum code size";
    EXPECT_EQ(file.back(), 0x3B);
    // The module reads its own file back.
    IffImageInfo info{};
    int32_t h = test::OpenMemory(file, &info);
    ASSERT_GT(h, 0) << depth;
    EXPECT_EQ(info.bitsPerPixel, depth);
    EXPECT_EQ(test::ReadAllRows(h, info), rows);
    EXPECT_EQ(IFFClose(h), IFF_OK);
  }
}

// The cases sit at the edges: 65535 is the largest side a 16-bit GIF field holds, and compressions
// 1 and 6 pass while 0 and 7 are parameter errors. Compressions 9 and -1 give IFF_ERR_HANDLE
// instead; 9 does so even with the bad mode 2, so it is checked before the mode.
TEST(WriterOpen, DescriptionsAreCheckedBeforeAnythingIsOpened) {
  struct Case {
    int width, height, imageType, bits, compression, mode;
    int32_t result;  // negated code, or 1 for a handle
  } cases[] = {
      {4, 1, IMG_BILEVEL, 8, 1, IFFM_WRITE, 1},  // bilevel is written at 1 bit
      {4, 1, IMG_BILEVEL, 0, 1, IFFM_WRITE, -IFF_ERR_PARAM},
      {4, 1, IMG_BILEVEL, 9, 1, IFFM_WRITE, -IFF_ERR_PARAM},
      {4, 1, IMG_RGB, 8, 1, IFFM_WRITE, -IFF_ERR_PARAM},
      {4, 1, IMG_GRAY, 8, 0, IFFM_WRITE, -IFF_ERR_PARAM},
      {4, 1, IMG_GRAY, 8, 7, IFFM_WRITE, -IFF_ERR_PARAM},
      {4, 1, IMG_GRAY, 8, 9, IFFM_WRITE, -IFF_ERR_HANDLE},
      {4, 1, IMG_GRAY, 8, -1, IFFM_WRITE, -IFF_ERR_HANDLE},
      {4, 1, IMG_GRAY, 8, 6, IFFM_WRITE, 1},
      {0, 1, IMG_GRAY, 8, 1, IFFM_WRITE, -IFF_ERR_PARAM},
      {65536, 1, IMG_GRAY, 8, 1, IFFM_WRITE, -IFF_ERR_PARAM},
      {-4, 1, IMG_GRAY, 8, 1, IFFM_WRITE, -IFF_ERR_PARAM},
      {4, 0, IMG_GRAY, 8, 1, IFFM_WRITE, -IFF_ERR_PARAM},
      {4, 65536, IMG_GRAY, 8, 1, IFFM_WRITE, -IFF_ERR_PARAM},
      {65535, 65535, IMG_GRAY, 8, 1, IFFM_WRITE, 1},
      {4, 1, IMG_GRAY, 8, 1, 2, -IFF_ERR_PARAM},
      {4, 1, IMG_GRAY, 8, 9, 2, -IFF_ERR_HANDLE},
      {4, 1, IMG_GRAY, 0, 1, 2, -IFF_ERR_PARAM},
  };
  for (const Case &c : cases) {
    MemFile *file = nullptr;
    IffImageInfo info = Description(c.width, c.height, c.imageType, c.bits, c.compression);
    file = MemStreams::Use(Bytes{});
    int32_t h = IFFOpen(MemStreams::Procs(), c.mode | IFFM_USERPROCS, &info);
    const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) + " type " +
                             std::to_string(c.imageType) + " bits " + std::to_string(c.bits) +
                             " compression " + std::to_string(c.compression);
    EXPECT_EQ(info.interlace, 0) << what;
    if (c.result > 0) {
      ASSERT_GT(h, 0) << what;
      GifHandle *record = GifHandleFind(h);
      // Bilevel at 8 bits becomes a 1-bit record with a 6-byte table and 30 bytes of room; gray at
      // 8 bits has 768 and 792.
      const int bits = c.imageType == IMG_BILEVEL ? 1 : c.bits;
      EXPECT_EQ(record->bitsPerPixel, bits);
      EXPECT_EQ(record->paletteBytes, 3 << bits);
      // The room at the start, and the stream standing after it.
      EXPECT_EQ(file->data, Bytes(static_cast<size_t>((3 << bits) + 24), 0)) << what;
      EXPECT_EQ(file->pos, (3 << bits) + 24);
      EXPECT_EQ(IFFClose(h), IFF_OK);
    } else {
      EXPECT_EQ(h, c.result) << what;
      EXPECT_EQ(file->opens, 0) << what;
    }
  }
}

TEST(WriterOpen, StreamFailures) {
  IffImageInfo info = Description(4, 1, IMG_GRAY, 8);
  // openProc fails: nothing to close.
  {
    test::MemStream refusing({}, test::Fault::kOpenFails, 1);
    EXPECT_EQ(refusing.OpenHandle(IFFM_WRITE, &info), -IFF_ERR_OPEN);
    EXPECT_EQ(refusing.calls[test::kClose], 0);
  }

  // The position after the room is not where it should be.
  for (bool skew : {false, true}) {
    MemFile *file = MemStreams::Use(Bytes{});
    file->Arm(skew ? test::Fault::kSeekPast : test::Fault::kSeekFails, 1);
    EXPECT_EQ(IFFOpen(MemStreams::Procs(), IFFM_WRITE | IFFM_USERPROCS, &info), -IFF_ERR_SEEK);
    EXPECT_EQ(file->opens, 1);
    EXPECT_EQ(file->closes, 1);
  }

  // The room's write is not examined: the finish writes the header over it.
  MemFile *file = MemStreams::Use(Bytes{});
  file->Arm(test::Fault::kWriteShort, 1);
  int32_t h = IFFOpen(MemStreams::Procs(), IFFM_WRITE | IFFM_USERPROCS, &info);
  ASSERT_GT(h, 0);
  Bytes row = {9, 8, 7, 6};
  IFFControl(h, IFFC_LINEFORMAT, LINE_INDEX, 0, nullptr);
  EXPECT_EQ(IFFPutLine(h, 1, row.data()), IFF_OK);
  EXPECT_EQ(IFFClose(h), IFF_OK);
  EXPECT_EQ(file->data, WriteIndexed(Description(4, 1, IMG_GRAY, 8), row));
}

// A full batch waits: 98 lines leave outCount at 0, and the 99th forces the compression and starts
// the next batch. The 151 lines after it make 152 waiting or new; another 98 are compressed and 54
// remain.
TEST(WriterLines, BatchesAreCompressedWhenTheNextLineArrives) {
  MemFile *file = nullptr;
  int32_t h = Create(Description(1000, 300, IMG_GRAY, 8), &file);
  ASSERT_GT(h, 0);
  GifHandle *record = GifHandleFind(h);
  // The counts below all rest on this batch size, so the test stops here if it changes.
  ASSERT_EQ(record->rowsPerBatch, 98);
  Bytes lines(250 * 1000);
  for (size_t i = 0; i < lines.size(); ++i) lines[i] = static_cast<uint8_t>(i % 251);
  IFFControl(h, IFFC_LINEFORMAT, LINE_INDEX, 0, nullptr);
  EXPECT_EQ(IFFPutLine(h, 98, lines.data()), IFF_OK);
  EXPECT_EQ(record->rowsReady, 98);
  EXPECT_EQ(record->outCount, 0);
  EXPECT_EQ(IFFPutLine(h, 1, lines.data() + 98 * 1000), IFF_OK);
  EXPECT_EQ(record->rowsReady, 1);
  EXPECT_GT(record->outCount, 0);
  EXPECT_EQ(IFFPutLine(h, 151, lines.data() + 99 * 1000), IFF_OK);
  EXPECT_EQ(record->rowsReady, 54);
  EXPECT_EQ(record->userLineBytes, 1000);
  EXPECT_EQ(IFFClose(h), IFF_OK);
}

TEST(WriterLines, HowLinesAreSplitOverCallsDoesNotChangeTheFile) {
  const int width = 700, height = 400;  // several batches
  Bytes rows(static_cast<size_t>(width) * height);
  uint32_t seed = 7;
  for (uint8_t &r : rows) {
    // The fixed seed keeps runs alike. Bits 16 to 21 are used because the low bits of such a
    // generator repeat after short periods, and six bits stay within the 64 colours.
    seed = seed * 1103515245u + 12345u;
    r = static_cast<uint8_t>((seed >> 16) & 0x3F);
  }
  const IffImageInfo info = Description(width, height, IMG_PALETTE, 6);
  const Bytes whole = WriteIndexed(info, rows);
  for (int per : {1, 2, 140, 141, 399}) {
    MemFile *file = nullptr;
    int32_t h = Create(info, &file);
    ASSERT_GT(h, 0);
    IFFControl(h, IFFC_LINEFORMAT, LINE_INDEX, 0, nullptr);
    for (int y = 0; y < height; y += per) {
      // The last call takes the remainder: 141 lines per call means calls of 141, 141 and 118
      // lines, and 399 means 399 and 1.
      int n = height - y < per ? height - y : per;
      ASSERT_EQ(IFFPutLine(h, n, rows.data() + static_cast<size_t>(y) * width), IFF_OK);
    }
    EXPECT_EQ(IFFClose(h), IFF_OK);
    EXPECT_EQ(file->data, whole) << per << " lines per call";
  }
}

TEST(WriterLines, OddCallsAreRefusedWithoutHarmingTheFile) {
  const Bytes row = {0, 1, 1, 0};
  const Bytes expected = WriteIndexed(Description(4, 1, IMG_BILEVEL, 1), row);
  MemFile *file = nullptr;
  int32_t h = Create(Description(4, 1, IMG_BILEVEL, 1), &file);
  ASSERT_GT(h, 0);
  IFFControl(h, IFFC_LINEFORMAT, LINE_INDEX, 0, nullptr);
  uint8_t out[4];
  EXPECT_EQ(IFFGetLine(h, 1, out), IFF_ERR_STATE);
  EXPECT_EQ(IFFSeek(h, 0), IFF_ERR_STATE);
  EXPECT_EQ(IFFPutLine(h, 0, row.data()), IFF_OK);   // takes nothing
  EXPECT_EQ(IFFPutLine(h, -3, row.data()), IFF_OK);  // takes nothing
  EXPECT_EQ(IFFPutLine(h, 1, nullptr), IFF_ERR_PARAM);
  // Refused calls are not remembered in the handle. A stored error would spoil the close, as the
  // last test of this file shows with IFF_ERR_WRITE.
  EXPECT_EQ(GifHandleFind(h)->lastError, IFF_OK);
  EXPECT_EQ(GifHandleFind(h)->userLineBytes, 0);
  EXPECT_EQ(IFFPutLine(h, 1, row.data()), IFF_OK);
  EXPECT_EQ(IFFSeek(h, 0), IFF_ERR_STATE);
  EXPECT_EQ(IFFClose(h), IFF_OK);
  EXPECT_EQ(file->data, expected);

  // A read handle takes no lines.
  IffImageInfo info{};
  int32_t r = test::OpenMemory(expected, &info);
  ASSERT_GT(r, 0);
  EXPECT_EQ(IFFPutLine(r, 1, row.data()), IFF_ERR_STATE);
  EXPECT_EQ(test::ReadAllRows(r, info), row);
  EXPECT_EQ(IFFClose(r), IFF_OK);
}

// With format 7 a line counts as one byte per pixel, 5 here, and its contents are ignored: the
// values 1 to 10 come back as zeros, but both lines are still written.
TEST(WriterLines, UnknownLineFormatGivesRowsOfIndexZero) {
  MemFile *file = nullptr;
  int32_t h = Create(Description(5, 2, IMG_GRAY, 4), &file);
  ASSERT_GT(h, 0);
  IFFControl(h, IFFC_LINEFORMAT, 7, 0, nullptr);
  const Bytes lines = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(IFFPutLine(h, 2, lines.data()), IFF_OK);
  EXPECT_EQ(GifHandleFind(h)->userLineBytes, 5);
  EXPECT_EQ(IFFClose(h), IFF_OK);
  IffImageInfo info{};
  int32_t r = test::OpenMemory(file->data, &info);
  ASSERT_GT(r, 0);
  EXPECT_EQ(test::ReadAllRows(r, info), Bytes(10, 0));
  IFFClose(r);
}

// Nine indexes at width 3 are three lines for a stated height of 2. Neither the put nor the close
// reports an error, since WriteIndexed checks both.
TEST(WriterLines, MoreLinesThanTheHeightAreAllWritten) {
  const Bytes rows = {1, 2, 3, 3, 2, 1, 0, 0, 0};
  Bytes file = WriteIndexed(Description(3, 2, IMG_GRAY, 2), rows);
  // The reader hands out the rows of the stated height; the code stream
  // holds all three.
  IffImageInfo info{};
  int32_t r = test::OpenMemory(file, &info);
  ASSERT_GT(r, 0);
  EXPECT_EQ(info.height, 2);
  EXPECT_EQ(test::ReadAllRows(r, info), Bytes(rows.begin(), rows.begin() + 6));
  IFFClose(r);
  Bytes fewer = WriteIndexed(Description(3, 2, IMG_GRAY, 2), Bytes(rows.begin(), rows.begin() + 6));
  EXPECT_GT(file.size(), fewer.size() - 1);
}

// The table and the comment are taken at the close, so the last ones set win even after a line has
// been put.
TEST(WriterControl, TableAndCommentSetLateAreTheOnesWritten) {
  MemFile *file = nullptr;
  int32_t h = Create(Description(4, 1, IMG_PALETTE, 2), &file);
  ASSERT_GT(h, 0);
  // The buffers hold 256 entries of 3 bytes, although only 4 entries, 12 bytes, of this 2-bit
  // image reach the file. The casts wrap: last runs from 200 down to 0 and goes on from 255.
  uint8_t first[768], last[768];
  for (int i = 0; i < 768; ++i) {
    first[i] = static_cast<uint8_t>(i);
    last[i] = static_cast<uint8_t>(200 - i);
  }
  EXPECT_EQ(IFFControl(h, IFFC_PALETTE, 0, 0, first), IFF_OK);
  EXPECT_EQ(IFFControl(h, IFFC_COMMENT, 0, 0, const_cast<char *>("first")), IFF_OK);
  const Bytes row = {3, 2, 1, 0};
  IFFControl(h, IFFC_LINEFORMAT, LINE_INDEX, 0, nullptr);
  EXPECT_EQ(IFFPutLine(h, 1, row.data()), IFF_OK);
  EXPECT_EQ(IFFControl(h, IFFC_PALETTE, 0, 0, last), IFF_OK);
  // On a write handle the query flag does not make this a reading call: the text is stored and
  // ends up in the file.
  EXPECT_EQ(IFFControl(h, IFFC_COMMENT | IFFC_QUERY, 0, 0, const_cast<char *>("second")), IFF_OK);
  EXPECT_EQ(IFFClose(h), IFF_OK);
  const Bytes &data = file->data;
  ASSERT_GT(data.size(), 36u);
  EXPECT_EQ(Bytes(data.begin(), data.begin() + 6), (Bytes{'G', 'I', 'F', '8', '9', 'a'}));
  EXPECT_EQ(Bytes(data.begin() + 13, data.begin() + 25), Bytes(last, last + 12));

  IffImageInfo info{};
  int32_t r = test::OpenMemory(data, &info);
  ASSERT_GT(r, 0);
  char text[16] = {};
  // On a read handle the plain code copies the comment out; 16 bytes hold its six letters and the
  // terminating zero.
  EXPECT_EQ(IFFControl(r, IFFC_COMMENT, 0, 0, text), IFF_OK);
  EXPECT_STREQ(text, "second");
  EXPECT_EQ(test::ReadAllRows(r, info), row);
  EXPECT_EQ(IFFClose(r), IFF_OK);
}

// A run without faults counts the writes, then the same input is written again once for each of
// them with that write set to fail.
TEST(WriterFailures, ShortWriteAtEveryCall) {
  const int width = 2000, height = 200;
  // Noise at 8 bits: each batch gives more code bytes than it has pixels, so
  // the output buffer reaches the stream during the lines.
  const Bytes rows = test::NoiseBytes(static_cast<size_t>(width) * height, 99);
  const IffImageInfo info = Description(width, height, IMG_GRAY, 8);
  MemFile *clean = nullptr;
  {
    int32_t h = Create(info, &clean);
    ASSERT_GT(h, 0);
    IFFControl(h, IFFC_LINEFORMAT, LINE_INDEX, 0, nullptr);
    IFFControl(h, IFFC_COMMENT, 0, 0, const_cast<char *>("noise"));
    for (int y = 0; y < height; ++y) IFFPutLine(h, 1, rows.data() + static_cast<size_t>(y) * width);
    ASSERT_EQ(IFFClose(h), IFF_OK);
  }
  const int writes = clean->writes;
  ASSERT_GT(writes, 3);
  for (int fail = 1; fail <= writes; ++fail) {
    MemFile *file = nullptr;
    int32_t h = Create(info, &file);
    file->fault = test::Fault::kWriteShort;
    file->at = fail;
    ASSERT_GT(h, 0);
    IFFControl(h, IFFC_LINEFORMAT, LINE_INDEX, 0, nullptr);
    IFFControl(h, IFFC_COMMENT, 0, 0, const_cast<char *>("noise"));
    int32_t rc = IFF_OK;
    int y = 0;
    // A failure during the lines ends the loop at once. One that strikes only in the finish leaves
    // rc at IFF_OK and is seen in the close's result.
    for (; y < height && rc == IFF_OK; ++y)
      rc = IFFPutLine(h, 1, rows.data() + static_cast<size_t>(y) * width);
    if (rc != IFF_OK) {
      EXPECT_EQ(rc, IFF_ERR_WRITE);
      // From the first failure on, no line is taken.
      EXPECT_EQ(IFFPutLine(h, 1, rows.data()), IFF_ERR_WRITE);
    }
    int32_t closed = IFFClose(h);
    EXPECT_EQ(file->closes, 1);
    if (fail == 1) {
      // The room's write is not examined; the finish fills it.
      EXPECT_EQ(closed, IFF_OK);
      EXPECT_EQ(file->data, clean->data);
    } else {
      EXPECT_EQ(closed, IFF_ERR_WRITE) << "write " << fail;
    }
  }
}

TEST(WriterFailures, SeeksAndClosesAtTheFinish) {
  const Bytes row = {0, 1, 1, 0};
  struct Case {
    bool withLine;
    int failSeekAt;  // counted from the open's seek
    bool skew;       // the seek lands one byte past its target instead of failing
    int32_t result;
  } cases[] = {
      {true, 2, false, IFF_ERR_SEEK},   // the move to offset 0
      {true, 2, true, IFF_ERR_SEEK},    // a move to offset 1 is no move to the start
      {false, 4, false, IFF_ERR_SEEK},  // no image: position, move back, then offset 0
      {false, 2, false, IFF_OK},        // the position query and the move back are not examined
  };
  for (const Case &c : cases) {
    MemFile *file = nullptr;
    int32_t h = Create(Description(4, 1, IMG_BILEVEL, 1), &file);
    ASSERT_GT(h, 0);
    // Set after the open, whose own seek must succeed. That seek still counts as number 1, so the
    // next one is number 2.
    file->fault = c.skew ? test::Fault::kSeekPast : test::Fault::kSeekFails;
    file->at = c.failSeekAt;
    IFFControl(h, IFFC_LINEFORMAT, LINE_INDEX, 0, nullptr);
    if (c.withLine) IFFPutLine(h, 1, row.data());
    EXPECT_EQ(IFFClose(h), c.result) << c.failSeekAt;
    if (c.result == IFF_ERR_SEEK) {
      // Everything up to the trailer, and no header: the room's bytes before
      // the trailer are still zero.
      const size_t trailer = c.withLine ? file->data.size() - 1 : 19;
      ASSERT_LT(trailer, file->data.size());
      EXPECT_EQ(file->data[trailer], 0x3B);
      EXPECT_EQ(Bytes(file->data.begin(), file->data.begin() + 19), Bytes(19, 0));
    }
  }
}

TEST(WriterFailures, FailingCloseOutranksAllButALostBatch) {
  const Bytes row = {0, 1, 1, 0};
  IffImageInfo info = Description(4, 1, IMG_BILEVEL, 1);
  MemStreams::Use(Bytes{})->Arm(test::Fault::kCloseFails, 1);
  int32_t h = IFFOpen(MemStreams::Procs(), IFFM_WRITE | IFFM_USERPROCS, &info);
  ASSERT_GT(h, 0);
  IFFControl(h, IFFC_LINEFORMAT, LINE_INDEX, 0, nullptr);
  IFFPutLine(h, 1, row.data());
  EXPECT_EQ(IFFClose(h), IFF_ERR_CLOSE);

  // The last batch cannot be written: IFF_ERR_WRITE whatever the close says.
  MemFile *file = MemStreams::Use(Bytes{});
  file->Arm(test::Fault::kCloseFails, 1);
  h = IFFOpen(MemStreams::Procs(), IFFM_WRITE | IFFM_USERPROCS, &info);
  ASSERT_GT(h, 0);
  IFFControl(h, IFFC_LINEFORMAT, LINE_INDEX, 0, nullptr);
  IFFPutLine(h, 1, row.data());
  // Planted by hand, because the single line is still waiting in its batch and no flush has run
  // that could fail.
  GifHandleFind(h)->lastError = IFF_ERR_WRITE;  // as left by an earlier failed flush
  EXPECT_EQ(IFFClose(h), IFF_ERR_WRITE);
  // Only the room is there, 6 + 24 zero bytes: after a lost batch the finish writes neither header
  // nor trailer.
  EXPECT_EQ(file->data, Bytes(30, 0));
}

}  // namespace
