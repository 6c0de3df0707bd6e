// The default stream procedures on named files: the open flags, the mode a
// new file gets, close-on-exec, byte counts at the end of a file, and a read
// buffer that never hands out stale or misplaced bytes, whatever reads, seeks
// and writes interleave. Last, the buffer's purpose: a whole image read
// through IFFGetLine costs few read system calls.
#include "platform/platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/stream_model.h"
#include "tests/test_support.h"

namespace {

using test::Bytes;
using test::Model;
using test::Op;
using test::R;
using test::RunRandomOps;
using test::S;
using test::Tell;
using test::W;

// An existing file, read and write.
constexpr int32_t kOpenReadWrite = IFFO_BINARY | IFFO_READWRITE;
// The interleavings and the bound on read calls below are laid out around this size. With another
// value they would still compile, but their offsets would no longer fall on the edges of the
// buffer.
constexpr int32_t kBufferBytes = 32768;  // the procedures' read buffer

// Bytes without a short period, so that a read from the wrong offset shows.
Bytes Pattern(size_t size, uint32_t seed) {
  // A fixed seed gives the same bytes in each run, so a failure can be repeated. Each byte is the
  // low 8 bits of one generator output.
  std::mt19937 rng(seed);
  Bytes out(size);
  for (auto &b : out) b = static_cast<uint8_t>(rng());
  return out;
}

void WriteFile(const std::string &path, const Bytes &data) {
  // The stream closes as the function returns, so the bytes are in the file before a test opens it
  // through the procedures.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(data.data()), static_cast<std::streamsize>(data.size()));
}

using test::ReadFile;

// The open flags (from /proc/self/fdinfo) of every descriptor of this
// process that points at the file.
std::vector<long> DescriptorFlagsFor(const std::string &path) {
  // One entry per descriptor, so a caller can tell one open from two. The result is also empty
  // when the path does not resolve or /proc/self/fd cannot be listed.
  std::vector<long> flags;
  char resolved[PATH_MAX];
  // The links in /proc/self/fd hold absolute paths with symbolic links resolved, so the path is
  // brought to the same form before it is compared.
  if (realpath(path.c_str(), resolved) == nullptr) return flags;
  DIR *dir = opendir("/proc/self/fd");
  if (dir == nullptr) return flags;
  while (dirent *entry = readdir(dir)) {
    // Leaves out "." and ".."; the other entries are named by descriptor number.
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    // The listing itself holds a descriptor, which is in the list too.
    if (atoi(entry->d_name) == dirfd(dir)) continue;
    std::string link = std::string("/proc/self/fd/") + entry->d_name;
    char target[PATH_MAX];
    // readlink does not end the text with a zero, so one byte is kept back for the line that adds
    // it.
    ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
    if (n < 0) continue;
    target[n] = 0;
    if (std::string(target) != resolved) continue;
    std::ifstream info(std::string("/proc/self/fdinfo/") + entry->d_name);
    std::string line;
    // Stays -1 when the entry has no flags line.
    long value = -1;
    while (std::getline(info, line)) {
      // The number after the six characters of "flags:" is octal, hence base 8; strtol skips the
      // tab before it. On x86-64, for example, 02000002 is O_RDWR with O_CLOEXEC.
      if (line.rfind("flags:", 0) == 0) value = strtol(line.c_str() + 6, nullptr, 8);
    }
    flags.push_back(value);
  }
  closedir(dir);
  return flags;
}

// A read system call counter of the process, or -1 where /proc has none.
long long ReadSyscalls() {
  // The counter covers the whole process, and reading this file adds to it as well. The difference
  // of two results is therefore a little more than what the code between them cost. If the file
  // cannot be opened, the loop does not run and the result is -1.
  std::ifstream in("/proc/self/io");
  std::string key;
  long long value;
  while (in >> key >> value) {
    if (key == "syscr:") return value;
  }
  return -1;
}

// Sets the umask for one test and puts the old one back.
class ScopedUmask {
 public:
  // umask() sets the new mask and returns the old one in the same call; there is no call that only
  // asks for it.
  explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
  ~ScopedUmask() { umask(old_); }

 private:
  mode_t old_;
};

// Gives each test the default procedures and a new directory of its own, so that file names may
// repeat between tests and no test finds the files of another.
class PlatformStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    PlatformDefaultProcs(&procs_);
    // mkdtemp writes the name it picked over the X characters, so this must be a writable array
    // and not a pointer to a literal.
    char tmpl[] = "/tmp/rasgif-platform-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // With an error code remove_all reports a failure there instead of throwing, so leftovers do
    // not fail a test that has passed.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  std::string Path(const std::string &name) const { return dir_ + "/" + name; }

