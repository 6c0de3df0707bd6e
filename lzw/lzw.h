// The variable-length-code LZW coder of GIF image data, one record type for
// both directions. A codec keeps its whole state in its record, so a call
// may stop anywhere (inside a code, inside a string) and the next continues.
#ifndef RASGIF_LZW_H
#define RASGIF_LZW_H

#include <cstdint>

enum : int32_t {
  LZW_ENCODER = 1,    // encodes; without it, decodes
  LZW_COMPLETE = 2,   // every call is one whole code stream
  LZW_LSB_FIRST = 4,  // GIF bit order and width rule; without it, MSB first with early change
};

constexpr int32_t kLzwTableSlots = 5003;  // entries of the encoder's codeTab
// Slots of the encoder's hashTab: a power of two, so that a slot is found
// with a mask, and eight times the 4096 codes, so that a probe nearly always
// ends at its first slot (a slot taken by another string costs the encoder
// of noisy pictures a wrong guess).
constexpr int32_t kLzwHashSlots = 32768;
constexpr int32_t kLzwStackBytes = 4096;
constexpr int32_t kLzwMaxCodes = 4096;  // 12-bit codes
// Index depths (minimum code sizes) up to this one are encoded with direct
// tables in hashTab's storage instead of the hash: 16-bit entries for each
// code and next byte, for each code and next two bytes that are both 0 or
// 1, for each code, and for each code and next two bytes.
constexpr int32_t kLzwDirectBits = 2;
// Depths above kLzwDirectBits up to this one are encoded with direct rows
// in the same storage: a 16-bit entry for each code and next byte.
constexpr int32_t kLzwDirectRowBits = 4;
constexpr int32_t kLzwDirectTableBytes = 2 * (kLzwMaxCodes * (4 + 4 + 1 + 16));
// The bytes of an encoder's hashTab: room for either kind of table, as
// LzwRestart may change the minimum code size of an encoder.
constexpr int32_t kLzwEncoderTableBytes =
    kLzwDirectTableBytes > static_cast<int32_t>(sizeof(uint32_t)) * kLzwHashSlots
        ? kLzwDirectTableBytes
        : static_cast<int32_t>(sizeof(uint32_t)) * kLzwHashSlots;

struct LzwCodec {
  int32_t flags;
  int32_t minBits;     // initial code size, 2..8
  int32_t maxBits;     // always 12
  int32_t clearCode;   // 2^minBits; end code is clearCode + 1
  int32_t codeWidth;   // width of the next code; encoder: 0 until a stream starts
  int32_t bitPos;      // bits of the current byte already consumed or filled, 0..7
  int32_t prevCode;    // decoder: the code before the current one; encoder: carried prefix
  int32_t nextCode;    // next free table entry
  int32_t lastByte;    // decoder: first byte of the last string; encoder: partial output byte
  int32_t depth;       // decoder: bytes waiting on stack
  int32_t growLimit;   // decoder: nextCode at which codeWidth grows; encoder: threshold offset
  uint32_t *codeTab;   // decoder: prefix and string length of each entry; encoder: the
                       // tables of the runs of one byte
  uint8_t *suffixTab;  // decoder: last byte of each entry, in codeTab's block (see below)
  uint32_t *hashTab;   // encoder: kLzwHashSlots slots of key << 12 | code, all bits set when empty;
                       // or the direct table (kLzwDirectBits)
  uint8_t *stack;      // decoder: string bytes waiting, last byte of a string pushed first
  const uint8_t *inPos;
  uint8_t *outPos;
  // Decoder state beyond the positions above:
  int32_t outDone;      // index bytes written by the last LzwDecode call
  int32_t afterClear;   // 1 while the next code is the first of a table
  int32_t ended;        // 1 once the end code has been read: nothing more is decoded
  int32_t failed;       // 1 after corrupt data was reported: every later call reports it
  uint32_t outMark;     // decoder: index bytes written, wrapping; positions in codeTab count it
  int32_t longStrings;  // 1 when the last call's strings were long (decoder: copy layout, 2
                        // when very long; encoder: loop)
  int32_t kept;         // decoder: bytes right before out that are this codec's last output,
                        // unchanged (0 when not known); the caller sets it for each call
  int32_t scratch;      // decoder: 1 when the caller's bytes of out past outDone, and
                        // kLzwSpareBytes past outCount, may be overwritten; the caller sets
                        // it for each call
  int32_t strayCodes;   // decoder: 1 once the stream had a code past the next entry, or a
                        // first code of a table that is no single byte: some prefixes
                        // then lead past their entries, to what earlier tables left
  uint32_t tableTag;    // encoder with a direct table: the tag of the current table's entries
                        // (0 while the storage was never cleared), the state of the pair
                        // tables in its low bits and, from bit 16, the first code that the
                        // 1-bit look-ahead table has not taken in yet
};

