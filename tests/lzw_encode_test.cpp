// The LZW encoder: worked streams byte for byte, streams carried across
// calls, the points where the table is cleared, and round trips through this
// module's decoder, the reference decoder of the tests, and giflib.
#if RASGIF_HAVE_GIFLIB
#include <gif_lib.h>
#endif
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "lzw/lzw.h"
#include "tests/giflib_oracle.h"
#include "tests/reference_lzw.h"
#include "tests/test_support.h"

namespace {

using test::Bytes;
using test::Parsed;
using test::ParseStream;
using test::ReferenceEncode;

struct CodecDeleter {
  void operator()(LzwCodec *c) const { LzwFree(c); }
};
using CodecPtr = std::unique_ptr<LzwCodec, CodecDeleter>;

constexpr int32_t kLsb = LZW_ENCODER | LZW_LSB_FIRST;  // the writer's flags
constexpr int32_t kMsb = LZW_ENCODER;

CodecPtr Encoder(int32_t flags, int32_t minCodeSize) {
  CodecPtr c(LzwCreate(flags, minCodeSize, 12));
  EXPECT_NE(c, nullptr);
  return c;
}

constexpr size_t kGuardBytes = 64;
constexpr uint8_t kCanary = 0xA5;

// One LzwEncode call into a buffer of exactly LzwEncodeBound(count) bytes
// followed by a guard region. Checks that the call writes exactly the bytes
// that its stream reaches (the counted ones and, unless the padded last byte
// is counted, the byte after them) and nothing else. Returns the counted
// bytes.
Bytes EncodeCall(LzwCodec *c, const uint8_t *in, int32_t count, bool final) {
  const auto bound = static_cast<size_t>(LzwEncodeBound(count));
  Bytes buf(bound + kGuardBytes, kCanary);
  const int32_t result = LzwEncode(c, buf.data(), in, count, final ? 1 : 0);
  EXPECT_GE(result, 0);
  const bool ended = final || (c->flags & LZW_COMPLETE) != 0;
  const size_t written = static_cast<size_t>(result) + (ended && c->bitPos > 0 ? 0 : 1);
  EXPECT_LE(written, bound) << "count " << count;
  for (size_t i = written; i < buf.size(); ++i) {
    if (buf[i] != kCanary) {
      ADD_FAILURE() << "byte " << i << " written beyond the stream (" << written << " bytes, count "
                    << count << ", bound " << bound << ")";
      break;
    }
  }
  if (!ended) {
    EXPECT_EQ(buf[static_cast<size_t>(result)], c->lastByte);
    if (c->bitPos == 0) {
      EXPECT_EQ(c->lastByte, 0);
    }
  } else if (c->bitPos == 0) {
    EXPECT_EQ(buf[static_cast<size_t>(result)], 0);
  }
  return Bytes(buf.begin(), buf.begin() + result);
}

Bytes EncodeCall(LzwCodec *c, const Bytes &in, bool final) {
  return EncodeCall(c, in.data(), static_cast<int32_t>(in.size()), final);
}

// The stream of one final call.
Bytes EncodeWhole(int32_t flags, int32_t minCodeSize, const Bytes &in) {
  CodecPtr c = Encoder(flags, minCodeSize);
  return EncodeCall(c.get(), in, true);
}

// The stream of calls of the given sizes (the rest goes to the final call).
Bytes EncodeInPieces(int32_t flags, int32_t minCodeSize, const Bytes &in,
                     const std::vector<size_t> &sizes) {
  CodecPtr c = Encoder(flags, minCodeSize);
  Bytes stream;
  size_t at = 0;
  for (size_t n : sizes) {
    n = std::min(n, in.size() - at);
    Bytes part = EncodeCall(c.get(), in.data() + at, static_cast<int32_t>(n), false);
    stream.insert(stream.end(), part.begin(), part.end());
    at += n;
  }
  Bytes last = EncodeCall(c.get(), in.data() + at, static_cast<int32_t>(in.size() - at), true);
  stream.insert(stream.end(), last.begin(), last.end());
  return stream;
}

// Decodes with this module's decoder in the matching bit order and checks
// that the end code follows the last pixel.
Bytes DecodeWithCodec(bool lsb, int32_t minBits, const Bytes &stream, size_t pixels) {
  CodecPtr d(LzwCreate(lsb ? LZW_LSB_FIRST : 0, minBits, 12));
  Bytes out(pixels + 1);
  const auto inCount = static_cast<int32_t>(stream.size());
  const int32_t used =
      LzwDecode(d.get(), out.data(), stream.data(), static_cast<int32_t>(pixels), inCount);
  EXPECT_GE(used, 0);
  EXPECT_EQ(d->outDone, static_cast<int32_t>(pixels));
  if (used < 0) return {};
  out.resize(static_cast<size_t>(d->outDone));
  uint8_t spare = 0;
  EXPECT_GE(LzwDecode(d.get(), &spare, stream.data() + used, 1, inCount - used), 0);
  EXPECT_EQ(d->outDone, 0);
  EXPECT_EQ(d->ended, 1) << "no end code after the last pixel";
  return out;
}

#if RASGIF_HAVE_GIFLIB
// The pixels giflib reads from an image of the given code stream; empty
// when giflib refuses the file.
Bytes GiflibPixels(const Bytes &stream, int width, int height, int depth) {
  test::GifPlan plan;
  plan.width = width;
  plan.height = height;
  plan.depth = depth;
  plan.codeStream = stream;
  const Bytes file = test::BuildGif(plan);
  test::GiflibMemory src{&file, 0};
  int error = 0;
  GifFileType *gif = test::GiflibOpenMemory(&src, &error);
  if (gif == nullptr) return {};
  Bytes pixels;
  if (DGifSlurp(gif) == GIF_OK && gif->ImageCount == 1) {
    const GifByteType *raster = gif->SavedImages[0].RasterBits;
    pixels.assign(raster, raster + static_cast<size_t>(width) * static_cast<size_t>(height));
  }
  DGifCloseFile(gif, &error);
  return pixels;
}
#endif  // RASGIF_HAVE_GIFLIB

// ---------------------------------------------------------------------------
struct Worked {
  const char *name;
  int32_t flags;
  int32_t minCodeSize;
  Bytes in;
  Bytes stream;
};

const Worked kWorked[] = {
    // Codes 4 0 1 1 at 3 bits; entry 8 widens the codes, then 0 and 5 at 4 bits.
    {"widening before the last code", kLsb, 1, {0, 1, 1, 0}, {0x44, 0x02, 0x05}},
    // Codes 4 0 6 5: 6 is the entry the decoder is still to define.
    {"code of the newest entry", kLsb, 2, {0, 0, 0}, {0x84, 0x0B}},
    // Codes 4 1 6 7 at 3 bits; the decoder's entry for 7 widens the end code.
    {"widening before the end code", kLsb, 2, {1, 1, 1, 1, 1, 1}, {0x8C, 0x5F}},
    // Codes 256 7 258 7 257 at 9 bits, most significant bit first.
    {"most significant bit first", kMsb, 8, {7, 7, 7, 7}, {0x80, 0x01, 0xE0, 0x40, 0x78, 0x08}},
    // A single byte: clear, the byte, end.
    {"one byte", kLsb, 8, {0x41}, test::CodeStream(8).Clear().Code(0x41).End().bytes()},
};

TEST(LzwEncodeTest, WorkedStreams) {
  for (const Worked &w : kWorked) {
    SCOPED_TRACE(w.name);
    EXPECT_EQ(EncodeWhole(w.flags, w.minCodeSize, w.in), w.stream);
  }
}

TEST(LzwEncodeTest, StreamCarriedAcrossCalls) {
  CodecPtr c = Encoder(kLsb, 1);
  uint8_t out[16];
  std::fill_n(out, 16, kCanary);
  const uint8_t first[] = {0, 1};
  EXPECT_EQ(LzwEncode(c.get(), out, first, 2, 0), 0);
  EXPECT_EQ(out[0], 0x04);  // codes 4 and 0: 6 bits filled, carried
  EXPECT_EQ(c->bitPos, 6);
  EXPECT_EQ(c->lastByte, 0x04);
  EXPECT_EQ(out[1], kCanary);

  // The same buffer again: the carried byte is written at out[0].
  std::fill_n(out, 16, kCanary);
  const uint8_t second[] = {1, 0};
  EXPECT_EQ(LzwEncode(c.get(), out, second, 2, 1), 3);
  EXPECT_EQ(Bytes(out, out + 3), Bytes({0x44, 0x02, 0x05}));
  EXPECT_EQ(out[3], kCanary);
}

TEST(LzwEncodeTest, CompleteMakesEveryCallAWholeStream) {
  for (const Worked &w : kWorked) {
    SCOPED_TRACE(w.name);
    CodecPtr c = Encoder(w.flags | LZW_COMPLETE, w.minCodeSize);
    // Not marked final, yet each call ends its stream and starts afresh.
    EXPECT_EQ(EncodeCall(c.get(), w.in, false), w.stream);
    EXPECT_EQ(EncodeCall(c.get(), w.in, false), w.stream);
    EXPECT_EQ(EncodeCall(c.get(), kWorked[1].in, false),
              EncodeWhole(w.flags, w.minCodeSize, kWorked[1].in));
  }
}

// A restart drops the stream being written, ended or not, and the next
// call begins a stream of the new size exactly as a new encoder would, in
// whatever state the tables were left (full, mid-run of long strings).
TEST(LzwEncodeTest, RestartBeginsAStreamAsANewEncoder) {
  Bytes runs(20000), noise(20000);
  uint32_t state = 7;
  for (size_t i = 0; i < runs.size(); ++i) {
    state = state * 1103515245u + 12345u;
    runs[i] = static_cast<uint8_t>((i / 300) * 37);
    noise[i] = static_cast<uint8_t>(state >> 16);
  }
  for (const int32_t from : {1, 4, 8}) {
    for (const int32_t to : {1, 2, 3, 5, 7, 8}) {
      for (const bool ended : {false, true}) {
        SCOPED_TRACE("from " + std::to_string(from) + " to " + std::to_string(to) +
                     (ended ? ", after the end code" : ", in the middle of a stream"));
        CodecPtr c = Encoder(kLsb, from);
        EncodeCall(c.get(), runs, false);
        EncodeCall(c.get(), noise, ended);
        LzwRestart(c.get(), to);
        for (const Bytes *in : {&noise, &runs}) {
          EXPECT_EQ(EncodeCall(c.get(), *in, true), EncodeWhole(kLsb, to, *in));
          LzwRestart(c.get(), to);
        }
        // Carried across calls after a restart as well.
        Bytes stream = EncodeCall(c.get(), runs.data(), 1, false);
        const Bytes rest =
            EncodeCall(c.get(), runs.data() + 1, static_cast<int32_t>(runs.size() - 1), true);
        stream.insert(stream.end(), rest.begin(), rest.end());
        EXPECT_EQ(stream, EncodeWhole(kLsb, to, runs));
      }
    }
  }
}

// Clear code and seven 9-bit codes fill exactly nine bytes: the call hands
// all of them on and carries nothing; the next call writes a 0 at out[0];
// a final call without input writes the carried prefix and the end code.
TEST(LzwEncodeTest, CallEndingOnAByteBoundary) {
  const Bytes in = {0, 1, 2, 3, 4, 5, 6, 7};
  for (bool lsb : {true, false}) {
    SCOPED_TRACE(lsb ? "least significant bit first" : "most significant bit first");
    CodecPtr c = Encoder(lsb ? kLsb : kMsb, 8);
    Bytes stream = EncodeCall(c.get(), in, false);
    EXPECT_EQ(stream.size(), 9u);
    EXPECT_EQ(c->bitPos, 0);
    EXPECT_EQ(c->lastByte, 0);

    uint8_t out[16];
    std::fill_n(out, 16, kCanary);
    EXPECT_EQ(LzwEncode(c.get(), out, nullptr, 0, 0), 0);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], kCanary);

