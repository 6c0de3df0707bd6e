// Writes the seed corpora of the three fuzz targets:
//
//   rasgif_fuzz_seeds OUT [GIF_FOLDER]
//
// OUT/read: GIFs made by the module's writer and by hand (interlaced, every
// depth, local tables, extensions, comments, GIF87a, cut short), each behind
// the control bytes of the reading check and a few call sequences;
// small GIFs from GIF_FOLDER (searched recursively) are added the same way.
// OUT/write: descriptions, formats, colour tables, comments, lines and animations for
// the writing check. OUT/codec: code streams and plain data for the codec
// check.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "interface/iff.h"
#include "lzw/lzw.h"
#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using fuzzcheck::Bytes;

int g_written = 0;

void WriteSeed(const fs::path &dir, const std::string &name, const Bytes &bytes) {
  std::ofstream out(dir / name, std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  ++g_written;
}

// A GIF written by the module: width x height rows of a pattern in
// LINE_INDEX, optionally a comment and a colour table.
Bytes WrittenGif(int32_t width, int32_t height, int32_t type, int32_t depth, const char *comment,
                 bool palette, bool smooth = false) {
  fuzzcheck::MemStream stream;
  IffImageInfo info = {};
  info.width = width;
  info.height = height;
  info.imageType = type;
  info.bitsPerPixel = depth;
  info.compression = 1;
  const int32_t h = stream.OpenHandle(IFFM_WRITE, &info);
  if (h <= 0) return {};
  IFFControl(h, IFFC_LINEFORMAT, LINE_INDEX, 0, nullptr);
  if (comment != nullptr) IFFControl(h, IFFC_COMMENT, 0, 0, const_cast<char *>(comment));
  if (palette) {
    Bytes table(768);
    for (size_t i = 0; i < table.size(); ++i) table[i] = static_cast<uint8_t>(i * 7 + 3);
    IFFControl(h, IFFC_PALETTE, 0, 0, table.data());
  }
  Bytes row(static_cast<size_t>(width));
  const int32_t mask = type == IMG_BILEVEL ? 1 : (1 << depth) - 1;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x)
      row[static_cast<size_t>(x)] =
          static_cast<uint8_t>((smooth ? x / 16 + y / 8 : (x / 3) ^ (y * 5) ^ (x * y)) & mask);
    IFFPutLine(h, 1, row.data());
  }
  if (IFFClose(h) != IFF_OK) return {};
  return stream.data;
}

// Call sequences for the reading check (see read_check.h for the codes).
const std::vector<Bytes> &ReadOps() {
  static const std::vector<Bytes> ops = {
      // Every row in LINE_INDEX, then the comment, the colour table and sizes.
      {3, 1, 0, 248, 6, 0, 5, 0, 5, 1, 4, 0},
      // Forward, back to the start, relative moves, to the end, past it.
      {0, 3, 2, 2, 0, 0, 0, 10, 2, 1, 5, 0, 2, 3, 0, 0, 0, 1, 3, 0, 0, 248, 2, 0, 0xFF, 0xFF},
      // Each line format for a row or two, odd formats, palettes in each.
      {3, 0, 0, 1, 5, 0, 3, 2, 0, 2, 5, 0, 3, 3, 0, 1, 5, 0, 3, 200, 0, 1, 5, 0, 4, 0, 7, 9, 0},
      // Comments in between rows, queries without data, rows without a destination.
      {0, 1, 6, 0, 0, 2, 6, 2, 6, 4, 8, 3, 4, 2, 0, 254, 0, 255, 0, 249},
  };
  return ops;
}

Bytes ReadSeed(uint8_t control, uint8_t at, const Bytes &ops, const Bytes &gif) {
  Bytes seed = {control, at, static_cast<uint8_t>(ops.size())};
  seed.insert(seed.end(), ops.begin(), ops.end());
  seed.insert(seed.end(), gif.begin(), gif.end());
  return seed;
}