// A decoder's codeTab holds two words per code, side by side so that one
// look-up brings both: codeTab[2 * code] is the prefix code | the length of
// the entry's string << kLzwLengthShift, and codeTab[2 * code + 1] is where a
// whole copy of the string was last written, on the running count outMark
// (kLzwNoCopy when there is none).
// The suffixTab of a decoder, a byte per code, follows these words in the
// same block, at a fixed distance from codeTab, so that the decoder's loops
// reach it without a pointer of its own.
constexpr int32_t kLzwDecoderSlots = 2 * kLzwMaxCodes;
constexpr int32_t kLzwDecoderTableBytes =
    static_cast<int32_t>(sizeof(uint32_t)) * kLzwDecoderSlots + kLzwMaxCodes;
// A decoder's suffixTab, found from its codeTab.
inline uint8_t *LzwSuffixTable(uint32_t *codeTab) {
  return reinterpret_cast<uint8_t *>(codeTab + kLzwDecoderSlots);
}
constexpr int32_t kLzwLengthShift = 12;
constexpr uint32_t kLzwNoCopy = 1u << 31;
// Bytes past outCount that a decoder with codec->scratch set may overwrite.
constexpr int32_t kLzwSpareBytes = 64;

// Creates a codec: flags 0..7, minimum code size up to 8 (below 2 taken as 2),
// maximum width 12. Returns nullptr for other values or when storage runs out.
LzwCodec *LzwCreate(int32_t flags, int32_t minCodeSize, int32_t maxWidth);

// Releases the codec and its tables; nullptr does nothing.
void LzwFree(LzwCodec *codec);

// Decoder: code width back to minBits + 1, bit position 0, no pending bytes.
void LzwReset(LzwCodec *codec);

// The next call starts a new code stream of minimum code size minCodeSize
// (below 2 taken as 2, at most 8), exactly as a new codec of the same kind
// would, in the tables the codec already holds: it cannot fail. An encoder
// drops a stream being written; a decoder forgets everything of the stream
// it was reading (pending bytes, the end code, a failure).
void LzwRestart(LzwCodec *codec, int32_t minCodeSize);

// Decodes up to outCount index bytes into out from the inCount bytes at in,
// without reading past them. Returns the whole bytes consumed (a partly
// consumed byte is passed again as in[0] next time), or -1 for corrupt data.
// codec->outDone tells how many bytes were written: outCount, or fewer when
// the end code came or the input ran out (a later call with more input goes on).
// Bytes of out past outDone are left as they were, unless codec->scratch lets
// the decoder use them and kLzwSpareBytes more past outCount, which saves it
// keeping them; out and in must not overlap (the decoder may write scratch
// bytes ahead of its output and put them back).
// When the caller keeps its last output right before out (codec->kept bytes
// of it, which the decoder only reads), strings found there are copied from
// there instead of being rebuilt; the bytes written are the same either way.
int32_t LzwDecode(LzwCodec *codec, uint8_t *out, const uint8_t *in, int32_t outCount,
                  int32_t inCount);

// Encoder: appends the code stream of count index bytes at out and returns
// the bytes completed there. The stream goes on across calls: a partly
// filled last byte is carried and written again at out[0] of the next call;
// final (or LZW_COMPLETE) ends the stream with the end code and counts the
// padded last byte. out needs LzwEncodeBound(count) bytes. The call that
// starts a stream needs count >= 1.
int32_t LzwEncode(LzwCodec *codec, uint8_t *out, const uint8_t *in, int32_t count, int32_t final);

// Room that LzwEncode may write for count input bytes: 12 bits per byte, the
// clear codes, the end code, the carried byte and one more.
constexpr int32_t LzwEncodeBound(int32_t count) {
  return 3 * count / 2 + count / 2000 + 8;
}

#endif
