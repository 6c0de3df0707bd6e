/* The deterministic run shared by the Linux and the Windows host programs. */
#include "samples.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Every library call of the run goes through this table, so the host program decides how the
   functions are reached. RunSamples sets it before anything else. */
static const SampleEntries *g_e;
/* Has to be open before the first check, because Expect writes to it without testing it. */
static FILE *g_report;
/* Set by any failed check and not cleared until the next run; it becomes the result of RunSamples. */
static int g_failed;

/* ---------------------------------------------------------------------- */
/* Report and checks. */

static uint32_t Fnv(uint32_t hash, const void *data, size_t bytes) {
  /* FNV-1a in 32 bits, with the hash so far as input, so that several pieces can be chained into
     one value. Zero bytes return the hash unchanged. */
  const unsigned char *p = (const unsigned char *)data;
  for (size_t i = 0; i < bytes; ++i) hash = (hash ^ p[i]) * 16777619u;
  return hash;
}
#define FNV_START 2166136261u

/* A check that holds leaves no trace, so the report holds the same lines for every good run. A
   failed one is recorded and the run goes on, so callers must guard whatever depends on it
   themselves. */
static void Expect(int ok, const char *what, const char *name, long got, long want) {
  if (ok) return;
  g_failed = 1;
  fprintf(g_report, "UNEXPECTED %s %s: %ld, expected %ld\n", name, what, got, want);
  fprintf(stderr, "UNEXPECTED %s %s: %ld, expected %ld\n", name, what, got, want);
}
static void ExpectEq(const char *what, const char *name, long got, long want) {
  Expect(got == want, what, name, got, want);
}

/* ---------------------------------------------------------------------- */
/* The host's own stream procedures: streams in memory. The table is the
 * first member of the stream record, so the open procedure, which receives
 * the table's address, finds its record. */

typedef struct MemStream {
  /* Must stay the first member: MemOpen casts the address of this table straight back to the whole
     record. */
  IffStreamProcs procs;
  unsigned char *data;
  int32_t size;
  /* Bytes allocated at data. size counts those that belong to the content, and pos may lie beyond
     size after a seek. */
  int32_t capacity;
  int32_t pos;
  int32_t isOpen;
  int32_t flags; /* what the library asked for */
  int32_t permission;
  int32_t shortReadAt; /* a read that starts at or after this position fails; -1: none */
} MemStream;

#define MAX_STREAMS 4
/* The index is the stream number and null marks a free slot. The entries point at records owned by
   the callers, so a record must outlive its stream. */
static MemStream *g_streams[MAX_STREAMS];

/* The range test comes before the lookup, so a negative or too large number gives NULL, just as a
   closed stream does. */
static MemStream *StreamOf(int32_t stream) {
  if (stream < 0 || stream >= MAX_STREAMS) return NULL;
  return g_streams[stream];
}

/* Takes the first free slot and returns its index, or -1 when all four are taken. The flags and
   the permission are kept in the record for the checks made after the close. */
