// LZW encoding of GIF image data, resumable across calls: the string table,
// the current prefix, the code width and a partly filled output byte stay in
// the codec, so the outputs of successive calls, put one after the other,
// form one code stream.
//
// The string table is an open-addressing hash of kLzwTableSlots slots keyed
// by (prefix code, next byte), with a fixed secondary step. Codes are
// gathered in a 64-bit accumulator held in registers and stored four whole
// bytes at a time; the bytes left at the end of a call are stored one by one,
// and the byte at the final position is always written (its filled bits, or
// 0), so that exactly the bytes that the code stream reaches are touched.
#include <cstring>

#include "lzw/lzw.h"

namespace {

constexpr uint32_t kEmptySlot = 0xFFFFFFFFu;
constexpr auto kSlots = static_cast<uint32_t>(kLzwTableSlots);

inline void LzwClearHash(uint32_t *hashTab) {
  memset(hashTab, 0xFF, sizeof(uint32_t) * kLzwTableSlots);
}

// Packs codes into whole bytes. Least significant bit first, pending bits
// sit at the bottom of acc_ and the oldest bit is bit 0; most significant bit
// first, the pending bits are the low bits_ bits of acc_ with the oldest bit
// highest (anything above them is stale and ignored).
template <bool kLsbFirst>
class BitSink {
 public:
  // Continues a byte of which the first `filled` bits are in `partial`.
  BitSink(uint8_t *out, uint32_t partial, int32_t filled) : pos_(out), bits_(filled) {
    if (kLsbFirst) {
      acc_ = partial & ((1u << filled) - 1u);
    } else {
      acc_ = (partial & 0xFFu) >> (8 - filled);
    }
  }

  // Appends a code of `width` bits; the code must be below 2^width.
  inline void Put(uint32_t code, int32_t width) {
    if (kLsbFirst) {
      acc_ |= static_cast<uint64_t>(code) << bits_;
    } else {
      acc_ = (acc_ << width) | code;
    }
    bits_ += width;
    if (bits_ >= 32) {
      // Four complete bytes; at most 11 bits stay pending.
      if (kLsbFirst) {
        const auto v = static_cast<uint32_t>(acc_);
        pos_[0] = static_cast<uint8_t>(v);
        pos_[1] = static_cast<uint8_t>(v >> 8);
        pos_[2] = static_cast<uint8_t>(v >> 16);
        pos_[3] = static_cast<uint8_t>(v >> 24);
        acc_ >>= 32;
      } else {
        const auto v = static_cast<uint32_t>(acc_ >> (bits_ - 32));
        pos_[0] = static_cast<uint8_t>(v >> 24);
        pos_[1] = static_cast<uint8_t>(v >> 16);
        pos_[2] = static_cast<uint8_t>(v >> 8);
        pos_[3] = static_cast<uint8_t>(v);
      }
      pos_ += 4;
      bits_ -= 32;
    }
  }

  // Stores the remaining complete bytes and then the byte at the new
  // position: the filled bits with the unfilled ones 0, or 0 when none is
  // filled. Returns that byte; the position and bit count stay readable.
  uint8_t Finish() {
    while (bits_ >= 8) {
      if (kLsbFirst) {
        *pos_++ = static_cast<uint8_t>(acc_);
        acc_ >>= 8;
      } else {
        *pos_++ = static_cast<uint8_t>(acc_ >> (bits_ - 8));
      }
      bits_ -= 8;
    }
    uint8_t partial = 0;
    if (bits_ > 0) {
      partial = kLsbFirst ? static_cast<uint8_t>(acc_ & ((1u << bits_) - 1u))
                          : static_cast<uint8_t>((acc_ << (8 - bits_)) & 0xFFu);
    }
    *pos_ = partial;
    return partial;
  }

  uint8_t *pos() const { return pos_; }
  int32_t bits() const { return bits_; }

