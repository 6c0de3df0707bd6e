// LZW decoding, resumable anywhere: pending string bytes wait on the stack,
// a partly consumed input byte is passed again with bitPos saying how much of
// it is used, and a code cut off by the end of the input is read again whole
// by the next call.
//
// Speed comes from not walking prefix chains: every entry whose string is
// known (built from single bytes through entries of the current table) keeps
// in codeTab its length and where a whole copy of it was last written
// during the current call; the string is then copied from there. An
// entry whose copy lies in an earlier call is written backwards along its
// chain, straight into the output, and then serves as a copy itself. Strings
// that do not fit the output, and entries of damaged streams whose strings
// are not known, take the byte stack exactly as a textbook decoder does.
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "lzw/lzw.h"

namespace {

// codeTab entries of a decoder: the prefix code in the low 12 bits, the
// length of the entry's string above them. A string that is not known has a
// length of kUnknownLength or more; adding a byte keeps it so, and it never
// fits the room of a call, which is below kPieceBytes.
constexpr int32_t kLengthShift = kLzwLengthShift;
constexpr uint32_t kPrefixMask = (1u << kLengthShift) - 1;
constexpr int32_t kUnknownLength = 1 << 19;

// Positions count on the running count outMark. A copy is usable when
// it lies in the current call, that is less than written bytes after the
// call's start. A call writes less than kPieceBytes, and outMark is brought
// back to 0 (with every position made unusable) before it passes
// kMarkLimit, so an old position can never look like one of the current call.
constexpr int32_t kPieceBytes = kUnknownLength - 1;
constexpr uint32_t kMarkLimit = 1u << 30;

// The two words of a code in a decoder's codeTab (see lzw.h).
inline uint32_t &EntryWord(uint32_t *table, int32_t code) {
  return table[2 * static_cast<size_t>(code)];
}
inline uint32_t &CopyWord(uint32_t *table, int32_t code) {
  return table[2 * static_cast<size_t>(code) + 1];
}
// The entry word of a string: the code of its prefix and its length.
inline uint32_t EntryOf(int32_t prefix, int32_t length) {
  return static_cast<uint32_t>(prefix) | (static_cast<uint32_t>(length) << kLengthShift);
}
// The entry word of the string of `code`, whose own word is `word`, and one
// more byte: one byte longer, with code as its prefix.
inline uint32_t EntryAfter(uint32_t word, int32_t code) {
  return (word | kPrefixMask) + 1 + static_cast<uint32_t>(code);
}

// True when code stands for a string: a single byte or an entry of the
// table, neither the clear code nor the end code (one unsigned comparison
// takes both out).
inline bool IsString(int32_t code, int32_t nextCode, int32_t clearCode) {
  return code < nextCode && static_cast<uint32_t>(code - clearCode) > 1;
}

// The bit reader's accumulator is a machine word: 64 bits where registers
// hold them, 32 bits on 32-bit builds, where a 64-bit shift or merge takes
// several instructions and two registers of the few there are. A word merge
// brings at least 56 or 24 bits, two codes of 12 bits or more.
using BitWord = std::conditional_t<sizeof(void *) >= 8, uint64_t, uint32_t>;
constexpr int32_t kWordBytes = static_cast<int32_t>(sizeof(BitWord));
constexpr int32_t kWordBits = 8 * kWordBytes;

inline uint32_t ByteSwap(uint32_t v) {
  return __builtin_bswap32(v);
}
inline uint64_t ByteSwap(uint64_t v) {
  return __builtin_bswap64(v);
}

inline BitWord LoadWord(const uint8_t *p, bool lsbFirst) {
  BitWord v;
  memcpy(&v, p, sizeof(v));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  if (lsbFirst) v = ByteSwap(v);
#else
  if (!lsbFirst) v = ByteSwap(v);
#endif
  return v;
}

// Reads codes from in[0..inCount) starting bitPos bits into in[0]. Whole
// words are loaded while a word's bytes remain, then single bytes, and only
// bits handed out count as consumed, so nothing past inCount is touched.
template <bool kLsbFirst>
class BitReader {
 public:
  BitReader(const uint8_t *in, int32_t inCount, int32_t bitPos)
      : in_(in), at_(in), end_(in + inCount), startBit_(bitPos) {
    if (bitPos > 0 && inCount > 0) {
      acc_ = kLsbFirst ? static_cast<BitWord>(in[0] >> bitPos) : (in[0] & (0xFFu >> bitPos));
      bits_ = 8 - bitPos;
      at_ = in + 1;
    }
  }

  // Makes at least width bits available; false when the input runs out.
  // While a word's bytes remain they are merged as one word; near the end
  // of the input bytes come one at a time.
  bool Fill(int32_t width) {
    if (bits_ >= width) return true;
    if (end_ - at_ >= kWordBytes) {
      MergeWord();
      return true;
    }
    while (bits_ < width) {
      if (at_ >= end_) return false;
      if (kLsbFirst) {
        acc_ |= static_cast<BitWord>(*at_++) << bits_;
      } else {
        acc_ = (acc_ << 8) | *at_++;
      }
      bits_ += 8;
    }
    return true;
  }