  IffStreamProcs procs_{};
  std::string dir_;
};

TEST_F(PlatformStreams, OpenExistingIsReadOnlyAndCloseOnExec) {
  const std::string path = Path("existing.bin");
  const Bytes content = Pattern(1000, 1);
  WriteFile(path, content);

  int32_t s = procs_.open(path.c_str(), IFFO_READ, IFFO_PERMISSION);
  ASSERT_GE(s, 0);
  std::vector<long> flags = DescriptorFlagsFor(path);
  // An ASSERT, because the next lines index flags[0].
  ASSERT_EQ(flags.size(), 1u) << "one descriptor for the open stream";
  // The access mode is a field of its own and not a set of bits: O_RDONLY is 0, so it can only be
  // checked by masking and comparing.
  EXPECT_EQ(flags[0] & O_ACCMODE, O_RDONLY);
  EXPECT_NE(flags[0] & O_CLOEXEC, 0) << "descriptors must not leak into child processes";

  Bytes got(content.size());
  EXPECT_EQ(procs_.read(s, got.data(), static_cast<int32_t>(got.size())), 1000);
  EXPECT_EQ(got, content);
  EXPECT_EQ(procs_.write(s, content.data(), 10), -1) << "a read-only stream takes no writes";
  EXPECT_EQ(procs_.close(s), 0);
  EXPECT_TRUE(DescriptorFlagsFor(path).empty()) << "close releases the descriptor";
  // No open comes between the two closes, so the number cannot have been given to another stream.
  EXPECT_EQ(procs_.close(s), -1) << "a closed stream names nothing";
  EXPECT_EQ(ReadFile(path), content) << "reading changes nothing";
}

TEST_F(PlatformStreams, MissingFileFailsToOpen) {
  const std::string path = Path("missing.gif");
  EXPECT_EQ(procs_.open(path.c_str(), IFFO_READ, IFFO_PERMISSION), -1);
  EXPECT_EQ(procs_.open(path.c_str(), kOpenReadWrite, IFFO_PERMISSION), -1);
  EXPECT_EQ(
      procs_.open(path.c_str(), IFFO_BINARY | IFFO_TRUNCATE | IFFO_READWRITE, IFFO_PERMISSION), -1)
      << "truncating does not create";
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(procs_.open(nullptr, IFFO_READ, IFFO_PERMISSION), -1);

  // Through the library the same failure arrives as a negated error code, while a handle is
  // positive.
  IffImageInfo info{};
  EXPECT_EQ(IFFOpen(path.c_str(), IFFM_READ, &info), -IFF_ERR_OPEN);
  EXPECT_EQ(IFFOpen(path.c_str(), IFFM_READ_NOPAL, &info), -IFF_ERR_OPEN);
}

// Files that open but hold no GIF: the open fails with a short read, and the
// descriptor is closed again.
TEST_F(PlatformStreams, UnreadableFilesFailTheOpenAndLeaveNoDescriptor) {
  const std::string empty = Path("empty.gif");
  WriteFile(empty, {});
  // Linux opens a directory for reading but refuses to read from it, whereas the empty file reads
  // as zero bytes. The two ways of getting no data must end in the same error.
  const std::string folder = Path("folder");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  for (const std::string &path : {empty, folder}) {
    SCOPED_TRACE(path);
    IffImageInfo info{};
    EXPECT_EQ(IFFOpen(path.c_str(), IFFM_READ, &info), -IFF_ERR_READ);
    EXPECT_TRUE(DescriptorFlagsFor(path).empty());
  }
}

// Creation, truncation and the mode of a new file, by flags, permission and
// umask. An existing file keeps its mode; a new one gets permission & ~umask.
struct CreateCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char *name;
  int32_t flags;
  bool exists;  // the file is there before the open
  int32_t permission;
  mode_t mask;
  bool opens;
  bool emptied;  // the old content is gone
  // Compared only when exists is false; rows with an existing file put 0 here.
  mode_t mode;   // of a created file
};

// GoogleTest finds this by its name and argument types and prints the case's name; without it a
// failure would show the raw bytes of the struct.
void PrintTo(const CreateCase &c, std::ostream *os) {
  *os << c.name;
}

