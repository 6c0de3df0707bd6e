/* A host program for Windows: loads RASGIF.dll with LoadLibraryA, finds the
 * six entry points by ordinal, checks that the names give the same
 * addresses and that nothing else is exported, calls the module from a
 * second thread while it is loaded, and runs the sample run.
 *
 *   host_win32 RASGIF.dll OUTDIR CORPUSDIR CORPUSLIST */
#define WIN32_LEAN_AND_MEAN
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "samples.h"

typedef struct Export {
  const char *name;
  WORD ordinal;
} Export;

static const Export kExports[] = {
    {"IFFOpen", 2},    {"IFFClose", 3}, {"IFFGetLine", 4},
    {"IFFPutLine", 5}, {"IFFSeek", 6},  {"IFFControl", 7},
};

typedef void (*AnyProc)(void);

static AnyProc Find(HMODULE module, WORD ordinal, const char *name, int *failed) {
  AnyProc byOrdinal = (AnyProc)GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
  AnyProc byName = (AnyProc)GetProcAddress(module, name);
  if (byOrdinal == NULL) {
    fprintf(stderr, "ordinal %u: not exported\n", (unsigned)ordinal);
    *failed = 1;
  } else if (byName != byOrdinal) {
    fprintf(stderr, "ordinal %u is not %s\n", (unsigned)ordinal, name);
    *failed = 1;
  }
  return byOrdinal;
}

/* While the module is loaded, a thread of its own: the module sees thread
 * notifications and accepts them, and its entry points work there too. */
static DWORD WINAPI Worker(LPVOID param) {
  const SampleEntries *e = (const SampleEntries *)param;
  IffImageInfo info = {0, 0, 0, 0, 0, 0, 0};
  return e->open("Z:/rasgif-no-such-folder/none.gif", IFFM_READ, &info) == -IFF_ERR_OPEN ? 0 : 1;
}

int main(int argc, char **argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: host_win32 RASGIF.dll OUTDIR CORPUSDIR CORPUSLIST\n");
    return 2;
  }
  HMODULE module = LoadLibraryA(argv[1]);
  if (module == NULL) {
    fprintf(stderr, "%s cannot be loaded (error %lu)\n", argv[1], (unsigned long)GetLastError());
    return 1;
  }
  int failed = 0;
  AnyProc procs[6];
  for (int i = 0; i < 6; ++i)
    procs[i] = Find(module, kExports[i].ordinal, kExports[i].name, &failed);
  for (WORD other = 0; other < 16; ++other) {
    if (other >= 2 && other <= 7) continue;
    if (other > 0 && GetProcAddress(module, MAKEINTRESOURCEA(other)) != NULL) {
      fprintf(stderr, "ordinal %u is exported\n", (unsigned)other);
      failed = 1;
    }
  }
  if (GetProcAddress(module, "DllMain") != NULL) {
    fprintf(stderr, "DllMain is exported\n");
    failed = 1;
  }
  if (failed) return 1;

  SampleEntries e;
  e.open = (SampleOpenFn)procs[0];
  e.close = (SampleCloseFn)procs[1];
  e.getLine = (SampleGetLineFn)procs[2];
  e.putLine = (SamplePutLineFn)procs[3];
  e.seek = (SampleSeekFn)procs[4];
  e.control = (SampleControlFn)procs[5];

  HANDLE thread = CreateThread(NULL, 0, Worker, &e, 0, NULL);
  DWORD code = 1;
  if (thread == NULL || WaitForSingleObject(thread, 60000) != WAIT_OBJECT_0 ||
      !GetExitCodeThread(thread, &code) || code != 0) {
    fprintf(stderr, "the module failed on a second thread\n");
    failed = 1;
  }
  if (thread != NULL) CloseHandle(thread);

  CreateDirectoryA(argv[2], NULL);
  if (RunSamples(&e, argv[2], argv[3], argv[4]) != 0) failed = 1;

  /* Unloading and loading again: every notification is accepted. */
  if (!FreeLibrary(module)) failed = 1;
  module = LoadLibraryA(argv[1]);
  if (module == NULL || !FreeLibrary(module)) {
    fprintf(stderr, "the module does not load a second time\n");
    failed = 1;
  }
  printf("%s\n", failed ? "host_win32: FAILED" : "host_win32: all results as expected");
  return failed;
}
