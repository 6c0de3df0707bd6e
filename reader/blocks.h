// The one walk over a GIF's blocks, shared by the reader open, the comment
// walk and the image walk, so that all three read a file alike: the stream
// reads and skips that keep streamPos, the extensions and stray bytes
// between images, and the passing over of an image's descriptor, colour
// table and data.
#ifndef RASGIF_BLOCKS_H
#define RASGIF_BLOCKS_H

#include <cstdint>

#include "interface/handle.h"

constexpr uint8_t kGifExtension = 0x21;
constexpr uint8_t kGifImage = 0x2C;
constexpr uint8_t kGifTrailer = 0x3B;

// Reads exactly count bytes through the handle's readProc and moves
// streamPos past them.
bool GifReadExact(GifHandle *h, void *buffer, int32_t count);

// Moves the stream count bytes forward from streamPos; false when the seek
// fails or lands anywhere else, since what is read next would then be taken
// from the wrong place.
bool GifSkipBytes(GifHandle *h, int32_t count);

// Seeks over the sub-blocks whose first length was read, up to and including
// the block terminator: IFF_OK, IFF_ERR_SEEK when a skip fails, or
// IFF_ERR_READ when a length byte cannot be read.
int32_t GifSkipSubBlocks(GifHandle *h, uint8_t length);

// Bytes of the colour table that a packed fields byte announces (bit 7 set).
constexpr int32_t GifColourTableBytes(uint8_t packed) {
  return 3 << ((packed & 7) + 1);
}

// Reads one extension whose label and first sub-block length have been
// read, up to and including its block terminator; returns a result code.
using GifExtensionProc = int32_t (*)(GifHandle *h, void *context, uint8_t label, uint8_t length);

// Reads blocks from streamPos up to the next image descriptor (its
// introducer read; *atImage true) or the trailer (*atImage false). Every
// extension goes to proc, or is passed over when proc is null; bytes between
// blocks that introduce none are passed over, as files in the wild hold them.
int32_t GifWalkToImage(GifHandle *h, GifExtensionProc proc, void *context, bool *atImage);

// Called at each image once its descriptor is read, with the stream position
// of the descriptor, before the walk passes over the rest of the image;
// returns a result code.
using GifImageProc = int32_t (*)(GifHandle *h, void *context, int32_t descriptorAt);

// Walks the whole file, from the logical screen's packed fields to the
// trailer: extensions go to onExtension as GifWalkToImage hands them over,
// images to onImage (either may be null); the descriptor, local colour
// table, code size byte and data sub-blocks of every image are passed over
// with one length read and one seek per sub-block. Returns IFF_OK at the
// trailer, else the first failure; the stream is left where the walk ended.
int32_t GifWalkFile(GifHandle *h, GifExtensionProc onExtension, GifImageProc onImage,
                    void *context);

#endif
