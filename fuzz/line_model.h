// The line formats written out plainly, one pixel at a time: what a caller
// line holds for an index row (reading) and which index row a caller line
// gives (writing). The fuzz checks compare the module's fast conversions
// with these.
#ifndef RASGIF_FUZZ_LINE_MODEL_H
#define RASGIF_FUZZ_LINE_MODEL_H

#include <cstdint>
#include <vector>

#include "interface/iff.h"

namespace fuzzcheck {

// Bytes of one caller line: packed at 1 to 4 bits, else one per pixel.
inline int32_t ModelLineBytes(int32_t format, int32_t depth, int32_t width) {
  if (format == LINE_PACKED && depth < 5) {
    return static_cast<int32_t>((static_cast<int64_t>(width) * depth + 7) / 8);
  }
  return width;
}

inline bool KnownFormat(int32_t format) {
  return format >= LINE_PACKED && format <= LINE_SCALED;
}

// The caller line that an index row gives, ModelLineBytes bytes; empty for a
// format outside 0 to 3 (nothing is written). Indices that the depth cannot
// hold are masked when packed, kept as they are with LINE_INDEX, and give 0
// when shifted or scaled.
inline std::vector<uint8_t> ModelRowToLine(int32_t format, int32_t depth, const uint8_t *row,
                                           int32_t width) {
  std::vector<uint8_t> line;
  if (!KnownFormat(format)) return line;
  const int32_t m = (1 << depth) - 1;
  line.assign(static_cast<size_t>(ModelLineBytes(format, depth, width)), 0);
  for (int32_t x = 0; x < width; ++x) {
    const int32_t v = row[x];
    switch (format) {
      case LINE_PACKED:
        if (depth < 5) {
          const int64_t bit = static_cast<int64_t>(x) * depth;  // from the top of byte 0
          const int32_t shift = 8 - depth - static_cast<int32_t>(bit % 8);
          // A 3-bit index may straddle two bytes.
          const uint32_t field = static_cast<uint32_t>(v & m);
          if (shift >= 0) {
            line[static_cast<size_t>(bit / 8)] |= static_cast<uint8_t>(field << shift);
          } else {
            line[static_cast<size_t>(bit / 8)] |= static_cast<uint8_t>(field >> -shift);
            line[static_cast<size_t>(bit / 8 + 1)] |= static_cast<uint8_t>(field << (8 + shift));
          }
        } else {
          line[static_cast<size_t>(x)] = static_cast<uint8_t>(v);
        }
        break;
      case LINE_INDEX: line[static_cast<size_t>(x)] = static_cast<uint8_t>(v); break;
      case LINE_SHIFTED:
        line[static_cast<size_t>(x)] = v > m ? 0 : static_cast<uint8_t>((v << (8 - depth)) & 255);
        break;
      default:  // LINE_SCALED
        line[static_cast<size_t>(x)] = v > m ? 0 : static_cast<uint8_t>((v * 255 + m / 2) / m);
        break;
    }
  }
  return line;
}

// The index row that a caller line gives when written, each index below
// 2^depth: packed samples unpacked, one-byte indices masked, shifted and
// scaled values shifted back down; a format outside 0 to 3 gives zeros.
inline std::vector<uint8_t> ModelLineToRow(int32_t format, int32_t depth, const uint8_t *line,
                                           int32_t width) {
  std::vector<uint8_t> row(static_cast<size_t>(width), 0);
  if (!KnownFormat(format)) return row;
  const int32_t m = (1 << depth) - 1;
  for (int32_t x = 0; x < width; ++x) {
    int32_t v = 0;
    if (format == LINE_PACKED && depth < 5) {
      for (int32_t b = 0; b < depth; ++b) {
        const int64_t bit = static_cast<int64_t>(x) * depth + b;
        v = (v << 1) | ((line[static_cast<size_t>(bit / 8)] >> (7 - bit % 8)) & 1);
      }
    } else if (format == LINE_PACKED || format == LINE_INDEX) {
      v = line[static_cast<size_t>(x)] & m;
    } else {
      v = line[static_cast<size_t>(x)] >> (8 - depth);
    }
    row[static_cast<size_t>(x)] = static_cast<uint8_t>(v);
  }
  return row;
}

}  // namespace fuzzcheck

#endif