std::vector<std::pair<std::string, Bytes>> HandMadeGifs() {
  using test::BuildGif;
  using test::Extension;
  using test::GifPlan;
  std::vector<std::pair<std::string, Bytes>> gifs;
  GifPlan plain;
  gifs.emplace_back("plain", BuildGif(plain));
  GifPlan interlaced;
  interlaced.width = 9;
  interlaced.height = 11;
  interlaced.depth = 3;
  interlaced.interlaced = true;
  gifs.emplace_back("interlaced", BuildGif(interlaced));
  GifPlan local;
  local.localDepth = 5;
  local.width = 6;
  local.height = 5;
  gifs.emplace_back("local-table", BuildGif(local));
  GifPlan noTable;
  noTable.globalTable = false;
  gifs.emplace_back("no-table", BuildGif(noTable));
  GifPlan old;
  old.version = "87a";
  old.depth = 1;
  old.width = 17;
  gifs.emplace_back("gif87a", BuildGif(old));
  GifPlan ext;
  ext.beforeImage = Extension(0xF9, {0x05, 0x00, 0x00, 0x02});
  const Bytes netscape = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
  Bytes app = {0x21, 0xFF, 0x0B};
  app.insert(app.end(), netscape.begin(), netscape.end());
  app.insert(app.end(), {0x03, 0x01, 0x00, 0x00, 0x00});
  ext.beforeImage.insert(ext.beforeImage.end(), app.begin(), app.end());
  const Bytes first = {'f', 'i', 'r', 's', 't'};
  Bytes comment = Extension(0xFE, first);
  ext.beforeImage.insert(ext.beforeImage.end(), comment.begin(), comment.end());
  Bytes text = Extension(0x01, Bytes(13, 1));
  ext.afterImage = Extension(0xFE, Bytes(300, 'c'), 100);
  ext.afterImage.insert(ext.afterImage.end(), text.begin(), text.end());
  GifPlan second;
  second.width = 2;
  second.height = 2;
  Bytes image = BuildGif(second);
  // The second image: its descriptor onwards, without header and trailer.
  ext.afterImage.insert(ext.afterImage.end(), image.begin() + 13 + 12, image.end() - 1);
  gifs.emplace_back("extensions", BuildGif(ext));
  GifPlan longComment;
  longComment.afterImage = Extension(0xFE, Bytes(5000, 'x'));
  gifs.emplace_back("long-comment", BuildGif(longComment));
  GifPlan bigCode;
  bigCode.depth = 2;
  bigCode.minCodeSize = 8;
  bigCode.pixels = Bytes(12, 200);
  gifs.emplace_back("code-size-8-depth-2", BuildGif(bigCode));
  GifPlan smallCode;
  smallCode.depth = 1;
  smallCode.minCodeSize = 1;
  gifs.emplace_back("code-size-1", BuildGif(smallCode));
  GifPlan noClears;
  noClears.width = 64;
  noClears.height = 80;
  noClears.depth = 8;
  noClears.codeStream = test::LiteralLzw(8, false).Encode(test::DefaultPixels(64, 80, 8));
  gifs.emplace_back("no-clears-full-table", BuildGif(noClears));
  GifPlan tiny;
  tiny.width = 1;
  tiny.height = 1;
  tiny.blockSize = 1;
  gifs.emplace_back("one-pixel", BuildGif(tiny));
  GifPlan noEnd;
  noEnd.codeStream = test::LiteralLzw(2).Encode(test::DefaultPixels(4, 3, 2), false);
  gifs.emplace_back("no-end-code", BuildGif(noEnd));
  GifPlan stray;
  stray.beforeImage = {0x00, 0x42, 0x21, 0xFE, 0x00};
  gifs.emplace_back("stray-bytes", BuildGif(stray));
  return gifs;
}

