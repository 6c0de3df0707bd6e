// The six exported entry points.
#include <cstring>

#include "interface/control.h"
#include "interface/handle.h"
#include "platform/platform.h"
#include "reader/reader.h"
#include "writer/writer.h"

namespace {

// The procedures a mode calls must all be there.
bool ProcsUsable(const IffStreamProcs &p, int32_t mode) {
  // Open, close and seek are needed in every mode, but a table for reading may leave write null,
  // and one for writing may leave read null.
  if (p.open == nullptr || p.close == nullptr || p.seek == nullptr) return false;
  return mode == IFFM_WRITE ? p.write != nullptr : p.read != nullptr;
}

}  // namespace

extern "C" {

IFF_API int32_t IFF_CALL IFFOpen(const void *source, int32_t modeWord, IffImageInfo *info) {
  if (info == nullptr) return -IFF_ERR_HANDLE;
  const bool userProcs = (modeWord & IFFM_USERPROCS) != 0;
  // Bit 7 and everything from bit 15 up are dropped before the mode is compared: 0x8083 becomes
  // 0x8003, then mode 3 with the caller's own procedures.
  const int32_t mode = (modeWord & ~IFFM_USERPROCS) & 0x7FFF;
  IffStreamProcs procs;
  if (userProcs) {
    if (source == nullptr) return -IFF_ERR_HANDLE;
    memcpy(&procs, source, sizeof(procs));
    if (!ProcsUsable(procs, mode)) return -IFF_ERR_HANDLE;
  } else {
    PlatformDefaultProcs(&procs);
  }

  auto *h = static_cast<GifHandle *>(PlatformHeapAlloc(sizeof(GifHandle)));
  if (h == nullptr) return -IFF_ERR_MEMORY;
  memset(h, 0, sizeof(*h));
  int32_t handle = GifHandleAdd(h);
  if (handle == 0) {
    PlatformHeapFree(h);
    return -IFF_ERR_MEMORY;
  }
  h->lutMode = 1;
  h->openProc = procs.open;
  h->closeProc = procs.close;
  h->readProc = procs.read;
  h->writeProc = procs.write;
  h->seekProc = procs.seek;
  info->interlace = 0;
  h->mode = mode;
  // Stream number 0 is valid, so the zeroed field would make a failed open close a stream it never
  // opened; -1 keeps the hFile >= 0 tests here and in IFFClose false.
  h->hFile = -1;
  h->lineFormat = LINE_SCALED;

  int32_t rc;
  if (mode == IFFM_READ || mode == IFFM_READ_NOPAL) {
    rc = GifReadOpen(h, source);
    if (rc == IFF_OK) GifReportInfo(h, info);
  } else if (mode == IFFM_WRITE || mode == 2) {
    rc = GifCheckWriteInfo(h, info);
    if (rc == IFF_OK) rc = GifWriteOpen(h, mode, source);
  } else {
    rc = IFF_ERR_PARAM;
  }
  if (rc != IFF_OK) {
    // The handle was registered before the stream was opened, so a failure undoes both, and the
    // handle goes before its record is freed. IFF_ERR_OPEN, 8, comes back as -8.
    if (h->hFile >= 0) h->closeProc(h->hFile);
    GifHandleRemove(handle);
    PlatformHeapFree(h);
    return -rc;
  }
  return handle;
}

IFF_API int32_t IFF_CALL IFFClose(int32_t handle) {
  GifHandle *h = GifHandleFind(handle);
  if (h == nullptr) return IFF_ERR_HANDLE;
  // Finishing may still write to the stream from the handle's buffers, so it precedes both the
  // release and the close.
  int32_t result = h->mode == IFFM_WRITE ? GifWriteFinish(h) : IFF_OK;
  GifReleaseStorage(h);
  // A lost batch outranks a failed close, which outranks any other finishing error; lastError
  // counts only when finishing succeeded. A recorded IFF_ERR_READ is returned as 10 if the stream
  // closes with 0, else the result is 9.
  const bool lost = result == kGifFinishLost;
  if (result == IFF_OK) result = h->lastError;
  int32_t closed = h->hFile >= 0 ? h->closeProc(h->hFile) : 0;
  GifHandleRemove(handle);
  PlatformHeapFree(h);
  // A file whose last batch was lost reports that, whatever the close says.
  if (lost) return IFF_ERR_WRITE;
  return closed != 0 ? IFF_ERR_CLOSE : result;
}

IFF_API int32_t IFF_CALL IFFGetLine(int32_t handle, int32_t count, void *dest) {
  GifHandle *h = GifHandleFind(handle);
  if (h == nullptr) return IFF_ERR_HANDLE;
  return GifGetLines(h, count, static_cast<uint8_t *>(dest));
}

IFF_API int32_t IFF_CALL IFFPutLine(int32_t handle, int32_t count, const void *src) {
  GifHandle *h = GifHandleFind(handle);
  if (h == nullptr) return IFF_ERR_HANDLE;
  if (h->mode != IFFM_WRITE) return IFF_ERR_STATE;  // only write handles take lines
  // A null src passes only with a count of 0 or less, which is left to GifPutLines.
  if (src == nullptr && count > 0) return IFF_ERR_PARAM;
  return GifPutLines(h, count, static_cast<const uint8_t *>(src));
}

IFF_API int32_t IFF_CALL IFFSeek(int32_t handle, int32_t line) {
  GifHandle *h = GifHandleFind(handle);
  if (h == nullptr) return IFF_ERR_HANDLE;
  return GifSeekLine(h, line);
}

IFF_API int32_t IFF_CALL IFFControl(int32_t handle, int32_t code, int32_t value, int32_t extra,
                                    void *data) {
  (void)extra;
  GifHandle *h = GifHandleFind(handle);
  if (h == nullptr) return IFF_ERR_HANDLE;
  return GifControl(h, code, value, data);
}

}  // extern "C"
