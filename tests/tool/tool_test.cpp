// The rasgif tool as a user meets it: pictures in every input kind become
// GIFs with exactly their colours (checked with giflib), GIFs come back out
// as pictures in display order, info describes what a file holds, and every
// failure is one line on stderr, a non-zero exit and no output file.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace {

namespace fs = std::filesystem;
using test::Bytes;

// A folder of its own for each test, emptied first.
std::string WorkDir() {
  // The folder name is made of the suite and test names, so this works only inside a running test.
  // ToolEncode's first test, for one, gets a folder named after its suite and test, joined by a
  // dot.
  const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
  const fs::path dir =
      fs::path(RASGIF_TOOL_WORK) / (std::string(info->test_suite_name()) + "." + info->name());
  // Old contents go first, so that an output left by an earlier run, or by an earlier call in the
  // same test, cannot pass for a fresh result.
  fs::remove_all(dir);
  fs::create_directories(dir);
  // The trailing slash is part of the contract: callers, Tool() among them, append bare file names
  // to this string.
  return dir.string() + "/";
}

void WriteBytes(const std::string &path, const Bytes &bytes) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement, and the
  // file is complete on disk before the tool is started on it.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}
using test::Cat;
using test::Text;
std::string Slurp(const std::string &path) {
  // A file that cannot be opened yields an empty string, not an error. Tests that compare two
  // files therefore check the exit code of the runs that make them first.
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// What one run of the tool left behind: its exit code, or -1 if it did not exit normally, and the
// full text of its two output streams.
struct Outcome {
  int exitCode;
  std::string out, err;
};

// Runs the tool with arguments (each quoted for the shell).
Outcome Tool(const std::vector<std::string> &args, const std::string &dir) {
  // RASGIF_TOOL must be a string literal macro, since it is joined to the quotes around it at
  // compile time.
  std::string command = "'" RASGIF_TOOL "'";
  for (const std::string &arg : args) {
    std::string quoted = "'";
    // Inside single quotes the shell takes everything literally except the quote itself, so that
    // one is written as close, escaped quote, reopen: a'b becomes 'a'\''b'. Newlines, double
    // quotes, percent signs and spaces in arguments reach the tool unchanged, which the comment
    // and pattern tests rely on.
    for (char c : arg) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    command += " " + quoted + "'";
  }
  // The streams go to two files in the work folder, overwritten by each run, so Tool() must not be
  // called twice at once with the same folder.
  command += " >'" + dir + "stdout' 2>'" + dir + "stderr'";
  // std::system gives a wait status, not an exit code, so it is unpacked with the macros below. A
  // run ended by a signal becomes -1 here, or a value above 128 if the shell reports it, and so
  // matches none of the codes the tests expect.
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Slurp(dir + "stdout"),
          Slurp(dir + "stderr")};
}

// Red, green, blue of every pixel of a GIF's first image, by giflib.
struct Rgb {
  // The zero sizes and empty pixels are also the failure result of GiflibRead(), so a file giflib
  // cannot read shows up as a depth of 0 and missing pixels in the caller's comparisons.
  int width = 0, height = 0, depth = 0;
  std::vector<uint8_t> pixels;
};
Rgb GiflibRead(const std::string &path) {
  Rgb rgb;
  int error = 0;
  GifFileType *gif = DGifOpenFileName(path.c_str(), &error);
  if (gif == nullptr) return rgb;
  // An interlaced image is left out on purpose of the comparison: the result stays empty, so a
  // test fails if encode ever writes one.
  if (DGifSlurp(gif) == GIF_OK && gif->ImageCount > 0 && !gif->SavedImages[0].ImageDesc.Interlace) {
    const SavedImage &image = gif->SavedImages[0];
    // A local colour table takes precedence over the global one, as the GIF format demands.
    const ColorMapObject *map =
        image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
    rgb.width = image.ImageDesc.Width;
    rgb.height = image.ImageDesc.Height;
    // The depth comes from the size of the colour table: 4 entries give 2, 5 colours need a table
    // of 8 and give 3. This is how the tests see that the smallest depth was chosen.
    rgb.depth = map->BitsPerPixel;
    for (int i = 0; i < rgb.width * rgb.height; ++i) {
      const GifColorType &c = map->Colors[image.RasterBits[i]];
      rgb.pixels.insert(rgb.pixels.end(), {c.Red, c.Green, c.Blue});
    }
  }
  DGifCloseFile(gif, &error);
  return rgb;
}

// The samples of a binary PPM (P6) or PGM (P5) written by the tool, as RGB.
std::vector<uint8_t> PnmRgb(const std::string &path) {
  // The header is parsed from a copy of the whole file, and the position reached there then serves
  // as an index into the same bytes. Comment lines in the header are not handled, so this reads
  // the tool's output but not the files that Ppm() makes.
  const std::string all = Slurp(path);
  std::istringstream in(all);
  std::string magic;
  int width = 0, height = 0, maxval = 0;
  in >> magic >> width >> height >> maxval;
  // Exactly one whitespace byte separates maxval from the samples. Skipping more would swallow
  // samples that happen to equal a space or newline, such as level 10. For "P6\n3 1\n255\n" the
  // samples start at offset 11.
  in.get();
  const size_t offset = static_cast<size_t>(in.tellg());
  std::vector<uint8_t> rgb;
  for (size_t i = offset; i < all.size(); ++i) {
    const auto v = static_cast<uint8_t>(all[i]);
    // A gray sample is tripled so that PGM and PPM outputs can be compared with the same RGB
    // expectations.
    if (magic == "P5") {
      rgb.insert(rgb.end(), {v, v, v});
    } else {
      rgb.push_back(v);
    }
  }
  return rgb;
}

// A PNG written with libpng: rows as PNG stores them (packed below 8 bits,
// big-endian at 16).
struct PngPlan {
  // The defaults describe an 8-bit RGB picture, so most plans set only the size and the rows.
  // Empty palette or paletteAlpha means that the chunk is not written.
  int width = 0, height = 0, colourType = PNG_COLOR_TYPE_RGB, bitDepth = 8;
  bool interlaced = false;
  std::vector<uint8_t> rows;  // height rows of equal length
  std::vector<png_color> palette;
  std::vector<uint8_t> paletteAlpha;
};
void WritePngFile(const std::string &path, const PngPlan &plan) {
  std::FILE *out = std::fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows;
  // The row length is derived from the data, not from the format, so rows must hold height rows of
  // the full packed length. For 16 pixels at 4 bits and height 1 that is 8 bytes.
  const size_t rowBytes = plan.rows.size() / static_cast<size_t>(plan.height);
  for (int y = 0; y < plan.height; ++y) {
    rows.push_back(const_cast<png_bytep>(plan.rows.data()) + rowBytes * static_cast<size_t>(y));
  }
  // libpng reports errors by longjmp back to this point, where setjmp then returns non-zero and
  // the else branch records the failure. The row pointers are built before it, so that no jump
  // skips the construction or destruction of a C++ object.
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_init_io(png, out);
    png_set_IHDR(png, info, static_cast<png_uint_32>(plan.width),
                 static_cast<png_uint_32>(plan.height), plan.bitDepth, plan.colourType,
                 plan.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!plan.palette.empty()) {
      png_set_PLTE(png, info, plan.palette.data(), static_cast<int>(plan.palette.size()));
    }
    if (!plan.paletteAlpha.empty()) {
      png_set_tRNS(png, info, plan.paletteAlpha.data(), static_cast<int>(plan.paletteAlpha.size()),
                   nullptr);
    }
    // The header, palette and transparency must all be set before this call, because it writes the
    // chunks that precede the image data.
    png_write_info(png, info);
    // The whole image is handed over in display order even for Adam7; png_write_image makes the
    // interlace passes itself.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
  } else {
    ADD_FAILURE() << "cannot write " << path;
  }
  png_destroy_write_struct(&png, &info);
  std::fclose(out);
}