void ReadSeeds(const fs::path &dir, const char *gifFolder) {
  std::vector<std::pair<std::string, Bytes>> gifs = HandMadeGifs();
  struct Made {
    const char *name;
    int32_t width, height, type, depth;
    const char *comment;
    bool palette;
    bool smooth;
  };
  static const Made kMade[] = {
      {"w-bilevel", 33, 20, IMG_BILEVEL, 1, nullptr, false, false},
      {"w-gray2", 7, 9, IMG_GRAY, 2, "two bits", false, false},
      {"w-pal3", 30, 12, IMG_PALETTE, 3, nullptr, true, false},
      {"w-gray4", 16, 16, IMG_GRAY, 4, "", false, false},
      {"w-pal5", 21, 8, IMG_PALETTE, 5, "five", true, false},
      {"w-pal6", 40, 10, IMG_PALETTE, 6, nullptr, true, false},
      {"w-pal7", 5, 40, IMG_PALETTE, 7, "seven", true, false},
      {"w-gray8", 64, 32, IMG_GRAY, 8, "gray ramp", false, false},
      {"w-batches", 1000, 220, IMG_PALETTE, 8, nullptr, true, true},
      {"w-one-row-batches", 60000, 3, IMG_BILEVEL, 1, nullptr, false, true},
  };
  for (const Made &m : kMade) {
    Bytes gif = WrittenGif(m.width, m.height, m.type, m.depth, m.comment, m.palette, m.smooth);
    if (!gif.empty()) gifs.emplace_back(m.name, gif);
  }
  // Cut short: in the header, the colour table, the image data, before the trailer.
  const Bytes base = WrittenGif(24, 24, IMG_PALETTE, 4, "cut", true);
  for (size_t cut : {size_t{5}, size_t{20}, size_t{70}, base.size() / 2, base.size() - 2}) {
    if (cut < base.size())
      gifs.emplace_back("cut-" + std::to_string(cut),
                        Bytes(base.begin(), base.begin() + static_cast<long>(cut)));
  }

  for (const auto &[name, gif] : gifs) {
    for (size_t k = 0; k < ReadOps().size(); ++k)
      WriteSeed(dir, name + "-" + std::to_string(k), ReadSeed(0, 1, ReadOps()[k], gif));
  }
  // A few with faults: a short read, a failing seek, a failing close, mode 3.
  const Bytes &gif = gifs.front().second;
  WriteSeed(dir, "fault-short-read", ReadSeed(2, 4, ReadOps()[1], gif));
  WriteSeed(dir, "fault-read", ReadSeed(1, 6, ReadOps()[0], gif));
  WriteSeed(dir, "fault-seek", ReadSeed(3, 2, ReadOps()[3], gif));
  WriteSeed(dir, "fault-skew", ReadSeed(4, 1, ReadOps()[1], gif));
  WriteSeed(dir, "fault-close", ReadSeed(6, 1, ReadOps()[0], gif));
  WriteSeed(dir, "mode3", ReadSeed(0x80, 1, {5, 0, 5, 1, 0, 248}, gif));

  if (gifFolder == nullptr || !fs::is_directory(gifFolder)) return;
  int taken = 0;
  for (const auto &entry : fs::recursive_directory_iterator(gifFolder)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".gif") continue;
    if (entry.file_size() > 16384 || taken >= 40) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.empty()) continue;
    WriteSeed(dir, "corpus-" + entry.path().stem().string(), ReadSeed(0, 1, ReadOps()[0], file));
    ++taken;
  }
}

// Input of the writing check (see write_check.h): control, fault call,
// description selectors, then steps.
Bytes WriteInput(uint8_t control, uint16_t width, uint16_t height, uint8_t type, uint8_t depth,
                 const Bytes &steps) {
  Bytes seed = {control, 1, 1};  // selector 1: a width of 1 + w % 700
  seed.push_back(static_cast<uint8_t>((width - 1) & 0xFF));
  seed.push_back(static_cast<uint8_t>((width - 1) >> 8));
  seed.push_back(static_cast<uint8_t>((height - 1) & 0xFF));
  seed.push_back(static_cast<uint8_t>((height - 1) >> 8));
  seed.push_back(type);
  seed.push_back(static_cast<uint8_t>(depth - 1));
  seed.push_back(0);  // compression 1
  seed.insert(seed.end(), steps.begin(), steps.end());
  return seed;
}

