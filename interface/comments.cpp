// The comment walk over a read handle's file.
#include "interface/comments.h"

#include "interface/handle.h"

int32_t GifCollectComments(GifHandle *h) {
  (void)h;
  return IFF_ERR_STATE;
}