// An RGB picture of width x height in which pixel i has colour colourOf(i).
template <typename ColourOf>
std::vector<uint8_t> RgbPixels(int width, int height, ColourOf colourOf) {
  // colourOf returns 0xRRGGBB and is called in row order, so i % width is the column and i / width
  // the row. Bits above the 24th are dropped by the casts.
  std::vector<uint8_t> rgb;
  for (int i = 0; i < width * height; ++i) {
    const uint32_t c = colourOf(i);
    rgb.insert(rgb.end(), {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                           static_cast<uint8_t>(c)});
  }
  return rgb;
}
Bytes Ppm(int width, int height, const std::vector<uint8_t> &rgb) {
  // The comment line in the header is deliberate: every picture built here also requires the tool
  // to skip comments when reading PNM.
  Bytes file = Text("P6\n# made by the tool tests\n" + std::to_string(width) + " " +
                    std::to_string(height) + "\n255\n");
  file.insert(file.end(), rgb.begin(), rgb.end());
  return file;
}

// ---------------------------------------------------------------------------
// Pictures in: each kind, the depth it must get, and the colours it holds.
struct Input {
  // One picture and what must become of it. The name only labels failures, while file gives the
  // name, with its extension, under which the picture is stored in the work folder.
  const char *name;
  const char *file;
  Bytes bytes;               // empty: png is written instead
  PngPlan png;               // used when bytes is empty
  std::vector<uint8_t> rgb;  // the colours the GIF must hold, pixel by pixel
  int depth;
};

std::vector<Input> Inputs() {
  std::vector<Input> inputs;
  const auto gray = [](const std::vector<uint8_t> &levels) {
    std::vector<uint8_t> rgb;
    for (uint8_t v : levels) rgb.insert(rgb.end(), {v, v, v});
    return rgb;
  };
  // Black and white, raw and plain: 1 is black.
  inputs.push_back({"pbm raw", "in.pbm", Text("P4\n10 2\n"), {}, {}, 1});
  // Rows of a raw PBM are padded to whole bytes, so ten pixels take two. 0xA0 0x40 is 1010 0000 01
  // and six padding bits: black, white, black, seven pixels with white up to the last, which is
  // black. 0xFF 0xC0 is a row of ten black pixels.
  inputs.back().bytes.insert(inputs.back().bytes.end(), {0xA0, 0x40, 0xFF, 0xC0});
  inputs.back().rgb = gray({0, 255, 0, 255, 255, 255, 255, 255, 255, 0,  //
                            0, 0,   0, 0,   0,   0,   0,   0,   0,   0});
  // The second row has no spaces between its digits, which plain PBM allows; a reader that took
  // 011 as one number would run out of pixels.
  inputs.push_back({"pbm plain", "in.pbm", Text("P1\n3 2\n1 0 1\n011\n"), {}, {}, 1});
  inputs.back().rgb = gray({0, 255, 0, 255, 0, 0});
  // Gray levels 0 to 15: the identity ramp at 4 bits.
  {
    Bytes pgm = Text("P5 8 2 255\n");
    std::vector<uint8_t> levels;
    for (uint8_t v = 0; v < 16; ++v) levels.push_back(v);
    pgm.insert(pgm.end(), levels.begin(), levels.end());
    inputs.push_back({"pgm ramp", "in.pgm", pgm, {}, gray(levels), 4});
  }
  // Two gray levels far apart: 1 bit. A maxval of 15 maps exactly (x 17).
  inputs.push_back(
      {"pgm two levels", "in.pgm", Text("P2\n3 1\n255\n0 200 200\n"), {}, gray({0, 200, 200}), 1});
  // The samples 0, 1 and 15 become 0, 17 and 255. Three colours no longer fit in 1 bit, so the
  // depth is 2. The header here has spaces only, no newlines.
  inputs.push_back(
      {"pgm maxval 15", "in.pgm", Text("P2 3 1 15 0 1 15"), {}, gray({0, 17, 255}), 2});
  // Five colours: 3 bits.
  {
    const std::vector<uint8_t> rgb =
        RgbPixels(7, 3, [](int i) { return 0x102030u * static_cast<uint32_t>(i % 5) + 7; });
    // Colour k is k times 0x102030 plus 7, so the last one is 0x4080C7 and no channel carries into
    // the next. Five colours exceed a table of 4 and need 3 bits.
    inputs.push_back({"ppm five colours", "in.ppm", Ppm(7, 3, rgb), {}, rgb, 3});
    inputs.push_back({"ppm plain",
                      "in.ppm",
                      Text("P3 2 1 255 255 0 0 0 0 255\n"),
                      {},
                      {255, 0, 0, 0, 0, 255},
                      1});
    // The same five colours with a fourth sample of 255 in each pixel: alpha that is opaque
    // throughout must leave the colours and the depth as they were for the PPM.
    Bytes pam = Text("P7\nWIDTH 7\nHEIGHT 3\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n");
    for (size_t i = 0; i < rgb.size(); i += 3)
      pam.insert(pam.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
    inputs.push_back({"pam opaque alpha", "in.pam", pam, {}, rgb, 3});
  }
  // 256 colours in an interlaced RGB PNG: 8 bits.
  {
    PngPlan png;
    png.width = 32;
    png.height = 8;
    png.interlaced = true;
    // Red alone runs from 0 to 255 over the 32 x 8 pixels, so all 256 colours differ and the table
    // is exactly full. One colour more would force a reduction.
    png.rows = RgbPixels(32, 8, [](int i) {
      const auto v = static_cast<uint32_t>(i);
      return v << 16 | (255 - v) << 8 | ((v * 7) & 255);
    });
    // At 8-bit RGB the PNG's rows are already red, green, blue bytes in display order, so they
    // serve as the expected colours too.
    inputs.push_back({"png rgb 256 colours", "in.png", {}, png, png.rows, 8});
  }
  // A 4-bit palette PNG whose 16 entries are all used.
  {
    PngPlan png;
    png.width = 16;
    png.height = 1;
    png.colourType = PNG_COLOR_TYPE_PALETTE;
    png.bitDepth = 4;
    std::vector<uint8_t> rgb;
    for (int i = 0; i < 16; ++i) {
      const auto v = static_cast<uint8_t>(i * 15);
      png.palette.push_back({v, static_cast<uint8_t>(255 - v), 9});
      rgb.insert(rgb.end(), {v, static_cast<uint8_t>(255 - v), 9});
    }
    // Two pixels share a byte, the left one in the high half: i = 2 gives 0x23. Each of the 16
    // entries is used once, which keeps the depth at 4.
    for (int i = 0; i < 16; i += 2) png.rows.push_back(static_cast<uint8_t>(i << 4 | (i + 1)));
    png.paletteAlpha = std::vector<uint8_t>(16, 255);  // a tRNS that is all opaque
    inputs.push_back({"png palette", "in.png", {}, png, rgb, 4});
  }
  // 16-bit gray whose samples are exact 8-bit values, and 1-bit gray.
  {
    PngPlan png;
    png.width = 3;
    png.height = 1;
    png.colourType = PNG_COLOR_TYPE_GRAY;
    png.bitDepth = 16;
    // Samples are big-endian, and an 8-bit value v is exactly v x 257 in 16 bits: 0x8080 is 128 x
    // 257. No rounding enters here; another test covers samples that need it.
    png.rows = {0x00, 0x00, 0x80, 0x80, 0xFF, 0xFF};
    inputs.push_back({"png gray 16", "in.png", {}, png, gray({0, 128, 255}), 2});
    png.bitDepth = 1;
    png.width = 4;
    // 0x50 is 0101 0000; the four pixels are its high bits, so black, white, black, white, and the
    // low half is padding. The plan is reused, so the colour type is still gray.
    png.rows = {0x50};
    inputs.push_back({"png gray 1", "in.png", {}, png, gray({0, 255, 0, 255}), 1});
  }
  return inputs;
}

// Encodes each picture of Inputs() and checks the GIF with giflib, independently of the tool's own
// reader. Then the tool decodes the same GIF, and the result must hold the original colours again.
TEST(ToolEncode, EveryInputKindKeepsItsColoursAtTheSmallestDepth) {
  for (const Input &input : Inputs()) {
    SCOPED_TRACE(input.name);
    // Called for every input, this empties the folder each time, so no out.gif or back.ppm of the
    // previous input survives.
    const std::string dir = WorkDir();
    const std::string in = dir + input.file;
    if (input.bytes.empty()) {
      WritePngFile(in, input.png);
    } else {
      WriteBytes(in, input.bytes);
    }
    const Outcome encoded = Tool({"encode", in, dir + "out.gif"}, dir);
    ASSERT_EQ(encoded.exitCode, 0) << encoded.err;
    // A successful encode is silent on both streams; joining them makes one check of it, and shows
    // whichever text did appear.
    EXPECT_EQ(encoded.out + encoded.err, "");
    const Rgb gif = GiflibRead(dir + "out.gif");
    EXPECT_EQ(gif.depth, input.depth);
    EXPECT_EQ(gif.pixels, input.rgb);

    // And out again, as RGB.
    const Outcome decoded = Tool({"decode", dir + "out.gif", dir + "back.ppm"}, dir);
    ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
    EXPECT_EQ(PnmRgb(dir + "back.ppm"), input.rgb);
  }
}

// Red, green, blue of a PNG through libpng's simplified interface, and its
// alpha; colourType is the PNG's own.
struct PngPixels {
  // A colourType of -1 means that the file could not be opened as a PNG, and an empty rgba that
  // its pixels could not be read.
  int width = 0, height = 0, colourType = -1;
  std::vector<uint8_t> rgba;
};
PngPixels ReadPngFile(const std::string &path) {
  PngPixels out;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return out;
  // The order of these tests matters. libpng sets the colour flag for a palette image too, and the
  // alpha flag if it has transparency, so the palette flag has to be looked at first. Gray with
  // alpha is reported as RGB with alpha.
  out.colourType = (image.format & PNG_FORMAT_FLAG_COLORMAP) ? PNG_COLOR_TYPE_PALETTE
                   : (image.format & PNG_FORMAT_FLAG_ALPHA)  ? PNG_COLOR_TYPE_RGB_ALPHA
                   : (image.format & PNG_FORMAT_FLAG_COLOR)  ? PNG_COLOR_TYPE_RGB
                                                             : PNG_COLOR_TYPE_GRAY;
  // The PNG's own format has been noted above, so it can now be replaced by the wanted one.
  // PNG_IMAGE_SIZE below is computed from this field, so the buffer must be sized after the
  // change: 4 bytes for each pixel.
  image.format = PNG_FORMAT_RGBA;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) == 0) out.rgba.clear();
  return out;
}

