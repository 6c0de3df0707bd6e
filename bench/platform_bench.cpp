// rasgif_platform: the module on its own, built for every platform (the
// 32-bit Windows build runs it under Wine), without giflib. For each
// benchmark picture, written by the module into a scratch folder, it times
// alternately in every round:
//
// - reading the image row by row (LINE_INDEX) through the default stream
//   procedures from the file, and through the caller's procedures from the
//   same bytes in memory: their ratio is what the default procedures cost;
// - decoding the code stream alone, in the batches the reader uses;
// - encoding the picture alone, in the batches the writer uses.
//
// Lines starting with "time" carry the best times in milliseconds, for
// bench/native-vs-win32, which runs this program natively and under Wine
// side by side.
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

bool WriteWithModule(const BenchImage &image, const std::string &path) {
  IffImageInfo info{};
  info.width = image.width;
  info.height = image.height;
  info.imageType = image.depth == 1 ? IMG_BILEVEL : IMG_PALETTE;
  info.bitsPerPixel = image.depth;
  info.compression = 1;
  const int32_t h = IFFOpen(path.c_str(), IFFM_WRITE, &info);
  if (h <= 0) return false;
  bool ok = IFFControl(h, IFFC_LINEFORMAT, LINE_INDEX, 0, nullptr) == IFF_OK;
  std::vector<uint8_t> palette(image.palette);
  ok = ok && IFFControl(h, IFFC_PALETTE, 0, 0, palette.data()) == IFF_OK;
  ok = ok && IFFPutLine(h, image.height, image.indexes.data()) == IFF_OK;
  return IFFClose(h) == IFF_OK && ok;
}

// Reads every row, one per call; source is a file name, or the memory
// procedures. Returns seconds, or -1 when a call fails or (with check) a row
// differs from the picture.
double ReadRows(const BenchImage &image, const void *source, int32_t mode, bool check) {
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

// The code stream decoded in the reader's batches (98302 / width rows).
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
    if (!WriteWithModule(image, path) || (file = ReadWholeFile(path)).empty() ||
        !ExtractCodeStream(file, &minCodeSize, &codes)) {
      std::printf("%-6s cannot write or read %s\n", image.name.c_str(), path.c_str());
      return 1;
    }
    g_memory.data = file.data();
    g_memory.size = static_cast<int32_t>(file.size());
    const int32_t memoryMode = IFFM_READ | IFFM_USERPROCS;
    if (ReadRows(image, path.c_str(), IFFM_READ, true) < 0 ||
        ReadRows(image, &kMemoryProcs, memoryMode, true) < 0) {
      std::printf("%-6s rows differ from the picture\n", image.name.c_str());
      return 1;
    }
    std::vector<uint8_t> decoded(image.indexes.size());
    std::vector<uint8_t> encoded(static_cast<size_t>(LzwEncodeBound(98302)));
    Best fromFile, fromMemory, decode, encode;
    std::vector<double> ratios;
    for (int run = 0; run < runs; ++run) {
      const double f = ReadRows(image, path.c_str(), IFFM_READ, false);
      const double m = ReadRows(image, &kMemoryProcs, memoryMode, false);
      fromFile.Take(f);
      fromMemory.Take(m);
      if (m > 0) ratios.push_back(f / m);
      decode.Take(Decode(image, minCodeSize, codes, &decoded));
      encode.Take(Encode(image, &encoded));
    }
    if (decoded != image.indexes) {
      std::printf("%-6s the decoder's bytes differ from the picture\n", image.name.c_str());
      return 1;
    }
    std::printf(
        "read   %-6s file %8.2f ms  memory %8.2f ms  ratio %.3f  paired %.3f\n"
        "codec  %-6s decode %8.2f ms  encode %8.2f ms\n",
        image.name.c_str(), fromFile.seconds * 1e3, fromMemory.seconds * 1e3,
        fromFile.seconds / fromMemory.seconds, MedianOf(ratios), image.name.c_str(),
        decode.seconds * 1e3, encode.seconds * 1e3);
    std::printf("time %s %.4f %.4f %.4f %.4f\n", image.name.c_str(), fromFile.seconds * 1e3,
                fromMemory.seconds * 1e3, decode.seconds * 1e3, encode.seconds * 1e3);
  }
  return 0;
}