void WriteSeeds(const fs::path &dir) {
  for (uint8_t depth = 1; depth <= 8; ++depth) {
    for (uint8_t format = 0; format < 4; ++format) {
      // Format, a comment of 5 bytes, a colour table from the data, lines.
      Bytes steps = {0, format, 2, 5, 'h', 'e', 'l', 'l', 'o', 3, 4};
      for (int i = 0; i < 64; ++i) steps.push_back(static_cast<uint8_t>(i * 37 + depth));
      steps.push_back(1);
      for (int i = 0; i < (3 << depth); ++i) steps.push_back(static_cast<uint8_t>(i));
      steps.insert(steps.end(), {7, static_cast<uint8_t>((format + 1) % 4), 9, 8, 7, 6, 5, 4});
      const uint8_t type = depth == 1 ? 0 : (depth % 2 ? 2 : 1);
      WriteSeed(dir, "d" + std::to_string(depth) + "-f" + std::to_string(format),
                WriteInput(0, static_cast<uint16_t>(3 + depth * 5), 12, type, depth, steps));
    }
  }
  WriteSeed(dir, "no-rows", WriteInput(0x10, 10, 10, 1, 4, {2, 3, 'a', 'b', 'c'}));
  WriteSeed(dir, "queries", WriteInput(0, 10, 10, 2, 3, {6, 1, 5, 0, 5, 0x80, 3, 255, 3, 0}));
  WriteSeed(dir, "rows-past-end", WriteInput(0, 7, 2, 2, 8, {3, 5, 1, 2, 3, 4, 5, 6, 7}));
  WriteSeed(dir, "long-comment", WriteInput(0, 9, 3, 2, 2, {0x82, 0x10, 0x13}));
  WriteSeed(dir, "big", WriteInput(0, 600, 200, 2, 8, {4, 0xFF, 0xFF}));
  WriteSeed(dir, "invalid", Bytes{0, 1, 0, 0, 0, 0, 0, 6, 8, 3});
  // Animations: frame information with a loop count, whole images, next
  // images with and without a local table and frame information of their
  // own; refusals; and a short write while images end.
  Bytes animation = {0, 1, 0xE0, 0,    0,    0,    0,  0x06, 3, 10, 0,
                     1, 4, 0xFF, 0xFF, 0xE1, 0x0A, 19, 0,    9, 0,  0xE2};
  animation.insert(animation.end(), 24, 0x35);
  animation.insert(animation.end(),
                   {0xE0, 5,    0,    3,  0, 0x00, 2, 20, 0,    2,    9, 0, 9,   0,   4,  0xFF,
                    0xFF, 0xE1, 0x81, 39, 0, 29,   0, 4,  0xFF, 0xFF, 2, 3, 'e', 'n', 'd'});
  WriteSeed(dir, "animation", WriteInput(0, 40, 30, 2, 4, animation));
  WriteSeed(dir, "animation-refusals",
            WriteInput(0, 40, 30, 2, 2,
                       {0xE1, 0x0A, 5,    0,    5,    0,    0xE0, 0, 0, 0, 0,    0x06, 3,    10,
                        0,    1,    4,    0xFF, 0xFF, 0xE0, 1,    0, 0, 0, 0,    0,    0xE5, 0x10,
                        40,   0,    40,   0,    1,    0xE3, 0xE4, 0, 1, 2, 0,    0,    3,    0x11,
                        4,    0xE1, 0x1E, 3,    0,    3,    0,    4, 1, 0, 0xE2, 4,    1,    0}));
  Bytes shortWrite = {0xE0, 0,    0,    0,    0,    0x06, 3, 10, 0, 1,
                      4,    0xFF, 0xFF, 0xE1, 0x1F, 59,   0, 59, 0, 0xE2};
  shortWrite.insert(shortWrite.end(), 768, 7);
  shortWrite.insert(shortWrite.end(), {4, 0xFF, 0xFF, 0xE1, 0x1F, 59, 0, 59, 0, 4, 0xFF, 0xFF});
  WriteSeed(dir, "animation-short-write", WriteInput(8, 60, 60, 2, 8, shortWrite));
  WriteSeed(dir, "short-write", WriteInput(7, 20, 20, 1, 8, {3, 2, 1, 2}));
  WriteSeed(dir, "seek-fails", WriteInput(3, 20, 20, 1, 8, {}));
  WriteSeed(dir, "close-fails", WriteInput(6, 20, 20, 1, 8, {}));
}