// Peak signal-to-noise ratio of two RGB pictures, in dB.
double Psnr(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
  double sum = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
    sum += d * d;
  }
  // Equal pictures would divide by zero, so they get 99. For the 63 samples of the 7 x 3 picture a
  // single sample off by 1 already gives about 66 dB, so there a limit of 99 demands an exact
  // match.
  return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / sum);
}

size_t DistinctColours(const std::vector<uint8_t> &rgb) {
  std::set<uint32_t> colours;
  // Each colour is packed into one number, 0xRRGGBB, and the set drops the repeats.
  for (size_t i = 0; i + 2 < rgb.size(); i += 3)
    colours.insert(uint32_t{rgb[i]} << 16 | uint32_t{rgb[i + 1]} << 8 | rgb[i + 2]);
  return colours.size();
}

TEST(ToolEncode, PicturesOfMoreColoursAreReducedAndTheOthersKeptExact) {
  const std::string dir = WorkDir();
  // A smooth picture of 4096 colours, and one of five.
  const std::vector<uint8_t> smooth = RgbPixels(64, 64, [](int i) {
    // Red gives the column and green the row, so no two of the 64 x 64 pixels share a colour. The
    // largest value, 63 x 4 = 252, still fits a byte.
    const auto x = static_cast<uint32_t>(i % 64), y = static_cast<uint32_t>(i / 64);
    return (x * 4) << 16 | (y * 4) << 8 | ((x + y) * 2);
  });
  WriteBytes(dir + "smooth.ppm", Ppm(64, 64, smooth));
  const std::vector<uint8_t> five =
      RgbPixels(7, 3, [](int i) { return 0x102030u * static_cast<uint32_t>(i % 5) + 7; });
  WriteBytes(dir + "five.ppm", Ppm(7, 3, five));
  // A picture large enough to be mapped in bands of rows, several at once:
  // smooth fields with a little noise, so that every band dithers.
  const std::vector<uint8_t> large = RgbPixels(640, 480, [](int i) {
    const auto x = static_cast<uint32_t>(i % 640), y = static_cast<uint32_t>(i / 640);
    // The multiplication scatters neighbouring pixel numbers, and the shift keeps the top 3 bits,
    // so noise is 0 to 7 and the same on every run.
    const uint32_t noise = (static_cast<uint32_t>(i) * 2654435761u) >> 29;
    // The divisors are the largest coordinates, 639, 479 and their sum 1118, so each ramp ends at
    // 255. Red plus noise can pass 255 near the right edge and wraps: 255 + 1 becomes 0, not a
    // carry out of its byte.
    return (x * 255 / 639 + noise) % 256 << 16 | (y * 255 / 479) << 8 | ((x + y) * 255 / 1118);
  });
  WriteBytes(dir + "large.ppm", Ppm(640, 480, large));

  // Each case gives the table depth expected exactly, a ceiling on the colours used and a floor on
  // the quality. Options appear both as two arguments and in the form with an equals sign.
  const struct Case {
    const char *name;
    std::string in;
    std::vector<std::string> options;
    int depth;
    size_t mostColours;
    double leastPsnr;  // 99: exact
  } cases[] = {
      {"reduced to 256, dithered", "smooth.ppm", {}, 8, 256, 32},
      {"reduced to 256, not dithered", "smooth.ppm", {"--no-dither"}, 8, 256, 32},
      {"reduced to 16", "smooth.ppm", {"--colors", "16"}, 4, 16, 20},
      {"reduced to 2", "smooth.ppm", {"--colors=2", "--dither"}, 1, 2, 8},
      {"five colours kept exact", "five.ppm", {"--colors", "5"}, 3, 5, 99},
      {"five colours reduced to 4", "five.ppm", {"--colors", "4"}, 2, 4, 10},
      {"in bands, reduced to 256, dithered", "large.ppm", {}, 8, 256, 33.5},
      {"in bands, reduced to 256, not dithered", "large.ppm", {"--no-dither"}, 8, 256, 35},
      {"in bands, reduced to 16", "large.ppm", {"--colors", "16"}, 4, 16, 21},
      {"in bands, reduced to 2", "large.ppm", {"--colors", "2"}, 1, 2, 13.5},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"encode", dir + c.in, dir + "out.gif"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome run = Tool(args, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out + run.err, "");
    const Rgb gif = GiflibRead(dir + "out.gif");
    EXPECT_EQ(gif.depth, c.depth);
    EXPECT_LE(DistinctColours(gif.pixels), c.mostColours);
    // The three results are vectors of the same type, so the expression binds to the original
    // picture itself and copies nothing. A new input file needs its own branch here, or it is
    // compared with smooth.
    const std::vector<uint8_t> &original = c.in == "five.ppm"    ? five
                                           : c.in == "large.ppm" ? large
                                                                 : smooth;
    EXPECT_GE(Psnr(original, gif.pixels), c.leastPsnr);
    // The same picture and options give the same file.
    const std::string first = Slurp(dir + "out.gif");
    // The second run overwrites out.gif, so its bytes can be held against those just saved. For
    // the large picture this also requires the result not to depend on the order in which its
    // bands are finished.
    ASSERT_EQ(Tool(args, dir).exitCode, 0);
    EXPECT_EQ(Slurp(dir + "out.gif"), first);
  }
  // Dithering changes the indices, not the table's size.
  ASSERT_EQ(Tool({"encode", dir + "smooth.ppm", dir + "a.gif"}, dir).exitCode, 0);
  ASSERT_EQ(Tool({"encode", dir + "smooth.ppm", dir + "b.gif", "--no-dither"}, dir).exitCode, 0);
  // Without an option the first file is dithered, so the two must differ. If they were equal,
  // --no-dither would have no effect.
  EXPECT_NE(Slurp(dir + "a.gif"), Slurp(dir + "b.gif"));
}

