// The LZW decoder: worked streams, resumption at any point, width growth in
// both bit orders, full tables, and corrupt streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>

#include "lzw/lzw.h"
#include "tests/test_support.h"

namespace {

using test::Bytes;

struct CodecDeleter {
  void operator()(LzwCodec *c) const { LzwFree(c); }
};
using CodecPtr = std::unique_ptr<LzwCodec, CodecDeleter>;

CodecPtr Decoder(int32_t flags, int32_t minCodeSize) {
  return CodecPtr(LzwCreate(flags, minCodeSize, 12));
}

using test::BitPacker;

// A code stream together with the bytes it decodes to: each code is given
// with the string it stands for, tracked as a decoder builds its table.
class StreamWriter {
 public:
  StreamWriter(int minBits, bool lsbFirst) : codes_(minBits, lsbFirst) { Clear(); }
  int nextCode() const { return codes_.nextCode(); }
  int clearCode() const { return codes_.clearCode(); }

  void Clear() {
    codes_.Clear();
    strings_.assign(static_cast<size_t>(clearCode() + 2), Bytes());
    for (int i = 0; i < clearCode(); ++i)
      strings_[static_cast<size_t>(i)] = {static_cast<uint8_t>(i)};
  }

  // A code below nextCode (not clear or end), or nextCode itself; the first
  // code of a table is taken as a literal.
  void Code(int code) {
    if (codes_.first()) code %= clearCode();
    if (code >= 4096) code = 0;  // a full table has no next code to name
    const bool first = codes_.first();
    const int next = codes_.nextCode();
    codes_.Code(code);
    Bytes str;
    if (first) {
      str = strings_[static_cast<size_t>(code)];
    } else {
      const Bytes &prev = strings_[static_cast<size_t>(prev_)];
      str = code < next ? strings_[static_cast<size_t>(code)] : prev;
      if (code >= next) str.push_back(prev[0]);
      if (next < 4096) {
        Bytes entry = prev;
        entry.push_back(str[0]);
        strings_.push_back(entry);
      }
    }
    expected_.insert(expected_.end(), str.begin(), str.end());
    prev_ = code;
  }

  void End() { codes_.End(); }
  // The string of a code below nextCode.
  const Bytes &String(int code) const { return strings_[static_cast<size_t>(code)]; }
  const Bytes &bytes() const { return codes_.bytes(); }
  const Bytes &expected() const { return expected_; }

