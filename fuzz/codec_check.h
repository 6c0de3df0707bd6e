// The codec check, one fuzz input at a time. Byte 0 picks the flags (and
// sometimes invalid ones or a maximum width other than 12), byte 1 the
// minimum code size, bytes 2 and 3 seed the piece sizes, byte 4 the data,
// bytes 5 and 6 the output wanted; the rest is the data.
//
// A decoder fed the data in random pieces, with random room for output,
// gives the same bytes, the same consumed count, end and failure as one call
// over the whole data; with LZW_COMPLETE, a valid stream decoded after any other
// gives its data. An encoder fed the data in random pieces gives the bytes of one
// call, never writes past LzwEncodeBound, and its stream decodes to the data
// (each byte taken modulo 2^minBits). Nothing is read or written outside the
// buffers given.
//
// Against the reference coder of the tests (tests/reference_lzw.h), written
// for clarity and independent of the module's: the encoder's stream is the
// reference encoder's, byte for byte, and the reference decoder reads it
// back; a stream that the reference decoder reads decodes to its pixels,
// and ends where its end code does. The most-significant-bit-first order is
// compared for codes of 8 bits or more, the only ones it is defined for.
#ifndef RASGIF_FUZZ_CODEC_CHECK_H
#define RASGIF_FUZZ_CODEC_CHECK_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "lzw/lzw.h"
#include "tests/reference_lzw.h"

namespace fuzzcheck {

constexpr uint8_t kCodecSentinel = 0x5C;
constexpr size_t kCodecGuard = 32;

struct DecodeResult {
  bool failed = false;
  int32_t consumed = 0;  // whole bytes
  int32_t bitPos = 0;
  bool ended = false;
  Bytes out;
};

class CodecCheck {
 public:
  CodecCheck(const uint8_t *data, size_t size) : in_(data, size), rng_(0) {}

  std::string Run() {
    const uint8_t flagByte = in_.U8();
    int32_t flags = flagByte & 7;
    if (flagByte & 0x08) flags = (flagByte & 0x80) ? -1 : 8 + (flagByte >> 4 & 7);
    int32_t maxWidth = 12;
    if ((flagByte & 0x70) == 0x70) maxWidth = (flagByte & 0x80) ? 13 : 11;
    const int32_t minCode = static_cast<int32_t>(in_.U8() % 12) - 2;  // -2 to 9
    rng_ = Rng(in_.U16());
    const uint8_t dataKind = in_.U8();
    const uint16_t outWanted = in_.U16();
    Bytes data = in_.Rest();
    if (dataKind & 1) {
      // Made-up data: long runs from a small alphabet fill the table and
      // bring the clear codes.
      const size_t n = outWanted;
      const uint32_t mask = (1u << (dataKind >> 2 & 7)) - 1;
      Bytes made(n);
      for (size_t i = 0; i < n; ++i) {
        made[i] = data.empty() ? static_cast<uint8_t>(rng_.Next() & mask)
                               : static_cast<uint8_t>(data[i % data.size()] & mask);
        if ((rng_.Next() & 7) == 0) made[i] = static_cast<uint8_t>(rng_.Next() & mask);
      }
      data.swap(made);
    }
    const bool valid = maxWidth == 12 && minCode <= 8 && flags >= 0 && flags <= 7;
    LzwCodec *probe = LzwCreate(flags, minCode, maxWidth);
    f_.Expect((probe != nullptr) == valid, "LzwCreate(" + Str(flags) + ", " + Str(minCode) + ", " +
                                               Str(maxWidth) + ") gave " +
                                               (probe ? "a codec" : "none"));
    LzwFree(probe);
    if (!valid || probe == nullptr) return f_.text();
    flags_ = flags;
    minCode_ = minCode;
    mask_ = (1u << (minCode < 2 ? 2 : minCode)) - 1;

    if (flags & LZW_ENCODER) {
      if (flags & LZW_COMPLETE) {
        EncodeComplete(data);
      } else {
        EncodePieces(data);
      }
    } else {
      const int32_t outTotal = 1 + static_cast<int32_t>(outWanted) * ((dataKind & 2) ? 8 : 1);
      if (flags & LZW_COMPLETE) {
        DecodeTwice(data, outTotal);
      } else {
        DecodePieces(data, outTotal);
      }
    }
    return f_.text();
  }

