// The handle table and the release of a handle's storage.
#include "interface/handle.h"

#include "lzw/lzw.h"
#include "platform/platform.h"
#include "platform/slot_table.h"
#include "writer/writer.h"

namespace {
SlotTable<GifHandle> g_handles;
}

int32_t GifHandleAdd(GifHandle *record) {
  return g_handles.Add(record);
}
// Every entry point except IFFOpen starts with this lookup and turns nullptr into IFF_ERR_HANDLE.
GifHandle *GifHandleFind(int32_t handle) {
  return g_handles.Find(handle);
}
void GifHandleRemove(int32_t handle) {
  g_handles.Remove(handle);
}

// The record itself stays allocated, since IFFClose still reads lastError and hFile from it
// afterwards. The pointers are cleared so that none is left naming freed memory.
void GifReleaseStorage(GifHandle *h) {
  LzwFree(h->codec);
  PlatformHeapFree(h->comment);
  PlatformHeapFree(h->palette);
  PlatformHeapFree(h->inBuf);
  PlatformHeapFree(h->rowBuf);
  PlatformHeapFree(h->images);
  h->images = nullptr;
  h->imageSlots = 0;
  h->codec = nullptr;
  h->comment = nullptr;
  h->palette = nullptr;
  h->inBuf = nullptr;
  h->rowBuf = nullptr;
  GifOutFree(h);
}
