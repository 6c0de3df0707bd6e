// Gathering the comment text of a read handle's file on demand.
#ifndef RASGIF_COMMENTS_H
#define RASGIF_COMMENTS_H

#include <cstdint>

struct GifHandle;

// Walks the whole file and gathers the data of its comment sub-blocks into
// the handle's comment storage, then puts the stream back where it was.
// IFF_OK when something was gathered, IFF_ERR_STATE when nothing was; a read,
// seek or data failure is recorded in lastError and returned.
int32_t GifCollectComments(GifHandle *h);

#endif
