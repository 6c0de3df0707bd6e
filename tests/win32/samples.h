/* A deterministic run of the module through its six entry points, built for
 * Linux and for Windows alike: it writes a set of GIFs through the default
 * stream procedures and through its own, reads them back and reads the
 * corpus files, and puts every file and a report of every result into one
 * folder. Two folders written from the same input on two platforms must be
 * byte for byte the same. */
#ifndef RASGIF_TESTS_WIN32_SAMPLES_H
#define RASGIF_TESTS_WIN32_SAMPLES_H

#include "iff.h"

typedef int32_t(IFF_CALL *SampleOpenFn)(const void *source, int32_t mode, IffImageInfo *info);
typedef int32_t(IFF_CALL *SampleCloseFn)(int32_t handle);
typedef int32_t(IFF_CALL *SampleGetLineFn)(int32_t handle, int32_t count, void *dest);
typedef int32_t(IFF_CALL *SamplePutLineFn)(int32_t handle, int32_t count, const void *src);
typedef int32_t(IFF_CALL *SampleSeekFn)(int32_t handle, int32_t line);
typedef int32_t(IFF_CALL *SampleControlFn)(int32_t handle, int32_t code, int32_t value,
                                           int32_t extra, void *data);

/* The entry points, however the host found them. */
typedef struct SampleEntries {
  SampleOpenFn open;
  SampleCloseFn close;
  SampleGetLineFn getLine;
  SamplePutLineFn putLine;
  SampleSeekFn seek;
  SampleControlFn control;
} SampleEntries;

/* Writes the sample files and report.txt into outDir (which must exist),
 * and reads the corpus files named, one relative name a line, in listFile
 * under corpusDir (listFile may be NULL). Returns 0 when every result was
 * the one expected, else 1; the report says which were not. */
int RunSamples(const SampleEntries *entries, const char *outDir, const char *corpusDir,
               const char *listFile);

#endif