    Bytes last = EncodeCall(c.get(), nullptr, 0, true);
    stream.insert(stream.end(), last.begin(), last.end());
    test::BitPacker expected(lsb);
    for (int code : {256, 0, 1, 2, 3, 4, 5, 6, 7, 257}) expected.Put(code, 9);
    EXPECT_EQ(stream, expected.bytes());
    EXPECT_EQ(stream, EncodeWhole(lsb ? kLsb : kMsb, 8, in));
  }
}

// A call that would start a stream without input: not final, it starts
// nothing; final, it writes an empty stream (clear and end code).
TEST(LzwEncodeTest, StartingCallWithoutInput) {
  CodecPtr c = Encoder(kLsb, 2);
  EXPECT_EQ(EncodeCall(c.get(), nullptr, 0, false), Bytes());
  EXPECT_EQ(c->codeWidth, 0);
  EXPECT_EQ(EncodeCall(c.get(), kWorked[0].in, true), kWorked[0].stream);

  for (int32_t flags : {kLsb, kLsb | LZW_COMPLETE, kMsb | LZW_COMPLETE}) {
    SCOPED_TRACE(flags);
    CodecPtr e = Encoder(flags, 8);
    const bool lsb = (flags & LZW_LSB_FIRST) != 0;
    const Bytes empty = EncodeCall(e.get(), nullptr, 0, (flags & LZW_COMPLETE) == 0);
    test::BitPacker expected(lsb);
    expected.Put(256, 9);
    expected.Put(257, 9);
    EXPECT_EQ(empty, expected.bytes());
    EXPECT_TRUE(DecodeWithCodec(lsb, 8, empty, 0).empty());
  }
}

