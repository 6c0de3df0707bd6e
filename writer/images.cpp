// Animations: the frame information of each image, its local colour table,
// the blocks written ahead of its data, and the move from one image being
// written to the next.
//
// The first image fills the screen and uses the global colour table. Its
// blocks stay in the room at the start of the file, which its first line
// makes final: a loop block and a graphic control block take room there
// only when they are set by then. Every later image has its graphic
// control block, descriptor and local table written when its first line
// arrives; until then each of them may still change.
#include <cstring>

#include "interface/handle.h"
#include "lzw/lzw.h"
#include "writer/writer.h"

namespace {

// Delay, disposal and transparency of the image being written, for the
// block before its descriptor.
void BuildControl(const GifWriteImages &a, uint8_t *out) {
  const bool transparent = a.transparent >= 0;
  out[0] = 0x21;
  out[1] = 0xF9;
  out[2] = 4;
  out[3] = static_cast<uint8_t>((a.disposal << 2) | (transparent ? 1 : 0));
  GifPut16(out + 4, a.delay);
  out[6] = static_cast<uint8_t>(transparent ? a.transparent : 0);
  out[7] = 0;
}

// The image lies inside the screen. The place is the caller's, any 32-bit
// value: the sums are taken in 64 bits.
bool InsideScreen(const GifHandle *h, int32_t left, int32_t top) {
  const GifWriteImages &a = h->animation;
  return left >= 0 && top >= 0 && int64_t{left} + h->width <= a.screenWidth &&
         int64_t{top} + h->height <= a.screenHeight;
}

}  // namespace

void GifBuildLoop(int32_t loopCount, uint8_t *out) {
  static const uint8_t kHead[14] = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S',
                                    'C',  'A',  'P',  'E', '2', '.', '0'};
  memcpy(out, kHead, sizeof(kHead));
  out[14] = 3;
  out[15] = 1;
  GifPut16(out + 16, loopCount);
  out[18] = 0;
}

void GifBuildDescriptor(int32_t left, int32_t top, int32_t width, int32_t height, int32_t localBits,
                        int32_t depth, uint8_t *out) {
  out[0] = 0x2C;
  GifPut16(out + 1, left);
  GifPut16(out + 3, top);
  GifPut16(out + 5, width);
  GifPut16(out + 7, height);
  out[9] = static_cast<uint8_t>(localBits > 0 ? 0x80 | (localBits - 1) : 0);
  out[10] = static_cast<uint8_t>(depth == 1 ? 2 : depth);
}

int32_t GifSetFrameInfo(GifHandle *h, const IffFrameInfo *frame) {
  GifWriteImages &a = h->animation;
  if (a.started) return IFF_ERR_STATE;
  const bool valid = frame->disposal >= 0 && frame->disposal <= 7 && frame->delay >= 0 &&
                     frame->delay <= 65535 && frame->transparent >= -1 &&
                     frame->transparent < (1 << h->bitsPerPixel) && frame->loopCount >= -1 &&
                     frame->loopCount <= 65535 && InsideScreen(h, frame->left, frame->top);
  if (!valid) return IFF_ERR_PARAM;
  // Once the first image has begun, the room at the start is final: the
  // count may change, but a loop block cannot be added or taken away.
  if (a.index > 0 && (frame->loopCount >= 0) != (a.roomLoop != 0)) return IFF_ERR_STATE;
  a.frameSet = 1;
  a.left = frame->left;
  a.top = frame->top;
  a.transparent = frame->transparent;
  a.delay = frame->delay;
  a.disposal = frame->disposal;
  a.loopCount = frame->loopCount;
  return IFF_OK;
}

int32_t GifSetImagePalette(GifHandle *h, const void *data) {
  GifWriteImages &a = h->animation;
  if (a.started) return IFF_ERR_STATE;
  memcpy(h->palette + kGifTableBytes, data, static_cast<size_t>(3) << h->bitsPerPixel);
  a.localBits = h->bitsPerPixel;
  return IFF_OK;
}

int32_t GifStartImage(GifHandle *h) {
  GifWriteImages &a = h->animation;
  if (a.index == 0) {
    // The room grows by the blocks set so far; nothing but the room has
    // been written, so the zero bytes simply follow it.
    static const uint8_t kZeros[kGifLoopBytes + kGifControlBytes] = {};
    a.roomLoop = a.loopCount >= 0 ? 1 : 0;
    a.roomControl = a.frameSet;
    if (a.frameSet) {
      BuildControl(a, a.firstControl);
      a.controls = 1;
    }
    GifOutWrite(h, kZeros, (a.roomLoop ? kGifLoopBytes : 0) + (a.frameSet ? kGifControlBytes : 0));
    a.started = 1;
    return IFF_OK;
  }
  if (!InsideScreen(h, a.left, a.top)) return IFF_ERR_PARAM;
  if (a.localBits == 0 && h->bitsPerPixel > a.screenBits) return IFF_ERR_PARAM;
  if (a.frameSet) {
    uint8_t control[kGifControlBytes];
    BuildControl(a, control);
    GifOutWrite(h, control, kGifControlBytes);
    a.controls = 1;
  }
  uint8_t descriptor[kGifDescriptorBytes];
  GifBuildDescriptor(a.left, a.top, h->width, h->height, a.localBits, h->bitsPerPixel, descriptor);
  GifOutWrite(h, descriptor, kGifDescriptorBytes - 1);
  if (a.localBits > 0) GifOutWrite(h, h->palette + kGifTableBytes, 3 << a.localBits);
  GifOutPutByte(h, descriptor[kGifDescriptorBytes - 1]);
  a.started = 1;
  return IFF_OK;
}

int32_t GifStartNextImage(GifHandle *h, IffImageInfo *info) {
  GifWriteImages &a = h->animation;
  if (!a.started) return IFF_ERR_STATE;
  int32_t bits = 0;
  const int32_t rc = GifCheckImageInfo(info, &bits);
  if (rc != IFF_OK) return rc;
  // The image being written ends as the last one does at close: its last
  // batch with the end code, then the block terminator. A batch that cannot
  // be written stays waiting, as in IFFPutLine, and the image goes on.
  if (!GifFlushBatch(h, 1)) {
    h->lastError = IFF_ERR_WRITE;
    return IFF_ERR_WRITE;
  }
  GifOutPutByte(h, 0x00);

  h->width = info->width;
  h->height = info->height;
  h->bitsPerPixel = bits;
  h->rowStride = h->width;
  h->rowsPerBatch = kGifBatchBytes / h->width;
  h->rowsReady = 0;
  h->rowCursor = h->rowBuf;
  LzwRestart(h->codec, bits);
  a.index++;
  a.started = 0;
  a.frameSet = 0;
  a.left = 0;
  a.top = 0;
  a.transparent = -1;
  a.delay = 0;
  a.disposal = 0;
  a.localBits = 0;
  return h->lastError;
}
