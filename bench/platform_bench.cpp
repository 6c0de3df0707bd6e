// rasgif_platform: the module on its own, built for every platform (the
// 32-bit Windows build runs it under Wine), without giflib. For each
// benchmark picture, written by the module into a scratch folder, it times
// alternately in every round:
//
// - reading the image row by row (LINE_INDEX) through the default stream
//   procedures from the file; through caller procedures that load the same
//   file whole at open, with the same file calls, and then serve it from
//   memory; and through caller procedures from the same bytes already in
//   memory. Each read is timed from IFFOpen to the end of IFFClose. Reading
//   the file against loading it is what the default procedures' buffer
//   costs; reading it against memory adds the system's open and close of a
//   file, which under Wine are round trips to the Wine server;
// - opening and closing the file through the default procedures alone
//   (IFFOpen, IFFClose): that fixed cost of a file;
// - decoding the code stream alone, in the batches the reader uses;
// - encoding the picture alone, in the batches the writer uses.
//
// The two reads that open the file take turns in going first, so that
// neither always follows the encoder's run over its tables. Lines starting
// with "time" carry the best times in milliseconds, for bench/native-vs-win32,
// which runs this program natively and under Wine side by side.
//
//   rasgif_platform [scratch-folder] [runs]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/compare.h"
#include "bench/images.h"
#include "interface/iff.h"
#include "lzw/lzw.h"
#include "platform/buffered_file.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The caller's stream procedures over one file in memory at a time.
struct MemoryFile {
  const uint8_t *data = nullptr;
  int32_t size = 0;
  int32_t position = 0;
};
MemoryFile g_memory;

int32_t IFF_CALL MemoryOpen(const void *, int32_t, int32_t) {
  g_memory.position = 0;
  return 0;
}
int32_t IFF_CALL MemoryClose(int32_t) {
  return 0;
}
int32_t IFF_CALL MemoryRead(int32_t, void *buffer, int32_t count) {
  const int32_t n = std::min(count, g_memory.size - g_memory.position);
  if (n <= 0) return 0;
  std::memcpy(buffer, g_memory.data + g_memory.position, static_cast<size_t>(n));
  g_memory.position += n;
  return n;
}
int32_t IFF_CALL MemoryWrite(int32_t, const void *, int32_t) {
  return -1;
}
int32_t IFF_CALL MemorySeek(int32_t, int32_t offset, int32_t origin) {
  const int64_t target = origin == 0 ? offset : static_cast<int64_t>(g_memory.position) + offset;
  if (target < 0 || target > g_memory.size) return -1;
  g_memory.position = static_cast<int32_t>(target);
  return g_memory.position;
}
const IffStreamProcs kMemoryProcs = {MemoryOpen, MemoryClose, MemoryRead, MemoryWrite, MemorySeek};

// The caller's procedures over a file loaded whole when it is opened: the
// platform's own file calls that the default procedures use (open, one read
// of the whole file into room held for it, close), then the reads and seeks
// of the memory procedures. The room is set aside before the runs, as the
// memory procedures' bytes are. Their open receives their table, not a name:
// the file to load is named here.
std::string g_loadedName;
std::vector<uint8_t> g_loaded;
int32_t IFF_CALL LoadedOpen(const void *, int32_t flags, int32_t permission) {
  const RawFileCalls *calls = PlatformFileCalls();
  intptr_t file = 0;
  if (!calls->open(g_loadedName.c_str(), flags, permission, &file)) return -1;
  // One byte more than the file has, so that a short count shows its end.
  const int32_t got = calls->read(file, g_loaded.data(), static_cast<int32_t>(g_loaded.size()));
  const bool closed = calls->close(file);
  if (got < 0 || got == static_cast<int32_t>(g_loaded.size()) || !closed) return -1;
  g_memory.data = g_loaded.data();
  g_memory.size = got;
  g_memory.position = 0;
  return 0;
}
const IffStreamProcs kLoadedProcs = {LoadedOpen, MemoryClose, MemoryRead, MemoryWrite, MemorySeek};

// The ways of reading a picture that are timed side by side.
enum ReadWay { kFromFile, kLoaded, kFromMemory, kReadWays };

