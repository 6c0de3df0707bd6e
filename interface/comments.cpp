// The comment walk over a read handle's file: from the logical screen
// descriptor to the trailer, reading only block headers and length bytes,
// seeking over all other data, and reading comment data straight into the
// handle's text. The reader's buffers and decoder are left alone, and the
// stream is put back where it was, so reading rows goes on undisturbed.
#include "interface/comments.h"

#include "interface/handle.h"
#include "reader/reader.h"

namespace {

constexpr uint8_t kExtension = 0x21;
constexpr uint8_t kImage = 0x2C;
constexpr uint8_t kTrailer = 0x3B;
constexpr uint8_t kCommentLabel = 0xFE;

// A comment sub-block of length L is gathered only while the gathered count
// (text bytes plus one per sub-block) plus L stays below this, so the text
// and its terminator stay within the first 4092 bytes of the storage.
constexpr int32_t kCommentFit = 4092;

struct Walk {
  GifHandle *h;
  int32_t textLength;  // bytes of text gathered
  int32_t gathered;    // textLength plus one per sub-block gathered
};

int32_t ColourTableBytes(uint8_t packed) {
  return 3 << ((packed & 7) + 1);
}

// Appends the comment's sub-blocks to the text while they fit; the first
// one that does not fit ends the gathering for this extension, whose other
// sub-blocks are passed over.
int32_t GatherComment(Walk *w, uint8_t length) {
  GifHandle *h = w->h;
  while (length != 0) {
    if (w->gathered + length >= kCommentFit) return GifSkipSubBlocks(h, length);
    if (!GifReadExact(h, h->comment + w->textLength, length)) {
      h->comment[w->textLength] = 0;  // a short sub-block adds nothing
      return IFF_ERR_READ;
    }
    w->textLength += length;
    w->gathered += length + 1;
    h->comment[w->textLength] = 0;
    if (!GifReadExact(h, &length, 1)) return IFF_ERR_READ;
  }
  return IFF_OK;
}

// Passes over an image: its descriptor, local colour table, code size byte
// and data sub-blocks, one length read and one seek per sub-block.
int32_t SkipImage(GifHandle *h) {
  // The 9 bytes of the descriptor and the byte after them: the code size,
  // or the local table's first byte, which the table's seek then covers.
  uint8_t descriptor[10];
  if (!GifReadExact(h, descriptor, 10)) return IFF_ERR_READ;
  if ((descriptor[8] & 0x80) && !GifSkipBytes(h, ColourTableBytes(descriptor[8])))
    return IFF_ERR_SEEK;
  uint8_t length;
  do {
    if (!GifReadExact(h, &length, 1)) return IFF_ERR_READ;
    if (!GifSkipBytes(h, length)) return IFF_ERR_SEEK;
  } while (length != 0);
  return IFF_OK;
}

// The blocks after the logical screen, up to the trailer.
int32_t WalkBlocks(Walk *w) {
  GifHandle *h = w->h;
  for (;;) {
    uint8_t introducer;
    if (!GifReadExact(h, &introducer, 1)) return IFF_ERR_READ;
    int32_t rc;
    if (introducer == kExtension) {
      uint8_t labelAndLength[2];
      if (!GifReadExact(h, labelAndLength, 2)) return IFF_ERR_READ;
      // Every extension, whatever its label, is a run of sub-blocks ending
      // in a zero length; only comments are read.
      rc = labelAndLength[0] == kCommentLabel ? GatherComment(w, labelAndLength[1])
                                              : GifSkipSubBlocks(h, labelAndLength[1]);
    } else if (introducer == kImage) {
      rc = SkipImage(h);
    } else if (introducer == kTrailer) {
      return IFF_OK;
    } else {
      return IFF_ERR_DATA;
    }
    if (rc != IFF_OK) return rc;
  }
}

// From the logical screen descriptor's packed fields to the trailer.
int32_t WalkFile(Walk *w) {
  GifHandle *h = w->h;
  if (h->seekProc(h->hFile, 10, 0) != 10) return IFF_ERR_SEEK;
  h->streamPos = 10;
  // Packed fields, background colour index and the pixel ratio byte.
  uint8_t screen[3];
  if (!GifReadExact(h, screen, 3)) return IFF_ERR_READ;
  const int32_t globalTable = (screen[0] & 0x80) ? ColourTableBytes(screen[0]) : 0;
  if (!GifSkipBytes(h, globalTable)) return IFF_ERR_SEEK;
  return WalkBlocks(w);
}

}  // namespace

int32_t GifCollectComments(GifHandle *h) {
  if (h->comment == nullptr) return IFF_ERR_STATE;  // the storage was released
  h->comment[0] = 0;
  Walk w = {h, 0, 0};
  // Without the position the walk could not put the stream back.
  const int32_t saved = h->seekProc(h->hFile, 0, 1);
  if (saved < 0) {
    h->lastError = IFF_ERR_SEEK;
    return IFF_ERR_SEEK;
  }
  const int32_t rc = WalkFile(&w);
  if (rc != IFF_OK) {
    h->seekProc(h->hFile, saved, 0);
    h->lastError = rc;
    return rc;
  }
  if (h->seekProc(h->hFile, saved, 0) != saved) {
    h->lastError = IFF_ERR_SEEK;
    return IFF_ERR_SEEK;
  }
  return w.gathered > 0 ? IFF_OK : IFF_ERR_STATE;
}
