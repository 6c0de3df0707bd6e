// The loops of the direct rows, the string table of minBits 3 and 4: an
// entry for each code and next byte, kept by next byte (see encode_tables.h
// for their layout and tags).
#include "lzw/encode_tables.h"

namespace lzw_encode {

namespace {

// Where the entries of the strings + b are found, indexed by the entry of
// the string, tag << 12 | code (see DirectRow): the tag's part is taken off
// the start of the row of b, so that nothing lies between the load of one
// entry and the next.
inline uint16_t *RowsBy(uint16_t *rows, uint32_t b, uint32_t tag) {
  return rows - (static_cast<size_t>(tag) << kRowTagShift) +
         (static_cast<size_t>(b) << kRowTagShift);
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

// Where the entries of the strings + b are found for each input byte
// (masked), as RowsBy gives them for the tag.
inline void RowsOfBytes(const Setting &set, uint32_t tag, const uint16_t **rowsOf) {
  for (uint32_t k = 0; k < 256; ++k) rowsOf[k] = RowsBy(set.rows, k & set.byteMask, tag);
}

}  // namespace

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

template Stretch<true> TakeShortRows<true>(const Setting &, State<true>, const uint8_t *,
                                           const uint8_t *);
template Stretch<false> TakeShortRows<false>(const Setting &, State<false>, const uint8_t *,
                                             const uint8_t *);
template Stretch<true> TakeLongRows<true>(const Setting &, State<true>, const uint8_t *,
                                          const uint8_t *, const uint8_t *);
template Stretch<false> TakeLongRows<false>(const Setting &, State<false>, const uint8_t *,
                                            const uint8_t *, const uint8_t *);

}  // namespace lzw_encode