  // Makes at least width bits available from whole words only; false, with
  // nothing changed, when fewer than a word's bytes remain and a load is needed.
  bool FillWord(int32_t width) {
    if (bits_ >= width) return true;
    if (end_ - at_ < kWordBytes) return false;
    MergeWord();
    return true;
  }

  // The next code of width bits; Fill(width) must have succeeded.
  int32_t Take(int32_t width) {
    const BitWord mask = (BitWord{1} << width) - 1;
    bits_ -= width;
    if (kLsbFirst) {
      const auto code = static_cast<int32_t>(acc_ & mask);
      acc_ >>= width;
      return code;
    }
    return static_cast<int32_t>((acc_ >> bits_) & mask);
  }

  // Where the next unread bit lies: *bit bits (0..7) into the byte returned.
  // The whole bytes in the accumulator are given back, so that codes can be
  // read from the input itself and the reader set there again with SetNext.
  const uint8_t *NextByte(int32_t *bit) const {
    const int32_t back = (bits_ + 7) >> 3;
    *bit = back * 8 - bits_;
    return at_ - back;
  }

  // The bytes of the input from p (at or after NextByte's) to its end.
  ptrdiff_t BytesFrom(const uint8_t *p) const { return end_ - p; }

  // Goes on reading at bit bit (0..7) of p, which is at or after the byte
  // NextByte gave and inside the input when bit is above 0.
  void SetNext(const uint8_t *p, int32_t bit) {
    acc_ = 0;
    bits_ = 0;
    at_ = p;
    if (bit > 0) {
      acc_ = kLsbFirst ? static_cast<BitWord>(p[0] >> bit) : (p[0] & (0xFFu >> bit));
      bits_ = 8 - bit;
      at_ = p + 1;
    }
  }

  // Absolute position of the next unread bit, counted from bit 0 of in[0].
  // With no byte loaded nothing was consumed, and the bit position stands.
  int32_t NextBit() const {
    return at_ == in_ ? startBit_ : static_cast<int32_t>(at_ - in_) * 8 - bits_;
  }

 private:
  // Merges the word at at_ (whose bytes must be there) into the
  // accumulator: the whole bytes that fit.
  void MergeWord() {
    const BitWord word = LoadWord(at_, kLsbFirst);
    const int32_t bytes = (kWordBits - 1 - bits_) >> 3;
    if (kLsbFirst) {
      acc_ |= word << bits_;
    } else {
      acc_ = (acc_ << (bytes * 8)) | (word >> (kWordBits - bytes * 8));
    }
    at_ += bytes;
    bits_ += bytes * 8;
  }

