// The output buffer of a write handle and the framing of data sub-blocks.
// Every byte written after the open passes through here, so the stream
// procedures see few, large writes. A short write is recorded in lastError,
// which is sticky: every later result reports it.
#include <cstring>

#include "interface/handle.h"
#include "platform/platform.h"
#include "writer/writer.h"

int32_t GifOutAlloc(GifHandle *h, int32_t capacity) {
  h->outBase = static_cast<uint8_t *>(PlatformHeapAlloc(static_cast<size_t>(capacity)));
  if (h->outBase == nullptr) return IFF_ERR_MEMORY;
  h->outCursor = h->outBase;
  h->outCapacity = capacity;
  h->outCount = 0;
  return IFF_OK;
}

void GifOutFree(GifHandle *h) {
  if (h->outBase == nullptr) return;
  PlatformHeapFree(h->outBase);
  h->outBase = nullptr;
}

int32_t GifOutFlush(GifHandle *h) {
  const auto n = static_cast<int32_t>(h->outCursor - h->outBase);
  if (h->writeProc(h->hFile, h->outBase, n) != n) h->lastError = IFF_ERR_WRITE;
  // Bytes that failed to be written are dropped; the file is already lost.
  h->outCursor = h->outBase;
  h->outCount = 0;
  return h->lastError;
}

int32_t GifOutWrite(GifHandle *h, const uint8_t *src, int32_t count) {
  while (count > h->outCapacity - h->outCount) {
    const int32_t room = h->outCapacity - h->outCount;
    memcpy(h->outCursor, src, static_cast<size_t>(room));
    h->outCursor += room;
    h->outCount += room;
    GifOutFlush(h);
    src += room;
    count -= room;
  }
  if (count > 0) {
    memcpy(h->outCursor, src, static_cast<size_t>(count));
    h->outCursor += count;
    h->outCount += count;
  }
  return h->lastError;
}

void GifOutPutByte(GifHandle *h, uint8_t byte) {
  if (h->outCount == h->outCapacity) GifOutFlush(h);
  *h->outCursor++ = byte;
  h->outCount++;
}

int32_t GifWriteSubBlocks(GifHandle *h, const uint8_t *src, uint32_t count) {
  while (count > 0) {
    const uint32_t n = count < 255 ? count : 255;
    // Room for a whole block: length and data go in with one copy.
    if (h->outCapacity - h->outCount > static_cast<int32_t>(n)) {
      *h->outCursor++ = static_cast<uint8_t>(n);
      memcpy(h->outCursor, src, n);
      h->outCursor += n;
      h->outCount += static_cast<int32_t>(n) + 1;
    } else {
      GifOutPutByte(h, static_cast<uint8_t>(n));
      GifOutWrite(h, src, static_cast<int32_t>(n));
    }
    src += n;
    count -= n;
  }
  return h->lastError;
}