static int32_t IFF_CALL MemOpen(const void *source, int32_t flags, int32_t permission) {
  MemStream *s = (MemStream *)source;
  for (int32_t i = 0; i < MAX_STREAMS; ++i) {
    if (g_streams[i] != NULL) continue;
    g_streams[i] = s;
    s->isOpen = 1;
    s->flags = flags;
    s->permission = permission;
    s->pos = 0;
    /* Empties the content but keeps the buffer and its capacity, so the next writes reuse the
       memory. */
    if (flags & IFFO_CREATE) s->size = 0;
    return i; /* the first stream is 0, which is a stream like any other */
  }
  return -1;
}
static int32_t IFF_CALL MemClose(int32_t stream) {
  MemStream *s = StreamOf(stream);
  if (s == NULL) return -1;
  s->isOpen = 0;
  /* Frees the slot only. The data, size and flags stay in the record, because the host examines
     and saves them after the close. */
  g_streams[stream] = NULL;
  return 0;
}
static int32_t IFF_CALL MemRead(int32_t stream, void *buffer, int32_t count) {
  MemStream *s = StreamOf(stream);
  if (s == NULL || count < 0) return -1;
  /* Cuts the read at the limit. With shortReadAt 100 and pos 90, a request for 20 bytes gives 10,
     and the next request gives 0. */
  if (s->shortReadAt >= 0 && s->pos + count > s->shortReadAt) count = s->shortReadAt - s->pos;
  if (count > s->size - s->pos) count = s->size - s->pos;
  /* Both limits above leave a negative count when pos is already past them, which would become a
     huge size in memcpy. Such a read returns 0 and does not move. */
  if (count < 0) count = 0;
  memcpy(buffer, s->data + s->pos, (size_t)count);
  s->pos += count;
  return count;
}
static int32_t IFF_CALL MemWrite(int32_t stream, const void *buffer, int32_t count) {
  MemStream *s = StreamOf(stream);
  if (s == NULL || count < 0) return -1;
  if (s->pos + count > s->capacity) {
    /* Doubles until the write fits: a 64-byte buffer that must hold 5000 bytes grows to 8192. A
       stream without a buffer starts at 4096, as doubling 0 would never end. */
    int32_t capacity = s->capacity > 0 ? s->capacity : 4096;
    while (capacity < s->pos + count) capacity *= 2;
    /* The result goes into a variable of its own, so that after a failure the record still owns
       its old buffer. */
    unsigned char *grown = (unsigned char *)realloc(s->data, (size_t)capacity);
    if (grown == NULL) return -1;
    s->data = grown;
    s->capacity = capacity;
  }
  memcpy(s->data + s->pos, buffer, (size_t)count);
  s->pos += count;
  /* Writing over earlier bytes after a seek back must not shorten the stream, so size moves only
     when pos passes it. */
  if (s->pos > s->size) s->size = s->pos;
  return count;
}
static int32_t IFF_CALL MemSeek(int32_t stream, int32_t offset, int32_t origin) {
  MemStream *s = StreamOf(stream);
  if (s == NULL || (origin != IFFS_START && origin != IFFS_CURRENT)) return -1;
  int32_t target = origin == IFFS_START ? offset : s->pos + offset;
  /* Only the lower bound is checked. A target beyond the end is accepted and a read there gives 0
     bytes; a refused seek leaves pos where it was. */
  if (target < 0) return -1;
  s->pos = target;
  return target;
}

/* Has to run before a record is used in any way. It forgets data without freeing it, so a record
   that holds a buffer needs MemFree first. */
static void MemInit(MemStream *s) {
  memset(s, 0, sizeof(*s));
  s->procs.open = MemOpen;
  s->procs.close = MemClose;
  s->procs.read = MemRead;
  s->procs.write = MemWrite;
  s->procs.seek = MemSeek;
  /* Zero would be a valid position and would cut off every read from the start, so the limit has
     to be turned off explicitly. */
  s->shortReadAt = -1;
}

/* Clears the pointer and both sizes, so a second call does nothing harmful and the record could be
   filled again. */
static void MemFree(MemStream *s) {
  free(s->data);
  s->data = NULL;
  s->size = s->capacity = 0;
}

/* ---------------------------------------------------------------------- */
/* Files, through the C library: the host's view of what was written. */

