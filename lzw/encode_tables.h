// What every kind of string table of the LZW encoder shares: the packing of
// codes into bytes (BitSink), the records of a call (Setting, State,
// Stretch), the layout of each kind's entries in the table storage, the
// runs of one byte (the run tables, their look-ups and TakeRun), the output
// of listed codes, the clearing of the table, the adding of a string, and
// the change of width or clear that nextCode reaches. Private to lzw/.
//
// Beside the string table, the codes of the strings made of one byte
// repeated are kept by length, so that a run of one index is taken code by
// code instead of byte by byte. Codes are gathered in a 64-bit accumulator
// held in registers and stored four whole bytes at a time; the bytes left at
// the end of a call are stored one by one, and the byte at the final
// position is always written (its filled bits, or 0), so that exactly the
// bytes that the code stream reaches are touched.
//
// The loops that take a stretch of input live with their table kind:
// encode_hash.cpp (the hash, minBits 5 to 8), encode_rows.cpp (the direct
// rows, minBits 3 and 4) and encode_direct.cpp (the direct tables with
// pairs and nibbles, minBits 2). encode.cpp calls them once per stretch.
#ifndef RASGIF_LZW_ENCODE_TABLES_H
#define RASGIF_LZW_ENCODE_TABLES_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lzw/lzw.h"