 private:
  // One call over in[0..inCount) with room for outCount bytes, in buffers of
  // exactly that size (the output with a guard behind it). The last `kept`
  // bytes of out, the codec's output so far, go right before the room and
  // are told to the decoder as kept; they must stay as they are. With
  // scratch the decoder may use the bytes past its output and kLzwSpareBytes
  // more, which the buffer then has before the guard.
  int32_t DecodeCall(LzwCodec *c, const uint8_t *in, int32_t inCount, int32_t outCount, Bytes *out,
                     size_t kept = 0, bool scratch = false) {
    Bytes input(in, in + inCount);
    std::vector<uint8_t> buffer(out->end() - static_cast<long>(kept), out->end());
    const size_t spare = scratch ? static_cast<size_t>(kLzwSpareBytes) : 0;
    buffer.resize(kept + static_cast<size_t>(outCount) + spare + kCodecGuard, kCodecSentinel);
    c->kept = static_cast<int32_t>(kept);
    c->scratch = scratch ? 1 : 0;
    uint8_t *const room = buffer.data() + kept;
    const int32_t rc = LzwDecode(c, room, input.data(), outCount, inCount);
    if (!std::equal(buffer.begin(), buffer.begin() + static_cast<long>(kept),
                    out->end() - static_cast<long>(kept))) {
      f_.Fail("LzwDecode changed the " + Str(static_cast<int64_t>(kept)) + " kept bytes");
      return -1;
    }
    const int32_t done = c->outDone;
    if (done < 0 || done > outCount) {
      f_.Fail("LzwDecode wrote " + Str(done) + " of " + Str(outCount) + " bytes");
      return -1;
    }
    const size_t mayWrite = scratch ? static_cast<size_t>(outCount) + spare : static_cast<size_t>(done);
    for (size_t i = mayWrite; i < buffer.size() - kept; ++i) {
      if (room[i] != kCodecSentinel) {
        f_.Fail("LzwDecode wrote byte " + Str(static_cast<int64_t>(i)) + " beyond its " +
                Str(done) + " bytes (room " + Str(outCount) + ")");
        return -1;
      }
    }
    if (rc > inCount) f_.Fail("LzwDecode consumed " + Str(rc) + " of " + Str(inCount) + " bytes");
    if (c->bitPos < 0 || c->bitPos > 7) f_.Fail("bit position " + Str(c->bitPos));
    out->insert(out->end(), room, room + done);
    return rc;
  }

  DecodeResult DecodeWhole(int32_t flags, const Bytes &data, int32_t outTotal) {
    DecodeResult r;
    LzwCodec *c = LzwCreate(flags, minCode_, 12);
    if (c == nullptr) {
      f_.Fail("decoder not created");
      return r;
    }
    const int32_t rc =
        DecodeCall(c, data.data(), static_cast<int32_t>(data.size()), outTotal, &r.out);
    r.failed = rc < 0;
    r.consumed = rc < 0 ? 0 : rc;
    r.bitPos = c->bitPos;
    r.ended = c->ended != 0;
    LzwFree(c);
    return r;
  }

