// Gathering the comment text of a read handle's file on demand.
#ifndef RASGIF_COMMENTS_H
#define RASGIF_COMMENTS_H

#include <cstdint>

struct GifHandle;

// Walks the whole file and gathers the data of its comment sub-blocks, in
// file order, into the handle's comment storage, then puts the stream back
// where it was. A sub-block is gathered only while the text bytes plus one
// per sub-block stay below 4092; the first one that does not fit ends its
// extension. Extensions of every other label are passed over sub-block by
// sub-block. IFF_OK when something was gathered, IFF_ERR_STATE when nothing
// was; a read, seek or data failure is recorded in lastError and returned,
// and the text keeps what was gathered before it.
int32_t GifCollectComments(GifHandle *h);

#endif