class PlatformCreate : public PlatformStreams, public ::testing::WithParamInterface<CreateCase> {};

TEST_P(PlatformCreate, FlagsDecideCreationAndTruncation) {
  const CreateCase &c = GetParam();
  // Set before the open, since the mask acts when a file is created, and put back on each way out,
  // including the early return and a failed ASSERT. The mask belongs to the whole process, so
  // nothing else may create files meanwhile.
  ScopedUmask mask(c.mask);
  const std::string path = Path("target.bin");
  const Bytes old = Pattern(5000, 2);
  if (c.exists) WriteFile(path, old);

  int32_t s = procs_.open(path.c_str(), c.flags, c.permission);
  // A refused open must leave the directory as it was: a missing file is still missing afterwards.
  if (!c.opens) {
    EXPECT_EQ(s, -1);
    EXPECT_EQ(std::filesystem::exists(path), c.exists);
    return;
  }
  ASSERT_GE(s, 0);
  std::vector<long> flags = DescriptorFlagsFor(path);
  ASSERT_EQ(flags.size(), 1u);
  EXPECT_EQ(flags[0] & O_ACCMODE, O_RDWR);
  EXPECT_NE(flags[0] & O_CLOEXEC, 0);

  // Whatever was left of the old content is read back, then new bytes go on.
  Bytes left(old.size() + 10);
  // The read asks for 5010 bytes, ten more than the old content, so it runs to the end of the
  // file: 5000 bytes where the content was kept, 0 where it was emptied. The write then goes on
  // from there, and the file ends up with 5005 or 5 bytes.
  int32_t got = procs_.read(s, left.data(), static_cast<int32_t>(left.size()));
  const Bytes tail = {1, 2, 3, 4, 5};
  EXPECT_EQ(procs_.write(s, tail.data(), 5), 5);
  EXPECT_EQ(procs_.close(s), 0);

  // The old content counts as expected only if the open kept it. In the rows that create a file,
  // emptied is true as well, so old, which was never written there, is not expected.
  Bytes expected = c.emptied ? Bytes() : old;
  EXPECT_EQ(got, static_cast<int32_t>(expected.size()));
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(ReadFile(path), expected);
  if (!c.exists) {
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type from st_mode and keeps the permission bits with set-user-ID,
    // set-group-ID and sticky. Permission 0600 under umask 0 gives 0600, for example.
    EXPECT_EQ(st.st_mode & 07777, c.mode);
  }
}

// The two creation rows that differ only in the umask (022 and 077) show that the mask is applied
// to the permission passed in; the row with 0600 and umask 0 shows that the permission itself is
// used.
INSTANTIATE_TEST_SUITE_P(
    Platform, PlatformCreate,
    ::testing::Values(
        CreateCase{"writer_flags_create", IFFO_WRITE, false, IFFO_PERMISSION, 022, true, true,
                   0644},
        CreateCase{"writer_flags_empty_existing", IFFO_WRITE, true, IFFO_PERMISSION, 022, true,
                   true, 0},
        CreateCase{"umask_applies", IFFO_WRITE, false, IFFO_PERMISSION, 077, true, true, 0600},
        CreateCase{"permission_is_the_mode", IFFO_WRITE, false, 0600, 0, true, true, 0600},
        CreateCase{"create_bit_replaces", IFFO_BINARY | IFFO_CREATE | IFFO_READWRITE, true,
                   IFFO_PERMISSION, 022, true, true, 0},
        CreateCase{"truncate_bit_empties", IFFO_BINARY | IFFO_TRUNCATE | IFFO_READWRITE, true,
                   IFFO_PERMISSION, 022, true, true, 0},
        CreateCase{"read_write_keeps_content", kOpenReadWrite, true, IFFO_PERMISSION, 022, true,
                   false, 0},
        CreateCase{"read_write_needs_the_file", kOpenReadWrite, false, IFFO_PERMISSION, 022, false,
                   false, 0}),
    [](const ::testing::TestParamInfo<CreateCase> &info) { return std::string(info.param.name); });

