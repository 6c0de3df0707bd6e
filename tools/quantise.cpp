// True-colour pictures reduced to a colour table by libimagequant, through
// its public interface only: the tool does not choose colours itself.
#include <libimagequant.h>
#include <omp.h>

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

[[noreturn]] void Failed(const std::string &name, const char *what) {
  throw Failure(kExitFailed, name + ": the colours cannot be reduced: " + what);
}

}  // namespace

Quantised Quantise(const std::vector<uint8_t> &rgba, int32_t width, int32_t height,
                   int maxColours, bool dither, const std::string &name) {
  // libimagequant runs OpenMP threads, as many as there are processors;
  // on a busy machine their waiting costs more than they gain (measured:
  // several times the time of one thread), so it gets one.
  omp_set_num_threads(1);
  const std::unique_ptr<liq_attr, AttrFree> attr(liq_attr_create());
  if (!attr) Failed(name, "storage exhausted");
  if (liq_set_max_colors(attr.get(), maxColours) != LIQ_OK ||
      liq_set_speed(attr.get(), kSpeed) != LIQ_OK) {
    Failed(name, "settings refused");
  }
  const std::unique_ptr<liq_image, ImageFree> image(
      liq_image_create_rgba(attr.get(), rgba.data(), width, height, 0));
  if (!image) Failed(name, "the picture is refused");

  liq_result *made = nullptr;
  const liq_error quantised = liq_image_quantize(image.get(), attr.get(), &made);
  const std::unique_ptr<liq_result, ResultFree> result(made);
  if (quantised != LIQ_OK || !result) Failed(name, "no colour table found");
  if (liq_set_dithering_level(result.get(), dither ? 1.0f : 0.0f) != LIQ_OK) {
    Failed(name, "dithering refused");
  }

  Quantised out;
  out.indices.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
  if (liq_write_remapped_image(result.get(), image.get(), out.indices.data(),
                               out.indices.size()) != LIQ_OK) {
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