// Reads every row, one per call, one of the three ways; path names the file.
// Returns seconds, or -1 when a call fails or (with check) a row differs from
// the picture.
double ReadRows(const BenchImage &image, const std::string &path, const std::vector<uint8_t> &file,
                ReadWay way, bool check) {
  // The memory procedures' bytes; LoadedOpen points them at its own.
  g_memory.data = file.data();
  g_memory.size = static_cast<int32_t>(file.size());
  g_loadedName = path;
  const void *source = way == kFromFile ? static_cast<const void *>(path.c_str())
                       : way == kLoaded ? static_cast<const void *>(&kLoadedProcs)
                                        : static_cast<const void *>(&kMemoryProcs);
  const int32_t mode = way == kFromFile ? IFFM_READ : IFFM_READ | IFFM_USERPROCS;
  const auto width = static_cast<size_t>(image.width);
  std::vector<uint8_t> row(width);
  const Clock::time_point start = Clock::now();
  IffImageInfo info{};
  const int32_t h = IFFOpen(source, mode, &info);
  if (h <= 0) return -1;
  bool good = IFFControl(h, IFFC_LINEFORMAT, LINE_INDEX, 0, nullptr) == IFF_OK;
  for (int32_t y = 0; good && y < image.height; ++y) {
    good = IFFGetLine(h, 1, row.data()) == IFF_OK;
    if (check) {
      good = good && std::memcmp(row.data(), image.indexes.data() + y * width, width) == 0;
    }
  }
  good = IFFClose(h) == IFF_OK && good;
  const double seconds = SecondsSince(start);
  return good ? seconds : -1;
}

// Opens the file through the default procedures and closes it again, reading
// no rows: IFFOpen reads the header and the first block of the file.
double OpenClose(const std::string &path) {
  const Clock::time_point start = Clock::now();
  IffImageInfo info{};
  const int32_t h = IFFOpen(path.c_str(), IFFM_READ, &info);
  if (h <= 0) return -1;
  const bool good = IFFClose(h) == IFF_OK;
  const double seconds = SecondsSince(start);
  return good ? seconds : -1;
}

// The code stream decoded in the reader's batches (98302 / width rows), one
// after the other in out, as the reader lets the decoder: the last 64 KiB
// before a batch kept, the room after it (and out's spare bytes at its end)
// the decoder's to overwrite.
double Decode(const BenchImage &image, int32_t minCodeSize, const std::vector<uint8_t> &codes,
              std::vector<uint8_t> *out) {
  const int32_t batch = (98302 / image.width) * image.width;
  const auto total = static_cast<int32_t>(image.indexes.size());
  const Clock::time_point start = Clock::now();
  LzwCodec *codec = LzwCreate(LZW_LSB_FIRST, minCodeSize, 12);
  if (codec == nullptr) return -1;
  const uint8_t *in = codes.data();
  auto inLeft = static_cast<int32_t>(codes.size());
  bool good = true;
  for (int32_t done = 0; good && done < total; done += batch) {
    const int32_t want = std::min(batch, total - done);
    codec->kept = std::min(done, 65536);
    codec->scratch = 1;
    const int32_t used = LzwDecode(codec, out->data() + done, in, want, inLeft);
    good = used >= 0 && codec->outDone == want;
    in += used;
    inLeft -= used;
  }
  LzwFree(codec);
  const double seconds = SecondsSince(start);
  return good ? seconds : -1;
}

// The picture encoded in the writer's batches, the last call final.
double Encode(const BenchImage &image, std::vector<uint8_t> *out) {
  const int32_t batch = (98302 / image.width) * image.width;
  const auto total = static_cast<int32_t>(image.indexes.size());
  const Clock::time_point start = Clock::now();
  LzwCodec *codec = LzwCreate(LZW_ENCODER | LZW_LSB_FIRST, image.depth, 12);
  if (codec == nullptr) return -1;
  for (int32_t done = 0; done < total; done += batch) {
    const int32_t count = std::min(batch, total - done);
    LzwEncode(codec, out->data(), image.indexes.data() + done, count, done + count == total);
  }
  LzwFree(codec);
  return SecondsSince(start);
}