static int LoadFile(const char *path, MemStream *s) {
  /* The record must have been set up by MemInit, since its data and capacity are used for growing.
     Binary mode keeps the C library on Windows from changing line ends. */
  FILE *f = fopen(path, "rb");
  if (f == NULL) return 0;
  unsigned char chunk[65536];
  size_t got;
  s->pos = 0;
  s->size = 0;
  /* Reads 64 KiB at a time until fread returns 0. The last piece is usually shorter, so the
     content grows by got and not by the size of the chunk. */
  while ((got = fread(chunk, 1, sizeof(chunk), f)) > 0) {
    int32_t need = s->size + (int32_t)got;
    if (need > s->capacity) {
      int32_t capacity = s->capacity > 0 ? s->capacity : 65536;
      while (capacity < need) capacity *= 2;
      unsigned char *grown = (unsigned char *)realloc(s->data, (size_t)capacity);
      if (grown == NULL) break;
      s->data = grown;
      s->capacity = capacity;
    }
    memcpy(s->data + s->size, chunk, got);
    s->size = need;
  }
  fclose(f);
  return 1;
}

/* Writes size bytes, not capacity, so the unused end of the buffer stays out of the file. A file
   that cannot be created counts as a failed check. */
static void SaveFile(const char *path, const MemStream *s) {
  FILE *f = fopen(path, "wb");
  if (f == NULL) {
    Expect(0, "cannot be saved", path, 0, 0);
    return;
  }
  if (s->size > 0) fwrite(s->data, 1, (size_t)s->size, f);
  fclose(f);
}

/* ---------------------------------------------------------------------- */
/* Images to write. */

enum { kNoise, kGradient, kRuns };

/* One image to write. MakeLines derives the pixels from these values alone, so the same row of the
   table yields the same image each time. */
typedef struct WriteCase {
  const char *name;
  int32_t width, height, imageType, bitsPerPixel, compression, lineFormat;
  int content;
  int palette;         /* 1: a colour table of the host's, set before the lines */
  int commentBytes;    /* -1: no comment */
  int32_t rowsPerCall; /* 0: no line at all */
} WriteCase;

/* The rows reach for the edges: a width of 65535, 20000 rows, a single pixel, a picture without
   any line, and an empty comment. Comments of 255 and 1000 bytes lie at and beyond the 255 bytes
   that one GIF sub-block can hold. */
static const WriteCase kWrites[] = {
    {"bilevel-packed", 37, 20, IMG_BILEVEL, 1, 1, LINE_PACKED, kNoise, 0, -1, 1},
    {"gray4-gradient", 640, 480, IMG_GRAY, 4, 6, LINE_INDEX, kGradient, 0, 30, 7},
    {"palette8-noise", 1000, 300, IMG_PALETTE, 8, 1, LINE_INDEX, kNoise, 1, 1000, 50},
    {"palette3-tall", 7, 20000, IMG_PALETTE, 3, 1, LINE_SHIFTED, kRuns, 1, 255, 333},
    {"gray2-wide", 65535, 2, IMG_GRAY, 2, 1, LINE_SCALED, kRuns, 0, 0, 2},
    {"palette6-packed", 99, 77, IMG_PALETTE, 6, 6, LINE_PACKED, kGradient, 1, 5, 3},
    {"one-pixel", 1, 1, IMG_PALETTE, 8, 1, LINE_INDEX, kNoise, 0, -1, 1},
    {"no-lines", 20, 10, IMG_PALETTE, 5, 1, LINE_INDEX, kNoise, 1, 40, 0},
};

/* A generator of its own instead of rand(), so that the pixels do not depend on the C library. The
   unsigned product wraps at 32 bits by definition, and Next returns 0 to 32767. */
static uint32_t g_seed;
static unsigned Next(void) {
  g_seed = g_seed * 1103515245u + 12345u;
  return (g_seed >> 16) & 0x7FFF;
}

/* Packing applies below 5 bits only. A packed line of 37 pixels at 1 bit takes (37 + 7) / 8 = 5
   bytes, while 99 pixels at 6 bits take 99 bytes. */
static int32_t LineBytes(int32_t format, int32_t depth, int32_t width) {
  if (format == LINE_PACKED && depth < 5) return (width * depth + 7) / 8;
  return width;
}

