#include "tests/test_support.h"

#include <sys/stat.h>

namespace test {

std::string CorpusDir() {
  const char *env = std::getenv("RASGIF_CORPUS");
  std::string dir = env != nullptr ? env : RASGIF_CORPUS_DIR;
  struct stat st;
  if (stat((dir + "/README.md").c_str(), &st) != 0) return "";
  return dir;
}

}  // namespace test