struct Best {
  double seconds = 1e30;
  void Take(double s) { seconds = s < 0 || seconds < 0 ? -1 : std::min(seconds, s); }
};

}  // namespace

int main(int argc, char **argv) {
  const std::string scratch = argc > 1 ? argv[1] : "/tmp/rasgif_platform";
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  std::error_code ignored;
  std::filesystem::create_directories(scratch, ignored);
  std::printf("%d-bit build, best of %d runs\n", static_cast<int>(sizeof(void *) * 8), runs);
  for (const BenchImage &image : MakeBenchImages()) {
    const std::string path = scratch + "/platform_" + image.name + ".gif";
    std::vector<uint8_t> file;
    int32_t minCodeSize = 0;
    std::vector<uint8_t> codes;
    if (!WriteGifWithModule(image, path) || (file = ReadWholeFile(path)).empty() ||
        !ExtractCodeStream(file, &minCodeSize, &codes)) {
      std::printf("%-6s cannot write or read %s\n", image.name.c_str(), path.c_str());
      return 1;
    }
    g_loaded.assign(file.size() + 1, 0);
    for (int way = 0; way < kReadWays; ++way) {
      if (ReadRows(image, path, file, static_cast<ReadWay>(way), true) < 0) {
        std::printf("%-6s rows differ from the picture\n", image.name.c_str());
        return 1;
      }
    }
    std::vector<uint8_t> decoded(image.indexes.size() + static_cast<size_t>(kLzwSpareBytes));
    std::vector<uint8_t> encoded(static_cast<size_t>(LzwEncodeBound(98302)));
    Best read[kReadWays], openClose, decode, encode;
    std::vector<double> toLoaded, toMemory;
    for (int run = 0; run < runs; ++run) {
      // The two that open the file take turns in going first, with the
      // read from memory between them, so that each opens the file after
      // milliseconds of other work (under Wine, a round trip that follows
      // another at once is much quicker).
      const ReadWay order[kReadWays] = {run % 2 == 0 ? kFromFile : kLoaded, kFromMemory,
                                        run % 2 == 0 ? kLoaded : kFromFile};
      double seconds[kReadWays];
      for (const ReadWay way : order) {
        seconds[way] = ReadRows(image, path, file, way, false);
        read[way].Take(seconds[way]);
      }
      if (seconds[kLoaded] > 0) toLoaded.push_back(seconds[kFromFile] / seconds[kLoaded]);
      if (seconds[kFromMemory] > 0) toMemory.push_back(seconds[kFromFile] / seconds[kFromMemory]);
      openClose.Take(OpenClose(path));
      decode.Take(Decode(image, minCodeSize, codes, &decoded));
      encode.Take(Encode(image, &encoded));
    }
    if (!std::equal(image.indexes.begin(), image.indexes.end(), decoded.begin())) {
      std::printf("%-6s the decoder's bytes differ from the picture\n", image.name.c_str());
      return 1;
    }
    const double fileMs = read[kFromFile].seconds * 1e3;
    const double loadedMs = read[kLoaded].seconds * 1e3;
    const double memoryMs = read[kFromMemory].seconds * 1e3;
    std::printf(
        "read   %-6s file %8.2f ms  loaded %8.2f ms  memory %8.2f ms  open+close %6.3f ms\n"
        "ratio  %-6s file / loaded %.3f  paired %.3f   file / memory %.3f  paired %.3f\n"
        "codec  %-6s decode %8.2f ms  encode %8.2f ms\n",
        image.name.c_str(), fileMs, loadedMs, memoryMs, openClose.seconds * 1e3, image.name.c_str(),
        fileMs / loadedMs, MedianOf(toLoaded), fileMs / memoryMs, MedianOf(toMemory),
        image.name.c_str(), decode.seconds * 1e3, encode.seconds * 1e3);
    std::printf("time %s %.4f %.4f %.4f %.4f %.4f %.4f\n", image.name.c_str(), fileMs, memoryMs,
                decode.seconds * 1e3, encode.seconds * 1e3, loadedMs, openClose.seconds * 1e3);
  }
  return 0;
}