/* The caller lines of a case, all rows one after the other. */
static unsigned char *MakeLines(const WriteCase *c, int32_t *lineBytes) {
  const int32_t depth = c->imageType == IMG_BILEVEL ? 1 : c->bitsPerPixel;
  const int32_t n = LineBytes(c->lineFormat, depth, c->width);
  unsigned char *lines = (unsigned char *)malloc((size_t)n * (size_t)c->height);
  const int32_t levels = 1 << depth;
  /* Declared outside the row loop, so a run may continue from the end of one row into the next. */
  int32_t run = 0, value = 0;
  /* Seeding from the size makes each call for a case produce the same lines. WriteCaseTo runs
     twice per case and the two files are compared byte by byte. */
  g_seed = (uint32_t)c->width * 31u + (uint32_t)c->height;
  for (int32_t y = 0; y < c->height; ++y) {
    unsigned char *line = lines + (size_t)y * (size_t)n;
    memset(line, 0, (size_t)n);
    for (int32_t x = 0; x < c->width; ++x) {
      int32_t index;
      if (c->content == kNoise) {
        index = (int32_t)(Next() % (unsigned)levels);
      } else if (c->content == kGradient) {
        /* Spreads the levels over the diagonal: for 640 x 480 and 16 levels the last pixel gives
           1118 * 16 / 1120 = 15, still inside the range. */
        index = ((x + y) * levels / (c->width + c->height)) % levels;
      } else {
        /* Starts a new run of 1 to 40 pixels with one value. */
        if (run == 0) {
          run = 1 + (int32_t)(Next() % 40u);
          value = (int32_t)(Next() % (unsigned)levels);
        }
        --run;
        index = value;
      }
      if (c->lineFormat == LINE_PACKED && depth < 5) {
        /* Places the bits of the index with the highest first. At depth 4 the pixel x = 3 starts
           at bit 12, which is byte 1, mask 0x08. Bits are only ever set here, which is why the
           line was zeroed before. */
        for (int32_t b = 0; b < depth; ++b) {
          if ((index >> (depth - 1 - b)) & 1) {
            int32_t bit = x * depth + b;
            line[bit / 8] = (unsigned char)(line[bit / 8] | (0x80 >> (bit % 8)));
          }
        }
      } else if (c->lineFormat == LINE_SHIFTED) {
        /* Moves the index to the top of the byte: at 3 bits, 5 becomes 160. */
        line[x] = (unsigned char)(index << (8 - depth));
      } else if (c->lineFormat == LINE_SCALED) {
        /* Stretches the levels over 0 to 255 with rounding: at 2 bits the indices 0 to 3 give 0,
           85, 170 and 255. */
        line[x] = (unsigned char)((index * 255 + (levels - 1) / 2) / (levels - 1));
      } else {
        line[x] = (unsigned char)index;
      }
    }
  }
  *lineBytes = n;
  /* The caller owns the block and steps through it by the count stored in lineBytes. */
  return lines;
}

/* The extra byte is for the terminator, so 0 gives a valid empty string. The caller frees the
   text. */
static char *MakeComment(int bytes) {
  char *text = (char *)malloc((size_t)bytes + 1);
  for (int i = 0; i < bytes; ++i) text[i] = (char)('a' + i % 26);
  text[bytes] = 0;
  return text;
}

