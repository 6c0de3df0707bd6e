// Animations: the frame information of each image and the move from one
// image being written to the next.
#include "writer/writer.h"

int32_t GifSetFrameInfo(GifHandle *h, const IffFrameInfo *frame) {
  (void)h;
  (void)frame;
  return IFF_ERR_STATE;
}

int32_t GifStartNextImage(GifHandle *h, IffImageInfo *info) {
  (void)h;
  (void)info;
  return IFF_ERR_STATE;
}
