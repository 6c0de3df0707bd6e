// Animations written through the module: the cases, the calls that write
// one, and what every reader must find in the file. The writer tests read
// them back through the module's reader and giflib; the program
// write_animations hands the same files to Pillow and ImageMagick.
#ifndef RASGIF_TESTS_ANIMATION_CASES_H
#define RASGIF_TESTS_ANIMATION_CASES_H

#include <cstdint>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "fuzz/line_model.h"
#include "interface/iff.h"

namespace anim {

using Bytes = std::vector<uint8_t>;

// One image as it is given to the writer.
struct Frame {
  int32_t width = 0, height = 0;
  int32_t imageType = IMG_PALETTE;
  int32_t bitsPerPixel = 8;
  bool hasFrameInfo = false;
  IffFrameInfo frame{};  // left, top, transparent, delay, disposal, loopCount
  Bytes localTable;      // frames after the first: their own table; empty for none
  Bytes rows;            // the index rows put
  int32_t lineFormat = LINE_INDEX;
  int32_t linesPerCall = 1;
};

struct Animation {
  std::string name;
  int32_t screenBits = 8;  // depth of the global table (the first frame's)
  Bytes globalTable;       // empty: the writer's default table
  bool hasComment = false;
  std::string comment;
  std::vector<Frame> frames;
};

// Tests name a case by its name alone.
inline void PrintTo(const Animation &a, std::ostream *os) {
  *os << a.name;
}

inline int32_t DepthOf(const Frame &f) {
  return f.imageType == IMG_BILEVEL ? 1 : f.bitsPerPixel;
}

// Black and white at 1 bit, else entry i is i * 255 / (n - 1).
inline Bytes DefaultTable(int32_t depth) {
  const int32_t n = 1 << depth;
  Bytes table;
  for (int32_t i = 0; i < n; ++i)
    table.insert(table.end(), 3, static_cast<uint8_t>(i * 255 / (n - 1)));
  return table;
}

// What a reader must find for one image.
struct Expected {
  int32_t left = 0, top = 0, width = 0, height = 0;
  int32_t depth = 0;     // of the table the image uses
  bool local = false;    // a local table
  Bytes table;           // the table the image uses
  bool control = false;  // a graphic control block before it
  int32_t transparent = -1, delay = 0, disposal = 0;
  Bytes rows;
};

inline Bytes GlobalTableOf(const Animation &a) {
  return a.globalTable.empty() ? DefaultTable(a.screenBits) : a.globalTable;
}

inline std::vector<Expected> ExpectedImages(const Animation &a) {
  std::vector<Expected> out;
  for (const Frame &f : a.frames) {
    Expected e;
    e.left = f.hasFrameInfo ? f.frame.left : 0;
    e.top = f.hasFrameInfo ? f.frame.top : 0;
    e.width = f.width;
    e.height = f.height;
    e.local = !f.localTable.empty();
    e.depth = e.local ? DepthOf(f) : a.screenBits;
    e.table = e.local ? f.localTable : GlobalTableOf(a);
    e.control = f.hasFrameInfo;
    if (f.hasFrameInfo) {
      e.transparent = f.frame.transparent;
      e.delay = f.frame.delay;
      e.disposal = f.frame.disposal;
    }
    e.rows = f.rows;
    out.push_back(e);
  }
  return out;
}

// The loop count of the file: the last one set, -1 for none.
inline int32_t LoopCountOf(const Animation &a) {
  int32_t loop = -1;
  for (const Frame &f : a.frames) {
    if (f.hasFrameInfo) loop = f.frame.loopCount;
  }
  return loop;
}

inline bool IsGif89(const Animation &a) {
  bool control = false;
  for (const Frame &f : a.frames) control = control || f.hasFrameInfo;
  return a.hasComment || control;
}

// Writes the animation through the source (a file name, or a stream table
// with IFFM_USERPROCS in modeWord); returns the first result that was not
// IFF_OK, IFFClose's included.
inline int32_t Write(const Animation &a, const void *source, int32_t modeWord) {
  const Frame &first = a.frames.front();
  IffImageInfo info{0, first.width, first.height, first.imageType, first.bitsPerPixel, 6, 0};
  const int32_t h = IFFOpen(source, modeWord, &info);
  if (h <= 0) return -h;
  int32_t result = IFF_OK;
  auto note = [&result](int32_t rc) {
    if (result == IFF_OK) result = rc;
  };
  Bytes table = a.globalTable;
  if (!table.empty()) note(IFFControl(h, IFFC_PALETTE, 0, 0, table.data()));
  std::vector<char> text(a.comment.begin(), a.comment.end());
  text.push_back(0);
  if (a.hasComment) note(IFFControl(h, IFFC_COMMENT, 0, 0, text.data()));
  for (size_t k = 0; k < a.frames.size(); ++k) {
    const Frame &f = a.frames[k];
    if (k > 0) {
      IffImageInfo next{0, f.width, f.height, f.imageType, f.bitsPerPixel, 1, 0};
      note(IFFControl(h, IFFC_NEXTIMAGE, 0, 0, &next));
    }
    if (!f.localTable.empty()) {
      table = f.localTable;
      note(IFFControl(h, IFFC_PALETTE, 0, 0, table.data()));
    }
    if (f.hasFrameInfo) {
      IffFrameInfo frame = f.frame;
      note(IFFControl(h, IFFC_FRAMEINFO, 0, 0, &frame));
    }
    note(IFFControl(h, IFFC_LINEFORMAT, f.lineFormat, 0, nullptr));
    const int32_t depth = DepthOf(f);
    for (int32_t y = 0; y < f.height; y += f.linesPerCall) {
      const int32_t count = y + f.linesPerCall <= f.height ? f.linesPerCall : f.height - y;
      Bytes lines;
      for (int32_t i = 0; i < count; ++i) {
        const Bytes line = fuzzcheck::ModelRowToLine(
            f.lineFormat, depth, f.rows.data() + static_cast<size_t>(y + i) * f.width, f.width);
        lines.insert(lines.end(), line.begin(), line.end());
      }
      note(IFFPutLine(h, count, lines.data()));
    }
  }
  note(IFFClose(h));
  return result;
}

// ---------------------------------------------------------------------------
// The cases.

enum class Content { kNoise, kRuns, kStripes };

inline Bytes MakeRows(Content content, int32_t width, int32_t height, int32_t depth,
                      std::mt19937 &rng) {
  const size_t total = static_cast<size_t>(width) * static_cast<size_t>(height);
  const uint32_t n = 1u << depth;
  Bytes rows(total);
  for (size_t i = 0; i < total;) {
    switch (content) {
      case Content::kNoise: rows[i++] = static_cast<uint8_t>(rng() % n); break;
      case Content::kRuns: {
        const size_t run = 1 + rng() % 40;
        const auto value = static_cast<uint8_t>(rng() % n);
        for (size_t k = 0; k < run && i < total; ++k) rows[i++] = value;
        break;
      }
      case Content::kStripes:
        rows[i] = static_cast<uint8_t>((i % static_cast<size_t>(width) / 3 + i / 7) % n);
        ++i;
        break;
    }
  }
  return rows;
}

inline Bytes RandomTable(int32_t depth, std::mt19937 &rng) {
  Bytes table(static_cast<size_t>(3) << depth);
  for (auto &b : table) b = static_cast<uint8_t>(rng());
  return table;
}

inline IffFrameInfo Info(int32_t left, int32_t top, int32_t transparent, int32_t delay,
                         int32_t disposal, int32_t loopCount) {
  IffFrameInfo f{};
  f.left = left;
  f.top = top;
  f.screenWidth = -7;  // not read by the writer
  f.screenHeight = -7;
  f.background = 99;
  f.transparent = transparent;
  f.delay = delay;
  f.disposal = disposal;
  f.loopCount = loopCount;
  return f;
}

struct FramePlan {
  int32_t width, height, imageType, bitsPerPixel;
  bool hasFrameInfo;
  IffFrameInfo frame;
  bool local;
  Content content;
  int32_t lineFormat, linesPerCall;
};

inline Animation Make(std::string name, uint32_t seed, bool globalTable, const char *comment,
                      const std::vector<FramePlan> &plans) {
  std::mt19937 rng(seed);
  Animation a;
  a.name = std::move(name);
  for (const FramePlan &s : plans) {
    Frame f;
    f.width = s.width;
    f.height = s.height;
    f.imageType = s.imageType;
    f.bitsPerPixel = s.bitsPerPixel;
    f.hasFrameInfo = s.hasFrameInfo;
    f.frame = s.frame;
    if (s.local) f.localTable = RandomTable(DepthOf(f), rng);
    f.rows = MakeRows(s.content, s.width, s.height, DepthOf(f), rng);
    f.lineFormat = s.lineFormat;
    f.linesPerCall = s.linesPerCall;
    a.frames.push_back(f);
  }
  a.screenBits = DepthOf(a.frames.front());
  if (globalTable) a.globalTable = RandomTable(a.screenBits, rng);
  if (comment != nullptr) {
    a.hasComment = true;
    a.comment = comment;
  }
  return a;
}

inline std::vector<Animation> Cases() {
  const int32_t P = IMG_PALETTE, G = IMG_GRAY, B = IMG_BILEVEL;
  const IffFrameInfo none{};
  std::vector<Animation> cases;
  // Full frames on a global table, forever, each frame with its own delay
  // and transparency, and a comment.
  cases.push_back(Make(
      "full_frames_global_loop_forever", 1, true, "four full frames",
      {{32, 24, P, 8, true, Info(0, 0, 5, 10, 1, 0), false, Content::kNoise, LINE_INDEX, 5},
       {32, 24, P, 8, true, Info(0, 0, -1, 20, 1, 0), false, Content::kRuns, LINE_SCALED, 24},
       {32, 24, P, 6, true, Info(0, 0, 0, 30, 2, 0), false, Content::kStripes, LINE_SHIFTED, 7},
       {32, 24, P, 8, true, Info(0, 0, 255, 40, 1, 0), false, Content::kNoise, LINE_PACKED, 1}}));
  // Sub-rectangles with local tables of several depths, the global table at
  // a smaller depth, and the frames at the screen's corners; played once.
  cases.push_back(Make(
      "sub_rectangles_local_tables_loop_once", 2, true, nullptr,
      {{40, 30, P, 4, true, Info(0, 0, -1, 5, 0, 1), false, Content::kRuns, LINE_PACKED, 3},
       {10, 8, P, 2, true, Info(5, 3, 2, 7, 3, 1), true, Content::kNoise, LINE_PACKED, 2},
       {1, 1, P, 8, true, Info(39, 29, -1, 0, 2, 1), true, Content::kNoise, LINE_INDEX, 1},
       {40, 30, G, 3, false, none, false, Content::kStripes, LINE_SCALED, 11},
       {17, 5, B, 8, true, Info(23, 25, 1, 3, 1, 1), true, Content::kNoise, LINE_PACKED, 5},
       {13, 11, P, 7, true, Info(27, 0, 100, 9, 0, 1), true, Content::kRuns, LINE_SHIFTED, 4},
       {20, 30, P, 4, true, Info(20, 0, 15, 11, 2, 1), false, Content::kNoise, LINE_INDEX, 30}}));
  // The disposal values that have no meaning yet are stored as given; the
  // longest delay and loop count; a bilevel screen.
  cases.push_back(Make(
      "reserved_disposals_longest_delay_loop_65535", 3, false, "dispose",
      {{8, 8, B, 1, true, Info(0, 0, 1, 65535, 4, 65535), false, Content::kNoise, LINE_PACKED, 8},
       {4, 4, B, 1, true, Info(4, 4, 0, 1, 5, 65535), false, Content::kNoise, LINE_INDEX, 1},
       {8, 2, B, 1, true, Info(0, 6, -1, 2, 6, 65535), true, Content::kNoise, LINE_SCALED, 2},
       {2, 8, P, 1, true, Info(6, 0, 1, 3, 7, 65535), false, Content::kNoise, LINE_SHIFTED, 3}}));
  // No frame information for the first image and no loop block; later
  // images with and without it: GIF89a for their graphic control blocks.
  cases.push_back(
      Make("first_frame_plain_no_loop", 4, false, nullptr,
           {{16, 16, G, 4, false, none, false, Content::kStripes, LINE_SCALED, 3},
            {8, 8, G, 4, true, Info(8, 8, 7, 50, 1, -1), false, Content::kNoise, LINE_INDEX, 8},
            {16, 4, G, 2, false, none, false, Content::kRuns, LINE_PACKED, 1},
            {16, 16, G, 5, true, Info(0, 0, -1, 0, 0, -1), true, Content::kRuns, LINE_INDEX, 16}}));
  // One image only, with frame information: a graphic control block and a
  // loop block around the single image.
  cases.push_back(
      Make("single_image_with_frame_info", 5, true, "one",
           {{9, 7, P, 3, true, Info(0, 0, 3, 7, 2, 1), false, Content::kNoise, LINE_INDEX, 2}}));
  // Frames larger than a batch of the writer, so that each image's code
  // stream spans several encoder calls, in every line format.
  cases.push_back(Make(
      "several_batches_per_frame", 6, true, nullptr,
      {{300, 400, P, 8, true, Info(0, 0, -1, 4, 1, 0), false, Content::kNoise, LINE_INDEX, 150},
       {256, 390, P, 7, true, Info(44, 10, 9, 4, 2, 0), true, Content::kNoise, LINE_SCALED, 97},
       {300, 400, P, 4, true, Info(0, 0, -1, 4, 0, 0), false, Content::kRuns, LINE_PACKED, 400},
       {299, 399, P, 8, true, Info(1, 1, 0, 4, 3, 0), true, Content::kStripes, LINE_SHIFTED, 33}}));
  return cases;
}

}  // namespace anim

#endif
