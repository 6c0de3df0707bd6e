// The images of a file: the walk that finds them, the move to one of them,
// and each image's place, transparency and timing.
#include "reader/reader.h"

int32_t GifImageCount(GifHandle *h, int32_t *count) {
  (void)h;
  (void)count;
  return IFF_ERR_STATE;
}

int32_t GifSelectImage(GifHandle *h, int32_t index, IffImageInfo *info) {
  (void)h;
  (void)index;
  (void)info;
  return IFF_ERR_STATE;
}

int32_t GifGetFrameInfo(GifHandle *h, IffFrameInfo *frame) {
  (void)h;
  (void)frame;
  return IFF_ERR_STATE;
}
