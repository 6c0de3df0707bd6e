// True-colour pictures reduced to a colour table by libimagequant, through
// its public interface only: the tool does not choose colours itself.
#include <libimagequant.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <thread>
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
struct HistogramFree {
  void operator()(liq_histogram *histogram) const { liq_histogram_destroy(histogram); }
};
using Attr = std::unique_ptr<liq_attr, AttrFree>;
using Image = std::unique_ptr<liq_image, ImageFree>;
using Result = std::unique_ptr<liq_result, ResultFree>;
using Histogram = std::unique_ptr<liq_histogram, HistogramFree>;

constexpr int kDefaultSpeed = 4;

// libimagequant's speed, of 1 (slowest, closest) to 10. A picture that
// chooses its table from all its pixels takes the default, 4; one that
// chooses it from a sample takes 3, which on a quarter or a sixteenth of the
// pixels costs little and gives a table closer to the picture. At 5 and
// above the colours come out further from the picture than Pillow's
// (docs/tool.md has the figures).
int Speed(int32_t step) {
  return step > 1 ? 3 : kDefaultSpeed;
}

// Pictures of more than 2^16 pixels choose their table from a sample: every
// second pixel of every second row, or above 2^20 pixels every fourth of
// every fourth. The table then costs a half or less of the time and comes
// out as close to the picture (measured on photographs: within a few
// hundredths of a dB, either way); every pixel is still mapped onto it.
int SampleStep(size_t pixels) {
  return pixels > (size_t{1} << 20) ? 4 : pixels > (size_t{1} << 16) ? 2 : 1;
}

// Pictures of more than 2^18 pixels are mapped in bands of about 2^17
// pixels, several at once. libimagequant's dithered mapping runs on one
// processor for most of its time (the error of each pixel goes on to the
// next), so a band per thread divides it; the bands are cut by the picture's
// size alone, so the output does not depend on the processors. The error
// spread by dithering stops at a band's last row, which no eye finds in bands
// of tens of rows.
constexpr size_t kBandsAbove = size_t{1} << 18;
constexpr size_t kBandPixels = size_t{1} << 17;

// Threads: libimagequant's OpenMP threads choose the table (and map the
// pictures that are not cut in bands); the bands go to threads of their own,
// each mapping on one OpenMP thread. As many threads as there are processors
// wait for one another so long on a busy machine that the reduction takes
// several times as long as with one; four gain at every size, even on a
// machine kept half busy by others (docs/tool.md has the figures). The
// files come out the same on one, two or four.
constexpr size_t kMostThreads = 4;
int Threads(size_t wanted) {
  const auto processors = static_cast<size_t>(omp_get_num_procs());
  return static_cast<int>(std::min({wanted, processors, kMostThreads}));
}

[[noreturn]] void Failed(const std::string &name, const char *what) {
  throw Failure(kExitFailed, name + ": the colours cannot be reduced: " + what);
}

// The pixels of a side of `side` pixels that a sample of every step-th keeps.
int32_t SampledSide(int32_t side, int32_t step) {
  return (side + step - 1) / step;
}

// Every step-th pixel of every step-th row.
std::vector<uint8_t> Sample(const std::vector<uint8_t> &rgba, int32_t width, int32_t height,
                            int32_t step) {
  const int32_t sampleWidth = SampledSide(width, step);
  const int32_t sampleHeight = SampledSide(height, step);
  std::vector<uint8_t> sample(4 * static_cast<size_t>(sampleWidth) *
                              static_cast<size_t>(sampleHeight));
  uint8_t *to = sample.data();
  for (int32_t y = 0; y < height; y += step) {
    const uint8_t *from = &rgba[4 * static_cast<size_t>(y) * static_cast<size_t>(width)];
    for (int32_t x = 0; x < width; x += step, to += 4)
      std::memcpy(to, from + 4 * static_cast<size_t>(x), 4);
  }
  return sample;
}

Attr Settings(int maxColours, int speed) {
  Attr attr(liq_attr_create());
  if (attr && (liq_set_max_colors(attr.get(), maxColours) != LIQ_OK ||
               liq_set_speed(attr.get(), speed) != LIQ_OK)) {
    attr.reset();
  }
  return attr;
}

// Entries of a table that show the same: libimagequant gives every fully
// transparent colour as 0, 0, 0, 0.
bool SameColour(const liq_color &a, const liq_color &b) {
  return a.a == 0 ? b.a == 0 : std::memcmp(&a, &b, sizeof a) == 0;
}

