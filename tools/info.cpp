// rasgif info: what a GIF holds, for people or (--json) for programs.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tools/tool.h"

namespace tool {
namespace {

const char kHelp[] =
    "usage: rasgif info FILE.gif [--json]\n"
    "\n"
    "Describes the first image of a GIF: size, version, bits per pixel, image\n"
    "type, interlace, colour table (entries, and whether it is a gray ramp) and\n"
    "comment text. Every row is read, so a damaged file is reported as such.\n"
    "\n"
    "  --json   one JSON object instead of text\n";

const char *TypeName(int32_t type) {
  switch (type) {
    case IMG_BILEVEL: return "bilevel";
    case IMG_GRAY: return "gray";
    case IMG_PALETTE: return "palette";
    default: return "rgb";
  }
}

// The version from the file's signature: "87a" or "89a", read here since the
// module does not hand it out.
std::string Version(const std::string &path) {
  std::FILE *in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) throw SystemFailure(kExitCannotRead, path, "cannot be opened");
  char header[6] = {};
  const size_t got = std::fread(header, 1, sizeof header, in);
  std::fclose(in);
  if (got < 6) return std::string();
  return std::string(header + 3, 3);
}

// Every entry gray (red, green and blue equal), the levels rising from each
// entry to the next.
bool GrayRamp(const rasgif::Palette &colours, int32_t entries) {
  for (int32_t i = 0; i < entries; ++i) {
    const uint8_t *c = &colours[3 * static_cast<size_t>(i)];
    if (c[0] != c[1] || c[0] != c[2]) return false;
    if (i > 0 && c[0] <= colours[3 * static_cast<size_t>(i - 1)]) return false;
  }
  return true;
}

// Text quoted for people: control characters and quotes escaped.
std::string Quoted(const std::string &text) {
  std::string out = "\"";
  for (const char byte : text) {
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
  size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c <= 0xDF ? 2 : 0;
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
  const Arguments parsed =
      ParseArguments("info", args, 1, "give one GIF file", [&](const std::string &arg, size_t *) {
        if (arg != "--json") return false;
        json = true;
        return true;
      });
  if (parsed.help) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  const std::vector<std::string> &files = parsed.files;
  const std::string &path = files[0];
  const std::string version = Version(path);

  std::optional<rasgif::Palette> colours;
  std::string comment;
  IffImageInfo info{};
  try {
    rasgif::Reader reader(path);
    info = reader.Info();
    reader.SetLineFormat(LINE_INDEX);
    colours = reader.Colours();
    comment = reader.Comment();
    // Every row, one at a time, to find damaged data.
    std::vector<uint8_t> row(static_cast<size_t>(info.width));
    for (int32_t y = 0; y < info.height; ++y) reader.ReadRow(row);
    // The image is sound; a failure now comes from the walk over the rest of
    // the file that gathered the comment.
    try {
      reader.Close();
    } catch (const rasgif::Error &error) {
      throw Failure(kExitDamaged, path + ": damaged GIF after its first image: " + error.meaning() +
                                      " (" + error.name() + ")");
    }
  } catch (const rasgif::Error &error) {
    throw GifReadFailure(path, error);
  }
  const int32_t entries = colours ? 1 << info.bitsPerPixel : 0;
  const bool ramp = colours && GrayRamp(*colours, entries);

  if (json) {
    std::printf(
        "{\"file\": %s, \"width\": %d, \"height\": %d, \"version\": %s, \"bitsPerPixel\": %d, "
        "\"imageType\": \"%s\", \"interlaced\": %s, ",
        Json(path).c_str(), info.width, info.height, Json(version).c_str(), info.bitsPerPixel,
        TypeName(info.imageType), info.interlace ? "true" : "false");
    if (colours) {
      std::printf("\"colourTable\": {\"entries\": %d, \"grayRamp\": %s}, ", entries,
                  ramp ? "true" : "false");
    } else {
      std::printf("\"colourTable\": null, ");
    }
    std::printf("\"comment\": %s}\n", comment.empty() ? "null" : Json(comment).c_str());
  } else {
    std::printf("file: %s\n", path.c_str());
    std::printf("size: %d x %d\n", info.width, info.height);
    std::printf("version: %s\n", version.c_str());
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
  }
  return kExitOk;
}

}  // namespace tool
