// Reading: the open that parses a file up to its first image's data, and the
// scan lines handed out in batches, with seeking by re-decoding.
#ifndef RASGIF_READER_H
#define RASGIF_READER_H

#include <cstdint>

#include "interface/handle.h"
#include "reader/blocks.h"

// Compressed bytes held at most, and the refill level below which sub-blocks
// are read.
constexpr int32_t kGifInCapacity = 131070;
// inBuf is this much larger than the bytes it holds, so that the unconsumed
// bytes are moved to its front only once the decoding has gone this far into
// it. A batch of a page or of a smooth picture uses 10 to 15 KiB of the
// 128 KiB held: moving them all before every refill took the reader as long
// as a tenth of the decoding of a 1-bit page on 32-bit Windows.
constexpr int32_t kGifInSlack = 32768;
constexpr int32_t kGifInBufBytes = kGifInCapacity + kGifInSlack;
// rowBuf begins with room for the last bytes decoded before the current
// batch; the batch's rows follow them. The decoder copies strings found
// there instead of rebuilding them at the start of every batch: 64 KiB hold
// most of what the entries of a table of long strings (flat graphics, 1-bit
// pages) were last written as, which 16 KiB do not.
constexpr int32_t kGifKeptBytes = 65536;
constexpr int32_t kGifShortKeptBytes = 16384;
constexpr int32_t kGifCommentBytes = 4096;

// Where a read handle's batch of rows begins in rowBuf.
inline uint8_t *GifRows(GifHandle *h) {
  return h->rowBuf + kGifKeptBytes;
}

// What the image walk keeps of each image: where it begins, and its graphic
// control block, the last one before its descriptor.
struct GifImageEntry {
  int32_t descriptor;   // stream position of the image descriptor (after its introducer)
  int32_t transparent;  // transparent colour index, -1 for none
  uint16_t delay;       // hundredths of a second
  uint8_t disposal;     // disposal method as stored, 0 to 7
};
// Images that can be selected (the number is the low 16 bits of a control
// value); the walk counts those beyond without keeping them.
constexpr int32_t kGifImageEntries = 65536;

// Opens the stream named by source and parses up to the first image's data.
// Returns IFF_OK or a result code, with all working storage released.
int32_t GifReadOpen(GifHandle *h, const void *source);

// Reads the descriptor, colour table and code size byte of the image whose
// introducer was read (streamPos at its descriptor), and makes the handle
// ready to hand out its rows: buffers sized for it and a new decoder. With
// global false the handle's table is the global one, used when the image has
// no table of its own; else that table is read from the file again.
int32_t GifOpenImage(GifHandle *h, bool globalHeld);

// Describes the opened image in the caller's record.
void GifReportInfo(GifHandle *h, IffImageInfo *info);

// Hands out count rows into dest (row k at dest + k * width), or passes them
// over while deliverRows is 0. Rows at or past the image height are refused
// with IFF_ERR_PARAM, which is not recorded in lastError.
int32_t GifGetLines(GifHandle *h, int32_t count, uint8_t *dest);

// Makes line the next row to hand out; returns lastError or a refusal.
int32_t GifSeekLine(GifHandle *h, int32_t line);

// The images of the file. The image walk runs once, on first demand, and
// puts the stream back.
// Stores the number of images at count.
int32_t GifImageCount(GifHandle *h, int32_t *count);
// Moves the handle to image index (from 0); its description goes to info
// when that is not null.
int32_t GifSelectImage(GifHandle *h, int32_t index, IffImageInfo *info);
// The selected image's place, transparency, timing and the file's loop count.
int32_t GifGetFrameInfo(GifHandle *h, IffFrameInfo *frame);

#endif
