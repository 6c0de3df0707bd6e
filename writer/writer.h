// The writer: output buffer and data sub-blocks, writer open, scan lines in
// and batch compression, and the finishing steps run at close.
#ifndef RASGIF_WRITER_H
#define RASGIF_WRITER_H

#include <cstdint>

#include "interface/handle.h"
#include "lzw/lzw.h"

constexpr int32_t kGifOutCapacity = 262140;  // output buffer, per write handle
constexpr int32_t kGifRowBufBytes = 131070;  // index rows waiting for compression
// Code bytes of one batch: room for the encoder's bound on a full batch.
constexpr int32_t kGifCodeBufBytes = LzwEncodeBound(kGifBatchBytes);
// The colour table storage of a write handle: the global table, then the
// local table of the image being written.
constexpr int32_t kGifTableBytes = 768;
constexpr int32_t kGifPaletteBytes = 2 * kGifTableBytes;

// Output buffer (writes through writeProc; a short write records
// IFF_ERR_WRITE in lastError and the bytes are dropped).
int32_t GifOutAlloc(GifHandle *h, int32_t capacity);
void GifOutFree(GifHandle *h);
int32_t GifOutFlush(GifHandle *h);
int32_t GifOutWrite(GifHandle *h, const uint8_t *src, int32_t count);
void GifOutPutByte(GifHandle *h, uint8_t byte);
// Frames count bytes as data sub-blocks of at most 255 bytes (no terminator).
int32_t GifWriteSubBlocks(GifHandle *h, const uint8_t *src, uint32_t count);

// Writer open: the description check, then the open proper. The check of
// one image's description alone: IFF_OK with its depth at bits, or the code.
int32_t GifCheckImageInfo(IffImageInfo *info, int32_t *bits);
int32_t GifCheckWriteInfo(GifHandle *h, IffImageInfo *info);
int32_t GifWriteOpen(GifHandle *h, int32_t mode, const void *source);

// Takes count caller lines from src; IFF_OK or the sticky failure.
int32_t GifPutLines(GifHandle *h, int32_t count, const uint8_t *src);
// Encodes the waiting rows and writes their code bytes; false on failure.
bool GifFlushBatch(GifHandle *h, int32_t final);

// Animations: the frame information of the image about to be written, and
// the end of the image being written with the start of the next.
int32_t GifSetFrameInfo(GifHandle *h, const IffFrameInfo *frame);
int32_t GifStartNextImage(GifHandle *h, IffImageInfo *info);
// The local colour table of an image after the first: 3 x 2^bitsPerPixel
// bytes from data, taken until the image's first line.
int32_t GifSetImagePalette(GifHandle *h, const void *data);
// Run by the first line of each image: the checks that need the whole
// description of the image, then its blocks (for the first image, the room
// they take at the start). IFF_OK, or the refusal with nothing written.
int32_t GifStartImage(GifHandle *h);

// A 16-bit number of the file, low byte first.
inline void GifPut16(uint8_t *at, int32_t value) {
  at[0] = static_cast<uint8_t>(value & 0xFF);
  at[1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}
// The loop block and a graphic control block, built into out.
constexpr int32_t kGifLoopBytes = 19;
constexpr int32_t kGifControlBytes = 8;
void GifBuildLoop(int32_t loopCount, uint8_t *out);
// An image descriptor with the LZW minimum code size after it.
constexpr int32_t kGifDescriptorBytes = 11;
void GifBuildDescriptor(int32_t left, int32_t top, int32_t width, int32_t height, int32_t localBits,
                        int32_t depth, uint8_t *out);

// The finishing steps at close. kGifFinishLost when the last batch could not
// be written: the file is left as it stands and IFFClose reports IFF_ERR_WRITE.
constexpr int32_t kGifFinishLost = -1;
int32_t GifWriteFinish(GifHandle *h);

#endif