// One band of rows mapped onto a table that it may not change: libimagequant
// refines the table it maps onto unless its colours are fixed, and every
// band must use the same. The band's result holds the table's colours in an
// order of its own, which remap turns into the table's indices. False when
// libimagequant fails.
bool MapBand(const liq_palette &table, const uint8_t *rgba, int32_t width, int32_t rows,
             bool dither, uint8_t *indices) {
  const Attr attr = Settings(static_cast<int>(table.count), kDefaultSpeed);
  if (!attr) return false;
  const Histogram histogram(liq_histogram_create(attr.get()));
  if (!histogram) return false;
  std::vector<liq_histogram_entry> entries;
  for (unsigned i = 0; i < table.count; ++i) {
    if (liq_histogram_add_fixed_color(histogram.get(), table.entries[i], 0) != LIQ_OK) return false;
    entries.push_back({table.entries[i], 1});
  }
  if (liq_histogram_add_colors(histogram.get(), attr.get(), entries.data(),
                               static_cast<int>(entries.size()), 0) != LIQ_OK) {
    return false;
  }
  liq_result *made = nullptr;
  const liq_error quantised = liq_histogram_quantize(histogram.get(), attr.get(), &made);
  const Result result(made);
  if (quantised != LIQ_OK || !result ||
      liq_set_dithering_level(result.get(), dither ? 1.0f : 0.0f) != LIQ_OK) {
    return false;
  }
  const Image image(liq_image_create_rgba(attr.get(), rgba, width, rows, 0));
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(rows);
  if (!image || liq_write_remapped_image(result.get(), image.get(), indices, count) != LIQ_OK) {
    return false;
  }
  const liq_palette *own = liq_get_palette(result.get());
  uint8_t remap[256];
  for (unsigned i = 0; i < own->count; ++i) {
    const liq_color &c = own->entries[i];
    unsigned j = 0;
    while (j < table.count && !SameColour(table.entries[j], c)) ++j;
    if (j == table.count) return false;
    remap[i] = static_cast<uint8_t>(j);
  }
  for (size_t i = 0; i < count; ++i) indices[i] = remap[indices[i]];
  return true;
}

// Every pixel mapped onto the result's table in bands, with the table
// refined first by mapping the sample (which the picture's own mapping would
// otherwise do): the table then comes out as close to the picture as when
// the whole picture refines it (within a few hundredths of a dB).
void MapInBands(liq_result *result, liq_image *sample, size_t samplePixels,
                const std::vector<uint8_t> &rgba, int32_t width, int32_t height, bool dither,
                const std::string &name, Quantised *out) {
  std::vector<uint8_t> scratch(samplePixels);
  if (liq_set_dithering_level(result, 1.0f) != LIQ_OK ||
      liq_write_remapped_image(result, sample, scratch.data(), scratch.size()) != LIQ_OK) {
    Failed(name, "the pixels cannot be mapped");
  }
  const liq_palette table = *liq_get_palette(result);

  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  const size_t bands = (pixels + kBandPixels - 1) / kBandPixels;
  const auto bandRows = static_cast<int32_t>((static_cast<size_t>(height) + bands - 1) / bands);
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    omp_set_num_threads(1);
    for (size_t band = next++; band < bands && !failed; band = next++) {
      const auto top = static_cast<int32_t>(band) * bandRows;
      const int32_t rows = std::min(bandRows, height - top);
      if (rows <= 0) continue;
      const size_t first = static_cast<size_t>(top) * static_cast<size_t>(width);
      try {
        if (!MapBand(table, &rgba[4 * first], width, rows, dither, &out->indices[first])) {
          failed = true;
        }
      } catch (const std::bad_alloc &) {
        failed = true;
      }
    }
  };
  std::vector<std::thread> threads;
  try {
    for (int i = 1; i < Threads(bands); ++i) threads.emplace_back(work);
  } catch (const std::system_error &) {
    // Fewer threads than asked: the ones running, and this one, map the rest.
  }
  work();
  for (std::thread &thread : threads) thread.join();
  if (failed) Failed(name, "the pixels cannot be mapped");
  for (unsigned i = 0; i < table.count; ++i) {
    const liq_color &c = table.entries[i];
    out->table.insert(out->table.end(), {c.r, c.g, c.b, c.a});
  }
}

}  // namespace

Quantised Quantise(const std::vector<uint8_t> &rgba, int32_t width, int32_t height, int maxColours,
                   bool dither, const std::string &name) {
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  const bool banded = pixels > kBandsAbove;
  omp_set_num_threads(Threads(kMostThreads));
  const int32_t step = SampleStep(pixels);
  const Attr attr = Settings(maxColours, Speed(step));
  if (!attr) Failed(name, "settings refused");
  // The picture, when its own liq_image maps it, and the sample, when there
  // is one: each must live as long as its liq_image.
  Image image;
  if (!banded) {
    image.reset(liq_image_create_rgba(attr.get(), rgba.data(), width, height, 0));
    if (!image) Failed(name, "the picture is refused");
  }
  std::vector<uint8_t> sample;
  Image sampled;
  if (step > 1) {
    sample = Sample(rgba, width, height, step);
    sampled.reset(liq_image_create_rgba(attr.get(), sample.data(), SampledSide(width, step),
                                        SampledSide(height, step), 0));
    if (!sampled) Failed(name, "the picture is refused");
  }
  liq_result *made = nullptr;
  const liq_error quantised =
      liq_image_quantize(sampled ? sampled.get() : image.get(), attr.get(), &made);
  const Result result(made);
  if (quantised != LIQ_OK || !result) Failed(name, "no colour table found");

  Quantised out;
  out.indices.resize(pixels);
  if (banded) {
    MapInBands(result.get(), sampled.get(), sample.size() / 4, rgba, width, height, dither, name,
               &out);
    return out;
  }
  if (liq_set_dithering_level(result.get(), dither ? 1.0f : 0.0f) != LIQ_OK) {
    Failed(name, "dithering refused");
  }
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
