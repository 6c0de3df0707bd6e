// rasgif encode: a PNG or PNM picture as a GIF, with exactly its colours.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/tool.h"

namespace tool {
namespace {

const char kHelp[] =
    "usage: rasgif encode IN.png|IN.ppm|IN.pgm|IN.pbm|IN.pam OUT.gif [--comment TEXT]\n"
    "\n"
    "Writes a picture as a GIF of the smallest depth that holds its colours,\n"
    "with exactly those colours: palette, gray and black-and-white pictures, and\n"
    "RGB pictures of at most 256 distinct colours. Pictures with more colours,\n"
    "with transparency, or with samples that 8 bits cannot hold exactly are\n"
    "refused; nothing is ever quantized. Nothing is written when the command\n"
    "fails.\n"
    "\n"
    "  --comment TEXT   put TEXT in a comment extension (the file becomes GIF89a)\n";

// The image for the writer: depth, colour table of 2^depth entries and one
// index per pixel.
struct GifImage {
  int32_t depth = 1;
  int32_t imageType = IMG_PALETTE;
  std::vector<uint8_t> colours;
  std::vector<uint8_t> indices;
};

int32_t DepthFor(size_t colours) {
  int32_t depth = 1;
  while ((size_t{1} << depth) < colours) ++depth;
  return depth;
}

uint32_t Packed(const uint8_t *rgb) {
  return uint32_t{rgb[0]} << 16 | uint32_t{rgb[1]} << 8 | rgb[2];
}

// Adds a colour to a sorted set; false once the set would pass 256.
bool AddColour(std::vector<uint32_t> *set, uint32_t colour) {
  const auto at = std::lower_bound(set->begin(), set->end(), colour);
  if (at != set->end() && *at == colour) return true;
  if (set->size() == 256) return false;
  set->insert(at, colour);
  return true;
}

// The colour table of a set of colours, 2^depth entries, in set order; the
// entries past the set are black.
std::vector<uint8_t> TableOf(const std::vector<uint32_t> &set, int32_t depth) {
  std::vector<uint8_t> table(size_t{3} << depth, 0);
  for (size_t i = 0; i < set.size(); ++i) {
    table[3 * i] = static_cast<uint8_t>(set[i] >> 16);
    table[3 * i + 1] = static_cast<uint8_t>(set[i] >> 8);
    table[3 * i + 2] = static_cast<uint8_t>(set[i]);
  }
  return table;
}

size_t IndexIn(const std::vector<uint32_t> &set, uint32_t colour) {
  return static_cast<size_t>(std::lower_bound(set.begin(), set.end(), colour) - set.begin());
}

// Chooses depth, table and indices. A palette picture keeps its table and
// indices when they already need no more bits than its colours; a picture
// whose colours are all gray levels below 2^depth gets the identity ramp
// (index = level, which readers report as a gray image); any other gets
// its distinct colours in ascending order.
GifImage ToGif(const Picture &picture, const std::string &name) {
  GifImage image;
  const size_t pixels = static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height);
  std::vector<uint32_t> set;
  const auto tooMany = [&]() {
    return Failure(kExitUnsupported,
                   name +
                       ": has more than 256 distinct colours, more than a GIF can hold "
                       "(reduce the colours first)");
  };

  // The distinct colours go into set, as packed red, green, blue values in
  // ascending order; a palette picture counts the entries its pixels use.
  std::vector<uint32_t> entryColour;  // palette pictures: the colour of each entry
  size_t highestIndex = 0;
  if (picture.indexed()) {
    std::vector<bool> used(256, false);
    for (uint8_t index : picture.samples) used[index] = true;
    for (size_t i = 0; i < picture.palette.size() / 3; ++i) {
      entryColour.push_back(Packed(&picture.palette[3 * i]));
      if (used[i]) {
        highestIndex = i;
        AddColour(&set, entryColour.back());
      }
    }
  } else {
    const int channels = picture.channels;
    uint32_t last = 0xFFFFFFFF;
    for (size_t i = 0; i < pixels; ++i) {
      const uint8_t *s = &picture.samples[i * static_cast<size_t>(channels)];
      const uint32_t colour = channels == 1 ? uint32_t{s[0]} * 0x010101u : Packed(s);
      if (colour != last && !AddColour(&set, colour)) throw tooMany();
      last = colour;
    }
  }
  image.depth = DepthFor(set.size());