TEST_F(PlatformStreams, CountsAndPositionsAtTheEdges) {
  const std::string path = Path("hundred.bin");
  const Bytes content = Pattern(100, 3);
  WriteFile(path, content);
  int32_t s = procs_.open(path.c_str(), IFFO_READ, IFFO_PERMISSION);
  ASSERT_GE(s, 0);
  Bytes buf(200);

  // 60 of the 100 bytes, then the 40 that remain, then none: the end of the file is a count of 0
  // and not an error.
  EXPECT_EQ(procs_.read(s, buf.data(), 60), 60);
  EXPECT_EQ(procs_.read(s, buf.data(), 60), 40) << "fewer at the end of the file";
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 40), Bytes(content.begin() + 60, content.end()));
  EXPECT_EQ(procs_.read(s, buf.data(), 60), 0) << "nothing at the end of the file";
  EXPECT_EQ(procs_.read(s, buf.data(), 0), 0);
  EXPECT_EQ(procs_.read(s, buf.data(), -1), -1);
  // A move by 0 from the current position asks where the stream stands. The empty read and the
  // refused one before it must not have moved it from 100.
  EXPECT_EQ(procs_.seek(s, 0, IFFS_CURRENT), 100);

  EXPECT_EQ(procs_.seek(s, 1000, IFFS_START), 1000) << "a position past the end is allowed";
  EXPECT_EQ(procs_.read(s, buf.data(), 10), 0);
  EXPECT_EQ(procs_.seek(s, -1, IFFS_START), -1) << "negative target";
  EXPECT_EQ(procs_.seek(s, -1001, IFFS_CURRENT), -1) << "negative target";
  EXPECT_EQ(procs_.seek(s, 0, 2), -1) << "only origins IFFS_START and IFFS_CURRENT";
  EXPECT_EQ(procs_.seek(s, 0, IFFS_CURRENT), 1000) << "a failed seek leaves the position alone";
  // 1000 - 1000 = 0, so the read that follows must deliver the first bytes of the file again,
  // although the stream had been past its end.
  EXPECT_EQ(procs_.seek(s, -1000, IFFS_CURRENT), IFFS_START);
  EXPECT_EQ(procs_.read(s, buf.data(), 3), 3);
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + 3), Bytes(content.begin(), content.begin() + 3));
  EXPECT_EQ(procs_.seek(s, INT32_MAX, IFFS_START), INT32_MAX);
  EXPECT_EQ(procs_.seek(s, 1, IFFS_CURRENT), -1) << "a position that a 32-bit result cannot name";

  // One number below the range, the one next to the open stream, which was not handed out, and one
  // far above.
  for (int32_t bad : {-1, s + 1, 1 << 30}) {
    EXPECT_EQ(procs_.read(bad, buf.data(), 1), -1) << bad;
    EXPECT_EQ(procs_.write(bad, buf.data(), 1), -1) << bad;
    EXPECT_EQ(procs_.seek(bad, 0, IFFS_START), -1) << bad;
    EXPECT_EQ(procs_.close(bad), -1) << bad;
  }
  EXPECT_EQ(procs_.close(s), 0);
  EXPECT_EQ(procs_.read(s, buf.data(), 1), -1) << "a closed stream";
  EXPECT_EQ(procs_.seek(s, 0, IFFS_START), -1) << "a closed stream";
}

// The largest stream number names no stream either (its lookup must not
// overflow).
TEST_F(PlatformStreams, LargestStreamNumberIsRefused) {
  uint8_t byte = 0;
  EXPECT_EQ(procs_.read(INT32_MAX, &byte, 1), -1);
  EXPECT_EQ(procs_.write(INT32_MAX, &byte, 1), -1);
  EXPECT_EQ(procs_.seek(INT32_MAX, 0, IFFS_START), -1);
  EXPECT_EQ(procs_.close(INT32_MAX), -1);
}

struct Interleaving {
  const char *name;
  std::vector<Op> ops;
};

void PrintTo(const Interleaving &c, std::ostream *os) {
  *os << c.name;
}

// Six full buffers make 196608 bytes, so a seventh, of 3392 bytes, ends at the end of the file.
// That lets the cases near the end meet a partly filled buffer.
constexpr int64_t kFileBytes = 200000;
// Short, so that the tables below stay readable. It is 64 bits wide, like kFileBytes.
constexpr int64_t B = kBufferBytes;

class PlatformBuffer : public PlatformStreams,
                       public ::testing::WithParamInterface<Interleaving> {};

