// Read-side line conversion of one index row into each caller line format.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "convert/convert.h"
#include "interface/iff.h"

namespace {

// Row of 5000 pixels; arguments: line format, depth.
void BM_RowToLine(benchmark::State &state) {
  const auto format = static_cast<int32_t>(state.range(0));
  const auto depth = static_cast<int32_t>(state.range(1));
  const int32_t width = 5000;
  std::vector<uint8_t> row(width), line(width);
  uint32_t seed = 12345;
  for (uint8_t &index : row) {
    seed = seed * 1103515245u + 12345u;
    index = static_cast<uint8_t>((seed >> 16) & ((1u << depth) - 1));
  }
  uint8_t table[256] = {};
  int32_t built = 0;
  for (auto _ : state) {
    RowToLine(format, depth, table, &built, line.data(), row.data(), width);
    benchmark::DoNotOptimize(line.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * width);
}
BENCHMARK(BM_RowToLine)
    ->ArgsProduct({{LINE_PACKED, LINE_INDEX, LINE_SHIFTED, LINE_SCALED}, {1, 4, 8}});

}  // namespace
