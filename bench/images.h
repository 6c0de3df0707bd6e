// Test pictures made by the benchmarks themselves, several megapixels each,
// and GIF files of them written to a scratch folder.
#ifndef RASGIF_BENCH_IMAGES_H
#define RASGIF_BENCH_IMAGES_H

#include <cstdint>
#include <string>
#include <vector>

struct BenchImage {
  std::string name;  // short name, used in reports and file names
  int32_t width = 0;
  int32_t height = 0;
  int32_t depth = 0;             // bits per pixel, 1 to 8
  std::vector<uint8_t> indexes;  // width * height colour indexes, row after row
  std::vector<uint8_t> palette;  // 3 << depth bytes, red green blue
};

// The pictures, kBenchImageCount of them: "photo" (dithered 8-bit,
// photograph-like), "flat" (8-bit graphic with large single-colour areas),
// "text" (1-bit text page, 5000 x 7000), "gray" (4-bit gray), "a4page" (an
// A4 page at 600 dpi, 1 bit, dithered from a photograph-like scene) and
// "depth2", "depth3", "depth5", "depth6" (dithered pictures of those bits).
// Deterministic: the same pixels on every run.
constexpr int kBenchImageCount = 9;
std::vector<BenchImage> MakeBenchImages();

// Writes image as a GIF file at path with giflib (bench/giflib_files.cpp),
// so that the files read by the benchmarks are not the module's own output.
// Returns false on failure.
bool WriteGifWithGiflib(const BenchImage &image, const std::string &path);

// The whole file at path; empty when it cannot be read.
std::vector<uint8_t> ReadWholeFile(const std::string &path);

// The first image's minimum code size and its sub-block payloads, joined,
// out of the GIF file gif. Returns false when the file is not laid out so.
bool ExtractCodeStream(const std::vector<uint8_t> &gif, int32_t *minCodeSize,
                       std::vector<uint8_t> *codes);

#endif