TEST_P(PlatformBuffer, MatchesTheFile) {
  const std::string path = Path("buffered.bin");
  const Bytes content = Pattern(kFileBytes, 4);
  WriteFile(path, content);
  int32_t s = procs_.open(path.c_str(), kOpenReadWrite, IFFO_PERMISSION);
  ASSERT_GE(s, 0);
  // The model starts with the same content as the file and is given the open stream, so nothing
  // else may move that stream while the operations run.
  Model model(procs_, s, content);
  const auto &ops = GetParam().ops;
  for (size_t i = 0; i < ops.size(); ++i) {
    // Stops at the first operation that fails: the later ones start from where it left the stream,
    // and their failures would tell nothing new.
    if (!model.Apply(ops[i])) {
      ADD_FAILURE() << "at operation " << i;
      break;
    }
  }
  EXPECT_EQ(procs_.close(s), 0);
  // Also catches bytes that were written to the wrong place but that no later operation read back.
  EXPECT_TRUE(ReadFile(path) == model.data()) << "the file holds what was written where";
}

// The offsets are chosen against buffer edges at multiples of 32768. In reads_across_refills the 7
// bytes after B - 3 run from 32765 to 32772, four past the first edge. In
// relative_back_out_of_buffer the position goes from 70010 to 30010, further back than one buffer
// reaches. large_read_across_end asks for 100000 bytes with 50000 left.
INSTANTIATE_TEST_SUITE_P(
    Platform, PlatformBuffer,
    ::testing::Values(
        Interleaving{"back_inside_buffer",
                     {R(10), S(5, IFFS_START), R(10), S(-3, IFFS_CURRENT), R(20)}},
        Interleaving{"forward_inside_buffer",
                     {R(10), S(30000, IFFS_START), R(100), S(2000, IFFS_CURRENT), R(100)}},
        Interleaving{"tell_between_reads", {Tell(), R(10), Tell(), R(B), Tell(), R(1), Tell()}},
        Interleaving{"seek_to_buffer_end",
                     {R(1), S(B, IFFS_START), R(5), S(B - 1, IFFS_START), R(2)}},
        Interleaving{"forward_past_buffer",
                     {R(10), S(40000, IFFS_START), R(100), S(100, IFFS_CURRENT), R(10)}},
        Interleaving{
            "back_before_buffer",
            {S(100000, IFFS_START), R(10), S(5, IFFS_START), R(10), S(99990, IFFS_START), R(30)}},
        Interleaving{"relative_back_out_of_buffer",
                     {S(70000, IFFS_START), R(10), S(-40000, IFFS_CURRENT), R(10)}},
        Interleaving{"reads_across_refills", {R(B - 3), R(7), R(B), R(B + 1), Tell()}},
        Interleaving{"read_larger_than_buffer",
                     {R(5), R(100000), Tell(), R(10), S(-100010, IFFS_CURRENT), R(20)}},
        Interleaving{"large_read_across_end",
                     {S(kFileBytes - 50000, IFFS_START), R(100000), R(10), Tell(),
                      S(-10, IFFS_CURRENT), R(20)}},
        Interleaving{"read_at_end",
                     {S(kFileBytes, IFFS_START), R(10), R(1), S(-1, IFFS_CURRENT), R(10)}},
        Interleaving{"write_after_read_lands_at_position",
                     {R(10), W(5), Tell(), R(10), S(10, IFFS_START), R(10)}},
        Interleaving{"read_after_write_sees_it",
                     {R(100), S(50, IFFS_START), W(3), S(50, IFFS_START), R(10)}},
        Interleaving{"write_inside_buffer_then_read_on", {R(100), S(50, IFFS_START), W(3), R(100)}},
        Interleaving{"write_then_relative_seek_back",
                     {R(40000), W(100), S(-150, IFFS_CURRENT), R(300)}},
        Interleaving{"large_write_across_buffer", {R(1), W(50000), S(0, IFFS_START), R(60000)}},
        Interleaving{
            "write_past_end",
            {S(kFileBytes + 100, IFFS_START), W(10), S(kFileBytes - 5, IFFS_START), R(200)}},
        Interleaving{"write_at_end_then_read_back",
                     {S(kFileBytes - 3, IFFS_START), R(10), W(6), S(-20, IFFS_CURRENT), R(30)}}),
    [](const ::testing::TestParamInfo<Interleaving> &info) {
      return std::string(info.param.name);
    });

// Random operations, biased towards the edges of the buffered range.
TEST_F(PlatformStreams, RandomInterleavingsMatchTheFile) {
  const std::string path = Path("random.bin");
  // Just over nine buffers, so positions can lie far outside whichever part is buffered.
  const Bytes content = Pattern(300000, 5);
  WriteFile(path, content);
  int32_t s = procs_.open(path.c_str(), kOpenReadWrite, IFFO_PERMISSION);
  ASSERT_GE(s, 0);
  Model model(procs_, s, content);
  RunRandomOps(model, 4000, kBufferBytes, 11);
  EXPECT_EQ(procs_.close(s), 0);
  EXPECT_TRUE(ReadFile(path) == model.data());
}

