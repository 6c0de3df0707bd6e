// Pictures in and out: PNM (PBM, PGM, PPM and PAM) read and written here,
// PNG handed to png.cpp, and the formats told apart.
#include <errno.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/tool.h"

namespace tool {
namespace {

// The whole file; PNM data is parsed from memory.
std::vector<uint8_t> ReadWhole(std::FILE *in, const std::string &name) {
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, in)) > 0)
    bytes.insert(bytes.end(), chunk, chunk + n);
  // fread gives 0 at the end of the file and on an error alike; without this test a failed read
  // would pass for a shorter file.
  if (std::ferror(in)) throw SystemFailure(kExitCannotRead, name, "cannot be read");
  return bytes;
}

// Parses one PNM held in memory. at_ is the next unread byte: the header methods move it on, and
// the pixel readers start where it then stands. Parse looks at byte 1 without a length check, so
// its caller must first have seen a P and a digit from 1 to 7.
class PnmParser {
 public:
  PnmParser(const std::vector<uint8_t> &bytes, const std::string &name)
      : bytes_(bytes), name_(name) {}

  Picture Parse() {
    const char kind = static_cast<char>(bytes_[1]);
    at_ = 2;
    if (kind == '7') return ParsePam();
    Picture picture;
    picture.width = Number("width");
    picture.height = Number("height");
    const bool bits = kind == '1' || kind == '4';
    // Bitmaps have no maxval in their header; asking for one would take the first pixels for it.
    const int32_t maxval = bits ? 1 : Number("maxval");
    if (maxval < 1 || maxval > 65535) Damaged("maxval outside 1 to 65535");
    const int channels = kind == '3' || kind == '6' ? 3 : 1;
    CheckSize(picture);
    if (kind == '4') {
      ++at_;  // the single white-space byte before the data
      ReadPackedBits(&picture);
    } else if (kind == '1') {
      ReadAsciiBits(&picture);
    } else {
      const bool ascii = kind == '2' || kind == '3';
      // Exactly one byte is skipped. Skipping all white space would also swallow leading samples
      // such as 10 or 32, which look like a newline or a space.
      if (!ascii) ++at_;
      ReadSamples(&picture, channels, channels, maxval, ascii);
    }
    return picture;
  }

 private:
  [[noreturn]] void Damaged(const std::string &what) const {
    throw Failure(kExitDamaged, name_ + ": damaged PNM: " + what);
  }

  // A comment runs from # to the end of its line, and the newline is then skipped as ordinary
  // space. Number and ReadAsciiBits both start here, so comments may stand between ASCII samples
  // too.
  void SkipSpace() {
    while (at_ < bytes_.size()) {
      if (bytes_[at_] == '#') {
        while (at_ < bytes_.size() && bytes_[at_] != '\n') ++at_;
      } else if (std::isspace(bytes_[at_])) {
        ++at_;
      } else {
        return;
      }
    }
  }

  int32_t Number(const char *what) {
    SkipSpace();
    if (at_ >= bytes_.size() || !std::isdigit(bytes_[at_])) Damaged(std::string("no ") + what);
    int64_t value = 0;
    while (at_ < bytes_.size() && std::isdigit(bytes_[at_])) {
      value = value * 10 + (bytes_[at_++] - '0');
      // Tested after each digit, so value is at most 2147483647 when it is next multiplied by ten,
      // which 64 bits hold easily. However long the run of digits, it cannot overflow.
      if (value > 0x7FFFFFFF) Damaged(std::string(what) + " too large");
    }
    return static_cast<int32_t>(value);
  }

  void CheckSize(const Picture &picture) const {
    if (picture.width < 1 || picture.height < 1) Damaged("width or height 0");
    // Each side fits in 31 bits, so the 64-bit product cannot wrap and slip under the limit.
    if (static_cast<uint64_t>(picture.width) * static_cast<uint64_t>(picture.height) >
        kMostPixels) {
      throw Failure(kExitUnsupported, name_ + ": more pixels than rasgif takes (2^30)");
    }
  }

  // Raw data must be all there before storage is set aside for it.
  void NeedBytes(uint64_t count) const {
    // at_ can be one past the end, because the separator before raw data is skipped without a
    // check. The subtraction would then wrap to a huge count, so that case is tested first.
    if (at_ > bytes_.size() || bytes_.size() - at_ < count) Damaged("the data ends early");
  }