 private:
  test::CodeStream codes_;
  int prev_ = 0;
  std::vector<Bytes> strings_;
  Bytes expected_;
};

// Decodes the whole stream in one call.
Bytes DecodeAll(int32_t flags, int32_t minBits, const Bytes &in, int32_t outCount,
                int32_t *result = nullptr) {
  CodecPtr c = Decoder(flags, minBits);
  Bytes out(static_cast<size_t>(outCount) + 1, 0xEE);
  int32_t rc = LzwDecode(c.get(), out.data(), in.data(), outCount, static_cast<int32_t>(in.size()));
  if (result != nullptr) *result = rc;
  out.resize(static_cast<size_t>(c->outDone));
  return out;
}

// One call whose output buffer, of its own, begins with the last `kept`
// bytes of done (the codec's output so far, told to it as kept) and then
// holds `room` bytes. With scratch the decoder is told that the bytes past
// its output, and kLzwSpareBytes past want, are its own to overwrite; the
// buffer then has those bytes too. Past what it may use, the buffer holds a
// guard of marked bytes.
struct KeptCall {
  int32_t used;
  Bytes written;       // the outDone bytes written
  bool keptIntact;     // the kept bytes are as they were
  bool outsideIntact;  // nothing was written where the decoder may not write
};
KeptCall DecodeAfterKept(LzwCodec *c, const Bytes &done, size_t kept, size_t room,
                         const uint8_t *in, int32_t want, int32_t give, bool scratch = false) {
  constexpr uint8_t kMark = 0xA5;
  constexpr size_t kGuard = 64;
  const size_t spare = scratch ? static_cast<size_t>(kLzwSpareBytes) : 0;
  Bytes buffer(done.end() - static_cast<long>(kept), done.end());
  buffer.resize(kept + room + spare + kGuard, kMark);
  c->kept = static_cast<int32_t>(kept);
  c->scratch = scratch ? 1 : 0;
  KeptCall call;
  call.used = LzwDecode(c, buffer.data() + kept, in, want, give);
  const auto start = buffer.begin() + static_cast<long>(kept);
  call.written.assign(start, start + c->outDone);
  call.keptIntact = std::equal(buffer.begin(), start, done.end() - static_cast<long>(kept));
  const size_t mayWrite = scratch ? static_cast<size_t>(want) + spare : c->outDone;
  call.outsideIntact = std::all_of(start + static_cast<long>(mayWrite), buffer.end(),
                                   [](uint8_t b) { return b == kMark; });
  return call;
}

// Decodes in random pieces: random output counts and random input counts.
// With keep, each piece's buffer begins with a random number of the bytes
// decoded so far, told to the decoder as kept; they must stay as they are.
Bytes DecodePieces(int32_t flags, int32_t minBits, const Bytes &in, std::mt19937 &rng,
                   bool keep = false) {
  CodecPtr c = Decoder(flags, minBits);
  Bytes out;
  size_t pos = 0;
  for (int guard = 0; guard < 1000000 && !c->ended; ++guard) {
    int32_t want = static_cast<int32_t>(rng() % 40);
    int32_t avail = static_cast<int32_t>(in.size() - pos);
    int32_t give = avail == 0 ? 0 : static_cast<int32_t>(rng() % static_cast<uint32_t>(avail + 1));
    const size_t kept = keep ? (rng() % 2 ? out.size() : rng() % (out.size() + 1)) : 0;
    const bool scratch = keep && rng() % 2 == 0;
    const KeptCall call = DecodeAfterKept(c.get(), out, kept, static_cast<size_t>(want) + 1,
                                          in.data() + pos, want, give, scratch);
    const int32_t used = call.used;
    EXPECT_GE(used, 0);
    if (used < 0) break;
    EXPECT_LE(used, give);
    EXPECT_TRUE(call.keptIntact) << "the kept bytes were changed";
    EXPECT_TRUE(call.outsideIntact) << "bytes were written past the room";
    pos += static_cast<size_t>(used);
    out.insert(out.end(), call.written.begin(), call.written.end());
    if (pos == in.size() && c->outDone == 0 && c->depth == 0 && want > 0) break;
  }
  return out;
}

TEST(LzwCreate, ClampsAndRefuses) {
  CodecPtr c = Decoder(LZW_LSB_FIRST, 1);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->minBits, 2);
  EXPECT_EQ(c->clearCode, 4);
  EXPECT_EQ(c->codeWidth, 3);
  EXPECT_EQ(c->maxBits, 12);
  struct Refused {
    int32_t flags, minCodeSize, maxWidth;
  } refused[] = {{4, 9, 12}, {4, 8, 11}, {8, 8, 12}, {-1, 8, 12}, {4, 255, 12}, {4, 8, 13}};
  for (const auto &r : refused) {
    EXPECT_EQ(LzwCreate(r.flags, r.minCodeSize, r.maxWidth), nullptr)
        << r.flags << " " << r.minCodeSize << " " << r.maxWidth;
  }
  LzwFree(nullptr);
}

// Worked streams: each decoded with a fixed output count per call, giving
// the bytes and the result of every call.
struct WorkedCase {
  const char *name;
  int32_t flags, minBits;
  Bytes in;
  int32_t perCall;
  Bytes expected;
  std::vector<int32_t> results;
};

class LzwWorked : public ::testing::TestWithParam<WorkedCase> {};