TEST(ToolEncode, SamplesOfOtherRangesAreRoundedAndAlphaFromHalfIsOpaque) {
  const std::string dir = WorkDir();
  const auto gray = [](const std::vector<uint8_t> &levels) {
    std::vector<uint8_t> rgb;
    for (uint8_t v : levels) rgb.insert(rgb.end(), {v, v, v});
    return rgb;
  };
  PngPlan wide;  // 16-bit gray: 0x1234 is 18.1 in 8 bits, 0xFF00 254.0
  wide.width = 2;
  wide.height = 1;
  wide.colourType = PNG_COLOR_TYPE_GRAY;
  wide.bitDepth = 16;
  // 0xFF00 tells rounding from cutting: its high byte alone would be 255, while 65280 x 255 /
  // 65535 is 254.0.
  wide.rows = {0x12, 0x34, 0xFF, 0x00};
  WritePngFile(dir + "wide.png", wide);
  PngPlan half;  // alpha 128 is opaque, 127 transparent: only the first pixel
  half.width = 2;
  half.height = 1;
  half.colourType = PNG_COLOR_TYPE_RGB_ALPHA;
  // The alphas are 128 and 255. Both pixels count as opaque, so both colours are expected in the
  // GIF.
  half.rows = {1, 2, 3, 128, 4, 5, 6, 255};
  WritePngFile(dir + "half.png", half);
  // With a maxval of 100, a sample of 1 is 2.55 and becomes 3, 100 becomes 255, and 50 is 127.5
  // and is rounded up to 128.
  WriteBytes(dir + "maxval.pgm", Text("P2 3 1 100 1 100 50"));
  const struct Case {
    const char *name, *file;
    std::vector<uint8_t> rgb;
  } cases[] = {
      {"16-bit samples", "wide.png", gray({18, 254})},
      {"alpha at half", "half.png", {1, 2, 3, 4, 5, 6}},
      {"maxval 100", "maxval.pgm", gray({3, 255, 128})},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = Tool({"encode", dir + c.file, dir + "out.gif"}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(GiflibRead(dir + "out.gif").pixels, c.rgb);
  }
}

TEST(ToolDecode, InterlacedRowsComeOutInDisplayOrder) {
  const std::string dir = WorkDir();
  // Ten rows stored in pass order: 0 8 | 4 | 2 6 | 1 3 5 7 9; row y holds
  // level 10 y in every pixel.
  const int stored[10] = {0, 8, 4, 2, 6, 1, 3, 5, 7, 9};
  test::GifPlan plan;
  plan.width = 3;
  plan.height = 10;
  plan.depth = 8;
  plan.interlaced = true;
  // The rows go into the plan in the order they are stored, so the second row in the file is row 8
  // with level 80. If decode ignored the interlace flag, that row would come out second.
  for (int y : stored) plan.pixels.insert(plan.pixels.end(), 3, static_cast<uint8_t>(10 * y));
  WriteBytes(dir + "in.gif", test::BuildGif(plan));
  for (const char *out : {"out.pgm", "out.png", "out.pam"}) {
    SCOPED_TRACE(out);
    const Outcome run = Tool({"decode", dir + "in.gif", dir + out}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
  }
  std::vector<uint8_t> expected;
  // Nine bytes for each row: 3 pixels of 3 equal samples, the form in which PnmRgb() and
  // GiflibRead() return a gray row.
  for (int y = 0; y < 10; ++y) expected.insert(expected.end(), 9, static_cast<uint8_t>(10 * y));
  EXPECT_EQ(PnmRgb(dir + "out.pgm"), expected);
  std::string pam = "P7\nWIDTH 3\nHEIGHT 10\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n";
  // The PAM holds one gray sample for each pixel, so every third byte of the RGB expectation is
  // taken.
  for (size_t i = 0; i < expected.size(); i += 3) pam += static_cast<char>(expected[i]);
  EXPECT_EQ(Slurp(dir + "out.pam"), pam);
  // The PNG, encoded back, is the same image; giflib reads its colours.
  ASSERT_EQ(Tool({"encode", dir + "out.png", dir + "back.gif"}, dir).exitCode, 0);
  EXPECT_EQ(GiflibRead(dir + "back.gif").pixels, expected);
}

TEST(ToolDecode, EveryImageOfAnAnimationAsTheScreenShowsIt) {
  const std::string dir = WorkDir();
  // On an 8 x 6 screen of a gray ramp (entry i is i, i, i): a full image; a
  // small one whose index 0 is transparent, cleared after it (disposal 2); a
  // small one with a local table; a full one with a local table.
  test::AnimationPlan plan;
  plan.frames.resize(4);
  plan.frames[0] = {};
  plan.frames[0].width = 8;
  plan.frames[0].height = 6;
  plan.frames[0].disposal = 1;
  // This image covers columns 1 to 3 and rows 1 to 2 of the screen. The position checks below
  // count from this corner.
  plan.frames[1].left = 1;
  plan.frames[1].top = 1;
  plan.frames[1].width = 3;
  plan.frames[1].height = 2;
  plan.frames[1].disposal = 2;
  plan.frames[1].transparent = 0;
  plan.frames[2].left = 6;
  plan.frames[2].top = 4;
  plan.frames[2].width = 2;
  plan.frames[2].height = 2;
  plan.frames[2].localDepth = 1;
  plan.frames[2].disposal = 1;
  plan.frames[3].width = 8;
  plan.frames[3].height = 6;
  plan.frames[3].localDepth = 2;
  WriteBytes(dir + "anim.gif", test::BuildAnimation(plan));

  const Outcome all = Tool({"decode", dir + "anim.gif", dir + "f-%d.png", "--all"}, dir);
  ASSERT_EQ(all.exitCode, 0) << all.err;
  // Image 2 must carry alpha because the area cleared after image 1 shows through as transparent.
  // Image 3 covers the whole screen with no transparent index, so its output has no alpha.
  const int colourTypes[4] = {PNG_COLOR_TYPE_PALETTE, PNG_COLOR_TYPE_PALETTE,
                              PNG_COLOR_TYPE_RGB_ALPHA, PNG_COLOR_TYPE_RGB};
  std::vector<PngPixels> frames;
  for (int n = 0; n < 4; ++n) {
    SCOPED_TRACE("image " + std::to_string(n));
    const std::string name = dir + "f-" + std::to_string(n) + ".png";
    frames.push_back(ReadPngFile(name));
    EXPECT_EQ(frames.back().width, 8);
    EXPECT_EQ(frames.back().height, 6);
    EXPECT_EQ(frames.back().colourType, colourTypes[n]);
    // --frame N writes what --all wrote for N.
    const Outcome one =
        Tool({"decode", dir + "anim.gif", dir + "one.png", "--frame", std::to_string(n)}, dir);
    ASSERT_EQ(one.exitCode, 0) << one.err;
    EXPECT_EQ(Slurp(dir + "one.png"), Slurp(name));
  }
  // Numbering starts at 0, so four images end with f-3.png and a fifth file must not appear.
  EXPECT_FALSE(fs::exists(dir + "f-4.png"));
  const auto pixel = [&](int n, int x, int y) {
    // Four bytes for each pixel, eight pixels in a row: column 2 of row 1 starts at byte 4 x 10 =
    // 40.
    const uint8_t *p = &frames[static_cast<size_t>(n)].rgba[static_cast<size_t>(4 * (8 * y + x))];
    return std::vector<uint8_t>(p, p + 4);
  };
  // The index values of image 0. As entry i of the global table is the gray i, i, i, an index can
  // be compared directly with the level in the output.
  const Bytes first = test::FramePixels(0, 8, 6, 3);
  const auto gray = [](uint8_t v) { return std::vector<uint8_t>{v, v, v, 255}; };
  // Image 1 draws on image 0 except at its index 0 (its pixel 0, 1).
  EXPECT_EQ(pixel(1, 1, 2), gray(first[8 * 2 + 1]));
  // Screen position 2, 2 is column 1, row 1 of image 1, so its pixel 3 + 1 = 4. The position
  // checked before it, 1, 2, is column 0, row 1: the transparent pixel, where image 0's value at 8
  // x 2 + 1 must remain.
  EXPECT_EQ(pixel(1, 2, 2), gray(test::FramePixels(1, 3, 2, 3)[3 + 1]));
  // After its disposal its rectangle is transparent; the rest is image 0's,
  // and image 2's corner is its local table's.
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 8; ++x) {
      SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
      const bool cleared = x >= 1 && x <= 3 && y >= 1 && y <= 2;
      const bool third = x >= 6 && y >= 4;
      if (cleared) {
        // Only the alpha is compared, since the colour of a fully transparent pixel does not
        // matter.
        EXPECT_EQ(pixel(2, x, y)[3], 0);
      } else if (!third) {
        EXPECT_EQ(pixel(2, x, y), gray(first[static_cast<size_t>(8 * y + x)]));
      }
    }
  }
  const Bytes local = test::FrameColours(2, 1);
  const uint8_t index = test::FramePixels(2, 2, 2, 1)[0];
  // Image 2 has its top left corner at 6, 4, so this is its pixel 0. Its colour comes from the
  // three bytes at 3 x index in the local table, not from the gray ramp.
  EXPECT_EQ(pixel(2, 6, 4), (std::vector<uint8_t>{local[3 * index], local[3 * index + 1],
                                                  local[3 * index + 2], 255}));

  // "%%" is a percent sign; widths and zeros are honoured.
  ASSERT_EQ(Tool({"decode", dir + "anim.gif", dir + "%%-%03d.png", "--all"}, dir).exitCode, 0);
  // The pattern %%-%03d makes "%-003.png" for image 3, which must equal what the plain %d pattern
  // wrote for it.
  EXPECT_EQ(Slurp(dir + "%-003.png"), Slurp(dir + "f-3.png"));
  ASSERT_EQ(Tool({"decode", dir + "anim.gif", dir + "w%4d.pam", "--all"}, dir).exitCode, 0);
  // %4d pads with spaces, so image 0 is named with three spaces before the 0.
  EXPECT_TRUE(fs::exists(dir + "w   0.pam"));
  EXPECT_NE(Slurp(dir + "w   2.pam").find("TUPLTYPE RGB_ALPHA"), std::string::npos);
}