  void ReadPackedBits(Picture *picture) {
    // Rows are padded to whole bytes: a width of 10 takes (10 + 7) / 8 = 2 bytes, with the last 6
    // bits unused.
    const size_t rowBytes = (static_cast<size_t>(picture->width) + 7) / 8;
    NeedBytes(static_cast<uint64_t>(rowBytes) * static_cast<uint64_t>(picture->height));
    picture->samples.resize(picture->pixels());
    uint8_t *out = picture->samples.data();
    for (int32_t y = 0; y < picture->height; ++y) {
      const uint8_t *row = bytes_.data() + at_ + rowBytes * static_cast<size_t>(y);
      for (int32_t x = 0; x < picture->width; ++x) {
        // The highest bit is the leftmost pixel: x = 10 is in byte 1, shifted down by 7 - 2 = 5. A
        // set bit means black, the reverse of gray samples.
        const bool black = (row[x / 8] >> (7 - x % 8)) & 1;
        *out++ = black ? 0 : 255;
      }
    }
  }

  void ReadAsciiBits(Picture *picture) {
    const size_t pixels = picture->pixels();
    for (size_t i = 0; i < pixels; ++i) {
      // Bits need no space between them, "0110" being four pixels, so one character is taken at a
      // time; Number would read it as a single value.
      SkipSpace();
      if (at_ >= bytes_.size()) Damaged("the data ends early");
      const uint8_t c = bytes_[at_++];
      if (c != '0' && c != '1') Damaged("a bit that is neither 0 nor 1");
      picture->samples.push_back(c == '1' ? 0 : 255);
    }
  }

  // Reads samples of channels per pixel and keeps the first keep of them,
  // each rounded onto 8 bits; a channel after them is alpha, which marks the
  // pixels below half as transparent.
  void ReadSamples(Picture *picture, int channels, int keep, int32_t maxval, bool ascii) {
    const size_t count = picture->pixels() * static_cast<size_t>(channels);
    const size_t width = maxval > 255 ? 2 : 1;
    if (!ascii) {
      NeedBytes(static_cast<uint64_t>(count) * width);
      // Only raw data is known to be complete by now. ASCII samples grow the vector as they are
      // parsed, so a short file that claims a huge size runs out before much storage is used.
      picture->samples.reserve(picture->pixels() * static_cast<size_t>(keep));
    }
    picture->channels = keep;
    const bool alpha = channels > keep;
    if (alpha) picture->transparent.assign(picture->pixels(), 0);
    bool anyTransparent = false;
    for (size_t i = 0; i < count; ++i) {
      int32_t value = 0;
      if (ascii) {
        value = Number("sample");
      } else if (width == 2) {
        // The high byte comes first: bytes 1 and 2 make 258.
        value = bytes_[at_] << 8 | bytes_[at_ + 1];
        at_ += 2;
      } else {
        value = bytes_[at_++];
      }
      if (value > maxval) Damaged("a sample above maxval");
      // Adding half of maxval rounds to the nearest value: with maxval 15, a sample of 7 gives
      // (1785 + 7) / 15 = 119, and 15 gives 255.
      const auto eight = static_cast<uint8_t>((value * int64_t{255} + maxval / 2) / maxval);
      // The remainder is the channel and the quotient the pixel: with 4 channels and keep 3, i = 7
      // is channel 3, the alpha of pixel 1.
      if (static_cast<int>(i % static_cast<size_t>(channels)) >= keep) {
        if (eight < 128) {
          picture->transparent[i / static_cast<size_t>(channels)] = 1;
          anyTransparent = true;
        }
        continue;
      }
      picture->samples.push_back(eight);
    }
    // An empty vector stands for no transparent pixels, so an alpha channel that is 128 or more
    // throughout leaves no trace.
    if (!anyTransparent) picture->transparent.clear();
  }