// The reader asks for a length byte and then a payload for each 255-byte
// sub-block; the buffer must turn those into few system calls. The same file
// then serves the reader's rewind (a seek far outside the buffer).
TEST_F(PlatformStreams, WholeImageCostsFewReadCalls) {
  if (ReadSyscalls() < 0) GTEST_SKIP() << "/proc/self/io is not available";
  test::GifPlan gif;
  gif.width = 2000;
  gif.height = 1000;
  gif.depth = 8;
  const Bytes file = test::BuildGif(gif);
  const Bytes pixels = test::DefaultPixels(gif.width, gif.height, gif.depth);
  // The pixels are encoded once more only to learn the length of the code bytes, so the sub-blocks
  // need not be counted in the finished file.
  const size_t codeBytes = test::LiteralLzw(8).Encode(pixels).size();
  // Rounds up, as the last sub-block may be partly filled: 255 code bytes give 509 / 255 = 1, and
  // 256 give 510 / 255 = 2.
  const long long subBlocks = static_cast<long long>((codeBytes + 254) / 255);
  const std::string path = Path("big.gif");
  WriteFile(path, file);
  const size_t w = static_cast<size_t>(gif.width);

  Bytes rows(pixels.size());
  // Taken after the file is built and written and before the open, so the reads of the header
  // count too.
  const long long before = ReadSyscalls();
  IffImageInfo info{};
  int32_t h = IFFOpen(path.c_str(), IFFM_READ, &info);
  ASSERT_GT(h, 0);
  ASSERT_EQ(info.width, gif.width);
  ASSERT_EQ(info.height, gif.height);
  // With index lines a row is one byte per pixel, so the rows lie w bytes apart and can be
  // compared directly with the pixels the file was built from.
  ASSERT_EQ(IFFControl(h, IFFC_LINEFORMAT, LINE_INDEX, 0, nullptr), IFF_OK);
  for (int32_t y = 0; y < info.height; ++y) {
    ASSERT_EQ(IFFGetLine(h, 1, rows.data() + static_cast<size_t>(y) * w), IFF_OK) << "row " << y;
  }
  // Taken before the seeks below, whose extra reads are not part of the bound.
  const long long calls = ReadSyscalls() - before;
  EXPECT_TRUE(rows == pixels);
  // The division rounds down and the 1 covers the started block: 100000 bytes would give 3 + 1 =
  // 4. The 8 added in the check leaves room for other reads, such as those of /proc/self/io
  // itself.
  const long long fileBlocks = static_cast<long long>(file.size() / kBufferBytes) + 1;
  EXPECT_LE(calls, fileBlocks + 8) << "about one read call per 32 KiB of file";
  // A full sub-block takes 256 bytes with its length byte, so one buffer holds 128 of them. One
  // system call per buffer stays well below one in 20; a call per sub-block would miss the bound
  // by far.
  EXPECT_LT(calls * 20, subBlocks) << calls << " read calls for " << subBlocks << " sub-blocks";

  // Back to row 10 (a rewind to the first data sub-block), then forward again.
  Bytes row(w);
  // The last row has just been read, so this must go back. Row 10 starts at pixel 10 * 2000 =
  // 20000.
  ASSERT_EQ(IFFSeek(h, 10), IFF_OK);
  ASSERT_EQ(IFFGetLine(h, 1, row.data()), IFF_OK);
  EXPECT_TRUE(std::equal(row.begin(), row.end(), pixels.begin() + 10 * static_cast<long>(w)));
  // The stream stands at row 11 now, so the rows up to 900 have to be passed over for this one to
  // come out right.
  ASSERT_EQ(IFFSeek(h, 900), IFF_OK);
  ASSERT_EQ(IFFGetLine(h, 1, row.data()), IFF_OK);
  EXPECT_TRUE(std::equal(row.begin(), row.end(), pixels.begin() + 900 * static_cast<long>(w)));
  EXPECT_EQ(IFFClose(h), IFF_OK);
  EXPECT_TRUE(DescriptorFlagsFor(path).empty()) << "IFFClose closes the file";
}

}  // namespace
