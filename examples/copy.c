/* A small host program that reads a GIF and writes its first image to a new
 * file through the module: the rows in LINE_INDEX, the colour table, and a
 * comment given on the command line (or the source's own comment). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "iff.h"

int main(int argc, char **argv) {
  if (argc < 3 || argc > 4) {
    fprintf(stderr, "usage: copy IN.gif OUT.gif [COMMENT]\n");
    return 2;
  }
  IffImageInfo info = {0};
  int32_t in = IFFOpen(argv[1], IFFM_READ, &info);
  if (in <= 0) {
    fprintf(stderr, "%s: cannot be opened: %s\n", argv[1], IFFResultText(-in));
    return 1;
  }
  unsigned char colours[768];
  int32_t result = IFFControl(in, IFFC_PALETTE, 0, 0, colours);
  int hasColours = result == IFF_OK;
  static char comment[4096];
  if (argc == 4) {
    snprintf(comment, sizeof comment, "%s", argv[3]);
  } else if (IFFControl(in, IFFC_COMMENT, 0, 0, comment) != IFF_OK) {
    comment[0] = 0; /* GIF87a: no comment */
  }

  /* The description read is a valid one for writing. */
  info.compression = 1;
  int32_t out = IFFOpen(argv[2], IFFM_WRITE, &info);
  if (out <= 0) {
    fprintf(stderr, "%s: cannot be created: %s\n", argv[2], IFFResultText(-out));
    IFFClose(in);
    return 1;
  }
  IFFControl(in, IFFC_LINEFORMAT, LINE_INDEX, 0, NULL);
  IFFControl(out, IFFC_LINEFORMAT, LINE_INDEX, 0, NULL);
  if (hasColours) IFFControl(out, IFFC_PALETTE, 0, 0, colours);
  if (comment[0] != 0) IFFControl(out, IFFC_COMMENT, 0, 0, comment);

  unsigned char *row = malloc((size_t)info.width);
  result = row == NULL ? IFF_ERR_MEMORY : IFF_OK;
  int32_t y = 0;
  for (; result == IFF_OK && y < info.height; ++y) {
    result = IFFGetLine(in, 1, row);
    if (result == IFF_OK) result = IFFPutLine(out, 1, row);
  }
  free(row);
  int32_t readClosed = IFFClose(in);
  int32_t written = IFFClose(out);
  if (result != IFF_OK || readClosed != IFF_OK || written != IFF_OK) {
    /* The first failure: of the rows, of the reading, of the finished file. */
    const int32_t failure = result != IFF_OK ? result : readClosed != IFF_OK ? readClosed : written;
    fprintf(stderr, "copy failed at row %d: %s\n", (int)y, IFFResultText(failure));
    return 1;
  }
  printf("%s: %d x %d, %d rows written\n", argv[2], (int)info.width, (int)info.height,
         (int)info.height);
  return 0;
}
