// Creation, release, reset and restart of the codec record.
#include <cstring>

#include "lzw/lzw.h"
#include "platform/platform.h"

void LzwFree(LzwCodec *codec) {
  if (codec == nullptr) return;
  PlatformHeapFree(codec->codeTab);  // a decoder's suffixTab lies in the same block
  PlatformHeapFree(codec->hashTab);
  PlatformHeapFree(codec->stack);
  PlatformLocalFree(codec);
}

void LzwReset(LzwCodec *codec) {
  codec->codeWidth = codec->minBits + 1;
  codec->bitPos = 0;
  codec->depth = 0;
  codec->growLimit =
      (codec->flags & LZW_LSB_FIRST) ? (1 << codec->codeWidth) : (1 << codec->codeWidth) - 1;
}

namespace {

// The tables and state of a decoder about to read a stream. A stream that
// does not begin with a clear code is decoded as if it did: the single-byte
// entries are in place and the first code is a literal.
void StartDecoder(LzwCodec *codec) {
  memset(codec->stack, 0, kLzwStackBytes);
  memset(codec->suffixTab, 0, kLzwMaxCodes);
  for (int32_t i = 0; i < 256; ++i) codec->suffixTab[i] = static_cast<uint8_t>(i);
  for (size_t i = 0; i < static_cast<size_t>(kLzwMaxCodes); ++i) {
    const bool single = i < static_cast<size_t>(codec->clearCode);
    codec->codeTab[2 * i] = single ? 1u << kLzwLengthShift : 0;
    codec->codeTab[2 * i + 1] = kLzwNoCopy;
  }
  codec->nextCode = codec->clearCode + 2;
  codec->afterClear = 1;
  LzwReset(codec);
}

// A decoder as LzwCreate makes it, in the storage it has: every field of
// the last stream forgotten, the tables set up again.
void RestartDecoder(LzwCodec *codec, int32_t minCodeSize) {
  const LzwCodec held = *codec;
  memset(codec, 0, sizeof(*codec));
  codec->flags = held.flags;
  codec->minBits = minCodeSize;
  codec->maxBits = 12;
  codec->clearCode = 1 << minCodeSize;
  codec->codeTab = held.codeTab;
  codec->suffixTab = held.suffixTab;
  codec->stack = held.stack;
  StartDecoder(codec);
}

}  // namespace

void LzwRestart(LzwCodec *codec, int32_t minCodeSize) {
  if (minCodeSize < 2) minCodeSize = 2;
  if ((codec->flags & LZW_ENCODER) == 0) {
    RestartDecoder(codec, minCodeSize);
    return;
  }
  codec->minBits = minCodeSize;
  codec->clearCode = 1 << minCodeSize;
  codec->codeWidth = 0;  // no stream started: the next call begins with a clear code
  codec->bitPos = 0;
  codec->lastByte = 0;
  codec->prevCode = 0;
  codec->nextCode = 0;
  codec->longStrings = 0;
  // The storage may hold the other kind of table: a direct table starts
  // from cleared entries.
  codec->tableTag = 0;
}

LzwCodec *LzwCreate(int32_t flags, int32_t minCodeSize, int32_t maxWidth) {
  if (maxWidth != 12 || minCodeSize > 8 || flags < 0 || flags > 7) return nullptr;
  if (minCodeSize < 2) minCodeSize = 2;
  auto *codec = static_cast<LzwCodec *>(PlatformLocalAlloc(sizeof(LzwCodec)));
  if (codec == nullptr) return nullptr;
  memset(codec, 0, sizeof(*codec));
  codec->flags = flags;
  codec->minBits = minCodeSize;
  codec->maxBits = 12;
  codec->clearCode = 1 << minCodeSize;

  // A decoder keeps two words per code in codeTab and its suffixTab after
  // them (see lzw.h).
  const size_t codeBytes = (flags & LZW_ENCODER)
                               ? sizeof(uint32_t) * static_cast<size_t>(kLzwTableSlots)
                               : static_cast<size_t>(kLzwDecoderTableBytes);
  codec->codeTab = static_cast<uint32_t *>(PlatformHeapAlloc(codeBytes));
  if (codec->codeTab == nullptr) {
    LzwFree(codec);
    return nullptr;
  }
  memset(codec->codeTab, 0, codeBytes);
  if (flags & LZW_ENCODER) {
    codec->hashTab =
        static_cast<uint32_t *>(PlatformHeapAlloc(static_cast<size_t>(kLzwEncoderTableBytes)));
    if (codec->hashTab == nullptr) {
      LzwFree(codec);
      return nullptr;
    }
    codec->codeWidth = 0;
    codec->growLimit = (flags & LZW_LSB_FIRST) ? 1 : 0;
    return codec;
  }
  codec->suffixTab = LzwSuffixTable(codec->codeTab);
  codec->stack = static_cast<uint8_t *>(PlatformHeapAlloc(kLzwStackBytes));
  if (codec->stack == nullptr) {
    LzwFree(codec);
    return nullptr;
  }
  StartDecoder(codec);
  return codec;
}
