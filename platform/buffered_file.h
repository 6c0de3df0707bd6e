// The default stream procedures, written once for every platform: a stream
// record per open file with a read buffer, over a handful of raw file calls
// that each platform supplies. The reader asks for one length byte and then
// up to 255 payload bytes per sub-block, and skips extension data by short
// forward seeks; the buffer serves those from memory, so that reading a
// file costs about one raw read per buffer.
#ifndef RASGIF_BUFFERED_FILE_H
#define RASGIF_BUFFERED_FILE_H

#include <stdint.h>

#include "interface/iff.h"

constexpr int32_t kFileBufferBytes = 32768;

// A platform's file calls. A file is named by an integer the platform
// chooses. Reads and writes move the file's own position and return the
// bytes moved: reads all that were asked for unless the file ends, writes
// all unless the system refuses; -1 on failure.
struct RawFileCalls {
  // Opens the file with the open flags of PlatformDefaultProcs; false on failure.
  bool (*open)(const char *name, int32_t flags, int32_t permission, intptr_t *file);
  bool (*close)(intptr_t file);
  int32_t (*read)(intptr_t file, uint8_t *dest, int32_t count);
  int32_t (*write)(intptr_t file, const uint8_t *src, int32_t count);
  // Moves the file's position to an absolute offset; false on failure.
  bool (*seek)(intptr_t file, int64_t position);
};

// Opens a buffered stream over calls->open; returns the stream handle (0 or
// more), or -1 when the file does not open or no record can be had.
int32_t BufferedFileOpen(const RawFileCalls *calls, const void *source, int32_t flags,
                         int32_t permission);

// The stream procedures of a stream that BufferedFileOpen gave, with the
// contract of IffStreamProcs. Seek origins are IFFS_START and IFFS_CURRENT.
int32_t IFF_CALL BufferedFileClose(int32_t stream);
int32_t IFF_CALL BufferedFileRead(int32_t stream, void *buffer, int32_t count);
int32_t IFF_CALL BufferedFileWrite(int32_t stream, const void *buffer, int32_t count);
int32_t IFF_CALL BufferedFileSeek(int32_t stream, int32_t offset, int32_t origin);

// The platform's own calls, under PlatformDefaultProcs; each platform's
// source file defines it.
const RawFileCalls *PlatformFileCalls();

#endif