  // PAM: a header of keyword lines up to ENDHDR.
  Picture ParsePam() {
    Picture picture;
    int32_t depth = 0, maxval = 0;
    std::string tupleType;
    // Keywords may come in any order, and a repeated number replaces the earlier one.
    for (;;) {
      SkipSpace();
      std::string word;
      while (at_ < bytes_.size() && !std::isspace(bytes_[at_]))
        word += static_cast<char>(bytes_[at_++]);
      // SkipSpace stops only at the start of a word or at the end of the data, so an empty word
      // means the data has run out before ENDHDR.
      if (word.empty()) Damaged("the header ends early");
      if (word == "ENDHDR") break;
      if (word == "WIDTH") {
        picture.width = Number("width");
      } else if (word == "HEIGHT") {
        picture.height = Number("height");
      } else if (word == "DEPTH") {
        depth = Number("depth");
      } else if (word == "MAXVAL") {
        maxval = Number("maxval");
      } else if (word == "TUPLTYPE") {
        while (at_ < bytes_.size() && (bytes_[at_] == ' ' || bytes_[at_] == '\t')) ++at_;
        // Only blanks and tabs were skipped, so a TUPLTYPE with nothing after it stays empty
        // instead of taking the next line's keyword as its value.
        while (at_ < bytes_.size() && !std::isspace(bytes_[at_]))
          tupleType += static_cast<char>(bytes_[at_++]);
      } else {
        Damaged("unknown header line " + word);
      }
    }
    // The data starts after the newline that ends ENDHDR.
    if (at_ < bytes_.size()) ++at_;
    CheckSize(picture);
    // maxval and depth start at 0, so a header that lacks either line is refused by these two
    // tests.
    if (maxval < 1 || maxval > 65535) Damaged("maxval outside 1 to 65535");
    if (depth < 1 || depth > 4) {
      throw Failure(kExitUnsupported, name_ + ": PAM of depth " + std::to_string(depth) +
                                          " (1 to 4 channels are understood)");
    }
    if (!tupleType.empty() && tupleType != "BLACKANDWHITE" && tupleType != "GRAYSCALE" &&
        tupleType != "RGB" && tupleType != "BLACKANDWHITE_ALPHA" &&
        tupleType != "GRAYSCALE_ALPHA" && tupleType != "RGB_ALPHA") {
      throw Failure(kExitUnsupported, name_ + ": PAM tuple type " + tupleType);
    }
    // The depth alone decides the layout: 1 is gray, 2 gray and alpha, 3 RGB, 4 RGB and alpha.
    const int keep = depth >= 3 ? 3 : 1;
    ReadSamples(&picture, depth, keep, maxval, false);
    return picture;
  }

  // Both members are references, so the bytes and the name must outlive the parser.
  const std::vector<uint8_t> &bytes_;
  const std::string &name_;
  size_t at_ = 0;
};

// Only the name is lowered before comparing, so suffix must be given in lower case. The length
// test keeps the index from wrapping for names shorter than the suffix.
bool EndsWith(const std::string &name, const char *suffix) {
  const size_t n = std::strlen(suffix);
  if (name.size() < n) return false;
  for (size_t i = 0; i < n; ++i) {
    if (std::tolower(static_cast<unsigned char>(name[name.size() - n + i])) != suffix[i]) {
      return false;
    }
  }
  return true;
}

// Samples of channels per pixel (1 or 3, and alpha after them when the
// picture has it) from any picture.
std::vector<uint8_t> Expand(const Picture &picture, int channels) {
  const size_t pixels = picture.pixels();
  // A palette has three bytes an entry, so an indexed picture gets no alpha channel here.
  const bool alpha = !picture.indexed() && picture.channels == 4;
  const size_t out = static_cast<size_t>(channels + (alpha ? 1 : 0));
  const bool gray = !picture.indexed() && picture.channels == 1;
  std::vector<uint8_t> samples(pixels * out);
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t *colour = picture.indexed()
                                ? &picture.palette[3 * static_cast<size_t>(picture.samples[i])]
                                : &picture.samples[i * static_cast<size_t>(picture.channels)];
    uint8_t *to = &samples[i * out];
    // A gray sample is repeated into each channel. Going from colour to one channel keeps just the
    // first component, which equals the others only where IsGray holds.
    for (int c = 0; c < channels; ++c) to[c] = colour[gray ? 0 : c];
    if (alpha) to[channels] = colour[3];
  }
  return samples;
}

void Put(std::FILE *out, const std::string &header, const std::vector<uint8_t> &samples,
         const std::string &name) {
  if (std::fputs(header.c_str(), out) < 0 ||
      std::fwrite(samples.data(), 1, samples.size(), out) != samples.size()) {
    throw SystemFailure(kExitCannotWrite, name, "cannot be written");
  }
}

}  // namespace

