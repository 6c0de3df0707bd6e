// The side-by-side comparison with giflib: each half times one direction on
// the benchmark pictures and prints one line per picture and line format.
#ifndef RASGIF_BENCH_COMPARE_H
#define RASGIF_BENCH_COMPARE_H

#include <algorithm>
#include <string>
#include <vector>

#include "bench/images.h"

// The median of the ratios module/giflib of the rounds, each round timing
// both one after the other. The ratio of the best times may pair a run from
// a quick spell of the machine with one from a slow spell; a round's two
// runs see the same machine, so the median of the rounds is the steadier
// figure where the machine's speed changes for seconds at a time.
inline double MedianOf(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  const size_t half = values.size() / 2;
  return values.size() % 2 == 1 ? values[half] : (values[half - 1] + values[half]) / 2;
}

// files[i] is the GIF of images[i] written by giflib. Each result line gives
// the best time of `runs` for the module and for giflib, their ratio, and
// the median of the rounds' ratios.
void CompareReading(const std::vector<BenchImage> &images, const std::vector<std::string> &files,
                    int runs);
void CompareWriting(const std::vector<BenchImage> &images, const std::string &scratchDir, int runs);

#endif
