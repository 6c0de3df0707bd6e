// PNG pictures through libpng. libpng reports errors by longjmp, so each
// function that calls it keeps its state in a record outside its own frame
// and holds nothing there that a jump could leave half-changed.
#include <png.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/tool.h"

namespace tool {
namespace {

struct PngState {
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::FILE *file = nullptr;
  char message[256] = {};
  // Reading: the rows as libpng gives them, and what they hold.
  std::vector<uint8_t> pixels;
  std::vector<png_bytep> rows;
  png_uint_32 width = 0, height = 0;
  int bitDepth = 0, colourType = 0, channels = 0;
  std::vector<uint8_t> palette;  // red, green, blue
  std::vector<uint8_t> paletteAlpha;
  bool colourKey = false;  // gray or RGB with a tRNS colour: turned into alpha
  bool tooLarge = false;   // refused for its size, before storage was set aside
};

void OnError(png_structp png, png_const_charp message) {
  auto *state = static_cast<PngState *>(png_get_error_ptr(png));
  std::snprintf(state->message, sizeof state->message, "%s", message);
  png_longjmp(png, 1);
}
void OnWarning(png_structp, png_const_charp) {}

// Reads the whole image into state; false with state->message on failure.
bool ReadInto(PngState *state) {
  if (setjmp(png_jmpbuf(state->png))) return false;
  png_init_io(state->png, state->file);
  png_read_info(state->png, state->info);
  int interlace = 0;
  png_get_IHDR(state->png, state->info, &state->width, &state->height, &state->bitDepth,
               &state->colourType, &interlace, nullptr, nullptr);
  if (state->width > 65535 || state->height > 65535) {
    state->tooLarge = true;
    png_error(state->png, "larger than a GIF can be (65535 x 65535)");
  }
  if (state->colourType == PNG_COLOR_TYPE_PALETTE) {
    png_colorp entries = nullptr;
    int count = 0;
    if (png_get_PLTE(state->png, state->info, &entries, &count) != 0) {
      for (int i = 0; i < count; ++i) {
        state->palette.push_back(entries[i].red);
        state->palette.push_back(entries[i].green);
        state->palette.push_back(entries[i].blue);
      }
    }
    png_bytep alpha = nullptr;
    int alphaCount = 0;
    if (png_get_tRNS(state->png, state->info, &alpha, &alphaCount, nullptr) != 0) {
      state->paletteAlpha.assign(alpha, alpha + alphaCount);
    }
    png_set_packing(state->png);  // one index per byte
  } else {
    if ((state->colourType & PNG_COLOR_MASK_COLOR) == 0 && state->bitDepth < 8) {
      png_set_expand_gray_1_2_4_to_8(state->png);
    }
    if (png_get_valid(state->png, state->info, PNG_INFO_tRNS) != 0) {
      state->colourKey = true;
      png_set_tRNS_to_alpha(state->png);
    }
  }
  (void)png_set_interlace_handling(state->png);
  png_read_update_info(state->png, state->info);
  state->channels = png_get_channels(state->png, state->info);
  state->bitDepth = png_get_bit_depth(state->png, state->info);
  if (static_cast<uint64_t>(state->width) * state->height > kMostPixels) {
    state->tooLarge = true;
    png_error(state->png, "more pixels than rasgif takes (2^30)");
  }
  const size_t rowBytes = png_get_rowbytes(state->png, state->info);
  state->pixels.resize(rowBytes * state->height);
  state->rows.resize(state->height);
  for (png_uint_32 y = 0; y < state->height; ++y) state->rows[y] = &state->pixels[rowBytes * y];
  png_read_image(state->png, state->rows.data());
  png_read_end(state->png, nullptr);
  return true;
}

[[noreturn]] void Unsupported(const std::string &name, const std::string &what) {
  throw Failure(kExitUnsupported, name + ": " + what);
}

// 8-bit samples from what libpng handed out: 16-bit samples rounded to the
// nearest 8-bit value (exact for multiples of 257), alpha kept as the pixels
// that are transparent.
Picture Samples(const PngState &state) {
  Picture picture;
  picture.width = static_cast<int32_t>(state.width);
  picture.height = static_cast<int32_t>(state.height);
  const auto channels = static_cast<size_t>(state.channels);
  const bool alpha = channels == 2 || channels == 4;
  picture.channels = channels >= 3 ? 3 : 1;
  const size_t count = picture.pixels() * channels;
  const bool wide = state.bitDepth == 16;
  picture.samples.reserve(picture.pixels() * static_cast<size_t>(picture.channels));
  if (alpha) picture.transparent.assign(picture.pixels(), 0);
  bool anyTransparent = false;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t eight =
        wide ? static_cast<uint8_t>(
                   ((state.pixels[2 * i] << 8 | state.pixels[2 * i + 1]) * 255 + 32767) / 65535)
             : state.pixels[i];
    if (alpha && i % channels == channels - 1) {
      if (eight < 128) {
        picture.transparent[i / channels] = 1;
        anyTransparent = true;
      }
      continue;
    }
    picture.samples.push_back(eight);
  }
  if (!anyTransparent) picture.transparent.clear();
  return picture;
}

// What WriteFrom writes: the picture, its PNG header values, its colours and
// its row pointers, all prepared before libpng is called.
struct PngJob {
  PngState *state;
  int bitDepth, colourType;
  const Picture *picture;
  std::vector<png_color> *colours;
  std::vector<png_bytep> *rows;
};

bool WriteFrom(PngJob *job) {
  PngState *state = job->state;
  if (setjmp(png_jmpbuf(state->png))) return false;
  png_init_io(state->png, state->file);
  png_set_IHDR(state->png, state->info, static_cast<png_uint_32>(job->picture->width),
               static_cast<png_uint_32>(job->picture->height), job->bitDepth, job->colourType,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (job->colourType == PNG_COLOR_TYPE_PALETTE) {
    png_set_PLTE(state->png, state->info, job->colours->data(),
                 static_cast<int>(job->colours->size()));
  }
  png_write_info(state->png, state->info);
  png_set_packing(state->png);  // indices are given one per byte
  png_write_image(state->png, job->rows->data());
  png_write_end(state->png, nullptr);
  return true;
}

}  // namespace

Picture ReadPng(std::FILE *in, const std::string &name) {
  PngState state;
  state.file = in;
  state.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, OnError, OnWarning);
  if (state.png != nullptr) state.info = png_create_info_struct(state.png);
  if (state.png == nullptr || state.info == nullptr) {
    png_destroy_read_struct(&state.png, &state.info, nullptr);
    throw Failure(kExitFailed, name + ": cannot be read: storage exhausted");
  }
  // The size is checked here, against what a GIF can hold, not by libpng.
  png_set_user_limits(state.png, 0x7FFFFFFF, 0x7FFFFFFF);
  const bool read = ReadInto(&state);
  png_destroy_read_struct(&state.png, &state.info, nullptr);
  if (!read) {
    if (state.tooLarge) {
      Unsupported(name, std::to_string(state.width) + " x " + std::to_string(state.height) +
                            " is " + state.message);
    }
    throw Failure(kExitDamaged, name + ": damaged PNG: " + state.message);
  }
  if (state.colourType != PNG_COLOR_TYPE_PALETTE) return Samples(state);