// When no suffix matches, *format is left as it was, so it may be used only after a true result.
bool FormatForName(const std::string &name, PictureFormat *format) {
  if (EndsWith(name, ".png")) {
    *format = PictureFormat::kPng;
  } else if (EndsWith(name, ".ppm")) {
    *format = PictureFormat::kPpm;
  } else if (EndsWith(name, ".pgm")) {
    *format = PictureFormat::kPgm;
  } else if (EndsWith(name, ".pam")) {
    *format = PictureFormat::kPam;
  } else {
    return false;
  }
  return true;
}

// Gray means that red, green and blue are equal in every pixel, whatever the picture's channel
// count; alpha is not looked at.
bool IsGray(const Picture &picture) {
  if (!picture.indexed()) {
    if (picture.channels == 1) return true;
    const auto step = static_cast<size_t>(picture.channels);
    for (size_t i = 0; i + 2 < picture.samples.size(); i += step) {
      if (picture.samples[i] != picture.samples[i + 1] ||
          picture.samples[i] != picture.samples[i + 2])
        return false;
    }
    return true;
  }
  std::vector<bool> used(256, false);
  // Only entries that some pixel uses count: a red entry that no index points to does not make a
  // gray picture coloured.
  for (uint8_t index : picture.samples) used[index] = true;
  for (size_t i = 0; i < 256 && 3 * i + 2 < picture.palette.size(); ++i) {
    const uint8_t *c = &picture.palette[3 * i];
    if (used[i] && (c[0] != c[1] || c[0] != c[2])) return false;
  }
  return true;
}

// The kind is told from the first bytes, not from the file's name, so a PNG named .ppm is still
// read as a PNG.
Picture ReadPicture(const std::string &path) {
  std::FILE *in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) throw SystemFailure(kExitCannotRead, path, "cannot be opened");
  // Closes the file on every way out, including the exceptions by which the readers report
  // failure.
  struct Closer {
    std::FILE *file;
    ~Closer() { std::fclose(file); }
  } closer{in};
  uint8_t magic[8] = {};
  const size_t got = std::fread(magic, 1, sizeof magic, in);
  static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (got == 8 && std::memcmp(magic, kPngSignature, 8) == 0) {
    // The signature has been consumed by the test, and ReadPng must see the file from its first
    // byte.
    std::rewind(in);
    return ReadPng(in, path);
  }
  if (got >= 2 && magic[0] == 'P' && magic[1] >= '1' && magic[1] <= '7') {
    std::rewind(in);
    const std::vector<uint8_t> bytes = ReadWhole(in, path);
    return PnmParser(bytes, path).Parse();
  }
  if (std::ferror(in)) throw SystemFailure(kExitCannotRead, path, "cannot be read");
  throw Failure(kExitNotAPicture, path + ": not a PNG or PNM picture");
}

void WritePicture(const Picture &picture, PictureFormat format, std::FILE *out,
                  const std::string &name) {
  const std::string size = std::to_string(picture.width) + " " + std::to_string(picture.height);
  switch (format) {
    case PictureFormat::kPng: WritePng(picture, out, name); return;
    case PictureFormat::kPpm: Put(out, "P6\n" + size + "\n255\n", Expand(picture, 3), name); return;
    case PictureFormat::kPgm: Put(out, "P5\n" + size + "\n255\n", Expand(picture, 1), name); return;
    case PictureFormat::kPam: {
      // Settled once, before the header, because DEPTH has to agree with the channels that Expand
      // puts out: gray without alpha is 1, RGB with alpha 4.
      const bool gray = IsGray(picture);
      const bool alpha = !picture.indexed() && picture.channels == 4;
      const std::string header = "P7\nWIDTH " + std::to_string(picture.width) + "\nHEIGHT " +
                                 std::to_string(picture.height) + "\nDEPTH " +
                                 std::to_string((gray ? 1 : 3) + (alpha ? 1 : 0)) +
                                 "\nMAXVAL 255\nTUPLTYPE " + (gray ? "GRAYSCALE" : "RGB") +
                                 (alpha ? "_ALPHA" : "") + "\nENDHDR\n";
      Put(out, header, Expand(picture, gray ? 1 : 3), name);
      return;
    }
  }
}

}  // namespace tool
