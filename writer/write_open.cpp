// The writer open: the check of the caller's description, then the colour
// tables, buffers, created file, encoder, output buffer and the room at the
// start of the file that the finishing steps fill at close.
#include <cstring>

#include "interface/handle.h"
#include "platform/platform.h"
#include "writer/writer.h"

namespace {

int32_t Fail(GifHandle *h, int32_t code) {
  GifReleaseStorage(h);
  h->lastError = code;
  return code;
}

// Black and white at 1 bit, else a gray ramp from 0 to 255.
void FillDefaultPalette(GifHandle *h) {
  const int32_t entries = 1 << h->bitsPerPixel;
  uint8_t *entry = h->palette;
  for (int32_t i = 0; i < entries; ++i, entry += 3)
    memset(entry, static_cast<uint8_t>(i * 255 / (entries - 1)), 3);
}

}  // namespace

int32_t GifCheckImageInfo(IffImageInfo *info, int32_t *bits) {
  if (info->bitsPerPixel < 1 || info->bitsPerPixel > 8) return IFF_ERR_PARAM;
  switch (info->imageType) {
    case IMG_BILEVEL: *bits = 1; break;
    case IMG_GRAY:
    case IMG_PALETTE: *bits = info->bitsPerPixel; break;
    default: return IFF_ERR_PARAM;
  }
  info->interlace = 0;
  const auto compression = static_cast<uint32_t>(info->compression);
  if (compression > 8) return IFF_ERR_HANDLE;
  if (compression != 1 && compression != 6) return IFF_ERR_PARAM;
  // The header holds both sizes in 16 bits, and a batch needs whole rows.
  if (info->width < 1 || info->width > 65535 || info->height < 1 || info->height > 65535)
    return IFF_ERR_PARAM;
  return IFF_OK;
}

int32_t GifCheckWriteInfo(GifHandle *h, IffImageInfo *info) {
  h->width = info->width;
  h->height = info->height;
  h->interlace = 0;
  return GifCheckImageInfo(info, &h->bitsPerPixel);
}

int32_t GifWriteOpen(GifHandle *h, int32_t mode, const void *source) {
  if (mode != IFFM_WRITE) {
    h->lastError = IFF_ERR_PARAM;
    return IFF_ERR_PARAM;
  }
  h->deliverRows = 1;
  h->paletteBytes = 3 << h->bitsPerPixel;

  h->palette = static_cast<uint8_t *>(PlatformHeapAlloc(kGifPaletteBytes));
  h->inCapacity = kGifCodeBufBytes;
  h->inBuf = static_cast<uint8_t *>(PlatformHeapAlloc(static_cast<size_t>(h->inCapacity)));
  h->rowBuf = static_cast<uint8_t *>(PlatformHeapAlloc(kGifRowBufBytes));
  if (h->palette == nullptr || h->inBuf == nullptr || h->rowBuf == nullptr)
    return Fail(h, IFF_ERR_MEMORY);

  // Create or empty the file, binary, read and write, permission 0666.
  h->hFile = h->openProc(source, IFFO_WRITE, IFFO_PERMISSION);
  if (h->hFile < 0) return Fail(h, IFF_ERR_OPEN);

  FillDefaultPalette(h);
  h->rowStride = h->width;
  h->rowsPerBatch = kGifBatchBytes / h->width;
  h->rowsReady = 0;
  h->rowCursor = h->rowBuf;
  // The first image fills the screen; no frame information, no loop block.
  h->animation.screenWidth = h->width;
  h->animation.screenHeight = h->height;
  h->animation.screenBits = h->bitsPerPixel;
  h->animation.transparent = -1;
  h->animation.loopCount = -1;

  h->codec = LzwCreate(LZW_ENCODER | LZW_LSB_FIRST, h->bitsPerPixel, 12);
  if (h->codec == nullptr) return Fail(h, IFF_ERR_MEMORY);
  if (GifOutAlloc(h, kGifOutCapacity) != IFF_OK) return Fail(h, IFF_ERR_MEMORY);

  // The room for header, colour table, image descriptor and minimum code
  // size, written as zero bytes now and filled at close. Only the position
  // after it matters: the image data starts there.
  const int32_t room = h->paletteBytes + 24;
  uint8_t zeros[792] = {};
  h->writeProc(h->hFile, zeros, room);
  if (h->seekProc(h->hFile, room, IFFS_START) != room) return Fail(h, IFF_ERR_SEEK);
  return IFF_OK;
}