TEST_P(LzwWorked, DecodesCallByCall) {
  const WorkedCase &w = GetParam();
  CodecPtr c = Decoder(w.flags, w.minBits);
  Bytes out;
  size_t pos = 0;
  for (int32_t expectedResult : w.results) {
    Bytes piece(static_cast<size_t>(w.perCall) + 1, 0xEE);
    int32_t used = LzwDecode(c.get(), piece.data(), w.in.data() + pos, w.perCall,
                             static_cast<int32_t>(w.in.size() - pos));
    EXPECT_EQ(used, expectedResult) << "call " << out.size();
    EXPECT_EQ(piece[static_cast<size_t>(c->outDone)], 0xEE) << "wrote past its output count";
    out.insert(out.end(), piece.begin(), piece.begin() + c->outDone);
    pos += static_cast<size_t>(used);
  }
  EXPECT_EQ(out, w.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, LzwWorked,
    ::testing::Values(
        WorkedCase{"four_at_once", 4, 2, {0x44, 0x02, 0x05}, 4, {0, 1, 1, 0}, {2}},
        WorkedCase{"one_per_call", 4, 2, {0x44, 0x02, 0x05}, 1, {0, 1, 1, 0}, {0, 1, 0, 1}},
        WorkedCase{"code_equal_to_next", 4, 2, {0x84, 0x0B}, 8, {0, 0, 0}, {1}},
        WorkedCase{"pending_string_bytes", 4, 2, {0x8C, 0x5F}, 2, {1, 1, 1, 1, 1, 1}, {1, 0, 0}},
        WorkedCase{"msb_first_nine_bits",
                   0,
                   8,
                   {0x80, 0x01, 0xE0, 0x40, 0x78, 0x08},
                   4,
                   {7, 7, 7, 7},
                   {4}}),
    [](const ::testing::TestParamInfo<WorkedCase> &info) { return std::string(info.param.name); });

TEST(LzwDecode, EndCodeIsReadOnlyWhenAskedAndEndsTheStream) {
  const Bytes in = {0x44, 0x02, 0x05};
  CodecPtr c = Decoder(LZW_LSB_FIRST, 2);
  uint8_t out[8];
  ASSERT_EQ(LzwDecode(c.get(), out, in.data(), 4, 3), 2);
  EXPECT_EQ(c->bitPos, 0);
  EXPECT_EQ(c->ended, 0);
  EXPECT_EQ(LzwDecode(c.get(), out, in.data() + 2, 1, 1), 0);
  EXPECT_EQ(c->outDone, 0);
  EXPECT_EQ(c->bitPos, 4);
  EXPECT_EQ(c->ended, 1);
  // Nothing after the end code is decoded, whatever follows it.
  const Bytes more = {0xFF, 0xFF, 0xFF};
  EXPECT_EQ(LzwDecode(c.get(), out, more.data(), 3, 3), 0);
  EXPECT_EQ(c->outDone, 0);
}

TEST(LzwDecode, WidthGrowsAtTheRightCodeInBothOrders) {
  // With minBits 8, LSB first, codes 1..255 after a clear are 9 bits, then
  // 10, 11 and 12 bits; MSB first each change comes one code earlier. The
  // writer follows the rule; a decoder off by one code reads garbage.
  for (bool lsb : {true, false}) {
    StreamWriter w(8, lsb);
    for (int i = 0; i < 3000; ++i) w.Code(i % 7 == 0 ? w.nextCode() : (i * 37) % 256);
    w.End();
    int32_t flags = lsb ? LZW_LSB_FIRST : 0;
    EXPECT_EQ(DecodeAll(flags, 8, w.bytes(), static_cast<int32_t>(w.expected().size()) + 10),
              w.expected())
        << (lsb ? "lsb" : "msb");
  }
}

TEST(LzwDecode, FullTableGoesOnUnchangedUntilAClear) {
  StreamWriter w(8, true);
  std::mt19937 rng(7);
  while (w.nextCode() < 4096) w.Code(static_cast<int>(rng() % 256));
  // 12-bit codes into the full table, including high entries.
  for (int i = 0; i < 500; ++i)
    w.Code(static_cast<int>(rng() % 4096 >= 258 ? rng() % 4096 : rng() % 256));
  w.Clear();
  for (int i = 0; i < 100; ++i) w.Code(static_cast<int>(rng() % 256));
  w.End();
  int32_t result = 0;
  Bytes out = DecodeAll(LZW_LSB_FIRST, 8, w.bytes(), static_cast<int32_t>(w.expected().size()) + 10,
                        &result);
  EXPECT_GT(result, 0);
  EXPECT_EQ(out, w.expected());
}

TEST(LzwDecode, AnyPiecesGiveTheSameBytesAsOneCall) {
  std::mt19937 rng(1234);
  for (int minBits : {2, 3, 5, 8}) {
    for (bool lsb : {true, false}) {
      if (!lsb && minBits < 7) continue;  // MSB first is defined for codes of 8 bits or more
      StreamWriter w(minBits, lsb);
      for (int i = 0; i < 6000; ++i) {
        uint32_t pick = rng() % 10;
        if (i % 1500 == 1499) {
          w.Clear();
          continue;
        }
        int code =
            pick < 2 ? w.nextCode() : static_cast<int>(rng() % static_cast<uint32_t>(w.nextCode()));
        if (code == w.clearCode() || code == w.clearCode() + 1) code = 0;
        w.Code(code);
      }
      w.End();
      int32_t flags = lsb ? LZW_LSB_FIRST : 0;
      Bytes whole =
          DecodeAll(flags, minBits, w.bytes(), static_cast<int32_t>(w.expected().size()) + 10);
      ASSERT_EQ(whole, w.expected()) << minBits << (lsb ? " lsb" : " msb");
      for (int trial = 0; trial < 5; ++trial) {
        EXPECT_EQ(DecodePieces(flags, minBits, w.bytes(), rng), w.expected())
            << minBits << (lsb ? " lsb" : " msb") << " trial " << trial;
        EXPECT_EQ(DecodePieces(flags, minBits, w.bytes(), rng, true), w.expected())
            << minBits << (lsb ? " lsb" : " msb") << " trial " << trial << ", output kept";
      }
    }
  }
}

// Streams of long strings, as flat pictures and pages give, switch the
// decoder to its long-string copies (two step sizes) after a call that read
// enough of them. Hand-picked codes of such streams (the entry being defined,
// recent long entries, any entry, clears, a full table), decoded in pieces
// of the sizes the reader asks for, with kept bytes and with scratch room or
// without, must give the writer's bytes, consume all the input and write
// nowhere they may not.
TEST(LzwDecode, LongStringStreamsInLargePieces) {
  std::mt19937 rng(4321);
  struct Kind {
    const char *name;
    int32_t minBits;
    uint32_t recent;  // of 10 picks: below 2 the entry being defined, below recent a recent one
    uint32_t reach;   // how far back a recent entry may lie
    int32_t clearEvery;
    int32_t layout;  // the copy layout that the stream's strings reach (codec->longStrings)
  } kinds[] = {{"long", 8, 10, 6, 120, 1},
               {"very_long", 2, 9, 3, 1500, 2},
               {"full_table", 8, 9, 4, 1 << 30, 2}};
  for (const Kind &kind : kinds) {
    std::set<int32_t> layouts;
    StreamWriter w(kind.minBits, true);
    // A run of one byte: long strings from the start.
    w.Code(1);
    for (int i = 0; i < 600; ++i) w.Code(w.nextCode());
    w.Clear();
    for (int i = 0; i < 12000; ++i) {
      if (i % kind.clearEvery == kind.clearEvery - 1) {
        w.Clear();
        continue;
      }
      const uint32_t pick = rng() % 10;
      const int next = w.nextCode();
      int code = static_cast<int>(rng() % static_cast<uint32_t>(next));
      if (pick < 2) {
        code = next;
      } else if (pick < kind.recent) {
        code = std::max(0, next - 1 - static_cast<int>(rng() % kind.reach));
      }
      if (code == w.clearCode() || code == w.clearCode() + 1) code = 0;
      w.Code(code);
    }
    w.End();
    const Bytes &in = w.bytes();
    const Bytes &expected = w.expected();
    CodecPtr c = Decoder(LZW_LSB_FIRST, kind.minBits);
    Bytes out;
    size_t pos = 0;
    for (int call = 0; !c->ended && call < 100000; ++call) {
      layouts.insert(c->longStrings);
      const uint32_t wantRanges[] = {300000, 100000, 2000};
      const uint32_t wantRange = wantRanges[rng() % 3];
      const auto want = static_cast<int32_t>(1 + rng() % wantRange);
      const uint32_t giveRange = rng() % 8 != 0 ? 120 : 3000;
      const auto give = static_cast<int32_t>(std::min<size_t>(in.size() - pos, rng() % giveRange));
      const size_t kept = std::min<size_t>(out.size(), rng() % 2 ? 65536 : rng() % 40000);
      const bool scratch = rng() % 2 != 0;
      const KeptCall result = DecodeAfterKept(c.get(), out, kept, static_cast<size_t>(want),
                                              in.data() + pos, want, give, scratch);
      ASSERT_GE(result.used, 0) << kind.name << " call " << call;
      ASSERT_TRUE(result.keptIntact && result.outsideIntact)
          << kind.name << " call " << call << ": wrote outside its room";
      pos += static_cast<size_t>(result.used);
      out.insert(out.end(), result.written.begin(), result.written.end());
      if (c->outDone == 0 && pos == in.size()) break;
    }
    EXPECT_TRUE(c->ended) << kind.name;
    EXPECT_GE(pos + 1, in.size()) << kind.name;  // the end code's byte may be partly used
    EXPECT_TRUE(out == expected) << kind.name << ": " << out.size() << " bytes, expected "
                                 << expected.size();
    EXPECT_TRUE(layouts.count(kind.layout)) << kind.name << " never reached its copy layout";
  }
}

// The three copy layouts (short strings, long, very long) are ways of doing
// the same work: forced on each call of a decoder, each must give the same
// bytes, consume the same input and fail at the same call, also on streams
// with stray codes past the next entry (which name entries of an earlier
// table, whose prefixes may lead to the slot of the entry being defined).
TEST(LzwDecode, EveryCopyLayoutGivesTheSameResults) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    std::mt19937 rng(seed);
    const int minBits = seed % 2 ? 8 : 2;
    test::CodeStream codes(minBits);
    codes.Clear();
    codes.Code(1);
    for (int i = 0; i < 300; ++i) codes.Code(codes.nextCode());
    for (int i = 0; i < 20000; ++i) {
      if (rng() % 700 == 0) {
        codes.Clear();
        continue;
      }
      const int next = codes.nextCode();
      const uint32_t pick = rng() % 100;
      int code = static_cast<int>(rng() % static_cast<uint32_t>(next));
      if (pick < 20) {
        code = next;
      } else if (pick < 85) {
        code = std::max(0, next - 1 - static_cast<int>(rng() % 4));
      } else if (pick < 86 && seed > 3) {  // a stray code now and then
        code = std::min(4095, next + 1 + static_cast<int>(rng() % 40));
      }
      if (code == codes.clearCode() || code == codes.clearCode() + 1) code = 0;
      codes.Code(code);
    }
    const Bytes &in = codes.End().bytes();
    struct Run {
      Bytes out;
      std::vector<int32_t> used;
    } runs[3];
    for (int32_t layout = 0; layout < 3; ++layout) {
      std::mt19937 pieces(seed * 7);
      CodecPtr c = Decoder(LZW_LSB_FIRST, minBits);
      Run &run = runs[layout];
      size_t pos = 0;
      for (int call = 0; !c->ended && call < 20000; ++call) {
        const auto want = static_cast<int32_t>(1 + pieces() % 5000);
        const auto give = static_cast<int32_t>(std::min<size_t>(in.size() - pos, pieces() % 700));
        const size_t kept = std::min<size_t>(run.out.size(), 65536);
        const bool scratch = pieces() % 2 != 0;
        c->longStrings = layout;
        const KeptCall result = DecodeAfterKept(c.get(), run.out, kept, static_cast<size_t>(want),
                                                in.data() + pos, want, give, scratch);
        ASSERT_TRUE(result.keptIntact && result.outsideIntact)
            << "layout " << layout << " call " << call << ": wrote outside its room";
        run.used.push_back(result.used);
        run.out.insert(run.out.end(), result.written.begin(), result.written.end());
        if (result.used < 0 || (c->outDone == 0 && give == 0)) break;
        pos += static_cast<size_t>(result.used);
      }
    }
    for (int32_t layout = 1; layout < 3; ++layout) {
      EXPECT_TRUE(runs[layout].used == runs[0].used) << "seed " << seed << " layout " << layout;
      EXPECT_TRUE(runs[layout].out == runs[0].out) << "seed " << seed << " layout " << layout;
    }
  }
}

