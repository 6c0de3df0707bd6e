// LZW encoding of GIF image data, resumable across calls: the string table,
// the current prefix, the code width and a partly filled output byte stay in
// the codec, so the outputs of successive calls, put one after the other,
// form one code stream. This file holds the driver: the setting of a call,
// the start and end of the stream, and the choice of loop for each stretch.
//
// The string table takes one of three kinds by minBits, each with its loops
// in a file of its own: the hash (encode_hash.cpp), the direct rows
// (encode_rows.cpp) and the direct tables with pairs and nibbles
// (encode_direct.cpp); what they share is in encode_tables.h.
//
// Two loops take the input, stretch by stretch. When strings are long, a
// branch on whether the table holds the string guesses well. When they are
// short, as in a dithered picture, it guesses no better than chance, and a
// loop without that branch takes the stretch: each byte takes the same
// steps whether its string is found or new, chosen by selection.
#include "lzw/encode_tables.h"

namespace {

using namespace lzw_encode;

// Takes the bytes from in up to stop (at most kStretchBytes, with no run
// starting among them; the byte at stop is read too, so it must be input)
// when the strings are short, as in a noisy picture, where whether the
// table holds the string can be guessed no better than by chance. Each byte
// then takes the same steps either way, chosen by selection instead of
// branches; the codes made go to a list, put out at the end of the stretch
// or before a change of width or a clear. Only a taken first slot and a
// change of width branch. Returns the codes made.
template <bool kLsbFirst, bool kWholeBytes, Tables kTables>
inline Stretch<kLsbFirst> TakeShortStrings(const Setting &set, State<kLsbFirst> st,
                                           const uint8_t *in, const uint8_t *stop) {
  if constexpr (kTables == Tables::kPairs) {
    return TakeShortDirect(set, st, in, stop);
  } else if constexpr (kTables == Tables::kRows) {
    return TakeShortRows(set, st, in, stop);
  } else {
    return TakeShortHash<kLsbFirst, kWholeBytes>(set, st, in, stop);
  }
}

// Takes the bytes from in up to stop with a branch on whether the table
// holds the string, which guesses well when strings are long (smooth and
// flat pictures): TakeLongDirect or TakeLongHash. Returns the codes made.
template <bool kLsbFirst, bool kWholeBytes, Tables kTables>
inline Stretch<kLsbFirst> TakeLongStrings(const Setting &set, State<kLsbFirst> st,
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
