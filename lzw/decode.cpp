// LZW decoding, resumable anywhere: pending string bytes wait on the stack,
// a partly consumed input byte is passed again with bitPos saying how much of
// it is used, and a code cut off by the end of the input is read again whole
// by the next call.
#include "lzw/lzw.h"

namespace {

// Reads codes from in[0..inCount) starting bitPos bits into in[0]. Bits are
// loaded a byte at a time and only as a code needs them, so nothing past
// inCount is ever touched.
template <bool kLsbFirst>
class BitReader {
 public:
  BitReader(const uint8_t *in, int32_t inCount, int32_t bitPos)
      : in_(in), count_(inCount), startBit_(bitPos) {
    if (bitPos > 0 && inCount > 0) {
      acc_ = kLsbFirst ? static_cast<uint32_t>(in[0] >> bitPos) : (in[0] & (0xFFu >> bitPos));
      bits_ = 8 - bitPos;
      pos_ = 1;
    }
  }

  // Stores the next code of the given width; false when the input runs out.
  bool Read(int32_t width, int32_t *code) {
    while (bits_ < width) {
      if (pos_ >= count_) return false;
      if (kLsbFirst) {
        acc_ |= static_cast<uint32_t>(in_[pos_++]) << bits_;
      } else {
        acc_ = (acc_ << 8) | in_[pos_++];
      }
      bits_ += 8;
    }
    uint32_t mask = (1u << width) - 1;
    if (kLsbFirst) {
      *code = static_cast<int32_t>(acc_ & mask);
      acc_ >>= width;
      bits_ -= width;
    } else {
      bits_ -= width;
      *code = static_cast<int32_t>((acc_ >> bits_) & mask);
      acc_ &= (1u << bits_) - 1;
    }
    return true;
  }

  // Absolute position of the next unread bit, counted from bit 0 of in[0].
  // With no byte loaded nothing was consumed, and the bit position stands.
  int32_t NextBit() const { return pos_ == 0 ? startBit_ : pos_ * 8 - bits_; }

 private:
  const uint8_t *in_;
  int32_t count_;
  int32_t startBit_;
  int32_t pos_ = 0;
  uint32_t acc_ = 0;
  int32_t bits_ = 0;
};

void StartTable(LzwCodec *c) {
  for (int32_t i = 0; i < 256; ++i) {
    c->codeTab[i] = 0;
    c->suffixTab[i] = static_cast<uint8_t>(i);
  }
  c->nextCode = c->clearCode + 2;
  c->afterClear = 1;
  LzwReset(c);
}

template <bool kLsbFirst>
int32_t Decode(LzwCodec *c, uint8_t *out, const uint8_t *in, int32_t outCount, int32_t inCount) {
  int32_t written = 0;
  uint8_t *stack = c->stack;
  int32_t depth = c->depth;
  while (depth > 0 && written < outCount) out[written++] = stack[--depth];
  c->depth = depth;
  if (written == outCount) {
    c->outDone = written;
    return 0;
  }

  BitReader<kLsbFirst> reader(in, inCount, c->bitPos);
  const int32_t clearCode = c->clearCode;
  const int32_t endCode = clearCode + 1;
  const uint32_t *codeTab = c->codeTab;
  const uint8_t *suffixTab = c->suffixTab;
  int32_t width = c->codeWidth;
  int32_t nextCode = c->nextCode;
  int32_t growLimit = c->growLimit;
  int32_t prevCode = c->prevCode;
  int32_t lastByte = c->lastByte;
  int32_t result = 0;

  int32_t code;
  while (written < outCount && reader.Read(width, &code)) {
    if (code == endCode) {
      c->ended = 1;
      break;
    }
    if (code == clearCode) {
      StartTable(c);
      width = c->codeWidth;
      nextCode = c->nextCode;
      growLimit = c->growLimit;
      continue;
    }
    if (c->afterClear) {
      // The first code of a table is taken as a pixel value as it stands.
      c->afterClear = 0;
      prevCode = code;
      lastByte = code & 0xFF;
      out[written++] = static_cast<uint8_t>(lastByte);
      continue;
    }
    int32_t incoming = code;
    if (code >= nextCode) {
      stack[depth++] = static_cast<uint8_t>(lastByte);
      code = prevCode;
    }
    while (code >= clearCode) {
      if (depth >= kLzwStackBytes) {
        result = -1;
        break;
      }
      stack[depth++] = suffixTab[code];
      code = static_cast<int32_t>(codeTab[code]);
    }
    if (result < 0 || depth >= kLzwStackBytes) {
      result = -1;
      break;
    }
    lastByte = suffixTab[code];
    stack[depth++] = static_cast<uint8_t>(lastByte);
    while (depth > 0 && written < outCount) out[written++] = stack[--depth];
    if (nextCode < kLzwMaxCodes) {
      c->codeTab[nextCode] = static_cast<uint32_t>(prevCode);
      c->suffixTab[nextCode] = static_cast<uint8_t>(lastByte);
      ++nextCode;
      if (nextCode == growLimit && width < 12) {
        growLimit += 1 << width;
        ++width;
      }
    }
    prevCode = incoming;
  }

  c->codeWidth = width;
  c->nextCode = nextCode;
  c->growLimit = growLimit;
  c->prevCode = prevCode;
  c->lastByte = lastByte;
  c->depth = depth;
  c->outDone = written;
  int32_t nextBit = reader.NextBit();
  c->bitPos = nextBit & 7;
  c->inPos = in + (nextBit >> 3);
  if (result < 0) {
    c->failed = 1;
    return -1;
  }
  return nextBit >> 3;
}

}  // namespace

int32_t LzwDecode(LzwCodec *codec, uint8_t *out, const uint8_t *in, int32_t outCount,
                  int32_t inCount) {
  if (codec->flags & LZW_COMPLETE) {
    LzwReset(codec);
    codec->afterClear = 1;
    codec->ended = 0;
    codec->failed = 0;
  }
  codec->outDone = 0;
  if (codec->failed) return -1;
  if (codec->ended || outCount <= 0) return 0;
  if (inCount < 0) inCount = 0;
  if (codec->flags & LZW_LSB_FIRST) return Decode<true>(codec, out, in, outCount, inCount);
  return Decode<false>(codec, out, in, outCount, inCount);
}
