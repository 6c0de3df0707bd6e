// Read-side conversion: index rows out to the caller's line formats.
#include <cstring>

#include "convert/convert.h"
#include "interface/iff.h"

namespace {

// Packs count indices of depth bits (1, 2, 3 or 4), most significant first;
// the low bits of the last byte are 0. Indices are masked to the depth, so a
// damaged file's stray values cannot spill into neighbouring pixels.
void PackIndices(uint8_t *dest, const uint8_t *src, int32_t count, int32_t depth) {
  const uint32_t mask = (1u << depth) - 1;
  uint32_t acc = 0;
  int32_t bits = 0;
  for (int32_t i = 0; i < count; ++i) {
    acc = (acc << depth) | (src[i] & mask);
    bits += depth;
    if (bits >= 8) {
      bits -= 8;
      *dest++ = static_cast<uint8_t>(acc >> bits);
    }
  }
  if (bits > 0) *dest = static_cast<uint8_t>(acc << (8 - bits));
}

void BuildTable(int32_t lineFormat, int32_t depth, uint8_t *table) {
  const int32_t m = (1 << depth) - 1;
  memset(table, 0, 256);
  for (int32_t i = 0; i <= m; ++i) {
    int32_t value = lineFormat == LINE_SHIFTED ? (i << (8 - depth)) & 255 : (i * 255 + m / 2) / m;
    table[i] = static_cast<uint8_t>(value);
  }
}

}  // namespace

int32_t GifLineBytes(int32_t lineFormat, int32_t depth, int32_t width) {
  if (lineFormat == LINE_PACKED && depth < 5) {
    return static_cast<int32_t>((static_cast<int64_t>(width) * depth + 7) / 8);
  }
  return width;
}

void RowToLine(int32_t lineFormat, int32_t depth, uint8_t *table, int32_t *built, uint8_t *dest,
               const uint8_t *src, int32_t count) {
  if (depth < 1 || depth > 8 || count <= 0) return;
  switch (lineFormat) {
    case LINE_PACKED:
      if (depth < 5) {
        PackIndices(dest, src, count, depth);
        return;
      }
      memcpy(dest, src, static_cast<size_t>(count));
      return;
    case LINE_INDEX: memcpy(dest, src, static_cast<size_t>(count)); return;
    case LINE_SHIFTED:
    case LINE_SCALED:
      if (*built == 0) {
        BuildTable(lineFormat, depth, table);
        *built = 1;
      }
      for (int32_t i = 0; i < count; ++i) dest[i] = table[src[i]];
      return;
    default: return;
  }
}