/* Writes the case through source and mode; returns IFFClose's result. */
static int32_t WriteCaseTo(const WriteCase *c, const void *source, int32_t mode) {
  /* The last value, 7, is a deliberately wrong interlace setting; the check after the open expects
     the library to have put 0 there. */
  IffImageInfo info = {0, c->width, c->height, c->imageType, c->bitsPerPixel, c->compression, 7};
  const int32_t h = g_e->open(source, mode | IFFM_WRITE, &info);
  ExpectEq("open for writing", c->name, h > 0, 1);
  ExpectEq("interlace after open", c->name, info.interlace, 0);
  /* Open reports an error as a negative number while the other calls return it as a positive one,
     so the sign is turned to match what close would give. */
  if (h <= 0) return -h;
  ExpectEq("line format", c->name, g_e->control(h, IFFC_LINEFORMAT, c->lineFormat, 0, NULL),
           IFF_OK);
  if (c->palette) {
    unsigned char table[768];
    /* A repeatable pattern for 256 entries of three bytes each; the cast keeps the low 8 bits, so
       i = 7 gives 270 - 256 = 14. */
    for (int i = 0; i < 768; ++i) table[i] = (unsigned char)(i * 37 + 11);
    ExpectEq("colour table", c->name, g_e->control(h, IFFC_PALETTE, 0, 0, table), IFF_OK);
  }
  int32_t lineBytes = 0;
  unsigned char *lines = MakeLines(c, &lineBytes);
  if (c->rowsPerCall > 0) {
    for (int32_t y = 0; y < c->height; y += c->rowsPerCall) {
      /* The last call takes what is left: 480 rows in sevens make 68 full calls and one of 4 rows. */
      int32_t count = c->height - y < c->rowsPerCall ? c->height - y : c->rowsPerCall;
      int32_t rc = g_e->putLine(h, count, lines + (size_t)y * (size_t)lineBytes);
      if (rc != IFF_OK) {
        ExpectEq("put lines", c->name, rc, IFF_OK);
        break;
      }
    }
  }
  free(lines);
  /* The comment is set last: it may change until the close. */
  if (c->commentBytes >= 0) {
    char *text = MakeComment(c->commentBytes);
    ExpectEq("comment", c->name, g_e->control(h, IFFC_COMMENT, 0, 0, text), IFF_OK);
    free(text);
  }
  return g_e->close(h);
}

/* ---------------------------------------------------------------------- */
/* Reading: the description, every row in each line format, a seek, the
 * colour table and the comment, as hashes in the report. */

