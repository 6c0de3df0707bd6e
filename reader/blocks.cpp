// The walk over a GIF's blocks: reads and skips that keep streamPos, the
// blocks between images, and the passing over of an image.
#include "reader/blocks.h"

bool GifReadExact(GifHandle *h, void *buffer, int32_t count) {
  if (h->readProc(h->hFile, buffer, count) != count) return false;
  h->streamPos += count;
  return true;
}

bool GifSkipBytes(GifHandle *h, int32_t count) {
  const int64_t target = h->streamPos + count;
  if (h->seekProc(h->hFile, count, IFFS_CURRENT) != target) return false;
  h->streamPos = target;
  return true;
}

int32_t GifSkipSubBlocks(GifHandle *h, uint8_t length) {
  while (length != 0) {
    if (!GifSkipBytes(h, length)) return IFF_ERR_SEEK;
    if (!GifReadExact(h, &length, 1)) return IFF_ERR_READ;
  }
  return IFF_OK;
}

namespace {

// Moves the stream to the first block after the logical screen: seeks to the
// screen's packed fields, reads them with the two bytes after them and seeks
// over the global colour table.
int32_t WalkFromScreen(GifHandle *h) {
  if (h->seekProc(h->hFile, 10, IFFS_START) != 10) return IFF_ERR_SEEK;
  h->streamPos = 10;
  // Packed fields, background colour index and the pixel ratio byte.
  uint8_t screen[3];
  if (!GifReadExact(h, screen, 3)) return IFF_ERR_READ;
  const int32_t globalTable = (screen[0] & 0x80) ? GifColourTableBytes(screen[0]) : 0;
  return GifSkipBytes(h, globalTable) ? IFF_OK : IFF_ERR_SEEK;
}

// Passes over an image whose introducer was read, telling onImage of it
// once its descriptor is read.
int32_t SkipImage(GifHandle *h, GifImageProc onImage, void *context) {
  const auto at = static_cast<int32_t>(h->streamPos);
  // The 9 bytes of the descriptor and the byte after them: the code size,
  // or the local table's first byte, which the table's seek then covers.
  uint8_t head[10];
  if (!GifReadExact(h, head, 10)) return IFF_ERR_READ;
  if (onImage != nullptr) {
    const int32_t rc = onImage(h, context, at);
    if (rc != IFF_OK) return rc;
  }
  if ((head[8] & 0x80) && !GifSkipBytes(h, GifColourTableBytes(head[8]))) return IFF_ERR_SEEK;
  uint8_t length;
  do {
    if (!GifReadExact(h, &length, 1)) return IFF_ERR_READ;
    if (!GifSkipBytes(h, length)) return IFF_ERR_SEEK;
  } while (length != 0);
  return IFF_OK;
}

}  // namespace

int32_t GifWalkToImage(GifHandle *h, GifExtensionProc proc, void *context, bool *atImage) {
  for (;;) {
    uint8_t introducer;
    if (!GifReadExact(h, &introducer, 1)) return IFF_ERR_READ;
    if (introducer == kGifImage || introducer == kGifTrailer) {
      *atImage = introducer == kGifImage;
      return IFF_OK;
    }
    if (introducer != kGifExtension) continue;
    uint8_t labelAndLength[2];
    if (!GifReadExact(h, labelAndLength, 2)) return IFF_ERR_READ;
    // Every extension, whatever its label, is a run of sub-blocks ending in
    // a zero length.
    const int32_t rc = proc != nullptr ? proc(h, context, labelAndLength[0], labelAndLength[1])
                                       : GifSkipSubBlocks(h, labelAndLength[1]);
    if (rc != IFF_OK) return rc;
  }
}

int32_t GifWalkFile(GifHandle *h, GifExtensionProc onExtension, GifImageProc onImage,
                    void *context) {
  int32_t rc = WalkFromScreen(h);
  while (rc == IFF_OK) {
    bool atImage = false;
    rc = GifWalkToImage(h, onExtension, context, &atImage);
    if (rc != IFF_OK || !atImage) break;
    rc = SkipImage(h, onImage, context);
  }
  return rc;
}
