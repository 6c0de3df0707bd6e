// LZW encoding of GIF image data, resumable across calls: the string table,
// the current prefix, the code width and a partly filled output byte stay in
// the codec, so the outputs of successive calls, put one after the other,
// form one code stream.
//
// The string table is an open-addressing hash of kLzwHashSlots slots, each
// holding the key (prefix code, next byte) and the code of its string in one
// word, so that a step through a string costs one load. For 1- and 2-bit
// pictures (minBits 2) direct tables take its place, one 16-bit entry per
// code and next byte, and for bytes 0 and 1 one per code and next two
// bytes, so that a step through a long string of a 1-bit picture takes two
// bytes at a time (see ClearTables). Beside it, the codes
// of the strings made of one byte repeated are kept by length, so that a run
// of one index is taken code by code instead of byte by byte. Codes are
// gathered in a 64-bit accumulator held in registers and stored four whole
// bytes at a time; the bytes left at the end of a call are stored one by one,
// and the byte at the final position is always written (its filled bits, or
// 0), so that exactly the bytes that the code stream reaches are touched.
//
// Two loops take the input, stretch by stretch. When strings are long, a
// branch on whether the table holds the string guesses well. When they are
// short, as in a dithered picture, it guesses no better than chance, and a
// loop without that branch takes the stretch: each byte takes the same
// steps whether its string is found or new, chosen by selection.
#include <cstddef>
#include <cstring>

#include "lzw/lzw.h"

