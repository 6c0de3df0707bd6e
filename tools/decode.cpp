// rasgif decode: an image of a GIF as a PNG or PNM picture: the logical
// screen as a browser shows it while that image is displayed.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tools/tool.h"

namespace tool {
namespace {

const char kHelp[] =
    "usage: rasgif decode IN.gif OUT.png|OUT.ppm|OUT.pgm|OUT.pam [--frame N | --all]\n"
    "\n"
    "Writes the logical screen of a GIF as a picture once image N (from 0,\n"
    "default 0) is drawn: the images before it drawn in turn on a screen that\n"
    "starts transparent, each clipped to the screen, honouring transparency\n"
    "and disposal as web browsers do. The format follows the output's\n"
    "extension: PNG (a palette PNG with the GIF's colour table when every\n"
    "pixel is opaque and from one table, else RGB, or RGBA where pixels are\n"
    "transparent), PPM (RGB), PGM (gray; only when all colours are gray) or\n"
    "PAM (gray or RGB, with alpha where pixels are transparent). Interlaced\n"
    "images are put in display order. Nothing is written when the command\n"
    "fails.\n"
    "\n"
    "  --frame N   the screen once image N is drawn\n"
    "  --all       every image's screen: OUT holds one number conversion,\n"
    "              %d, %5d or %05d (frame-%03d.png gives frame-000.png, ...)\n";

// The most pixels a screen may have (2^28, 16384 x 16384): the canvas holds
// five bytes a pixel, and damaged headers claim screens of 65535 x 65535.
constexpr uint64_t kMostScreenPixels = uint64_t{1} << 28;

// An output name pattern of --all: the text around one %d conversion (with
// an optional 0 flag and width); "%%" stands for "%".
struct NamePattern {
  std::string before, after;
  bool zeros = false;
  int width = 0;

  std::string NameFor(int32_t number) const {
    std::string digits = std::to_string(number);
    if (digits.size() < static_cast<size_t>(width))
      digits.insert(0, static_cast<size_t>(width) - digits.size(), zeros ? '0' : ' ');
    return before + digits + after;
  }
};

// Reads the pattern by hand: it is never handed to printf.
NamePattern ParsePattern(const std::string &text) {
  const auto refuse = [&](const std::string &why) {
    return Failure(kExitUsage, "decode: --all: " + text + ": " + why +
                                   " (name the frames like frame-%03d.png)");
  };
  NamePattern pattern;
  int conversions = 0;
  std::string *part = &pattern.before;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      *part += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '%') {
      *part += '%';
      ++i;
      continue;
    }
    size_t at = i + 1;
    const bool zeros = at < text.size() && text[at] == '0';
    if (zeros) ++at;
    int width = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && width < 100)
      width = width * 10 + (text[at++] - '0');
    if (at >= text.size() || text[at] != 'd' || width > 20) {
      throw refuse("only %d, %Nd and %0Nd conversions are understood");
    }
    if (++conversions > 1) throw refuse("more than one number conversion");
    pattern.zeros = zeros;
    pattern.width = width;
    part = &pattern.after;
    i = at;
  }
  if (conversions == 0) throw refuse("no %d conversion for the frame number");
  return pattern;
}

// The canvas as a picture: palette when every pixel is opaque and from one
// colour table (so that decode then encode gives the file back), RGB when
// opaque otherwise, RGBA with transparent pixels.
Picture PictureOf(const rasgif::Canvas &canvas) {
  Picture picture;
  picture.width = canvas.Width();
  picture.height = canvas.Height();
  const bool opaque = canvas.Opaque();
  if (opaque && canvas.OneTable()) {
    picture.palette = canvas.Table();
    picture.samples = canvas.Indices();
    return picture;
  }
  picture.channels = opaque ? 3 : 4;
  if (!opaque) {
    picture.samples = canvas.Rgba();
    return picture;
  }
  const std::vector<uint8_t> &rgba = canvas.Rgba();
  picture.samples.resize(picture.pixels() * 3);
  for (size_t i = 0; i < picture.pixels(); ++i) {
    for (size_t c = 0; c < 3; ++c) picture.samples[3 * i + c] = rgba[4 * i + c];
  }
  return picture;
}

}  // namespace

int RunDecode(const std::vector<std::string> &args) {
  int32_t frame = 0;
  bool all = false, frameGiven = false;
  const Arguments parsed = ParseArguments(
      "decode", args, 2, 2, "give IN.gif and OUT", [&](const std::string &arg, size_t *next) {
        std::string value;
        if (arg == "--all") {
          all = true;
        } else if (OptionValue("decode", arg, "--frame", "an image number N", args, next, &value)) {
          frame = NumberOption("decode", "--frame", value, 0, 65535);
          frameGiven = true;
        } else {
          return false;
        }
        return true;
      });
  if (parsed.help) {
    std::fputs(kHelp, stdout);
    return kExitOk;
  }
  if (all && frameGiven) throw Failure(kExitUsage, "decode: give --frame N or --all, not both");
  const std::string &in = parsed.files[0];
  const std::string &out = parsed.files[1];
  PictureFormat format{};
  if (!FormatForName(out, &format)) {
    throw Failure(kExitUsage, "decode: " + out + ": name the output .png, .ppm, .pgm or .pam");
  }
  const NamePattern pattern = all ? ParsePattern(out) : NamePattern{out, "", false, -1};

  CheckReadable(in);
  // Every output is complete in its temporary file before any is put in
  // place, so that a failure at any image leaves nothing behind.
  std::vector<std::unique_ptr<OutputFile>> outputs;
  std::vector<std::string> names;
  try {
    rasgif::Reader reader(in);
    rasgif::Frames frames(reader);
    if (static_cast<uint64_t>(frames.Width()) * static_cast<uint64_t>(frames.Height()) >
        kMostScreenPixels) {
      throw Failure(kExitUnsupported, in + ": a screen of " + std::to_string(frames.Width()) +
                                          " x " + std::to_string(frames.Height()) +
                                          " pixels is more than rasgif decodes (2^28)");
    }
    const int32_t count = all || frame > 0 ? frames.Count() : 1;
    if (frame >= count) {
      throw Failure(kExitUsage, "decode: " + in + " has " + std::to_string(count) + " image" +
                                    (count == 1 ? "" : "s") + ": --frame " + std::to_string(frame) +
                                    " is past the last");
    }
    for (int32_t image = all ? 0 : frame; image <= (all ? count - 1 : frame); ++image) {
      const Picture picture = PictureOf(frames.DrawTo(image));
      const bool alpha = !picture.indexed() && picture.channels == 4;
      if ((format == PictureFormat::kPgm || format == PictureFormat::kPpm) && alpha) {
        throw Failure(kExitUnsupported,
                      in + ": has transparent pixels; write .png or .pam instead");
      }
      if (format == PictureFormat::kPgm && !IsGray(picture)) {
        throw Failure(kExitUnsupported,
                      in + ": has colours that are not gray; write .ppm, .pam or .png instead");
      }
      names.push_back(all ? pattern.NameFor(image) : out);
      outputs.push_back(std::make_unique<OutputFile>(names.back()));
      WritePicture(picture, format, outputs.back()->stream(), names.back());
      outputs.back()->Close();  // an animation of thousands of images must not hold as many files
    }
    reader.Close();
  } catch (const rasgif::Error &error) {
    throw GifReadFailure(in, error);
  }
  for (const auto &output : outputs) output->Commit();
  return kExitOk;
}

}  // namespace tool
