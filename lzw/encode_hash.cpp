// The loops of the hash, the string table of minBits 5 to 8: an
// open-addressing hash of kLzwHashSlots slots, each holding the key (prefix
// code, next byte) and the code of its string in one word, so that a step
// through a string costs one load (see encode_tables.h for the slots, the
// probe and the runs).
#include "lzw/encode_tables.h"

namespace lzw_encode {

namespace {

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

}  // namespace

// Takes the bytes from in up to stop (at most kStretchBytes, with no run
// starting among them; the byte at stop is read too, so it must be input)
// when the strings are short, as in a noisy picture, where whether the
// table holds the string can be guessed no better than by chance. Each byte
// then takes the same steps either way, chosen by selection instead of
// branches; the codes made go to a list, put out at the end of the stretch
// or before a change of width or a clear. Only a taken first slot and a
// change of width branch. Returns the codes made.
template <bool kLsbFirst, bool kWholeBytes>
LZW_NOINLINE Stretch<kLsbFirst> TakeShortHash(const Setting &set, State<kLsbFirst> st,
                                              const uint8_t *in, const uint8_t *stop) {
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

template Stretch<true> TakeShortHash<true, true>(const Setting &, State<true>, const uint8_t *,
                                                 const uint8_t *);
template Stretch<true> TakeShortHash<true, false>(const Setting &, State<true>, const uint8_t *,
                                                  const uint8_t *);
template Stretch<false> TakeShortHash<false, true>(const Setting &, State<false>, const uint8_t *,
                                                   const uint8_t *);
template Stretch<false> TakeShortHash<false, false>(const Setting &, State<false>,
                                                    const uint8_t *, const uint8_t *);
template Stretch<true> TakeLongHash<true, true>(const Setting &, State<true>, const uint8_t *,
                                                const uint8_t *, const uint8_t *);
template Stretch<true> TakeLongHash<true, false>(const Setting &, State<true>, const uint8_t *,
                                                 const uint8_t *, const uint8_t *);
template Stretch<false> TakeLongHash<false, true>(const Setting &, State<false>, const uint8_t *,
                                                  const uint8_t *, const uint8_t *);
template Stretch<false> TakeLongHash<false, false>(const Setting &, State<false>, const uint8_t *,
                                                   const uint8_t *, const uint8_t *);

}  // namespace lzw_encode
