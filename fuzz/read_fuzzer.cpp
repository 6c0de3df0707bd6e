// libFuzzer target: the read check of fuzz/read_check.h on each input; any
// finding aborts with its description.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/read_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string findings = fuzzcheck::CheckReadInput(data, size);
  if (!findings.empty()) {
    fprintf(stderr, "read check failed:\n%s", findings.c_str());
    abort();
  }
  return 0;
}