// The loop of short strings stops after a count of entries worked out from
// its room at sixteen bytes a string; a longer string must bring that stop
// nearer. Streams that mix strings of 30 to 41 bytes with strings of exactly
// sixteen, the long ones first, decoded in pieces of the sizes the reader
// asks for (its kept rows before each piece, with scratch room and without),
// must give the writer's bytes and write nowhere they may not. (A stop left
// where it was lets the loop run past the end of the output, after which the
// decoder is asked for a negative count and never returns.)
TEST(LzwDecode, LongStringsAmongShortOnesStayInsideTheRoom) {
  for (bool lsb : {true, false}) {
    std::mt19937 rng(lsb ? 91 : 92);
    StreamWriter w(8, lsb);
    for (int table = 0; table < 60; ++table) {
      w.Clear();
      // Runs of 1s and of 2s give entries of every length up to 41.
      w.Code(1);
      for (int i = 0; i < 40; ++i) w.Code(w.nextCode());
      w.Code(2);
      for (int i = 0; i < 20; ++i) w.Code(w.nextCode());
      std::vector<int> shortCodes;  // of strings of sixteen bytes
      std::vector<int> longCodes;   // of strings of 30 bytes or more
      int sorted = w.clearCode() + 2;
      for (int i = 0; i < 200; ++i) {
        for (; sorted < w.nextCode(); ++sorted) {
          const size_t length = w.String(sorted).size();
          if (length == 16) shortCodes.push_back(sorted);
          if (length >= 30) longCodes.push_back(sorted);
        }
        // Four long strings, then twenty short ones.
        const std::vector<int> &pool = i % 24 < 4 ? longCodes : shortCodes;
        w.Code(pool[rng() % pool.size()]);
      }
    }
    w.End();
    const Bytes &in = w.bytes();
    const Bytes &expected = w.expected();
    for (bool scratch : {false, true}) {
      CodecPtr c = Decoder(lsb ? LZW_LSB_FIRST : 0, 8);
      Bytes out;
      size_t pos = 0;
      for (int call = 0; !c->ended && call < 100000; ++call) {
        c->longStrings = 0;  // the loop of short strings, in either bit order
        const auto want = static_cast<int32_t>(1 + rng() % 700);
        const auto give = static_cast<int32_t>(std::min<size_t>(in.size() - pos, 255));
        const size_t kept = std::min<size_t>(out.size(), 65536);
        const KeptCall result = DecodeAfterKept(c.get(), out, kept, static_cast<size_t>(want),
                                                in.data() + pos, want, give, scratch);
        ASSERT_GE(result.used, 0) << "call " << call;
        ASSERT_LE(c->outDone, want) << "call " << call;
        ASSERT_TRUE(result.keptIntact && result.outsideIntact)
            << (lsb ? "lsb" : "msb") << (scratch ? ", scratch" : "") << " call " << call
            << ": wrote outside its room";
        pos += static_cast<size_t>(result.used);
        out.insert(out.end(), result.written.begin(), result.written.end());
        if (c->outDone == 0 && pos == in.size()) break;
      }
      EXPECT_TRUE(c->ended);
      EXPECT_TRUE(out == expected) << (lsb ? "lsb" : "msb") << (scratch ? ", scratch" : "")
                                   << ": " << out.size() << " bytes, expected " << expected.size();
    }
  }
}

