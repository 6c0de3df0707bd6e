// The finishing steps at close: the last batch with the end of the code
// stream, the block terminator, the comment extension and the trailer; then
// the header, colour table and image descriptor in the room at the start.
// Only now are the version (decided by the comment) and the colour table
// final, since both may change until the close.
#include <cstring>

#include "interface/handle.h"
#include "writer/writer.h"

namespace {

void Put16(uint8_t *at, int32_t value) {
  at[0] = static_cast<uint8_t>(value & 0xFF);
  at[1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

}  // namespace

int32_t GifWriteFinish(GifHandle *h) {
  int32_t result = IFF_OK;
  const bool hasImage = h->userLineBytes > 0;
  if (hasImage) {
    if (!GifFlushBatch(h, 1)) return kGifFinishLost;
    GifOutPutByte(h, 0x00);
  } else {
    // No image: the comment and trailer go where the image descriptor would
    // have been; the rest of the room stays zero behind the trailer.
    GifOutFlush(h);
    const int32_t end = h->seekProc(h->hFile, 0, 1);
    h->seekProc(h->hFile, end - 11, 0);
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
  if (h->seekProc(h->hFile, 0, 0) != 0) result = IFF_ERR_SEEK;
  uint8_t header[13] = {'G', 'I', 'F', '8', h->comment != nullptr ? uint8_t{'9'} : uint8_t{'7'},
                        'a'};
  const int32_t sizeBits = h->bitsPerPixel - 1;
  Put16(header + 6, h->width);
  Put16(header + 8, h->height);
  header[10] = static_cast<uint8_t>(0x80 | (sizeBits << 4) | sizeBits);
  if (result == IFF_OK) {
    if (GifOutWrite(h, header, 13) != IFF_OK ||
        GifOutWrite(h, h->palette, h->paletteBytes) != IFF_OK)
      result = IFF_ERR_WRITE;
  }
  if (hasImage) {
    uint8_t descriptor[11] = {0x2C};
    Put16(descriptor + 5, h->width);
    Put16(descriptor + 7, h->height);
    descriptor[10] = static_cast<uint8_t>(h->bitsPerPixel == 1 ? 2 : h->bitsPerPixel);
    if (result == IFF_OK && GifOutWrite(h, descriptor, 11) != IFF_OK) result = IFF_ERR_WRITE;
  }
  if (result == IFF_OK) GifOutFlush(h);
  return result;
}