// Bytes that the depth cannot hold are taken modulo 2^minBits.
TEST(LzwEncodeTest, BytesAboveTheDepthAreMasked) {
  EXPECT_EQ(EncodeWhole(kLsb, 2, {0x04, 0xFD, 0x0D, 0xFC}), kWorked[0].stream);
  EXPECT_EQ(EncodeWhole(kLsb, 3, {0x09, 0x8A, 0xFF}), EncodeWhole(kLsb, 3, {1, 2, 7}));
}

// One encoder going back and forth between the two kinds of table: the
// depths of 1 and 2 bits keep direct tables in the storage where the others
// keep a hash, so a direct table after a hash must not take the hash's bytes
// for its entries. Each stream passes several clear codes.
TEST(LzwEncodeTest, RestartedEncoderWritesWhatANewOneWould) {
  std::mt19937 rng(5);
  CodecPtr c = Encoder(kLsb, 2);
  for (int32_t depth : {2, 8, 2, 4, 1, 2, 7, 3, 4, 3, 2, 4}) {
    SCOPED_TRACE(depth);
    Bytes in(150000);
    for (uint8_t &b : in) b = static_cast<uint8_t>(rng() & ((1u << depth) - 1));
    LzwRestart(c.get(), depth);
    const Bytes half(in.begin(), in.begin() + 70000);
    Bytes stream = EncodeCall(c.get(), half, false);
    const Bytes rest = EncodeCall(c.get(), in.data() + half.size(),
                                  static_cast<int32_t>(in.size() - half.size()), true);
    stream.insert(stream.end(), rest.begin(), rest.end());
    EXPECT_EQ(stream, EncodeWhole(kLsb, depth, in));
  }
}

