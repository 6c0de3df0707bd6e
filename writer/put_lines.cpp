// Scan lines in: each caller line becomes an index row in rowBuf, and full
// batches of rows are encoded in one encoder call and written as data
// sub-blocks. The batches of an image form one continuous code stream; the
// first line of an image writes the blocks before its data.
#include "convert/convert.h"
#include "interface/handle.h"
#include "writer/writer.h"

bool GifFlushBatch(GifHandle *h, int32_t final) {
  h->rowCursor = h->rowBuf;
  const int32_t n =
      LzwEncode(h->codec, h->inBuf, h->rowBuf, h->rowStride * h->rowsReady, final);
  if (GifWriteSubBlocks(h, h->inBuf, static_cast<uint32_t>(n)) != IFF_OK) return false;
  h->rowsReady = 0;
  return true;
}

int32_t GifPutLines(GifHandle *h, int32_t count, const uint8_t *src) {
  // No line taken: the handle must not look as if lines had been put.
  if (count < 1) return h->lastError;
  if (h->animation.started == 0) {
    const int32_t rc = GifStartImage(h);
    if (rc != IFF_OK) return rc;  // refused: no line taken, the handle goes on
  }
  h->userLineBytes = GifLineBytes(h->lineFormat, h->bitsPerPixel, h->width);
  for (int32_t i = 0; i < count; ++i) {
    if (h->rowsReady >= h->rowsPerBatch && !GifFlushBatch(h, 0)) {
      h->lastError = IFF_ERR_WRITE;
      return IFF_ERR_WRITE;
    }
    LineToIndexRow(h->lineFormat, h->bitsPerPixel, h->rowCursor, src, h->width, &h->lutBits,
                   &h->lutMode, h->lut);
    h->rowCursor += h->rowStride;
    src += h->userLineBytes;
    h->rowsReady++;
  }
  return h->lastError;
}