  Picture picture;
  picture.width = static_cast<int32_t>(state.width);
  picture.height = static_cast<int32_t>(state.height);
  picture.samples = std::move(state.pixels);
  picture.palette = std::move(state.palette);
  const size_t entries = picture.palette.size() / 3;
  bool anyTransparent = false;
  picture.transparent.assign(picture.pixels(), 0);
  for (size_t i = 0; i < picture.samples.size(); ++i) {
    const uint8_t index = picture.samples[i];
    if (index >= entries)
      throw Failure(kExitDamaged, name + ": damaged PNG: index past the palette");
    if (index < state.paletteAlpha.size() && state.paletteAlpha[index] < 128) {
      picture.transparent[i] = 1;
      anyTransparent = true;
    }
  }
  if (!anyTransparent) picture.transparent.clear();
  return picture;
}

void WritePng(const Picture &picture, std::FILE *out, const std::string &name) {
  // An indexed picture keeps its palette and indices; the bit depth is the
  // smallest of 1, 2, 4 and 8 that holds the palette's entries.
  int bitDepth = 8;
  int colourType = PNG_COLOR_TYPE_GRAY;
  const size_t entries = picture.palette.size() / 3;
  if (picture.indexed()) {
    colourType = PNG_COLOR_TYPE_PALETTE;
    bitDepth = entries <= 2 ? 1 : entries <= 4 ? 2 : entries <= 16 ? 4 : 8;
  } else if (picture.channels == 3) {
    colourType = PNG_COLOR_TYPE_RGB;
  } else if (picture.channels == 4) {
    colourType = PNG_COLOR_TYPE_RGB_ALPHA;
  }
  std::vector<png_color> colours(entries);
  for (size_t i = 0; i < entries; ++i) {
    colours[i] = {picture.palette[3 * i], picture.palette[3 * i + 1], picture.palette[3 * i + 2]};
  }
  const size_t rowBytes = static_cast<size_t>(picture.width) *
                          static_cast<size_t>(picture.indexed() ? 1 : picture.channels);
  std::vector<png_bytep> rows(static_cast<size_t>(picture.height));
  for (size_t y = 0; y < rows.size(); ++y) {
    rows[y] = const_cast<png_bytep>(picture.samples.data() + rowBytes * y);
  }

  PngState state;
  state.file = out;
  state.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, OnError, OnWarning);
  if (state.png != nullptr) state.info = png_create_info_struct(state.png);
  PngJob job{&state, bitDepth, colourType, &picture, &colours, &rows};
  const bool written = state.png != nullptr && state.info != nullptr && WriteFrom(&job);
  png_destroy_write_struct(&state.png, &state.info);
  if (!written) throw Failure(kExitCannotWrite, name + ": cannot be written: " + state.message);
}

}  // namespace tool
