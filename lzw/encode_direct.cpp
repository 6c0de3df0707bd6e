// The loops of the direct tables, the string table of minBits 2: one
// 16-bit entry per code and next byte in `direct`, one per code and next
// two bytes in `pairs`, and for stretches of bytes 0 and 1, one per code and
// next four bytes in `nibbles`, so that a step through a long string of a
// 1-bit picture takes four bytes at a time (see encode_tables.h for the
// layout and tags of `direct` and `pairs`).
#include "lzw/encode_tables.h"

namespace lzw_encode {

namespace {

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

// Where a string's entry in `direct` (table), found as `entry` with the tag
// `tag`, has the entry of its string + b: DirectRow(table, b, tag)[entry].
// The row's start is taken off the pointer rather than the entry, so that
// nothing lies between the load of one entry and the next (the addition is
// part of the load). table - tag lies inside the storage: `direct`, whose
// tags are the largest, comes after the other tables (see Encode).
inline const uint16_t *DirectRow(const uint16_t *table, uint32_t b, uint32_t tag) {
  return table - tag + b;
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
// kRuns, a run of b from p on is taken (its bytes added to *ran).
template <bool kLsbFirst, bool kRuns>
inline void EndDirectString(const Setting &set, State<kLsbFirst> &st, uint32_t b, const uint8_t **p,
                            const uint8_t *end, ptrdiff_t *ran) {
  AddString<kLsbFirst, Tables::kPairs>(set, st, DirectSlot(st.prefix, b), 0, b);
  if (kRuns && end - *p >= kRunMin && StartsRun(*p, b, 3u)) {
    const size_t left = RunLength(*p, end, b, 3u);
    if (left >= kDirectRunMin) {
      *p += left;
      st = TakeRun<kLsbFirst, Tables::kPairs>(set, st, b, left);
      *ran += static_cast<ptrdiff_t>(left);
    }
  }
}

// The loop of TakeLongDirectOf that takes two bytes a step, from in up to
// the last byte before stop, in `pairs`, brought up to date first: the
// entry of the string and the next two bytes tells whether the table holds
// the string they extend to and, if not, where the string ends: after the
// first byte or before it, chosen without a branch. The entries of each
// pair are found from base, the start of the pair's entries less the tag's
// part, indexed by the string's entry, so that the step from one look-up to
// the next is the load alone. A loop of its own, so that its few values
// stay in registers, apart from those of the loop of 1-bit stretches.
template <bool kLsbFirst, bool kRuns>
LZW_NOINLINE Stretch<kLsbFirst> TakePairs(const Setting &set, State<kLsbFirst> st,
                                          const uint8_t *in, const uint8_t *stop,
                                          const uint8_t *end, ptrdiff_t *ran) {
  int32_t made = 0;
  const uint8_t *p = in;
  if ((st.pairs & kPairsStale) != 0) PutTableInPairs(set, st);
  uint32_t whole = PairTag(st.tag);
  const uint16_t *base = set.pairs - (static_cast<size_t>(whole) << kPairShift);
  uint32_t row = (whole << kPairShift) | st.prefix;
  while (stop - p > 1) {
    const uint32_t b1 = p[0] & 3u;
    const uint32_t b2 = p[1] & 3u;
    const size_t pair = (b1 << 2) | b2;
    const uint32_t held = Opaque(base + (pair << kPairShift))[row];
    if ((held >> kPairShift) == whole) {
      row = held;
      p += 2;
      continue;
    }
    const uint32_t first = (held >> kPairShift) == (whole | kPairFirst) ? 1u : 0u;
    const uint32_t pick = Opaque(0u - first);
    st.prefix = (row ^ ((row ^ held) & pick)) & 0xFFFu;
    const uint32_t b = b1 ^ ((b1 ^ b2) & pick);
    p += 1u + first;
    EndDirectString<kLsbFirst, kRuns>(set, st, b, &p, end, ran);
    ++made;
    if ((st.pairs & kPairsStale) != 0) {
      // The table was cleared.
      PutTableInPairs(set, st);
      whole = PairTag(st.tag);
      base = set.pairs - (static_cast<size_t>(whole) << kPairShift);
    }
    row = (whole << kPairShift) | st.prefix;
  }
  st.prefix = row & 0xFFFu;
  return {st, p, made};
}

// TakeLongStrings on the direct tables. When every byte of the stretch is 0
// or 1 and `pairs` is stale (a table in which no stretch of other bytes
// came, as in every 1-bit picture), four bytes a step: one look-up in
// `nibbles` gives the longest string the four extend to and how many of
// them it takes. Otherwise two bytes a step in `pairs` (TakePairs). The last bytes are taken in
// `direct`. The step from one look-up to the next is the load alone.
// kRuns: runs are looked for at the end of each string.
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
      EndDirectString<kLsbFirst, kRuns>(set, st, b, &p, end, &ran);
      ++made;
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
    const Stretch<kLsbFirst> done = TakePairs<kLsbFirst, kRuns>(set, st, p, stop, end, &ran);
    st = done.st;
    p = done.in;
    made = done.made;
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
    EndDirectString<kLsbFirst, kRuns>(set, st, b, &p, end, &ran);
    ++made;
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

}  // namespace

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

// TakeLongDirectOf, looking for runs unless the last stretch had short
// strings and took few bytes in runs: looking for one at the end of every
// string costs the dithered pictures, whose strings are short and runs
// rare, a good part of their time, and code that looks for them costs their
// loops registers.
// (A run taken code by code or byte by byte makes the same codes.)
template <bool kLsbFirst>
Stretch<kLsbFirst> TakeLongDirect(const Setting &set, State<kLsbFirst> st, const uint8_t *in,
                                  const uint8_t *stop, const uint8_t *end) {
  if ((st.pairs & kNoRuns) != 0) return TakeLongDirectOf<kLsbFirst, false>(set, st, in, stop, end);
  return TakeLongDirectOf<kLsbFirst, true>(set, st, in, stop, end);
}

template Stretch<true> TakeShortDirect<true>(const Setting &, State<true>, const uint8_t *,
                                             const uint8_t *);
template Stretch<false> TakeShortDirect<false>(const Setting &, State<false>, const uint8_t *,
                                               const uint8_t *);
template Stretch<true> TakeLongDirect<true>(const Setting &, State<true>, const uint8_t *,
                                            const uint8_t *, const uint8_t *);
template Stretch<false> TakeLongDirect<false>(const Setting &, State<false>, const uint8_t *,
                                              const uint8_t *, const uint8_t *);

}  // namespace lzw_encode