// ---------------------------------------------------------------------------
// The table is cleared when nextCode reaches 4095 (least significant bit
// first) or 4094 (most significant bit first), with the clear code at 12 bits.
struct ClearPoint {
  int32_t flags;
  int32_t minCodeSize;
  int codesPerTable;
};

TEST(LzwEncodeTest, TableClearedWhenFull) {
  const ClearPoint points[] = {
      {kLsb, 8, 3837}, {kMsb, 8, 3836}, {kMsb, 7, 3964}, {kLsb, 5, 4061}, {kLsb, 2, 4089},
  };
  std::mt19937 rng(7);
  for (const ClearPoint &p : points) {
    SCOPED_TRACE(std::to_string(p.flags) + " / " + std::to_string(p.minCodeSize));
    Bytes in(200000);
    for (uint8_t &b : in) b = static_cast<uint8_t>(rng() & ((1u << p.minCodeSize) - 1));
    const bool lsb = (p.flags & LZW_LSB_FIRST) != 0;
    const Parsed parsed = ParseStream(EncodeWhole(p.flags, p.minCodeSize, in), p.minCodeSize, lsb);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(parsed.pixels, in);
    ASSERT_GE(parsed.tableCodes.size(), 3u);
    for (size_t t = 0; t + 1 < parsed.tableCodes.size(); ++t) {
      EXPECT_EQ(parsed.tableCodes[t], p.codesPerTable) << "table " << t;
      EXPECT_EQ(parsed.clearWidths[t], 12) << "table " << t;
    }
  }
}

// When the stream ends right where the decoder's last entry widens the codes,
// the end code is written one bit wider. Found by encoding byte by byte and
// watching the codec; each such prefix of the input is then encoded whole.
TEST(LzwEncodeTest, LastCodeWidensTheEndCode) {
  struct Config {
    int32_t flags;
    int32_t minCodeSize;
  };
  const Config configs[] = {{kLsb, 2}, {kLsb, 3}, {kLsb, 4}, {kLsb, 5}, {kLsb, 6},
                            {kLsb, 7}, {kLsb, 8}, {kMsb, 7}, {kMsb, 8}};
  std::mt19937 rng(11);
  for (const Config &p : configs) {
    SCOPED_TRACE(std::to_string(p.flags) + " / " + std::to_string(p.minCodeSize));
    const bool lsb = (p.flags & LZW_LSB_FIRST) != 0;
    Bytes in(12000);
    for (uint8_t &b : in) b = static_cast<uint8_t>(rng() & ((1u << p.minCodeSize) - 1));
    CodecPtr walker = Encoder(p.flags, p.minCodeSize);
    int widened = 0;
    int lastNext = -1;
    for (size_t n = 1; n <= in.size(); ++n) {
      EncodeCall(walker.get(), &in[n - 1], 1, false);
      const int32_t next = walker->nextCode;
      if (next != (1 << walker->codeWidth) + walker->growLimit - 1 || next == lastNext) continue;
      lastNext = next;
      ++widened;
      const Bytes prefix(in.begin(), in.begin() + static_cast<long>(n));
      const Bytes stream = EncodeWhole(p.flags, p.minCodeSize, prefix);
      EXPECT_EQ(stream, ReferenceEncode(lsb, p.minCodeSize, prefix)) << n << " bytes";
      EXPECT_EQ(DecodeWithCodec(lsb, p.minCodeSize, stream, n), prefix) << n << " bytes";
    }
    EXPECT_GE(widened, 12 - p.minCodeSize - 1);  // once for every width the table reaches
  }
}

// ---------------------------------------------------------------------------
// Round trips of images: one call against calls of random sizes, decoded by
// this module's decoder, the reference decoder and (in GIF bit order) giflib.
// kLongRuns: runs of 60 to 400 bytes of two values, one pixel of a third
// between them, so that the table holds runs of a value longer than most of
// the runs that come later, which then end inside a run string.
enum class Pattern { kNoise, kGradient, kRuns, kFlat, kCycle, kLongRuns };

Bytes MakeImage(Pattern pattern, int width, int height, int depth, uint32_t seed) {
  std::mt19937 rng(seed);
  const int mask = (1 << depth) - 1;
  Bytes img(static_cast<size_t>(width) * static_cast<size_t>(height));
  int run = 0;
  int value = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int v = 0;
      switch (pattern) {
        case Pattern::kNoise: v = static_cast<int>(rng()); break;
        case Pattern::kGradient: {
          // A smooth shading with a little sensor noise, like a photograph.
          const int shade = (x * 3 + y * 2) * (mask + 1) / (3 * width + 2 * height);
          v = shade + static_cast<int>(rng() % 3) - 1;
          v = std::clamp(v, 0, mask);
          break;
        }
        case Pattern::kRuns:
          if (run == 0) {
            run = 1 + static_cast<int>(rng() % 300);
            value = static_cast<int>(rng());
          }
          --run;
          v = value;
          break;
        case Pattern::kLongRuns:
          if (run == 0) {
            run = 60 + static_cast<int>(rng() % 341);
            value = value == 1 ? 2 : 1;
            v = 3;
          } else {
            --run;
            v = value;
          }
          break;
        case Pattern::kFlat: v = mask / 2; break;
        case Pattern::kCycle: v = x + y; break;
      }
      img[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
          static_cast<uint8_t>(v & mask);
    }
  }
  return img;
}

