// Write-side conversion: caller lines to index rows.
//
// LineToIndexRow is what the writer calls once per line; LineToRow is the
// general converter from packed samples to one value per byte through a
// 256-entry table, of which the writer uses only kind 1 (index), normal
// direction. Everything here runs on the writer's hot path: no allocation,
// and the per-pixel work is a shift, a mask or a table look-up, in loops
// shaped so that the compiler can vectorize them.
#include <cstring>

#include "convert/convert.h"
#include "interface/iff.h"

namespace {

constexpr int32_t kInvertFlag = 4096;
constexpr int32_t kKindRaw = 0;
constexpr int32_t kKindIndex = 1;
constexpr int32_t kKindShifted = 2;
constexpr int32_t kKindScaled = 3;

// Bytes holding count samples of depth bits, in a width that cannot overflow.
int64_t PackedBytes(int32_t count, int32_t depth) {
  return (static_cast<int64_t>(count) * depth + 7) / 8;
}

// Applies op to each of n bytes. The work is done in blocks of a fixed size
// so that the compiler vectorizes the block even where it only vectorizes
// loops of a known trip count (GCC at -O2); the last partial block is done
// byte by byte. dest and src never overlap.
template <typename Op>
void MapBytes(uint8_t *__restrict dest, const uint8_t *__restrict src, int64_t n, Op op) {
  constexpr int64_t kBlock = 32;
  int64_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    for (int64_t k = 0; k < kBlock; ++k) dest[i + k] = op(src[i + k]);
  }
  for (; i < n; ++i) dest[i] = op(src[i]);
}

void CopyOrComplement(uint8_t *dest, const uint8_t *src, int64_t n, bool inverted) {
  if (n <= 0) return;
  if (!inverted) {
    memcpy(dest, src, static_cast<size_t>(n));
    return;
  }
  MapBytes(dest, src, n, [](uint8_t b) { return static_cast<uint8_t>(~b); });
}

// True when entries 0 to 2^depth - 1 of lut hold their own index, so that a
// look-up can be replaced by the value itself.
bool IsIdentity(const uint8_t *lut, int32_t depth) {
  const int32_t m = (1 << depth) - 1;
  for (int32_t i = 0; i <= m; ++i) {
    if (lut[i] != i) return false;
  }
  return true;
}

// For every source byte, the 8 / D samples of D bits that it holds, the
// first from the most significant bits: one fixed-size copy per source byte
// unpacks it.
template <int D>
struct SpreadTable {
  static constexpr int kPerByte = 8 / D;
  uint8_t samples[256][kPerByte];
};

template <int D>
constexpr SpreadTable<D> MakeSpreadTable() {
  SpreadTable<D> table{};
  for (uint32_t b = 0; b < 256; ++b) {
    for (int t = 0; t < SpreadTable<D>::kPerByte; ++t) {
      table.samples[b][t] = static_cast<uint8_t>((b >> (8 - D * (t + 1))) & ((1u << D) - 1));
    }
  }
  return table;
}

template <int D>
constexpr SpreadTable<D> kSpread = MakeSpreadTable<D>();

// Unpacks count samples of D bits (1, 2 or 4), 8 / D to a byte, the first in
// the most significant bits. Only the (count * D + 7) / 8 bytes that hold
// samples are read. With kLookUp false each sample is written as it is (the
// table is the identity) and a whole source byte is unpacked at once.
template <int D, bool kLookUp>
void UnpackSmall(uint8_t *__restrict dest, const uint8_t *__restrict src, int32_t count,
                 const uint8_t *lut) {
  constexpr int kPerByte = 8 / D;
  constexpr uint32_t kMask = (1u << D) - 1;
  const int32_t whole = count / kPerByte;
  for (int32_t j = 0; j < whole; ++j) {
    uint8_t *out = dest + static_cast<int64_t>(j) * kPerByte;
    if constexpr (kLookUp) {
      const uint32_t b = src[j];
      for (int t = 0; t < kPerByte; ++t) out[t] = lut[(b >> (8 - D * (t + 1))) & kMask];
    } else {
      memcpy(out, kSpread<D>.samples[src[j]], kPerByte);
    }
  }
  const int32_t rest = count - whole * kPerByte;
  if (rest == 0) return;
  const uint32_t b = src[whole];
  uint8_t *out = dest + static_cast<int64_t>(whole) * kPerByte;
  for (int t = 0; t < rest; ++t) {
    const uint32_t v = (b >> (8 - D * (t + 1))) & kMask;
    out[t] = kLookUp ? lut[v] : static_cast<uint8_t>(v);
  }
}

