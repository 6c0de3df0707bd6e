// Scan lines out: refill the compressed buffer with whole sub-blocks, decode
// a batch of rows, convert each requested row into the caller's memory.
#include <cstring>

#include "convert/convert.h"
#include "lzw/lzw.h"
#include "reader/reader.h"

namespace {

// Sub-blocks are read while fewer than this many compressed bytes are held;
// a sub-block carries at most 255 bytes, so at most kGifInCapacity - 2 are
// held, and with the cursor no more than kGifInSlack bytes into inBuf they
// fit.
constexpr int32_t kRefillLevel = kGifInCapacity - 256;

int32_t Record(GifHandle *h, int32_t code) {
  h->lastError = code;
  return code;
}

// Appends whole sub-block payloads after the unconsumed bytes until the
// refill level or the block terminator, first moving the unconsumed bytes to
// the front of inBuf once the cursor has gone past kGifInSlack. A read that
// falls short ends the image data: later batches decode only what is held.
int32_t Refill(GifHandle *h) {
  if (h->inAvail == 0 || h->inCursor - h->inBuf > kGifInSlack) {
    if (h->inAvail > 0) memmove(h->inBuf, h->inCursor, static_cast<size_t>(h->inAvail));
    h->inCursor = h->inBuf;
  }
  while (h->inAvail < kRefillLevel) {
    uint8_t length;
    if (h->readProc(h->hFile, &length, 1) != 1) {
      h->dataEnd = 1;
      return IFF_ERR_READ;
    }
    if (length == 0) {
      h->dataEnd = 1;
      break;
    }
    if (h->readProc(h->hFile, h->inCursor + h->inAvail, length) != length) {
      h->dataEnd = 1;
      return IFF_ERR_READ;
    }
    h->inAvail += length;
  }
  return IFF_OK;
}

// Keeps the last bytes decoded (the kept bytes before the rows, then the
// produced bytes of the batch, one run in memory) right before the rows,
// as many as there is room for, for the next batch's decoding. A table of
// short strings spans less than kGifShortKeptBytes of output, and more
// would only be moved.
void KeepTail(GifHandle *h, int32_t produced) {
  const int32_t held = h->rowKept + produced;
  const int32_t room = h->codec->longStrings ? kGifKeptBytes : kGifShortKeptBytes;
  const int32_t kept = held < room ? held : room;
  uint8_t *const rows = GifRows(h);
  memmove(rows - kept, rows + produced - kept, static_cast<size_t>(kept));
  h->rowKept = kept;
}

// Decodes the next batch of whole rows into rowBuf. A batch whose compressed
// form is longer than the bytes held is completed after further refills. The
// batch ends early when the data does; only whole rows count. A stream that
// ends early is recorded at once (IFFSeek and IFFClose report it), but the
// rows that the bytes read cover are still handed out; the first row they do
// not cover fails with the short read.
int32_t MakeBatch(GifHandle *h) {
  int64_t rowsLeft = static_cast<int64_t>(h->height) - h->currentLine;
  int64_t wanted64 = rowsLeft * h->width;
  int32_t wanted = wanted64 < h->rowBufBytes ? static_cast<int32_t>(wanted64) : h->rowBufBytes;
  int32_t produced = 0;
  for (;;) {
    if (h->dataEnd == 0 && Refill(h) != IFF_OK) {
      Record(h, IFF_ERR_READ);
      h->dataShort = 1;
    }
    // Everything past the bytes produced is the batch's room (and the spare
    // bytes after it), which the decoder may use as it likes.
    h->codec->kept = h->rowKept + produced;
    h->codec->scratch = 1;
    int32_t consumed =
        LzwDecode(h->codec, GifRows(h) + produced, h->inCursor, wanted - produced, h->inAvail);
    if (consumed < 0) return Record(h, IFF_ERR_DATA);
    h->inCursor += consumed;
    h->inAvail -= consumed;
    produced += h->codec->outDone;
    if (produced == wanted || h->codec->ended || h->dataEnd) break;
  }
  KeepTail(h, produced);
  int32_t rows = produced / h->rowStride;
  if (rows == 0) {
    // The data does not cover this row: cut short by the stream, or ended.
    return Record(h, h->dataShort ? IFF_ERR_READ : IFF_ERR_DATA);
  }
  h->rowsInBatch = rows;
  h->rowsReady = rows;
  h->rowRemainder = 0;
  h->rowCursor = GifRows(h) + static_cast<size_t>(rows) * static_cast<size_t>(h->rowStride);
  return IFF_OK;
}

}  // namespace

int32_t GifGetLines(GifHandle *h, int32_t count, uint8_t *dest) {
  if (h->mode == IFFM_WRITE || h->codec == nullptr || h->rowBuf == nullptr) return IFF_ERR_STATE;
  if (count < 0 || (dest == nullptr && h->deliverRows)) return IFF_ERR_PARAM;
  // The working table of this call: built by the first conversion that
  // needs it, whole, so that it need not be cleared here for every row.
  uint8_t table[256];
  int32_t built = 0;
  while (count > 0) {
    if (h->currentLine >= h->height) return IFF_ERR_PARAM;
    if (h->rowsReady == 0) {
      int32_t rc = MakeBatch(h);
      if (rc != IFF_OK) return rc;
    }
    if (h->deliverRows) {
      const uint8_t *row = GifRows(h) + static_cast<size_t>(h->rowsInBatch - h->rowsReady) *
                                            static_cast<size_t>(h->rowStride);
      RowToLine(h->lineFormat, h->bitsPerPixel, table, &built, dest, row, h->width);
      dest += h->width;
    }
    --h->rowsReady;
    --count;
    ++h->currentLine;
  }
  return IFF_OK;
}

int32_t GifSeekLine(GifHandle *h, int32_t line) {
  if (h->mode == IFFM_WRITE) return IFF_ERR_STATE;
  // After a failed rewind the working storage is gone; only IFFClose is left.
  if (h->codec == nullptr || h->inBuf == nullptr)
    return h->lastError ? h->lastError : IFF_ERR_STATE;
  if (line < h->currentLine) {
    h->rowsReady = h->currentLine = h->inAvail = h->rowRemainder = h->dataEnd = 0;
    h->dataShort = 0;
    h->rowKept = 0;
    h->inCursor = h->inBuf;
    // Decoding from anywhere but the start of the data would hand out wrong
    // rows as if they were right; without the move back the handle can only
    // be closed, and the close reports the failed seek.
    if (h->seekProc(h->hFile, h->dataStart, IFFS_START) != h->dataStart) {
      LzwFree(h->codec);
      h->codec = nullptr;
      return Record(h, IFF_ERR_SEEK);
    }
    // The decoder starts again in its own tables: a move back needs no
    // storage, so it cannot fail for want of it.
    LzwRestart(h->codec, h->codec->minBits);
  }
  int32_t rc = IFF_OK;
  h->deliverRows = 0;
  while (h->currentLine < line && h->lastError == 0 && rc == IFF_OK) {
    rc = GifGetLines(h, 1, nullptr);
  }
  h->deliverRows = 1;
  return h->lastError ? h->lastError : rc;
}
