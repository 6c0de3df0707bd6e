// rasgif decode: the first image of a GIF as a PNG or PNM picture, through
// its colour table, rows in display order.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/tool.h"

namespace tool {
namespace {

const char kHelp[] =
    "usage: rasgif decode IN.gif OUT.png|OUT.ppm|OUT.pgm|OUT.pam\n"
    "\n"
    "Writes the first image of a GIF as a picture, in the format the output's\n"
    "extension names: PNG (a palette PNG with the GIF's colour table), PPM\n"
    "(RGB), PGM (gray; only for images whose colours are all gray) or PAM\n"
    "(gray or RGB). Interlaced images are put in display order. Nothing is\n"
    "written when the command fails.\n";

// The stored row that each display row comes from. An interlaced image
// stores rows 0, 8, 16, ...; then 4, 12, ...; then 2, 6, ...; then 1, 3, ....
std::vector<int32_t> StoredRowOf(int32_t height, bool interlaced) {
  std::vector<int32_t> storedOf(static_cast<size_t>(height));
  int32_t stored = 0;
  if (!interlaced) {
    for (int32_t y = 0; y < height; ++y) storedOf[static_cast<size_t>(y)] = y;
    return storedOf;
  }
  static const int32_t kPasses[4][2] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
  for (const auto &pass : kPasses) {
    for (int32_t y = pass[0]; y < height; y += pass[1]) storedOf[static_cast<size_t>(y)] = stored++;
  }
  return storedOf;
}

// The table the module's writer gives a file without one: black and white
// at 1 bit, else a gray ramp from 0 to 255.
std::vector<uint8_t> DefaultColours(int32_t depth) {
  const int32_t entries = 1 << depth;
  std::vector<uint8_t> colours;
  for (int32_t i = 0; i < entries; ++i)
    colours.insert(colours.end(), 3, static_cast<uint8_t>(i * 255 / (entries - 1)));
  return colours;
}

}  // namespace

int RunDecode(const std::vector<std::string> &args) {
  const Arguments parsed = ParseArguments("decode", args, 2, "give IN.gif and OUT",
                                          [](const std::string &, size_t *) { return false; });
  if (parsed.help) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  const std::vector<std::string> &files = parsed.files;
  const std::string &in = files[0];
  const std::string &out = files[1];
  PictureFormat format{};
  if (!FormatForName(out, &format)) {
    throw Failure(kExitUsage, "decode: " + out + ": name the output .png, .ppm, .pgm or .pam");
  }

  CheckReadable(in);
  Picture picture;
  try {
    rasgif::Reader reader(in);
    reader.SetLineFormat(LINE_INDEX);
    picture.width = reader.Width();
    picture.height = reader.Height();
    const int32_t depth = reader.BitsPerPixel();
    const std::optional<rasgif::Palette> colours = reader.Colours();
    if (colours) {
      picture.palette.assign(colours->begin(), colours->begin() + (3 << depth));
    } else {
      picture.palette = DefaultColours(depth);
    }
    // The whole image is held at once: refuse sizes no real GIF has before
    // setting storage aside (a tiny damaged file may claim 65535 x 65535).
    if (static_cast<uint64_t>(picture.width) * static_cast<uint64_t>(picture.height) >
        kMostPixels) {
      throw Failure(kExitUnsupported, in + ": " + std::to_string(picture.width) + " x " +
                                          std::to_string(picture.height) +
                                          " pixels is more than rasgif decodes (2^30)");
    }
    const std::vector<uint8_t> stored = reader.ReadImage();
    reader.Close();
    // Display order. Indices past the table occur only in damaged files;
    // they are taken as index 0.
    const std::vector<int32_t> storedOf = StoredRowOf(picture.height, reader.Interlaced());
    const auto width = static_cast<size_t>(picture.width);
    const auto entries = static_cast<uint8_t>((1 << depth) - 1);
    picture.samples.resize(stored.size());
    for (size_t y = 0; y < storedOf.size(); ++y) {
      const uint8_t *from = &stored[width * static_cast<size_t>(storedOf[y])];
      uint8_t *to = &picture.samples[width * y];
      for (size_t x = 0; x < width; ++x) to[x] = from[x] <= entries ? from[x] : 0;
    }
  } catch (const rasgif::Error &error) {
    throw GifReadFailure(in, error);
  }
  if (format == PictureFormat::kPgm && !IsGray(picture)) {
    throw Failure(kExitUnsupported,
                  in + ": has colours that are not gray; write .ppm, .pam or .png instead");
  }
  OutputFile output(out);
  WritePicture(picture, format, output.stream(), out);
  output.Commit();
  return kExitOk;
}

}  // namespace tool