// Call sizes from empty calls to whole batches, in random order.
std::vector<size_t> RandomSizes(size_t total, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<size_t> sizes;
  size_t sum = 0;
  while (sum < total) {
    const uint32_t kind = rng() % 10;
    size_t n = kind == 0  ? 0
               : kind < 3 ? 1 + rng() % 3
               : kind < 7 ? 1 + rng() % 300
                          : rng() % 20000;
    n = std::min(n, total - sum);
    sizes.push_back(n);
    sum += n;
  }
  return sizes;
}

struct Trip {
  const char *name;
  bool lsb;
  Pattern pattern;
  int depth;
  int width;
  int height;
};

const Trip kTrips[] = {
    {"noise 1", true, Pattern::kNoise, 1, 512, 300},
    {"noise 2", true, Pattern::kNoise, 2, 512, 300},
    {"noise 3", true, Pattern::kNoise, 3, 512, 300},
    {"noise 4", true, Pattern::kNoise, 4, 512, 300},
    {"noise 5", true, Pattern::kNoise, 5, 512, 300},
    {"noise 6", true, Pattern::kNoise, 6, 512, 300},
    {"noise 7", true, Pattern::kNoise, 7, 512, 300},
    {"noise 8", true, Pattern::kNoise, 8, 512, 300},
    {"gradient 8", true, Pattern::kGradient, 8, 640, 480},
    {"gradient 4", true, Pattern::kGradient, 4, 640, 480},
    {"gradient 2", true, Pattern::kGradient, 2, 320, 240},
    {"runs 8", true, Pattern::kRuns, 8, 1000, 200},
    {"runs 3", true, Pattern::kRuns, 3, 1000, 200},
    {"flat 8", true, Pattern::kFlat, 8, 256, 256},
    {"flat 1", true, Pattern::kFlat, 1, 300, 300},
    {"cycle 5", true, Pattern::kCycle, 5, 333, 100},
    {"long runs 8", true, Pattern::kLongRuns, 8, 1500, 200},
    {"long runs 4", true, Pattern::kLongRuns, 4, 1500, 200},
    {"msb long runs 6", false, Pattern::kLongRuns, 6, 1500, 200},
    {"long runs 2", true, Pattern::kLongRuns, 2, 1500, 200},
    {"one pixel", true, Pattern::kNoise, 8, 1, 1},
    {"two pixels", true, Pattern::kNoise, 2, 2, 1},
    {"three pixels", true, Pattern::kFlat, 8, 3, 1},
    {"msb noise 8", false, Pattern::kNoise, 8, 512, 300},
    {"msb noise 7", false, Pattern::kNoise, 7, 512, 300},
    {"msb gradient 8", false, Pattern::kGradient, 8, 640, 480},
    {"msb runs 7", false, Pattern::kRuns, 7, 1000, 200},
    {"msb flat 8", false, Pattern::kFlat, 8, 256, 256},
    {"msb one pixel", false, Pattern::kNoise, 8, 1, 1},
    // Depths of 1 and 2 bits take the direct tables, whose entries are marked
    // by a tag of 15 values: these streams pass more than 15 clear codes.
    {"long noise 2", true, Pattern::kNoise, 2, 2000, 800},
    {"long noise 1", true, Pattern::kNoise, 1, 3000, 1000},
    {"msb long noise 2", false, Pattern::kNoise, 2, 2000, 800},
    {"long gradient 1", true, Pattern::kGradient, 1, 2000, 1500},
    // Depths of 3 and 4 bits take direct rows, marked by a tag of seven
    // values; these pass more clear codes than that.
    {"long noise 3", true, Pattern::kNoise, 3, 2000, 800},
    {"long noise 4", true, Pattern::kNoise, 4, 2000, 800},
    {"msb long noise 3", false, Pattern::kNoise, 3, 2000, 800},
    {"msb long noise 4", false, Pattern::kNoise, 4, 2000, 800},
    {"long gradient 3", true, Pattern::kGradient, 3, 2000, 1500},
    {"msb runs 4", false, Pattern::kRuns, 4, 1000, 200},
    {"long runs 3", true, Pattern::kLongRuns, 3, 1500, 200},
    {"msb cycle 3", false, Pattern::kCycle, 3, 333, 100},
};

