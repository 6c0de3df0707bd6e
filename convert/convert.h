// Conversion between index rows (one byte per pixel) and caller lines.
#ifndef RASGIF_CONVERT_H
#define RASGIF_CONVERT_H

#include <cstdint>

// Writes one caller line in the given line format from count index bytes.
// table and built are the caller's working table: 256 bytes and a flag that
// is 0 until the table holds the values of LINE_SHIFTED or LINE_SCALED for
// this depth. A format outside 0 to 3 writes nothing.
void RowToLine(int32_t lineFormat, int32_t depth, uint8_t *table, int32_t *built, uint8_t *dest,
               const uint8_t *src, int32_t count);

// Bytes of one caller line of width pixels, read side and write side alike.
int32_t GifLineBytes(int32_t lineFormat, int32_t depth, int32_t width);

// Write side. BuildLut fills entries 0 to 2^depth - 1 of table for a kind
// (1 index, 2 shifted, 3 scaled) in direction 1 (normal) or 0 (inverted:
// entry i holds the normal entry 2^depth - 1 - i); other kinds, and depths
// outside 1 to 8, leave it alone.
void BuildLut(int32_t kind, int32_t direction, int32_t depth, uint8_t *table);

// Unpacks count samples of depth bits at src, most significant first, into
// one byte each at dest through the table kept in lutBits/lutMode/lut (built
// again when the depth or direction differs from the key; the kind is not
// part of the key). mode is the table kind, plus 4096 for the inverted
// direction. Kind 0 copies (count * depth + 7) / 8 raw bytes, complemented
// when inverted. Depths 1, 2, 4 and 6 go through the table; 8 is copied or
// complemented; 12 gives 16-bit words in host byte order (kinds 1 to 3);
// 16 and 32 are copied; other depths write nothing.
void LineToRow(uint8_t *dest, const uint8_t *src, int32_t count, int32_t depth, int32_t mode,
               int32_t *lutBits, int32_t *lutMode, uint8_t *lut);

// One caller line in lineFormat becomes width index bytes at dest, each
// below 2^depth whatever the line holds. The caller line holds
// GifLineBytes(lineFormat, depth, width) bytes, and nothing past it is read.
// A format outside 0 to 3 gives a row of index 0.
void LineToIndexRow(int32_t lineFormat, int32_t depth, uint8_t *dest, const uint8_t *src,
                    int32_t width, int32_t *lutBits, int32_t *lutMode, uint8_t *lut);

#endif
