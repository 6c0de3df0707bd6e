/* A small host program: opens each GIF named on the command line through
 * the module and prints the description of its first image and its comment,
 * and of a file of several images, the place, transparency and timing of
 * each. */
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

/* Reads every row of the selected image once, to check that its data is
 * sound; returns the rows read, the result in *result. */
static int32_t ReadRows(int32_t handle, int32_t height, int32_t *result) {
  static unsigned char row[65535];
  int32_t rowsRead = 0;
  *result = IFFControl(handle, IFFC_LINEFORMAT, LINE_INDEX, 0, NULL);
  while (*result == IFF_OK && rowsRead < height) {
    *result = IFFGetLine(handle, 1, row);
    if (*result == IFF_OK) ++rowsRead;
  }
  return rowsRead;
}

/* One line for each image of a file that holds more than one. */
static int DescribeImages(int32_t handle) {
  int32_t count = 0;
  int32_t walk = IFFControl(handle, IFFC_IMAGECOUNT, 0, 0, &count);
  int damaged = walk != IFF_OK;
  if (count < 2 && !damaged) return 0;
  for (int32_t k = 0; k < count; ++k) {
    IffImageInfo image = {0};
    IffFrameInfo frame = {0};
    int32_t result = IFFControl(handle, IFFC_SELECTIMAGE, k, 0, &image);
    if (result == IFF_OK) result = IFFControl(handle, IFFC_FRAMEINFO, 0, 0, &frame);
    if (result != IFF_OK) {
      printf("  image %d: cannot be selected: %s\n", (int)k, IFFResultText(result));
      damaged = 1;
      continue;
    }
    if (k == 0) {
      printf("  %d image%s on a %d x %d screen, ", (int)count, count == 1 ? "" : "s",
             (int)frame.screenWidth, (int)frame.screenHeight);
      if (frame.loopCount < 0)
        printf("played once\n");
      else if (frame.loopCount == 0)
        printf("looping forever\n");
      else
        printf("looping %d times\n", (int)frame.loopCount);
    }
    int32_t rowsRead = ReadRows(handle, image.height, &result);
    printf("  image %d: %d x %d at %d, %d, %d bit%s", (int)k, (int)image.width, (int)image.height,
           (int)frame.left, (int)frame.top, (int)image.bitsPerPixel,
           image.bitsPerPixel == 1 ? "" : "s");
    if (image.interlace) printf(", interlaced");
    if (frame.transparent >= 0) printf(", transparent %d", (int)frame.transparent);
    printf(", %d cs, disposal %d", (int)frame.delay, (int)frame.disposal);
    if (result != IFF_OK) {
      printf(" (damaged after %d rows: %s)", (int)rowsRead, IFFResultText(result));
      damaged = 1;
    }
    printf("\n");
  }
  if (walk != IFF_OK)
    printf("  (damaged after image %d: %s)\n", (int)count - 1, IFFResultText(walk));
  return damaged;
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
    int32_t rowsRead = result == IFF_OK ? ReadRows(handle, info.height, &result) : 0;
    printf("%s: %d x %d, %d bit%s per pixel, %s%s; %d of %d rows read", argv[i], (int)info.width,
           (int)info.height, (int)info.bitsPerPixel, info.bitsPerPixel == 1 ? "" : "s",
           TypeName(info.imageType), info.interlace ? ", interlaced" : "", (int)rowsRead,
           (int)info.height);
    if (comment[0] != 0) printf("; comment \"%s\"", comment);
    if (result != IFF_OK) printf(" (damaged data: %s)", IFFResultText(result));
    printf("\n");
    if (DescribeImages(handle)) status = 1;
    int32_t closed = IFFClose(handle);
    if (result == IFF_OK && closed != IFF_OK) printf("  (close: %s)\n", IFFResultText(closed));
    if (result != IFF_OK || closed != IFF_OK) status = 1;
  }
  return status;
}
