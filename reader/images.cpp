// The images of a file: the walk that finds them, the move to one of them,
// and each image's place, transparency and timing.
//
// The image walk runs once, on the first request that needs it, over the
// whole file as the comment walk does (one length read and one seek per data
// sub-block, nothing decoded), and puts the stream back. It keeps, for each
// image, where its descriptor stands and its graphic control block, so that
// a move to any image, forward or back, is one seek and the image's own
// set-up. A walk that fails keeps what it found: the images before the
// damage stay selectable and readable, and its failure is not recorded on
// the handle, whose own image is unharmed.
#include <cstring>

#include "lzw/lzw.h"
#include "platform/platform.h"
#include "reader/reader.h"

namespace {

constexpr uint8_t kControlLabel = 0xF9;
constexpr uint8_t kApplicationLabel = 0xFF;
constexpr int32_t kFirstEntries = 64;

// The extensions seen since the last image, and the loop block.
struct ImageWalk {
  bool control;         // a graphic control block came since the last image
  uint8_t packed;       // its packed fields: disposal and the transparency flag
  uint16_t delay;       // its delay
  uint8_t transparent;  // its transparent colour index
};

// Reads a sub-block of the given length into block, then the next length.
bool ReadSubBlock(GifHandle *h, uint8_t *block, uint8_t *length) {
  return GifReadExact(h, block, *length) && GifReadExact(h, length, 1);
}

// A graphic control block holds packed fields, a delay and a transparent
// index in its first four bytes; a shorter one says nothing and is passed
// over.
int32_t ReadControl(GifHandle *h, ImageWalk *walk, uint8_t length) {
  uint8_t block[255];
  if (length < 4) return GifSkipSubBlocks(h, length);
  if (!ReadSubBlock(h, block, &length)) return IFF_ERR_READ;
  walk->control = true;
  walk->packed = block[0];
  walk->delay = static_cast<uint16_t>(block[1] | (block[2] << 8));
  walk->transparent = block[3];
  return GifSkipSubBlocks(h, length);
}

// A loop block is an application block named NETSCAPE2.0 or ANIMEXTS1.0
// whose next sub-block is 1 and a 16-bit count; the file's first counts.
int32_t ReadApplication(GifHandle *h, uint8_t length) {
  uint8_t block[255];
  if (length != 11 || h->loopCount >= 0) return GifSkipSubBlocks(h, length);
  if (!ReadSubBlock(h, block, &length)) return IFF_ERR_READ;
  const bool loopName =
      memcmp(block, "NETSCAPE2.0", 11) == 0 || memcmp(block, "ANIMEXTS1.0", 11) == 0;
  if (!loopName || length < 3) return GifSkipSubBlocks(h, length);
  if (!ReadSubBlock(h, block, &length)) return IFF_ERR_READ;
  if (block[0] == 1) h->loopCount = block[1] | (block[2] << 8);
  return GifSkipSubBlocks(h, length);
}

int32_t ReadExtension(GifHandle *h, void *context, uint8_t label, uint8_t length) {
  if (label == kControlLabel) return ReadControl(h, static_cast<ImageWalk *>(context), length);
  if (label == kApplicationLabel) return ReadApplication(h, length);
  return GifSkipSubBlocks(h, length);
}

// Room for one more entry: the table grows by doubling, up to the images
// that can be selected.
bool GrowEntries(GifHandle *h) {
  if (h->imageCount < h->imageSlots) return true;
  const int32_t slots = h->imageSlots == 0 ? kFirstEntries : 2 * h->imageSlots;
  auto *entries = static_cast<GifImageEntry *>(
      PlatformHeapAlloc(static_cast<size_t>(slots) * sizeof(GifImageEntry)));
  if (entries == nullptr) return false;
  if (h->imageCount > 0)
    memcpy(entries, h->images, static_cast<size_t>(h->imageCount) * sizeof(GifImageEntry));
  PlatformHeapFree(h->images);
  h->images = entries;
  h->imageSlots = slots;
  return true;
}

// Counts the image and keeps its start and graphic control; the control
// block belongs to this image only.
int32_t RecordImage(GifHandle *h, void *context, int32_t descriptorAt) {
  auto *walk = static_cast<ImageWalk *>(context);
  if (h->imageCount < kGifImageEntries) {
    if (!GrowEntries(h)) return IFF_ERR_MEMORY;
    GifImageEntry &entry = h->images[h->imageCount];
    entry.descriptor = descriptorAt;
    entry.transparent = walk->control && (walk->packed & 1) ? walk->transparent : -1;
    entry.delay = walk->control ? walk->delay : 0;
    entry.disposal = walk->control ? static_cast<uint8_t>((walk->packed >> 2) & 7) : 0;
  }
  ++h->imageCount;
  walk->control = false;
  return IFF_OK;
}

// Runs the image walk unless it has run; returns its result.
int32_t WalkImages(GifHandle *h) {
  if (h->imageCount >= 0) return h->imageWalk;
  h->imageCount = 0;
  h->loopCount = -1;
  // Without the position the walk could not put the stream back.
  const int32_t saved = h->seekProc(h->hFile, 0, IFFS_CURRENT);
  if (saved < 0) {
    h->imageWalk = IFF_ERR_SEEK;
    return h->imageWalk;
  }
  ImageWalk walk = {};
  h->imageWalk = GifWalkFile(h, ReadExtension, RecordImage, &walk);
  // Rows are read from where the stream stood; a stream left elsewhere would
  // hand out wrong rows, so that failure is the handle's own.
  if (h->seekProc(h->hFile, saved, IFFS_START) != saved) {
    h->lastError = IFF_ERR_SEEK;
    if (h->imageWalk == IFF_OK) h->imageWalk = IFF_ERR_SEEK;
  }
  return h->imageWalk;
}

// A failed move leaves the handle without an image, and without a colour
// table, which may be half replaced: rows and the table are refused until
// another move succeeds.
int32_t FailMove(GifHandle *h, int32_t code) {
  LzwFree(h->codec);
  h->codec = nullptr;
  PlatformHeapFree(h->palette);
  h->palette = nullptr;
  h->paletteBytes = 0;
  h->imageIndex = -1;
  h->rowsReady = 0;
  h->lastError = code;
  return code;
}

// The handle's working storage was released by a failed rewind: only the
// close is left.
bool Released(const GifHandle *h) {
  return h->comment == nullptr;
}

}  // namespace

