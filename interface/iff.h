/* RASGIF: a GIF87a/GIF89a reader and writer behind six C entry points.
 *
 * A host opens a file with IFFOpen, moves scan lines with IFFGetLine or
 * IFFPutLine, changes settings with IFFControl and ends with IFFClose. Every
 * entry point returns a result code (IFF_OK or one of IFF_ERR_*); IFFOpen
 * returns a positive handle, or a result code negated. */
#ifndef RASGIF_IFF_H
#define RASGIF_IFF_H

#include <stdint.h>

/* The calling convention of the entry points and of stream procedures. */
#if defined(_WIN32) && !defined(_WIN64)
#define IFF_CALL __cdecl
#else
#define IFF_CALL
#endif

#ifndef IFF_API
#define IFF_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
#define IFF_OK 0          /* success */
#define IFF_ERR_HANDLE 2  /* invalid handle or argument */
#define IFF_ERR_PARAM 3   /* unsupported value */
#define IFF_ERR_STATE 4   /* not available for this handle */
#define IFF_ERR_MEMORY 5  /* storage exhausted */
#define IFF_ERR_DATA 6    /* bad compressed data or block structure */
#define IFF_ERR_FORMAT 7  /* not a readable GIF */
#define IFF_ERR_OPEN 8    /* the stream cannot be opened */
#define IFF_ERR_CLOSE 9   /* the stream cannot be closed */
#define IFF_ERR_READ 10   /* short read */
#define IFF_ERR_WRITE 11  /* short write */
#define IFF_ERR_SEEK 12   /* seek failed */

/* Modes of IFFOpen; IFFM_USERPROCS may be OR-ed into any of them. */
#define IFFM_READ 0        /* open an existing GIF for reading */
#define IFFM_WRITE 1       /* create a GIF */
#define IFFM_READ_NOPAL 3  /* read; IFFC_PALETTE stores instead of handing out */
#define IFFM_USERPROCS 0x80 /* source is an IffStreamProcs table, not a name */

/* Control codes of IFFControl; IFFC_QUERY asks for a size instead. */
#define IFFC_LINEBYTES 1  /* 16-bit byte count of one line */
#define IFFC_PALETTE 2    /* colour table, 768 bytes of red, green, blue */
#define IFFC_LINEFORMAT 3 /* set the line format from value */
#define IFFC_COMMENT 4    /* comment text */
#define IFFC_QUERY 0x8000
/* Images of a file (read handles) and animations (write handles); the query
 * bit is not looked at for these. */
#define IFFC_IMAGECOUNT 16  /* read: int32_t count of the file's images at data */
#define IFFC_SELECTIMAGE 17 /* read: move to image value (from 0); its IffImageInfo at data if not null */
#define IFFC_FRAMEINFO 18   /* read: the selected image's IffFrameInfo at data; write: take it from data */
#define IFFC_NEXTIMAGE 19   /* write: end the image being written; data: the next one's IffImageInfo */

/* Image types. */
#define IMG_BILEVEL 0
#define IMG_GRAY 1
#define IMG_PALETTE 2
#define IMG_RGB 3

/* Line formats: what one caller line holds. */
#define LINE_PACKED 0  /* indices packed, first pixel in the top bits */
#define LINE_INDEX 1   /* one index per byte */
#define LINE_SHIFTED 2 /* one byte per pixel, index in the top bits */
#define LINE_SCALED 3  /* one byte per pixel, index spread over 0 to 255 */

/* Description of an image: filled by IFFOpen for reading, given for writing. */
typedef struct IffImageInfo {
  int32_t reserved, width, height, imageType, bitsPerPixel, compression, interlace;
} IffImageInfo;

/* Place, transparency and timing of an image, and the file's loop count. */
typedef struct IffFrameInfo {
  int32_t left, top;                 /* the image's place on the logical screen */
  int32_t screenWidth, screenHeight; /* the logical screen */
  int32_t background;                /* the screen's background colour index */
  int32_t transparent;               /* transparent colour index of the image, -1 for none */
  int32_t delay;                     /* hundredths of a second; 0 without a graphic control extension */
  int32_t disposal;                  /* disposal method as stored, 0 to 7; 0 without one */
  int32_t loopCount;                 /* the file's: -1 without a loop block, 0 forever */
} IffFrameInfo;

/* Stream procedures: open returns a stream handle (negative on failure),
 * read and write return byte counts, seek returns the absolute position
 * (negative on failure), close returns 0 on success. */
typedef int32_t(IFF_CALL *IffOpenProc)(const void *source, int32_t flags, int32_t permission);
typedef int32_t(IFF_CALL *IffCloseProc)(int32_t stream);
typedef int32_t(IFF_CALL *IffReadProc)(int32_t stream, void *buffer, int32_t count);
typedef int32_t(IFF_CALL *IffWriteProc)(int32_t stream, const void *buffer, int32_t count);
typedef int32_t(IFF_CALL *IffSeekProc)(int32_t stream, int32_t offset, int32_t origin);
typedef struct IffStreamProcs {
  IffOpenProc open;
  IffCloseProc close;
  IffReadProc read;
  IffWriteProc write;
  IffSeekProc seek;
} IffStreamProcs;

/* Opens a file (source: a file name, or an IffStreamProcs table with
 * IFFM_USERPROCS); returns a handle above 0, or a result code negated. */
IFF_API int32_t IFF_CALL IFFOpen(const void *source, int32_t mode, IffImageInfo *info);
/* Finishes a file being written, releases the handle; returns a result code. */
IFF_API int32_t IFF_CALL IFFClose(int32_t handle);
/* Hands out the next count rows, row k at dest + k * width; returns a code. */
IFF_API int32_t IFF_CALL IFFGetLine(int32_t handle, int32_t count, void *dest);
/* Takes the next count lines of an image being written; returns a code. */
IFF_API int32_t IFF_CALL IFFPutLine(int32_t handle, int32_t count, const void *src);
/* Makes line the next row that IFFGetLine hands out; returns a code. */
IFF_API int32_t IFF_CALL IFFSeek(int32_t handle, int32_t line);
/* Reads or changes a setting of the handle (IFFC_*); returns a code. */
IFF_API int32_t IFF_CALL IFFControl(int32_t handle, int32_t code, int32_t value, int32_t extra,
                                    void *data);

#ifdef __cplusplus
}
#endif

#endif
