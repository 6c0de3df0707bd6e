// POSIX side of the platform: malloc for both heaps, and the raw file calls
// of the default stream procedures on open/read/write/lseek/close.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>

#include "platform/buffered_file.h"
#include "platform/platform.h"

// Both heaps pass through PlatformAllocationFails before malloc, so they share one per-thread
// count. The raw file calls reach the buffered streams through the table that PlatformFileCalls
// returns. RawOpen widens a descriptor to intptr_t, and DescriptorOf narrows it again for each
// later call.
void *PlatformHeapAlloc(size_t bytes) {
  if (PlatformAllocationFails()) return nullptr;
  // malloc(0) may return null, which callers would take for exhaustion.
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

int DescriptorOf(intptr_t file) {
  return static_cast<int>(file);
}

bool RawOpen(const char *name, int32_t flags, int32_t permission, intptr_t *file) {
  int how = (flags & IFFO_READWRITE) ? O_RDWR : O_RDONLY;
  if (flags & IFFO_CREATE) how |= O_CREAT | O_TRUNC;
  if (flags & IFFO_TRUNCATE) how |= O_TRUNC;
  // Keeps the descriptor from being inherited by a program started through exec.
  how |= O_CLOEXEC;
  int fd;
  do {
    fd = open(name, how, static_cast<mode_t>(permission));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  *file = fd;
  return true;
}

bool RawClose(intptr_t file) {
  // An interrupted close counts as done; a retry could close a descriptor already reused by
  // another thread.
  return close(DescriptorOf(file)) == 0 || errno == EINTR;
}

// Retries after interruptions and short reads until the count or the end of
// the file.
int32_t RawRead(intptr_t file, uint8_t *dest, int32_t count) {
  int32_t done = 0;
  while (done < count) {
    const ssize_t got = read(DescriptorOf(file), dest + done, static_cast<size_t>(count - done));
    if (got < 0) {
      if (errno == EINTR) continue;
      // Bytes read before an error are still reported, because the file has moved past them: 100
      // bytes and then a failure give 100, not -1.
      return done > 0 ? done : -1;
    }
    if (got == 0) break;
    done += static_cast<int32_t>(got);
  }
  return done;
}

int32_t RawWrite(intptr_t file, const uint8_t *src, int32_t count) {
  int32_t done = 0;
  while (done < count) {
    const ssize_t put = write(DescriptorOf(file), src + done, static_cast<size_t>(count - done));
    if (put < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (put == 0) break;
    done += static_cast<int32_t>(put);
  }
  // A count of 0 would also give -1; BufferedFileWrite returns before calling with it.
  return done > 0 ? done : -1;
}

bool RawSeek(intptr_t file, int64_t position) {
  return lseek(DescriptorOf(file), static_cast<off_t>(position), SEEK_SET) >= 0;
}

constexpr RawFileCalls kCalls = {RawOpen, RawClose, RawRead, RawWrite, RawSeek};

}  // namespace

const RawFileCalls *PlatformFileCalls() {
  return &kCalls;
}
