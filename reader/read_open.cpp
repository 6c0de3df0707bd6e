// The reader open: header, colour table, the blocks before the first image,
// its descriptor and LZW minimum code size; then the buffers and the decoder.
// The set-up of an image is shared with the move to another image.
#include <cstring>

#include "lzw/lzw.h"
#include "platform/platform.h"
#include "reader/reader.h"

namespace {

int32_t Fail(GifHandle *h, int32_t code) {
  GifReleaseStorage(h);
  return code;
}

// Replaces the handle's table with one of 2^bitsPerPixel entries read from
// the stream; the size changes only with the storage.
int32_t ReadColourTable(GifHandle *h) {
  const int32_t bytes = 3 << h->bitsPerPixel;
  auto *table = static_cast<uint8_t *>(PlatformHeapAlloc(static_cast<size_t>(bytes)));
  if (table == nullptr) return IFF_ERR_MEMORY;
  PlatformHeapFree(h->palette);
  h->palette = table;
  h->paletteBytes = bytes;
  return GifReadExact(h, table, h->paletteBytes) ? IFF_OK : IFF_ERR_READ;
}

// The global colour table, read again from just after the header for an
// image without a table of its own; the stream then goes back to where it
// stood. Without a global table the image has none.
int32_t ReadGlobalTable(GifHandle *h) {
  h->bitsPerPixel = (h->screenPacked & 7) + 1;
  if ((h->screenPacked & 0x80) == 0) {
    PlatformHeapFree(h->palette);
    h->palette = nullptr;
    h->paletteBytes = 0;
    return IFF_OK;
  }
  const int64_t back = h->streamPos;
  if (h->seekProc(h->hFile, 13, IFFS_START) != 13) return IFF_ERR_SEEK;
  h->streamPos = 13;
  const int32_t rc = ReadColourTable(h);
  if (rc != IFF_OK) return rc;
  if (h->seekProc(h->hFile, static_cast<int32_t>(back), IFFS_START) != back) return IFF_ERR_SEEK;
  h->streamPos = back;
  return IFF_OK;
}

// Room for the image's batch of rows after the kept bytes, and the bytes
// past it that the decoder may overwrite; the storage is replaced only when
// a wider batch needs more.
int32_t SizeRowBuffer(GifHandle *h) {
  h->rowsPerBatch = kGifBatchBytes / h->width;
  h->rowBufBytes = h->rowsPerBatch * h->width;
  if (h->rowBuf != nullptr && h->rowBufRoom >= h->rowBufBytes) return IFF_OK;
  PlatformHeapFree(h->rowBuf);
  h->rowBuf = static_cast<uint8_t *>(
      PlatformHeapAlloc(static_cast<size_t>(kGifKeptBytes) + static_cast<size_t>(h->rowBufBytes) +
                        static_cast<size_t>(kLzwSpareBytes)));
  h->rowBufRoom = h->rowBuf != nullptr ? h->rowBufBytes : 0;
  return h->rowBuf != nullptr ? IFF_OK : IFF_ERR_MEMORY;
}

}  // namespace

int32_t GifOpenImage(GifHandle *h, bool globalHeld) {
  uint8_t descriptor[9];
  if (!GifReadExact(h, descriptor, 9)) return IFF_ERR_READ;
  h->imageLeft = descriptor[0] | (descriptor[1] << 8);
  h->imageTop = descriptor[2] | (descriptor[3] << 8);
  h->width = descriptor[4] | (descriptor[5] << 8);
  h->height = descriptor[6] | (descriptor[7] << 8);
  if (h->width == 0 || h->height == 0) return IFF_ERR_FORMAT;
  h->interlace = (descriptor[8] & 0x40) ? 2 : 0;
  int32_t rc = IFF_OK;
  if (descriptor[8] & 0x80) {
    h->bitsPerPixel = (descriptor[8] & 7) + 1;
    rc = ReadColourTable(h);
  } else if (!globalHeld) {
    rc = ReadGlobalTable(h);
  }
  if (rc != IFF_OK) return rc;

  uint8_t minCodeSize;
  if (!GifReadExact(h, &minCodeSize, 1)) return IFF_ERR_READ;

  h->rowStride = h->width;
  h->inCapacity = kGifInBufBytes;
  h->rowsReady = h->inAvail = h->rowRemainder = h->dataEnd = h->dataShort = 0;
  if (h->inBuf == nullptr) {
    h->inBuf = static_cast<uint8_t *>(PlatformHeapAlloc(kGifInBufBytes));
    if (h->inBuf == nullptr) return IFF_ERR_MEMORY;
  }
  if (SizeRowBuffer(h) != IFF_OK) return IFF_ERR_MEMORY;
  h->rowKept = 0;
  h->inCursor = h->inBuf;
  h->rowCursor = GifRows(h);
  h->currentLine = 0;

  // A code size above 8 asks for more table than the decoder has: refused
  // as storage it cannot take. A move to another image starts the decoder
  // it has again, in its own tables.
  if (h->codec == nullptr) {
    h->codec = LzwCreate(LZW_LSB_FIRST, minCodeSize, 12);
    if (h->codec == nullptr) return IFF_ERR_MEMORY;
  } else {
    if (minCodeSize > 8) return IFF_ERR_MEMORY;
    LzwRestart(h->codec, minCodeSize);
  }

  // The rewind of IFFSeek comes back here; a position that is not the one
  // reached would send it elsewhere.
  h->dataStart = h->seekProc(h->hFile, 0, IFFS_CURRENT);
  if (h->dataStart != h->streamPos) return IFF_ERR_SEEK;
  return IFF_OK;
}

int32_t GifReadOpen(GifHandle *h, const void *source) {
  h->inBuf = h->rowBuf = h->palette = nullptr;
  h->comment = nullptr;
  h->codec = nullptr;
  h->outBase = nullptr;
  h->images = nullptr;
  h->paletteBytes = h->dataEnd = h->userLineBytes = 0;
  h->deliverRows = 1;
  h->imageIndex = 0;
  h->imageCount = -1;
  h->loopCount = -1;

  h->hFile = h->openProc(source, IFFO_READ, IFFO_PERMISSION);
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
  h->screenWidth = header[6] | (header[7] << 8);
  h->screenHeight = header[8] | (header[9] << 8);
  h->screenPacked = header[10];
  h->background = header[11];
  h->bitsPerPixel = (header[10] & 7) + 1;
  if (header[10] & 0x80) {
    int32_t rc = ReadColourTable(h);
    if (rc != IFF_OK) return Fail(h, rc);
  }

  h->comment = static_cast<char *>(PlatformHeapAlloc(kGifCommentBytes));
  if (h->comment == nullptr) return Fail(h, IFF_ERR_MEMORY);
  h->comment[0] = 0;

  bool atImage = false;
  int32_t rc = GifWalkToImage(h, nullptr, nullptr, &atImage);
  if (rc == IFF_OK && !atImage) rc = IFF_ERR_FORMAT;  // a trailer before any image
  if (rc == IFF_OK) rc = GifOpenImage(h, true);
  return rc == IFF_OK ? IFF_OK : Fail(h, rc);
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