// Unpacks count samples of B bits (3 or 6) packed most significant first.
// Whole groups of eight samples (B bytes) are taken as one big-endian 24- or
// 48-bit value; the last one to seven samples read only the bytes that hold
// them, so nothing past (count * B + 7) / 8 bytes is touched. Each sample is
// looked up in lut when kLookUp is set, else written as it is.
template <int B, bool kLookUp>
void UnpackGroups(uint8_t *dest, const uint8_t *src, int32_t count, const uint8_t *lut) {
  constexpr uint64_t kMask = (1u << B) - 1;
  const int32_t groups = count / 8;
  for (int32_t g = 0; g < groups; ++g) {
    const uint8_t *in = src + static_cast<int64_t>(g) * B;
    uint64_t bits = 0;
    for (int i = 0; i < B; ++i) bits = (bits << 8) | in[i];
    uint8_t *out = dest + static_cast<int64_t>(g) * 8;
    for (int t = 0; t < 8; ++t) {
      const uint64_t v = (bits >> (B * (7 - t))) & kMask;
      out[t] = kLookUp ? lut[v] : static_cast<uint8_t>(v);
    }
  }
  const int32_t rest = count - groups * 8;
  if (rest == 0) return;
  const uint8_t *in = src + static_cast<int64_t>(groups) * B;
  uint8_t *out = dest + static_cast<int64_t>(groups) * 8;
  const int needed = (rest * B + 7) / 8;
  uint64_t bits = 0;
  for (int i = 0; i < needed; ++i) bits = (bits << 8) | in[i];
  bits <<= 8 * (B - needed);  // as if the group were whole, the missing bytes 0
  for (int t = 0; t < rest; ++t) {
    const uint64_t v = (bits >> (B * (7 - t))) & kMask;
    out[t] = kLookUp ? lut[v] : static_cast<uint8_t>(v);
  }
}

void StoreWord(uint8_t *dest, uint32_t value) {
  const auto word = static_cast<uint16_t>(value);
  memcpy(dest, &word, sizeof word);  // host byte order; dest need not be aligned
}

uint32_t WidenTwelve(uint32_t sample, int32_t kind) {
  if (kind == kKindShifted) return sample << 4;
  if (kind == kKindScaled) return (sample << 4) | (sample >> 8);
  return sample;
}

// Two 12-bit samples from every three bytes, each written as a 16-bit word
// in host byte order. An odd last sample takes the next byte and the high
// half of the one after it, so (count * 12 + 7) / 8 bytes are read.
void UnpackTwelve(uint8_t *dest, const uint8_t *src, int32_t count, int32_t kind) {
  const int32_t pairs = count / 2;
  for (int32_t p = 0; p < pairs; ++p) {
    const uint8_t *in = src + static_cast<int64_t>(p) * 3;
    const uint32_t first = (static_cast<uint32_t>(in[0]) << 4) | (in[1] >> 4);
    const uint32_t second = ((in[1] & 0x0Fu) << 8) | in[2];
    uint8_t *out = dest + static_cast<int64_t>(p) * 4;
    StoreWord(out, WidenTwelve(first, kind));
    StoreWord(out + 2, WidenTwelve(second, kind));
  }
  if (count % 2 == 0) return;
  const uint8_t *in = src + static_cast<int64_t>(pairs) * 3;
  const uint32_t last = (static_cast<uint32_t>(in[0]) << 4) | (in[1] >> 4);
  StoreWord(dest + static_cast<int64_t>(pairs) * 4, WidenTwelve(last, kind));
}

template <int D>
void UnpackSmallThroughLut(uint8_t *dest, const uint8_t *src, int32_t count, const uint8_t *lut) {
  // The identity table (the writer's only setting) needs no look-ups.
  if (IsIdentity(lut, D)) {
    UnpackSmall<D, false>(dest, src, count, lut);
  } else {
    UnpackSmall<D, true>(dest, src, count, lut);
  }
}

