// The encoder on the benchmark pictures, in batches the size the writer
// hands it, and the write-side conversions of caller lines into index rows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "bench/images.h"
#include "convert/convert.h"
#include "interface/iff.h"
#include "lzw/lzw.h"

namespace {

const std::vector<BenchImage> &Pictures() {
  static const std::vector<BenchImage> pictures = MakeBenchImages();
  return pictures;
}

// Encodes the whole picture in calls of one batch each, as the writer does
// (98302 / width rows, the last call final), into a buffer of the bound
// that the writer provides.
void BM_LzwEncode(benchmark::State &state) {
  const BenchImage &image = Pictures()[static_cast<size_t>(state.range(0))];
  const int32_t batch = (98302 / image.width) * image.width;
  const auto total = static_cast<int32_t>(image.indexes.size());
  std::vector<uint8_t> out(static_cast<size_t>(LzwEncodeBound(batch)));
  int64_t codeBytes = 0;
  for (auto _ : state) {
    LzwCodec *codec = LzwCreate(LZW_ENCODER | LZW_LSB_FIRST, image.depth, 12);
    if (codec == nullptr) {
      state.SkipWithError("no encoder");
      break;
    }
    codeBytes = 0;
    for (int32_t done = 0; done < total; done += batch) {
      const int32_t count = std::min(batch, total - done);
      const int32_t final = done + count == total ? 1 : 0;
      codeBytes += LzwEncode(codec, out.data(), image.indexes.data() + done, count, final);
      benchmark::DoNotOptimize(out.data());
    }
    LzwFree(codec);
  }
  state.SetLabel(image.name);
  state.counters["code_bytes"] = static_cast<double>(codeBytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * total);
}
BENCHMARK(BM_LzwEncode)->DenseRange(0, kBenchImageCount - 1)->Unit(benchmark::kMillisecond);

// One caller line in a line format becomes an index row; arguments: line
// format, depth. The line is the first row of a picture of that depth, in
// the layout of the format (packed for LINE_PACKED, one byte per pixel
// otherwise, the index in the top bits for LINE_SHIFTED).
void BM_LineToIndexRow(benchmark::State &state) {
  const auto format = static_cast<int32_t>(state.range(0));
  const auto depth = static_cast<int32_t>(state.range(1));
  const int32_t width = 5000;
  uint32_t seed = 12345;
  std::vector<uint8_t> row(width);
  for (uint8_t &index : row) {
    seed = seed * 1103515245u + 12345u;
    index = static_cast<uint8_t>((seed >> 16) & ((1u << depth) - 1));
  }
  std::vector<uint8_t> line(width, 0);
  if (format == LINE_PACKED && depth < 8) {
    const int32_t perByte = 8 / depth;
    for (int32_t x = 0; x < width; ++x) {
      const int shift = 8 - depth * (x % perByte + 1);
      line[static_cast<size_t>(x / perByte)] |=
          static_cast<uint8_t>(row[static_cast<size_t>(x)] << shift);
    }
  } else {
    const int shift = format == LINE_INDEX || format == LINE_PACKED ? 0 : 8 - depth;
    for (int32_t x = 0; x < width; ++x) {
      line[static_cast<size_t>(x)] = static_cast<uint8_t>(row[static_cast<size_t>(x)] << shift);
    }
  }
  std::vector<uint8_t> dest(width);
  int32_t lutBits = 0;
  int32_t lutMode = 1;
  uint8_t lut[256] = {};
  for (auto _ : state) {
    LineToIndexRow(format, depth, dest.data(), line.data(), width, &lutBits, &lutMode, lut);
    benchmark::DoNotOptimize(dest.data());
    benchmark::ClobberMemory();
  }
  if (dest != row) state.SkipWithError("the row differs from the line's indexes");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * width);
}
BENCHMARK(BM_LineToIndexRow)
    ->Args({LINE_PACKED, 1})
    ->Args({LINE_PACKED, 2})
    ->Args({LINE_PACKED, 4})
    ->Args({LINE_PACKED, 8})
    ->Args({LINE_INDEX, 1})
    ->Args({LINE_INDEX, 4})
    ->Args({LINE_INDEX, 8})
    ->Args({LINE_SHIFTED, 4})
    ->Args({LINE_SCALED, 8});

// LineToRow alone, the writer's setting (kind 1, normal direction), by depth.
void BM_LineToRow(benchmark::State &state) {
  const auto depth = static_cast<int32_t>(state.range(0));
  const int32_t count = 5000;
  std::vector<uint8_t> src((count * depth + 7) / 8);
  uint32_t seed = 777;
  for (uint8_t &byte : src) {
    seed = seed * 1103515245u + 12345u;
    byte = static_cast<uint8_t>(seed >> 16);
  }
  std::vector<uint8_t> dest(count);
  int32_t lutBits = 0;
  int32_t lutMode = 1;
  uint8_t lut[256] = {};
  for (auto _ : state) {
    LineToRow(dest.data(), src.data(), count, depth, 1, &lutBits, &lutMode, lut);
    benchmark::DoNotOptimize(dest.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * count);
}
BENCHMARK(BM_LineToRow)->Arg(1)->Arg(2)->Arg(4)->Arg(8);

}  // namespace
