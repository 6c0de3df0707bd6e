// giflib, the independent oracle of the tests, reading a file held in
// memory through its public API, and its colour tables as bytes.
#ifndef RASGIF_TESTS_GIFLIB_MEMORY_H
#define RASGIF_TESTS_GIFLIB_MEMORY_H

#include <gif_lib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace test {

// Where giflib's reads stand in the file.
struct GiflibMemory {
  const std::vector<uint8_t> *data;
  size_t pos;
};

inline int GiflibMemoryRead(GifFileType *gif, GifByteType *buffer, int count) {
  auto *src = static_cast<GiflibMemory *>(gif->UserData);
  const size_t n = std::min(static_cast<size_t>(count), src->data->size() - src->pos);
  if (n > 0) memcpy(buffer, src->data->data() + src->pos, n);
  src->pos += n;
  return static_cast<int>(n);
}

// Opens the file for giflib; src must outlive the GifFileType.
inline GifFileType *GiflibOpenMemory(GiflibMemory *src, int *error) {
  return DGifOpen(src, GiflibMemoryRead, error);
}

// A colour map as red, green, blue bytes.
inline std::vector<uint8_t> GiflibTable(const ColorMapObject *map) {
  std::vector<uint8_t> table;
  for (int i = 0; i < map->ColorCount; ++i)
    table.insert(table.end(), {map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue});
  return table;
}

}  // namespace test

#endif
