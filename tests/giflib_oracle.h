// giflib as an independent oracle, through its public interface only: the
// images of a file as DGifSlurp reads them, in the terms of this module's
// interface (IffImageInfo, IffFrameInfo, the colour table, rows in stored
// order). Shared by the image tests and the read fuzz check.
//
// Header-only and free of the test framework. Without giflib (the Windows
// build) only the records and the helpers that need no giflib are here.
#ifndef RASGIF_TESTS_GIFLIB_ORACLE_H
#define RASGIF_TESTS_GIFLIB_ORACLE_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "interface/iff.h"
#include "interface/rasgif.hpp"

#if RASGIF_HAVE_GIFLIB
#include "tests/giflib_memory.h"
#endif

namespace test {

using Bytes = std::vector<uint8_t>;

// What a reader hands out for one image, in stored row order.
struct Frame {
  IffImageInfo info = {};
  IffFrameInfo frame = {};
  Bytes palette;  // the colour table's entries, empty when the image has none
  Bytes rows;     // width * height index bytes
};

inline bool SameImage(const IffImageInfo &a, const IffImageInfo &b) {
  return a.width == b.width && a.height == b.height && a.imageType == b.imageType &&
         a.bitsPerPixel == b.bitsPerPixel && a.interlace == b.interlace;
}

inline bool SameFrame(const IffFrameInfo &a, const IffFrameInfo &b) {
  return memcmp(&a, &b, sizeof(a)) == 0;
}

inline std::string Describe(const IffImageInfo &i) {
  return std::to_string(i.width) + "x" + std::to_string(i.height) + " " +
         std::to_string(i.bitsPerPixel) + " bits, type " + std::to_string(i.imageType) +
         (i.interlace ? ", interlaced" : "");
}

inline std::string Describe(const IffFrameInfo &f) {
  return "left " + std::to_string(f.left) + " top " + std::to_string(f.top) + " screen " +
         std::to_string(f.screenWidth) + "x" + std::to_string(f.screenHeight) + " background " +
         std::to_string(f.background) + " transparent " + std::to_string(f.transparent) +
         " delay " + std::to_string(f.delay) + " disposal " + std::to_string(f.disposal) +
         " loop " + std::to_string(f.loopCount);
}

// The image type that a colour table gives: 1 bit is bilevel, an identity
// ramp (entry i is i, i, i) or no table is gray, anything else a palette.
inline int32_t TypeOf(int32_t depth, const Bytes &palette) {
  if (depth == 1) return IMG_BILEVEL;
  for (size_t i = 0; i < palette.size(); ++i) {
    if (palette[i] != i / 3) return IMG_PALETTE;
  }
  return IMG_GRAY;
}

#if RASGIF_HAVE_GIFLIB
// giflib's view of every image, through DGifSlurp.
struct Oracle {
  bool complete = false;    // giflib read the whole file, and read it as it stands
  bool overBudget = false;  // not read: its images hold more pixels than the budget
  int count = 0;            // images whose descriptor giflib read
  std::vector<Frame> frames;
};

// The loop count of an application block's sub-blocks, starting at block i
// of the list: NETSCAPE2.0 or ANIMEXTS1.0, then a sub-block 1, count.
inline int LoopCountAt(const ExtensionBlock *blocks, int count, int i) {
  const ExtensionBlock &name = blocks[i];
  if (name.Function != APPLICATION_EXT_FUNC_CODE || name.ByteCount != 11) return -1;
  if (memcmp(name.Bytes, "NETSCAPE2.0", 11) != 0 && memcmp(name.Bytes, "ANIMEXTS1.0", 11) != 0)
    return -1;
  if (i + 1 >= count || blocks[i + 1].Function != CONTINUE_EXT_FUNC_CODE) return -1;
  const ExtensionBlock &data = blocks[i + 1];
  if (data.ByteCount < 3 || data.Bytes[0] != 1) return -1;
  return data.Bytes[1] | (data.Bytes[2] << 8);
}

// The pixels of every image giflib finds, by its own record walk, which
// reads the descriptors and passes over the image data without decoding it;
// -1 when the walk fails. Lets a caller keep DGifSlurp, which allocates
// every image whole, within a budget.
inline int64_t GiflibPixelCount(const Bytes &file) {
  int error = 0;
  GiflibMemory source = {&file, 0};
  GifFileType *gif = GiflibOpenMemory(&source, &error);
  if (gif == nullptr) return -1;
  int64_t pixels = 0;
  bool ok = true;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) {
      ok = false;
      break;
    }
    if (type == TERMINATE_RECORD_TYPE) break;
    GifByteType *block = nullptr;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      ok = DGifGetExtension(gif, &code, &block) == GIF_OK;
      while (ok && block != nullptr) ok = DGifGetExtensionNext(gif, &block) == GIF_OK;
    } else if (type == IMAGE_DESC_RECORD_TYPE) {
      ok = DGifGetImageDesc(gif) == GIF_OK;
      if (ok) pixels += int64_t{gif->Image.Width} * gif->Image.Height;
      int codeSize = 0;
      ok = ok && DGifGetCode(gif, &codeSize, &block) == GIF_OK;
      while (ok && block != nullptr) ok = DGifGetCodeNext(gif, &block) == GIF_OK;
    }
    if (!ok) break;
  }
  DGifCloseFile(gif, &error);
  return ok ? pixels : -1;
}