  void DecodePieces(const Bytes &data, int32_t outTotal) {
    const DecodeResult whole = DecodeWhole(flags_, data, outTotal);
    if (!f_.ok()) return;
    ExpectAsReferenceDecodes(data, outTotal, whole);
    DecodeResult parts;
    LzwCodec *c = LzwCreate(flags_, minCode_, 12);
    const auto size = static_cast<int32_t>(data.size());
    int32_t produced = 0;
    int32_t window = rng_.Piece(size);
    for (int guard = 0; produced < outTotal && f_.ok(); ++guard) {
      if (guard > 1000000) {
        f_.Fail("decoding in pieces does not finish");
        break;
      }
      const int32_t left = size - parts.consumed;
      const int32_t inCount = window < left ? window : left;
      const int32_t room = rng_.Piece(outTotal - produced);
      const int32_t bitBefore = c->bitPos;
      const size_t made = parts.out.size();
      const size_t kept = (rng_.Next() & 1) ? made : rng_.Next() % (made + 1);
      const bool scratch = (rng_.Next() & 2) != 0;
      const int32_t rc =
          DecodeCall(c, data.data() + parts.consumed, inCount, room, &parts.out, kept, scratch);
      if (rc < 0) {
        parts.failed = true;
        break;
      }
      parts.consumed += rc;
      produced += c->outDone;
      if (c->ended) break;
      const bool progress = rc > 0 || c->outDone > 0 || c->bitPos != bitBefore;
      if (!progress) {
        if (inCount == left) break;  // the input is used up
        window = window * 2 + 1;
      } else {
        window = rng_.Piece(size);
      }
    }
    parts.bitPos = c->bitPos;
    parts.ended = c->ended != 0;
    LzwFree(c);
    if (!f_.ok()) return;
    const std::string what = "flags " + Str(flags_) + " minimum " + Str(minCode_) + ", " +
                             Str(static_cast<int64_t>(data.size())) + " bytes: ";
    f_.Expect(parts.failed == whole.failed,
              what + (whole.failed ? "one call failed, pieces did not" : "pieces failed"));
    f_.Expect(parts.out == whole.out,
              what + "pieces gave " + Str(static_cast<int64_t>(parts.out.size())) +
                  " bytes, one call " + Str(static_cast<int64_t>(whole.out.size())));
    if (!whole.failed && !parts.failed) {
      f_.Expect(parts.consumed == whole.consumed && parts.bitPos == whole.bitPos &&
                    parts.ended == whole.ended,
                what + "pieces stopped at byte " + Str(parts.consumed) + " bit " +
                    Str(parts.bitPos) + ", one call at " + Str(whole.consumed) + " bit " +
                    Str(whole.bitPos));
    }
  }

  // The reference order and width rules hold for this codec's flags.
  bool Comparable() const {
    return (flags_ & LZW_LSB_FIRST) != 0 || (minCode_ < 2 ? 2 : minCode_) >= 7;
  }

  // A stream the reference decoder reads (as a decoder must: a full table
  // kept, padding not looked at) gives its pixels, as many as there is room
  // for, and when they all fit, ends right after its end code.
  void ExpectAsReferenceDecodes(const Bytes &data, int32_t outTotal, const DecodeResult &whole) {
    if (!Comparable()) return;
    const test::Parsed ref =
        test::ParseStream(data, minCode_, (flags_ & LZW_LSB_FIRST) != 0, false);
    if (!ref.ok) return;
    const std::string what = "flags " + Str(flags_) + " minimum " + Str(minCode_) + ", " +
                             Str(static_cast<int64_t>(data.size())) +
                             " bytes the reference reads: ";
    const size_t fit = std::min(ref.pixels.size(), static_cast<size_t>(outTotal));
    f_.Expect(!whole.failed, what + "the decoder failed");
    f_.Expect(whole.out.size() == fit &&
                  std::equal(whole.out.begin(), whole.out.end(), ref.pixels.begin()),
              what + "decoded to " + Str(static_cast<int64_t>(whole.out.size())) +
                  " bytes, the reference to " + Str(static_cast<int64_t>(ref.pixels.size())) +
                  " (room " + Str(outTotal) + ")");
    if (ref.pixels.size() < static_cast<size_t>(outTotal)) {
      const int64_t bits = int64_t{whole.consumed} * 8 + whole.bitPos;
      f_.Expect(whole.ended && bits == static_cast<int64_t>(ref.bitsUsed),
                what + "ended at bit " + Str(bits) + (whole.ended ? "" : " without the end code") +
                    ", the reference at " + Str(static_cast<int64_t>(ref.bitsUsed)));
    }
  }

