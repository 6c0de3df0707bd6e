// The Windows side of the platform: which heap each record and buffer comes
// from, and the default stream procedures on CreateFileA and the _l file
// calls: access, sharing and creation by the open flags, byte counts at the
// end of a file, absolute seek positions, files replaced on creation, and
// the read buffer over those calls.
#define WIN32_LEAN_AND_MEAN
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "interface/handle.h"
#include "lzw/lzw.h"
#include "platform/buffered_file.h"
#include "platform/platform.h"
#include "tests/stream_model.h"
#include "tests/test_support.h"

namespace {

using test::Bytes;

// An existing file, read and write.
constexpr int32_t kOpenReadWrite = IFFO_BINARY | IFFO_READWRITE;

// HeapValidate with a null block checks the whole heap and would succeed, so null is ruled out
// first. It must also come before HeapSize, which reports failure as the largest SIZE_T and would
// pass any size comparison.
bool InProcessHeap(const void *block, size_t bytes) {
  HANDLE heap = GetProcessHeap();
  return block != nullptr && HeapValidate(heap, 0, block) &&
         HeapSize(heap, 0, block) >= static_cast<SIZE_T>(bytes);
}

// A fixed local-heap block: its handle is its address.
bool InLocalHeap(const void *block, size_t bytes) {
  // LocalFlags and LocalSize take a handle that is not const, hence the cast. For a fixed block
  // LocalHandle gives back the same address, and a foreign pointer fails that comparison or one of
  // the two tests after it.
  HLOCAL local = const_cast<void *>(block);
  return block != nullptr && LocalHandle(block) == local &&
         LocalFlags(local) != LMEM_INVALID_HANDLE && LocalSize(local) >= bytes;
}

// Every block goes back through the release call that matches its allocator, and both release
// calls must accept null.
TEST(Win32Heaps, RecordsAndBuffersFromTheProcessHeapCodecsFromTheLocalHeap) {
  void *block = PlatformHeapAlloc(1000);
  EXPECT_TRUE(InProcessHeap(block, 1000));
  PlatformHeapFree(block);
  void *local = PlatformLocalAlloc(1000);
  EXPECT_TRUE(InLocalHeap(local, 1000));
  PlatformLocalFree(local);
  PlatformHeapFree(nullptr);
  PlatformLocalFree(nullptr);

  // The two values differ in bit 0 alone; the LZW_ENCODER bit then decides which set of tables is
  // checked.
  for (int32_t flags : {4, 5}) {
    LzwCodec *codec = LzwCreate(flags, 8, 12);
    ASSERT_NE(codec, nullptr);
    EXPECT_TRUE(InLocalHeap(codec, sizeof(LzwCodec))) << flags;
    if (flags & LZW_ENCODER) {
      EXPECT_TRUE(InProcessHeap(codec->codeTab, kLzwTableSlots * sizeof(uint32_t))) << flags;
      // Asks for room for a single entry, so this line proves which heap the table is from but
      // says nothing about its length.
      EXPECT_TRUE(InProcessHeap(codec->hashTab, sizeof(uint32_t))) << flags;
    } else {
      // The suffixes follow the codes' words in the same block.
      EXPECT_TRUE(InProcessHeap(codec->codeTab, kLzwDecoderTableBytes)) << flags;
      // An address inside a block is not a heap block of its own, so InProcessHeap cannot be used
      // on suffixTab. Its position is compared instead: kLzwDecoderSlots entries after the start
      // of codeTab.
      EXPECT_EQ(codec->suffixTab, reinterpret_cast<uint8_t *>(codec->codeTab + kLzwDecoderSlots))
          << flags;
      EXPECT_TRUE(InProcessHeap(codec->stack, 4096)) << flags;
    }
    LzwFree(codec);
  }
}

TEST(Win32Heaps, HandleRecordAndItsBuffers) {
  test::GifPlan plan;
  const std::string comment = "from the process heap";
  plan.beforeImage = test::Extension(0xFE, Bytes(comment.begin(), comment.end()));
  const Bytes file = test::BuildGif(plan);
  IffImageInfo info{};
  const int32_t handle = test::OpenMemory(file, &info);
  ASSERT_GT(handle, 0);
  char text[64] = {};
  // The 21 characters of the comment and their terminator fit into text. The comment is fetched
  // here, before the record's own comment buffer is examined below.
  ASSERT_EQ(IFFControl(handle, IFFC_COMMENT, 0, 0, text), IFF_OK);
  // Turns the public number into the record behind it. The pointers read from h are used while the
  // handle is still open, so IFFClose has to stay the last step.
  GifHandle *h = GifHandleFind(handle);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(InProcessHeap(h, sizeof(GifHandle)));
  EXPECT_TRUE(InProcessHeap(h->inBuf, static_cast<size_t>(h->inCapacity)));
  EXPECT_TRUE(InProcessHeap(h->rowBuf, static_cast<size_t>(h->rowBufBytes)));
  EXPECT_TRUE(InProcessHeap(h->palette, static_cast<size_t>(h->paletteBytes)));
  // The expected room is 4096 bytes although this comment has just 21 characters: the buffer is
  // not sized to the text.
  EXPECT_TRUE(InProcessHeap(h->comment, 4096));
  EXPECT_TRUE(InLocalHeap(h->codec, sizeof(LzwCodec)));
  EXPECT_EQ(IFFClose(handle), IFF_OK);
}

// The number passed to PlatformFailAllocationAt counts allocations from that call on. With 1 the
// very next one returns null and the one after it succeeds; with 2 the first succeeds and the
// second returns null. The same setting is shown to work for the process heap and for the local
// heap.
TEST(Win32Heaps, FailuresOnDemandReachBothHeaps) {
  PlatformFailAllocationAt(1);
  EXPECT_EQ(PlatformHeapAlloc(16), nullptr);
  void *next = PlatformHeapAlloc(16);
  EXPECT_NE(next, nullptr) << "only the armed allocation fails";
  PlatformHeapFree(next);
  PlatformFailAllocationAt(2);
  void *first = PlatformLocalAlloc(16);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(PlatformLocalAlloc(16), nullptr);
  PlatformLocalFree(first);
  // Puts the count back to 0 so that whatever runs next in this process starts with no failure
  // armed.
  PlatformFailAllocationAt(0);
}

// Gives each test the default procedures and an empty folder of its own. The folder name holds the
// process id and the test name, so test programs running at the same time do not meet in one
// folder.
class Win32Streams : public ::testing::Test {
 protected:
  void SetUp() override {
    PlatformDefaultProcs(&procs_);
    char temp[MAX_PATH];
    ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
    // GetTempPathA returns a path that already ends in a backslash, so the folder name is appended
    // directly.
    dir_ = std::string(temp) + "rasgif-win32-" + std::to_string(GetCurrentProcessId()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // CreateDirectoryA fails when the folder exists, so leftovers cannot mix with a new run. A
    // fatal failure in SetUp also keeps the test body from running.
    ASSERT_TRUE(CreateDirectoryA(dir_.c_str(), nullptr)) << dir_;
  }
  void TearDown() override {
    std::error_code ignored;
    // The overload with an error code does not throw for a file system error, so a folder that
    // cannot be removed does not fail the test.
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string Path(const std::string &name) const { return dir_ + "\\" + name; }
  static void Write(const std::string &path, const Bytes &data) {
    // A failed ASSERT in this helper returns from the helper alone; the calling test is marked as
    // failed but carries on.
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(f, data.data(), static_cast<DWORD>(data.size()), &done, nullptr));
    CloseHandle(f);
  }
  // Whether another opener gets the file with this access, sharing anything.
  static bool OthersMayOpen(const std::string &path, DWORD access) {
    // Windows checks sharing in both directions: the new access against what the first opener
    // shares, and the first opener's access against what is shared here. Sharing reading and
    // writing here leaves the first opener's share mode as the thing under test.
    HANDLE f = CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // No other system call follows the failed open, so the caller can still read its cause with
    // GetLastError.
    if (f == INVALID_HANDLE_VALUE) return false;
    CloseHandle(f);
    return true;
  }

  IffStreamProcs procs_{};
  std::string dir_;
};

TEST_F(Win32Streams, ReadOpenIsReadOnlyAndLetsOthersReadOnly) {
  const std::string path = Path("a.bin");
  Write(path, {1, 2, 3, 4, 5});
  const int32_t s = procs_.open(path.c_str(), IFFO_READ, IFFO_PERMISSION);
  ASSERT_GE(s, 0);
  uint8_t buffer[8] = {};
  // Asking for 8 bytes of a 5-byte file is not an error; the result is the number of bytes that
  // were there.
  EXPECT_EQ(procs_.read(s, buffer, 8), 5);
  EXPECT_EQ(buffer[4], 5);
  EXPECT_EQ(procs_.write(s, buffer, 2), -1) << "opened for reading only";
  EXPECT_TRUE(OthersMayOpen(path, GENERIC_READ));
  EXPECT_FALSE(OthersMayOpen(path, GENERIC_WRITE));
  // Must directly follow the refused open, whose error code it reads. It separates a sharing
  // refusal from other reasons such as a missing file.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_EQ(procs_.close(s), 0);
  EXPECT_TRUE(OthersMayOpen(path, GENERIC_WRITE)) << "the close ends the sharing limit";
}

TEST_F(Win32Streams, MissingFilesAreNotCreatedWithoutTheCreateBit) {
  const std::string path = Path("missing.gif");
  for (int32_t flags : {IFFO_READ, kOpenReadWrite, IFFO_BINARY | IFFO_TRUNCATE | IFFO_READWRITE}) {
    EXPECT_EQ(procs_.open(path.c_str(), flags, IFFO_PERMISSION), -1) << std::hex << flags;
  }
  // Shows that none of the failed opens above left an empty file behind.
  EXPECT_EQ(GetFileAttributesA(path.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(procs_.open(nullptr, IFFO_READ, IFFO_PERMISSION), -1);
  IffImageInfo info{};
  // Through the module the same failure comes back as a negated error code, not as the plain -1 of
  // the procedures.
  EXPECT_EQ(IFFOpen(path.c_str(), IFFM_READ, &info), -IFF_ERR_OPEN);
}

// Flags decide the creation: IFFO_CREATE replaces an existing file, any other
// bit (IFFO_TRUNCATE included) leaves its content alone.
TEST_F(Win32Streams, CreateReplacesOtherFlagsKeepTheContent) {
  struct Case {
    int32_t flags;
    bool replaced;
  };
  for (const Case &c :
       {Case{IFFO_WRITE, true}, Case{IFFO_CREATE | IFFO_READWRITE, true},
        Case{kOpenReadWrite, false}, Case{IFFO_BINARY | IFFO_TRUNCATE | IFFO_READWRITE, false}}) {
    SCOPED_TRACE(c.flags);
    const std::string path = Path("f" + std::to_string(c.flags));
    // Each pass has its own file, named after its flags, with 100 bytes of known content to be
    // replaced or kept.
    Write(path, Bytes(100, 7));
    const int32_t s = procs_.open(path.c_str(), c.flags, IFFO_PERMISSION);
    ASSERT_GE(s, 0);
    EXPECT_EQ(procs_.seek(s, 0, IFFS_CURRENT), IFFS_START);
    EXPECT_EQ(procs_.write(s, "xy", 2), 2) << "read and write";
    EXPECT_EQ(procs_.seek(s, 0, IFFS_START), 0);
    uint8_t buffer[128];
    // A replaced file holds just the two bytes written above. In a kept file they overwrite the
    // first two of the 100, so the length stays 100.
    EXPECT_EQ(procs_.read(s, buffer, 128), c.replaced ? 2 : 100);
    EXPECT_FALSE(OthersMayOpen(path, GENERIC_WRITE));
    EXPECT_EQ(procs_.close(s), 0);
    const DWORD attributes = GetFileAttributesA(path.c_str());
    // The permission passed to open must not end up as an attribute such as read-only, which would
    // block later writing.
    EXPECT_EQ(attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                            FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_SYSTEM),
              0u);
  }
  const std::string fresh = Path("fresh.gif");
  const int32_t s = procs_.open(fresh.c_str(), IFFO_WRITE, IFFO_PERMISSION);
  ASSERT_GE(s, 0);
  // With a count of 0 nothing is stored, so the null buffer has to be accepted.
  EXPECT_EQ(procs_.read(s, nullptr, 0), 0) << "a new file is empty";
  EXPECT_EQ(procs_.close(s), 0);
}

TEST_F(Win32Streams, CountsAndPositionsAtTheEdges) {
  const std::string path = Path("edges.bin");
  Bytes data(1000);
  // The byte value depends on the position, so a read from the wrong place shows: data[900] is
  // 6300 mod 256 = 156 and data[500] is 3500 mod 256 = 172.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  Write(path, data);
  const int32_t s = procs_.open(path.c_str(), kOpenReadWrite, IFFO_PERMISSION);
  ASSERT_GE(s, 0);
  uint8_t buffer[600];
  EXPECT_EQ(procs_.seek(s, 900, IFFS_START), 900);
  EXPECT_EQ(procs_.read(s, buffer, 600), 100) << "fewer at the end of the file";
  EXPECT_EQ(buffer[0], data[900]);
  EXPECT_EQ(procs_.read(s, buffer, 1), 0);
  // The short read stopped at 1000, the end of the file, so 500 back gives 500. A read position
  // that had advanced by the 600 bytes asked for would give 1000 instead.
  EXPECT_EQ(procs_.seek(s, -500, IFFS_CURRENT), 500);
  EXPECT_EQ(procs_.read(s, buffer, 1), 1);
  EXPECT_EQ(buffer[0], data[500]);
  // The position is 501 after the one-byte read, so the target would be -99.
  EXPECT_EQ(procs_.seek(s, -600, IFFS_CURRENT), -1) << "before the start";
  EXPECT_EQ(procs_.seek(s, 0, IFFS_CURRENT), 501) << "a failed seek does not move";
  EXPECT_EQ(procs_.read(s, buffer, -1), -1);
  EXPECT_EQ(procs_.write(s, buffer, -1), -1);
  // A write of nothing in the middle leaves the length of the file alone.
  EXPECT_EQ(procs_.seek(s, 10, IFFS_START), 10);
  EXPECT_EQ(procs_.write(s, buffer, 0), 0);
  EXPECT_EQ(procs_.seek(s, 0, IFFS_CURRENT), 10);
  EXPECT_EQ(procs_.close(s), 0);
  EXPECT_EQ(test::ReadFile(path), data);
  EXPECT_EQ(procs_.close(s), -1) << "a closed stream names nothing";
}

// The buffer over the _l calls: any interleaving of reads, seeks and writes
// on a real file gives the bytes and positions of the file.
TEST_F(Win32Streams, BufferedInterleavingsMatchTheFile) {
  const std::string path = Path("random.bin");
  Bytes content(300000);
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<uint8_t>((i * 131) >> 3);
  Write(path, content);
  const int32_t s = procs_.open(path.c_str(), kOpenReadWrite, IFFO_PERMISSION);
  ASSERT_GE(s, 0);
  // The model starts from the same bytes as the file and works on the same stream, which is still
  // at its start.
  test::Model model(procs_, s, content);
  test::RunRandomOps(model, 2000, kFileBufferBytes, 29);
  EXPECT_EQ(procs_.close(s), 0);
  // Compared after the close, when nothing can be left waiting in the buffer. EXPECT_TRUE keeps a
  // failure from printing 300000 bytes twice.
  EXPECT_TRUE(test::ReadFile(path) == model.data());
}

// Through the module: a file being written can be read by others, not
// written; a file written over an existing one holds only the new GIF.
TEST_F(Win32Streams, WriterReplacesTheFileAndSharesItForReading) {
  const std::string path = Path("out.gif");
  // Far larger than the new GIF and filled with a byte that is not the trailer, so any old tail
  // would show in the size and in the last byte.
  Write(path, Bytes(100000, 0xEE));
  IffImageInfo info{0, 5, 3, IMG_GRAY, 8, 1, 0};
  const int32_t h = IFFOpen(path.c_str(), IFFM_WRITE, &info);
  ASSERT_GT(h, 0);
  EXPECT_TRUE(OthersMayOpen(path, GENERIC_READ));
  EXPECT_FALSE(OthersMayOpen(path, GENERIC_WRITE));
  const uint8_t rows[15] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
  IFFControl(h, IFFC_LINEFORMAT, LINE_INDEX, 0, nullptr);
  ASSERT_EQ(IFFPutLine(h, 3, rows), IFF_OK);
  ASSERT_EQ(IFFClose(h), IFF_OK);
  const Bytes written = test::ReadFile(path);
  // The signature and the logical screen descriptor of a GIF take 13 bytes. The check is fatal
  // because the lines below read the first six bytes and the last one.
  ASSERT_GT(written.size(), 13u);
  EXPECT_LT(written.size(), 1000u);
  EXPECT_EQ(std::string(written.begin(), written.begin() + 6), "GIF87a");
  // 0x3B is the trailer that ends a GIF, so the file was finished by the close and nothing follows
  // it.
  EXPECT_EQ(written.back(), 0x3B);

  IffImageInfo back{};
  const int32_t r = IFFOpen(path.c_str(), IFFM_READ, &back);
  ASSERT_GT(r, 0);
  EXPECT_EQ(back.width, 5);
  EXPECT_EQ(back.height, 3);
  IFFControl(r, IFFC_LINEFORMAT, LINE_INDEX, 0, nullptr);
  uint8_t got[15] = {};
  EXPECT_EQ(IFFGetLine(r, 3, got), IFF_OK);
  EXPECT_EQ(Bytes(got, got + 15), Bytes(rows, rows + 15));
  EXPECT_EQ(IFFClose(r), IFF_OK);
}

}  // namespace
