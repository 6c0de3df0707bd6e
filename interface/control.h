// IFFControl's operations: line byte count, colour table, line format and
// comment text, for read and write handles.
#ifndef RASGIF_CONTROL_H
#define RASGIF_CONTROL_H

#include <cstdint>

struct GifHandle;

// Runs control code on the handle; value's low 16 bits are a signed number,
// data the caller's memory. Never changes lastError itself.
int32_t GifControl(GifHandle *h, int32_t code, int32_t value, void *data);

// Lays the read handle's colour table out at dest (768 bytes) for its line
// format. IFF_ERR_STATE without a table or for a format outside 0 to 3.
int32_t GifExpandPalette(const GifHandle *h, uint8_t *dest);

#endif
