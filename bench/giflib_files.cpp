// The benchmark pictures as GIF files written by giflib, so that the files
// read by the benchmarks are not the module's own output.
#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/images.h"

// Writes one picture through giflib in the order it needs: screen descriptor with the global
// colour map, image descriptor, rows from the top, close. A failure after the open skips the
// remaining writes but still frees the map and closes the file.
bool WriteGifWithGiflib(const BenchImage &image, const std::string &path) {
  int error = 0;
  GifFileType *gif = EGifOpenFileName(path.c_str(), false, &error);
  if (gif == nullptr) return false;
  // giflib takes only power-of-two map sizes; depth 4 gives 16 entries from 48 palette bytes.
  std::vector<GifColorType> colours(static_cast<size_t>(1) << image.depth);
  for (size_t i = 0; i < colours.size(); ++i) {
    colours[i].Red = image.palette[i * 3 + 0];
    colours[i].Green = image.palette[i * 3 + 1];
    colours[i].Blue = image.palette[i * 3 + 2];
  }
  ColorMapObject *map = GifMakeMapObject(static_cast<int>(colours.size()), colours.data());
  bool good = map != nullptr &&
              EGifPutScreenDesc(gif, image.width, image.height, image.depth, 0, map) == GIF_OK &&
              EGifPutImageDesc(gif, 0, 0, image.width, image.height, false, nullptr) == GIF_OK;
  std::vector<GifPixelType> row(static_cast<size_t>(image.width));
  for (int32_t y = 0; good && y < image.height; ++y) {
    // EGifPutLine takes a non-const pointer, so each row is copied out of the const picture.
    const uint8_t *from = image.indexes.data() + static_cast<size_t>(y) * row.size();
    std::copy(from, from + row.size(), row.begin());
    good = EGifPutLine(gif, row.data(), image.width) == GIF_OK;
  }
  // giflib keeps its own copy of the map, so this one is freed here.
  if (map != nullptr) GifFreeMapObject(map);
  if (EGifCloseFile(gif, &error) != GIF_OK) good = false;
  return good;
}
