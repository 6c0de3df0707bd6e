// IFFControl's operations: line byte count, colour table, line format and
// comment text, for read handles (modes 0 and 3) and write handles (mode 1).
#include "interface/control.h"

#include <cstring>

#include "convert/convert.h"
#include "interface/comments.h"
#include "interface/handle.h"
#include "platform/platform.h"
#include "reader/reader.h"
#include "writer/writer.h"

namespace {

// Every colour table handed out has 256 slots of red, green, blue.
constexpr int32_t kPaletteSlots = 256;
constexpr int32_t kPaletteSize = 3 * kPaletteSlots;

// Puts the colour of table entry at a slot of the 768-byte layout.
void PutEntry(uint8_t *dest, int32_t slot, const uint8_t *table, int32_t entry) {
  memcpy(dest + 3 * static_cast<size_t>(slot), table + 3 * static_cast<size_t>(entry), 3);
}

void StoreSize(void *data, int32_t size) {
  uint16_t value = static_cast<uint16_t>(size);
  memcpy(data, &value, sizeof(value));
}

// Length of the comment text held by a read handle. Its storage always
// holds a terminator, but the count stops at the storage's end regardless.
int32_t CommentLength(const char *text) {
  const void *end = memchr(text, 0, kGifCommentBytes);
  if (end == nullptr) return kGifCommentBytes - 1;
  return static_cast<int32_t>(static_cast<const char *>(end) - text);
}

// Takes 3 x 2^bitsPerPixel bytes from data into the handle's colour table:
// a write handle's 768-byte storage, or a mode-3 handle's file table. A
// handle without storage (a file without any table) takes nothing.
int32_t SetPalette(GifHandle *h, const void *data) {
  if (h->palette == nullptr || h->bitsPerPixel < 1 || h->bitsPerPixel > 8) return IFF_ERR_STATE;
  h->paletteBytes = 3 << h->bitsPerPixel;
  memcpy(h->palette, data, static_cast<size_t>(h->paletteBytes));
  return IFF_OK;
}

// A write handle keeps its own copy of the caller's text; the copy replaces
// any earlier one. Without storage for the copy the handle keeps no comment.
int32_t SetComment(GifHandle *h, const char *text) {
  const size_t bytes = strlen(text) + 1;
  auto *copy = static_cast<char *>(PlatformHeapAlloc(bytes));
  if (copy != nullptr) memcpy(copy, text, bytes);
  PlatformHeapFree(h->comment);
  h->comment = copy;
  return copy != nullptr ? IFF_OK : IFF_ERR_MEMORY;
}

// Hands out a read handle's comment text, gathering it from the file first
// while it is empty. A failed walk is not reported here: the text gathered
// so far is handed out, and the walk has recorded the failure in lastError.
// Nor is it repeated: a later walk, through a stream that has recovered,
// could gather more text than a size already handed out, and a caller that
// sized its buffer by that query would be written past its end.
int32_t GetComment(GifHandle *h, bool query, void *data) {
  if (h->version != 89) return IFF_ERR_STATE;  // GIF87a has no comment extensions
  if (h->comment == nullptr) return IFF_ERR_STATE;
  if (h->comment[0] == 0 && h->commentFailed == 0) {
    const int32_t rc = GifCollectComments(h);
    if (rc != IFF_OK && rc != IFF_ERR_STATE) h->commentFailed = 1;  // IFF_ERR_STATE: no text
  }
  const int32_t length = CommentLength(h->comment);
  if (query) {
    StoreSize(data, length + 1);
  } else {
    memcpy(data, h->comment, static_cast<size_t>(length));
    static_cast<char *>(data)[length] = 0;
  }
  return IFF_OK;
}

}  // namespace