// Pictures of the kinds the reader meets, encoded, then decoded in batches
// of random size by three decoders: one told of a random number of the bytes
// it decoded before (kept right before its output, in a buffer of its own),
// one told of them too and let to use the bytes past its output, and one
// told neither: every call must give the same bytes, consume the same input,
// leave the kept bytes alone and write nowhere it may not.
TEST(LzwDecode, KeptOutputChangesNoResult) {
  std::mt19937 rng(77);
  struct Kind {
    const char *name;
    int32_t minBits;
    int32_t noise;  // one byte in noise is random; 1 is all noise
  } kinds[] = {{"dithered", 8, 1}, {"smooth", 8, 50}, {"gray", 4, 3}, {"page", 2, 400}};
  for (const Kind &kind : kinds) {
    Bytes picture(300000);
    uint8_t run = 0;
    for (uint8_t &b : picture) {
      if (rng() % static_cast<uint32_t>(kind.noise) == 0) run = static_cast<uint8_t>(rng());
      b = static_cast<uint8_t>(run & ((1u << kind.minBits) - 1));
    }
    for (bool lsb : {true, false}) {
      if (!lsb && kind.minBits < 7) continue;
      const int32_t flags = lsb ? LZW_LSB_FIRST : 0;
      CodecPtr e(LzwCreate(flags | LZW_ENCODER, kind.minBits, 12));
      Bytes in(static_cast<size_t>(LzwEncodeBound(static_cast<int32_t>(picture.size()))));
      in.resize(static_cast<size_t>(
          LzwEncode(e.get(), in.data(), picture.data(), static_cast<int32_t>(picture.size()), 1)));
      CodecPtr plain = Decoder(flags, kind.minBits);
      CodecPtr keeping = Decoder(flags, kind.minBits);
      CodecPtr scratching = Decoder(flags, kind.minBits);
      Bytes out;
      size_t pos = 0;
      for (int call = 0; out.size() < picture.size() && call < 100000; ++call) {
        const auto want = static_cast<int32_t>(1 + rng() % (rng() % 4 == 0 ? 60000 : 3000));
        const auto give = static_cast<int32_t>(std::min<size_t>(in.size() - pos, rng() % 40000));
        const size_t kept = rng() % (std::min<size_t>(out.size(), 40000) + 1);
        const KeptCall a = DecodeAfterKept(plain.get(), out, 0, static_cast<size_t>(want),
                                           in.data() + pos, want, give);
        const KeptCall b = DecodeAfterKept(keeping.get(), out, kept, static_cast<size_t>(want),
                                           in.data() + pos, want, give);
        ASSERT_EQ(a.used, b.used) << kind.name << " call " << call;
        ASSERT_EQ(plain->outDone, keeping->outDone) << kind.name << " call " << call;
        ASSERT_EQ(a.written, b.written) << kind.name << " call " << call;
        ASSERT_TRUE(b.keptIntact) << kind.name << " call " << call
                                  << ": the kept bytes were changed";
        ASSERT_TRUE(a.outsideIntact && b.outsideIntact)
            << kind.name << " call " << call << ": bytes past the output were changed";
        const KeptCall d = DecodeAfterKept(scratching.get(), out, kept, static_cast<size_t>(want),
                                           in.data() + pos, want, give, true);
        ASSERT_EQ(a.used, d.used) << kind.name << " call " << call << ", scratch";
        ASSERT_EQ(a.written, d.written) << kind.name << " call " << call << ", scratch";
        ASSERT_TRUE(d.keptIntact && d.outsideIntact)
            << kind.name << " call " << call << ": scratch wrote outside its room";
        ASSERT_GE(a.used, 0);
        pos += static_cast<size_t>(a.used);
        out.insert(out.end(), a.written.begin(), a.written.end());
        if (plain->ended) break;
      }
      EXPECT_EQ(out, picture) << kind.name << (lsb ? " lsb" : " msb");
    }
  }
}

