// The side-by-side comparison with giflib: each half times one direction on
// the benchmark pictures and prints one line per picture and line format.
#ifndef RASGIF_BENCH_COMPARE_H
#define RASGIF_BENCH_COMPARE_H

#include <string>
#include <vector>

#include "bench/images.h"

// files[i] is the GIF of images[i] written by giflib. Each result line gives
// the best time of `runs` for the module and for giflib, and their ratio.
void CompareReading(const std::vector<BenchImage> &images, const std::vector<std::string> &files,
                    int runs);
void CompareWriting(const std::vector<BenchImage> &images, const std::string &scratchDir, int runs);

#endif
