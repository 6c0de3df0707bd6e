/* Writes a 3 x 2 GIF through the installed module, reads it back and checks
 * every pixel; the file name is the only argument. */
#include <stdio.h>
#include <string.h>

#include "iff.h"

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  const unsigned char rows[6] = {0, 1, 2, 3, 2, 1};
  IffImageInfo info = {0};
  info.width = 3;
  info.height = 2;
  info.imageType = IMG_PALETTE;
  info.bitsPerPixel = 2;
  info.compression = 1;
  int32_t h = IFFOpen(argv[1], IFFM_WRITE, &info);
  if (h <= 0) return 1;
  IFFControl(h, IFFC_LINEFORMAT, LINE_INDEX, 0, NULL);
  if (IFFPutLine(h, 2, rows) != IFF_OK || IFFClose(h) != IFF_OK) return 1;

  IffImageInfo read = {0};
  h = IFFOpen(argv[1], IFFM_READ, &read);
  if (h <= 0) return 1;
  IFFControl(h, IFFC_LINEFORMAT, LINE_INDEX, 0, NULL);
  unsigned char back[6];
  if (IFFGetLine(h, 2, back) != IFF_OK || IFFClose(h) != IFF_OK) return 1;
  if (read.width != 3 || read.height != 2 || memcmp(rows, back, 6) != 0) return 1;
  printf("C consumer: %d x %d read back\n", (int)read.width, (int)read.height);
  return 0;
}