  // The encoder's stream is the reference encoder's, and the strict
  // reference decoder reads the data back from it.
  void ExpectAsReferenceEncodes(const Bytes &stream, const uint8_t *data, size_t count,
                                const std::string &what) {
    if (!Comparable()) return;
    const bool lsb = (flags_ & LZW_LSB_FIRST) != 0;
    const Bytes in(data, data + count);
    f_.Expect(stream == test::ReferenceEncode(lsb, minCode_, in),
              what + ": differs from the reference encoder's stream");
    const test::Parsed back = test::ParseStream(stream, minCode_, lsb);
    Bytes want(in);
    for (uint8_t &b : want) b = static_cast<uint8_t>(b & mask_);
    f_.Expect(back.ok && back.pixels == want,
              what + ": the reference decoder reads " + (back.ok ? "other pixels" : back.error));
  }

  // With LZW_COMPLETE a call starts afresh: after any stream, damaged or
  // not, a valid stream (the encoder's, of the same data) decodes to its
  // data. Damaged streams themselves may decode differently on a used codec,
  // since their prefix links can reach entries left by an earlier table.
  void DecodeTwice(const Bytes &data, int32_t outTotal) {
    LzwCodec *c = LzwCreate(flags_, minCode_, 12);
    Bytes first;
    DecodeCall(c, data.data(), static_cast<int32_t>(data.size()), outTotal, &first);
    const size_t count = data.size() < 4096 ? data.size() : 4096;
    Bytes valid;
    LzwCodec *e = LzwCreate((flags_ & LZW_LSB_FIRST) | LZW_ENCODER | LZW_COMPLETE, minCode_, 12);
    EncodeCall(e, data.data(), static_cast<int32_t>(count), 1, &valid);
    LzwFree(e);
    Bytes second;
    const int32_t rc = DecodeCall(c, valid.data(), static_cast<int32_t>(valid.size()),
                                  static_cast<int32_t>(count) + 16, &second);
    LzwFree(c);
    Bytes want(data.begin(), data.begin() + static_cast<long>(count));
    for (uint8_t &b : want) b = static_cast<uint8_t>(b & mask_);
    f_.Expect(rc >= 0 && second == want, "LZW_COMPLETE decoder, after " +
                                             Str(static_cast<int64_t>(data.size())) +
                                             " bytes of stream, decodes a valid stream of " +
                                             Str(static_cast<int64_t>(count)) + " bytes to " +
                                             Str(static_cast<int64_t>(second.size())));
  }

  // One encode call with an output buffer of exactly LzwEncodeBound(count)
  // bytes and a guard behind it; appends the completed bytes to stream.
  int32_t EncodeCall(LzwCodec *c, const uint8_t *in, int32_t count, int32_t final, Bytes *stream) {
    Bytes input(in, in + count);
    const int32_t bound = LzwEncodeBound(count);
    std::vector<uint8_t> out(static_cast<size_t>(bound) + kCodecGuard, kCodecSentinel);
    const int32_t n =
        LzwEncode(c, out.data(), input.empty() ? nullptr : input.data(), count, final);
    if (n < 0 || n > bound) {
      f_.Fail("LzwEncode of " + Str(count) + " bytes gave " + Str(n) + ", bound " + Str(bound));
      return -1;
    }
    for (size_t i = static_cast<size_t>(bound); i < out.size(); ++i) {
      if (out[i] != kCodecSentinel) {
        f_.Fail("LzwEncode of " + Str(count) + " bytes wrote past its bound " + Str(bound));
        return -1;
      }
    }
    stream->insert(stream->end(), out.begin(), out.begin() + n);
    return n;
  }

