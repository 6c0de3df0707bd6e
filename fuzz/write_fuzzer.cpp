// libFuzzer target: the write check of fuzz/write_check.h on each input; any
// finding aborts with its description.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz/write_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string findings = fuzzcheck::CheckWriteInput(data, size);
  if (!findings.empty()) {
    fprintf(stderr, "write check failed:\n%s", findings.c_str());
    abort();
  }
  return 0;
}