int32_t GifExpandPalette(const GifHandle *h, uint8_t *dest) {
  const int32_t depth = h->bitsPerPixel;
  if (h->paletteBytes <= 0 || h->palette == nullptr || depth < 1 || depth > 8) {
    return IFF_ERR_STATE;
  }
  const int32_t entries = 1 << depth;
  const int32_t bytes = h->paletteBytes < kPaletteSize ? h->paletteBytes : kPaletteSize;
  memset(dest, 0, static_cast<size_t>(bytes));
  switch (h->lineFormat) {
    case LINE_PACKED:
    case LINE_INDEX:
      // Pixel values are the indices themselves.
      memcpy(dest, h->palette, static_cast<size_t>(bytes));
      return IFF_OK;
    case LINE_SHIFTED:
      // Pixel values are the indices in the top bits of a byte.
      for (int32_t i = 0; i < entries && 3 * i < bytes; ++i) {
        PutEntry(dest, i << (8 - depth), h->palette, i);
      }
      return IFF_OK;
    case LINE_SCALED: {
      // Pixel values are spread over 0 to 255: entry i covers its share of
      // the slots, so every value a pixel can take has the pixel's colour.
      const int32_t run = kPaletteSlots / entries;
      for (int32_t i = 0; i < entries && 3 * i < bytes; ++i) {
        for (int32_t k = 0; k < run; ++k) PutEntry(dest, i * run + k, h->palette, i);
      }
      return IFF_OK;
    }
    default: return IFF_ERR_STATE;
  }
}

namespace {

// The operations on the images of a file: reading its images, or writing an
// animation. The query bit means nothing to them.
int32_t ImageControl(GifHandle *h, int32_t operation, int32_t value, void *data) {
  const bool writing = h->mode == IFFM_WRITE;
  if (operation == IFFC_SELECTIMAGE) {
    if (writing) return IFF_ERR_STATE;
    return GifSelectImage(h, value & 0xFFFF, static_cast<IffImageInfo *>(data));
  }
  if (data == nullptr) return IFF_ERR_HANDLE;
  switch (operation) {
    case IFFC_IMAGECOUNT:
      if (writing) return IFF_ERR_STATE;
      return GifImageCount(h, static_cast<int32_t *>(data));
    case IFFC_FRAMEINFO:
      if (writing) return GifSetFrameInfo(h, static_cast<const IffFrameInfo *>(data));
      return GifGetFrameInfo(h, static_cast<IffFrameInfo *>(data));
    default:  // IFFC_NEXTIMAGE
      if (!writing) return IFF_ERR_STATE;
      return GifStartNextImage(h, static_cast<IffImageInfo *>(data));
  }
}

}  // namespace

int32_t GifControl(GifHandle *h, int32_t code, int32_t value, void *data) {
  const int32_t operation = code & ~IFFC_QUERY;
  const bool query = (code & IFFC_QUERY) != 0;
  if (operation >= IFFC_IMAGECOUNT && operation <= IFFC_NEXTIMAGE)
    return ImageControl(h, operation, value, data);
  if (operation < IFFC_LINEBYTES || operation > IFFC_COMMENT) return IFF_ERR_PARAM;
  if (operation == IFFC_LINEFORMAT) {
    h->lineFormat = static_cast<int16_t>(value & 0xFFFF);
    return IFF_OK;
  }
  // Every other operation hands data out or takes it in.
  if (data == nullptr) return IFF_ERR_HANDLE;
  switch (operation) {
    case IFFC_LINEBYTES:
      StoreSize(data, GifLineBytes(h->lineFormat, h->bitsPerPixel, h->width));
      return IFF_OK;
    case IFFC_PALETTE:
      if (query) {
        StoreSize(data, kPaletteSize);
        return IFF_OK;
      }
      if (h->mode == IFFM_READ) return GifExpandPalette(h, static_cast<uint8_t *>(data));
      // After IFFC_NEXTIMAGE the table is the next image's own.
      if (h->mode == IFFM_WRITE && h->animation.index > 0) return GifSetImagePalette(h, data);
      return SetPalette(h, data);
    default:  // IFFC_COMMENT
      if (h->mode == IFFM_WRITE) return SetComment(h, static_cast<const char *>(data));
      return GetComment(h, query, data);
  }
}
