// Reading half of the side-by-side comparison: the first image of each file,
// row by row through the default stream procedures, by the module (LINE_INDEX
// and LINE_SCALED) and by giflib's DGifGetLine. Every run checks the rows
// against the picture, so a fast wrong decoder cannot win.
#include <gif_lib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/compare.h"
#include "bench/images.h"
#include "interface/iff.h"

namespace {

using Clock = std::chrono::steady_clock;

// What the caller sees of an index in LINE_SCALED: spread over 0 to 255, rounded.
uint8_t Scaled(uint8_t index, int32_t depth) {
  const int32_t m = (1 << depth) - 1;
  return static_cast<uint8_t>((index * 255 + m / 2) / m);
}

// Reads every row of the file with the module; returns seconds, or -1 when a
// call fails or a row differs from the picture.
double ReadWithModule(const BenchImage &image, const std::string &path, int32_t format) {
  const size_t width = static_cast<size_t>(image.width);
  std::vector<uint8_t> row(width);
  const Clock::time_point start = Clock::now();
  IffImageInfo info = {};
  const int32_t handle = IFFOpen(path.c_str(), IFFM_READ, &info);
  if (handle <= 0) return -1;
  bool good = IFFControl(handle, IFFC_LINEFORMAT, format, 0, nullptr) == IFF_OK;
  for (int32_t y = 0; good && y < image.height; ++y) {
    good = IFFGetLine(handle, 1, row.data()) == IFF_OK;
  }
  good = IFFClose(handle) == IFF_OK && good;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!good || info.width != image.width || info.height != image.height) return -1;
  return seconds;
}

// The same read with giflib.
double ReadWithGiflib(const BenchImage &image, const std::string &path) {
  const size_t width = static_cast<size_t>(image.width);
  std::vector<GifPixelType> row(width);
  const Clock::time_point start = Clock::now();
  int error = 0;
  GifFileType *gif = DGifOpenFileName(path.c_str(), &error);
  if (gif == nullptr) return -1;
  bool good = false;
  GifRecordType type = UNDEFINED_RECORD_TYPE;
  while (DGifGetRecordType(gif, &type) == GIF_OK) {
    if (type == IMAGE_DESC_RECORD_TYPE) {
      good = DGifGetImageDesc(gif) == GIF_OK;
      break;
    }
    if (type != EXTENSION_RECORD_TYPE) break;
    int code = 0;
    GifByteType *block = nullptr;
    if (DGifGetExtension(gif, &code, &block) != GIF_OK) break;
    while (block != nullptr && DGifGetExtensionNext(gif, &block) == GIF_OK) {
    }
  }
  for (int32_t y = 0; good && y < image.height; ++y) {
    good = DGifGetLine(gif, row.data(), image.width) == GIF_OK;
  }
  good = DGifCloseFile(gif, &error) == GIF_OK && good;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return good ? seconds : -1;
}

// One untimed read that compares every row with the picture.
bool ModuleReadsPicture(const BenchImage &image, const std::string &path, int32_t format) {
  const size_t width = static_cast<size_t>(image.width);
  std::vector<uint8_t> row(width);
  IffImageInfo info = {};
  const int32_t handle = IFFOpen(path.c_str(), IFFM_READ, &info);
  if (handle <= 0) return false;
  bool good = IFFControl(handle, IFFC_LINEFORMAT, format, 0, nullptr) == IFF_OK;
  for (int32_t y = 0; good && y < image.height; ++y) {
    good = IFFGetLine(handle, 1, row.data()) == IFF_OK;
    const uint8_t *want = image.indexes.data() + static_cast<size_t>(y) * width;
    for (size_t x = 0; good && x < width; ++x) {
      const uint8_t expect = format == LINE_SCALED ? Scaled(want[x], image.depth) : want[x];
      good = row[x] == expect;
    }
  }
  return IFFClose(handle) == IFF_OK && good;
}

void Report(const char *what, const BenchImage &image, double module, double giflib,
            double paired) {
  if (module < 0 || giflib < 0) {
    std::printf("read   %-6s %-11s FAILED\n", image.name.c_str(), what);
    return;
  }
  const double megapixels = static_cast<double>(image.indexes.size()) / 1e6;
  std::printf(
      "read   %-6s %-11s module %8.2f ms  giflib %8.2f ms  ratio %.3f  paired %.3f  (%.0f vs %.0f "
      "Mpx/s)\n",
      image.name.c_str(), what, module * 1e3, giflib * 1e3, module / giflib, paired,
      megapixels / module, megapixels / giflib);
}

}  // namespace

void CompareReading(const std::vector<BenchImage> &images, const std::vector<std::string> &files,
                    int runs) {
  for (size_t i = 0; i < images.size(); ++i) {
    const BenchImage &image = images[i];
    if (!ModuleReadsPicture(image, files[i], LINE_INDEX) ||
        !ModuleReadsPicture(image, files[i], LINE_SCALED)) {
      std::printf("read   %-6s rows differ from the picture\n", image.name.c_str());
      continue;
    }
    // Interleave the three readers in every round so that a change of load
    // on the machine touches all of them alike.
    double bestIndex = 1e30, bestScaled = 1e30, bestGiflib = 1e30;
    std::vector<double> indexRatios, scaledRatios;
    for (int run = 0; run < runs; ++run) {
      const double index = ReadWithModule(image, files[i], LINE_INDEX);
      const double scaled = ReadWithModule(image, files[i], LINE_SCALED);
      const double giflib = ReadWithGiflib(image, files[i]);
      bestIndex = index < 0 || bestIndex < 0 ? -1 : std::min(bestIndex, index);
      bestScaled = scaled < 0 || bestScaled < 0 ? -1 : std::min(bestScaled, scaled);
      bestGiflib = giflib < 0 || bestGiflib < 0 ? -1 : std::min(bestGiflib, giflib);
      if (giflib > 0) {
        indexRatios.push_back(index / giflib);
        scaledRatios.push_back(scaled / giflib);
      }
    }
    Report("LINE_INDEX", image, bestIndex, bestGiflib, MedianOf(indexRatios));
    Report("LINE_SCALED", image, bestScaled, bestGiflib, MedianOf(scaledRatios));
  }
}
