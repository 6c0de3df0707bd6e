// POSIX side of the platform: malloc for both heaps, and the default stream
// procedures on open/read/write/lseek/close with a read buffer per stream.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <cstdint>

#include "platform/platform.h"
#include "platform/slot_table.h"

void *PlatformHeapAlloc(size_t bytes) {
  if (PlatformAllocationFails()) return nullptr;
  return malloc(bytes == 0 ? 1 : bytes);
}
void PlatformHeapFree(void *block) {
  free(block);
}
void *PlatformLocalAlloc(size_t bytes) {
  if (PlatformAllocationFails()) return nullptr;
  return malloc(bytes == 0 ? 1 : bytes);
}
void PlatformLocalFree(void *block) {
  free(block);
}

namespace {

// The reader asks for one length byte and then up to 255 payload bytes per
// sub-block, and skips extension data by short forward seeks; the buffer
// serves those from memory.
constexpr int32_t kReadBufferBytes = 32768;

struct FileStream {
  int fd;
  int64_t bufferStart;  // file offset of buffer[0]; the descriptor stands at bufferStart + filled
  int32_t filled;       // valid bytes in buffer
  int32_t used;         // bytes of buffer already handed out
  uint8_t buffer[kReadBufferBytes];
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

// Puts the descriptor where the caller believes the stream stands and drops
// the buffer; used before writes and before seeks outside the buffer.
bool DropBuffer(FileStream *s) {
  int64_t position = LogicalPosition(s);
  if (s->used != s->filled && lseek(s->fd, static_cast<off_t>(position), SEEK_SET) < 0)
    return false;
  s->bufferStart = position;
  s->filled = 0;
  s->used = 0;
  return true;
}

// Reads up to count bytes straight from the descriptor, retrying after
// interruptions and short reads until the count or the end of the file.
int32_t ReadDirect(int fd, uint8_t *dest, int32_t count) {
  int32_t done = 0;
  while (done < count) {
    ssize_t got = read(fd, dest + done, static_cast<size_t>(count - done));
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (got == 0) break;
    done += static_cast<int32_t>(got);
  }
  return done;
}

int32_t IFF_CALL FileOpen(const void *source, int32_t flags, int32_t permission) {
  if (source == nullptr) return -1;
  int how = (flags & IFFO_READWRITE) ? O_RDWR : O_RDONLY;
  if (flags & IFFO_CREATE) how |= O_CREAT | O_TRUNC;
  if (flags & IFFO_TRUNCATE) how |= O_TRUNC;
  how |= O_CLOEXEC;
  FileStream *s = static_cast<FileStream *>(PlatformHeapAlloc(sizeof(FileStream)));
  if (s == nullptr) return -1;
  int fd;
  do {
    fd = open(static_cast<const char *>(source), how, static_cast<mode_t>(permission));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    PlatformHeapFree(s);
    return -1;
  }
  s->fd = fd;
  s->bufferStart = 0;
  s->filled = 0;
  s->used = 0;
  int32_t number = g_streams.Add(s);
  if (number == 0) {
    close(fd);
    PlatformHeapFree(s);
    return -1;
  }
  return number - 1;
}

int32_t IFF_CALL FileClose(int32_t stream) {
  FileStream *s = StreamOf(stream);
  if (s == nullptr) return -1;
  g_streams.Remove(stream + 1);
  int result = close(s->fd);
  PlatformHeapFree(s);
  return result == 0 || errno == EINTR ? 0 : -1;
}

int32_t IFF_CALL FileRead(int32_t stream, void *buffer, int32_t count) {
  FileStream *s = StreamOf(stream);
  if (s == nullptr || count < 0 || (buffer == nullptr && count > 0)) return -1;
  uint8_t *dest = static_cast<uint8_t *>(buffer);
  int32_t done = 0;
  while (done < count) {
    int32_t held = s->filled - s->used;
    if (held > 0) {
      int32_t take = held < count - done ? held : count - done;
      memcpy(dest + done, s->buffer + s->used, static_cast<size_t>(take));
      s->used += take;
      done += take;
      continue;
    }
    s->bufferStart += s->filled;
    s->filled = 0;
    s->used = 0;
    if (count - done >= kReadBufferBytes) {
      int32_t got = ReadDirect(s->fd, dest + done, count - done);
      if (got < 0) return done > 0 ? done : -1;
      s->bufferStart += got;
      done += got;
      break;
    }
    int32_t got = ReadDirect(s->fd, s->buffer, kReadBufferBytes);
    if (got < 0) return done > 0 ? done : -1;
    if (got == 0) break;
    s->filled = got;
  }
  return done;
}

int32_t IFF_CALL FileWrite(int32_t stream, const void *buffer, int32_t count) {
  FileStream *s = StreamOf(stream);
  if (s == nullptr || count < 0 || (buffer == nullptr && count > 0)) return -1;
  if (!DropBuffer(s)) return -1;
  const uint8_t *src = static_cast<const uint8_t *>(buffer);
  int32_t done = 0;
  while (done < count) {
    ssize_t put = write(s->fd, src + done, static_cast<size_t>(count - done));
    if (put < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (put == 0) break;
    done += static_cast<int32_t>(put);
  }
  s->bufferStart += done;
  return done == 0 && count > 0 ? -1 : done;
}

int32_t IFF_CALL FileSeek(int32_t stream, int32_t offset, int32_t origin) {
  FileStream *s = StreamOf(stream);
  if (s == nullptr || (origin != IFFS_START && origin != IFFS_CURRENT)) return -1;
  int64_t target = origin == IFFS_START ? offset : LogicalPosition(s) + offset;
  if (target < 0 || target > INT32_MAX) return -1;
  if (target >= s->bufferStart && target <= s->bufferStart + s->filled) {
    s->used = static_cast<int32_t>(target - s->bufferStart);
    return static_cast<int32_t>(target);
  }
  if (lseek(s->fd, static_cast<off_t>(target), SEEK_SET) < 0) return -1;
  s->bufferStart = target;
  s->filled = 0;
  s->used = 0;
  return static_cast<int32_t>(target);
}

}  // namespace

void PlatformDefaultProcs(IffStreamProcs *procs) {
  procs->open = FileOpen;
  procs->close = FileClose;
  procs->read = FileRead;
  procs->write = FileWrite;
  procs->seek = FileSeek;
}
