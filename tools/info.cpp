// rasgif info: what a GIF holds, for people or (--json) for programs.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tools/tool.h"

namespace tool {
namespace {

// Reads one GIF and prints a description of it as text or as a single JSON object. RunInfo takes
// the signature and global colour table straight from the first bytes through ReadHeader, then
// goes over the same file with a rasgif::Reader, gathering one ImageEntry per image while it
// decodes the rows. Comparing the two sources tells a shared colour table from a local one.
// Printing starts only after the reader has closed without an error, so a damaged file ends in a
// failure and leaves no partial report on stdout. The string helpers escape file names and comment
// text for the chosen output.
const char kHelp[] =
    "usage: rasgif info FILE.gif [--json]\n"
    "\n"
    "Describes a GIF: its first image's size, version, bits per pixel, image\n"
    "type, interlace, colour table (entries, and whether it is a gray ramp) and\n"
    "comment text; then the logical screen, the loop count and every image\n"
    "(place, size, depth, colour table, interlace, transparent index, delay\n"
    "and disposal). Every row of every image is read, so a damaged file is\n"
    "reported as such.\n"
    "\n"
    "  --json   one JSON object instead of text\n";

// Any value outside the three listed types comes out as "rgb", so a new image type needs its own
// case here.
const char *TypeName(int32_t type) {
  switch (type) {
    case IMG_BILEVEL: return "bilevel";
    case IMG_GRAY: return "gray";
    case IMG_PALETTE: return "palette";
    default: return "rgb";
  }
}

// What the module does not hand out, read here from the file's first bytes:
// the version of its signature ("87a" or "89a") and its global colour
// table, which tells the images that use it from those with their own.
struct Header {
  // Stays empty when the file has fewer than six bytes.
  std::string version;
  int32_t globalDepth = 0;  // 0: none
  // Meaningful only while globalDepth is not 0; after a table that was cut short the vector still
  // has its full size.
  std::vector<uint8_t> globalColours;
};
// Throws only when the file cannot be opened. A file that is too short gives a header with fields
// left at their defaults, and the Reader, which opens the same path later, is left to judge the
// contents.
Header ReadHeader(const std::string &path) {
  std::FILE *in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) throw SystemFailure(kExitCannotRead, path, "cannot be opened");
  Header header;
  // Six signature bytes followed by the seven bytes of the logical screen descriptor; a global
  // colour table, if there is one, starts right after them.
  uint8_t screen[13] = {};
  const size_t got = std::fread(screen, 1, sizeof screen, in);
  if (got >= 6) header.version.assign(reinterpret_cast<const char *>(screen) + 3, 3);
  if (got == sizeof screen && (screen[10] & 0x80) != 0) {
    // The low three bits hold the depth less one. A flags byte of 0xF7 has the top bit set and 7
    // below, so the depth is 8 and the table takes 3 << 8 = 768 bytes.
    header.globalDepth = (screen[10] & 7) + 1;
    header.globalColours.resize(size_t{3} << header.globalDepth);
    if (std::fread(header.globalColours.data(), 1, header.globalColours.size(), in) !=
        header.globalColours.size()) {
      // An incomplete table counts as none, so that no image is matched against its zero-filled
      // tail.
      header.globalDepth = 0;
    }
  }
  std::fclose(in);
  return header;
}

// One image of the file, as info shows it.
struct ImageEntry {
  IffImageInfo info;
  IffFrameInfo frame;
  // True when the image has a table that differs from the global one; false also when it has no
  // table, which is why anyTable is kept beside it.
  bool localTable;
  bool anyTable;  // false when the image has neither table
};

// Every entry gray (red, green and blue equal), the levels rising from each
// entry to the next.
bool GrayRamp(const rasgif::Palette &colours, int32_t entries) {
  for (int32_t i = 0; i < entries; ++i) {
    const uint8_t *c = &colours[3 * static_cast<size_t>(i)];
    if (c[0] != c[1] || c[0] != c[2]) return false;
    // Equal neighbours fail too: levels 0, 85, 170, 255 make a ramp, while 0, 128, 255 padded with
    // a black fourth entry do not.
    if (i > 0 && c[0] <= colours[3 * static_cast<size_t>(i - 1)]) return false;
  }
  return true;
}

// Text quoted for people: control characters and quotes escaped.
std::string Quoted(const std::string &text) {
  std::string out = "\"";
  for (const char byte : text) {
    // Plain char may be signed; without the cast, bytes from 0x80 up could be negative and pass
    // the control character test below.
    const auto c = static_cast<unsigned char>(byte);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// Length of the well-formed UTF-8 sequence at text[i], or 0.
size_t Utf8Length(const std::string &text, size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  // The lead byte gives the length: 0xC3 announces two bytes, 0xE2 three, 0xF0 four. Continuation
  // bytes and 0xC0 or 0xC1 cannot start a sequence and give 0.
  size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
  // The test for three bytes above has no upper bound, so lead bytes past 0xF4 arrive here with n
  // = 3 and are turned down.
  if (c >= 0xF5) n = 0;
  if (n == 0 || i + n > text.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 0;
  }
  return n;
}

// A JSON string; bytes that are not UTF-8 are taken as Latin-1.
std::string Json(const std::string &text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (const size_t n = Utf8Length(text, i); n > 0) {
      out.append(text, i, n);
      // The loop's own increment moves past the last byte of the sequence.
      i += n - 1;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    }
  }
  return out + "\"";
}

}  // namespace

int RunInfo(const std::vector<std::string> &args) {
  bool json = false;
  const Arguments parsed = ParseArguments("info", args, 1, 1, "give one GIF file",
                                          [&](const std::string &arg, size_t *) {
                                            if (arg != "--json") return false;
                                            json = true;
                                            return true;
                                          });
  if (parsed.help) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  const std::string &path = parsed.files[0];
  const Header header = ReadHeader(path);

  std::optional<rasgif::Palette> colours;
  std::string comment;
  IffImageInfo info{};
  std::vector<ImageEntry> images;
  try {
    rasgif::Reader reader(path);
    // A copy of the first image's details, taken before SelectImage moves the reader on; the
    // summary at the top of the report describes that image, as do colours below.
    info = reader.Info();
    reader.SetLineFormat(LINE_INDEX);
    colours = reader.Colours();
    comment = reader.Comment();
    const int32_t count = reader.ImageCount();
    std::vector<uint8_t> row;
    for (int32_t i = 0; i < count; ++i) {
      try {
        // The reader starts out on image 0, so only later images are selected.
        if (i > 0) reader.SelectImage(i);
        const std::optional<rasgif::Palette> table = reader.Colours();
        const IffImageInfo &image = reader.Info();
        const size_t bytes = size_t{3} << image.bitsPerPixel;
        // The depths are compared first, which makes both ranges the same length before std::equal
        // runs. Tables are matched by content, so one with the same bytes as the global table is
        // reported as global.
        const bool global = table && header.globalDepth == image.bitsPerPixel &&
                            std::equal(header.globalColours.begin(), header.globalColours.end(),
                                       table->begin(), table->begin() + bytes);
        images.push_back(
            {image, reader.FrameInfo(), table.has_value() && !global, table.has_value()});
        // Every row, one at a time, to find damaged data.
        row.resize(static_cast<size_t>(image.width));
        for (int32_t y = 0; y < image.height; ++y) reader.ReadRow(row);
      } catch (const rasgif::Error &error) {
        // A failure in the first image goes to the outer handler and is reported for the file as a
        // whole; later ones name the image's index.
        if (i == 0) throw;
        const bool damaged = error.code() == IFF_ERR_READ || error.code() == IFF_ERR_DATA ||
                             error.code() == IFF_ERR_SEEK;
        throw Failure(damaged ? kExitDamaged : kExitFailed,
                      path + ": " + (damaged ? "damaged GIF" : "cannot be read") + " at image " +
                          std::to_string(i) + " (" + error.where() + "): " + error.meaning() +
                          " (" + error.name() + ")");
      }
    }
    // The images are sound; a failure now comes from the walk over the rest
    // of the file that gathered the comment.
    try {
      // Closed explicitly, so that an error found at this point can be caught and reported as
      // damage after the images.
      reader.Close();
    } catch (const rasgif::Error &error) {
      throw Failure(kExitDamaged, path + ": damaged GIF after its " +
                                      (count == 1 ? "first" : "last") +
                                      " image: " + error.meaning() + " (" + error.name() + ")");
    }
  } catch (const rasgif::Error &error) {
    throw GifReadFailure(path, error);
  }
  // A table has 2^depth entries, so 8 bits per pixel gives 256.
  const int32_t entries = colours ? 1 << info.bitsPerPixel : 0;
  const bool ramp = colours && GrayRamp(*colours, entries);
  // Screen size, background and loop count are taken from the first image's frame information and
  // printed once for the file.
  const IffFrameInfo &screen = images[0].frame;

  if (json) {
    std::printf(
        "{\"file\": %s, \"width\": %d, \"height\": %d, \"version\": %s, \"bitsPerPixel\": %d, "
        "\"imageType\": \"%s\", \"interlaced\": %s, ",
        Json(path).c_str(), info.width, info.height, Json(header.version).c_str(),
        info.bitsPerPixel, TypeName(info.imageType), info.interlace ? "true" : "false");
    if (colours) {
      std::printf("\"colourTable\": {\"entries\": %d, \"grayRamp\": %s}, ", entries,
                  ramp ? "true" : "false");
    } else {
      std::printf("\"colourTable\": null, ");
    }
    // The null goes out without quotes, while Json adds its own, so the format string has none
    // around this value.
    std::printf("\"comment\": %s, ", comment.empty() ? "null" : Json(comment).c_str());
    std::printf("\"screen\": {\"width\": %d, \"height\": %d, \"background\": %d}, ",
                screen.screenWidth, screen.screenHeight, screen.background);
    // A negative count means the file gives none and becomes null; 0 is a real value, looping for
    // ever, and is printed as a number.
    if (screen.loopCount < 0) {
      std::printf("\"loop\": null, \"frames\": [");
    } else {
      std::printf("\"loop\": %d, \"frames\": [", screen.loopCount);
    }
    for (size_t i = 0; i < images.size(); ++i) {
      const ImageEntry &e = images[i];
      std::printf(
          "%s{\"left\": %d, \"top\": %d, \"width\": %d, \"height\": %d, "
          "\"bitsPerPixel\": %d, \"localTable\": %s, \"interlaced\": %s, ",
          i == 0 ? "" : ", ", e.frame.left, e.frame.top, e.info.width, e.info.height,
          e.info.bitsPerPixel, e.localTable ? "true" : "false",
          e.info.interlace ? "true" : "false");
      // Index 0 is a valid transparent entry, so only a negative value stands for none.
      if (e.frame.transparent < 0) {
        std::printf("\"transparent\": null, ");
      } else {
        std::printf("\"transparent\": %d, ", e.frame.transparent);
      }
      std::printf("\"delay\": %d, \"disposal\": %d}", e.frame.delay, e.frame.disposal);
    }
    std::printf("]}\n");
  } else {
    std::printf("file: %s\n", path.c_str());
    std::printf("size: %d x %d\n", info.width, info.height);
    std::printf("version: %s\n", header.version.c_str());
    std::printf("depth: %d bit%s per pixel\n", info.bitsPerPixel,
                info.bitsPerPixel == 1 ? "" : "s");
    std::printf("image type: %s\n", TypeName(info.imageType));
    std::printf("interlace: %s\n", info.interlace ? "yes" : "no");
    if (colours) {
      std::printf("colour table: %d entries, %s\n", entries,
                  ramp ? "a gray ramp" : "not a gray ramp");
    } else {
      std::printf("colour table: none\n");
    }
    std::printf("comment: %s\n", comment.empty() ? "none" : Quoted(comment).c_str());
    std::printf("screen: %d x %d, background %d\n", screen.screenWidth, screen.screenHeight,
                screen.background);
    if (screen.loopCount < 0) {
      std::printf("loop count: none\n");
    } else if (screen.loopCount == 0) {
      std::printf("loop count: 0 (for ever)\n");
    } else {
      std::printf("loop count: %d\n", screen.loopCount);
    }
    std::printf("images: %zu\n", images.size());
    for (size_t i = 0; i < images.size(); ++i) {
      const ImageEntry &e = images[i];
      const std::string transparent =
          e.frame.transparent < 0 ? "none" : std::to_string(e.frame.transparent);
      std::printf(
          "image %zu: %d x %d at %d, %d; %d bit%s, %s table%s; transparent %s; "
          "delay %d; disposal %d\n",
          i, e.info.width, e.info.height, e.frame.left, e.frame.top, e.info.bitsPerPixel,
          e.info.bitsPerPixel == 1 ? "" : "s",
          !e.anyTable    ? "no"
          : e.localTable ? "local"
                         : "global",
          e.info.interlace ? "; interlaced" : "", transparent.c_str(), e.frame.delay,
          e.frame.disposal);
    }
  }
  return kExitOk;
}

}  // namespace tool
