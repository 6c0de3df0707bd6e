// Write-side line conversion: caller lines to index rows.
#include "convert/convert.h"

void BuildLut(int32_t, int32_t, int32_t, uint8_t *) {}

void LineToRow(uint8_t *, const uint8_t *, int32_t, int32_t, int32_t, int32_t *, int32_t *,
               uint8_t *) {}

void LineToIndexRow(int32_t, int32_t, uint8_t *, const uint8_t *, int32_t, int32_t *, int32_t *,
                    uint8_t *) {}