TEST(LzwDecode, InputCutInsideACodeResumes) {
  // A code split across the end of the input is read whole by the next call.
  StreamWriter w(8, true);
  for (int i = 0; i < 50; ++i) w.Code(i);
  w.End();
  const Bytes &in = w.bytes();
  for (size_t cut = 0; cut <= in.size(); ++cut) {
    CodecPtr c = Decoder(LZW_LSB_FIRST, 8);
    Bytes out(64);
    int32_t first = LzwDecode(c.get(), out.data(), in.data(), 64, static_cast<int32_t>(cut));
    ASSERT_GE(first, 0);
    ASSERT_LE(static_cast<size_t>(first), cut);
    int32_t done = c->outDone;
    int32_t second = LzwDecode(c.get(), out.data() + done, in.data() + first, 64 - done,
                               static_cast<int32_t>(in.size()) - first);
    ASSERT_GE(second, 0);
    out.resize(static_cast<size_t>(done + c->outDone));
    EXPECT_EQ(out, w.expected()) << "cut at " << cut;
  }
}

TEST(LzwDecode, CodeAfterAClearIsAPixelAndClearAfterClearIsAClear) {
  struct Case {
    const char *name;
    std::vector<int> codes;
    Bytes expected;
  } cases[] = {
      {"code above the table after a clear", {256, 300, 257}, {0x2C}},
      {"clear after clear", {256, 256, 7, 257}, {7}},
      {"several clears", {256, 256, 256, 5, 6, 257}, {5, 6}},
      {"no clear at the start", {9, 10, 258, 257}, {9, 10, 9, 10}},
      {"end code right after a clear", {256, 257, 1, 2}, {}},
  };
  for (const Case &k : cases) {
    BitPacker cw(true);
    for (int code : k.codes) cw.Put(code, 9);
    EXPECT_EQ(DecodeAll(LZW_LSB_FIRST, 8, cw.bytes(), 16), k.expected) << k.name;
  }
}

