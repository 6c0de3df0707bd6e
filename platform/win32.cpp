// Windows side of the platform: the process heap for records and buffers,
// the local heap for codec records, the raw file calls of the default stream
// procedures on CreateFileA and _lread/_lwrite/_llseek/_lclose, and the
// load-notification handler of the module.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>

#include "platform/buffered_file.h"
#include "platform/platform.h"

void *PlatformHeapAlloc(size_t bytes) {
  if (PlatformAllocationFails()) return nullptr;
  return HeapAlloc(GetProcessHeap(), 0, bytes);
}
void PlatformHeapFree(void *block) {
  if (block != nullptr) HeapFree(GetProcessHeap(), 0, block);
}
void *PlatformLocalAlloc(size_t bytes) {
  if (PlatformAllocationFails()) return nullptr;
  // Fixed memory: the handle that LocalAlloc returns is the block's address.
  return static_cast<void *>(LocalAlloc(LMEM_FIXED, bytes));
}
void PlatformLocalFree(void *block) {
  if (block != nullptr) LocalFree(static_cast<HLOCAL>(block));
}

namespace {

// The file calls take the file as an HFILE, the 32-bit form of the file
// handle that CreateFileA returns.
HFILE FileOf(intptr_t file) {
  return static_cast<HFILE>(file);
}

// Open flags: IFFO_READWRITE, else read only; IFFO_CREATE to create or
// replace, else the file must exist. Other readers may share the file,
// writers may not. The permission has no meaning here.
bool RawOpen(const char *name, int32_t flags, int32_t permission, intptr_t *file) {
  (void)permission;
  const DWORD access = (flags & IFFO_READWRITE) != 0 ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  const DWORD creation = (flags & IFFO_CREATE) != 0 ? CREATE_ALWAYS : OPEN_EXISTING;
  HANDLE handle =
      CreateFileA(name, access, FILE_SHARE_READ, nullptr, creation, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  *file = static_cast<intptr_t>(HandleToLong(handle));
  return true;
}

bool RawClose(intptr_t file) {
  return _lclose(FileOf(file)) == 0;
}

// _lread returns fewer bytes than asked only at the end of the file; the
// loop keeps the contract should it ever return fewer elsewhere.
int32_t RawRead(intptr_t file, uint8_t *dest, int32_t count) {
  int32_t done = 0;
  while (done < count) {
    const UINT got = _lread(FileOf(file), dest + done, static_cast<UINT>(count - done));
    if (got == static_cast<UINT>(HFILE_ERROR)) return done > 0 ? done : -1;
    if (got == 0) break;
    done += static_cast<int32_t>(got);
  }
  return done;
}

int32_t RawWrite(intptr_t file, const uint8_t *src, int32_t count) {
  const UINT put = _lwrite(FileOf(file), reinterpret_cast<LPCCH>(src), static_cast<UINT>(count));
  if (put == static_cast<UINT>(HFILE_ERROR) || put == 0) return -1;
  return static_cast<int32_t>(put);
}

bool RawSeek(intptr_t file, int64_t position) {
  // Positions of a stream stay within 32 bits.
  return _llseek(FileOf(file), static_cast<LONG>(position), FILE_BEGIN) ==
         static_cast<LONG>(position);
}

constexpr RawFileCalls kCalls = {RawOpen, RawClose, RawRead, RawWrite, RawSeek};

}  // namespace

const RawFileCalls *PlatformFileCalls() {
  return &kCalls;
}

// The module needs no set-up or tear-down for processes or threads: every
// notification is accepted.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reason;
  (void)reserved;
  return TRUE;
}