TEST(LzwEncodeTest, RoundTrips) {
  uint32_t seed = 1;
  for (const Trip &t : kTrips) {
    SCOPED_TRACE(t.name);
    const Bytes img = MakeImage(t.pattern, t.width, t.height, t.depth, seed++);
    const int32_t flags = t.lsb ? kLsb : kMsb;
    const Bytes whole = EncodeWhole(flags, t.depth, img);
    for (uint32_t split = 0; split < 3; ++split) {
      EXPECT_EQ(EncodeInPieces(flags, t.depth, img, RandomSizes(img.size(), seed++)), whole)
          << "split " << split;
    }
    // Row by row, as the writer's batches end on row boundaries.
    EXPECT_EQ(EncodeInPieces(
                  flags, t.depth, img,
                  std::vector<size_t>(static_cast<size_t>(t.height), static_cast<size_t>(t.width))),
              whole);

    EXPECT_EQ(whole, ReferenceEncode(t.lsb, t.depth, img));
    EXPECT_EQ(DecodeWithCodec(t.lsb, t.depth, whole, img.size()), img);
    const Parsed parsed = ParseStream(whole, t.depth, t.lsb);
    EXPECT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(parsed.pixels, img);
    EXPECT_EQ(parsed.bytesUsed, whole.size());
#if RASGIF_HAVE_GIFLIB
    if (t.lsb) {
      EXPECT_EQ(GiflibPixels(whole, t.width, t.height, t.depth), img);
    }
#endif
  }
}

// Pictures of 1 and 2 bits are encoded with tables of their own: pairs of
// bytes 0 and 1 in one, pairs of any bytes in another that is filled only
// once the input holds other bytes. Stretches of either kind follow one
// another here, of lengths that move where they meet against the encoder's
// own stretches and the table's clears; the bytes carry bits above the
// depth, which are masked. Runs come after some stretches: short ones, and
// ones around the shortest that the encoder takes code by code (128 bytes)
// and longer, after stretches of strings long enough that the encoder looks
// for runs, or short enough (flips of one byte in two or three) that it
// stops looking, until a run makes it look again.
struct Mix {
  const char *name;
  size_t binaryBytes;  // a stretch of bytes 0 and 1
  size_t otherBytes;   // then one of bytes 0 to 3
  int runEvery;        // a run of equal bytes after this many stretches (0: none)
  size_t runBytes;     // its length, give or take two
  uint32_t flipEvery;  // one byte in this many differs from the stretch's colour
};

const Mix kMixes[] = {
    {"long binary, short other", 30000, 700, 0, 0, 5},
    {"short binary, long other", 900, 20000, 0, 0, 5},
    {"alternating near the stretch size", 4093, 259, 3, 40, 5},
    {"a few other bytes in binary ones", 5000, 3, 0, 0, 5},
    {"binary with runs", 2500, 1, 2, 40, 5},
    {"dithered binary, runs near the shortest taken", 7000, 0, 1, 128, 2},
    {"long strings, runs near the shortest taken", 3000, 0, 1, 128, 40},
    {"long strings of other bytes, runs near the shortest taken", 1, 3000, 1, 128, 40},
    {"dithered binary, long runs", 9000, 0, 2, 3000, 3},
    {"dithered binary and other bytes, long runs", 3000, 5000, 3, 900, 3},
};

Bytes MakeMix(const Mix &mix, size_t total, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes img;
  img.reserve(total);
  int stretch = 0;
  while (img.size() < total) {
    // Mostly one colour with error-diffusion-like flips; with flips every 5
    // bytes strings are long, with every 2 or 3 they are short.
    const uint32_t base = rng() % 2;
    for (size_t k = 0; k < mix.binaryBytes; ++k) {
      const uint32_t v = rng() % mix.flipEvery == 0 ? base ^ 1u : base;
      img.push_back(static_cast<uint8_t>((rng() & 0xFCu) | v));
    }
    for (size_t k = 0; k < mix.otherBytes; ++k) {
      const uint32_t v = rng() % mix.flipEvery == 0 ? rng() % 4 : 2u;
      img.push_back(static_cast<uint8_t>((rng() & 0xF0u) | v));
    }
    if (mix.runEvery != 0 && ++stretch % mix.runEvery == 0) {
      const size_t length = mix.runBytes - 2 + rng() % 5;
      img.insert(img.end(), length, static_cast<uint8_t>(rng() % 4 == 0 ? 2 : rng() % 2));
    }
  }
  img.resize(total);
  return img;
}

// In both bit orders, img is encoded as the reference encodes it, in one
// call and in pieces of random sizes (from seed on).
void ExpectAsReferenceInBothOrders(int depth, const Bytes &img, uint32_t *seed) {
  for (const bool lsb : {true, false}) {
    const int32_t flags = lsb ? kLsb : kMsb;
    const Bytes whole = EncodeWhole(flags, depth, img);
    EXPECT_EQ(whole, ReferenceEncode(lsb, depth, img)) << "depth " << depth << " lsb " << lsb;
    EXPECT_EQ(EncodeInPieces(flags, depth, img, RandomSizes(img.size(), (*seed)++)), whole)
        << "depth " << depth << " lsb " << lsb;
  }
}

// Each mix at each depth, made by make(mix, depth, total, seed), is encoded
// as the reference encodes it, as above.
template <typename Mix, size_t kMixCount, typename Make>
void ExpectMixesAsReference(const Mix (&mixes)[kMixCount], std::initializer_list<int> depths,
                            size_t total, uint32_t seed, Make make) {
  for (const Mix &mix : mixes) {
    SCOPED_TRACE(mix.name);
    for (const int depth : depths) {
      const Bytes img = make(mix, depth, total, seed++);
      ExpectAsReferenceInBothOrders(depth, img, &seed);
    }
  }
}