  // The loops use only at_, end_ and the accumulator: in_ and startBit_
  // serve NextBit once a call ends.
  const uint8_t *in_;
  const uint8_t *at_;
  const uint8_t *end_;
  int32_t startBit_;
  BitWord acc_ = 0;
  int32_t bits_ = 0;
};

void StartTable(LzwCodec *c) {
  for (int32_t i = 0; i < 256; ++i) {
    EntryWord(c->codeTab, i) = i < c->clearCode ? 1u << kLengthShift : 0;
    c->suffixTab[i] = static_cast<uint8_t>(i);
  }
  c->nextCode = c->clearCode + 2;
  c->afterClear = 1;
  LzwReset(c);
}

// How many of the bytes the caller keeps before out can be used: none for a
// count below 1, and no more than outMark has counted since it was last
// brought back to 0.
inline int32_t KeptBytes(int32_t kept, uint32_t outMark) {
  if (kept <= 0) return 0;
  return static_cast<uint32_t>(kept) < outMark ? kept : static_cast<int32_t>(outMark);
}

struct Block16 {
  uint64_t half[2];
};

template <typename Word>
inline void MoveWord(uint8_t *dst, const uint8_t *src) {
  Word word;
  memcpy(&word, src, sizeof(word));
  memcpy(dst, &word, sizeof(word));
}

// Copies length bytes, one to four words of Word, in four word moves whose
// places are chosen without a branch: at 0, one word on, two words on (each
// held back to the last place when the string is shorter) and the last word.
template <typename Word>
inline void FourMoves(uint8_t *dst, const uint8_t *src, int32_t length) {
  constexpr auto kWord = static_cast<int32_t>(sizeof(Word));
  const int32_t last = length - kWord;
  const int32_t second = last < kWord ? last : kWord;
  const int32_t third = last < 2 * kWord ? last : 2 * kWord;
  MoveWord<Word>(dst, src);
  MoveWord<Word>(dst + second, src + second);
  MoveWord<Word>(dst + third, src + third);
  MoveWord<Word>(dst + last, src + last);
}

// Copies length bytes from src to dst, src + length <= dst; exactly length
// bytes are written, in moves whose places are chosen without a branch (they
// may overlap). Which lengths share a kind of move decides how often the
// branches between the kinds guess wrong, so there are two layouts: for
// short strings (noisy pictures, mostly 1 to 5 bytes), 2 to 8 bytes take four
// two-byte moves; for longer ones (smooth or flat pictures), 4 to 16 bytes
// take four four-byte moves. Long strings take sixteen-byte moves.
template <bool kLongStrings>
inline void CopyString(uint8_t *dst, const uint8_t *src, int32_t length) {
  if (!kLongStrings && length <= 8) {
    if (length == 1) {
      dst[0] = src[0];
      return;
    }
    FourMoves<uint16_t>(dst, src, length);
    return;
  }
  if (kLongStrings && length <= 16) {
    if (length <= 3) {
      dst[0] = src[0];
      dst[length >> 1] = src[length >> 1];
      dst[length - 1] = src[length - 1];
      return;
    }
    FourMoves<uint32_t>(dst, src, length);
    return;
  }
  if (length <= 16) {
    MoveWord<uint64_t>(dst, src);
    MoveWord<uint64_t>(dst + length - 8, src + length - 8);
    return;
  }
  int32_t at = 0;
  for (; at + 16 < length; at += 16) MoveWord<Block16>(dst + at, src + at);
  MoveWord<Block16>(dst + length - 16, src + length - 16);
}

// The fast copy may write up to kSpillBytes - 1 bytes past the end of a
// string, which the next strings overwrite. A call that stops early must
// leave the caller's bytes past its output as they were, so the bytes that
// a fast copy may reach are kept first (SpillKeep) and put back at the end,
// unless the caller lets the decoder overwrite them (codec->scratch).
template <bool kLongStrings>
constexpr int32_t kSpillBytes = kLongStrings ? 32 : 16;
constexpr int32_t kKeepBytes = 512;

struct SpillKeep {
  int32_t from;  // keep[0] is the caller's byte at out[from]
  int32_t end;   // kept up to out[end]; fast copies stay below it
  uint8_t bytes[kKeepBytes];
};

// Moves the kept window to start at written: the bytes still ahead of
// written are moved down, the rest are read from out, where no copy has
// reached yet.
inline void KeepAhead(SpillKeep *keep, const uint8_t *out, int32_t written, int32_t outCount) {
  const int32_t held = keep->end > written ? keep->end - written : 0;
  if (held > 0) {
    memmove(keep->bytes, keep->bytes + (written - keep->from), static_cast<size_t>(held));
  }
  const int32_t end = outCount - written < kKeepBytes ? outCount : written + kKeepBytes;
  if (end - written > held) {
    memcpy(keep->bytes + held, out + written + held, static_cast<size_t>(end - written - held));
  }
  keep->from = written;
  keep->end = end;
}

// Copies length bytes from src to dst, src + length <= dst, in steps of
// kStep bytes (32 or 64), writing up to kStep - 1 bytes more. The bytes read
// past the string's end are only ever written past it.
template <int32_t kStep>
inline void SpillSteps(uint8_t *dst, const uint8_t *src, int32_t length) {
  int32_t at = 0;
  do {
    MoveWord<Block16>(dst + at, src + at);
    MoveWord<Block16>(dst + at + 16, src + at + 16);
    if (kStep == 64) {
      MoveWord<Block16>(dst + at + 32, src + at + 32);
      MoveWord<Block16>(dst + at + 48, src + at + 48);
    }
    at += kStep;
  } while (at < length);
}

// Copies length bytes from src to dst, src + length <= dst, writing up to
// kSpillBytes - 1 bytes more: for short strings one sixteen-byte move for up
// to sixteen bytes, for long ones steps of thirty-two bytes, so that the mix
// of common lengths costs no branch.
template <bool kLongStrings>
inline void SpillString(uint8_t *dst, const uint8_t *src, int32_t length) {
  constexpr int32_t kFirst = kSpillBytes<kLongStrings>;
  if (kLongStrings) {
    SpillSteps<kFirst>(dst, src, length);
    return;
  }
  MoveWord<Block16>(dst, src);
  if (__builtin_expect(length > kFirst, 0)) {
    int32_t at = kFirst;
    for (; at + 16 < length; at += 16) MoveWord<Block16>(dst + at, src + at);
    MoveWord<Block16>(dst + length - 16, src + length - 16);
  }
}

// SpillString of a short-string stream out of line, for the strings above
// sixteen bytes that the loop of noisy pictures meets now and then: it keeps
// that loop free of the longer copy's registers.
__attribute__((noinline)) void SpillLongString(uint8_t *dst, const uint8_t *src, int32_t length) {
  SpillString<false>(dst, src, length);
}

// Writes the string of an entry of known length at out + written, backwards
// along its chain (length - 1 steps lead to a single byte), until an entry
// on the way has a copy in this call: the rest is then copied from there.
// Every entry passed over gets the new copy as its own.
template <bool kLongStrings>
inline void WriteChain(uint8_t *out, int32_t written, uint32_t base, uint32_t *table,
                       const uint8_t *suffixTab, int32_t code, int32_t length) {
  uint8_t *dst = out + written;
  const uint32_t here = base + static_cast<uint32_t>(written);
  for (int32_t at = length - 1; at > 0; --at) {
    const uint32_t from = CopyWord(table, code) - base;
    if (from < static_cast<uint32_t>(written)) {
      CopyString<kLongStrings>(dst, out + from, at + 1);
      return;
    }
    CopyWord(table, code) = here;
    dst[at] = suffixTab[code];
    code = static_cast<int32_t>(EntryWord(table, code) & kPrefixMask);
  }
  dst[0] = suffixTab[code];
  CopyWord(table, code) = here;
}

// The state that RunCopies carries on: the code at hand and the previous one.
struct CopyRun {
  int32_t written;
  int32_t nextCode;
  int32_t prevCode;
  int32_t prevLength;
  int32_t code;
};

// The code of width bits (mask = 2^width - 1) at bit pos of in, read from
// the four bytes at its first bit's byte, which must be inside the input.
template <bool kLsbFirst>
inline int32_t CodeAt(const uint8_t *in, uint32_t pos, int32_t width, uint32_t mask) {
  uint32_t word;
  memcpy(&word, in + (pos >> 3), sizeof(word));
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  if (kLsbFirst) word = ByteSwap(word);
#else
  if (!kLsbFirst) word = ByteSwap(word);
#endif
  if (kLsbFirst) return static_cast<int32_t>((word >> (pos & 7)) & mask);
  return static_cast<int32_t>((word << (pos & 7)) >> (32 - width));
}

// Bytes of input a RunCopies call reads codes from at most, so that its bit
// positions fit 32 bits.
constexpr ptrdiff_t kRunInputBytes = 1 << 24;

// The codes that a loop may read at their bit position from the reader's
// next unread bit on: returns the byte that the position pos counts from and
// sets codesLeft to how many codes of width bits, one after the other, have
// four input bytes at their first bit's byte (and lie within
// kRunInputBytes, so that the positions fit 32 bits).
template <bool kLsbFirst>
inline const uint8_t *CodesAhead(const BitReader<kLsbFirst> &bits, int32_t width, uint32_t *pos,
                                 int32_t *codesLeft) {
  int32_t bit;
  const uint8_t *const in = bits.NextByte(&bit);
  const ptrdiff_t inBytes = bits.BytesFrom(in);
  const ptrdiff_t readable = inBytes - 3 < kRunInputBytes ? inBytes - 3 : kRunInputBytes;
  const int32_t readableBits = readable > 0 ? static_cast<int32_t>(readable) * 8 - bit : 0;
  *codesLeft = readableBits > 0 ? (readableBits + width - 1) / width : 0;
  *pos = static_cast<uint32_t>(bit);
  return in;
}

// The entry count at which a loop that adds one entry per code and reads
// the next code after each string stops: fastEnd, or the entry after the
// last of the codesLeft codes it may read, whichever comes first.
inline int32_t StopCode(int32_t startCode, int32_t fastEnd, int32_t codesLeft) {
  return fastEnd - startCode - 1 < codesLeft ? fastEnd : startCode + 1 + codesLeft;
}

// Hands a loop's state back to the caller, the reader set at bit pos of in
// (prevEntry is the word of the entry that the previous string gives), and
// returns taken.
template <bool kLsbFirst>
inline bool EndRun(BitReader<kLsbFirst> *bits, const uint8_t *in, uint32_t pos, CopyRun *run,
                   int32_t written, int32_t nextCode, uint32_t prevEntry, int32_t code,
                   bool taken) {
  bits->SetNext(in + (pos >> 3), static_cast<int32_t>(pos & 7));
  run->written = written;
  run->nextCode = nextCode;
  run->prevCode = static_cast<int32_t>(prevEntry & kPrefixMask);
  run->prevLength = static_cast<int32_t>(prevEntry >> kLengthShift) - 1;
  run->code = code;
  return taken;
}

// The common case in a loop of its own, which keeps few values live: codes
// of entries with a copy in this call that fits the kept window (below
// spillLimit), while the table takes entries without a change of width
// (nextCode stays below fastEnd). Returns true when it stops at a code it
// leaves to the caller (run->code), false when it stops before reading one:
// always when the output comes within kSpillBytes of spillLimit, which may
// be the end of the room.
//
// The previous string lies right before written, which gives its position,
// and the new string's first byte is read from the copy source. The clear
// and end codes never have a copy (they are nobody's prefix and are never
// written), so the copy test leaves them to the caller too. Codes are read
// from the input bytes at their bit position, which is the only state of
// the code reader, while four bytes remain at the position.
template <bool kLsbFirst>
__attribute__((noinline)) bool RunCopies(BitReader<kLsbFirst> *bits, CopyRun *run,
                                         uint32_t *codeTab, uint8_t *out, uint32_t base,
                                         int32_t spillLimit, int32_t fastEnd, int32_t width) {
  constexpr int32_t kShort = kSpillBytes<false>;
  uint8_t *const suffixTab = LzwSuffixTable(codeTab);
  uint32_t pos;
  int32_t codesLeft;
  const uint8_t *const in = CodesAhead(*bits, width, &pos, &codesLeft);
  const int32_t startCode = run->nextCode;
  // Each string adds one entry and is followed by one code of width bits, and
  // a string of up to kShort bytes moves written on by at most kShort. So the
  // entry count alone says when to stop: at fastEnd, at the first code
  // without four bytes at its position, or when kShort more bytes could pass
  // shortLimit, whichever comes first. A longer string brings the stop nearer.
  const int32_t shortLimit = spillLimit - kShort;
  int32_t written = run->written;
  // How many more short strings fit from a point of the output on.
  const auto shortRoom = [shortLimit](int32_t at) {
    return at <= shortLimit ? (shortLimit - at) / kShort : -1;
  };
  const int32_t room = shortRoom(written);
  int32_t stopCode = StopCode(startCode, fastEnd, codesLeft);
  if (stopCode > startCode + 1 + room) stopCode = startCode + 1 + room;
  const uint32_t mask = (1u << width) - 1;
  int32_t nextCode = startCode;
  int32_t code = run->code;
  // What the previous string gives the next entry: its codeTab word (the
  // previous code, one byte longer) and where it begins, which is its copy.
  // They are written only with the entry's last byte: a slot past the
  // table keeps what it held, which damaged streams may read.
  uint32_t prevEntry = EntryOf(run->prevCode, run->prevLength + 1);
  uint32_t prevStart = base + static_cast<uint32_t>(written - run->prevLength);
  bool taken = true;
  for (;;) {
    if (code >= nextCode) break;
    const uint32_t word = EntryWord(codeTab, code);
    const uint32_t at = CopyWord(codeTab, code) - base;
    if (at >= static_cast<uint32_t>(written)) break;
    const auto length = static_cast<int32_t>(word >> kLengthShift);
    const uint8_t *const src = out + at;
    uint8_t *const dst = out + written;
    if (__builtin_expect(length > kShort, 0)) {
      if (length > spillLimit - written) break;
      SpillLongString(dst, src, length);
      const int32_t roomAfter = shortRoom(written + length);
      if (stopCode > nextCode + 2 + roomAfter) stopCode = nextCode + 2 + roomAfter;
    } else {
      MoveWord<Block16>(dst, src);
    }
    suffixTab[nextCode] = src[0];
    EntryWord(codeTab, nextCode) = prevEntry;
    CopyWord(codeTab, nextCode) = prevStart;
    ++nextCode;
    prevEntry = EntryAfter(word, code);
    prevStart = base + static_cast<uint32_t>(written);
    written += length;
    if (nextCode >= stopCode) {
      taken = false;
      break;
    }
    code = CodeAt<kLsbFirst>(in, pos, width, mask);
    pos += static_cast<uint32_t>(width);
  }
  return EndRun(bits, in, pos, run, written, nextCode, prevEntry, code, taken);
}

// The common case of streams of long strings in a loop of its own, as
// RunCopies is for short ones: codes of entries with a copy in this call
// that fits below spillLimit, and the code of the entry being defined (the
// previous string and its own first byte), while the table takes entries
// without a change of width (nextCode stays below fastEnd). The entry
// being defined is written before its code can come, with the previous
// string's first byte as its last: that is its string when its code comes,
// and the byte is set right once the next string's first byte is known. Its
// copy is the previous string, one byte short, so the string's last byte is
// put after the copy for every code from suffixTab, which makes the two kinds
// one path without a branch. The slot is read before the entry is defined
// only along a prefix past its own entry, which only a stray code makes, so
// the loop serves streams without one. Returns as RunCopies does.
template <bool kLsbFirst, int32_t kStep>
__attribute__((noinline)) bool RunLongCopies(BitReader<kLsbFirst> *bits, CopyRun *run,
                                             uint32_t *codeTab, uint8_t *out, uint32_t base,
                                             int32_t spillLimit, int32_t fastEnd, int32_t width) {
  uint8_t *const suffixTab = LzwSuffixTable(codeTab);
  uint32_t pos;
  int32_t codesLeft;
  const uint8_t *const in = CodesAhead(*bits, width, &pos, &codesLeft);
  const int32_t stopCode = StopCode(run->nextCode, fastEnd, codesLeft);
  const uint32_t mask = (1u << width) - 1;
  int32_t written = run->written;
  int32_t nextCode = run->nextCode;
  int32_t code = run->code;
  // The entry being defined is written as soon as the string before it is
  // known and the loop goes on, so that nothing of it is carried round the
  // loop: where the loop stops at a code, the entry's word is read back.
  EntryWord(codeTab, nextCode) = EntryOf(run->prevCode, run->prevLength + 1);
  CopyWord(codeTab, nextCode) = base + static_cast<uint32_t>(written - run->prevLength);
  suffixTab[nextCode] = out[written - run->prevLength];
  for (;;) {
    if (code > nextCode) break;
    const uint32_t word = EntryWord(codeTab, code);
    const auto length = static_cast<int32_t>(word >> kLengthShift);
    const uint32_t at = CopyWord(codeTab, code) - base;
    if (!(length <= spillLimit - written && at < static_cast<uint32_t>(written))) break;
    uint8_t *const dst = out + written;
    const uint8_t *const src = out + at;
    SpillSteps<kStep>(dst, src, length);
    // The copy's source lies before its output, so its first byte is still
    // there: read after the copy, it need not be held through it.
    const uint8_t first = src[0];
    dst[length - 1] = suffixTab[code];
    suffixTab[nextCode] = first;
    ++nextCode;
    const uint32_t entry = EntryAfter(word, code);
    const uint32_t start = base + static_cast<uint32_t>(written);
    written += length;
    if (nextCode >= stopCode || written >= spillLimit) {
      return EndRun(bits, in, pos, run, written, nextCode, entry, code, false);
    }
    code = CodeAt<kLsbFirst>(in, pos, width, mask);
    pos += static_cast<uint32_t>(width);
    EntryWord(codeTab, nextCode) = entry;
    CopyWord(codeTab, nextCode) = start;
    suffixTab[nextCode] = first;
  }
  return EndRun(bits, in, pos, run, written, nextCode, EntryWord(codeTab, nextCode), code, true);
}

// Kept out of line, so that each bit order's loop is laid out and given
// registers on its own.
template <bool kLsbFirst, bool kLongStrings>
__attribute__((noinline)) int32_t Decode(LzwCodec *c, uint8_t *out, const uint8_t *in,
                                         int32_t outCount, int32_t inCount) {
  int32_t written = 0;
  uint8_t *stack = c->stack;
  int32_t depth = c->depth;
  while (depth > 0 && written < outCount) out[written++] = stack[--depth];
  c->depth = depth;
  if (written == outCount) {
    c->outDone = written;
    c->outMark += static_cast<uint32_t>(written);
    return 0;
  }

  if (c->outMark >= kMarkLimit) {
    for (int32_t i = 0; i < kLzwMaxCodes; ++i) CopyWord(c->codeTab, i) = kLzwNoCopy;
    c->outMark = 0;
  }
  // The call works as if its output began at the bytes that the caller keeps
  // before out, the codec's last output, so that copies among them serve as
  // copies of this call. Only bytes that outMark counts can be kept: once the
  // marks are brought back to 0, none are.
  const int32_t kept = KeptBytes(c->kept, c->outMark);
  out -= kept;
  outCount += kept;
  written += kept;
  const uint32_t base = c->outMark - static_cast<uint32_t>(kept);
  BitReader<kLsbFirst> reader(in, inCount, c->bitPos);
  const int32_t clearCode = c->clearCode;
  const int32_t endCode = clearCode + 1;
  uint32_t *const codeTab = c->codeTab;
  uint8_t *const suffixTab = c->suffixTab;
  int32_t width = c->codeWidth;
  int32_t nextCode = c->nextCode;
  int32_t growLimit = c->growLimit;
  int32_t prevCode = c->prevCode;
  int32_t lastByte = c->lastByte;
  int32_t afterClear = c->afterClear;
  int32_t result = 0;
  // The previous code's string: its length (kUnknownLength or more when not
  // known) and where it was written. It ends the output so far, so it is
  // there when the bytes before written hold it whole; otherwise it has no
  // copy. (kLzwNoCopy, not a position before base: the entry made from it
  // keeps prevPos, and a later call may keep the bytes at such a position.)
  int32_t prevLength = prevCode < nextCode
                           ? static_cast<int32_t>(EntryWord(codeTab, prevCode) >> kLengthShift)
                           : kUnknownLength;
  uint32_t prevPos =
      prevLength <= written ? base + static_cast<uint32_t>(written - prevLength) : kLzwNoCopy;
  // Fast copies write only below spillLimit + kSpillBytes: where the
  // caller's bytes are kept, or where the caller lets them be overwritten.
  SpillKeep keep;
  keep.from = 0;
  keep.end = 0;
  const bool scratch = c->scratch != 0;
  static_assert(kSpillBytes<kLongStrings> <= kLzwSpareBytes, "a spill must fit the spare bytes");
  int32_t spillLimit = scratch ? outCount : -kSpillBytes<kLongStrings>;
  // Copies copied bytes of this call from src to out + written, for a string
  // of length bytes (one more for the string just defined, whose last byte
  // is put right afterwards). Short strings take the fast copy once the
  // caller's bytes it may reach are kept; long ones are copied exactly,
  // which needs no keeping.
  auto CopyNear = [&](int32_t length, const uint8_t *src, int32_t copied)
      __attribute__((always_inline)) {
    if (!scratch && length > spillLimit - written && length <= kKeepBytes / 4) {
      KeepAhead(&keep, out, written, outCount);
      spillLimit = keep.end - kSpillBytes<kLongStrings>;
    }
    if (length <= spillLimit - written) {
      SpillString<kLongStrings>(out + written, src, copied);
    } else {
      CopyString<kLongStrings>(out + written, src, copied);
    }
  };

  // The first code of a table, after a clear code (or at the start of a
  // stream), is taken as a pixel value as it stands. Returns false when the
  // call ends before it: the input ran out or the end code came.
  auto firstOfTable = [&]() __attribute__((always_inline))->bool {
    for (;;) {
      if (!reader.Fill(width)) return false;
      const int32_t code = reader.Take(width);
      if (code == endCode) {
        c->ended = 1;
        return false;
      }
      if (code != clearCode) {
        if (code > clearCode) c->strayCodes = 1;
        afterClear = 0;
        prevCode = code;
        lastByte = code & 0xFF;
        prevLength = code < clearCode ? 1 : kUnknownLength;
        prevPos = base + static_cast<uint32_t>(written);
        out[written++] = static_cast<uint8_t>(lastByte);
        return true;
      }
      StartTable(c);
      width = c->codeWidth;
      nextCode = c->nextCode;
      growLimit = c->growLimit;
    }
  };

  if (afterClear && !firstOfTable()) goto done;
  while (written < outCount && reader.Fill(width)) {
    int32_t code = reader.Take(width);
    // The common case goes to a loop of its own, RunCopies or, for streams
    // of long strings, RunLongCopies, which needs the previous string right
    // before written and room in the table without a change of width. A code
    // whose string is too long for RunCopies does not call it; RunLongCopies
    // takes the code of the entry being defined too and tests the lengths,
    // and is not called once a stream has had a stray code (see strayCodes).
    if ((kLongStrings ? code <= nextCode && static_cast<uint32_t>(code - clearCode) > 1 &&
                            c->strayCodes == 0
                      : IsString(code, nextCode, clearCode) &&
                            static_cast<int32_t>(EntryWord(codeTab, code) >> kLengthShift) <=
                                spillLimit - written) &&
        prevPos == base + static_cast<uint32_t>(written - prevLength) && nextCode + 1 < growLimit &&
        nextCode + 1 < kLzwMaxCodes) {
      const int32_t fastEnd = (growLimit < kLzwMaxCodes ? growLimit : kLzwMaxCodes) - 1;
      CopyRun run{written, nextCode, prevCode, prevLength, code};
      bool taken;
      if constexpr (!kLongStrings) {
        taken =
            RunCopies<kLsbFirst>(&reader, &run, codeTab, out, base, spillLimit, fastEnd, width);
      } else if (c->longStrings > 1) {
        // Steps of 64 bytes, which reach 32 bytes further past the string.
        taken =
            RunLongCopies<kLsbFirst, 64>(&reader, &run, codeTab, out, base,
                                         scratch ? spillLimit : spillLimit - 32, fastEnd, width);
      } else {
        taken = RunLongCopies<kLsbFirst, 32>(&reader, &run, codeTab, out, base, spillLimit, fastEnd,
                                             width);
      }
      if (run.written != written) {
        written = run.written;
        nextCode = run.nextCode;
        prevCode = run.prevCode;
        prevLength = run.prevLength;
        prevPos = base + static_cast<uint32_t>(written - prevLength);
        lastByte = out[written - prevLength];
      }
      if (!taken) continue;
      code = run.code;
    }
    const int32_t start = written;
    int32_t length;
    if (__builtin_expect(IsString(code, nextCode, clearCode), 1)) {
      // An entry of the table, or a single byte.
      length = static_cast<int32_t>(EntryWord(codeTab, code) >> kLengthShift);
      // A copy from this call serves as it is; without one, the string is
      // written along its chain, which makes this one the entry's copy.
      const uint32_t at = CopyWord(codeTab, code) - base;
      if (__builtin_expect(length <= spillLimit - written && at < static_cast<uint32_t>(written),
                           1)) {
        SpillString<kLongStrings>(out + written, out + at, length);
        lastByte = out[written];
        written += length;
        goto addEntry;
      }
      if (__builtin_expect(length > outCount - written, 0)) goto throughStack;
      if (at < static_cast<uint32_t>(written)) {
        CopyNear(length, out + at, length);
      } else {
        WriteChain<kLongStrings>(out, written, base, codeTab, suffixTab, code, length);
      }
      lastByte = out[written];
      written += length;
    } else if (code == nextCode && prevLength < outCount - written) {
      // The string just defined: the previous one and its own first byte.
      length = prevLength + 1;
      const uint32_t at = prevPos - base;
      if (at < static_cast<uint32_t>(written)) {
        CopyNear(length, out + at, prevLength);
      } else {
        WriteChain<kLongStrings>(out, written, base, codeTab, suffixTab, prevCode, prevLength);
      }
      out[written + prevLength] = out[written];
      lastByte = out[written];
      written += length;
    } else if (code == endCode) {
      c->ended = 1;
      break;
    } else if (code == clearCode) {
      StartTable(c);
      width = c->codeWidth;
      nextCode = c->nextCode;
      growLimit = c->growLimit;
      afterClear = 1;
      if (!firstOfTable()) break;
      continue;
    } else {
      if (code > nextCode) c->strayCodes = 1;
      length = code == nextCode ? prevLength + 1 : kUnknownLength;
    throughStack:
      // Through the stack: the string does not fit or is not known.
      int32_t walk = code;
      if (walk >= nextCode) {
        stack[depth++] = static_cast<uint8_t>(lastByte);
        walk = prevCode;
      }
      while (walk >= clearCode) {
        if (depth >= kLzwStackBytes) {
          result = -1;
          break;
        }
        stack[depth++] = suffixTab[walk];
        walk = static_cast<int32_t>(EntryWord(codeTab, walk) & kPrefixMask);
      }
      if (result < 0 || depth >= kLzwStackBytes) {
        result = -1;
        break;
      }
      lastByte = suffixTab[walk];
      stack[depth++] = static_cast<uint8_t>(lastByte);
      while (depth > 0 && written < outCount) out[written++] = stack[--depth];
      if (length < kUnknownLength && depth == 0 && code < nextCode) {
        CopyWord(codeTab, code) = base + static_cast<uint32_t>(start);
      }
    }
  addEntry:
    if (nextCode < kLzwMaxCodes) {
      EntryWord(codeTab, nextCode) = EntryOf(prevCode, prevLength + 1);
      suffixTab[nextCode] = static_cast<uint8_t>(lastByte);
      CopyWord(codeTab, nextCode) = prevPos;
      ++nextCode;
      if (nextCode == growLimit && width < 12) {
        growLimit += 1 << width;
        ++width;
      }
    }
    prevCode = code;
    prevLength = length;
    prevPos = base + static_cast<uint32_t>(start);
  }

done:
  // Bytes past the output that fast copies reached are the caller's again.
  if (keep.end > written) {
    memcpy(out + written, keep.bytes + (written - keep.from),
           static_cast<size_t>(keep.end - written));
  }
  c->codeWidth = width;
  c->nextCode = nextCode;
  c->growLimit = growLimit;
  c->prevCode = prevCode;
  c->lastByte = lastByte;
  c->afterClear = afterClear;
  c->depth = depth;
  c->outDone = written - kept;
  c->outMark = base + static_cast<uint32_t>(written);
  int32_t nextBit = reader.NextBit();
  // The string lengths of this call choose the copy layout of the next: six
  // bytes or more per code on average counts as long, twenty or more as very
  // long (64-byte steps).
  const int64_t bitsRead = nextBit - c->bitPos;
  if (bitsRead >= 4096) {
    const int64_t bits = static_cast<int64_t>(written - kept) * width;
    c->longStrings = bits >= 20 * bitsRead ? 2 : bits >= 6 * bitsRead ? 1 : 0;
  }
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
  // Large requests are decoded in pieces, which gives the same bytes and the
  // same consumption as one piece, so that the positions in codeTab stay apart.
  int32_t consumed = 0;
  int32_t done = 0;
  for (;;) {
    const int32_t piece = outCount - done < kPieceBytes ? outCount - done : kPieceBytes;
    uint8_t *const to = out + done;
    const uint8_t *const from = in + consumed;
    const int32_t held = inCount - consumed;
    int32_t used;
    if (codec->flags & LZW_LSB_FIRST) {
      used = codec->longStrings ? Decode<true, true>(codec, to, from, piece, held)
                                : Decode<true, false>(codec, to, from, piece, held);
    } else {
      used = Decode<false, false>(codec, to, from, piece, held);
    }
    if (used < 0) {
      codec->outDone = done + codec->outDone;
      return -1;
    }
    consumed += used;
    const int32_t got = codec->outDone;
    if (got > piece) {
      // Never on any input: a decoder that wrote past what it was asked for
      // is failed here, instead of being asked for a negative count next.
      codec->failed = 1;
      codec->outDone = done;
      return -1;
    }
    done += got;
    codec->outDone = done;
    if (done == outCount || got < piece || codec->ended) break;
  }
  return consumed;
}