static void ReportRead(const char *label, const void *source, int32_t mode) {
  IffImageInfo info;
  /* Filled with a visible pattern, so a field that open leaves untouched shows up in the report
     instead of passing for 0. */
  memset(&info, 0x5A, sizeof(info));
  const int32_t h = g_e->open(source, mode, &info);
  /* Writes 1 instead of the handle, whose value is of no interest to a comparison of reports. A
     failure shows its own code. */
  fprintf(g_report, "%s: open %d", label, h > 0 ? 1 : (int)h);
  if (h <= 0) {
    fprintf(g_report, "\n");
    return;
  }
  fprintf(g_report, ", %d x %d, type %d, %d bits, compression %d, interlace %d\n", (int)info.width,
          (int)info.height, (int)info.imageType, (int)info.bitsPerPixel, (int)info.compression,
          (int)info.interlace);
  const size_t width = (size_t)info.width;
  /* Room for the 8 rows that one getLine call below asks for, at no more than one byte a pixel. */
  unsigned char *rows = (unsigned char *)malloc(width * 8);
  for (int32_t format = LINE_PACKED; format <= LINE_SCALED; ++format) {
    uint16_t lineBytes = 0;
    /* Each step runs only if the one before succeeded. The format is set before its line size is
       asked for, and the seek is needed because the previous format has read to the last row. */
    int32_t rc = g_e->control(h, IFFC_LINEFORMAT, format, 0, NULL);
    if (rc == IFF_OK) rc = g_e->control(h, IFFC_LINEBYTES, 0, 0, &lineBytes);
    if (rc == IFF_OK) rc = g_e->seek(h, 0);
    uint32_t hash = FNV_START;
    int32_t y = 0;
    while (rc == IFF_OK && y < info.height) {
      int32_t count = info.height - y < 8 ? info.height - y : 8;
      rc = g_e->getLine(h, count, rows);
      if (rc != IFF_OK) break;
      /* The hash runs on across all batches, so it depends on the order of the rows too. An image
         of 20 rows is read as 8, 8 and 4. */
      for (int32_t k = 0; k < count; ++k) hash = Fnv(hash, rows + (size_t)k * width, lineBytes);
      y += count;
    }
    unsigned char table[768];
    /* Gives the hash below defined bytes even when the library stores no table. */
    memset(table, 0xEE, sizeof(table));
    int32_t tableRc = g_e->control(h, IFFC_PALETTE, 0, 0, table);
    fprintf(g_report,
            "  format %d: %u bytes a line, %d rows, result %d, rows %08lx, table %d %08lx\n",
            (int)format, (unsigned)lineBytes, (int)y, (int)rc, (unsigned long)hash, (int)tableRc,
            (unsigned long)Fnv(FNV_START, table, sizeof(table)));
  }
  /* A seek into the middle, then back to the start. */
  g_e->control(h, IFFC_LINEFORMAT, LINE_INDEX, 0, NULL);
  int32_t rcMid = g_e->seek(h, info.height / 2);
  int32_t rcRow = rcMid == IFF_OK ? g_e->getLine(h, 1, rows) : rcMid;
  /* After a failure no bytes are hashed, which gives the start value and not a hash of rows left
     over from the loop above. */
  uint32_t mid = Fnv(FNV_START, rows, rcRow == IFF_OK ? width : 0);
  int32_t rcBack = g_e->seek(h, 0);
  fprintf(g_report, "  seek: %d %d %08lx %d\n", (int)rcMid, (int)rcRow, (unsigned long)mid,
          (int)rcBack);
  free(rows);
  uint16_t size = 0;
  int32_t rcSize = g_e->control(h, IFFC_QUERY | IFFC_COMMENT, 0, 0, &size);
  char *text = (char *)malloc(4096);
  /* With the buffer zeroed, strlen finds an empty string if the control call stores nothing. */
  memset(text, 0, 4096);
  int32_t rcText = g_e->control(h, IFFC_COMMENT, 0, 0, text);
  fprintf(g_report, "  comment: %d %u %d %08lx\n", (int)rcSize, (unsigned)size, (int)rcText,
          (unsigned long)Fnv(FNV_START, text, strlen(text)));
  free(text);
  fprintf(g_report, "  close %d\n", (int)g_e->close(h));
}

/* Reads a file by name with the default procedures and from memory with the
 * host's procedures; both must report the same. */
static void ReadBothWays(const char *label, const char *path) {
  char name[600];
  /* The two labels keep the two passes apart in the report, where their results can be compared
     line by line. */
  snprintf(name, sizeof(name), "%s by name", label);
  ReportRead(name, path, IFFM_READ);
  MemStream s;
  MemInit(&s);
  if (!LoadFile(path, &s)) {
    Expect(0, "cannot be loaded", path, 0, 0);
    return;
  }
  snprintf(name, sizeof(name), "%s by own procedures", label);
  ReportRead(name, &s, IFFM_READ | IFFM_USERPROCS);
  /* MemOpen stored these values and MemClose leaves them alone, so they can still be checked here. */
  ExpectEq("open flags of the reader", label, s.flags, IFFO_READ);
  ExpectEq("permission of the reader", label, s.permission, IFFO_PERMISSION);
  ExpectEq("stream open after the close", label, s.isOpen, 0);
  MemFree(&s);
}

/* ---------------------------------------------------------------------- */
/* Copies a corpus image through the writer, with its colour table and
 * comment, in LINE_INDEX. */