TEST(LzwEncodeTest, DirectTablesAcrossKindsOfStretches) {
  ExpectMixesAsReference(
      kMixes, {2}, 400000, 77,
      [](const Mix &mix, int, size_t total, uint32_t seed) { return MakeMix(mix, total, seed); });
}

// A shading error-diffused to four grays, as a photograph written in 2
// bits: each stretch holds mostly two neighbouring grays, so that the pairs
// of every shade are read in turn, in strings of about a dozen pixels
// without runs, over many more clears than the direct tables have tags.
TEST(LzwEncodeTest, DirectTablesOnADiffusedPicture) {
  std::mt19937 rng(41);
  const int width = 1600;
  const int height = 600;
  Bytes img;
  img.reserve(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    double error = 0;
    for (int x = 0; x < width; ++x) {
      const double wave = 1.5 + 1.5 * std::sin((x + 2 * y) / 300.0) * std::cos(y / 170.0);
      const double want = wave + error + (static_cast<int>(rng() % 21) - 10) / 100.0;
      const int v = std::clamp(static_cast<int>(want + 0.5), 0, 3);
      error = want - v;
      img.push_back(static_cast<uint8_t>(v));
    }
  }
  uint32_t seed = 500;
  ExpectAsReferenceInBothOrders(2, img, &seed);
}

// An encoder that wrote a 2-bit picture and then, restarted, a 1-bit one
// (and back) writes each as a new encoder would: the tables the first left
// behind are not taken for the second's.
TEST(LzwEncodeTest, DirectTablesAfterRestartBetweenKinds) {
  const Bytes other = MakeImage(Pattern::kNoise, 700, 300, 2, 5);
  const Bytes binary = MakeImage(Pattern::kGradient, 900, 400, 1, 6);
  CodecPtr c = Encoder(kLsb, 2);
  const Bytes *order[] = {&other, &binary, &other, &binary};
  for (const Bytes *img : order) {
    LzwRestart(c.get(), 2);
    EXPECT_EQ(EncodeCall(c.get(), img->data(), static_cast<int32_t>(img->size()), true),
              ReferenceEncode(true, 2, *img));
  }
}

// Pictures of 3 and 4 bits are encoded with direct rows, whose loop of long
// strings lists its codes and leaves the runs to be caught up before one is
// taken. Ordered-dithered shades (strings of about ten bytes, as in a
// scanned gray picture) are mixed here with runs of one byte and with
// bursts of noise that send stretches to the other loop, over more clears
// than the rows have tags; the bytes carry bits above the depth, which are
// masked.
struct RowsMix {
  const char *name;
  size_t shadeBytes;  // a stretch of dithered shades
  size_t noiseBytes;  // then one of noise
  size_t runBytes;    // then a run of one byte
};

const RowsMix kRowsMixes[] = {
    {"dithered shades", 50000, 0, 0},
    {"shades with runs", 3000, 0, 70},
    {"shades with noise bursts", 2500, 400, 0},
    {"all three, near the stretch sizes", 4093, 259, 17},
};

Bytes MakeRowsMix(const RowsMix &mix, int depth, size_t total, uint32_t seed) {
  static const int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  std::mt19937 rng(seed);
  const int levels = 1 << depth;
  const int width = 1200;
  Bytes img;
  img.reserve(total);
  while (img.size() < total) {
    for (size_t k = 0; k < mix.shadeBytes; ++k) {
      const size_t at = img.size();
      const int x = static_cast<int>(at % width);
      const int y = static_cast<int>(at / width);
      // A slow wave of shades, a sixteenth of a level dithered at a time.
      const int wave = (x * 7 + y * 3) % (32 * levels);
      const int shade = wave < 16 * levels ? wave : 32 * levels - 1 - wave;
      const int v = std::min(levels - 1, (shade + kBayer[y & 3][x & 3]) / 16);
      img.push_back(static_cast<uint8_t>((rng() << depth) | static_cast<uint32_t>(v)));
    }
    for (size_t k = 0; k < mix.noiseBytes; ++k) img.push_back(static_cast<uint8_t>(rng()));
    img.insert(img.end(), mix.runBytes, static_cast<uint8_t>(rng()));
  }
  img.resize(total);
  return img;
}

TEST(LzwEncodeTest, DirectRowsAcrossKindsOfStretches) {
  ExpectMixesAsReference(kRowsMixes, {3, 4}, 700000, 300, MakeRowsMix);
}

