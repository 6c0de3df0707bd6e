// A reference LZW coder, written for clarity rather than speed: the decoder
// reads bits one at a time and keeps its table as (prefix, last byte, first
// byte) entries; the encoder keeps its string table in a map. Shared by the
// codec tests and the codec fuzz check, which compare the module's coder
// with it.
#ifndef RASGIF_TESTS_REFERENCE_LZW_H
#define RASGIF_TESTS_REFERENCE_LZW_H

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "tests/test_support.h"

namespace test {

// What the reference decoder read: the pixels, how many codes each table
// held before the next clear or end code, the width at which each later
// clear code was read, and the bytes (and bits) up to and with the end
// code's last bit.
struct Parsed {
  bool ok = false;
  std::string error;
  Bytes pixels;
  std::vector<int> tableCodes;
  std::vector<int> clearWidths;
  size_t bytesUsed = 0;
  size_t bitsUsed = 0;
};

// Strict, it holds a stream to what an encoder must write: a clear code
// before the table is full, padding bits 0. Not strict, it takes a stream as
// a decoder must: a full table stays as it is until a clear code, and the
// padding is not looked at. Either way a stream must begin with a clear code
// and name only codes the table holds (or the one it is about to add).
inline Parsed ParseStream(const Bytes &s, int minBits, bool lsb, bool strict = true) {
  Parsed p;
  const int clear = 1 << std::max(minBits, 2);
  const int minWidth = std::max(minBits, 2) + 1;
  size_t bit = 0;
  auto read = [&](int width, int *code) {
    if (bit + static_cast<size_t>(width) > s.size() * 8) return false;
    int v = 0;
    for (int k = 0; k < width; ++k, ++bit) {
      int b = (s[bit / 8] >> (lsb ? bit % 8 : 7 - bit % 8)) & 1;
      v |= lsb ? b << k : b << (width - 1 - k);
    }
    *code = v;
    return true;
  };
  struct Entry {
    int prefix;
    uint8_t last;
    uint8_t first;
  };
  std::vector<Entry> table;
  int width = minWidth;
  int prev = -1;
  int codes = 0;
  bool started = false;
  for (;;) {
    int code;
    if (!read(width, &code)) {
      p.error = "no end code";
      return p;
    }
    if (code == clear) {
      if (started) {
        p.tableCodes.push_back(codes);
        p.clearWidths.push_back(width);
      }
      started = true;
      table.clear();
      for (int i = 0; i < clear + 2; ++i)
        table.push_back({-1, static_cast<uint8_t>(i), static_cast<uint8_t>(i)});
      width = minWidth;
      prev = -1;
      codes = 0;
      continue;
    }
    if (!started && strict) {
      p.error = "no clear code first";
      return p;
    }
    if (!started) {  // read as if a clear code had come first
      started = true;
      for (int i = 0; i < clear + 2; ++i)
        table.push_back({-1, static_cast<uint8_t>(i), static_cast<uint8_t>(i)});
    }
    if (code == clear + 1) break;
    ++codes;
    const int next = static_cast<int>(table.size());
    const bool full = next >= 4096;
    if (code > next || (prev < 0 && code >= clear)) {
      p.error = "code " + std::to_string(code) + " with next " + std::to_string(next);
      return p;
    }
    if (prev >= 0 && full && strict) {
      p.error = "table full without a clear code";
      return p;
    }
    if (prev >= 0 && !full) {
      const uint8_t first = code < next ? table[static_cast<size_t>(code)].first
                                        : table[static_cast<size_t>(prev)].first;
      table.push_back({prev, first, table[static_cast<size_t>(prev)].first});
      const int grown = next + 1;
      if (grown == (lsb ? 1 << width : (1 << width) - 1) && width < 12) ++width;
    }
    const size_t at = p.pixels.size();
    for (int k = code; k >= 0; k = table[static_cast<size_t>(k)].prefix)
      p.pixels.push_back(table[static_cast<size_t>(k)].last);
    std::reverse(p.pixels.begin() + static_cast<long>(at), p.pixels.end());
    prev = code;
  }
  p.tableCodes.push_back(codes);
  p.bitsUsed = bit;
  p.bytesUsed = (bit + 7) / 8;
  if (strict && bit % 8 != 0) {
    const int pad = s[bit / 8] & (lsb ? 0xFF << (bit % 8) : 0xFF >> (bit % 8));
    if (pad != 0) {
      p.error = "padding bits are not 0";
      return p;
    }
  }
  p.ok = true;
  return p;
}

// The reference encoder: CodeStream packs each code at the width the
// decoder will read it with, which puts the end code at the width of the
// decoder's last entry. Bytes count modulo 2^minBits.
inline Bytes ReferenceEncode(bool lsb, int minBits, const Bytes &in) {
  minBits = std::max(minBits, 2);
  const int clear = 1 << minBits;
  const int full = lsb ? 4095 : 4094;  // nextCode at which the table is cleared
  CodeStream codes(minBits, lsb);
  codes.Clear();
  if (in.empty()) return codes.End().bytes();
  std::unordered_map<int, int> table;
  int next = clear + 2;
  int prefix = in[0] & (clear - 1);
  for (size_t i = 1; i < in.size(); ++i) {
    const int b = in[i] & (clear - 1);
    auto found = table.find(prefix * 256 + b);
    if (found != table.end()) {
      prefix = found->second;
      continue;
    }
    codes.Code(prefix);
    table[prefix * 256 + b] = next++;
    if (next == full) {
      codes.Clear();
      table.clear();
      next = clear + 2;
    }
    prefix = b;
  }
  return codes.Code(prefix).End().bytes();
}

}  // namespace test

#endif