namespace {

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
  // at (prefix << 4) | (b1 << 2) | b2 in `pairs`; for each code the index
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
// An entry of `pairs`, for the other pictures, is code << 4 | 2t when the
// table of tag t holds prefix + b1 + b2, and code << 4 | 2t + 1 when it
// holds only prefix + b1, whose code it then is; any other value is empty.
// The table is written only once a stretch of other bytes needs it, so
// that the pictures of bytes 0 and 1 never touch its 128 KiB.
constexpr uint32_t kPairKind = 15;
constexpr size_t kDirectEntries = static_cast<size_t>(kLzwMaxCodes) << 2;
constexpr size_t kPlaceEntries = static_cast<size_t>(kLzwMaxCodes) << 2;
constexpr size_t kPairEntries = static_cast<size_t>(kLzwMaxCodes) << 4;
static_assert(sizeof(uint16_t) * (kDirectEntries + kPlaceEntries + kLzwMaxCodes + kPairEntries) <=
                  static_cast<size_t>(kLzwDirectTableBytes),
              "the direct tables fit their storage");
static_assert(kPlaceEntries + kLzwMaxCodes + kPairEntries >= kTagBits,
              "a row of `direct` is found from inside the storage");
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

// Where the entries of the strings + b are found, indexed by the entry of
// the string, tag << 12 | code (see DirectRow): the tag's part is taken off
// the start of the row of b, so that nothing lies between the load of one
// entry and the next.
inline uint16_t *RowsBy(uint16_t *rows, uint32_t b, uint32_t tag) {
  return rows - (static_cast<size_t>(tag) << kRowTagShift) +
         (static_cast<size_t>(b) << kRowTagShift);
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
  uint32_t pairs;  // the state of a direct table's `pairs` (kPairsStale, kPairsWritten), and
                   // kNoRuns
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

// The field 2t of the entries of `pairs` that hold a whole pair, for tag t.
inline uint32_t PairTag(uint32_t tag) {
  return tag >> (14 - 1);
}

// The same in `pairs`, for the string prefix + b of code `code`: the four
// entries of prefix + b + any byte, and that of prefix's own prefix + its
// last byte + b (in the end code's row when prefix is one byte).
inline void PutPairEntries(const Setting &set, uint32_t prefix, uint32_t up, uint32_t b,
                           uint32_t code, uint32_t tag) {
  const uint32_t whole = (code << 4) | PairTag(tag);
  const uint64_t own = 0x0001000100010001ull * (whole + 1u);
  memcpy(set.pairs + ((prefix << 4) | (b << 2)), &own, sizeof own);
  set.pairs[(up << 2) | b] = static_cast<uint16_t>(whole);
}

// Puts the strings of the current table, up to nextCode, in `pairs`, as
// if each had been put there when it was made.
template <bool kLsbFirst>
inline void PutTableInPairs(const Setting &set, State<kLsbFirst> &st) {
  if ((st.pairs & kPairsHoldNibbles) != 0) {
    memset(set.pairs, 0, sizeof(uint16_t) * kPairEntries);
  }
  st.nibbles = 0;
  for (uint32_t code = set.firstCode; code < st.nextCode; ++code) {
    const uint32_t slot = set.slotOf[code];
    const uint32_t prefix = slot >> 2;
    PutPairEntries(set, prefix, set.slotOf[prefix], slot & 3u, code, st.tag);
  }
  st.pairs = (st.pairs & kNoRuns) | kPairsWritten;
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
    if constexpr (kTables == Tables::kHash) KeepRunByLength(set.run, b, set.run.length[b], st.nextCode);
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

// Where a string's entry in `direct` (table), found as `entry` with the tag
// `tag`, has the entry of its string + b: at(table, b, tag)[entry]. The row's start is taken off the
// pointer rather than the entry, so that nothing lies between the load of
// one entry and the next (the addition is part of the load). table - tag
// lies inside the storage: `direct`, whose tags are the largest, comes
// after the other tables (see Encode).
inline const uint16_t *DirectRow(const uint16_t *table, uint32_t b, uint32_t tag) {
  return table - tag + b;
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

// What a byte of the loop of short strings leaves: the slot of the next
// look-up, the value of the slot just looked up and the prefix. Filled in
// as for a new string.
struct Chosen {
  uint32_t slot;
  uint32_t value;
  uint32_t prefix;
};

// When held, a looked-up slot that holds the string sought or is empty,
// is not empty (the string is there), the slot, value and prefix become
// nextSlot, held and found: one test for all three, with conditional moves.
// The test is on the loaded value itself, so that only it and the moves lie
// between one look-up and the next (a test of held ^ key would add a step).
inline void ChooseOnFound(uint32_t held, uint32_t nextSlot, uint32_t found, Chosen *c) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  __asm__(
      "cmpl $-1, %[h]\n\t"
      "cmovnel %[n], %[s]\n\t"
      "cmovnel %[h], %[v]\n\t"
      "cmovnel %[f], %[p]"
      : [s] "+r"(c->slot), [v] "+r"(c->value), [p] "+r"(c->prefix)
      : [f] "r"(found), [n] "r"(nextSlot), [h] "r"(held)
      : "cc");
#else
  if (held != kEmptySlot) {
    c->slot = nextSlot;
    c->value = held;
    c->prefix = found;
  }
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

// TakeShortStrings on the direct tables, one byte at a time: the entry of
// the string is known at once, and whether it is there is one exclusive-or
// with the tag, so that only the load and the selection lie between one
// byte and the next. The pair entries of a new string go to kNoSlot's
// when the string is found, instead of a branch.
template <bool kLsbFirst>
LZW_NOINLINE Stretch<kLsbFirst> TakeShortDirect(const Setting &set, State<kLsbFirst> st,
                                                const uint8_t *in, const uint8_t *stop) {
  const uint32_t byteMask = set.byteMask;
  uint16_t *const table = set.direct;
  uint32_t codes[kStretchBytes];
  int32_t listed = 0;
  int32_t made = 0;
  uint32_t prefix = st.prefix;
  uint32_t nextCode = st.nextCode;
  uint32_t nextEvent = st.nextEvent;
  uint32_t tag = st.tag;
  bool pairsOn = (st.pairs & kPairsStale) == 0;
  const uint8_t *p = in;
  while (p < stop) {
    const uint32_t b = *p++ & byteMask;
    const uint32_t slot = DirectSlot(prefix, b);
    const uint32_t held = table[slot];
    // A found string's code; 4096 or more for a new string.
    const uint32_t found = (held ^ tag) >> 2;
    const uint32_t added = found >= 4096u ? 1u : 0u;
    codes[listed] = prefix;
    listed += static_cast<int32_t>(added);
    // A found string's entry gets its own value back.
    const auto entry = static_cast<uint16_t>(tag | (nextCode << 2));
    const uint32_t keep = 0u - added;
    table[slot] = static_cast<uint16_t>(held ^ ((held ^ entry) & keep));
    if (pairsOn) {
      PutPairEntries(set, (kNoSlot >> 2) ^ ((prefix ^ (kNoSlot >> 2)) & keep),
                     kNoSlot ^ ((set.slotOf[prefix] ^ kNoSlot) & keep), b, nextCode, tag);
    }
    set.slotOf[nextCode] = static_cast<uint16_t>(slot);
    nextCode += added;
    prefix = SelectFound(found, found, b);
    if (nextCode == nextEvent) {
      ListedThenEvent<kLsbFirst, Tables::kPairs>(set, st, codes, &listed, &made, nextCode);
      nextCode = st.nextCode;
      nextEvent = st.nextEvent;
      tag = st.tag;
      pairsOn = (st.pairs & kPairsStale) == 0;
    }
  }
  PutCodes(st, codes, listed);
  st.prefix = prefix;
  st.nextCode = nextCode;
  return {st, p, made + listed};
}

// Takes the bytes from in up to stop (at most kStretchBytes, with no run
// starting among them; the byte at stop is read too, so it must be input)
// when the strings are short, as in a noisy picture, where whether the
// table holds the string can be guessed no better than by chance. Each byte
// then takes the same steps either way, chosen by selection instead of
// branches; the codes made go to a list, put out at the end of the stretch
// or before a change of width or a clear. Only a taken first slot and a
// change of width branch. Returns the codes made.
template <bool kLsbFirst, bool kWholeBytes, Tables kTables>
LZW_NOINLINE Stretch<kLsbFirst> TakeShortStrings(const Setting &set, State<kLsbFirst> st,
                                                 const uint8_t *in, const uint8_t *stop) {
  if constexpr (kTables == Tables::kPairs) return TakeShortDirect(set, st, in, stop);
  if constexpr (kTables == Tables::kRows) return TakeShortRows(set, st, in, stop);
  const uint32_t byteMask = kWholeBytes ? 0xFFu : set.byteMask;
  uint32_t *const hashTab = set.hashTab;
  uint32_t codes[kStretchBytes];
  int32_t listed = 0;
  int32_t made = 0;
  uint32_t prefix = st.prefix;
  uint32_t nextCode = st.nextCode;
  uint32_t nextEvent = st.nextEvent;
  const uint8_t *p = in;
  // Where the probe for the next byte starts is worked out as soon as the
  // slot is loaded, the next byte's spread being known beforehand: a found
  // string's slot, held = key ^ code, gives code ^ spread as
  // held ^ (key ^ spread) in one step, and a new string gives b ^ spread.
  // Only that step and the selection lie between one look-up and the next.
  const uint32_t *const spreadOf = set.spreadOf;
  uint32_t i = prefix ^ spreadOf[*p];
  while (p < stop) {
    const uint32_t b = *p++ & byteMask;
    const uint32_t key = KeyOf(prefix, b);
    uint32_t held = hashTab[i];
    // The slot holds another string when neither held ^ key, nor ~held (0
    // for an empty slot) is below 4096.
    const uint32_t other = held ^ key;
    const uint32_t emptyMark = ~held;
    if (Opaque(other < emptyMark ? other : emptyMark) >= 4096u) {
      i = ProbeOn(hashTab, i, key);
      held = hashTab[i];
    }
    const uint32_t spread = spreadOf[*p];
    // Kept apart from i, so that the load above takes its address whole
    // instead of from a register that the store below shares.
    const uint32_t slot = Opaque(i);
    // A found string's slot gets its own value back. The slot now holds
    // the string or is empty.
    Chosen next{b ^ spread, key | nextCode, b};
    ChooseOnFound(held, held ^ (key ^ spread), held ^ key, &next);
    const uint32_t added = held == kEmptySlot ? 1u : 0u;
    i = next.slot;
    codes[listed] = prefix;
    listed += static_cast<int32_t>(added);
    hashTab[slot] = next.value;
    nextCode += added;
    prefix = next.prefix;
    if (nextCode == nextEvent) {
      ListedThenEvent<kLsbFirst, Tables::kHash>(set, st, codes, &listed, &made, nextCode);
      nextCode = st.nextCode;
      nextEvent = st.nextEvent;
    }
  }
  PutCodes(st, codes, listed);
  st.prefix = prefix;
  st.nextCode = nextCode;
  return {st, p, made + listed};
}

// TakeLongStrings on the hash. As in TakeShortStrings, the slot of the next
// byte's look-up is worked out from the loaded slot and key ^ spread, known
// beforehand, so that one exclusive-or lies between one look-up and the
// next when the string is found.
template <bool kLsbFirst, bool kWholeBytes>
LZW_NOINLINE Stretch<kLsbFirst> TakeLongHash(const Setting &set, State<kLsbFirst> st,
                                             const uint8_t *in, const uint8_t *stop,
                                             const uint8_t *end) {
  const uint32_t byteMask = kWholeBytes ? 0xFFu : set.byteMask;
  uint32_t *const hashTab = set.hashTab;
  int32_t made = 0;
  const uint8_t *p = in;
  // The spread of the byte at q, 0 at the end of the input.
  const uint32_t *const spreadOf = set.spreadOf;
  const auto spreadAt = [&](const uint8_t *q) { return q < end ? spreadOf[*q] : 0u; };
  uint32_t i = st.prefix ^ spreadAt(p);
  while (p < stop) {
    const uint32_t b = *p++ & byteMask;
    const uint32_t key = KeyOf(st.prefix, b);
    const uint32_t nextKey = key ^ spreadAt(p);
    uint32_t held = hashTab[i];
    if ((held ^ key) < 4096u) {
      st.prefix = held ^ key;
      i = held ^ nextKey;
      continue;
    }
    if (held != kEmptySlot) {
      i = ProbeOn(hashTab, i, key);
      held = hashTab[i];
      if (held != kEmptySlot) {
        st.prefix = held ^ key;
        i = held ^ nextKey;
        continue;
      }
    }
    AddString<kLsbFirst, Tables::kHash>(set, st, i, key, b);
    ++made;
    // Short runs are left to the hash: the run path pays off from about
    // kRunMin bytes on, and in a dithered image most runs are shorter.
    if (end - p >= kRunMin && StartsRun(p, b, byteMask)) {
      const size_t left = RunLength(p, end, b, byteMask);
      p += left;
      st = TakeRun<kLsbFirst, Tables::kHash>(set, st, b, left);
    }
    i = st.prefix ^ spreadAt(p);
  }
  return {st, p, made};
}

// True when every byte from p up to stop is 0 or 1 once masked to 2 bits.
inline bool AllBinary(const uint8_t *p, const uint8_t *stop) {
  uint64_t any = 0;
  for (; stop - p >= 32; p += 32) {
    uint64_t words[4];
    memcpy(words, p, sizeof words);
    any |= (words[0] | words[1]) | (words[2] | words[3]);
  }
  for (; stop - p >= 8; p += 8) {
    uint64_t word;
    memcpy(&word, p, sizeof word);
    any |= word;
  }
  for (; p < stop; ++p) any |= *p;
  return (any & 0x0202020202020202ull) == 0;
}

// Strings of a stretch shorter than this on average, with less than one
// byte in kRunShare taken in runs, let the next stretch of TakeLongDirect
// skip looking for runs.
constexpr int32_t kRunLookLength = 20;
constexpr ptrdiff_t kRunShare = 8;
// Runs shorter than this are left to the loops of TakeLongDirect, which
// take them two bytes a step faster than TakeRun finds and takes them.
constexpr size_t kDirectRunMin = 128;
// Shorter stretches (the last bytes of a call) leave the choice as it was.
constexpr ptrdiff_t kRunLookStretch = 1024;

// The entries of `nibbles`, for the stretches of bytes 0 and 1 only: for
// each code and next four bytes q1 q2 q3 q4, at code << 4 | q1 << 3 | q2 << 2
// | q3 << 1 | q4, the longest string of the table that the code's string
// followed by some of the four extends to, as its code << 4 | the number of
// the four it leaves out. An entry that takes all four is thus the start of
// its code's row. A code's row is written whole when the code is put in, so
// the table needs no clearing: the string code + p then changes the entries
// of its prefix whose first byte is p, those of the prefix's prefix whose
// first two bytes are the prefix's last and p, and so on up four levels.
// Taken in the order of their codes, a longer string comes after a shorter
// one that it passes through and overwrites the entries they share.
constexpr uint32_t kNibbleLeft = 15;
constexpr uint32_t kNibblesShift = 16;
static_assert(static_cast<size_t>(kLzwMaxCodes) << 4 <= kPairEntries,
              "`nibbles` fits the storage of `pairs`");
// Where the entries go that no string reads: the row of the clear code,
// which is never a prefix. A place in it, with bytes put in its low four
// bits, stays in it.
constexpr uint32_t kNoPlace = 4u << 4;

template <uint32_t kCount>
inline void FillNibbles(uint16_t *to, uint32_t value) {
  for (uint32_t k = 0; k < kCount; ++k) to[k] = static_cast<uint16_t>(value);
}

// Puts the string of `code` in `nibbles`: its own row, which takes none of
// the next bytes, and the entries of up to four strings it extends, which
// reach it through bytes 0 and 1. For each code, `places` holds where the
// entries go that its children change: 1, 2 and 3 levels up, the start of
// the entries whose first bytes are the code's last (kNoPlace where the
// way up meets a string of one byte or a byte 2 or 3); a child's byte b
// goes below them.
inline void PutNibbleEntries(uint16_t *table, uint16_t *places, uint32_t code, uint32_t prefix,
                             uint32_t b) {
  const uint32_t own = code << 4;
  FillNibbles<16>(table + own, own | 4u);
  uint16_t *const mine = places + (static_cast<size_t>(code) << 2);
  if (b > 1u) {
    FillNibbles<4>(mine, kNoPlace);
    return;
  }
  uint64_t up;
  memcpy(&up, places + (static_cast<size_t>(prefix) << 2), sizeof up);
  const uint32_t one = (prefix << 4) | (b << 3);
  const uint32_t two = (static_cast<uint32_t>(up) & 0xFFFFu) | (b << 2);
  const uint32_t three = (static_cast<uint32_t>(up >> 16) & 0xFFFFu) | (b << 1);
  const uint32_t four = (static_cast<uint32_t>(up >> 32) & 0xFFFFu) | b;
  FillNibbles<8>(table + one, own | 3u);
  FillNibbles<4>(table + two, own | 2u);
  FillNibbles<2>(table + three, own | 1u);
  table[four] = static_cast<uint16_t>(own);
  const uint64_t next = one | (static_cast<uint64_t>(two) << 16) |
                        (static_cast<uint64_t>(three) << 32);
  memcpy(mine, &next, sizeof next);
}

// Puts the codes made since `nibbles` was last brought up to date, in the
// storage of `pairs`, which is then stale.
template <bool kLsbFirst>
inline void CatchUpNibbles(const Setting &set, State<kLsbFirst> &st) {
  st.pairs |= kPairsStale | kPairsHoldNibbles;
  if (st.nibbles == 0) {
    for (uint32_t b = 0; b < set.clearCode; ++b) {
      FillNibbles<16>(set.nibbles + (b << 4), (b << 4) | 4u);
      FillNibbles<4>(set.places + (b << 2), kNoPlace);
    }
    st.nibbles = set.firstCode;
  }
  for (; st.nibbles < st.nextCode; ++st.nibbles) {
    const uint32_t slot = set.slotOf[st.nibbles];
    PutNibbleEntries(set.nibbles, set.places, st.nibbles, slot >> 2, slot & 3u);
  }
}

// The string st.prefix + b is not in the table: it is added, and with
// kRuns, a run of b from p on is taken (its bytes added to *ran). Returns
// the codes made.
template <bool kLsbFirst, bool kRuns>
inline int32_t EndDirectString(const Setting &set, State<kLsbFirst> &st, uint32_t b,
                               const uint8_t **p, const uint8_t *end, ptrdiff_t *ran) {
  AddString<kLsbFirst, Tables::kPairs>(set, st, DirectSlot(st.prefix, b), 0, b);
  if (kRuns && end - *p >= kRunMin && StartsRun(*p, b, 3u)) {
    const size_t left = RunLength(*p, end, b, 3u);
    if (left >= kDirectRunMin) {
      *p += left;
      st = TakeRun<kLsbFirst, Tables::kPairs>(set, st, b, left);
      *ran += static_cast<ptrdiff_t>(left);
    }
  }
  return 1;
}

// TakeLongStrings on the direct tables. When every byte of the stretch is 0
// or 1 and `pairs` is stale (a table in which no stretch of other bytes
// came, as in every 1-bit picture), four bytes a step: one look-up in `nibbles` gives the longest
// string the four extend to and how many of them it takes. Otherwise two
// bytes a step: one look-up in `pairs` tells whether the table holds the
// string the two extend to, and if not, where the string ends: after the
// first byte or before it. The last bytes are taken in `direct`. The step
// from one look-up to the next is the load alone. kRuns: runs are looked
// for at the end of each string.
template <bool kLsbFirst, bool kRuns>
LZW_NOINLINE Stretch<kLsbFirst> TakeLongDirectOf(const Setting &set, State<kLsbFirst> st,
                                                 const uint8_t *in, const uint8_t *stop,
                                                 const uint8_t *end) {
  int32_t made = 0;
  const uint8_t *p = in;
  ptrdiff_t ran = 0;  // bytes taken in runs
  if ((st.pairs & kPairsStale) != 0 && AllBinary(in, stop)) {
    CatchUpNibbles(set, st);
    uint16_t *const nibbles = set.nibbles;
    uint16_t *const places = set.places;
    uint32_t nib = st.prefix << 4;
    while (stop - p > 3) {
      uint32_t word;
      memcpy(&word, p, sizeof word);
      // The four bytes' low bits, the first highest.
      const uint32_t q = ((word & 0x01010101u) * 0x08040201u) >> 24;
      const uint32_t held = Opaque(nibbles + q)[nib];
      if ((held & kNibbleLeft) == 0) {
        nib = held;
        p += 4;
        continue;
      }
      const uint32_t prefix = held >> 4;
      st.prefix = prefix;
      p += 4u - (held & kNibbleLeft);
      const uint32_t b = *p++ & 1u;
      made += EndDirectString<kLsbFirst, kRuns>(set, st, b, &p, end, &ran);
      if (st.nibbles + 1u == st.nextCode) {
        // The one string just added, the table neither cleared nor run on.
        PutNibbleEntries(nibbles, places, st.nibbles, prefix, b);
        ++st.nibbles;
      } else {
        CatchUpNibbles(set, st);
      }
      nib = st.prefix << 4;
    }
    st.prefix = nib >> 4;
  } else {
    if ((st.pairs & kPairsStale) != 0) PutTableInPairs(set, st);
    uint32_t whole = PairTag(st.tag);
    uint32_t row = (st.prefix << 4) | whole;
    while (stop - p > 1) {
      const uint32_t b1 = p[0] & 3u;
      const uint32_t b2 = p[1] & 3u;
      const uint32_t held = Opaque(DirectRow(set.pairs, (b1 << 2) | b2, whole))[row];
      if ((held & kPairKind) == whole) {
        row = held;
        p += 2;
        continue;
      }
      const uint32_t first = (held & kPairKind) == whole + 1u ? 1u : 0u;
      const uint32_t pick = Opaque(0u - first);
      st.prefix = (row ^ ((row ^ held) & pick)) >> 4;
      const uint32_t b = b1 ^ ((b1 ^ b2) & pick);
      p += 1u + first;
      made += EndDirectString<kLsbFirst, kRuns>(set, st, b, &p, end, &ran);
      if ((st.pairs & kPairsStale) != 0) {
        // The table was cleared.
        PutTableInPairs(set, st);
        whole = PairTag(st.tag);
      }
      row = (st.prefix << 4) | whole;
    }
    st.prefix = row >> 4;
  }
  uint32_t row = st.tag | (st.prefix << 2);
  while (p < stop) {
    const uint32_t b = *p++ & 3u;
    const uint32_t held = Opaque(DirectRow(set.direct, b, st.tag))[row];
    if ((held & kTagBits) == st.tag) {
      row = held;
      continue;
    }
    st.prefix = (row >> 2) & 0xFFFu;
    made += EndDirectString<kLsbFirst, kRuns>(set, st, b, &p, end, &ran);
    row = st.tag | (st.prefix << 2);
  }
  st.prefix = (row >> 2) & 0xFFFu;
  if (p - in >= kRunLookStretch) {
    const ptrdiff_t taken = p - in;
    const bool skip =
        (ran * kRunShare < taken) && (static_cast<ptrdiff_t>(made) * kRunLookLength > taken);
    st.pairs = (st.pairs & ~kNoRuns) | (skip ? kNoRuns : 0u);
  }
  return {st, p, made};
}

// TakeLongDirectOf, looking for runs unless the last stretch had short
// strings and took few bytes in runs: looking for one at the end of every string costs
// the dithered pictures, whose strings are short and runs rare, a good part
// of their time, and code that looks for them costs their loops registers.
// (A run taken code by code or byte by byte makes the same codes.)
template <bool kLsbFirst>
inline Stretch<kLsbFirst> TakeLongDirect(const Setting &set, State<kLsbFirst> st,
                                         const uint8_t *in, const uint8_t *stop,
                                         const uint8_t *end) {
  if ((st.pairs & kNoRuns) != 0) return TakeLongDirectOf<kLsbFirst, false>(set, st, in, stop, end);
  return TakeLongDirectOf<kLsbFirst, true>(set, st, in, stop, end);
}

// fresh when the entry `held`, exclusive-or the tag, has tag bits set (the
// string is not in the table), else held: a conditional move, as in
// SelectFound.
inline uint32_t SelectNewRow(uint32_t held, uint32_t tagged, uint32_t fresh) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  __asm__("testl %[t], %[t]\n\tcmovnel %[f], %[r]"
          : [r] "+r"(held)
          : [t] "r"(tagged), [f] "r"(fresh)
          : "cc");
  return held;
#else
  return tagged != 0 ? fresh : held;
#endif
}

// TakeShortStrings on the direct rows. The current string is kept as its
// entry, tag << 12 | code, so that the entry of the string + b is found
// indexed by it (see RowsBy): the load, a test of the tag and a selection
// lie between one byte and the next. The runs are left to CatchUpRows, as
// with the hash.
template <bool kLsbFirst>
LZW_NOINLINE Stretch<kLsbFirst> TakeShortRows(const Setting &set, State<kLsbFirst> st,
                                              const uint8_t *in, const uint8_t *stop) {
  const uint32_t byteMask = set.byteMask;
  uint32_t codes[kStretchBytes];
  int32_t listed = 0;
  int32_t made = 0;
  uint32_t tag = st.tag;
  uint32_t tagBits = tag << kRowTagShift;
  uint32_t row = tagBits | st.prefix;
  uint32_t nextCode = st.nextCode;
  uint32_t nextEvent = st.nextEvent;
  const uint8_t *p = in;
  while (p < stop) {
    const uint32_t b = *p++ & byteMask;
    uint16_t *const at = RowsBy(set.rows, b, tag) + row;
    const uint32_t held = *at;
    const uint32_t tagged = (held ^ tagBits) >> kRowTagShift;
    const uint32_t added = tagged != 0 ? 1u : 0u;
    codes[listed] = row & 0xFFFu;
    listed += static_cast<int32_t>(added);
    // A found string's entry gets its own value back.
    const uint32_t entry = tagBits | nextCode;
    *at = static_cast<uint16_t>(held ^ ((held ^ entry) & (0u - added)));
    nextCode += added;
    row = SelectNewRow(held, tagged, tagBits | b);
    if (nextCode == nextEvent) {
      ListedThenEvent<kLsbFirst, Tables::kRows>(set, st, codes, &listed, &made, nextCode);
      nextCode = st.nextCode;
      nextEvent = st.nextEvent;
      tag = st.tag;
      row ^= tagBits ^ (tag << kRowTagShift);
      tagBits = tag << kRowTagShift;
    }
  }
  PutCodes(st, codes, listed);
  st.prefix = row & 0xFFFu;
  st.nextCode = nextCode;
  return {st, p, made + listed};
}

// Where the entries of the strings + b are found for each input byte
// (masked), as RowsBy gives them for the tag.
inline void RowsOfBytes(const Setting &set, uint32_t tag, const uint16_t **rowsOf) {
  for (uint32_t k = 0; k < 256; ++k) rowsOf[k] = RowsBy(set.rows, k & set.byteMask, tag);
}

// TakeLongStrings on the direct rows: the step from one byte to the next is
// the load of the entry, as in TakeShortRows, and a branch on its tag. The
// row of each input byte is looked up, not worked out, so that a step takes
// few instructions besides; and what a string's end costs beside the wrong
// guess is kept small: its code goes to a list, put out at the end of the
// stretch or before a change of width, a clear or a run, and the runs are
// left to CatchUpRows.
template <bool kLsbFirst>
LZW_NOINLINE Stretch<kLsbFirst> TakeLongRows(const Setting &set, State<kLsbFirst> st,
                                             const uint8_t *in, const uint8_t *stop,
                                             const uint8_t *end) {
  const uint32_t byteMask = set.byteMask;
  const uint16_t *rowsOf[256];
  RowsOfBytes(set, st.tag, rowsOf);
  uint32_t codes[kLongStretchBytes];
  int32_t listed = 0;
  int32_t made = 0;
  uint32_t tag = st.tag;
  uint32_t nextCode = st.nextCode;
  uint32_t nextEvent = st.nextEvent;
  const uint8_t *p = in;
  uint32_t row = (tag << kRowTagShift) | st.prefix;
  while (p < stop) {
    const uint32_t held = Opaque(rowsOf[*p++])[row];
    if ((held >> kRowTagShift) == tag) {
      row = held;
      continue;
    }
    const uint32_t b = p[-1] & byteMask;
    codes[listed++] = row & 0xFFFu;
    set.rows[RowSlot(row & 0xFFFu, b)] = static_cast<uint16_t>((tag << kRowTagShift) | nextCode);
    ++nextCode;
    row = (tag << kRowTagShift) | b;
    if (nextCode == nextEvent) {
      ListedThenEvent<kLsbFirst, Tables::kRows>(set, st, codes, &listed, &made, nextCode);
      nextCode = st.nextCode;
      nextEvent = st.nextEvent;
    }
    if (end - p >= kRunMin && StartsRun(p, b, byteMask)) {
      // The run puts out its codes as it makes them.
      PutCodes(st, codes, listed);
      made += listed;
      listed = 0;
      st.prefix = b;
      st.nextCode = nextCode;
      const size_t left = RunLength(p, end, b, byteMask);
      p += left;
      st = TakeRun<kLsbFirst, Tables::kRows>(set, st, b, left);
      nextCode = st.nextCode;
      nextEvent = st.nextEvent;
      row = st.prefix;
    }
    if (st.tag != tag) {
      tag = st.tag;
      RowsOfBytes(set, tag, rowsOf);
    }
    row = (tag << kRowTagShift) | (row & 0xFFFu);
  }
  PutCodes(st, codes, listed);
  st.prefix = row & 0xFFFu;
  st.nextCode = nextCode;
  return {st, p, made + listed};
}

// Takes the bytes from in up to stop with a branch on whether the table
// holds the string, which guesses well when strings are long (smooth and
// flat pictures): TakeLongDirect or TakeLongHash. Returns the codes made.
template <bool kLsbFirst, bool kWholeBytes, Tables kTables>
LZW_NOINLINE Stretch<kLsbFirst> TakeLongStrings(const Setting &set, State<kLsbFirst> st,
                                                const uint8_t *in, const uint8_t *stop,
                                                const uint8_t *end) {
  if constexpr (kTables == Tables::kPairs) {
    return TakeLongDirect(set, st, in, stop, end);
  } else if constexpr (kTables == Tables::kRows) {
    return TakeLongRows(set, st, in, stop, end);
  } else {
    return TakeLongHash<kLsbFirst, kWholeBytes>(set, st, in, stop, end);
  }
}

// kWholeBytes: minBits is 8, so index bytes need no masking in the main
// loops (a separate copy of the loops saves that step on every byte).
// kTables: the kind of string table, by minBits.
template <bool kLsbFirst, bool kWholeBytes, Tables kTables>
int32_t Encode(LzwCodec *c, uint8_t *out, const uint8_t *in, int32_t count, bool final) {
  const uint8_t *end = in + count;
  Setting set;
  set.hashTab = c->hashTab;
  set.places = reinterpret_cast<uint16_t *>(c->hashTab);
  set.slotOf = set.places + kPlaceEntries;
  set.pairs = set.slotOf + kLzwMaxCodes;
  set.direct = set.pairs + kPairEntries;
  set.nibbles = set.pairs;
  set.rows = reinterpret_cast<uint16_t *>(c->hashTab) + kRowsAt;
  set.rowBits = static_cast<uint32_t>(c->minBits);
  set.tagMask = kRowTagBits;
  set.run = {c->codeTab, c->codeTab + kLzwMaxCodes, c->codeTab + kLzwMaxCodes + 256,
             reinterpret_cast<uint16_t *>(c->hashTab + kLzwHashSlots)};
  set.spreadOf = c->codeTab + kSpreadAt;
  set.clearCode = static_cast<uint32_t>(c->clearCode);
  set.byteMask = set.clearCode - 1u;
  set.firstCode = set.clearCode + 2u;
  set.firstWidth = c->minBits + 1;
  set.growLimit = static_cast<uint32_t>(c->growLimit);
  set.clearAt = (1u << c->maxBits) + set.growLimit - 2u;

  const bool start = (c->flags & LZW_COMPLETE) != 0 || c->codeWidth == 0;
  State<kLsbFirst> st{BitSink<kLsbFirst>(out, start ? 0u : static_cast<uint32_t>(c->lastByte),
                                         start ? 0 : c->bitPos),
                      0,
                      0,
                      0,
                      0,
                      c->tableTag & (kTables == Tables::kRows ? set.tagMask : kTagBits),
                      kTables == Tables::kRows
                          ? 0u
                          : c->tableTag & (kPairsStale | kPairsWritten | kNoRuns |
                                           kPairsHoldNibbles),
                      kTables == Tables::kPairs ? c->tableTag >> kNibblesShift : 0u};
  if (start) {
    if constexpr (kTables == Tables::kHash) {
      for (uint32_t b = 0; b < 256; ++b) c->codeTab[kSpreadAt + b] = ByteSpread(b & set.byteMask);
    }
    st.width = set.firstWidth;
    st.nextCode = set.firstCode;
    ClearTables<kTables>(set, st);
    st.sink.Put(set.clearCode, st.width);
    st.prefix = *in++ & set.byteMask;
  } else {
    st.width = c->codeWidth;
    st.nextCode = static_cast<uint32_t>(c->nextCode);
    st.prefix = static_cast<uint32_t>(c->prevCode);
  }
  SetNextEvent(set, st);

  // The input goes in stretches, each taken by the loop that suits the
  // strings of the stretch before; the last bytes by the branching loop.
  bool shortStrings = c->longStrings == 0;
  while (end - in > kRunMin) {
    const ptrdiff_t span = end - in - kRunMin;
    const ptrdiff_t most = shortStrings ? kStretchBytes : kLongStretchBytes;
    const uint8_t *const stop = in + (span < most ? span : most);
    int32_t made = 0;
    const uint8_t *const from = in;
    if (shortStrings) {
      // Up to the first place where a run may start, without looking for
      // runs; from there on with the branching loop, which takes them.
      const uint8_t *const word = FirstEvenWord(in, stop, set.byteMask);
      const uint8_t *const plain = word - in <= 8 ? in : word - 8 < stop ? word - 8 : stop;
      const Stretch<kLsbFirst> done =
          TakeShortStrings<kLsbFirst, kWholeBytes, kTables>(set, st, in, plain);
      st = done.st;
      in = done.in;
      made = done.made;
    }
    if (in < stop) {
      const Stretch<kLsbFirst> done =
          TakeLongStrings<kLsbFirst, kWholeBytes, kTables>(set, st, in, stop, end);
      st = done.st;
      in = done.in;
      made += done.made;
    }
    shortStrings = static_cast<ptrdiff_t>(made) * kShortLength > in - from;
  }
  st = TakeLongStrings<kLsbFirst, kWholeBytes, kTables>(set, st, in, end, end).st;
  c->longStrings = shortStrings ? 0 : 1;

  if (final) {
    st.sink.Put(st.prefix, st.width);
    // The decoder adds an entry on reading this last code and may widen
    // before the end code.
    if (st.nextCode == (1u << st.width) + set.growLimit - 1u) ++st.width;
    st.sink.Put(set.clearCode + 1u, st.width);
  } else {
    c->prevCode = static_cast<int32_t>(st.prefix);
  }
  const uint8_t partial = st.sink.Finish();
  c->codeWidth = st.width;
  c->nextCode = static_cast<int32_t>(st.nextCode);
  c->tableTag = st.tag | st.pairs | (st.nibbles << kNibblesShift);
  c->bitPos = st.sink.bits();
  c->lastByte = partial;
  c->outPos = st.sink.pos();
  const auto done = static_cast<int32_t>(st.sink.pos() - out);
  return done + (final && st.sink.bits() > 0 ? 1 : 0);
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
  const bool wholeBytes = codec->minBits == 8;
  const bool direct = codec->minBits <= kLzwDirectBits;
  const bool rows = !direct && codec->minBits <= kLzwDirectRowBits;
  constexpr Tables kHash = Tables::kHash;
  if (codec->flags & LZW_LSB_FIRST) {
    if (start && count == 0) return EncodeNothing<true>(codec, out, isFinal);
    if (direct) return Encode<true, false, Tables::kPairs>(codec, out, in, count, isFinal);
    if (rows) return Encode<true, false, Tables::kRows>(codec, out, in, count, isFinal);
    return wholeBytes ? Encode<true, true, kHash>(codec, out, in, count, isFinal)
                      : Encode<true, false, kHash>(codec, out, in, count, isFinal);
  }
  if (start && count == 0) return EncodeNothing<false>(codec, out, isFinal);
  if (direct) return Encode<false, false, Tables::kPairs>(codec, out, in, count, isFinal);
  if (rows) return Encode<false, false, Tables::kRows>(codec, out, in, count, isFinal);
  return wholeBytes ? Encode<false, true, kHash>(codec, out, in, count, isFinal)
                    : Encode<false, false, kHash>(codec, out, in, count, isFinal);
}
