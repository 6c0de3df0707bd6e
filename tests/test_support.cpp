/*
 * Locates the corpus folder, lists its files by name ending and loads files whole, with the folder
 * looked up afresh for each listing.
 */
#include "tests/test_support.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace test {

std::string CorpusDir() {
  const char *env = std::getenv("RASGIF_CORPUS");
  std::string dir = env != nullptr ? env : RASGIF_CORPUS_DIR;
  struct stat st;
  if (stat((dir + "/README.md").c_str(), &st) != 0) return "";
  return dir;
}

std::vector<std::string> CorpusFiles(const std::string &suffix) {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  const std::string dir = CorpusDir();
  if (!dir.empty()) {
    for (const auto &entry : fs::recursive_directory_iterator(dir)) {
      std::string name = fs::relative(entry.path(), dir).generic_string();
      // The size test comes first: for a name shorter than suffix the subtraction would wrap.
      if (entry.is_regular_file() && name.size() >= suffix.size() &&
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        files.push_back(name);
    }
  }
  // Directory iteration has no specified order.
  std::sort(files.begin(), files.end());
  // Also reached when the corpus is present but no name ends in suffix.
  if (files.empty()) files.emplace_back();
  return files;
}

Bytes ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  // After a failed open the first iterator already equals the end one.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace test
