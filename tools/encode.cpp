// rasgif encode: a PNG or PNM picture as a GIF, with exactly its colours.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tools/tool.h"

namespace tool {
namespace {

const char kHelp[] =
    "usage: rasgif encode IN... OUT.gif [--colors N] [--dither | --no-dither]\n"
    "                     [--delay CS] [--loop N] [--comment TEXT]\n"
    "\n"
    "Writes pictures (PNG, PPM, PGM, PBM or PAM) as a GIF. A picture of at most\n"
    "N distinct colours (256 unless --colors says) is written with exactly\n"
    "those colours, at the smallest depth that holds them; one with more has\n"
    "its colours reduced to N by libimagequant, dithered. Pixels whose alpha\n"
    "is below half become transparent (one entry of the table is kept for\n"
    "them). Several pictures of one size make an animation, one image each,\n"
    "looping forever unless --loop says; an image gets a colour table of its\n"
    "own only where the first one's does not hold its colours. Nothing is\n"
    "written when the command fails.\n"
    "\n"
    "  --colors N       at most N colours, 2 to 256 (default 256)\n"
    "  --dither         Floyd-Steinberg dithering when colours are reduced (default)\n"
    "  --no-dither      map each pixel to its nearest colour instead\n"
    "  --delay CS       show each image for CS hundredths of a second, 0 to 65535\n"
    "                   (default 10 in an animation)\n"
    "  --loop N         play an animation N + 1 times, 0 for ever (default), 0 to 65535\n"
    "  --comment TEXT   put TEXT in a comment extension (the file becomes GIF89a)\n";

// What the options ask for.
struct Settings {
  int maxColours = 256;
  bool dither = true;
  int32_t delay = -1;  // -1: not given
  int32_t loop = -1;   // -1: not given
  std::string comment;
};

// The image for the writer: depth, colour table of 2^depth entries (the
// first `used` of them colours of the picture), one index per pixel, and the
// index kept for transparent pixels (-1 for none).
struct GifImage {
  int32_t depth = 1;
  int32_t imageType = IMG_PALETTE;
  std::vector<uint8_t> colours;
  std::vector<uint8_t> indices;
  size_t used = 0;
  int32_t transparent = -1;
  bool local = false;  // an image after the first with a table of its own
};

int32_t DepthFor(size_t colours) {
  int32_t depth = 1;
  while ((size_t{1} << depth) < colours) ++depth;
  return depth;
}

uint32_t Packed(const uint8_t *rgb) {
  return uint32_t{rgb[0]} << 16 | uint32_t{rgb[1]} << 8 | rgb[2];
}

// Adds a colour to a sorted set; false once the set would pass limit.
bool AddColour(std::vector<uint32_t> *set, uint32_t colour, size_t limit) {
  const auto at = std::lower_bound(set->begin(), set->end(), colour);
  if (at != set->end() && *at == colour) return true;
  if (set->size() >= limit) return false;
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

// The colour of pixel i, packed red, green, blue.
uint32_t ColourOf(const Picture &picture, size_t i) {
  if (picture.indexed())
    return Packed(&picture.palette[3 * static_cast<size_t>(picture.samples[i])]);
  const uint8_t *s = &picture.samples[i * static_cast<size_t>(picture.channels)];
  return picture.channels == 1 ? uint32_t{s[0]} * 0x010101u : Packed(s);
}

// Chooses depth, table and indices for a picture of at most 256 colours,
// none transparent. A palette picture keeps its table and indices when they
// already need no more bits than its colours; a picture whose colours are
// all gray levels below 2^depth gets the identity ramp (index = level, which
// readers report as a gray image); any other gets its distinct colours in
// ascending order.
GifImage ExactImage(const Picture &picture, const std::vector<uint32_t> &set, size_t highestIndex) {
  GifImage image;
  const size_t pixels = picture.pixels();
  image.depth = DepthFor(set.size());
  image.used = set.size();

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
    image.used = kept / 3;
  } else if (identity) {
    image.colours.resize(size_t{3} << image.depth);
    for (size_t i = 0; i < image.colours.size(); ++i)
      image.colours[i] = static_cast<uint8_t>(i / 3);
    for (size_t i = 0; i < pixels; ++i)
      image.indices[i] = static_cast<uint8_t>(ColourOf(picture, i) & 0xFF);
    image.used = size_t{1} << image.depth;
  } else {
    image.colours = TableOf(set, image.depth);
    if (picture.indexed()) {
      std::vector<uint8_t> map(picture.palette.size() / 3);
      for (size_t i = 0; i < map.size(); ++i)
        map[i] = static_cast<uint8_t>(IndexIn(set, Packed(&picture.palette[3 * i])));
      for (size_t i = 0; i < pixels; ++i) image.indices[i] = map[picture.samples[i]];
    } else {
      for (size_t i = 0; i < pixels; ++i)
        image.indices[i] = static_cast<uint8_t>(IndexIn(set, ColourOf(picture, i)));
    }
  }

  // The identity ramp is what readers call a gray image.
  bool ramp = true;
  for (size_t i = 0; i < image.colours.size(); ++i) ramp = ramp && image.colours[i] == i / 3;
  image.imageType = image.depth == 1 ? IMG_BILEVEL : ramp ? IMG_GRAY : IMG_PALETTE;
  return image;
}

// The exact colours of a picture with transparent pixels: its distinct
// opaque colours in ascending order, then the entry kept for transparency.
GifImage ExactTransparentImage(const Picture &picture, const std::vector<uint32_t> &set) {
  GifImage image;
  image.depth = DepthFor(set.size() + 1);
  image.colours = TableOf(set, image.depth);
  image.used = set.size() + 1;
  image.transparent = static_cast<int32_t>(set.size());
  image.indices.resize(picture.pixels());
  for (size_t i = 0; i < image.indices.size(); ++i) {
    image.indices[i] = picture.transparent[i] != 0
                           ? static_cast<uint8_t>(image.transparent)
                           : static_cast<uint8_t>(IndexIn(set, ColourOf(picture, i)));
  }
  image.imageType = image.depth == 1 ? IMG_BILEVEL : IMG_PALETTE;
  return image;
}

// A picture of more colours than the settings allow, reduced by
// libimagequant. Transparent pixels go in with alpha 0, so that one entry of
// the table is theirs.
GifImage QuantisedImage(const Picture &picture, const Settings &settings, const std::string &name) {
  const size_t pixels = picture.pixels();
  std::vector<uint8_t> rgba(4 * pixels);
  for (size_t i = 0; i < pixels; ++i) {
    const uint32_t colour = ColourOf(picture, i);
    const bool clear = !picture.transparent.empty() && picture.transparent[i] != 0;
    rgba[4 * i] = static_cast<uint8_t>(colour >> 16);
    rgba[4 * i + 1] = static_cast<uint8_t>(colour >> 8);
    rgba[4 * i + 2] = static_cast<uint8_t>(colour);
    rgba[4 * i + 3] = clear ? 0 : 255;
  }
  Quantised quantised =
      Quantise(rgba, picture.width, picture.height, settings.maxColours, settings.dither, name);

  GifImage image;
  const size_t entries = quantised.table.size() / 4;
  image.depth = DepthFor(entries);
  image.used = entries;
  image.colours.assign(size_t{3} << image.depth, 0);
  // Entries below half alpha are all the transparent one: the first of them.
  std::vector<uint8_t> map(256);
  for (size_t i = 0; i < entries; ++i) {
    const uint8_t *c = &quantised.table[4 * i];
    map[i] = static_cast<uint8_t>(i);
    if (c[3] < 128) {
      if (image.transparent < 0) image.transparent = static_cast<int32_t>(i);
      map[i] = static_cast<uint8_t>(image.transparent);
      continue;
    }
    std::copy(c, c + 3, &image.colours[3 * i]);
  }
  image.indices = std::move(quantised.indices);
  for (uint8_t &index : image.indices) index = map[index];
  image.imageType = image.depth == 1 ? IMG_BILEVEL : IMG_PALETTE;
  return image;
}

// Depth, table and indices for a picture: exact when its colours (and the
// entry for transparency) fit the settings' count, else reduced.
GifImage ToGif(const Picture &picture, const Settings &settings, const std::string &name) {
  const bool transparency = !picture.transparent.empty();
  const size_t limit = static_cast<size_t>(settings.maxColours) - (transparency ? 1 : 0);
  // The distinct colours go into set, as packed red, green, blue values in
  // ascending order; a palette picture counts the entries its pixels use.
  std::vector<uint32_t> set;
  size_t highestIndex = 0;
  bool fits = true;
  if (picture.indexed() && !transparency) {
    std::vector<bool> used(256, false);
    for (uint8_t index : picture.samples) used[index] = true;
    for (size_t i = 0; i < picture.palette.size() / 3 && fits; ++i) {
      if (used[i]) {
        highestIndex = i;
        fits = AddColour(&set, Packed(&picture.palette[3 * i]), limit);
      }
    }
  } else {
    uint32_t last = 0xFFFFFFFF;
    for (size_t i = 0; i < picture.pixels() && fits; ++i) {
      if (transparency && picture.transparent[i] != 0) continue;
      const uint32_t colour = ColourOf(picture, i);
      if (colour != last) fits = AddColour(&set, colour, limit);
      last = colour;
    }
  }
  if (!fits) return QuantisedImage(picture, settings, name);
  return transparency ? ExactTransparentImage(picture, set)
                      : ExactImage(picture, set, highestIndex);
}

// The image of a later picture through the first image's table, when that
// table holds every opaque colour of it and has an entry its transparent
// pixels can take (the first image's transparent one, or one it leaves
// free); false when the picture needs a table of its own.
bool ThroughTable(const Picture &picture, const GifImage &first, GifImage *image) {
  const size_t entries = size_t{1} << first.depth;
  std::vector<std::pair<uint32_t, uint8_t>> byColour;  // the first index of each colour
  for (size_t i = 0; i < entries; ++i) {
    if (static_cast<int32_t>(i) == first.transparent) continue;
    byColour.emplace_back(Packed(&first.colours[3 * i]), static_cast<uint8_t>(i));
  }
  std::stable_sort(byColour.begin(), byColour.end(),
                   [](const auto &a, const auto &b) { return a.first < b.first; });
  int32_t transparent = first.transparent;
  if (transparent < 0 && first.used < entries) transparent = static_cast<int32_t>(first.used);

  image->indices.resize(picture.pixels());
  uint32_t lastColour = 0xFFFFFFFF;
  uint8_t lastIndex = 0;
  bool anyTransparent = false;
  for (size_t i = 0; i < picture.pixels(); ++i) {
    if (!picture.transparent.empty() && picture.transparent[i] != 0) {
      if (transparent < 0) return false;
      image->indices[i] = static_cast<uint8_t>(transparent);
      anyTransparent = true;
      continue;
    }
    const uint32_t colour = ColourOf(picture, i);
    if (colour != lastColour) {
      const auto at = std::lower_bound(
          byColour.begin(), byColour.end(), colour,
          [](const std::pair<uint32_t, uint8_t> &entry, uint32_t c) { return entry.first < c; });
      if (at == byColour.end() || at->first != colour) return false;
      lastColour = colour;
      lastIndex = at->second;
    }
    image->indices[i] = lastIndex;
  }
  image->depth = first.depth;
  image->imageType = first.imageType;
  image->transparent = anyTransparent ? transparent : -1;
  return true;
}

}  // namespace

int RunEncode(const std::vector<std::string> &args) {
  Settings settings;
  const Arguments parsed = ParseArguments(
      "encode", args, 2, SIZE_MAX, "give IN and OUT.gif",
      [&](const std::string &arg, size_t *next) {
        std::string value;
        if (arg == "--dither" || arg == "--no-dither") {
          settings.dither = arg == "--dither";
        } else if (OptionValue("encode", arg, "--comment", "a TEXT", args, next, &value)) {
          settings.comment = value;
        } else if (OptionValue("encode", arg, "--colors", "a number N", args, next, &value)) {
          settings.maxColours = NumberOption("encode", "--colors", value, 2, 256);
        } else if (OptionValue("encode", arg, "--delay", "a number CS", args, next, &value)) {
          settings.delay = NumberOption("encode", "--delay", value, 0, 65535);
        } else if (OptionValue("encode", arg, "--loop", "a number N", args, next, &value)) {
          settings.loop = NumberOption("encode", "--loop", value, 0, 65535);
        } else {
          return false;
        }
        return true;
      });
  if (parsed.help) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  const std::vector<std::string> ins(parsed.files.begin(), parsed.files.end() - 1);
  const std::string &out = parsed.files.back();

  std::vector<Picture> pictures;
  for (const std::string &in : ins) {
    pictures.push_back(ReadPicture(in));
    const Picture &picture = pictures.back();
    if (picture.width > 65535 || picture.height > 65535) {
      throw Failure(kExitUnsupported, in + ": " + std::to_string(picture.width) + " x " +
                                          std::to_string(picture.height) +
                                          " is larger than a GIF can be (65535 x 65535)");
    }
    if (picture.width != pictures[0].width || picture.height != pictures[0].height) {
      throw Failure(kExitUnsupported, in + ": " + std::to_string(picture.width) + " x " +
                                          std::to_string(picture.height) + " is not the size of " +
                                          ins[0] + " (" + std::to_string(pictures[0].width) +
                                          " x " + std::to_string(pictures[0].height) +
                                          "); an animation's pictures share one");
    }
  }
  std::vector<GifImage> images;
  for (size_t i = 0; i < pictures.size(); ++i) {
    GifImage image;
    if (i == 0 || !ThroughTable(pictures[i], images[0], &image)) {
      image = ToGif(pictures[i], settings, ins[i]);
      image.local = i > 0;
    }
    images.push_back(std::move(image));
  }

  // A single opaque picture without timing options gets no frame
  // information: the file is the one it always was. In an animation with
  // transparency every image is cleared before the next, so that each shows
  // as its own picture.
  const bool animation = images.size() > 1;
  bool transparency = false;
  for (const GifImage &image : images) transparency = transparency || image.transparent >= 0;
  const bool frames = animation || transparency || settings.delay >= 0 || settings.loop >= 0;
  IffFrameInfo frame{};
  frame.delay = settings.delay >= 0 ? settings.delay : animation ? 10 : 0;
  frame.disposal = !animation ? 0 : transparency ? 2 : 1;
  frame.loopCount = settings.loop >= 0 ? settings.loop : animation ? 0 : -1;

  OutputFile output(out);
  try {
    const auto describe = [&](const GifImage &image) {
      rasgif::Description description;
      description.width = pictures[0].width;
      description.height = pictures[0].height;
      description.imageType = image.imageType;
      description.bitsPerPixel = image.depth;
      return description;
    };
    rasgif::Writer writer(output.temporaryPath(), describe(images[0]));
    writer.SetLineFormat(LINE_INDEX);
    writer.SetPalette(images[0].colours);
    if (!settings.comment.empty()) writer.SetComment(settings.comment);
    for (size_t i = 0; i < images.size(); ++i) {
      const GifImage &image = images[i];
      if (i > 0) {
        writer.NextImage(describe(image));
        if (image.local) writer.SetPalette(image.colours);
      }
      if (frames) {
        frame.transparent = image.transparent;
        writer.SetFrameInfo(frame);
      }
      writer.WriteRows(pictures[0].height, image.indices);
    }
    writer.Close();
  } catch (const rasgif::Error &error) {
    throw Failure(kExitCannotWrite,
                  out + ": cannot be written: " + error.meaning() + " (" + error.name() + ")");
  }
  output.Commit();
  return kExitOk;
}

}  // namespace tool