// Whether the file holds an extension without sub-blocks (its label and at
// once the block terminator, as in 21 FE 00) before the trailer. giflib
// takes the byte after such an extension for the length of a further
// sub-block of it, and so reads the blocks after it as extension data: it
// counts fewer images than the file holds, and may still report the file
// as read whole. Pillow and ImageMagick read such files as the module does.
inline bool HasExtensionWithoutSubBlocks(const Bytes &file) {
  size_t at = 13;
  if (file.size() < at) return false;
  if (file[10] & 0x80) at += static_cast<size_t>(3) << ((file[10] & 7) + 1);
  // Passes over sub-blocks from at; false when the file ends first.
  auto skipSubBlocks = [&file, &at]() {
    while (at < file.size()) {
      const size_t length = file[at++];
      if (length == 0) return true;
      at += length;
    }
    return false;
  };
  while (at < file.size()) {
    const uint8_t introducer = file[at++];
    if (introducer == 0x21) {
      if (at + 1 >= file.size()) return false;
      if (file[at + 1] == 0) return true;
      ++at;
      if (!skipSubBlocks()) return false;
    } else if (introducer == 0x2C) {
      if (at + 9 > file.size()) return false;
      const uint8_t packed = file[at + 8];
      at += 9;
      if (packed & 0x80) at += static_cast<size_t>(3) << ((packed & 7) + 1);
      ++at;  // the code size byte
      if (!skipSubBlocks()) return false;
    } else {
      return false;  // the trailer, or a byte that giflib refuses
    }
  }
  return false;
}

// Every image of the file as giflib reads it. With a budget of pixels, a
// file whose images hold more is not read (overBudget).
inline Oracle GiflibSlurp(const Bytes &file, int64_t budget = -1) {
  Oracle o;
  if (budget >= 0) {
    const int64_t pixels = GiflibPixelCount(file);
    if (pixels < 0) return o;
    if (pixels > budget) {
      o.overBudget = true;
      return o;
    }
  }
  int error = 0;
  GiflibMemory source = {&file, 0};
  GifFileType *gif = GiflibOpenMemory(&source, &error);
  if (gif == nullptr) return o;
  o.complete = DGifSlurp(gif) == GIF_OK && !HasExtensionWithoutSubBlocks(file);
  o.count = gif->ImageCount;
  if (!o.complete) {
    DGifCloseFile(gif, &error);
    return o;
  }
  // The first loop block of the file, before any image or after the last.
  int loop = -1;
  for (int k = 0; k <= gif->ImageCount && loop < 0; ++k) {
    const ExtensionBlock *blocks =
        k < gif->ImageCount ? gif->SavedImages[k].ExtensionBlocks : gif->ExtensionBlocks;
    const int n =
        k < gif->ImageCount ? gif->SavedImages[k].ExtensionBlockCount : gif->ExtensionBlockCount;
    for (int i = 0; i < n && loop < 0; ++i) loop = LoopCountAt(blocks, n, i);
  }
  for (int k = 0; k < gif->ImageCount; ++k) {
    const SavedImage &image = gif->SavedImages[k];
    const GifImageDesc &d = image.ImageDesc;
    Frame f;
    const ColorMapObject *map = d.ColorMap != nullptr ? d.ColorMap : gif->SColorMap;
    // giflib keeps no depth when the file has no colour table at all; the
    // screen descriptor's size field still gives it.
    const int depth = map != nullptr ? map->BitsPerPixel : (file[10] & 7) + 1;
    if (map != nullptr) f.palette = GiflibTable(map);
    f.info.width = d.Width;
    f.info.height = d.Height;
    f.info.bitsPerPixel = depth;
    f.info.interlace = d.Interlace ? 2 : 0;
    f.info.imageType = TypeOf(depth, f.palette);
    f.frame = {d.Left, d.Top, gif->SWidth, gif->SHeight, gif->SBackGroundColor, -1, 0, 0, loop};
    // The graphic control block that counts is the last before the image.
    for (int i = 0; i < image.ExtensionBlockCount; ++i) {
      const ExtensionBlock &e = image.ExtensionBlocks[i];
      if (e.Function != GRAPHICS_EXT_FUNC_CODE || e.ByteCount < 4) continue;
      f.frame.disposal = (e.Bytes[0] >> 2) & 7;
      f.frame.delay = e.Bytes[1] | (e.Bytes[2] << 8);
      f.frame.transparent = (e.Bytes[0] & 1) ? e.Bytes[3] : -1;
    }
    // giflib hands out the rows in display order; the module in stored order.
    const std::vector<int32_t> display = rasgif::DisplayRows(d.Height, d.Interlace);
    for (int32_t y : display) {
      const GifByteType *row = image.RasterBits + static_cast<size_t>(y) * static_cast<size_t>(d.Width);
      f.rows.insert(f.rows.end(), row, row + d.Width);
    }
    o.frames.push_back(f);
  }
  DGifCloseFile(gif, &error);
  return o;
}
#endif  // RASGIF_HAVE_GIFLIB

}  // namespace test

#endif
