// The decoder on the code streams of the benchmark pictures as giflib wrote
// them, in batches the size the reader asks for, and the whole read path
// through the entry points for comparison.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/images.h"
#include "interface/iff.h"
#include "lzw/lzw.h"

namespace {

struct DecodeCase {
  BenchImage image;
  std::string path;  // the giflib file
  int32_t minCodeSize = 0;
  std::vector<uint8_t> codes;  // the image's sub-block payloads, joined
};

const std::vector<DecodeCase> &Cases() {
  static const std::vector<DecodeCase> cases = [] {
    std::vector<DecodeCase> made;
    for (BenchImage &image : MakeBenchImages()) {
      DecodeCase c;
      c.path = "/tmp/rasgif_decode_bench_" + image.name + ".gif";
      if (!WriteGifWithGiflib(image, c.path) ||
          !ExtractCodeStream(ReadWholeFile(c.path), &c.minCodeSize, &c.codes)) {
        std::fprintf(stderr, "cannot prepare %s\n", c.path.c_str());
        std::abort();
      }
      c.image = std::move(image);
      made.push_back(std::move(c));
    }
    return made;
  }();
  return cases;
}

// Decodes the whole stream in calls of batch bytes each, as the reader does
// (its batch is 98302 / width rows), and checks the result once.
void BM_LzwDecode(benchmark::State &state) {
  const DecodeCase &c = Cases()[static_cast<size_t>(state.range(0))];
  const int32_t width = c.image.width;
  const int32_t batch = state.range(1) ? (98302 / width) * width : 0x7FFFFFFF;
  const auto total = static_cast<int32_t>(c.image.indexes.size());
  std::vector<uint8_t> out(static_cast<size_t>(std::min(batch, total)));
  bool checked = false;
  for (auto _ : state) {
    LzwCodec *codec = LzwCreate(LZW_LSB_FIRST, c.minCodeSize, 12);
    const uint8_t *in = c.codes.data();
    auto inLeft = static_cast<int32_t>(c.codes.size());
    int32_t done = 0;
    while (done < total) {
      const int32_t want = std::min(batch, total - done);
      const int32_t used = LzwDecode(codec, out.data(), in, want, inLeft);
      if (used < 0 || codec->outDone != want) {
        state.SkipWithError("decode failed");
        break;
      }
      if (!checked &&
          !std::equal(out.begin(), out.begin() + want, c.image.indexes.begin() + done)) {
        state.SkipWithError("decoded bytes differ from the picture");
        break;
      }
      in += used;
      inLeft -= used;
      done += want;
    }
    checked = true;
    benchmark::DoNotOptimize(out.data());
    LzwFree(codec);
  }
  state.SetLabel(c.image.name + (state.range(1) ? " batches" : " one call"));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * total);
}
BENCHMARK(BM_LzwDecode)
    ->ArgsProduct({{benchmark::CreateDenseRange(0, kBenchImageCount - 1, 1)}, {1, 0}})
    ->Unit(benchmark::kMillisecond);

// The read path as a host sees it: open, LINE_INDEX or LINE_SCALED, one row
// per IFFGetLine, close.
void BM_ReadRows(benchmark::State &state) {
  const DecodeCase &c = Cases()[static_cast<size_t>(state.range(0))];
  const auto format = static_cast<int32_t>(state.range(1));
  std::vector<uint8_t> row(static_cast<size_t>(c.image.width));
  for (auto _ : state) {
    IffImageInfo info = {};
    const int32_t handle = IFFOpen(c.path.c_str(), IFFM_READ, &info);
    bool good = handle > 0 && IFFControl(handle, IFFC_LINEFORMAT, format, 0, nullptr) == IFF_OK;
    for (int32_t y = 0; good && y < info.height; ++y) {
      good = IFFGetLine(handle, 1, row.data()) == IFF_OK;
    }
    benchmark::DoNotOptimize(row.data());
    if (handle > 0 && IFFClose(handle) != IFF_OK) good = false;
    if (!good) {
      state.SkipWithError("read failed");
      break;
    }
  }
  state.SetLabel(c.image.name + (format == LINE_INDEX ? " LINE_INDEX" : " LINE_SCALED"));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(c.image.indexes.size()));
}
BENCHMARK(BM_ReadRows)
    ->ArgsProduct({{benchmark::CreateDenseRange(0, kBenchImageCount - 1, 1)},
                   {LINE_INDEX, LINE_SCALED}})
    ->Unit(benchmark::kMillisecond);

// Backward seek to row 0 and forward to the last row, after a full read.
void BM_SeekBackAndForth(benchmark::State &state) {
  const DecodeCase &c = Cases()[static_cast<size_t>(state.range(0))];
  IffImageInfo info = {};
  const int32_t handle = IFFOpen(c.path.c_str(), IFFM_READ, &info);
  std::vector<uint8_t> row(static_cast<size_t>(c.image.width));
  bool good = handle > 0 && IFFSeek(handle, info.height - 1) == IFF_OK;
  for (auto _ : state) {
    if (!good) break;
    good = IFFSeek(handle, 0) == IFF_OK && IFFSeek(handle, info.height - 1) == IFF_OK;
  }
  good = good && IFFGetLine(handle, 1, row.data()) == IFF_OK;
  if (handle > 0) IFFClose(handle);
  if (!good) state.SkipWithError("seek failed");
  state.SetLabel(c.image.name);
}
BENCHMARK(BM_SeekBackAndForth)->DenseRange(0, kBenchImageCount - 1)->Unit(benchmark::kMillisecond);

}  // namespace
