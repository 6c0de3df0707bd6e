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

/* Result codes: every entry point returns one; IFFOpen returns a handle
 * above 0, or a code negated. IFFResultText, at the end, has their words.
 * Code 1 is not used. */
#define IFF_OK 0
#define IFF_ERR_HANDLE 2
#define IFF_ERR_PARAM 3
#define IFF_ERR_STATE 4
#define IFF_ERR_MEMORY 5
#define IFF_ERR_DATA 6
#define IFF_ERR_FORMAT 7
#define IFF_ERR_OPEN 8
#define IFF_ERR_CLOSE 9
#define IFF_ERR_READ 10
#define IFF_ERR_WRITE 11
#define IFF_ERR_SEEK 12

/* Modes of IFFOpen; IFFM_USERPROCS may be OR-ed into any of them. Only the
 * low 15 bits of the mode word count; other modes: IFF_ERR_PARAM. */
#define IFFM_READ 0         /* open an existing GIF for reading */
#define IFFM_WRITE 1        /* create a GIF; an existing file is replaced */
#define IFFM_READ_NOPAL 3   /* read; IFFC_PALETTE stores a table instead of handing one out */
#define IFFM_USERPROCS 0x80 /* source is an IffStreamProcs table, not a file name */

/* Control codes of IFFControl(handle, code, value, extra, data). extra is
 * never read; value counts by its low 16 bits. Sizes
 * handed back are 16-bit unsigned values at data (two bytes). Operations
 * 1 to 4 take the query bit IFFC_QUERY (with every other bit counting:
 * 0x10001 is refused); codes 16 to 19 do not look at it; every other code
 * is refused with IFF_ERR_PARAM. Where an operation reads or writes data,
 * a null data is refused with IFF_ERR_HANDLE. */
#define IFFC_QUERY 0x8000
/* 1: the byte count of one line in the current line format and depth, at
 *    data (16 bits); the query bit changes nothing. */
#define IFFC_LINEBYTES 1
/* 2: the colour table. With the query bit: the size 768 at data, for every
 *    handle. Read handle, mode 0: hands out 256 slots of red, green, blue
 *    (768 bytes) laid out for the line format, so that the slot of each pixel
 *    value holds its colour: the selected image's local table, else the
 *    global one; IFF_ERR_STATE when there is none, or for a line format
 *    outside 0 to 3. Mode 3: takes 3 x 2^bitsPerPixel bytes from data
 *    (reading makes no use of them). Write handle: takes 3 x 2^bitsPerPixel
 *    bytes from data: the global table, or after IFFC_NEXTIMAGE and before
 *    that image's first line, the image's own local table. */
#define IFFC_PALETTE 2
/* 3: sets the line format (LINE_*) from value's low 16 bits as a signed
 *    number, for the next line on; data is not read. A format outside 0 to
 *    3 converts nothing (rows count as handed out or taken all the same). */
#define IFFC_LINEFORMAT 3
/* 4: the comment. Read handle: the text of every comment extension of a
 *    GIF89a file, in file order, 0-terminated (at most 4092 bytes), at data;
 *    with the query bit its size with the terminator. IFF_ERR_STATE for a
 *    GIF87a file; an empty text is not an error. Write handle: takes a copy
 *    of the 0-terminated text at data (the last one set is written, and makes
 *    the file GIF89a); IFF_ERR_MEMORY when no copy can be made. */
#define IFFC_COMMENT 4
/* 16: read handle: the number of images of the file, an int32_t at data
 *     (a file damaged after some images counts those whose descriptor could
 *     be read). Write handle: IFF_ERR_STATE. */
#define IFFC_IMAGECOUNT 16
/* 17: read handle: moves to image number value (from 0): the next
 *     IFFGetLine hands out its row 0, IFFSeek moves within it, IFFC_LINEBYTES
 *     and IFFC_PALETTE answer for it. When data is not null it receives the
 *     image's IffImageInfo, filled as IFFOpen fills it for image 0. A number
 *     past the last image: IFF_ERR_PARAM, nothing changes. A failure while
 *     moving is returned and recorded; the handle then has no image, and its
 *     rows are refused with IFF_ERR_STATE until an image is selected. Write
 *     handle: IFF_ERR_STATE. */
