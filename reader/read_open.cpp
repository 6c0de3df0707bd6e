// The reader open: header, colour table, the blocks before the first image,
// its descriptor and LZW minimum code size; then the buffers and the decoder.
#include <cstring>

#include "lzw/lzw.h"
#include "platform/platform.h"
#include "reader/reader.h"

bool GifReadExact(GifHandle *h, void *buffer, int32_t count) {
  if (h->readProc(h->hFile, buffer, count) != count) return false;
  h->streamPos += count;
  return true;
}

bool GifSkipBytes(GifHandle *h, int32_t count) {
  const int64_t target = h->streamPos + count;
  if (h->seekProc(h->hFile, count, 1) != target) return false;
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

int32_t Fail(GifHandle *h, int32_t code) {
  GifReleaseStorage(h);
  return code;
}

int32_t ReadColourTable(GifHandle *h) {
  h->paletteBytes = 3 << h->bitsPerPixel;
  auto *table = static_cast<uint8_t *>(PlatformHeapAlloc(static_cast<size_t>(h->paletteBytes)));
  if (table == nullptr) return IFF_ERR_MEMORY;
  PlatformHeapFree(h->palette);
  h->palette = table;
  return GifReadExact(h, table, h->paletteBytes) ? IFF_OK : IFF_ERR_READ;
}

}  // namespace

int32_t GifReadOpen(GifHandle *h, const void *source) {
  h->inBuf = h->rowBuf = h->palette = nullptr;
  h->comment = nullptr;
  h->codec = nullptr;
  h->outBase = nullptr;
  h->paletteBytes = h->dataEnd = h->userLineBytes = 0;
  h->deliverRows = 1;

  h->hFile = h->openProc(source, 0x8000, 438);
  if (h->hFile < 0) return IFF_ERR_OPEN;
  h->streamPos = 0;

  uint8_t header[13];
  if (!GifReadExact(h, header, 13)) return Fail(h, IFF_ERR_READ);
  if (memcmp(header, "GIF8", 4) != 0 || header[5] != 'a') return Fail(h, IFF_ERR_FORMAT);
  if (header[4] == '7') {
    h->version = 87;
  } else if (header[4] == '9') {
    h->version = 89;
  } else {
    return Fail(h, IFF_ERR_FORMAT);
  }
  h->bitsPerPixel = (header[10] & 7) + 1;
  if (header[10] & 0x80) {
    int32_t rc = ReadColourTable(h);
    if (rc != IFF_OK) return Fail(h, rc);
  }

  h->comment = static_cast<char *>(PlatformHeapAlloc(kGifCommentBytes));
  if (h->comment == nullptr) return Fail(h, IFF_ERR_MEMORY);
  h->comment[0] = 0;

  for (;;) {
    uint8_t introducer;
    if (!GifReadExact(h, &introducer, 1)) return Fail(h, IFF_ERR_READ);
    if (introducer == 0x2C) break;
    if (introducer == 0x3B) return Fail(h, IFF_ERR_FORMAT);
    if (introducer != 0x21) continue;  // stray bytes between blocks are passed over
    uint8_t labelAndLength[2];
    if (!GifReadExact(h, labelAndLength, 2)) return Fail(h, IFF_ERR_READ);
    // Every extension, whatever its label, is a run of sub-blocks ending in
    // a zero length.
    int32_t rc = GifSkipSubBlocks(h, labelAndLength[1]);
    if (rc != IFF_OK) return Fail(h, rc);
  }

  uint8_t descriptor[9];
  if (!GifReadExact(h, descriptor, 9)) return Fail(h, IFF_ERR_READ);
  h->width = descriptor[4] | (descriptor[5] << 8);
  h->height = descriptor[6] | (descriptor[7] << 8);
  if (h->width == 0 || h->height == 0) return Fail(h, IFF_ERR_FORMAT);
  h->interlace = (descriptor[8] & 0x40) ? 2 : 0;
  if (descriptor[8] & 0x80) {
    h->bitsPerPixel = (descriptor[8] & 7) + 1;
    int32_t rc = ReadColourTable(h);
    if (rc != IFF_OK) return Fail(h, rc);
  }

  uint8_t minCodeSize;
  if (!GifReadExact(h, &minCodeSize, 1)) return Fail(h, IFF_ERR_READ);

  h->rowStride = h->width;
  h->inCapacity = kGifInCapacity;
  h->rowsReady = h->inAvail = h->rowRemainder = 0;
  h->rowsPerBatch = kGifBatchBytes / h->width;
  h->rowBufBytes = h->rowsPerBatch * h->width;
  h->inBuf = static_cast<uint8_t *>(PlatformHeapAlloc(kGifInCapacity));
  if (h->inBuf == nullptr) return Fail(h, IFF_ERR_MEMORY);
  h->rowBuf = static_cast<uint8_t *>(
      PlatformHeapAlloc(static_cast<size_t>(kGifKeptBytes) + static_cast<size_t>(h->rowBufBytes)));
  if (h->rowBuf == nullptr) return Fail(h, IFF_ERR_MEMORY);
  h->rowKept = 0;
  h->inCursor = h->inBuf;
  h->rowCursor = GifRows(h);
  h->currentLine = 0;

  h->codec = LzwCreate(LZW_LSB_FIRST, minCodeSize, 12);
  if (h->codec == nullptr) return Fail(h, IFF_ERR_MEMORY);

  // The rewind of IFFSeek comes back here; a position that is not the one
  // reached would send it elsewhere.
  h->dataStart = h->seekProc(h->hFile, 0, 1);
  if (h->dataStart != h->streamPos) return Fail(h, IFF_ERR_SEEK);
  return IFF_OK;
}

void GifReportInfo(GifHandle *h, IffImageInfo *info) {
  info->width = h->width;
  info->height = h->height;
  info->interlace = h->interlace;
  info->compression = 6;
  int32_t type = IMG_PALETTE;
  if (h->bitsPerPixel == 1) {
    type = IMG_BILEVEL;
  } else {
    // A gray image is one whose table is the identity ramp: entry i is (i, i, i).
    int32_t entries = h->paletteBytes / 3;
    int32_t i = 0;
    const uint8_t *entry = h->palette;
    while (i < entries && entry[0] == i && entry[1] == i && entry[2] == i) {
      ++i;
      entry += 3;
    }
    if (i == entries) type = IMG_GRAY;
  }
  h->imageType = type;
  info->imageType = type;
  info->bitsPerPixel = h->bitsPerPixel;
}
