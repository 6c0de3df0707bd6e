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

// Bytes that RowToLine writes for one line of width pixels.
int32_t GifLineBytes(int32_t lineFormat, int32_t depth, int32_t width);

#endif
