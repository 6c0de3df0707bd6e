// Writing side by side: the module through IFFOpen in write mode and
// IFFPutLine (LINE_INDEX, one line per call, default stream procedures),
// against giflib's EGifOpenFileName and EGifPutLine, one line per call, on
// the same rows and colour table. Each side's time covers the whole file,
// from open to close. The module's file is then read back with giflib and
// must give the same indexes, so a fast but wrong writer cannot pass.
#include <gif_lib.h>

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

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// giflib: the same rows and colour table, one EGifPutLine per row.
bool WriteWithGiflib(const BenchImage &image, const std::string &path) {
  int error = 0;
  GifFileType *gif = EGifOpenFileName(path.c_str(), false, &error);
  if (gif == nullptr) return false;
  const int colours = 1 << image.depth;
  std::vector<GifColorType> entries(static_cast<size_t>(colours));
  for (int i = 0; i < colours; ++i) {
    entries[static_cast<size_t>(i)].Red = image.palette[static_cast<size_t>(3 * i)];
    entries[static_cast<size_t>(i)].Green = image.palette[static_cast<size_t>(3 * i + 1)];
    entries[static_cast<size_t>(i)].Blue = image.palette[static_cast<size_t>(3 * i + 2)];
  }
  ColorMapObject *map = GifMakeMapObject(colours, entries.data());
  bool ok = map != nullptr &&
            EGifPutScreenDesc(gif, image.width, image.height, image.depth, 0, map) == GIF_OK &&
            EGifPutImageDesc(gif, 0, 0, image.width, image.height, false, nullptr) == GIF_OK;
  // EGifPutLine takes a non-const line; give it a copy of the rows.
  std::vector<GifPixelType> pixels(image.indexes.begin(), image.indexes.end());
  GifPixelType *row = pixels.data();
  for (int32_t y = 0; ok && y < image.height; ++y) {
    ok = EGifPutLine(gif, row, image.width) == GIF_OK;
    row += image.width;
  }
  GifFreeMapObject(map);
  return EGifCloseFile(gif, &error) == GIF_OK && ok;
}

// Reads the file with giflib and compares its first image with the rows.
bool ReadsBackTo(const BenchImage &image, const std::string &path) {
  int error = 0;
  GifFileType *gif = DGifOpenFileName(path.c_str(), &error);
  if (gif == nullptr) return false;
  bool same =
      DGifSlurp(gif) == GIF_OK && gif->ImageCount >= 1 &&
      gif->SavedImages[0].ImageDesc.Width == image.width &&
      gif->SavedImages[0].ImageDesc.Height == image.height &&
      memcmp(gif->SavedImages[0].RasterBits, image.indexes.data(), image.indexes.size()) == 0;
  DGifCloseFile(gif, &error);
  return same;
}

long FileBytes(const std::string &path) {
  FILE *f = fopen(path.c_str(), "rb");
  if (f == nullptr) return -1;
  fseek(f, 0, SEEK_END);
  const long bytes = ftell(f);
  fclose(f);
  return bytes;
}

// Seconds taken by one call of write; negative when it failed.
template <typename Write>
double TimeOnce(Write write) {
  const Clock::time_point start = Clock::now();
  if (!write()) return -1;
  return SecondsSince(start);
}

}  // namespace

void CompareWriting(const std::vector<BenchImage> &images, const std::string &scratchDir,
                    int runs) {
  for (const BenchImage &image : images) {
    const std::string modulePath = scratchDir + "/write_" + image.name + "_module.gif";
    const std::string giflibPath = scratchDir + "/write_" + image.name + "_giflib.gif";
    // Alternate the two writers in every round, so that a change of load on
    // the machine touches both alike.
    double moduleBest = -1;
    double giflibBest = -1;
    std::vector<double> ratios;
    bool ok = true;
    for (int r = 0; ok && r < runs; ++r) {
      const double m = TimeOnce([&] { return WriteGifWithModule(image, modulePath); });
      const double g = TimeOnce([&] { return WriteWithGiflib(image, giflibPath); });
      ok = m >= 0 && g >= 0;
      if (moduleBest < 0 || m < moduleBest) moduleBest = m;
      if (giflibBest < 0 || g < giflibBest) giflibBest = g;
      if (g > 0) ratios.push_back(m / g);
    }
    if (!ok) {
      printf("write  %-6s %-11s FAILED\n", image.name.c_str(), "LINE_INDEX");
      continue;
    }
    if (!ReadsBackTo(image, modulePath)) {
      printf("write  %-6s the module's file does not read back to the picture\n",
             image.name.c_str());
      continue;
    }
    const double megapixels = static_cast<double>(image.indexes.size()) / 1e6;
    printf(
        "write  %-6s %-11s module %8.2f ms  giflib %8.2f ms  ratio %.3f  paired %.3f  (%.0f vs "
        "%.0f Mpx/s; %ld vs %ld bytes)\n",
        image.name.c_str(), "LINE_INDEX", moduleBest * 1e3, giflibBest * 1e3,
        moduleBest / giflibBest, MedianOf(ratios), megapixels / moduleBest, megapixels / giflibBest,
        FileBytes(modulePath), FileBytes(giflibPath));
  }
}