void CodecSeeds(const fs::path &dir) {
  for (int32_t minCode = 2; minCode <= 8; minCode += 3) {
    for (int32_t lsb = 0; lsb <= 1; ++lsb) {
      Bytes data(700);
      for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>((i / 7 + (i * i) / 13) & ((1 << minCode) - 1));
      const int32_t flags = lsb ? LZW_LSB_FIRST : 0;
      LzwCodec *c = LzwCreate(flags | LZW_ENCODER, minCode, 12);
      Bytes stream(static_cast<size_t>(LzwEncodeBound(static_cast<int32_t>(data.size()))));
      const int32_t n =
          LzwEncode(c, stream.data(), data.data(), static_cast<int32_t>(data.size()), 1);
      LzwFree(c);
      stream.resize(static_cast<size_t>(n));
      const std::string tag = std::to_string(minCode) + (lsb ? "-lsb" : "-msb");
      // Decoder seeds: the stream, output wanted 700.
      Bytes dec = {
          static_cast<uint8_t>(flags), static_cast<uint8_t>(minCode + 2), 7, 1, 0, 0xBC, 0x02};
      dec.insert(dec.end(), stream.begin(), stream.end());
      WriteSeed(dir, "decode-" + tag, dec);
      dec[0] = static_cast<uint8_t>(flags | LZW_COMPLETE);
      WriteSeed(dir, "decode-complete-" + tag, dec);
      // Encoder seeds: the plain data, and made-up data of a small alphabet.
      Bytes enc = {static_cast<uint8_t>(flags | LZW_ENCODER),
                   static_cast<uint8_t>(minCode + 2),
                   3,
                   9,
                   0,
                   0,
                   0};
      enc.insert(enc.end(), data.begin(), data.end());
      WriteSeed(dir, "encode-" + tag, enc);
      enc[0] = static_cast<uint8_t>(flags | LZW_ENCODER | LZW_COMPLETE);
      WriteSeed(dir, "encode-complete-" + tag, enc);
      Bytes made = {static_cast<uint8_t>(flags | LZW_ENCODER),
                    static_cast<uint8_t>(minCode + 2),
                    5,
                    5,
                    static_cast<uint8_t>(1 | 2 | (3 << 2)),
                    0x00,
                    0x40};
      WriteSeed(dir, "encode-made-" + tag, made);
    }
  }
  WriteSeed(dir, "invalid-width", Bytes{0x74, 4, 0, 0, 0, 0, 0});
  WriteSeed(dir, "invalid-flags", Bytes{0x08, 4, 0, 0, 0, 0, 0});
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: rasgif_fuzz_seeds OUT [GIF_FOLDER]\n");
    return 2;
  }
  const fs::path out = argv[1];
  for (const char *target : {"read", "write", "codec"}) fs::create_directories(out / target);
  ReadSeeds(out / "read", argc > 2 ? argv[2] : nullptr);
  WriteSeeds(out / "write");
  CodecSeeds(out / "codec");
  printf("rasgif_fuzz_seeds: %d seeds in %s\n", g_written, out.string().c_str());
  return 0;
}
