// The record behind a handle, the table that names records by handle, and
// the release of a handle's working storage. The reader and the writer
// include this file; it includes nothing of theirs.
#ifndef RASGIF_HANDLE_H
#define RASGIF_HANDLE_H

#include <cstdint>

#include "interface/iff.h"

struct LzwCodec;
struct GifImageEntry;

// Index bytes per batch at most, reading and writing alike: the rows decoded
// or encoded in one codec call (three quarters of the reader's compressed
// buffer).
constexpr int32_t kGifBatchBytes = 98302;

// Write handles: the logical screen, the image being written and its frame
// information, and the file's loop count. The first image fills the screen
// and its blocks sit in the room at the start of the file, written at close;
// every later image has its blocks written when its first line arrives.
struct GifWriteImages {
  int32_t screenWidth;  // the size described at open
  int32_t screenHeight;
  int32_t screenBits;       // depth of the global colour table
  int32_t index;            // image being written, from 0
  int32_t started;          // 1 once the image's first line was taken
  int32_t frameSet;         // 1 when the image has frame information: a graphic control block
  int32_t left, top;        // the image's place on the screen
  int32_t transparent;      // -1 for none
  int32_t delay, disposal;  // hundredths of a second; the disposal method, 0 to 7
  int32_t loopCount;        // the file's: -1 without a loop block
  int32_t roomLoop;         // 1 when the room at the start holds the loop block
  int32_t roomControl;      // 1 when it holds the first image's graphic control block
  int32_t localBits;        // depth of the image's own colour table; 0: the global one
  int32_t controls;         // 1 once a graphic control block is in the file
  uint8_t firstControl[8];  // the first image's graphic control block, written at close
};

// Everything about one open file. Fields are set by IFFOpen, then by the
// reader or writer open.
struct GifHandle {
  int32_t hFile;         // stream handle from openProc; -1 while none is open
  int32_t mode;          // 0, 1 or 3
  int32_t imageType;     // read handles: the type reported to the caller
  int32_t bitsPerPixel;  // 1..8
  int32_t width;         // pixels per row
  int32_t height;        // rows
  int32_t lineFormat;    // caller's line format, LINE_SCALED at open
  int32_t currentLine;   // read handles: next row to hand out
  uint8_t *outBase;      // output buffer
  uint8_t *outCursor;    // next free byte of the output buffer
  int32_t outCount;      // bytes held in the output buffer
  int32_t outCapacity;   // capacity of the output buffer
  IffOpenProc openProc;
  IffCloseProc closeProc;
  IffReadProc readProc;
  IffWriteProc writeProc;
  IffSeekProc seekProc;
  int32_t lastError;      // sticky: the last failure recorded, never cleared
  int32_t lutBits;        // key of the write-side conversion table
  int32_t lutMode;        // key of the write-side conversion table
  uint8_t lut[256];       // write-side conversion table
  int32_t rowStride;      // bytes per index row (width)
  int32_t interlace;      // 2 for an interlaced image read, else 0
  int32_t inAvail;        // read handles: unconsumed compressed bytes in inBuf
  int32_t inCapacity;     // size of inBuf
  int32_t rowBufBytes;    // read handles: size of rowBuf
  uint8_t *inBuf;         // compressed data
  uint8_t *inCursor;      // next unconsumed byte of inBuf
  uint8_t *rowBuf;        // index rows (read handles: after kGifKeptBytes of earlier output)
  int32_t rowKept;        // read handles: bytes of earlier output kept right before the rows
  uint8_t *rowCursor;     // end of the whole rows of the current batch
  int32_t userLineBytes;  // write handles: bytes per caller line
  GifWriteImages animation;  // write handles: screen, image, frame information, loop count
  int32_t dataEnd;        // read handles: 1 once no more image data is to be read
  int32_t rowRemainder;   // read handles: decoded bytes beyond the last whole row
  int32_t rowsReady;      // read: rows of the batch not yet handed out
  int32_t rowsPerBatch;   // rows per batch
  int32_t rowsInBatch;    // read handles: rows produced by the last decode
  int32_t deliverRows;    // read handles: 0 while IFFSeek passes rows over
  int32_t paletteBytes;   // bytes in the colour table, 0 when there is none
  uint8_t *palette;       // colour table, red, green, blue triples
  LzwCodec *codec;        // decoder or encoder
  int32_t version;        // read handles: 87 or 89
  char *comment;          // comment text, 0-terminated
  int32_t dataStart;      // read handles: stream position of the first data sub-block
  int32_t dataShort;      // read handles: 1 when the image data ended in a short read
  int64_t streamPos;      // read handles: where the stream stands while the reader open or the
                          // comment walk parses; every read and skip of theirs moves it
  int32_t commentFailed;  // read handles: 1 once a comment walk failed; the text is then final
  int32_t rowBufRoom;     // read handles: index bytes that rowBuf holds after the kept bytes
  // The images of a file (read handles):
  int32_t screenWidth;    // the logical screen
  int32_t screenHeight;   // the logical screen
  int32_t background;     // the screen's background colour index
  int32_t screenPacked;   // the screen's packed fields: global table flag and size
  int32_t imageLeft;      // the selected image's place on the screen
  int32_t imageTop;       // the selected image's place on the screen
  int32_t imageIndex;     // the selected image; -1 when a failed move left none
  int32_t imageCount;     // images the image walk found; -1 until it has run
  int32_t imageWalk;      // the image walk's result: IFF_OK once it reached the trailer
  int32_t loopCount;      // the file's first loop block count, -1 for none
  GifImageEntry *images;  // each image's start and graphic control, first kGifImageEntries
  int32_t imageSlots;     // entries allocated in images
};

// Names the record with a new handle above 0; 0 when no handle is free.
int32_t GifHandleAdd(GifHandle *record);
// The record that a handle names, or nullptr.
GifHandle *GifHandleFind(int32_t handle);
// Ends the handle; later lookups find nothing.
void GifHandleRemove(int32_t handle);

// Releases the codec, comment, colour table, compressed-data buffer,
// index-row buffer and output buffer of the handle, whichever are held.
void GifReleaseStorage(GifHandle *h);

#endif