#define IFFC_SELECTIMAGE 17
/* 18: the frame record. Read handle: stores the selected image's
 *     IffFrameInfo at data. Write handle: takes left, top, transparent,
 *     delay, disposal and loopCount from the IffFrameInfo at data for the
 *     image being written (the other fields are not read); it must come
 *     before the image's first line, else IFF_ERR_STATE and nothing changes;
 *     an image outside the screen is refused with IFF_ERR_PARAM. Whether
 *     the file has a loop block is fixed by the first image's first line:
 *     later, a loopCount that would add or remove it gives IFF_ERR_STATE. */
#define IFFC_FRAMEINFO 18
/* 19: write handle: ends the image being written, which must have had a
 *     line (else IFF_ERR_STATE); data is the next image's IffImageInfo
 *     (width, height, imageType, bitsPerPixel, checked as IFFOpen checks
 *     them), and the lines put from now on are that image's. Its depth may
 *     exceed the global table's only with a local table (IFFC_PALETTE before
 *     its first line). Read handle: IFF_ERR_STATE. */
#define IFFC_NEXTIMAGE 19

/* Image types. */
#define IMG_BILEVEL 0 /* 1 bit per pixel, whatever its two colours */
#define IMG_GRAY 1    /* every entry i of the table is (i, i, i), or there is no table */
#define IMG_PALETTE 2 /* any other colour table */
#define IMG_RGB 3     /* never read, refused for writing */

/* Line formats: what one caller line holds, the same for reading and
 * writing; d is bitsPerPixel. */
#define LINE_PACKED 0  /* d <= 4: indices packed, first pixel in the top bits; else one per byte */
#define LINE_INDEX 1   /* one index per byte */
#define LINE_SHIFTED 2 /* one byte per pixel, the index in the top d bits */
#define LINE_SCALED 3  /* one byte per pixel, the index spread over 0 to 255; the default */

/* Description of an image: filled by IFFOpen (and IFFC_SELECTIMAGE) for
 * reading, given to IFFOpen (and IFFC_NEXTIMAGE) for writing. */
typedef struct IffImageInfo {
  int32_t reserved;     /* not read, not written */
  int32_t width;        /* 1 to 65535 */
  int32_t height;       /* 1 to 65535 */
  int32_t imageType;    /* IMG_*: read, from the depth and the colour table; write, as given */
  int32_t bitsPerPixel; /* 1 to 8: read, the size of the image's colour table */
  int32_t compression;  /* read: 6; write: 1 or 6, both LZW (0 to 8 else IFF_ERR_PARAM,
                           outside 0 to 8 IFF_ERR_HANDLE) */
  int32_t interlace;    /* read: 2 for an interlaced image, else 0; write: set to 0 */
} IffImageInfo;

/* Place, transparency and timing of an image, and the file's loop count
 * (IFFC_FRAMEINFO). */
typedef struct IffFrameInfo {
  int32_t left, top;                 /* the image's place on the logical screen */
  int32_t screenWidth, screenHeight; /* the logical screen (read only) */
  int32_t background;                /* the screen's background colour index (read only) */
  int32_t transparent;               /* transparent colour index of the image, -1 for none */
  int32_t delay;                     /* hundredths of a second; 0 without a control extension */
  int32_t disposal;                  /* disposal method as stored, 0 to 7; 0 without one */
  int32_t loopCount;                 /* the file's: -1 without a loop block, 0 forever */
} IffFrameInfo;

/* What the module hands a stream's open procedure: flag bits, the two flag
 * words it uses, and the permission. */
