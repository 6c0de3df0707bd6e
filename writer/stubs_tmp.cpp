/*
 * Inert definitions of the writer's functions: allocation, the checks, open and line output report
 * failure, while the byte output calls discard their input and touch no handle.
 */
#include "writer/writer.h"
int32_t GifOutAlloc(GifHandle *, int32_t) { return IFF_ERR_MEMORY; }
void GifOutFree(GifHandle *) {}
int32_t GifOutFlush(GifHandle *) { return 0; }
int32_t GifOutWrite(GifHandle *, const uint8_t *, int32_t) { return 0; }
void GifOutPutByte(GifHandle *, uint8_t) {}
int32_t GifWriteSubBlocks(GifHandle *, const uint8_t *, uint32_t) { return 0; }
int32_t GifCheckWriteInfo(GifHandle *, IffImageInfo *) { return IFF_ERR_PARAM; }
int32_t GifWriteOpen(GifHandle *, int32_t, const void *) { return IFF_ERR_PARAM; }
int32_t GifPutLines(GifHandle *, int32_t, const uint8_t *) { return IFF_ERR_STATE; }
bool GifFlushBatch(GifHandle *, int32_t) { return false; }
// Returns 0, not kGifFinishLost (-1), so no lost batch is reported.
int32_t GifWriteFinish(GifHandle *) { return 0; }
