// Read-side conversion: index rows out to the caller's line formats.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The values of LINE_SHIFTED and LINE_SCALED for every depth, worked out
// once at compile time: entry i of depth d is the caller's value of index i,
// 0 past 2^d - 1. Building a caller's working table is then one copy.
struct ValueTables {
  uint8_t shifted[9][256];
  uint8_t scaled[9][256];
  constexpr ValueTables() : shifted(), scaled() {
    for (int32_t depth = 1; depth <= 8; ++depth) {
      const int32_t m = (1 << depth) - 1;
      for (int32_t i = 0; i <= m; ++i) {
        shifted[depth][i] = static_cast<uint8_t>((i << (8 - depth)) & 255);
        scaled[depth][i] = static_cast<uint8_t>((i * 255 + m / 2) / m);
      }
    }
  }
};
constexpr ValueTables kValueTables;

// Eight indexes at a time: the bytes of word whose index lies above m
// become 0, the others keep their index.
inline uint64_t KeepValid(uint64_t word, uint8_t m) {
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  constexpr uint64_t kHigh = 0x8080808080808080ULL;
  const uint64_t above = word & (~static_cast<uint64_t>(m) & 0xFF) * 0x0101010101010101ULL;
  // Top bit of each byte whose bits above m are not all 0.
  const uint64_t wrong = (above | ((above & kLow7) + kLow7)) & kHigh;
  return word & ~((wrong >> 7) * 0xFF);
}

#if defined(__SSE2__)
// Sixteen indexes at a time, for LINE_SHIFTED (kDepth 0: any depth) and
// LINE_SCALED at kDepth 1, 2 or 4. Invalid indexes become 0; the valid ones
// are shifted inside their byte, or spread by adding shifted copies:
// x * 85 = x << 6 | x << 4 | x << 2 | x, x * 17 = x << 4 | x, and a 1-bit
// index times 255 is 0 - x. Returns the indexes done.
template <int32_t kDepth>
int32_t MapSixteens(uint8_t *dest, const uint8_t *src, int32_t count, uint8_t m, int32_t depth) {
  const __m128i top = _mm_set1_epi8(static_cast<char>(m));
  const __m128i shift = _mm_cvtsi32_si128(8 - depth);
  int32_t i = 0;
  for (; i + 16 <= count; i += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src + i));
    x = _mm_and_si128(x, _mm_cmpeq_epi8(_mm_max_epu8(x, top), top));
    __m128i value;
    if (kDepth == 0) {
      value = _mm_sll_epi16(x, shift);
    } else if (kDepth == 1) {
      value = _mm_sub_epi8(_mm_setzero_si128(), x);
    } else if (kDepth == 2) {
      value = _mm_or_si128(_mm_or_si128(x, _mm_slli_epi16(x, 2)),
                           _mm_or_si128(_mm_slli_epi16(x, 4), _mm_slli_epi16(x, 6)));
    } else {
      value = _mm_or_si128(x, _mm_slli_epi16(x, 4));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i *>(dest + i), value);
  }
  return i;
}
#endif

// table[index] for count indexes. Where the value is a product or a shift of
// the index (LINE_SCALED at depths 1, 2 and 4, LINE_SHIFTED at every depth),
// eight indexes are worked out together in one 64-bit word: a valid index
// times the factor, or shifted, stays inside its byte. The other depths look
// each index up.
void MapIndices(int32_t lineFormat, int32_t depth, const uint8_t *table, uint8_t *dest,
                const uint8_t *src, int32_t count) {
  const auto m = static_cast<uint8_t>((1 << depth) - 1);
  const bool shifted = lineFormat == LINE_SHIFTED;
  int32_t i = 0;
  if (shifted || depth == 1 || depth == 2 || depth == 4) {
#if defined(__SSE2__)
    i = shifted      ? MapSixteens<0>(dest, src, count, m, depth)
        : depth == 1 ? MapSixteens<1>(dest, src, count, m, depth)
        : depth == 2 ? MapSixteens<2>(dest, src, count, m, depth)
                     : MapSixteens<4>(dest, src, count, m, depth);
#endif
    const uint64_t factor = shifted ? 0 : 255 / m;
    const int32_t shift = 8 - depth;
    for (; i + 8 <= count; i += 8) {
      uint64_t word;
      memcpy(&word, src + i, 8);
      word = KeepValid(word, m);
      word = shifted ? word << shift : word * factor;
      memcpy(dest + i, &word, 8);
    }
  }
  for (; i < count; ++i) dest[i] = table[src[i]];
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
        memcpy(
            table,
            lineFormat == LINE_SHIFTED ? kValueTables.shifted[depth] : kValueTables.scaled[depth],
            256);
        *built = 1;
      }
      if (lineFormat == LINE_SCALED && depth == 8) {
        memcpy(dest, src, static_cast<size_t>(count));  // every index is its own value
        return;
      }
      MapIndices(lineFormat, depth, table, dest, src, count);
      return;
    default: return;
  }
}
