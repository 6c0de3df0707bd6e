// True-colour pictures reduced to a colour table by libimagequant, through
// its public interface only: the tool does not choose colours itself.
#include <libimagequant.h>
#include <omp.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tools/tool.h"

namespace tool {
namespace {

// libimagequant's objects, released by their own calls.
struct AttrFree {
  void operator()(liq_attr *attr) const { liq_attr_destroy(attr); }
};
struct ImageFree {
  void operator()(liq_image *image) const { liq_image_destroy(image); }
};
struct ResultFree {
  void operator()(liq_result *result) const { liq_result_destroy(result); }
};

// libimagequant's default speed, 4 of 1 (slowest, closest) to 10: at 5 and
// above the colours come out further from the picture than Pillow's, and
// below it the time grows with little gain (docs/tool.md has the figures).
constexpr int kSpeed = 4;

// Pictures of more than 2^16 pixels choose their table from a sample: every
// second pixel of every second row, or above 2^20 pixels every fourth of
// every fourth. The table then costs a half or less of the time and comes
// out as close to the picture (measured on photographs: within a few
// hundredths of a dB, either way); every pixel is still mapped onto it.
int SampleStep(size_t pixels) {
  return pixels > (size_t{1} << 20) ? 4 : pixels > (size_t{1} << 16) ? 2 : 1;
}

// libimagequant's OpenMP threads. As many as there are processors wait for
// one another so long on a busy machine that the reduction takes several
// times as long as with one; four help the mapping of pictures above 2^19
// pixels, and smaller ones are fastest on one.
int Threads(size_t pixels) {
  const int processors = omp_get_num_procs();
  const int wanted = pixels > (size_t{1} << 19) ? 4 : 1;
  return processors < wanted ? processors : wanted;
}

[[noreturn]] void Failed(const std::string &name, const char *what) {
  throw Failure(kExitFailed, name + ": the colours cannot be reduced: " + what);
}

}  // namespace

Quantised Quantise(const std::vector<uint8_t> &rgba, int32_t width, int32_t height, int maxColours,
                   bool dither, const std::string &name) {
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  omp_set_num_threads(Threads(pixels));
  const std::unique_ptr<liq_attr, AttrFree> attr(liq_attr_create());
  if (!attr) Failed(name, "storage exhausted");
  if (liq_set_max_colors(attr.get(), maxColours) != LIQ_OK ||
      liq_set_speed(attr.get(), kSpeed) != LIQ_OK) {
    Failed(name, "settings refused");
  }
  const std::unique_ptr<liq_image, ImageFree> image(
      liq_image_create_rgba(attr.get(), rgba.data(), width, height, 0));
  if (!image) Failed(name, "the picture is refused");

  // The sample, when there is one: it must live as long as its liq_image.
  std::vector<uint8_t> sample;
  std::unique_ptr<liq_image, ImageFree> sampled;
  const int32_t step = SampleStep(pixels);
  if (step > 1) {
    const int32_t sampleWidth = (width + step - 1) / step;
    const int32_t sampleHeight = (height + step - 1) / step;
    sample.resize(4 * static_cast<size_t>(sampleWidth) * static_cast<size_t>(sampleHeight));
    uint8_t *to = sample.data();
    for (int32_t y = 0; y < height; y += step) {
      const uint8_t *from = &rgba[4 * static_cast<size_t>(y) * static_cast<size_t>(width)];
      for (int32_t x = 0; x < width; x += step, to += 4)
        std::memcpy(to, from + 4 * static_cast<size_t>(x), 4);
    }
    sampled.reset(liq_image_create_rgba(attr.get(), sample.data(), sampleWidth, sampleHeight, 0));
    if (!sampled) Failed(name, "the picture is refused");
  }
  liq_result *made = nullptr;
  const liq_error quantised =
      liq_image_quantize(sampled ? sampled.get() : image.get(), attr.get(), &made);
  const std::unique_ptr<liq_result, ResultFree> result(made);
  if (quantised != LIQ_OK || !result) Failed(name, "no colour table found");
  if (liq_set_dithering_level(result.get(), dither ? 1.0f : 0.0f) != LIQ_OK) {
    Failed(name, "dithering refused");
  }

  Quantised out;
  out.indices.resize(pixels);
  if (liq_write_remapped_image(result.get(), image.get(), out.indices.data(), out.indices.size()) !=
      LIQ_OK) {
    Failed(name, "the pixels cannot be mapped");
  }
  // The table is read after the remapping, which may refine it.
  const liq_palette *palette = liq_get_palette(result.get());
  for (unsigned i = 0; i < palette->count; ++i) {
    const liq_color &c = palette->entries[i];
    out.table.insert(out.table.end(), {c.r, c.g, c.b, c.a});
  }
  return out;
}

}  // namespace tool