static void CopyImage(const char *label, const char *path, const char *outPath) {
  IffImageInfo info;
  memset(&info, 0, sizeof(info));
  const int32_t r = g_e->open(path, IFFM_READ, &info);
  /* A file that does not open is passed over without a failed check, since ReadBothWays has
     already put its result into the report. */
  if (r <= 0) return;
  g_e->control(r, IFFC_LINEFORMAT, LINE_INDEX, 0, NULL);
  unsigned char table[768];
  memset(table, 0, sizeof(table));
  const int hasTable = g_e->control(r, IFFC_PALETTE, 0, 0, table) == IFF_OK;
  char *comment = (char *)malloc(4096);
  memset(comment, 0, 4096);
  const int hasComment = g_e->control(r, IFFC_COMMENT, 0, 0, comment) == IFF_OK;
  const size_t width = (size_t)info.width;
  unsigned char *all = (unsigned char *)malloc(width * (size_t)info.height);
  /* Asks for the whole image in one call, unlike the small batches of ReportRead. */
  const int32_t rc = g_e->getLine(r, info.height, all);
  g_e->close(r);
  if (rc == IFF_OK) {
    /* Takes the size, type and depth from the source, but always compression 1 and interlace 0. */
    IffImageInfo out = {0, info.width, info.height, info.imageType, info.bitsPerPixel, 1, 0};
    const int32_t w = g_e->open(outPath, IFFM_WRITE, &out);
    ExpectEq("open the copy", label, w > 0, 1);
    if (w > 0) {
      g_e->control(w, IFFC_LINEFORMAT, LINE_INDEX, 0, NULL);
      if (hasTable) g_e->control(w, IFFC_PALETTE, 0, 0, table);
      /* An empty comment is not passed on, so the copy is written without the call. */
      if (hasComment && comment[0] != 0) g_e->control(w, IFFC_COMMENT, 0, 0, comment);
      ExpectEq("put the copy's lines", label, g_e->putLine(w, info.height, all), IFF_OK);
      ExpectEq("close the copy", label, g_e->close(w), IFF_OK);
    }
  }
  free(all);
  free(comment);
}

/* ---------------------------------------------------------------------- */

