// The Windows build of the tests: POSIX calls that some tests use and that
// the MinGW runtime does not have. Included ahead of every test source by
// tests/CMakeLists.txt in the Windows build only.
#ifndef RASGIF_TESTS_WIN32_POSIX_COMPAT_H
#define RASGIF_TESTS_WIN32_POSIX_COMPAT_H

#ifdef __cplusplus
#include <direct.h>
#include <errno.h>
#include <process.h>

#include <cstdio>
#include <cstring>

// Replaces the trailing XXXXXX of pattern and creates that folder; returns
// pattern, or nullptr when no folder could be created.
inline char *mkdtemp(char *pattern) {
  const size_t n = std::strlen(pattern);
  if (n < 6 || std::strcmp(pattern + n - 6, "XXXXXX") != 0) return nullptr;
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const unsigned value = (static_cast<unsigned>(_getpid()) * 7919u + counter++) % 1000000u;
    std::snprintf(pattern + n - 6, 7, "%06u", value);
    if (_mkdir(pattern) == 0) return pattern;
    if (errno != EEXIST) break;
  }
  std::memcpy(pattern + n - 6, "XXXXXX", 6);
  return nullptr;
}
#endif

#endif
