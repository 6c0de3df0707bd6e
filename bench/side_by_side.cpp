// rasgif_vs_giflib: makes the benchmark pictures, writes them with giflib into
// a scratch folder, and times reading and writing against giflib in one run.
//
//   rasgif_vs_giflib [scratch-folder] [runs]
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/compare.h"
#include "bench/images.h"

int main(int argc, char **argv) {
  const std::string scratch = argc > 1 ? argv[1] : "/tmp/rasgif_bench";
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 7;
  mkdir(scratch.c_str(), 0755);
  std::printf("cores: %u, best of %d runs\n", std::thread::hardware_concurrency(), runs);
  const std::vector<BenchImage> images = MakeBenchImages();
  std::vector<std::string> files;
  for (const BenchImage &image : images) {
    files.push_back(scratch + "/" + image.name + ".gif");
    if (!WriteGifWithGiflib(image, files.back())) {
      std::fprintf(stderr, "cannot write %s with giflib\n", files.back().c_str());
      return 1;
    }
    std::printf("%-6s %d x %d, %d bit%s\n", image.name.c_str(), image.width, image.height,
                image.depth, image.depth == 1 ? "" : "s");
  }
  CompareReading(images, files, runs);
  CompareWriting(images, scratch, runs);
  return 0;
}
