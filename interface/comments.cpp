// The comment walk over a read handle's file: from the logical screen
// descriptor to the trailer, reading only block headers and length bytes,
// seeking over all other data, and reading comment data straight into the
// handle's text. The reader's buffers and decoder are left alone, and the
// stream is put back where it was, so reading rows goes on undisturbed.
#include "interface/comments.h"

#include "interface/handle.h"
#include "reader/blocks.h"

namespace {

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

// Comments are gathered; every other extension is passed over.
int32_t ReadExtension(GifHandle *h, void *context, uint8_t label, uint8_t length) {
  if (label == kCommentLabel) return GatherComment(static_cast<Walk *>(context), length);
  return GifSkipSubBlocks(h, length);
}

}  // namespace

int32_t GifCollectComments(GifHandle *h) {
  if (h->comment == nullptr) return IFF_ERR_STATE;  // the storage was released
  h->comment[0] = 0;
  Walk w = {h, 0, 0};
  // Without the position the walk could not put the stream back.
  const int32_t saved = h->seekProc(h->hFile, 0, IFFS_CURRENT);
  if (saved < 0) {
    h->lastError = IFF_ERR_SEEK;
    return IFF_ERR_SEEK;
  }
  const int32_t rc = GifWalkFile(h, ReadExtension, nullptr, &w);
  if (rc != IFF_OK) {
    h->seekProc(h->hFile, saved, IFFS_START);
    h->lastError = rc;
    return rc;
  }
  if (h->seekProc(h->hFile, saved, IFFS_START) != saved) {
    h->lastError = IFF_ERR_SEEK;
    return IFF_ERR_SEEK;
  }
  return w.gathered > 0 ? IFF_OK : IFF_ERR_STATE;
}