 private:
  uint8_t *pos_;
  uint64_t acc_ = 0;
  int32_t bits_;
};

template <bool kLsbFirst>
int32_t Encode(LzwCodec *c, uint8_t *out, const uint8_t *in, int32_t count, bool final) {
  const uint8_t *end = in + count;
  const auto clearCode = static_cast<uint32_t>(c->clearCode);
  // Index bytes are taken modulo 2^minBits, so a byte that the image depth
  // cannot hold never turns into a clear, end or table code.
  const uint32_t byteMask = clearCode - 1u;
  const int32_t growLimit = c->growLimit;
  // The table is cleared while nextCode is still short of the value at which
  // the codes would widen past 12 bits, the end code's widening included.
  const int32_t clearAt = (1 << c->maxBits) + growLimit - 2;
  uint32_t *const hashTab = c->hashTab;
  uint32_t *const codeTab = c->codeTab;

  int32_t width;
  int32_t nextCode;
  uint32_t prefix;
  const bool start = (c->flags & LZW_COMPLETE) != 0 || c->codeWidth == 0;
  BitSink<kLsbFirst> sink(out, start ? 0u : static_cast<uint32_t>(c->lastByte),
                          start ? 0 : c->bitPos);
  if (start) {
    width = c->minBits + 1;
    nextCode = c->clearCode + 2;
    LzwClearHash(hashTab);
    sink.Put(clearCode, width);
    prefix = *in++ & byteMask;
  } else {
    width = c->codeWidth;
    nextCode = c->nextCode;
    prefix = static_cast<uint32_t>(c->prevCode);
  }
  int32_t growAt = (1 << width) + growLimit;

  for (; in < end; ++in) {
    // prefix < 4096 and b < 256: the slot lies below 4096, and the key never
    // has all bits set, the mark of an empty slot.
    const uint32_t b = *in & byteMask;
    const uint32_t key = (b << 12) + prefix;
    uint32_t i = (b << 4) ^ prefix;
    uint32_t held = hashTab[i];
    if (held == key) {
      prefix = codeTab[i];
      continue;
    }
    if (held != kEmptySlot) {
      const uint32_t step = i == 0 ? 1u : kSlots - i;
      do {
        i = i >= step ? i - step : i + (kSlots - step);
        held = hashTab[i];
      } while (held != key && held != kEmptySlot);
      if (held == key) {
        prefix = codeTab[i];
        continue;
      }
    }
    // A new string: hand out its prefix and give it the next code.
    sink.Put(prefix, width);
    codeTab[i] = static_cast<uint32_t>(nextCode);
    hashTab[i] = key;
    ++nextCode;
    if (nextCode == growAt) {
      ++width;
      growAt = (1 << width) + growLimit;
    }
    if (nextCode == clearAt) {
      sink.Put(clearCode, width);
      width = c->minBits + 1;
      nextCode = c->clearCode + 2;
      growAt = (1 << width) + growLimit;
      LzwClearHash(hashTab);
    }
    prefix = b;
  }

  if (final) {
    sink.Put(prefix, width);
    // The decoder adds an entry on reading this last code and may widen
    // before the end code.
    if (nextCode == (1 << width) + growLimit - 1) ++width;
    sink.Put(clearCode + 1u, width);
  } else {
    c->prevCode = static_cast<int32_t>(prefix);
  }
  const uint8_t partial = sink.Finish();
  c->codeWidth = width;
  c->nextCode = nextCode;
  c->bitPos = sink.bits();
  c->lastByte = partial;
  c->outPos = sink.pos();
  const auto done = static_cast<int32_t>(sink.pos() - out);
  return done + (final && sink.bits() > 0 ? 1 : 0);
}

// A call that would start a stream without a first byte. Not final: nothing
// is started (the next call with input starts the stream) and only the 0 at
// out[0] is written. Final: an empty stream, the clear code and the end code.
template <bool kLsbFirst>
int32_t EncodeNothing(LzwCodec *c, uint8_t *out, bool final) {
  out[0] = 0;
  if (!final) return 0;
  const auto clearCode = static_cast<uint32_t>(c->clearCode);
  const int32_t width = c->minBits + 1;
  BitSink<kLsbFirst> sink(out, 0, 0);
  sink.Put(clearCode, width);
  sink.Put(clearCode + 1u, width);
  c->lastByte = sink.Finish();
  c->codeWidth = width;
  c->nextCode = c->clearCode + 2;
  c->bitPos = sink.bits();
  c->outPos = sink.pos();
  return static_cast<int32_t>(sink.pos() - out) + (sink.bits() > 0 ? 1 : 0);
}

}  // namespace

int32_t LzwEncode(LzwCodec *codec, uint8_t *out, const uint8_t *in, int32_t count, int32_t final) {
  if (count < 0) count = 0;
  const bool isFinal = final != 0 || (codec->flags & LZW_COMPLETE) != 0;
  const bool start = (codec->flags & LZW_COMPLETE) != 0 || codec->codeWidth == 0;
  if (codec->flags & LZW_LSB_FIRST) {
    if (start && count == 0) return EncodeNothing<true>(codec, out, isFinal);
    return Encode<true>(codec, out, in, count, isFinal);
  }
  if (start && count == 0) return EncodeNothing<false>(codec, out, isFinal);
  return Encode<false>(codec, out, in, count, isFinal);
}