int32_t GifImageCount(GifHandle *h, int32_t *count) {
  if (Released(h)) return h->lastError ? h->lastError : IFF_ERR_STATE;
  const int32_t rc = WalkImages(h);
  *count = h->imageCount;
  return rc;
}

int32_t GifSelectImage(GifHandle *h, int32_t index, IffImageInfo *info) {
  if (Released(h)) return h->lastError ? h->lastError : IFF_ERR_STATE;
  const int32_t walked = WalkImages(h);
  const int32_t known = h->imageCount < kGifImageEntries ? h->imageCount : kGifImageEntries;
  if (index >= known) return walked != IFF_OK ? walked : IFF_ERR_PARAM;

  const int32_t at = h->images[index].descriptor;
  if (h->seekProc(h->hFile, at, IFFS_START) != at) return FailMove(h, IFF_ERR_SEEK);
  h->streamPos = at;
  const int32_t rc = GifOpenImage(h, false);
  if (rc != IFF_OK) return FailMove(h, rc);
  h->imageIndex = index;
  if (info != nullptr) GifReportInfo(h, info);
  return IFF_OK;
}

int32_t GifGetFrameInfo(GifHandle *h, IffFrameInfo *frame) {
  if (Released(h)) return h->lastError ? h->lastError : IFF_ERR_STATE;
  if (h->imageIndex < 0) return IFF_ERR_STATE;
  const int32_t walked = WalkImages(h);
  if (h->imageIndex >= h->imageCount) return walked != IFF_OK ? walked : IFF_ERR_STATE;
  const GifImageEntry &entry = h->images[h->imageIndex];
  frame->left = h->imageLeft;
  frame->top = h->imageTop;
  frame->screenWidth = h->screenWidth;
  frame->screenHeight = h->screenHeight;
  frame->background = h->background;
  frame->transparent = entry.transparent;
  frame->delay = entry.delay;
  frame->disposal = entry.disposal;
  frame->loopCount = h->loopCount;
  return IFF_OK;
}
