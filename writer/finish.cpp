// The finishing steps at close: the last batch with the end of the code
// stream, the block terminator, the comment extension and the trailer; then
// the header, colour table and the first image's blocks in the room at the
// start. Only now are the version (decided by the comment and the
// animation blocks) and the global colour table final, since both may
// change until the close.
#include <cstring>

#include "interface/handle.h"
#include "writer/writer.h"

int32_t GifWriteFinish(GifHandle *h) {
  const GifWriteImages &a = h->animation;
  int32_t result = IFF_OK;
  uint8_t loop[kGifLoopBytes];
  GifBuildLoop(a.loopCount, loop);
  // An image announced by IFFC_NEXTIMAGE that got no line leaves nothing in
  // the file; the images before it are complete.
  const bool hasImage = a.index > 0 || a.started != 0;
  if (a.started) {
    if (!GifFlushBatch(h, 1)) return kGifFinishLost;
    GifOutPutByte(h, 0x00);
  } else if (!hasImage) {
    // No image: the loop block, comment and trailer go where the image
    // descriptor would have been; the rest of the room stays zero behind
    // the trailer.
    GifOutFlush(h);
    const int32_t end = h->seekProc(h->hFile, 0, IFFS_CURRENT);
    h->seekProc(h->hFile, end - 11, IFFS_START);
    if (a.loopCount >= 0) GifOutWrite(h, loop, kGifLoopBytes);
  }

  if (h->comment != nullptr) {
    GifOutPutByte(h, 0x21);
    GifOutPutByte(h, 0xFE);
    const auto length = static_cast<uint32_t>(strlen(h->comment));
    result = GifWriteSubBlocks(h, reinterpret_cast<const uint8_t *>(h->comment), length + 1);
    if (result != IFF_OK) return result;
    GifOutPutByte(h, 0x00);
  }
  GifOutPutByte(h, 0x3B);
  GifOutFlush(h);

  // The header must land at the very start: a seek that ends anywhere else
  // would put it into the middle of the file.
  if (h->seekProc(h->hFile, 0, IFFS_START) != 0) result = IFF_ERR_SEEK;
  const bool extended = h->comment != nullptr || a.controls != 0 || a.loopCount >= 0;
  uint8_t header[13] = {'G', 'I', 'F', '8', extended ? uint8_t{'9'} : uint8_t{'7'}, 'a'};
  const int32_t sizeBits = a.screenBits - 1;
  GifPut16(header + 6, a.screenWidth);
  GifPut16(header + 8, a.screenHeight);
  header[10] = static_cast<uint8_t>(0x80 | (sizeBits << 4) | sizeBits);
  if (result == IFF_OK) {
    if (GifOutWrite(h, header, 13) != IFF_OK ||
        GifOutWrite(h, h->palette, h->paletteBytes) != IFF_OK)
      result = IFF_ERR_WRITE;
  }
  if (hasImage && result == IFF_OK) {
    // The first image's blocks, as its first line sized the room for them.
    uint8_t blocks[kGifLoopBytes + kGifControlBytes + kGifDescriptorBytes];
    int32_t n = 0;
    if (a.roomLoop) {
      memcpy(blocks, loop, kGifLoopBytes);
      n += kGifLoopBytes;
    }
    if (a.roomControl) {
      memcpy(blocks + n, a.firstControl, kGifControlBytes);
      n += kGifControlBytes;
    }
    GifBuildDescriptor(0, 0, a.screenWidth, a.screenHeight, 0, a.screenBits, blocks + n);
    n += kGifDescriptorBytes;
    if (GifOutWrite(h, blocks, n) != IFF_OK) result = IFF_ERR_WRITE;
  }
  if (result == IFF_OK) GifOutFlush(h);
  return result;
}
