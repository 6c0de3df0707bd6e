// The buffered stream of the default stream procedures, shared by every
// platform. Streams are named by the numbers of a slot table, so that a
// stream handle fits the interface's 32 bits whatever the platform's file
// handles are, and a closed stream's handle names nothing.
#include "platform/buffered_file.h"

#include <string.h>

#include "platform/platform.h"
#include "platform/slot_table.h"

namespace {

struct FileStream {
  const RawFileCalls *calls;
  intptr_t file;
  int64_t bufferStart;  // file offset of buffer[0]; the file stands at bufferStart + filled
  int32_t filled;       // valid bytes in buffer
  int32_t used;         // bytes of buffer already handed out
  uint8_t buffer[kFileBufferBytes];
};

SlotTable<FileStream> g_streams;

// Stream handles are the table's numbers less one, so that the first is 0.
FileStream *StreamOf(int32_t stream) {
  if (stream < 0 || stream == INT32_MAX) return nullptr;
  return g_streams.Find(stream + 1);
}

int64_t LogicalPosition(const FileStream *s) {
  return s->bufferStart + s->used;
}

// Puts the file where the caller believes the stream stands and drops the
// buffer; used before writes.
bool DropBuffer(FileStream *s) {
  const int64_t position = LogicalPosition(s);
  if (s->used != s->filled && !s->calls->seek(s->file, position)) return false;
  s->bufferStart = position;
  s->filled = 0;
  s->used = 0;
  return true;
}

}  // namespace

int32_t BufferedFileOpen(const RawFileCalls *calls, const void *source, int32_t flags,
                         int32_t permission) {
  if (source == nullptr) return -1;
  auto *s = static_cast<FileStream *>(PlatformHeapAlloc(sizeof(FileStream)));
  if (s == nullptr) return -1;
  if (!calls->open(static_cast<const char *>(source), flags, permission, &s->file)) {
    PlatformHeapFree(s);
    return -1;
  }
  s->calls = calls;
  s->bufferStart = 0;
  s->filled = 0;
  s->used = 0;
  const int32_t number = g_streams.Add(s);
  if (number == 0) {
    calls->close(s->file);
    PlatformHeapFree(s);
    return -1;
  }
  return number - 1;
}

int32_t IFF_CALL BufferedFileClose(int32_t stream) {
  FileStream *s = StreamOf(stream);
  if (s == nullptr) return -1;
  g_streams.Remove(stream + 1);
  const bool closed = s->calls->close(s->file);
  PlatformHeapFree(s);
  return closed ? 0 : -1;
}

int32_t IFF_CALL BufferedFileRead(int32_t stream, void *buffer, int32_t count) {
  FileStream *s = StreamOf(stream);
  if (s == nullptr || count < 0 || (buffer == nullptr && count > 0)) return -1;
  auto *dest = static_cast<uint8_t *>(buffer);
  int32_t done = 0;
  while (done < count) {
    const int32_t held = s->filled - s->used;
    if (held > 0) {
      const int32_t take = held < count - done ? held : count - done;
      memcpy(dest + done, s->buffer + s->used, static_cast<size_t>(take));
      s->used += take;
      done += take;
      continue;
    }
    s->bufferStart += s->filled;
    s->filled = 0;
    s->used = 0;
    // A request of a whole buffer or more goes straight to the caller's memory.
    if (count - done >= kFileBufferBytes) {
      const int32_t got = s->calls->read(s->file, dest + done, count - done);
      if (got < 0) return done > 0 ? done : -1;
      s->bufferStart += got;
      done += got;
      break;
    }
    const int32_t got = s->calls->read(s->file, s->buffer, kFileBufferBytes);
    if (got < 0) return done > 0 ? done : -1;
    if (got == 0) break;
    s->filled = got;
  }
  return done;
}

int32_t IFF_CALL BufferedFileWrite(int32_t stream, const void *buffer, int32_t count) {
  FileStream *s = StreamOf(stream);
  if (s == nullptr || count < 0 || (buffer == nullptr && count > 0)) return -1;
  if (!DropBuffer(s)) return -1;
  // A write of nothing does not reach the system (on Windows it would set
  // the end of the file).
  if (count == 0) return 0;
  const int32_t put = s->calls->write(s->file, static_cast<const uint8_t *>(buffer), count);
  if (put <= 0) return -1;
  s->bufferStart += put;
  return put;
}

int32_t IFF_CALL BufferedFileSeek(int32_t stream, int32_t offset, int32_t origin) {
  FileStream *s = StreamOf(stream);
  if (s == nullptr || (origin != IFFS_START && origin != IFFS_CURRENT)) return -1;
  const int64_t target = origin == IFFS_START ? offset : LogicalPosition(s) + offset;
  if (target < 0 || target > INT32_MAX) return -1;
  if (target >= s->bufferStart && target <= s->bufferStart + s->filled) {
    s->used = static_cast<int32_t>(target - s->bufferStart);
    return static_cast<int32_t>(target);
  }
  if (!s->calls->seek(s->file, target)) return -1;
  s->bufferStart = target;
  s->filled = 0;
  s->used = 0;
  return static_cast<int32_t>(target);
}

namespace {
int32_t IFF_CALL PlatformFileOpen(const void *source, int32_t flags, int32_t permission) {
  return BufferedFileOpen(PlatformFileCalls(), source, flags, permission);
}
}  // namespace

void PlatformDefaultProcs(IffStreamProcs *procs) {
  procs->open = PlatformFileOpen;
  procs->close = BufferedFileClose;
  procs->read = BufferedFileRead;
  procs->write = BufferedFileWrite;
  procs->seek = BufferedFileSeek;
}