TEST(ToolRoundTrip, TransparentPixelsOfAPictureStayTransparent) {
  const std::string dir = WorkDir();
  // Few colours (kept exact) and many (reduced, and a picture large enough
  // to be reduced in bands of rows): the same pixels transparent.
  const struct Case {
    const char *name;
    bool many;
    int width, height;
  } cases[] = {
      {"few colours", false, 40, 30},
      {"many colours", true, 40, 30},
      {"many colours, in bands", true, 600, 480},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const bool many = c.many;
    PngPlan png;
    png.width = c.width;
    png.height = c.height;
    png.colourType = PNG_COLOR_TYPE_RGB_ALPHA;
    std::vector<bool> clear;
    for (int i = 0; i < c.width * c.height; ++i) {
      const auto v = static_cast<uint8_t>(many ? i * 7 : (i % 3) * 100);
      // The first ten columns make a solid transparent area, and every eleventh pixel scatters
      // single ones over the rest, so both a region and isolated pixels must survive.
      const bool transparent = (i % c.width) < 10 || i % 11 == 0;
      clear.push_back(transparent);
      // The alphas spread over both sides of the limit: transparent pixels get 0 to 127 and the
      // others 128 to 255. After the round trip only 0 and opaque can remain.
      png.rows.insert(png.rows.end(),
                      {v, static_cast<uint8_t>(255 - v), static_cast<uint8_t>(many ? i / 5 : 9),
                       static_cast<uint8_t>(transparent ? i % 128 : 128 + i % 128)});
    }
    WritePngFile(dir + "in.png", png);
    const Outcome encoded = Tool({"encode", dir + "in.png", dir + "out.gif"}, dir);
    ASSERT_EQ(encoded.exitCode, 0) << encoded.err;
    const Outcome decoded = Tool({"decode", dir + "out.gif", dir + "back.png"}, dir);
    ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
    const PngPixels back = ReadPngFile(dir + "back.png");
    EXPECT_EQ(back.colourType, PNG_COLOR_TYPE_RGB_ALPHA);
    ASSERT_EQ(back.rgba.size(), 4 * clear.size());
    size_t wrong = 0, colours = 0;
    for (size_t i = 0; i < clear.size(); ++i) {
      // Mismatches are counted, not reported one by one, because the largest picture has 288000
      // pixels. A pixel is wrong if it is transparent without being planned so, or the reverse.
      wrong += (back.rgba[4 * i + 3] == 0) != clear[i];
      // Colours are compared only when there are few, since many colours are reduced and may
      // change. Transparent pixels are left out because their colour is not kept.
      if (!many && !clear[i])
        colours += !std::equal(&back.rgba[4 * i], &back.rgba[4 * i + 3], &png.rows[4 * i]);
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(colours, 0u);
  }
}

TEST(ToolEncode, PicturesOfOneSizeBecomeAnAnimation) {
  const std::string dir = WorkDir();
  // Three pictures: the second uses the first's colours, the third new ones,
  // and the third has transparent pixels.
  const std::vector<uint8_t> a =
      RgbPixels(6, 4, [](int i) { return i % 2 ? 0xFF0000u : 0x0000FFu; });
  const std::vector<uint8_t> b =
      RgbPixels(6, 4, [](int i) { return i % 3 ? 0x0000FFu : 0xFF0000u; });
  WriteBytes(dir + "a.ppm", Ppm(6, 4, a));
  WriteBytes(dir + "b.ppm", Ppm(6, 4, b));
  PngPlan c;
  c.width = 6;
  c.height = 4;
  c.colourType = PNG_COLOR_TYPE_RGB_ALPHA;
  // Red differs in each of the 24 pixels, so none of these colours occurs in the first two
  // pictures. The first row, six pixels, is fully transparent, which leaves 18 opaque colours.
  for (int i = 0; i < 24; ++i)
    c.rows.insert(c.rows.end(),
                  {static_cast<uint8_t>(i * 10), 200, 50, static_cast<uint8_t>(i < 6 ? 0 : 255)});
  WritePngFile(dir + "c.png", c);
  const Outcome run = Tool({"encode", dir + "a.ppm", dir + "b.ppm", dir + "c.png", dir + "anim.gif",
                            "--delay", "25", "--loop", "3", "--comment", "three"},
                           dir);
  ASSERT_EQ(run.exitCode, 0) << run.err;

  int error = 0;
  // giflib is used directly here, not through GiflibRead(), because the timing, disposal and loop
  // data of every image are needed.
  GifFileType *gif = DGifOpenFileName((dir + "anim.gif").c_str(), &error);
  ASSERT_NE(gif, nullptr);
  ASSERT_EQ(DGifSlurp(gif), GIF_OK);
  ASSERT_EQ(gif->ImageCount, 3);
  for (int n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    GraphicsControlBlock control{};
    ASSERT_EQ(DGifSavedExtensionToGCB(gif, n, &control), GIF_OK);
    EXPECT_EQ(control.DelayTime, 25);
    // All three images are cleared after their time, not only the last: if the second stayed on
    // the screen, it would show through the transparent row of the third.
    EXPECT_EQ(control.DisposalMode, DISPOSE_BACKGROUND);  // the animation has transparency
    EXPECT_EQ(control.TransparentColor != NO_TRANSPARENT_COLOR, n == 2);
    EXPECT_EQ(gif->SavedImages[n].ImageDesc.ColorMap != nullptr, n == 2);  // local only for c
  }
  bool loop = false;
  // giflib keeps the extensions that come before an image with that image, so the loop count is
  // looked for at the first one.
  for (int n = 0; n < gif->SavedImages[0].ExtensionBlockCount; ++n) {
    const ExtensionBlock &block = gif->SavedImages[0].ExtensionBlocks[n];
    // The loop extension is stored as two blocks: the 11-byte name, then the data. The last
    // condition makes sure that a second block exists before it is read.
    if (block.Function == APPLICATION_EXT_FUNC_CODE && block.ByteCount == 11 &&
        std::memcmp(block.Bytes, "NETSCAPE2.0", 11) == 0 &&
        n + 1 < gif->SavedImages[0].ExtensionBlockCount) {
      // The data are a 1 followed by the count as two bytes, low byte first, so 3 is stored as 3,
      // 0.
      const ExtensionBlock &count = gif->SavedImages[0].ExtensionBlocks[n + 1];
      loop =
          count.ByteCount == 3 && count.Bytes[0] == 1 && count.Bytes[1] == 3 && count.Bytes[2] == 0;
    }
  }
  EXPECT_TRUE(loop);
  DGifCloseFile(gif, &error);

  // Decoded, every image is its picture again.
  ASSERT_EQ(Tool({"decode", dir + "anim.gif", dir + "f%d.pam", "--all"}, dir).exitCode, 0);
  // Without --all or --frame, decode writes the first image.
  ASSERT_EQ(Tool({"decode", dir + "anim.gif", dir + "f0.ppm"}, dir).exitCode, 0);
  EXPECT_EQ(PnmRgb(dir + "f0.ppm"), a);
  ASSERT_EQ(Tool({"decode", dir + "anim.gif", dir + "f1.ppm", "--frame", "1"}, dir).exitCode, 0);
  EXPECT_EQ(PnmRgb(dir + "f1.ppm"), b);
  const Outcome info = Tool({"info", dir + "anim.gif"}, dir);
  EXPECT_NE(info.out.find("loop count: 3\nimages: 3\n"), std::string::npos) << info.out;
  // 18 opaque colours in ascending order, then the transparent entry: 5 bits.
  EXPECT_NE(info.out.find("image 2: 6 x 4 at 0, 0; 5 bits, local table; transparent 18;"),
            std::string::npos)
      << info.out;

  // Without timing options an animation loops for ever, each image 10 cs,
  // and is kept (disposal 1) when nothing is transparent.
  ASSERT_EQ(Tool({"encode", dir + "a.ppm", dir + "b.ppm", dir + "two.gif"}, dir).exitCode, 0);
  const Outcome two = Tool({"info", "--json", dir + "two.gif"}, dir);
  EXPECT_NE(two.out.find("\"loop\": 0, "), std::string::npos) << two.out;
  // The text runs on into the next entry of the list, so it shows that the first image has this
  // delay and disposal and that another image follows.
  EXPECT_NE(two.out.find("\"delay\": 10, \"disposal\": 1}, {"), std::string::npos) << two.out;
}

TEST(ToolRoundTrip, DecodeThenEncodeGivesTheSameFileByteForByte) {
  const std::string dir = WorkDir();
  // Runs of seven pixels step through 37 colours. The largest factor, 36, gives 216, 180 and 144,
  // so no channel overflows. A table for 37 colours has 64 entries, the 6 bits that info must
  // report below.
  const std::vector<uint8_t> rgb =
      RgbPixels(40, 30, [](int i) { return 0x060504u * static_cast<uint32_t>((i / 7) % 37); });
  WriteBytes(dir + "in.ppm", Ppm(40, 30, rgb));
  ASSERT_EQ(
      Tool({"encode", dir + "in.ppm", dir + "first.gif", "--comment", "a \"sample\"\nline"}, dir)
          .exitCode,
      0);
  ASSERT_EQ(Tool({"decode", dir + "first.gif", dir + "first.png"}, dir).exitCode, 0);
  // The comment is given again, this time in the form with an equals sign, because the two files
  // have to agree in every byte, comment included.
  ASSERT_EQ(
      Tool({"encode", dir + "first.png", dir + "second.gif", "--comment=a \"sample\"\nline"}, dir)
          .exitCode,
      0);
  EXPECT_EQ(Slurp(dir + "first.gif"), Slurp(dir + "second.gif"));
  EXPECT_EQ(GiflibRead(dir + "second.gif").pixels, rgb);

  // info describes it; JSON escapes the comment.
  const Outcome text = Tool({"info", dir + "second.gif"}, dir);
  ASSERT_EQ(text.exitCode, 0) << text.err;
  // The whole text is pinned, not parts of it, so a change of wording or order in info breaks this
  // test. The quotes and the newline of the comment must come out escaped on one line.
  EXPECT_EQ(text.out,
            "file: " + dir +
                "second.gif\nsize: 40 x 30\nversion: 89a\n"
                "depth: 6 bits per pixel\nimage type: palette\ninterlace: no\n"
                "colour table: 64 entries, not a gray ramp\ncomment: \"a \\\"sample\\\"\\nline\"\n"
                "screen: 40 x 30, background 0\nloop count: none\nimages: 1\n"
                "image 0: 40 x 30 at 0, 0; 6 bits, global table; transparent none; delay 0; "
                "disposal 0\n");
  const Outcome json = Tool({"info", "--json", dir + "second.gif"}, dir);
  ASSERT_EQ(json.exitCode, 0) << json.err;
  EXPECT_EQ(json.out, "{\"file\": \"" + dir +
                          "second.gif\", \"width\": 40, \"height\": 30, \"version\": \"89a\", "
                          "\"bitsPerPixel\": 6, \"imageType\": \"palette\", \"interlaced\": false, "
                          "\"colourTable\": {\"entries\": 64, \"grayRamp\": false}, "
                          "\"comment\": \"a \\\"sample\\\"\\nline\", "
                          "\"screen\": {\"width\": 40, \"height\": 30, \"background\": 0}, "
                          "\"loop\": null, \"frames\": [{\"left\": 0, \"top\": 0, \"width\": 40, "
                          "\"height\": 30, \"bitsPerPixel\": 6, \"localTable\": false, "
                          "\"interlaced\": false, \"transparent\": null, \"delay\": 0, "
                          "\"disposal\": 0}]}\n");
}

TEST(ToolInfo, TypesRampsAndMissingTables) {
  const std::string dir = WorkDir();
  struct Case {
    const char *name;
    test::GifPlan plan;
    const char *expected;  // the lines after "file:"
  };
  test::GifPlan ramp;  // the identity ramp at 8 bits
  ramp.depth = 8;
  test::GifPlan scaled;  // an even ramp that is not the identity: a palette image
  scaled.depth = 2;
  // The entries are i x 85, evenly spaced from black to white. The table counts as a gray ramp,
  // but since entry i is not the level i, the image type stays palette.
  scaled.globalColours = {0, 0, 0, 85, 85, 85, 170, 170, 170, 255, 255, 255};
  scaled.version = "87a";
  test::GifPlan none;  // no colour table, interlaced
  none.globalTable = false;
  none.interlaced = true;
  none.depth = 1;
  // 0xFE is the label of a comment extension. Its text mixes a letter, a control byte and a
  // two-byte UTF-8 character: the text output escapes the control byte and passes the valid UTF-8
  // through.
  none.beforeImage = test::Extension(0xFE, {'x', 0x01, 0xC3, 0xA9});
  const Case cases[] = {
      {"identity ramp", ramp,
       "size: 4 x 3\nversion: 89a\ndepth: 8 bits per pixel\nimage type: gray\ninterlace: no\n"
       "colour table: 256 entries, a gray ramp\ncomment: none\n"
       "screen: 4 x 3, background 0\nloop count: none\nimages: 1\n"
       "image 0: 4 x 3 at 0, 0; 8 bits, global table; transparent none; delay 0; disposal 0\n"},
      {"scaled ramp", scaled,
       "size: 4 x 3\nversion: 87a\ndepth: 2 bits per pixel\nimage type: palette\ninterlace: no\n"
       "colour table: 4 entries, a gray ramp\ncomment: none\n"
       "screen: 4 x 3, background 0\nloop count: none\nimages: 1\n"
       "image 0: 4 x 3 at 0, 0; 2 bits, global table; transparent none; delay 0; disposal 0\n"},
      {"no table", none,
       "size: 4 x 3\nversion: 89a\ndepth: 1 bit per pixel\nimage type: bilevel\ninterlace: yes\n"
       "colour table: none\ncomment: \"x\\x01\xC3\xA9\"\n"
       "screen: 4 x 3, background 0\nloop count: none\nimages: 1\n"
       "image 0: 4 x 3 at 0, 0; 1 bit, no table; interlaced; transparent none; delay 0; "
       "disposal 0\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(dir + "in.gif", test::BuildGif(c.plan));
    const Outcome run = Tool({"info", dir + "in.gif"}, dir);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The first line holds the path and so depends on the work folder, which is why it is put
    // together here and the table begins after it.
    EXPECT_EQ(run.out, "file: " + dir + "in.gif\n" + c.expected);
  }
  // JSON: no table is null, text that is not UTF-8 is taken as Latin-1.
  test::GifPlan latin = none;
  latin.beforeImage = test::Extension(0xFE, {'a', 0xE9, 0x01});
  WriteBytes(dir + "in.gif", test::BuildGif(latin));
  const Outcome json = Tool({"info", dir + "in.gif", "--json"}, dir);
  ASSERT_EQ(json.exitCode, 0) << json.err;
  EXPECT_NE(json.out.find("\"colourTable\": null, \"comment\": \"a\\u00e9\\u0001\", "),
            std::string::npos)
      << json.out;
}

// ---------------------------------------------------------------------------
// Failures: exit code, one line on stderr naming the problem, nothing on
// stdout, and no output file (an existing one stays as it was).
struct Refusal {
  const char *name;
  std::vector<std::string> args;  // "@" stands for the work folder
  // The cases below use 2 for wrong arguments, 3 for an input that cannot be opened, 4 for a file
  // of the wrong kind, 5 for damaged data, 6 for a picture that cannot be converted as asked, and
  // 7 for an output that cannot be written.
  int exitCode;
  const char *message;  // a part of the stderr line
};

TEST(ToolFailures, OneLineANonZeroExitAndNoOutput) {
  const std::string dir = WorkDir();
  const Bytes gif = test::BuildGif(test::GifPlan());
  WriteBytes(dir + "good.gif", gif);
  // Six bytes less removes the end of the image data along with the trailer, while the next file
  // loses only the one-byte trailer and keeps its image whole.
  WriteBytes(dir + "cut.gif", Bytes(gif.begin(), gif.end() - 6));
  WriteBytes(dir + "notrailer.gif", Bytes(gif.begin(), gif.end() - 1));
  test::GifPlan badCodes;
  badCodes.codeStream = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  WriteBytes(dir + "badcodes.gif", test::BuildGif(badCodes));
  WriteBytes(dir + "text.txt", Text("just some text\n"));
  WriteBytes(dir + "short.txt", Text("text\n"));  // shorter than a GIF header
  // The signature takes six bytes, so this file is recognised as a GIF but ends inside the screen
  // description that follows. It must count as damaged, unlike the short text.
  WriteBytes(dir + "header.gif", Bytes(gif.begin(), gif.begin() + 8));
  test::GifPlan giant;  // a tiny file that claims 65535 x 65535 pixels
  giant.width = giant.height = 65535;
  giant.codeStream = {0x04, 0x00};
  WriteBytes(dir + "giant.gif", test::BuildGif(giant));
  test::GifPlan colours;
  colours.globalColours = {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255};
  WriteBytes(dir + "colours.gif", test::BuildGif(colours));
  // A valid picture, used mainly where an option is at fault, so that the arguments are the only
  // thing the tool can object to.
  WriteBytes(dir + "many.ppm",
             Ppm(257, 1, RgbPixels(257, 1, [](int i) { return static_cast<uint32_t>(i); })));
  WriteBytes(dir + "cut.ppm", Text("P6 4"));
  // 4 x 4 pixels need 48 bytes and only 3 are present, so the header is sound and the failure
  // comes from the data.
  WriteBytes(dir + "cut2.ppm", Text("P6 4 4 255\nabc"));
  WriteBytes(dir + "maxval.pgm", Text("P2 2 1 100 1 100"));
  // A GIF stores its width in 16 bits, at most 65535, so 70000 cannot be expressed. All the
  // samples are supplied, so that the size is the only fault.
  Bytes huge = Text("P5 70000 1 255\n");
  huge.resize(huge.size() + 70000, 1);
  WriteBytes(dir + "huge.pgm", huge);
  PngPlan alpha;
  alpha.width = 2;
  alpha.height = 1;
  alpha.colourType = PNG_COLOR_TYPE_RGB_ALPHA;
  alpha.rows = {1, 2, 3, 255, 4, 5, 6, 128};
  WritePngFile(dir + "alpha.png", alpha);
  PngPlan wide;
  wide.width = 1;
  wide.height = 1;
  wide.colourType = PNG_COLOR_TYPE_GRAY;
  wide.bitDepth = 16;
  wide.rows = {0x12, 0x34};
  WritePngFile(dir + "wide.png", wide);
  PngPlan widePng;  // wider than a GIF can be
  widePng.width = 70000;
  widePng.height = 1;
  widePng.colourType = PNG_COLOR_TYPE_GRAY;
  widePng.bitDepth = 1;
  // 70000 pixels of 1 bit fill 8750 bytes.
  widePng.rows.assign(8750, 0);
  WritePngFile(dir + "widepng.png", widePng);
  WriteBytes(dir + "small.ppm", Ppm(2, 1, {1, 2, 3, 4, 5, 6}));
  test::GifPlan transparent;  // index 1 transparent
  transparent.beforeImage = test::ControlBlock(0, 0, 1);
  WriteBytes(dir + "transparent.gif", test::BuildGif(transparent));
  test::AnimationPlan damaged;  // the second image's codes are bad
  damaged.depth = 2;
  damaged.frames.resize(2);
  damaged.frames[1].codeStream = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  WriteBytes(dir + "damaged2.gif", test::BuildAnimation(damaged));
  test::AnimationPlan giantImage;  // a 2 x 2 screen, an image that claims 65535 x 65535
  giantImage.width = giantImage.height = 2;
  giantImage.frames.resize(1);
  giantImage.frames[0].width = giantImage.frames[0].height = 65535;
  giantImage.frames[0].codeStream = {0x08, 0x00};
  giantImage.frames[0].pixels = {0};  // not made: the code stream stands for them
  WriteBytes(dir + "giantimage.gif", test::BuildAnimation(giantImage));
  const std::string png = Slurp(dir + "alpha.png");
  // The closing IEND chunk takes 12 bytes, so cutting 20 also removes the checksum and the last 4
  // data bytes of the chunk before it.
  WriteBytes(dir + "cut.png", Text(png.substr(0, png.size() - 20)));

  const Refusal cases[] = {
      {"no command", {}, 2, "give a command"},
      {"unknown command", {"convert"}, 2, "unknown command convert"},
      {"unknown option", {"info", "--verbose", "@good.gif"}, 2, "unknown option --verbose"},
      {"info without a file", {"info"}, 2, "give one GIF file"},
      {"decode one name", {"decode", "@good.gif"}, 2, "give IN.gif and OUT"},
      {"decode unknown format", {"decode", "@good.gif", "@out.jpg"}, 2, ".png, .ppm, .pgm or .pam"},
      {"comment without text", {"encode", "@many.ppm", "@out.gif", "--comment"}, 2, "needs a TEXT"},
      {"info missing file", {"info", "@missing.gif"}, 3, "No such file"},
      {"decode missing file", {"decode", "@missing.gif", "@out.png"}, 3, "cannot be opened"},
      {"encode missing file", {"encode", "@missing.png", "@out.gif"}, 3, "No such file"},
      {"info not a GIF", {"info", "@text.txt"}, 4, "not a readable GIF"},
      {"decode not a GIF", {"decode", "@text.txt", "@out.png"}, 4, "not a readable GIF"},
      {"info short non-GIF", {"info", "@short.txt"}, 4, "not a GIF"},
      {"decode short non-GIF", {"decode", "@short.txt", "@out.png"}, 4, "not a GIF"},
      {"info cut in its header", {"info", "@header.gif"}, 5, "damaged GIF"},
      {"encode not a picture", {"encode", "@text.txt", "@out.gif"}, 4, "not a PNG or PNM"},
      {"info cut short", {"info", "@cut.gif"}, 5, "damaged GIF"},
      {"decode cut short", {"decode", "@cut.gif", "@out.png"}, 5, "the data ends early"},
      {"info without trailer", {"info", "@notrailer.gif"}, 5, "damaged GIF after its first image"},
      {"decode bad codes", {"decode", "@badcodes.gif", "@out.ppm"}, 5, "bad compressed data"},
      {"encode cut PPM", {"encode", "@cut.ppm", "@out.gif"}, 5, "damaged PNM"},
      {"encode cut PPM data", {"encode", "@cut2.ppm", "@out.gif"}, 5, "ends early"},
      {"encode cut PNG", {"encode", "@cut.png", "@out.gif"}, 5, "damaged PNG"},
      {"encode one name", {"encode", "@many.ppm"}, 2, "give IN and OUT.gif"},
      {"one colour", {"encode", "@many.ppm", "@out.gif", "--colors", "1"}, 2, "from 2 to 256"},
      {"colours not a number", {"encode", "@many.ppm", "@out.gif", "--colors=x"}, 2, "not x"},
      {"colours missing", {"encode", "@many.ppm", "@out.gif", "--colors"}, 2, "needs a number"},
      {"delay too long", {"encode", "@many.ppm", "@out.gif", "--delay", "65536"}, 2, "0 to 65535"},
      {"loop below 0", {"encode", "@many.ppm", "@out.gif", "--loop=-1"}, 2, "not -1"},
      {"second picture damaged", {"encode", "@many.ppm", "@cut2.ppm", "@out.gif"}, 5, "ends early"},
      {"pictures of two sizes",
       {"encode", "@many.ppm", "@small.ppm", "@out.gif"},
       6,
       "is not the size of"},
      {"frame past the last",
       {"decode", "@good.gif", "@out.png", "--frame", "1"},
       2,
       "past the last"},
      {"frame not a number",
       {"decode", "@good.gif", "@out.png", "--frame=x"},
       2,
       "--frame takes a whole number from 0 to 65535, not x"},
      {"all without a number", {"decode", "@good.gif", "@out.png", "--all"}, 2, "no %d conversion"},
      {"all with %s", {"decode", "@good.gif", "@out-%s.png", "--all"}, 2, "only %d"},
      {"all with two numbers",
       {"decode", "@good.gif", "@out-%d-%03d.png", "--all"},
       2,
       "more than one"},
      {"frame and all",
       {"decode", "@good.gif", "@out-%d.png", "--all", "--frame", "0"},
       2,
       "not both"},
      {"transparent as PPM", {"decode", "@transparent.gif", "@out.ppm"}, 6, "transparent pixels"},
      {"decode a damaged later image",
       {"decode", "@damaged2.gif", "@out-%d.png", "--all"},
       5,
       "bad compressed data"},
      {"info of a damaged later image", {"info", "@damaged2.gif"}, 5, "damaged GIF at image 1"},
      {"a giant image on a small screen",
       {"decode", "@giantimage.gif", "@out-%d.png", "--all"},
       5,
       "damaged GIF"},
      {"too wide", {"encode", "@huge.pgm", "@out.gif"}, 6, "larger than a GIF"},
      {"PNG too wide", {"encode", "@widepng.png", "@out.gif"}, 6, "larger than a GIF can be"},
      {"colours as PGM", {"decode", "@colours.gif", "@out.pgm"}, 6, "not gray"},
      {"decode giant", {"decode", "@giant.gif", "@out.png"}, 6, "more than rasgif decodes"},
      {"info giant", {"info", "@giant.gif"}, 5, "damaged GIF at row 0"},
      {"output folder missing",
       {"decode", "@good.gif", "@nofolder/out.png"},
       7,
       "cannot be written"},
  };
  for (const Refusal &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args;
    // Names marked with @ are placed in the work folder here, because the table is written with
    // fixed strings; other arguments pass unchanged.
    for (const std::string &arg : c.args) args.push_back(arg[0] == '@' ? dir + arg.substr(1) : arg);
    // An output that exists already must survive a failure.
    for (const char *out : {"out.png", "out.gif", "out.ppm", "out.pgm"})
      WriteBytes(dir + out, Text("old"));
    const Outcome run = Tool(args, dir);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_EQ(run.out, "");
    // Searching backwards from position 0 can only match at the very start, so this checks the
    // prefix.
    EXPECT_EQ(run.err.rfind("rasgif: ", 0), 0u) << run.err;
    // The first newline must be the last character, which means exactly one line, properly ended.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    for (const char *out : {"out.png", "out.gif", "out.ppm", "out.pgm"})
      EXPECT_EQ(Slurp(dir + out), "old");
    // With --all, a failure in a later image must not leave the earlier ones behind: damaged2.gif
    // has a good image 0, and still out-0.png may not exist.
    EXPECT_FALSE(fs::exists(dir + "out-0.png"));
    for (const auto &entry : fs::directory_iterator(dir)) {
      // Names with this marker are the tool's unfinished outputs, and a failed run has to remove
      // them.
      EXPECT_EQ(entry.path().filename().string().find(".rasgif-"), std::string::npos)
          << "left behind: " << entry.path();
    }
  }
  // The image of a file without its trailer is whole: it decodes.
  EXPECT_EQ(Tool({"decode", dir + "notrailer.gif", dir + "whole.ppm"}, dir).exitCode, 0);
}

TEST(ToolFailures, PicturesCutAnywhereAreRefusedCleanly) {
  const std::string dir = WorkDir();
  PngPlan png;
  png.width = 5;
  png.height = 3;
  png.interlaced = true;
  png.rows = RgbPixels(5, 3, [](int i) { return 0x111111u * static_cast<uint32_t>(i % 9); });
  WritePngFile(dir + "whole.png", png);
  Bytes pam =
      Text("P7\nWIDTH 2\nHEIGHT 2\nDEPTH 2\nMAXVAL 65535\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n");
  // Each pixel is a gray sample and an alpha of two bytes each, high byte first: 0x0101 is level 1
  // in 8 bits and 0xFFFF is opaque.
  for (int i = 0; i < 4; ++i) pam.insert(pam.end(), {0x01, 0x01, 0xFF, 0xFF});
  const std::string whole = Slurp(dir + "whole.png");
  // An interlaced PNG, a 16-bit PAM, a PPM and a raw PBM. In the PBM nine pixels need two bytes
  // for each row, the second almost all padding, so its data are 4 bytes.
  const Bytes pictures[] = {
      Bytes(whole.begin(), whole.end()), pam,
      Ppm(3, 2, RgbPixels(3, 2, [](int i) { return 0x10101u * static_cast<uint32_t>(i); })),
      Cat({Text("P4 9 2 "), {0xFF, 0x80, 0x00, 0x80}})};
  for (const Bytes &picture : pictures) {
    // Every prefix but the whole file is damaged; none may crash the tool.
    for (size_t n = 1; n < picture.size(); ++n) {
      SCOPED_TRACE(std::to_string(n) + " of " + std::to_string(picture.size()) + " bytes");
      // The name has no extension, so the tool has to tell the kind of picture from the bytes
      // alone.
      WriteBytes(dir + "cut", Bytes(picture.begin(), picture.begin() + static_cast<long>(n)));
      const Outcome run = Tool({"encode", dir + "cut", dir + "out.gif"}, dir);
      // Either code is right, depending on the cut: 4 when too little is left to recognise the
      // kind, 5 when the kind is known but the data are incomplete.
      EXPECT_TRUE(run.exitCode == 4 || run.exitCode == 5) << run.exitCode << " " << run.err;
      EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
      EXPECT_FALSE(fs::exists(dir + "out.gif"));
    }
    WriteBytes(dir + "cut", picture);
    // The uncut picture must be accepted; otherwise the refusals above would say nothing about the
    // cuts.
    EXPECT_EQ(Tool({"encode", dir + "cut", dir + "out.gif"}, dir).exitCode, 0);
    // Removed so that the next picture's check for a missing out.gif does not find this one.
    fs::remove(dir + "out.gif");
  }
}

TEST(ToolFailures, EncodeIntoAMissingFolderLeavesNothing) {
  const std::string dir = WorkDir();
  WriteBytes(dir + "in.pgm", Text("P2 1 1 255 7"));
  const Outcome run = Tool({"encode", dir + "in.pgm", dir + "nofolder/out.gif"}, dir);
  EXPECT_EQ(run.exitCode, 7);
  EXPECT_NE(run.err.find("cannot be written"), std::string::npos) << run.err;
  // The tool must not create the folder either, so nothing at all is left at the output path.
  EXPECT_FALSE(fs::exists(dir + "nofolder"));
}

TEST(ToolHelp, EveryCommandAnswersHelpWithSuccess) {
  const std::string dir = WorkDir();
  for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
           {"--help"}, {"info", "--help"}, {"decode", "--help"}, {"encode", "--help"}}) {
    SCOPED_TRACE(args.back() + " " + args.front());
    const Outcome run = Tool(args, dir);
    EXPECT_EQ(run.exitCode, 0);
    // Help that was asked for is a result and goes to stdout with exit code 0, whereas a wrong
    // command line gives exit code 2 and one line on stderr.
    EXPECT_EQ(run.out.rfind("usage: rasgif", 0), 0u);
    EXPECT_EQ(run.err, "");
  }
}

}  // namespace
