// LZW encoding of GIF image data.
#include "lzw/lzw.h"

int32_t LzwEncode(LzwCodec *codec, uint8_t *out, const uint8_t *in, int32_t count, int32_t final) {
  (void)codec;
  (void)out;
  (void)in;
  (void)count;
  (void)final;
  return 0;
}