  bool gray = true;
  for (uint32_t colour : set) gray = gray && colour % 0x010101u == 0;  // red = green = blue
  const uint32_t highestLevel = set.empty() ? 0 : (set.back() & 0xFF);
  const bool keepIndices = picture.indexed() && DepthFor(highestIndex + 1) == image.depth;
  const bool identity = !keepIndices && gray && highestLevel < (uint32_t{1} << image.depth);

  image.indices.resize(pixels);
  if (keepIndices) {
    image.colours.assign(size_t{3} << image.depth, 0);
    const size_t kept = std::min(picture.palette.size(), image.colours.size());
    std::copy(picture.palette.begin(), picture.palette.begin() + static_cast<long>(kept),
              image.colours.begin());
    image.indices = picture.samples;
  } else if (identity) {
    image.colours.resize(size_t{3} << image.depth);
    for (size_t i = 0; i < image.colours.size(); ++i)
      image.colours[i] = static_cast<uint8_t>(i / 3);
    for (size_t i = 0; i < pixels; ++i) {
      const uint32_t colour = picture.indexed()       ? entryColour[picture.samples[i]]
                              : picture.channels == 1 ? picture.samples[i]
                                                      : picture.samples[3 * i];
      image.indices[i] = static_cast<uint8_t>(colour & 0xFF);
    }
  } else {
    image.colours = TableOf(set, image.depth);
    if (picture.indexed()) {
      std::vector<uint8_t> map(entryColour.size());
      for (size_t i = 0; i < map.size(); ++i)
        map[i] = static_cast<uint8_t>(IndexIn(set, entryColour[i]));
      for (size_t i = 0; i < pixels; ++i) image.indices[i] = map[picture.samples[i]];
    } else {
      const int channels = picture.channels;
      for (size_t i = 0; i < pixels; ++i) {
        const uint8_t *s = &picture.samples[i * static_cast<size_t>(channels)];
        const uint32_t colour = channels == 1 ? uint32_t{s[0]} * 0x010101u : Packed(s);
        image.indices[i] = static_cast<uint8_t>(IndexIn(set, colour));
      }
    }
  }

  // The identity ramp is what readers call a gray image.
  bool ramp = true;
  for (size_t i = 0; i < image.colours.size(); ++i) ramp = ramp && image.colours[i] == i / 3;
  image.imageType = image.depth == 1 ? IMG_BILEVEL : ramp ? IMG_GRAY : IMG_PALETTE;
  return image;
}

}  // namespace

int RunEncode(const std::vector<std::string> &args) {
  std::string comment;
  const Arguments parsed = ParseArguments(
      "encode", args, 2, "give IN and OUT.gif", [&](const std::string &arg, size_t *next) {
        if (arg == "--comment") {
          if (*next + 1 == args.size()) throw Failure(kExitUsage, "encode: --comment needs a TEXT");
          comment = args[++*next];
        } else if (arg.rfind("--comment=", 0) == 0) {
          comment = arg.substr(10);
        } else {
          return false;
        }
        return true;
      });
  if (parsed.help) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  const std::vector<std::string> &files = parsed.files;
  const std::string &in = files[0];
  const std::string &out = files[1];

  const Picture picture = ReadPicture(in);
  if (picture.width > 65535 || picture.height > 65535) {
    throw Failure(kExitUnsupported, in + ": " + std::to_string(picture.width) + " x " +
                                        std::to_string(picture.height) +
                                        " is larger than a GIF can be (65535 x 65535)");
  }
  const GifImage image = ToGif(picture, in);

  OutputFile output(out);
  try {
    rasgif::Description description;
    description.width = picture.width;
    description.height = picture.height;
    description.imageType = image.imageType;
    description.bitsPerPixel = image.depth;
    rasgif::Writer writer(output.temporaryPath(), description);
    writer.SetLineFormat(LINE_INDEX);
    writer.SetPalette(image.colours);
    if (!comment.empty()) writer.SetComment(comment);
    writer.WriteRows(picture.height, image.indices);
    writer.Close();
  } catch (const rasgif::Error &error) {
    throw Failure(kExitCannotWrite,
                  out + ": cannot be written: " + error.meaning() + " (" + error.name() + ")");
  }
  output.Commit();
  return kExitOk;
}

}  // namespace tool