int RunSamples(const SampleEntries *entries, const char *outDir, const char *corpusDir,
               const char *listFile) {
  g_e = entries;
  /* Cleared here so that a second run in the same process does not inherit an earlier failure. */
  g_failed = 0;
  char path[1024];
  snprintf(path, sizeof(path), "%s/report.txt", outDir);
  /* The folder must already exist. Binary mode gives the report the same line ends on both
     systems. */
  g_report = fopen(path, "wb");
  if (g_report == NULL) {
    fprintf(stderr, "%s cannot be created\n", path);
    return 1;
  }

  /* Written through the default procedures and through the host's own;
   * both files must be the same bytes. */
  for (size_t i = 0; i < sizeof(kWrites) / sizeof(kWrites[0]); ++i) {
    const WriteCase *c = &kWrites[i];
    char named[1024], procs[1024];
    snprintf(named, sizeof(named), "%s/%s.gif", outDir, c->name);
    snprintf(procs, sizeof(procs), "%s/%s-procs.gif", outDir, c->name);
    const int32_t rcNamed = WriteCaseTo(c, named, 0);
    MemStream s;
    MemInit(&s);
    /* Something to replace: the writer's open empties the stream. */
    s.data = (unsigned char *)malloc(64);
    memset(s.data, 0x77, 64);
    s.size = s.capacity = 64;
    const int32_t rcProcs = WriteCaseTo(c, &s, IFFM_USERPROCS);
    fprintf(g_report, "write %s: close %d by name, %d by own procedures, %ld bytes\n", c->name,
            (int)rcNamed, (int)rcProcs, (long)s.size);
    ExpectEq("close by name", c->name, rcNamed, IFF_OK);
    ExpectEq("close by own procedures", c->name, rcProcs, IFF_OK);
    ExpectEq("open flags of the writer", c->name, s.flags, IFFO_WRITE);
    ExpectEq("permission of the writer", c->name, s.permission, IFFO_PERMISSION);
    SaveFile(procs, &s);
    MemStream back;
    MemInit(&back);
    if (LoadFile(named, &back)) {
      ExpectEq("size by name against own procedures", c->name, back.size, s.size);
      /* The sizes are compared first, so memcmp never reads past the end of the shorter buffer. */
      ExpectEq("bytes by name against own procedures", c->name,
               back.size == s.size && memcmp(back.data, s.data, (size_t)s.size) == 0, 1);
    }
    MemFree(&back);
    MemFree(&s);
    /* A case without lines is written and compared but not read back. */
    if (c->rowsPerCall > 0) ReadBothWays(c->name, named);
  }

  /* Failures: a missing file, a file in a missing folder, a short read. */
  {
    char missing[1024];
    IffImageInfo info = {0, 8, 8, IMG_GRAY, 8, 1, 0};
    snprintf(missing, sizeof(missing), "%s/missing.gif", outDir);
    int32_t rc = g_e->open(missing, IFFM_READ, &info);
    fprintf(g_report, "missing file: %d\n", (int)rc);
    ExpectEq("missing file", "read", rc, -IFF_ERR_OPEN);
    /* Nothing creates no-folder, so the writer's open has to fail and report it like a missing
       file. */
    snprintf(missing, sizeof(missing), "%s/no-folder/out.gif", outDir);
    rc = g_e->open(missing, IFFM_WRITE, &info);
    fprintf(g_report, "missing folder: %d\n", (int)rc);
    ExpectEq("missing folder", "write", rc, -IFF_ERR_OPEN);

    /* Uses a file written by the loop above, so this block cannot be moved ahead of it. */
    snprintf(path, sizeof(path), "%s/palette8-noise.gif", outDir);
    MemStream s;
    MemInit(&s);
    if (LoadFile(path, &s)) {
      /* Half of the file is enough for the header to be read and too little for all rows, so open
         should succeed and getLine should report the read error. */
      s.shortReadAt = s.size / 2;
      const int32_t h = g_e->open(&s, IFFM_READ | IFFM_USERPROCS, &info);
      /* Sized from info after the open has filled it in; before that it still described the 8 x 8
         image used above. */
      unsigned char *rows = (unsigned char *)malloc((size_t)info.width * (size_t)info.height);
      int32_t got = h > 0 ? g_e->getLine(h, info.height, rows) : -h;
      int32_t closed = h > 0 ? g_e->close(h) : -h;
      fprintf(g_report, "short read: open %d, rows %d, close %d\n", h > 0 ? 1 : (int)h, (int)got,
              (int)closed);
      ExpectEq("rows of a short read", "read", got, IFF_ERR_READ);
      free(rows);
    }
    MemFree(&s);
  }

  /* The corpus, by name and from memory, and a copy of each image that
   * reads to its end. */
  FILE *list = listFile != NULL ? fopen(listFile, "rb") : NULL;
  int files = 0;
  char line[512];
  while (list != NULL && fgets(line, sizeof(line), list) != NULL) {
    /* Cuts at the first CR or LF, so a list saved with either kind of line end works. Blank lines
       are then skipped. */
    size_t n = strcspn(line, "\r\n");
    line[n] = 0;
    if (n == 0) continue;
    snprintf(path, sizeof(path), "%s/%s", corpusDir, line);
    ReadBothWays(line, path);
    char flat[512], copy[1024];
    snprintf(flat, sizeof(flat), "%s", line);
    for (char *p = flat; *p; ++p) {
      /* Turns a path from the list into a single file name, so that a/b.gif is written as
         copy-a_b.gif and needs no subfolder in outDir. */
      if (*p == '/') *p = '_';
    }
    snprintf(copy, sizeof(copy), "%s/copy-%s", outDir, flat);
    CopyImage(line, path, copy);
    /* Counts the names taken from the list, including those that could not be loaded or copied. */
    ++files;
  }
  if (list != NULL) fclose(list);
  fprintf(g_report, "corpus files: %d\n", files);
  fprintf(g_report, g_failed ? "UNEXPECTED RESULTS\n" : "all results as expected\n");
  fclose(g_report);
  return g_failed;
}
