/* A small host program: opens each GIF named on the command line through
 * the module and prints the description of its first image and its comment. */
#include <stdio.h>

#include "iff.h"

static const char *TypeName(int32_t type) {
  switch (type) {
    case IMG_BILEVEL: return "bilevel";
    case IMG_GRAY: return "gray";
    case IMG_PALETTE: return "palette";
    default: return "rgb";
  }
}

int main(int argc, char **argv) {
  int status = 0;
  if (argc < 2) {
    fprintf(stderr, "usage: describe FILE.gif...\n");
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    IffImageInfo info = {0};
    int32_t handle = IFFOpen(argv[i], IFFM_READ, &info);
    if (handle <= 0) {
      fprintf(stderr, "%s: cannot be opened: %s\n", argv[i], IFFResultText(-handle));
      status = 1;
      continue;
    }
    /* The comment text of a GIF89a file, gathered before the rows. */
    static char comment[4096];
    if (IFFControl(handle, IFFC_COMMENT, 0, 0, comment) != IFF_OK) comment[0] = 0;
    int32_t result = IFFControl(handle, IFFC_LINEFORMAT, LINE_INDEX, 0, NULL);
    /* Read every row once to check that the image data is sound. */
    static unsigned char row[65535];
    int32_t rowsRead = 0;
    while (result == IFF_OK && rowsRead < info.height) {
      result = IFFGetLine(handle, 1, row);
      if (result == IFF_OK) ++rowsRead;
    }
    int32_t closed = IFFClose(handle);
    printf("%s: %d x %d, %d bit%s per pixel, %s%s; %d of %d rows read", argv[i], (int)info.width,
           (int)info.height, (int)info.bitsPerPixel, info.bitsPerPixel == 1 ? "" : "s",
           TypeName(info.imageType), info.interlace ? ", interlaced" : "", (int)rowsRead,
           (int)info.height);
    if (comment[0] != 0) printf("; comment \"%s\"", comment);
    if (result != IFF_OK) printf(" (damaged data: %s)", IFFResultText(result));
    if (result == IFF_OK && closed != IFF_OK) printf(" (close: %s)", IFFResultText(closed));
    printf("\n");
    if (result != IFF_OK || closed != IFF_OK) status = 1;
  }
  return status;
}