// Index bytes kept below 2^depth by dropping the high bits.
void MaskBytes(uint8_t *dest, const uint8_t *src, int32_t width, int32_t depth) {
  if (depth == 8) {
    memcpy(dest, src, static_cast<size_t>(width));
    return;
  }
  const auto mask = static_cast<uint8_t>(0xFFu >> (8 - depth));
  MapBytes(dest, src, width, [mask](uint8_t b) { return static_cast<uint8_t>(b & mask); });
}

// Index bytes from values that hold the index in their top depth bits.
void ShiftBytes(uint8_t *dest, const uint8_t *src, int32_t width, int32_t depth) {
  if (depth == 8) {
    memcpy(dest, src, static_cast<size_t>(width));
    return;
  }
  const int shift = 8 - depth;
  MapBytes(dest, src, width, [shift](uint8_t b) { return static_cast<uint8_t>(b >> shift); });
}

}  // namespace

void BuildLut(int32_t kind, int32_t direction, int32_t depth, uint8_t *table) {
  // Depth 0 or less has no entries to fill (and m would be 0 for kind 3).
  if (depth < 1 || depth > 8) return;
  if (kind != kKindIndex && kind != kKindShifted && kind != kKindScaled) return;
  const int32_t m = (1 << depth) - 1;
  for (int32_t i = 0; i <= m; ++i) {
    const int32_t j = direction == 0 ? m - i : i;
    int32_t value = j;
    if (kind == kKindShifted) value = (j << (8 - depth)) & 255;
    if (kind == kKindScaled) value = (j * 255 + m / 2) / m;
    table[i] = static_cast<uint8_t>(value);
  }
}

void LineToRow(uint8_t *dest, const uint8_t *src, int32_t count, int32_t depth, int32_t mode,
               int32_t *lutBits, int32_t *lutMode, uint8_t *lut) {
  const bool inverted = mode >= kInvertFlag;
  const int32_t direction = inverted ? 0 : 1;
  const int32_t kind = inverted ? mode - kInvertFlag : mode;
  if (count <= 0) return;  // an empty line changes nothing, the table state included
  if (kind == kKindRaw) {
    CopyOrComplement(dest, src, PackedBytes(count, depth), inverted);
    return;
  }
  if (*lutMode != direction || *lutBits != depth) {
    *lutMode = direction;
    *lutBits = depth;
    BuildLut(kind, direction, depth, lut);
  }
  switch (depth) {
    case 1: UnpackSmallThroughLut<1>(dest, src, count, lut); return;
    case 2: UnpackSmallThroughLut<2>(dest, src, count, lut); return;
    case 4: UnpackSmallThroughLut<4>(dest, src, count, lut); return;
    case 6:
      if (IsIdentity(lut, 6)) {
        UnpackGroups<6, false>(dest, src, count, lut);
      } else {
        UnpackGroups<6, true>(dest, src, count, lut);
      }
      return;
    case 8: CopyOrComplement(dest, src, count, *lutMode == 0); return;
    // The wide samples are not looked up, and the direction does not apply.
    case 12:
      if (kind == kKindIndex || kind == kKindShifted || kind == kKindScaled) {
        UnpackTwelve(dest, src, count, kind);
      }
      return;
    case 16: CopyOrComplement(dest, src, static_cast<int64_t>(count) * 2, false); return;
    case 32: CopyOrComplement(dest, src, static_cast<int64_t>(count) * 4, false); return;
    default: return;
  }
}

void LineToIndexRow(int32_t lineFormat, int32_t depth, uint8_t *dest, const uint8_t *src,
                    int32_t width, int32_t *lutBits, int32_t *lutMode, uint8_t *lut) {
  if (width <= 0) return;
  const bool known = lineFormat >= LINE_PACKED && lineFormat <= LINE_SCALED;
  if (!known || depth < 1 || depth > 8) {
    // Nothing to convert; a cleared row keeps stale memory out of the file.
    memset(dest, 0, static_cast<size_t>(width));
    return;
  }
  switch (lineFormat) {
    case LINE_PACKED:
      if (depth == 3) {
        UnpackGroups<3, false>(dest, src, width, nullptr);
      } else if (depth >= 5 && depth <= 7) {
        MaskBytes(dest, src, width, depth);
      } else {
        LineToRow(dest, src, width, depth, kKindIndex, lutBits, lutMode, lut);
      }
      return;
    case LINE_INDEX: MaskBytes(dest, src, width, depth); return;
    default: ShiftBytes(dest, src, width, depth); return;
  }
}