// The same for the direct rows of 3- and 4-bit pictures: one handle writes
// pictures of 4, 3 and 4 bits (and 2 and 5 in between), each long enough
// to leave its table part way through its tags, and writes each as a new
// encoder would, in both bit orders and in pieces of any size.
TEST(LzwEncodeTest, DirectRowsAfterRestartBetweenDepths) {
  uint32_t seed = 90;
  for (const bool lsb : {true, false}) {
    const int32_t flags = lsb ? kLsb : kMsb;
    CodecPtr c = Encoder(flags, 4);
    for (int32_t depth : {4, 3, 4, 2, 4, 5, 3, 3}) {
      SCOPED_TRACE(depth);
      const Bytes img = MakeImage(seed % 2 == 0 ? Pattern::kNoise : Pattern::kGradient, 1300,
                                  500, depth, seed);
      ++seed;
      const Bytes want = ReferenceEncode(lsb, depth, img);
      LzwRestart(c.get(), depth);
      Bytes got;
      size_t at = 0;
      for (size_t n : RandomSizes(img.size(), seed++)) {
        const Bytes piece = EncodeCall(c.get(), img.data() + at, static_cast<int32_t>(n),
                                       at + n == img.size());
        got.insert(got.end(), piece.begin(), piece.end());
        at += n;
      }
      EXPECT_EQ(got, want) << "lsb " << lsb;
    }
  }
}

// Pictures of 5 to 8 bits are encoded with the hash. Error-diffused colours
// (short strings, as in a dithered photograph) are mixed here with bursts
// of noise, smooth shades (long strings) and runs of one byte, over many
// clears; the bytes carry bits above the depth, which are masked. Noise
// fills the table with strings that meet at the first slot of their probe,
// so that many strings are found, and made, further along it.
struct HashMix {
  const char *name;
  size_t ditherBytes;  // a stretch of error-diffused colours
  size_t noiseBytes;   // then one of noise
  size_t shadeBytes;   // then one of a smooth shade
  size_t runBytes;     // then a run of one byte
};

const HashMix kHashMixes[] = {
    {"dithered colours", 60000, 0, 0, 0},
    {"dithered colours with runs", 3000, 0, 0, 90},
    {"dithered colours with noise bursts", 2500, 700, 0, 0},
    {"shades with runs and noise", 0, 300, 5000, 40},
    {"all four, near the stretch sizes", 4093, 259, 4097, 17},
};

Bytes MakeHashMix(const HashMix &mix, int depth, size_t total, uint32_t seed) {
  std::mt19937 rng(seed);
  const int levels = 1 << depth;
  Bytes img;
  img.reserve(total);
  int error = 0;
  while (img.size() < total) {
    // A slowly changing colour, each byte the level nearest to it plus the
    // error left by the bytes before, as error diffusion leaves it.
    for (size_t k = 0; k < mix.ditherBytes; ++k) {
      const int want = static_cast<int>((img.size() / 97) % static_cast<size_t>(levels)) * 16 +
                       static_cast<int>(rng() % 24);
      const int v = std::clamp((want + error + 8) / 16, 0, levels - 1);
      error = want + error - v * 16;
      img.push_back(static_cast<uint8_t>((rng() << depth) | static_cast<uint32_t>(v)));
    }
    for (size_t k = 0; k < mix.noiseBytes; ++k) img.push_back(static_cast<uint8_t>(rng()));
    for (size_t k = 0; k < mix.shadeBytes; ++k) {
      const auto v = static_cast<uint32_t>((img.size() / 300) % static_cast<size_t>(levels));
      img.push_back(static_cast<uint8_t>((rng() << depth) | v));
    }
    img.insert(img.end(), mix.runBytes, static_cast<uint8_t>(rng()));
  }
  img.resize(total);
  return img;
}

TEST(LzwEncodeTest, HashAcrossKindsOfStretches) {
  ExpectMixesAsReference(kHashMixes, {5, 6, 7, 8}, 400000, 500, MakeHashMix);
}

// A stream of noise long enough for several thousand clears of the hash,
// in pieces of any size, is written as the reference writes it; then the
// handle, restarted, writes pictures of other depths, whose tables take
// over the storage, and of 8 bits again, each as a new encoder would.
TEST(LzwEncodeTest, HashThroughThousandsOfClears) {
  std::mt19937 rng(41);
  Bytes noise(9000000);
  for (uint8_t &b : noise) b = static_cast<uint8_t>(rng());
  CodecPtr c = Encoder(kLsb, 8);
  Bytes got;
  size_t at = 0;
  for (size_t n : RandomSizes(noise.size(), 42)) {
    const Bytes piece =
        EncodeCall(c.get(), noise.data() + at, static_cast<int32_t>(n), at + n == noise.size());
    got.insert(got.end(), piece.begin(), piece.end());
    at += n;
  }
  const Bytes want = ReferenceEncode(true, 8, noise);
  EXPECT_EQ(got, want);
  const Parsed parsed = ParseStream(want, 8, true);
  ASSERT_TRUE(parsed.ok) << parsed.error;
  EXPECT_GT(parsed.tableCodes.size(), 2100u);
  uint32_t seed = 43;
  for (const int32_t depth : {4, 8, 2, 6, 8}) {
    SCOPED_TRACE(depth);
    const Bytes img = MakeImage(Pattern::kNoise, 1000, 300, depth, seed++);
    LzwRestart(c.get(), depth);
    EXPECT_EQ(EncodeCall(c.get(), img, true), ReferenceEncode(true, depth, img));
  }
}

}  // namespace