#define IFFO_READWRITE 0x0002 /* read and write; without it, read only */
#define IFFO_CREATE 0x0100    /* create the file, replacing one that exists */
#define IFFO_TRUNCATE 0x0200  /* empty the file */
#define IFFO_BINARY 0x8000    /* bytes pass unchanged */
/* The reader's, 0x8000: an existing file, binary, read only. */
#define IFFO_READ IFFO_BINARY
/* The writer's, 0x8302: binary, read and write, created or emptied. */
#define IFFO_WRITE (IFFO_BINARY | IFFO_TRUNCATE | IFFO_CREATE | IFFO_READWRITE)
#define IFFO_PERMISSION 438 /* octal 666: read and write for everyone */

/* Origins of a stream's seek procedure; the module uses no other. */
#define IFFS_START 0   /* the offset counts from the start of the stream */
#define IFFS_CURRENT 1 /* the offset counts from the current position */

/* Stream procedures, a host's own with IFFM_USERPROCS. open receives the
 * table's address as source, IFFO_READ or IFFO_WRITE and IFFO_PERMISSION, and
 * returns a stream number of 0 or more (negative: IFF_ERR_OPEN). read must
 * deliver the whole count whenever that many bytes remain (fewer:
 * IFF_ERR_READ); write returns the bytes written (fewer: IFF_ERR_WRITE); seek
 * moves by offset from an IFFS_* origin and returns the new absolute position
 * (negative on failure); close returns 0 on success (else IFF_ERR_CLOSE). The
 * table is copied by IFFOpen and not looked at again. */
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
 * IFFM_USERPROCS) in a mode (IFFM_*): reading fills info, writing takes the
 * description from it. Returns a handle above 0, or a result code negated;
 * a failed open leaves nothing behind. */
IFF_API int32_t IFF_CALL IFFOpen(const void *source, int32_t mode, IffImageInfo *info);
/* Finishes a file being written, releases the handle and closes the stream;
 * returns a failure of the finishing, else the one recorded on the handle. */
IFF_API int32_t IFF_CALL IFFClose(int32_t handle);
/* Hands out the next count rows in stored order (an interlaced image pass by
 * pass), row k at dest + k * width; a row past the last: IFF_ERR_PARAM. */
IFF_API int32_t IFF_CALL IFFGetLine(int32_t handle, int32_t count, void *dest);
/* Takes the next count lines of an image being written, IFFC_LINEBYTES
 * apart; returns a failure recorded on the handle, if any. */
IFF_API int32_t IFF_CALL IFFPutLine(int32_t handle, int32_t count, const void *src);
/* Makes line the next row that IFFGetLine hands out (backward by decoding
 * again from row 0); returns the failure recorded on the handle, if any;
 * IFF_ERR_STATE on a write handle. */
IFF_API int32_t IFF_CALL IFFSeek(int32_t handle, int32_t line);
/* Reads or changes a setting of the handle (IFFC_*); returns a code. */
IFF_API int32_t IFF_CALL IFFControl(int32_t handle, int32_t code, int32_t value, int32_t extra,
                                    void *data);

/* What a result code means, in one phrase for messages; inline, so that the
 * module exports the six entry points only. */
static inline const char *IFFResultText(int32_t code) {
  switch (code) {
    case IFF_OK: return "success";
    case IFF_ERR_HANDLE: return "invalid handle or argument";
    case IFF_ERR_PARAM: return "unsupported value";
    case IFF_ERR_STATE: return "not available for this handle";
    case IFF_ERR_MEMORY: return "storage exhausted, or an LZW code size the decoder cannot take";
    case IFF_ERR_DATA: return "bad compressed data or block structure";
    case IFF_ERR_FORMAT: return "not a readable GIF";
    case IFF_ERR_OPEN: return "the stream cannot be opened";
    case IFF_ERR_CLOSE: return "the stream cannot be closed";
    case IFF_ERR_READ: return "the data ends early, or a read failed";
    case IFF_ERR_WRITE: return "a write failed";
    case IFF_ERR_SEEK: return "a seek failed";
    default: return "unknown result code";
  }
}

#ifdef __cplusplus
}
#endif

#endif
