// IFFControl's operations.
#include "interface/control.h"

#include <cstring>

#include "convert/convert.h"
#include "interface/handle.h"

namespace {

void StoreSize(void *data, int32_t size) {
  uint16_t value = static_cast<uint16_t>(size);
  memcpy(data, &value, sizeof(value));
}

}  // namespace

int32_t GifExpandPalette(const GifHandle *h, uint8_t *dest) {
  (void)h;
  (void)dest;
  return IFF_ERR_STATE;
}

int32_t GifControl(GifHandle *h, int32_t code, int32_t value, void *data) {
  const int32_t operation = code & ~IFFC_QUERY;
  switch (operation) {
    case IFFC_LINEBYTES:
      if (data == nullptr) return IFF_ERR_HANDLE;
      StoreSize(data, GifLineBytes(h->lineFormat, h->bitsPerPixel, h->width));
      return IFF_OK;
    case IFFC_PALETTE:
      if (code & IFFC_QUERY) {
        if (data == nullptr) return IFF_ERR_HANDLE;
        StoreSize(data, 768);
        return IFF_OK;
      }
      return IFF_ERR_STATE;
    case IFFC_LINEFORMAT: h->lineFormat = static_cast<int16_t>(value & 0xFFFF); return IFF_OK;
    case IFFC_COMMENT: return IFF_ERR_STATE;
    default: return IFF_ERR_PARAM;
  }
}
