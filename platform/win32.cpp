// Windows side of the platform: the process heap for records and buffers,
// the local heap for codec records, the default stream procedures on
// CreateFileA and the _lread/_lwrite/_llseek/_lclose file calls, and the
// load-notification handler of the module.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>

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

// The file calls take the stream handle as an HFILE, the 32-bit form of the
// file handle that CreateFileA returns.
HFILE FileOf(int32_t stream) {
  return static_cast<HFILE>(stream);
}

// Open flags: IFFO_READWRITE, else read only; IFFO_CREATE to create or
// replace, else the file must exist. Other readers may share the file,
// writers may not. The permission has no meaning here.
int32_t IFF_CALL FileOpen(const void *source, int32_t flags, int32_t permission) {
  (void)permission;
  if (source == nullptr) return -1;
  const DWORD access = (flags & IFFO_READWRITE) != 0 ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
  const DWORD creation = (flags & IFFO_CREATE) != 0 ? CREATE_ALWAYS : OPEN_EXISTING;
  HANDLE file = CreateFileA(static_cast<const char *>(source), access, FILE_SHARE_READ, nullptr,
                            creation, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return -1;
  const auto stream = static_cast<int32_t>(HandleToLong(file));
  // Stream handles are 0 or more; a file handle that does not fit is closed.
  if (stream < 0) {
    CloseHandle(file);
    return -1;
  }
  return stream;
}

int32_t IFF_CALL FileClose(int32_t stream) {
  return static_cast<int32_t>(_lclose(FileOf(stream)));
}

int32_t IFF_CALL FileRead(int32_t stream, void *buffer, int32_t count) {
  if (count < 0) return -1;
  return static_cast<int32_t>(_lread(FileOf(stream), buffer, static_cast<UINT>(count)));
}

// _lwrite of 0 bytes sets the end of the file to the current position; a
// write of nothing must leave the file alone, so it does not reach the call.
int32_t IFF_CALL FileWrite(int32_t stream, const void *buffer, int32_t count) {
  if (count < 0) return -1;
  if (count == 0) return 0;
  return static_cast<int32_t>(
      _lwrite(FileOf(stream), static_cast<LPCCH>(buffer), static_cast<UINT>(count)));
}

int32_t IFF_CALL FileSeek(int32_t stream, int32_t offset, int32_t origin) {
  return static_cast<int32_t>(_llseek(FileOf(stream), static_cast<LONG>(offset), origin));
}

}  // namespace

void PlatformDefaultProcs(IffStreamProcs *procs) {
  procs->open = FileOpen;
  procs->close = FileClose;
  procs->read = FileRead;
  procs->write = FileWrite;
  procs->seek = FileSeek;
}

// The module needs no set-up or tear-down for processes or threads: every
// notification is accepted.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reason;
  (void)reserved;
  return TRUE;
}
