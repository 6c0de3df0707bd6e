/* The sample run on Linux, with the entry points of libRASGIF.so: the
 * reference that the files written under Wine are compared with.
 *
 *   host_linux OUTDIR CORPUSDIR CORPUSLIST */
#include <stdio.h>
#include <sys/stat.h>

#include "samples.h"

int main(int argc, char **argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: host_linux OUTDIR CORPUSDIR CORPUSLIST\n");
    return 2;
  }
  SampleEntries e = {IFFOpen, IFFClose, IFFGetLine, IFFPutLine, IFFSeek, IFFControl};
  mkdir(argv[1], 0777);
  int failed = RunSamples(&e, argv[1], argv[2], argv[3]);
  printf("%s\n", failed ? "host_linux: FAILED" : "host_linux: all results as expected");
  return failed;
}