TEST(LzwDecode, PrefixCycleIsCorruptDataAndStaysSo) {
  // Entry 300 is defined while code 301 is read ahead of the table, so entry
  // 301 gets itself as its prefix; reading 301 then never reaches a literal.
  BitPacker cw(true);
  cw.Put(256, 9);
  for (int i = 0; i < 43; ++i) cw.Put(0, 9);
  cw.Put(301, 9);
  cw.Put(0, 9);
  cw.Put(301, 9);
  cw.Put(257, 9);
  CodecPtr c = Decoder(LZW_LSB_FIRST, 8);
  Bytes out(10000);
  EXPECT_EQ(LzwDecode(c.get(), out.data(), cw.bytes().data(), 10000,
                      static_cast<int32_t>(cw.bytes().size())),
            -1);
  EXPECT_EQ(LzwDecode(c.get(), out.data(), cw.bytes().data(), 10, 1), -1);
}

TEST(LzwDecode, CompleteFlagStartsEveryCallAfresh) {
  StreamWriter w(4, true);
  for (int i = 0; i < 40; ++i) w.Code(i % 16);
  w.End();
  CodecPtr c = Decoder(LZW_LSB_FIRST | LZW_COMPLETE, 4);
  for (int round = 0; round < 2; ++round) {
    Bytes out(100);
    LzwDecode(c.get(), out.data(), w.bytes().data(), 100, static_cast<int32_t>(w.bytes().size()));
    out.resize(static_cast<size_t>(c->outDone));
    EXPECT_EQ(out, w.expected()) << "round " << round;
  }
}

TEST(LzwDecode, NeverReadsPastTheInputCount) {
  // The input sits at the very end of a heap block, so AddressSanitizer
  // catches any look-ahead.
  StreamWriter w(8, true);
  for (int i = 0; i < 300; ++i) w.Code(i % 256);
  const Bytes &in = w.bytes();  // no end code: the decoder runs out of input
  for (size_t n = 0; n <= in.size(); n += 7) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[n == 0 ? 1 : n]);
    std::copy(in.begin(), in.begin() + static_cast<long>(n), exact.get());
    CodecPtr c = Decoder(LZW_LSB_FIRST, 8);
    Bytes out(1000);
    int32_t used = LzwDecode(c.get(), out.data(), exact.get(), 1000, static_cast<int32_t>(n));
    EXPECT_GE(used, 0);
    EXPECT_LE(static_cast<size_t>(used), n);
  }
}

}  // namespace
