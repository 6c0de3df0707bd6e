// The rasgif command-line tool: what its commands share.
#ifndef RASGIF_TOOLS_TOOL_H
#define RASGIF_TOOLS_TOOL_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "interface/rasgif.hpp"

namespace tool {

// Exit codes, one per kind of failure.
enum Exit : int {
  kExitOk = 0,
  kExitFailed = 1,       // anything else (storage exhausted, ...)
  kExitUsage = 2,        // bad arguments
  kExitCannotRead = 3,   // the input is missing or cannot be read
  kExitNotAPicture = 4,  // the input is not a GIF (info, decode) or not a PNG/PNM (encode)
  kExitDamaged = 5,      // the input is damaged or ends early
  kExitUnsupported = 6,  // the input cannot be turned into what was asked, exactly
  kExitCannotWrite = 7,  // the output cannot be written
};

// A failed command: the one-line message (without the program name) and the
// exit code. Commands throw it; main prints it.
class Failure : public std::runtime_error {
 public:
  Failure(int exitCode, const std::string &message)
      : std::runtime_error(message), exitCode_(exitCode) {}
  int exitCode() const noexcept { return exitCode_; }

 private:
  int exitCode_;
};

// The failure for a module error while reading the GIF named file.
Failure GifReadFailure(const std::string &file, const rasgif::Error &error);
// The failure for a system error (errno) on file, with an exit code.
Failure SystemFailure(int exitCode, const std::string &file, const char *what);
// Throws Failure(kExitCannotRead) with the system's reason when the file
// cannot be opened for reading; the module reports only that it cannot.
void CheckReadable(const std::string &path);

// A command's arguments split into files, with its options taken out. Each
// argument before "--" that starts with '-' is offered to takeOption, which
// takes it (and through *next the ones after it) and returns true, or
// returns false for an option it does not know: a usage failure naming it.
// --help and -h make `help` true and end the parse. `files` must come out
// fewest to most, else a usage failure with fileUsage.
struct Arguments {
  std::vector<std::string> files;
  bool help = false;
};
using OptionTaker = std::function<bool(const std::string &arg, size_t *next)>;
Arguments ParseArguments(const std::string &command, const std::vector<std::string> &args,
                         size_t fewest, size_t most, const std::string &fileUsage,
                         const OptionTaker &takeOption);
// For an option taker: true when arg is the option `name`, given as
// "name VALUE" (the value taken through *next) or "name=VALUE", with the
// value in *value; a usage failure "name needs what" when the value is
// missing.
bool OptionValue(const std::string &command, const std::string &arg, const std::string &name,
                 const std::string &what, const std::vector<std::string> &args, size_t *next,
                 std::string *value);

// The whole number an option's text gives, from lowest to highest; a usage
// failure "command: option takes a whole number from ... to ..., not TEXT"
// otherwise.
int32_t NumberOption(const std::string &command, const std::string &option, const std::string &text,
                     int32_t lowest, int32_t highest);

// Command entry points: argv holds the arguments after the command's name.
int RunInfo(const std::vector<std::string> &args);
int RunDecode(const std::vector<std::string> &args);
int RunEncode(const std::vector<std::string> &args);

// ---------------------------------------------------------------------------
// Pictures.

// The most pixels a picture may have here (2^30): beyond it storage for the
// whole image would be out of proportion, and damaged headers claim such
// sizes.
constexpr uint64_t kMostPixels = uint64_t{1} << 30;

// An image of 8-bit samples: with a palette, one index per pixel into it
// (red, green, blue triples); without, 1 sample (gray), 3 (red, green,
// blue) or, for pictures written with transparency, 4 (red, green, blue,
// alpha) per pixel.
struct Picture {
  int32_t width = 0;
  int32_t height = 0;
  int channels = 1;
  std::vector<uint8_t> samples;  // width * height * channels, rows top to bottom
  std::vector<uint8_t> palette;  // empty unless indexed
  // Pictures read: one byte per pixel, 1 where its alpha is below half (the
  // pixel is transparent in a GIF); empty when no pixel is.
  std::vector<uint8_t> transparent;
  bool indexed() const { return !palette.empty(); }
  size_t pixels() const { return static_cast<size_t>(width) * static_cast<size_t>(height); }
};

enum class PictureFormat { kPng, kPpm, kPgm, kPam };

// True when every pixel's colour is a gray (red, green and blue equal).
bool IsGray(const Picture &picture);

// The format for an output name by its extension; false when it has none of
// .png, .ppm, .pgm, .pam (in any case).
bool FormatForName(const std::string &name, PictureFormat *format);

// Reads a PNG or PNM picture (told apart by their first bytes). Samples of
// more than 8 bits and ranges other than 0 to 255 are rounded to the nearest
// 8-bit value; alpha is kept as Picture::transparent.
Picture ReadPicture(const std::string &path);
// Writes a picture in a format; a PGM needs gray colours and a PPM or PGM no
// alpha (checked by the caller). Throws Failure(kExitCannotWrite) for a
// failed write.
void WritePicture(const Picture &picture, PictureFormat format, std::FILE *out,
                  const std::string &name);

// PNG through libpng: an indexed picture becomes a palette PNG, others gray,
// RGB or RGBA. ReadPng returns 8-bit samples, or an indexed picture for a
// palette PNG.
Picture ReadPng(std::FILE *in, const std::string &name);
void WritePng(const Picture &picture, std::FILE *out, const std::string &name);

// A picture's colours reduced to at most maxColours entries (2 to 256) by
// libimagequant, with Floyd-Steinberg dithering when dither is set. rgba
// holds 4 bytes a pixel, alpha 0 (transparent) or 255. The table has 4
// bytes an entry; the entry of transparent pixels has alpha 0.
struct Quantised {
  std::vector<uint8_t> table;
  std::vector<uint8_t> indices;
};
Quantised Quantise(const std::vector<uint8_t> &rgba, int32_t width, int32_t height, int maxColours,
                   bool dither, const std::string &name);

// ---------------------------------------------------------------------------
// Output files that appear whole or not at all.

// A temporary file beside the output; Commit() renames it over the output,
// and without Commit() it is removed.
class OutputFile {
 public:
  explicit OutputFile(const std::string &path);
  ~OutputFile();
  OutputFile(const OutputFile &) = delete;
  OutputFile &operator=(const OutputFile &) = delete;

  const std::string &temporaryPath() const { return temporary_; }
  // The temporary file opened for writing by stdio (opened on first use).
  std::FILE *stream();
  // Closes the temporary file (a failed write shows here); Commit() then
  // only renames it.
  void Close();
  void Commit();

 private:
  std::string path_;
  std::string temporary_;
  std::FILE *stream_ = nullptr;
  bool committed_ = false;
};

}  // namespace tool

#endif
