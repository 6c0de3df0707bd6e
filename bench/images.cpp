// The benchmark pictures, made from a small fixed pseudo-random generator so
// that every run and every machine sees the same pixels, and the first
// image's code stream of a GIF file.
#include "bench/images.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// xorshift64*: the same sequence everywhere, unlike the standard distributions.
struct Random {
  uint64_t state;
  explicit Random(uint64_t seed) : state(seed) {}
  uint32_t Next() {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return static_cast<uint32_t>((state * 0x2545F4914F6CDD1DULL) >> 32);
  }
  int32_t Below(int32_t bound) {
    return static_cast<int32_t>(Next() % static_cast<uint32_t>(bound));
  }
  double Unit() { return Next() / 4294967296.0; }
};

BenchImage Blank(const char *name, int32_t width, int32_t height, int32_t depth) {
  BenchImage image;
  image.name = name;
  image.width = width;
  image.height = height;
  image.depth = depth;
  image.indexes.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  image.palette.assign(static_cast<size_t>(3) << depth, 0);
  return image;
}

uint8_t Clamp255(double value) {
  return static_cast<uint8_t>(std::lround(std::min(255.0, std::max(0.0, value))));
}

// Error-diffuses a scene (Floyd-Steinberg) to levels[c] steps in each of
// `channels` channels (one: gray): the index of a pixel is its level in the
// first channel, then the second, then the third, as digits of mixed base.
// scene(x, y, want) gives the wanted values, 0 to 255, of the channels.
// Neighbouring indexes then differ nearly everywhere, as in a dithered
// photograph.
template <typename Scene>
void Diffuse(BenchImage *image, int channels, const int *levels, Scene scene) {
  const int32_t width = image->width;
  // Error rows, with a margin of one pixel on each side.
  const size_t stride = static_cast<size_t>(width + 2) * 3;
  std::vector<double> current(stride, 0.0), next(stride, 0.0);
  for (int32_t y = 0; y < image->height; ++y) {
    std::fill(next.begin(), next.end(), 0.0);
    for (int32_t x = 0; x < width; ++x) {
      double want[3];
      scene(x, y, want);
      const size_t at = static_cast<size_t>(x + 1) * 3;
      int index = 0;
      for (int c = 0; c < channels; ++c) {
        const int steps = levels[c] - 1;
        const double value =
            std::min(255.0, std::max(0.0, want[c] + current[at + static_cast<size_t>(c)]));
        const int level = static_cast<int>(std::lround(value * steps / 255.0));
        const double error = value - level * 255.0 / steps;
        current[at + 3 + static_cast<size_t>(c)] += error * 7 / 16;
        next[at - 3 + static_cast<size_t>(c)] += error * 3 / 16;
        next[at + static_cast<size_t>(c)] += error * 5 / 16;
        next[at + 3 + static_cast<size_t>(c)] += error * 1 / 16;
        index = index * levels[c] + level;
      }
      image->indexes[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
          static_cast<uint8_t>(index);
    }
    std::swap(current, next);
  }
}

// The palette of Diffuse: each index's levels spread over 0 to 255.
void SetDiffusedPalette(BenchImage *image, int channels, const int *levels) {
  int colours = 1;
  for (int c = 0; c < channels; ++c) colours *= levels[c];
  for (int index = 0; index < colours; ++index) {
    int rest = index;
    uint8_t value[3];
    for (int c = channels - 1; c >= 0; --c) {
      value[c] = static_cast<uint8_t>(rest % levels[c] * 255 / (levels[c] - 1));
      rest /= levels[c];
    }
    for (int c = 0; c < 3; ++c) {
      image->palette[static_cast<size_t>(index) * 3 + static_cast<size_t>(c)] =
          value[channels == 1 ? 0 : c];
    }
  }
}

// A smooth colour scene with noise, as a photograph.
struct ColourScene {
  int32_t width;
  int32_t height;
  Random random;
  void operator()(int32_t x, int32_t y, double *want) {
    const double u = x / static_cast<double>(width), v = y / static_cast<double>(height);
    want[0] = 128 + 100 * std::sin(6.1 * u + 2.3 * std::sin(4.0 * v)) + 20 * (random.Unit() - 0.5);
    want[1] = 128 + 90 * std::cos(5.3 * v - 3.1 * u) + 20 * (random.Unit() - 0.5);
    want[2] = 128 + 110 * std::sin(9.7 * u * v + 1.0) + 20 * (random.Unit() - 0.5);
  }
};

// A 6 x 7 x 6 colour cube (252 colours) and four grays, error-diffused from
// the colour scene.
BenchImage MakePhoto() {
  const int32_t width = 3000, height = 2000;
  BenchImage image = Blank("photo", width, height, 8);
  const int levels[3] = {6, 7, 6};
  SetDiffusedPalette(&image, 3, levels);
  for (int k = 0; k < 4; ++k) {
    for (int c = 0; c < 3; ++c) {
      image.palette[static_cast<size_t>(252 + k) * 3 + static_cast<size_t>(c)] =
          static_cast<uint8_t>(40 + k * 50);
    }
  }
  Diffuse(&image, 3, levels, ColourScene{width, height, Random(0x70686f746fULL)});
  return image;
}

// Pictures of 2 to 6 bits error-diffused from the colour scene: four grays
// for 2 bits, cubes of 2 x 2 x 2, 4 x 4 x 2 and 4 x 4 x 4 colours for 3, 5
// and 6 bits (4 bits is the gray picture).
BenchImage MakeDepth(int32_t depth) {
  const int32_t width = 2400, height = 1600;
  static const char *const kNames[] = {"", "", "depth2", "depth3", "", "depth5", "depth6"};
  BenchImage image = Blank(kNames[depth], width, height, depth);
  int levels[3] = {4, 4, 4};
  int channels = 3;
  if (depth == 2) channels = 1;
  if (depth == 3) levels[0] = levels[1] = levels[2] = 2;
  if (depth == 5) levels[2] = 2;
  SetDiffusedPalette(&image, channels, levels);
  ColourScene colour{width, height, Random(0x6465707468ULL + static_cast<uint64_t>(depth))};
  Diffuse(&image, channels, levels, [&](int32_t x, int32_t y, double *want) {
    colour(x, y, want);
    if (channels == 1) want[0] = (want[0] + want[1] + want[2]) / 3;
  });
  return image;
}

// An A4 page at 600 dots per inch, error-diffused to black and white from a
// photograph-like gray scene (soft shapes, fine texture and noise), as a
// scanned or printed photograph.
BenchImage MakeDitheredPage() {
  const int32_t width = 4960, height = 7016;
  BenchImage image = Blank("a4page", width, height, 1);
  image.palette = {0, 0, 0, 255, 255, 255};
  Random random(0x61347061676555ULL);
  const int levels[1] = {2};
  Diffuse(&image, 1, levels, [&](int32_t x, int32_t y, double *want) {
    const double u = x / static_cast<double>(width), v = y / static_cast<double>(height);
    const double dx = u - 0.45, dy = v - 0.4;
    want[0] = 128 + 70 * std::sin(4.3 * u + 2.1 * std::cos(3.7 * v)) +
              60 * std::exp(-(dx * dx + dy * dy) * 30) * std::cos(40 * u * v) +
              15 * std::sin(300 * u + 170 * v) + 30 * (random.Unit() - 0.5);
  });
  return image;
}

// Overlapping rectangles and discs of 256 colours on a plain ground, with a
// few thin lines: long runs of one index, as in a chart or a screenshot.
BenchImage MakeFlat() {
  const int32_t width = 3000, height = 2000;
  BenchImage image = Blank("flat", width, height, 8);
  Random random(0x666c6174ULL);
  for (size_t i = 0; i < image.palette.size(); ++i) {
    image.palette[i] = static_cast<uint8_t>(random.Next());
  }
  auto at = [&](int32_t x, int32_t y) -> uint8_t & {
    return image
        .indexes[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
  };
  for (int shape = 0; shape < 300; ++shape) {
    const int32_t x0 = random.Below(width), y0 = random.Below(height);
    const int32_t w = 20 + random.Below(500), h = 20 + random.Below(400);
    const auto colour = static_cast<uint8_t>(random.Below(256));
    const bool disc = (shape % 3) == 0;
    for (int32_t y = y0; y < std::min(height, y0 + h); ++y) {
      for (int32_t x = x0; x < std::min(width, x0 + w); ++x) {
        if (disc) {
          const double dx = (x - x0) / static_cast<double>(w) - 0.5;
          const double dy = (y - y0) / static_cast<double>(h) - 0.5;
          if (dx * dx + dy * dy > 0.25) continue;
        }
        at(x, y) = colour;
      }
    }
  }
  for (int line = 0; line < 60; ++line) {
    const auto colour = static_cast<uint8_t>(random.Below(256));
    if (line % 2 == 0) {
      const int32_t y = random.Below(height);
      for (int32_t x = 0; x < width; ++x) at(x, y) = colour;
    } else {
      const int32_t x = random.Below(width);
      for (int32_t y = 0; y < height; ++y) at(x, y) = colour;
    }
  }
  return image;
}

// A printed page of text: margins, lines of text made of small random glyphs of
// black strokes on white, and a few rules and a filled figure.
BenchImage MakePage() {
  const int32_t width = 5000, height = 7000;
  BenchImage image = Blank("text", width, height, 1);
  image.palette = {255, 255, 255, 0, 0, 0};
  Random random(0x70616765ULL);
  auto set = [&](int32_t x, int32_t y) {
    image.indexes[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = 1;
  };
  const int32_t margin = 400, lineHeight = 70, glyphHeight = 42;
  // Sixteen glyphs of 8 x 12 cells, each cell 4 x 3.5 pixels.
  uint16_t glyphs[64][12];
  for (auto &glyph : glyphs) {
    for (auto &row : glyph) row = static_cast<uint16_t>(random.Next() & random.Next() & 0xFF);
  }
  for (int32_t top = margin; top + lineHeight < height - margin; top += lineHeight) {
    if (random.Below(12) == 0) continue;  // paragraph break
    int32_t x = margin;
    const int32_t end = width - margin - (random.Below(5) == 0 ? random.Below(2500) : 0);
    while (x + 32 < end) {
      if (random.Below(7) == 0) {
        x += 24;  // word space
        continue;
      }
      const auto &glyph = glyphs[random.Below(64)];
      for (int32_t gy = 0; gy < glyphHeight; ++gy) {
        const uint16_t bits = glyph[gy * 12 / glyphHeight];
        for (int32_t gx = 0; gx < 32; ++gx) {
          if ((bits >> (gx / 4)) & 1) set(x + gx, top + gy);
        }
      }
      x += 34;
    }
  }
  for (int32_t y = 3000; y < 3600; ++y) {
    for (int32_t x = 1500; x < 3500; ++x) {
      if (((x - 2500) * (x - 2500)) / 4 + (y - 3300) * (y - 3300) < 90000) set(x, y);
    }
  }
  for (int32_t x = margin; x < width - margin; ++x) {
    for (int32_t y = 300; y < 306; ++y) set(x, y);
  }
  return image;
}

// Sixteen gray levels, ordered-dithered from soft gradients with noise.
BenchImage MakeGray() {
  const int32_t width = 3000, height = 2000;
  BenchImage image = Blank("gray", width, height, 4);
  for (size_t k = 0; k < 16; ++k) {
    for (size_t c = 0; c < 3; ++c) image.palette[k * 3 + c] = static_cast<uint8_t>(k * 17);
  }
  static const int bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  Random random(0x67726179ULL);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const double u = x / static_cast<double>(width), v = y / static_cast<double>(height);
      const double value = 7.5 +
                           6.5 * std::sin(3.3 * u + 1.7 * std::cos(5.1 * v)) * std::cos(2.2 * v) +
                           0.6 * (random.Unit() - 0.5);
      const double threshold = (bayer[y & 3][x & 3] + 0.5) / 16.0;
      const int level =
          std::min(15, std::max(0, static_cast<int>(std::floor(value + threshold - 0.5))));
      image.indexes[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
          static_cast<uint8_t>(level);
    }
  }
  return image;
}

}  // namespace

std::vector<BenchImage> MakeBenchImages() {
  std::vector<BenchImage> images;
  images.push_back(MakePhoto());
  images.push_back(MakeFlat());
  images.push_back(MakePage());
  images.push_back(MakeGray());
  images.push_back(MakeDitheredPage());
  for (int32_t depth : {2, 3, 5, 6}) images.push_back(MakeDepth(depth));
  return images;
}

std::vector<uint8_t> ReadWholeFile(const std::string &path) {
  std::vector<uint8_t> bytes;
  FILE *file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return bytes;
  uint8_t chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0) {
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  std::fclose(file);
  return bytes;
}

// Skips the header, the colour tables and any extension, then joins the
// data sub-blocks of the first image.
bool ExtractCodeStream(const std::vector<uint8_t> &gif, int32_t *minCodeSize,
                       std::vector<uint8_t> *codes) {
  size_t at = 13;
  if (gif.size() < at) return false;
  if (gif[10] & 0x80) at += 3u << ((gif[10] & 7) + 1);
  while (at < gif.size() && gif[at] == 0x21) {
    at += 2;
    while (at < gif.size() && gif[at] != 0) at += gif[at] + 1u;
    ++at;
  }
  if (at + 11 > gif.size() || gif[at] != 0x2C) return false;
  const uint8_t packed = gif[at + 9];
  at += 10;
  if (packed & 0x80) at += 3u << ((packed & 7) + 1);
  if (at >= gif.size()) return false;
  *minCodeSize = gif[at++];
  codes->clear();
  while (at < gif.size() && gif[at] != 0) {
    const size_t length = gif[at++];
    if (at + length > gif.size()) return false;
    codes->insert(codes->end(), gif.begin() + static_cast<long>(at),
                  gif.begin() + static_cast<long>(at + length));
    at += length;
  }
  return true;
}