  // The stream must decode to the data, each byte taken modulo 2^minBits,
  // and end with the end code in its last byte.
  void ExpectDecodes(const Bytes &stream, const uint8_t *data, size_t count,
                     const std::string &what) {
    const int32_t decoderFlags = flags_ & LZW_LSB_FIRST;
    const DecodeResult r = DecodeWhole(decoderFlags, stream, static_cast<int32_t>(count) + 16);
    Bytes want(data, data + count);
    for (uint8_t &b : want) b = static_cast<uint8_t>(b & mask_);
    f_.Expect(!r.failed && r.ended && r.out == want,
              what + ": decodes to " + Str(static_cast<int64_t>(r.out.size())) + " bytes" +
                  (r.failed ? ", failed" : "") + (r.ended ? "" : ", no end code"));
    const auto n = static_cast<int32_t>(stream.size());
    f_.Expect(r.consumed == n || (r.consumed == n - 1 && r.bitPos > 0),
              what + ": end code at byte " + Str(r.consumed) + " of " + Str(n));
  }

  void EncodePieces(const Bytes &data) {
    const std::string what = "encoder flags " + Str(flags_) + " minimum " + Str(minCode_) + ", " +
                             Str(static_cast<int64_t>(data.size())) + " bytes";
    Bytes whole;
    {
      LzwCodec *c = LzwCreate(flags_, minCode_, 12);
      EncodeCall(c, data.data(), static_cast<int32_t>(data.size()), 1, &whole);
      LzwFree(c);
    }
    Bytes parts;
    LzwCodec *c = LzwCreate(flags_, minCode_, 12);
    const auto size = static_cast<int32_t>(data.size());
    // Half of the time the handle first writes the data at another depth,
    // leaving its tables of that kind behind, and is restarted at this one:
    // it must then write what a new encoder writes.
    if (size > 0 && (rng_.Next() & 1) != 0) {
      Bytes other;
      LzwRestart(c, static_cast<int32_t>(2 + rng_.Next() % 7));
      EncodeCall(c, data.data(), size, 1, &other);
      LzwRestart(c, minCode_);
    }
    int32_t at = 0;
    bool started = false;
    // A stream starts with at least one byte; no data at all is one final call.
    if (size == 0) EncodeCall(c, nullptr, 0, 1, &parts);
    while (size > 0 && f_.ok()) {
      int32_t count = rng_.Piece(size - at);
      if (at == size) count = 0;
      // Calls after the start may bring nothing.
      if (started && (rng_.Next() & 15) == 0) count = 0;
      const bool last = at + count == size && (rng_.Next() & 3) != 0;
      if (EncodeCall(c, data.data() + at, count, last ? 1 : 0, &parts) < 0) break;
      started = true;
      at += count;
      if (last) break;
      if (at == size && count == 0) {
        EncodeCall(c, nullptr, 0, 1, &parts);
        break;
      }
    }
    LzwFree(c);
    if (!f_.ok()) return;
    f_.Expect(parts == whole, what + ": pieces gave " + Str(static_cast<int64_t>(parts.size())) +
                                  " bytes, one call " + Str(static_cast<int64_t>(whole.size())));
    ExpectDecodes(whole, data.data(), data.size(), what);
    ExpectAsReferenceEncodes(whole, data.data(), data.size(), what);
  }

  void EncodeComplete(const Bytes &data) {
    LzwCodec *c = LzwCreate(flags_, minCode_, 12);
    const auto size = static_cast<int32_t>(data.size());
    int32_t at = 0;
    do {
      const int32_t count = rng_.Piece(size - at);
      const int32_t n = at == size ? 0 : count;
      Bytes stream;
      if (EncodeCall(c, data.data() + at, n, 0, &stream) < 0) break;
      const std::string what = "complete encoder flags " + Str(flags_) + " minimum " +
                               Str(minCode_) + ", call of " + Str(n) + " bytes at " + Str(at);
      ExpectDecodes(stream, data.data() + at, static_cast<size_t>(n), what);
      ExpectAsReferenceEncodes(stream, data.data() + at, static_cast<size_t>(n), what);
      at += n;
    } while (at < size && f_.ok());
    LzwFree(c);
  }

  InputReader in_;
  Rng rng_;
  Findings f_;
  int32_t flags_ = 0;
  int32_t minCode_ = 2;
  uint32_t mask_ = 3;
};

inline std::string CheckCodecInput(const uint8_t *data, size_t size) {
  return CodecCheck(data, size).Run();
}

}  // namespace fuzzcheck

#endif