namespace lzw_encode {

constexpr uint32_t kEmptySlot = 0xFFFFFFFFu;
constexpr auto kHashMask = static_cast<uint32_t>(kLzwHashSlots - 1);

inline void LzwClearHash(uint32_t *hashTab) {
  memset(hashTab, 0xFF, sizeof(uint32_t) * kLzwHashSlots);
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

  // Appends a code of `width` bits, at most 24; the code must be below
  // 2^width.
  inline void Put(uint32_t code, int32_t width) {
    if (kLsbFirst) {
      acc_ |= static_cast<uint64_t>(code) << bits_;
    } else {
      acc_ = (acc_ << width) | code;
    }
    bits_ += width;
    if (bits_ >= 32) {
      // Four complete bytes; at most 23 bits stay pending.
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

// Where the probe for (prefix, b) starts and how it steps on. The slot is
// the prefix, exclusive-or the byte spread over all the bits of a slot
// number (Fibonacci hashing): the byte's part does not depend on the prefix,
// so only one exclusive-or lies on the chain from one input byte to the
// next. Codes handed out one after the other land in neighbouring slots, so
// the probe steps by a large odd distance (odd: it passes every slot) to
// leave such clusters at once.
constexpr int32_t SlotBits(int32_t slots) {
  return slots > 1 ? 1 + SlotBits(slots / 2) : 0;
}
static_assert(1 << SlotBits(kLzwHashSlots) == kLzwHashSlots, "hashTab slots are a power of two");
inline uint32_t ByteSpread(uint32_t b) {
  return (b * 2654435761u) >> (32 - SlotBits(kLzwHashSlots));
}
constexpr uint32_t kProbeStep = 965;

// The string table keeps, beside the hash, the strings made of one byte
// repeated, so that a run of one index is encoded code by code instead of
// byte by byte. For every byte b, runTop holds the code of the longest run
// of b in the table (with the hash and the direct tables, maybe a shorter
// one: see CatchUpRun and CatchUpDirect) and runLength its length; the run
// strings of b are b itself and the strings reached from it through
// runNext, which holds for each run string but the longest the code of the
// run one byte longer. Entries of runNext off these chains are never read,
// so they are left as they are.
//
// With the hash, the run strings of each byte are also kept by length up to
// kRunByLength + 1 bytes, in the table storage past the hash: byLength[b *
// kRunByLength + n - 2] is the code of the run of n bytes b. The end of a run
// shorter than the table's longest then takes one look-up instead of a step
// through runNext for every byte. Entries above runLength are never read,
// so they are never cleared.
struct RunTables {
  uint32_t *next;
  uint32_t *top;
  uint32_t *length;
  uint16_t *byLength;
};
constexpr uint32_t kRunByLength = 80;
static_assert(sizeof(uint32_t) * kLzwHashSlots + sizeof(uint16_t) * 256 * kRunByLength <=
                  static_cast<size_t>(kLzwEncoderTableBytes),
              "the runs by length fit beside the hash");

// The run of b has grown to `length` bytes with the string code.
inline void KeepRunByLength(const RunTables &run, uint32_t b, uint32_t length, uint32_t code) {
  if (length - 2u < kRunByLength) {
    run.byLength[static_cast<size_t>(b) * kRunByLength + length - 2u] = static_cast<uint16_t>(code);
  }
}

// They live in the encoder's codeTab: 4096 codes, then 256 bytes twice; with
// the hash, the spread of every input byte, masked, follows (one load
// instead of the mask and the product in the loops).
static_assert(kLzwTableSlots >= kLzwMaxCodes + 3 * 256, "codeTab holds the run and spread tables");
constexpr int32_t kSpreadAt = kLzwMaxCodes + 2 * 256;

// The kinds of string table: the hash (minBits 3 to 8 but see kRows), the
// direct tables with pairs of minBits 2, and the direct rows of minBits 3
// and 4.
enum class Tables { kHash, kPairs, kRows };

// What stays the same during a call.
struct Setting {
  uint32_t *hashTab;
  // Direct tables, in hashTab's storage: the entry of each string prefix +
  // b at (prefix << 2) | b in `direct`; the pair entry of prefix + b1 + b2
  // at (b1 << 14) | (b2 << 12) | prefix in `pairs`; for each code the index
  // of its entry in `direct`; and for stretches of bytes 0 and 1, in the
  // storage of `pairs`, the entries of each code and next four bytes in
  // `nibbles`, with, for each code, where its children's entries go in
  // `places` (see PutNibbleEntries).
  uint16_t *direct;
  uint16_t *places;
  uint16_t *slotOf;
  uint16_t *pairs;
  uint16_t *nibbles;
  // Direct rows (see kRows): the entry of prefix + b at (b << 12) | prefix,
  // tag << 12 | code, with tags 1 to kRowTags (the tag bits tagMask);
  // rowBits is minBits.
  uint16_t *rows;
  uint32_t rowBits;
  uint32_t tagMask;
  RunTables run;
  const uint32_t *spreadOf;  // with the hash: ByteSpread of each input byte, masked
  uint32_t clearCode;
  uint32_t byteMask;   // index bytes are taken modulo 2^minBits
  uint32_t firstCode;  // the first table code, clearCode + 2
  int32_t firstWidth;  // minBits + 1
  uint32_t growLimit;
  // The table is cleared while nextCode is still short of the value at which
  // the codes would widen past 12 bits, the end code's widening included.
  uint32_t clearAt;
};

// An entry of `direct` is tag | code << 2, where the tag (bits 14 and 15,
// 1 to 3) names the table it belongs to: an entry whose tag is not the
// current one is empty. A found entry is thus, but for the tag, the start
// of its code's own row, and the step from one byte to the next is that
// load alone (see DirectRow). Emptying the table moves on to the next tag,
// and only once three tags have been used (or when the storage was never
// cleared, tag 0) are the entries themselves cleared, so that 32 KiB are
// not written at every clear code.
constexpr uint32_t kTagStep = 1u << 14;
constexpr uint32_t kTagEnd = 4u << 14;
constexpr uint32_t kTagBits = 3u << 14;
// An entry of `pairs`, for the other pictures, is t << 12 | code when the
// table of tag t holds prefix + b1 + b2, and (t | kPairFirst) << 12 | code
// when it holds only prefix + b1, whose code it then is; any other value is
// empty. A found entry is thus, but for its tag, the code itself, and the
// entries are kept by next pair, as the direct rows are by next byte: the
// 4096 entries of one pair b1 b2 lie together, so that the few pairs of a
// stretch's shades and the codes made close together in time share cache
// lines (kept by code, the 16 entries of each code, most of them never
// read, spread a stretch's entries over four times as many). The table is
// written only once a stretch of other bytes needs it, so that the
// pictures of bytes 0 and 1 never touch its 128 KiB.
constexpr uint32_t kPairShift = 12;
constexpr uint32_t kPairFirst = 4;
constexpr size_t kDirectEntries = static_cast<size_t>(kLzwMaxCodes) << 2;
constexpr size_t kPlaceEntries = static_cast<size_t>(kLzwMaxCodes) << 2;
constexpr size_t kPairEntries = static_cast<size_t>(kLzwMaxCodes) << 4;
static_assert(sizeof(uint16_t) * (kDirectEntries + kPlaceEntries + kLzwMaxCodes + kPairEntries) <=
                  static_cast<size_t>(kLzwDirectTableBytes),
              "the direct tables fit their storage");
static_assert(kPlaceEntries + kLzwMaxCodes + kPairEntries >= kTagBits,
              "a row of `direct` is found from inside the storage");
static_assert(kPlaceEntries + kLzwMaxCodes >= (kTagBits >> 14) << kPairShift,
              "the entries of a pair in `pairs` are found from inside the storage");
// The entries that a string made of one byte, which has no entry in
// `direct`, updates: in the row of the end code, which is never a prefix,
// so that they are never read.
constexpr uint16_t kNoSlot = 5 << 2;

// The direct rows, for minBits 3 and 4 (kLzwDirectRowBits), have an entry
// for each code and next byte, tag << 12 | code where the tag (1 to
// kRowTags) names the table the entry belongs to, as in `direct`: an entry
// of another tag is empty, and the entries are cleared only once every tag
// has been used. They are kept by next byte: the row of byte b holds the
// entries of every code + b, at (b << 12) | code. A code's children are
// made soon after it, mostly while the picture goes on in the same shades,
// so the entries that a stretch reads lie close together in the rows of a
// few bytes: far fewer cache lines than a row for each code, whose entries
// are mostly empty, and most steps find their entry in the first-level
// cache.
constexpr uint32_t kRowTagShift = 12;
constexpr uint32_t kRowTagBits = 7;
constexpr uint32_t kRowTags = 7;
// The rows start kRowsAt entries into the storage, so that rows - (tag <<
// 12) lies inside it (see RowsBy). The room before them limits the tags:
// with seven, the rows are cleared at every seventh clear code.
constexpr size_t kRowsAt = static_cast<size_t>(kRowTags) << kRowTagShift;
static_assert(kRowTags <= kRowTagBits, "the tags fit their bits");
static_assert(sizeof(uint16_t) * (kRowsAt + (static_cast<size_t>(kLzwMaxCodes)
                                             << kLzwDirectRowBits)) <=
                  static_cast<size_t>(kLzwEncoderTableBytes),
              "the direct rows and the room before them fit the storage");

// The place of the entry of the string code + b.
inline uint32_t RowSlot(uint32_t code, uint32_t b) {
  return (b << kRowTagShift) | code;
}


// The state of `pairs` (State::pairs): it holds none of the current
// table's strings (they are put there when a stretch first needs them), and
// it was written since its entries were last cleared.
constexpr uint32_t kPairsStale = 1;
constexpr uint32_t kPairsWritten = 2;
// Beside them, that the last stretch's strings were short and runs took
// little of it, so that the next stretch does not look for runs (see
// TakeLongDirect).
constexpr uint32_t kNoRuns = 4;
// That `pairs` holds the entries of `nibbles`, which must be cleared before
// it is written.
constexpr uint32_t kPairsHoldNibbles = 8;

// An empty table: no slot in use, and each single byte the only run of it.
template <Tables kTables, typename S>
inline void ClearTables(const Setting &set, S &st) {
  if constexpr (kTables == Tables::kPairs) {
    const uint32_t never = st.tag == 0 ? 1u : 0u;
    st.tag += kTagStep;
    if (never != 0 || st.tag == kTagEnd) {
      memset(set.direct, 0, sizeof(uint16_t) * kDirectEntries);
      if (never != 0 || (st.pairs & kPairsWritten) != 0) {
        memset(set.pairs, 0, sizeof(uint16_t) * kPairEntries);
        st.pairs &= ~kPairsHoldNibbles;
      }
      st.pairs &= kNoRuns | kPairsHoldNibbles;
      st.tag = kTagStep;
    }
    st.pairs |= kPairsStale;
    st.nibbles = 0;
    for (uint32_t b = 0; b < set.clearCode; ++b) set.slotOf[b] = kNoSlot;
  } else if constexpr (kTables == Tables::kRows) {
    // Tag 0: the entries were never cleared.
    const bool never = st.tag == 0;
    st.tag += 1u;
    if (never || st.tag > kRowTags) {
      memset(set.rows, 0, sizeof(uint16_t) * (static_cast<size_t>(kLzwMaxCodes) << set.rowBits));
      st.tag = 1;
    }
  } else {
    LzwClearHash(set.hashTab);
  }
  for (uint32_t b = 0; b < set.clearCode; ++b) {
    set.run.top[b] = b;
    set.run.length[b] = 1;
  }
}

// True when the kRunMin bytes at p all equal b once masked; they are
// compared eight at a time.
constexpr int32_t kRunMin = 16;
inline bool StartsRun(const uint8_t *p, uint32_t b, uint32_t byteMask) {
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  uint64_t differ = 0;
  for (int32_t k = 0; k < kRunMin; k += 8) {
    uint64_t word;
    memcpy(&word, p + k, sizeof word);
    differ |= word ^ (kOnes * b);
  }
  return (differ & (kOnes * byteMask)) == 0;
}

// The first of the words at in, in + 8, in + 16 ... (up to stop + 8) whose
// eight bytes are equal once masked, or stop + 16 when there is none. A run
// that the encoder takes (a byte and the kRunMin after it equal) starting
// at q >= in holds the word at one of q .. q + 7, so none starts more than
// 7 bytes before the word found. Reads up to stop + 16.
inline const uint8_t *FirstEvenWord(const uint8_t *in, const uint8_t *stop, uint32_t byteMask) {
  const uint64_t pairs = (0x0101010101010101ull * byteMask) >> 8;  // seven neighbour pairs
  for (const uint8_t *k = in; k <= stop + 8; k += 8) {
    uint64_t word;
    memcpy(&word, k, sizeof word);
    if (((word ^ (word >> 8)) & pairs) == 0) return k;
  }
  return stop + 16;
}

// How many bytes from p on, up to end, equal b once masked; eight bytes are
// compared at a time.
inline size_t RunLength(const uint8_t *p, const uint8_t *end, uint32_t b, uint32_t byteMask) {
  const uint8_t *q = p;
  constexpr uint64_t kOnes = 0x0101010101010101ull;
  const uint64_t want = kOnes * b;
  const uint64_t mask = kOnes * byteMask;
  while (end - q >= 8) {
    uint64_t word;
    memcpy(&word, q, sizeof word);
    if (((word ^ want) & mask) != 0) break;
    q += 8;
  }
  while (q < end && (*q & byteMask) == b) ++q;
  return static_cast<size_t>(q - p);
}

// What changes from one code to the next.
template <bool kLsbFirst>
struct State {
  BitSink<kLsbFirst> sink;
  uint32_t prefix;
  uint32_t nextCode;
  // The value of nextCode at which the width grows or, once codes are 12
  // bits wide, the table is cleared: the two never fall on the same code.
  uint32_t nextEvent;
  int32_t width;
  uint32_t tag;    // a direct table's current tag
  uint32_t pairs;  // the state of a direct table's `pairs` (kPairsStale, kPairsWritten,
                   // kPairsHoldNibbles), and kNoRuns
  uint32_t nibbles;  // the codes below it have their entries in `nibbles`; 0: not even the
                     // single bytes
};

template <bool kLsbFirst>
inline void SetNextEvent(const Setting &set, State<kLsbFirst> &st) {
  const uint32_t growAt = (1u << st.width) + set.growLimit;
  st.nextEvent = growAt < set.clearAt ? growAt : set.clearAt;
}

// nextCode has reached nextEvent: the table is cleared (the clear code goes
// out in the old width) or the codes grow one bit wider.
template <bool kLsbFirst, Tables kTables>
inline void TakeEvent(const Setting &set, State<kLsbFirst> &st) {
  if (st.nextCode == set.clearAt) {
    st.sink.Put(set.clearCode, st.width);
    st.width = set.firstWidth;
    st.nextCode = set.firstCode;
    ClearTables<kTables>(set, st);
  } else {
    ++st.width;
  }
  SetNextEvent(set, st);
}

// The tag field of the entries of `pairs` that hold a whole pair, for the
// tag t of `direct`: t.
inline uint32_t PairTag(uint32_t tag) {
  return tag >> 14;
}

// Puts the string prefix + b of code `code` in `pairs`: the four entries
// of prefix + b + any byte, and that of prefix's own prefix + its last
// byte + b (in the end code's entries when prefix is one byte).
inline void PutPairEntries(const Setting &set, uint32_t prefix, uint32_t up, uint32_t b,
                           uint32_t code, uint32_t tag) {
  const uint32_t whole = (PairTag(tag) << kPairShift) | code;
  const auto first = static_cast<uint16_t>(whole | (kPairFirst << kPairShift));
  uint16_t *const own = set.pairs + (static_cast<size_t>(b) << (kPairShift + 2)) + prefix;
  own[0] = first;
  own[1u << kPairShift] = first;
  own[2u << kPairShift] = first;
  own[3u << kPairShift] = first;
  const size_t pair = ((up & 3u) << 2) | b;
  set.pairs[(pair << kPairShift) | (up >> 2)] = static_cast<uint16_t>(whole);
}

// The string prefix + b is not in the table, and slot is the empty slot
// where its probe ended (key is its key), or its direct table entry. Hands
// out the prefix, gives the string the next code (clearing the table when
// it is full), and starts again from b.
template <bool kLsbFirst, Tables kTables>
inline void AddString(const Setting &set, State<kLsbFirst> &st, uint32_t slot, uint32_t key,
                      uint32_t b) {
  st.sink.Put(st.prefix, st.width);
  if constexpr (kTables == Tables::kPairs) {
    set.direct[slot] = static_cast<uint16_t>(st.tag | (st.nextCode << 2));
    if ((st.pairs & kPairsStale) == 0) {
      PutPairEntries(set, st.prefix, set.slotOf[st.prefix], b, st.nextCode, st.tag);
    }
    set.slotOf[st.nextCode] = static_cast<uint16_t>(slot);
  } else if constexpr (kTables == Tables::kRows) {
    set.rows[slot] = static_cast<uint16_t>((st.tag << kRowTagShift) | st.nextCode);
  } else {
    set.hashTab[slot] = key | st.nextCode;
  }
  // The direct tables leave the runs to CatchUpDirect.
  if (kTables != Tables::kPairs && set.run.top[b] == st.prefix) {
    set.run.next[st.prefix] = st.nextCode;
    set.run.top[b] = st.nextCode;
    set.run.length[b] += 1;
    if constexpr (kTables == Tables::kHash) {
      KeepRunByLength(set.run, b, set.run.length[b], st.nextCode);
    }
  }
  ++st.nextCode;
  if (st.nextCode == st.nextEvent) TakeEvent<kLsbFirst, kTables>(set, st);
  st.prefix = b;
}

// A slot holds (prefix << 8 | b) << 12 | code. Codes stay below 4095, so no
// key has all bits set, the mark of an empty slot; and a slot holds the
// string sought exactly when its exclusive-or with the key shifted into
// place leaves the code alone, below 4096.
inline uint32_t KeyOf(uint32_t prefix, uint32_t b) {
  return (prefix << 20) | (b << 12);
}

// The direct table's entry of the string prefix + b.
inline uint32_t DirectSlot(uint32_t prefix, uint32_t b) {
  return (prefix << 2) | b;
}

// The probe goes on from slot i, which holds another string, to the slot
// that holds key or to the first empty one.
inline uint32_t ProbeOn(const uint32_t *hashTab, uint32_t i, uint32_t key) {
  uint32_t held;
  do {
    i = (i + kProbeStep) & kHashMask;
    held = hashTab[i];
  } while ((held ^ key) >= 4096u && held != kEmptySlot);
  return i;
}

// With the hash, the loop of short strings leaves the runs alone, so that
// its bytes do not pay for them: runTop is then the code of a run of b that
// the table holds but maybe not the longest. (A string is added only once
// its prefix is there, so the runs of b held are those of 1 to some n
// bytes.) Before a run of b is taken, the longer runs are looked up.
inline void CatchUpRun(const Setting &set, uint32_t b) {
  for (;;) {
    const uint32_t top = set.run.top[b];
    const uint32_t key = KeyOf(top, b);
    uint32_t i = top ^ ByteSpread(b);
    uint32_t held = set.hashTab[i];
    if ((held ^ key) >= 4096u) {
      if (held == kEmptySlot) return;
      i = ProbeOn(set.hashTab, i, key);
      held = set.hashTab[i];
      if (held == kEmptySlot) return;
    }
    const uint32_t code = held ^ key;
    set.run.next[top] = code;
    set.run.top[b] = code;
    set.run.length[b] += 1;
    KeepRunByLength(set.run, b, set.run.length[b], code);
  }
}

// CatchUpRun on the direct rows, of which the entries of tag `tag` are the
// current table's.
inline void CatchUpRows(const Setting &set, uint32_t tag, uint32_t b) {
  for (;;) {
    const uint32_t top = set.run.top[b];
    const uint32_t held = set.rows[RowSlot(top, b)];
    if ((held >> kRowTagShift) != tag) return;
    const uint32_t code = held & 0xFFFu;
    set.run.next[top] = code;
    set.run.top[b] = code;
    set.run.length[b] += 1;
  }
}

// CatchUpRun on the direct tables, whose loops leave the runs alone: the
// longer runs are looked up in `direct`, of which the entries of tag `tag`
// are the current table's.
inline void CatchUpDirect(const Setting &set, uint32_t tag, uint32_t b) {
  for (;;) {
    const uint32_t top = set.run.top[b];
    const uint32_t held = set.direct[DirectSlot(top, b)];
    if ((held & kTagBits) != tag) return;
    const uint32_t code = (held ^ tag) >> 2;
    set.run.next[top] = code;
    set.run.top[b] = code;
    set.run.length[b] += 1;
  }
}

#if defined(__GNUC__)
#define LZW_NOINLINE __attribute__((noinline))
#elif defined(_MSC_VER)
#define LZW_NOINLINE __declspec(noinline)
#else
#define LZW_NOINLINE
#endif

// The prefix is b, just made a new prefix, and the `left` bytes after it are
// b as well. The run is taken code by code: the table extends the prefix b
// up to the run string runTop, and one more b then makes a new string. Kept
// out of the main loop, so that the loop keeps its state in registers.
template <bool kLsbFirst, Tables kTables>
LZW_NOINLINE State<kLsbFirst> TakeRun(const Setting &set, State<kLsbFirst> st, uint32_t b,
                                      size_t left) {
  if constexpr (kTables == Tables::kHash) CatchUpRun(set, b);
  if constexpr (kTables == Tables::kRows) CatchUpRows(set, st.tag, b);
  for (;;) {
    if constexpr (kTables == Tables::kPairs) CatchUpDirect(set, st.tag, b);
    const uint32_t longer = set.run.length[b] - 1;  // bytes the table adds to b
    if (left < longer) {
      if constexpr (kTables == Tables::kHash) {
        // The run of 1 + left bytes b, or the longest kept by length and
        // the rest step by step.
        if (left == 0) return st;
        const uint16_t *const runs = set.run.byLength + static_cast<size_t>(b) * kRunByLength;
        const size_t past = left - 1;  // 1 + left - 2
        if (past < kRunByLength) {
          st.prefix = runs[past];
          return st;
        }
        st.prefix = runs[kRunByLength - 1u];
        left -= kRunByLength;
      }
      for (; left > 0; --left) st.prefix = set.run.next[st.prefix];
      return st;
    }
    left -= longer;
    st.prefix = set.run.top[b];
    if (left == 0) return st;
    --left;  // the next b makes the new string
    if constexpr (kTables == Tables::kPairs) {
      AddString<kLsbFirst, Tables::kPairs>(set, st, DirectSlot(st.prefix, b), 0, b);
      continue;
    }
    if constexpr (kTables == Tables::kRows) {
      AddString<kLsbFirst, Tables::kRows>(set, st, RowSlot(st.prefix, b), 0, b);
      continue;
    }
    const uint32_t key = KeyOf(st.prefix, b);
    uint32_t i = st.prefix ^ ByteSpread(b);
    while (set.hashTab[i] != kEmptySlot) i = (i + kProbeStep) & kHashMask;
    AddString<kLsbFirst, Tables::kHash>(set, st, i, key, b);
  }
}

// Hides how a value was made, so that the compiler keeps a condition made
// of several tests as one value and one branch. Split into a branch per
// test, the test for an empty slot would guess wrong on every new string.
template <typename T>
inline T Opaque(T value) {
#if defined(__GNUC__)
  __asm__("" : "+r"(value));
#endif
  return value;
}

// ifFound when t, a slot exclusive-or a key, is a code (below 4096), else
// otherwise: a conditional move, which the compiler is not left to turn
// into a branch (it does, and the branch guesses wrong on noisy pictures).
inline uint32_t SelectFound(uint32_t t, uint32_t ifFound, uint32_t otherwise) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  __asm__("cmpl $4095, %[t]\n\tcmovbe %[a], %[r]"
          : [r] "+r"(otherwise)
          : [t] "r"(t), [a] "r"(ifFound)
          : "cc");
  return otherwise;
#else
  return t < 4096u ? ifFound : otherwise;
#endif
}

// The input goes in stretches: of at most kStretchBytes for the loop of
// short strings (its list of codes holds one per byte), kLongStretchBytes
// for the branching loop. Strings shorter than kShortLength bytes on
// average in a stretch send the next one to the loop of short strings.
constexpr int32_t kStretchBytes = 256;
constexpr int32_t kLongStretchBytes = 4096;
constexpr int32_t kShortLength = 5;

// Where a stretch of input leaves the state and the input, and the codes
// it made.
template <bool kLsbFirst>
struct Stretch {
  State<kLsbFirst> st;
  const uint8_t *in;
  int32_t made;
};

// Appends listed codes, all of the current width, two at a time as one
// code of twice the width (at most 24 bits), which halves the steps of the
// accumulator, the one chain of this loop.
template <bool kLsbFirst>
inline void PutCodes(State<kLsbFirst> &st, const uint32_t *codes, int32_t listed) {
  const int32_t width = st.width;
  int32_t k = 0;
  for (; k + 1 < listed; k += 2) {
    const uint32_t two = kLsbFirst ? codes[k] | (codes[k + 1] << width)
                                   : (codes[k] << width) | codes[k + 1];
    st.sink.Put(two, 2 * width);
  }
  if (k < listed) st.sink.Put(codes[k], width);
}

// nextCode has reached an event in a loop that lists its codes: the listed
// codes go out in the old width, and the event is taken.
template <bool kLsbFirst, Tables kTables>
inline void ListedThenEvent(const Setting &set, State<kLsbFirst> &st, const uint32_t *codes,
                            int32_t *listed, int32_t *made, uint32_t nextCode) {
  PutCodes(st, codes, *listed);
  *made += *listed;
  *listed = 0;
  st.nextCode = nextCode;
  TakeEvent<kLsbFirst, kTables>(set, st);
}

// The field of State::nibbles in LzwCodec::tableTag (see the nibbles in
// encode_direct.cpp).
constexpr uint32_t kNibblesShift = 16;

// The loops of each table kind, each taking one stretch (see Encode):
// TakeShort* for short strings, up to stop, with no run starting among the
// bytes; TakeLong* with a branch on whether the table holds the string,
// taking the runs. Each returns the state, the input and the codes made.
template <bool kLsbFirst, bool kWholeBytes>
Stretch<kLsbFirst> TakeShortHash(const Setting &set, State<kLsbFirst> st, const uint8_t *in,
                                 const uint8_t *stop);
template <bool kLsbFirst, bool kWholeBytes>
Stretch<kLsbFirst> TakeLongHash(const Setting &set, State<kLsbFirst> st, const uint8_t *in,
                                const uint8_t *stop, const uint8_t *end);
template <bool kLsbFirst>
Stretch<kLsbFirst> TakeShortRows(const Setting &set, State<kLsbFirst> st, const uint8_t *in,
                                 const uint8_t *stop);
template <bool kLsbFirst>
Stretch<kLsbFirst> TakeLongRows(const Setting &set, State<kLsbFirst> st, const uint8_t *in,
                                const uint8_t *stop, const uint8_t *end);
template <bool kLsbFirst>
Stretch<kLsbFirst> TakeShortDirect(const Setting &set, State<kLsbFirst> st, const uint8_t *in,
                                   const uint8_t *stop);
template <bool kLsbFirst>
Stretch<kLsbFirst> TakeLongDirect(const Setting &set, State<kLsbFirst> st, const uint8_t *in,
                                  const uint8_t *stop, const uint8_t *end);

}  // namespace lzw_encode

#endif
