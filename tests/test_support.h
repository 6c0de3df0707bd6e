// Fixtures shared by the tests: GIF files built byte by byte, and the memory
// stream.
#ifndef RASGIF_TEST_SUPPORT_H
#define RASGIF_TEST_SUPPORT_H

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "interface/iff.h"
#include "tests/mem_stream.h"

namespace test {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// Packs codes of given widths, least or most significant bit first.
class BitPacker {
 public:
  explicit BitPacker(bool lsbFirst = true) : lsb_(lsbFirst) {}
  void Put(int code, int width) {
    for (int i = 0; i < width; ++i) {
      int bit = lsb_ ? (code >> i) & 1 : (code >> (width - 1 - i)) & 1;
      if (bits_ % 8 == 0) out_.push_back(0);
      if (bit) out_.back() |= static_cast<uint8_t>(lsb_ ? 1 << (bits_ % 8) : 0x80 >> (bits_ % 8));
      ++bits_;
    }
  }
  const Bytes &bytes() const { return out_; }

 private:
  bool lsb_;
  Bytes out_;
  int bits_ = 0;
};

// Writes codes at the width a decoder reads them: the table grows by one
// entry per code except the first after a clear, and the width grows when
// the next free code reaches 2^width (2^width - 1 most significant bit first).
class CodeStream {
 public:
  explicit CodeStream(int minCodeSize, bool lsbFirst = true)
      : min_(minCodeSize < 2 ? 2 : minCodeSize), lsb_(lsbFirst), packer_(lsbFirst) {
    Reset();
  }

  CodeStream &Clear() {
    packer_.Put(clearCode(), width_);
    Reset();
    return *this;
  }
  CodeStream &Code(int code) {
    packer_.Put(code, width_);
    if (!first_ && next_ < 4096) {
      ++next_;
      if (next_ == (lsb_ ? 1 << width_ : (1 << width_) - 1) && width_ < 12) ++width_;
    }
    first_ = false;
    return *this;
  }
  CodeStream &End() {
    packer_.Put(clearCode() + 1, width_);
    return *this;
  }
  int clearCode() const { return 1 << min_; }
  int nextCode() const { return next_; }
  int width() const { return width_; }
  // True while the next code is the first of a table.
  bool first() const { return first_; }
  const Bytes &bytes() const { return packer_.bytes(); }

 private:
  void Reset() {
    width_ = min_ + 1;
    next_ = clearCode() + 2;
    first_ = true;
  }
  int min_;
  bool lsb_;
  BitPacker packer_;
  int width_ = 0;
  int next_ = 0;
  bool first_ = true;
};

// LZW code streams written without compression: every pixel is a literal
// code. With clears, a clear code comes before the table would widen the
// codes, so the width never changes. Without, the codes widen as the table
// grows, up to 12 bits once it is full: a stream that is longer than its
// pixels, as noisy images give. Small, obviously correct, and valid for any
// decoder.
class LiteralLzw {
 public:
  explicit LiteralLzw(int minCodeSize, bool withClears = true)
      : min_(minCodeSize < 2 ? 2 : minCodeSize), clears_(withClears) {}

  Bytes Encode(const Bytes &pixels, bool withEnd = true) const {
    CodeStream codes(min_);
    codes.Clear();
    const int mask = codes.clearCode() - 1;
    for (uint8_t p : pixels) {
      // Clear while the next code, a clear, still has the table's first width.
      if (clears_ && codes.nextCode() == (1 << (min_ + 1)) - 1) codes.Clear();
      codes.Code(p & mask);
    }
    if (withEnd) {
      if (clears_ && codes.nextCode() == (1 << (min_ + 1)) - 1) codes.Clear();
      codes.End();
    }
    return codes.bytes();
  }

 private:
  int min_;
  bool clears_;
};

// Frames a run of bytes as data sub-blocks of at most blockSize bytes,
// followed by the block terminator.
inline Bytes SubBlocks(const Bytes &data, size_t blockSize = 255, bool terminator = true) {
  Bytes out;
  for (size_t i = 0; i < data.size(); i += blockSize) {
    size_t n = data.size() - i < blockSize ? data.size() - i : blockSize;
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), data.begin() + static_cast<long>(i),
               data.begin() + static_cast<long>(i + n));
  }
  if (terminator) out.push_back(0);
  return out;
}

inline void Put16(Bytes &out, int value) {
  out.push_back(static_cast<uint8_t>(value & 0xFF));
  out.push_back(static_cast<uint8_t>((value >> 8) & 0xFF));
}

// A colour table of 2^depth entries; entry i is (i, i, i) unless changed.
inline Bytes GrayRamp(int depth) {
  Bytes table;
  for (int i = 0; i < (1 << depth); ++i) table.insert(table.end(), 3, static_cast<uint8_t>(i));
  return table;
}

// A GIF built piece by piece. The defaults give a valid GIF89a with one
// image of width x height pixels, a global gray-ramp table of depth bits and
// the pixels as literal LZW codes.
struct GifPlan {
  std::string version = "89a";
  int width = 4;
  int height = 3;
  int depth = 2;
  bool globalTable = true;
  Bytes globalColours;  // empty: GrayRamp(depth)
  int localDepth = 0;   // 0: no local table
  Bytes localColours;   // empty: GrayRamp(localDepth)
  bool interlaced = false;
  int minCodeSize = -1;    // -1: max(2, depth)
  Bytes beforeImage;       // blocks between the colour table and the image
  Bytes pixels;            // empty: width * height pixels (x + y) mod 2^depth
  Bytes codeStream;        // empty: LiteralLzw of pixels
  size_t blockSize = 255;  // sub-block size of the image data
  Bytes afterImage;        // blocks between the image data and the trailer
  bool trailer = true;
};

inline Bytes DefaultPixels(int width, int height, int depth) {
  Bytes pixels;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      pixels.push_back(static_cast<uint8_t>((x + 3 * y) % (1 << depth)));
  }
  return pixels;
}

// The header and logical screen descriptor of a GIF, then the global colour
// table (colours, or a gray ramp when none are given) when there is one.
inline void PutScreen(Bytes &out, const std::string &version, int width, int height, int depth,
                      bool globalTable, const Bytes &colours, int background) {
  out.insert(out.end(), {'G', 'I', 'F'});
  out.insert(out.end(), version.begin(), version.end());
  Put16(out, width);
  Put16(out, height);
  out.push_back(static_cast<uint8_t>((globalTable ? 0x80 : 0) | ((depth - 1) & 7)));
  out.push_back(static_cast<uint8_t>(background));
  out.push_back(0);
  if (globalTable) {
    Bytes table = colours.empty() ? GrayRamp(depth) : colours;
    out.insert(out.end(), table.begin(), table.end());
  }
}

// An image descriptor, its local colour table when localDepth is above 0,
// and the minimum code size byte: minCodeSize, or max(2, depth) for -1.
// Returns the code size written.
inline int PutImageHead(Bytes &out, int left, int top, int width, int height, bool interlaced,
                        int localDepth, const Bytes &localColours, int depth, int minCodeSize) {
  out.push_back(0x2C);
  Put16(out, left);
  Put16(out, top);
  Put16(out, width);
  Put16(out, height);
  uint8_t packed = interlaced ? 0x40 : 0;
  if (localDepth > 0) packed = static_cast<uint8_t>(packed | 0x80 | ((localDepth - 1) & 7));
  out.push_back(packed);
  if (localDepth > 0) out.insert(out.end(), localColours.begin(), localColours.end());
  const int minCode = minCodeSize >= 0 ? minCodeSize : (depth < 2 ? 2 : depth);
  out.push_back(static_cast<uint8_t>(minCode));
  return minCode;
}

inline Bytes BuildGif(const GifPlan &s) {
  Bytes out;
  PutScreen(out, s.version, s.width, s.height, s.depth, s.globalTable, s.globalColours, 0);
  out.insert(out.end(), s.beforeImage.begin(), s.beforeImage.end());
  const Bytes localColours =
      s.localDepth > 0 && s.localColours.empty() ? GrayRamp(s.localDepth) : s.localColours;
  int pixelDepth = s.localDepth > 0 ? s.localDepth : s.depth;
  int minCode = PutImageHead(out, 0, 0, s.width, s.height, s.interlaced, s.localDepth, localColours,
                             pixelDepth, s.minCodeSize);
  Bytes codes = s.codeStream;
  if (codes.empty()) {
    Bytes pixels = s.pixels.empty() ? DefaultPixels(s.width, s.height, pixelDepth) : s.pixels;
    codes = LiteralLzw(minCode).Encode(pixels);
  }
  Bytes blocks = SubBlocks(codes, s.blockSize);
  out.insert(out.end(), blocks.begin(), blocks.end());
  out.insert(out.end(), s.afterImage.begin(), s.afterImage.end());
  if (s.trailer) out.push_back(0x3B);
  return out;
}

// An extension block: 0x21, label, the data as sub-blocks, terminator.
inline Bytes Extension(uint8_t label, const Bytes &data, size_t blockSize = 255) {
  Bytes out = {0x21, label};
  Bytes blocks = SubBlocks(data, blockSize);
  out.insert(out.end(), blocks.begin(), blocks.end());
  return out;
}

// A graphic control block: disposal, delay and transparent index (-1 none).
inline Bytes ControlBlock(int disposal, int delay, int transparent) {
  const uint8_t packed = static_cast<uint8_t>(((disposal & 7) << 2) | (transparent >= 0 ? 1 : 0));
  return Extension(
      0xF9, {packed, static_cast<uint8_t>(delay & 0xFF), static_cast<uint8_t>((delay >> 8) & 0xFF),
             static_cast<uint8_t>(transparent >= 0 ? transparent : 0)});
}

// A loop block: an application block of the given name with the count.
inline Bytes LoopBlock(int count, const std::string &name = "NETSCAPE2.0") {
  Bytes out = {0x21, 0xFF, 11};
  out.insert(out.end(), name.begin(), name.end());
  out.insert(out.end(), {3, 1, static_cast<uint8_t>(count & 0xFF),
                         static_cast<uint8_t>((count >> 8) & 0xFF), 0});
  return out;
}

// One image of a file built by BuildAnimation.
struct FramePlan {
  int left = 0;
  int top = 0;
  int width = 4;
  int height = 3;
  int localDepth = 0;  // 0: no local table
  Bytes localColours;  // empty: colours made from the frame's place in the file
  bool interlaced = false;
  int disposal = -1;  // -1: no graphic control block
  int delay = 0;
  int transparent = -1;
  Bytes before;          // further blocks right before the image descriptor
  Bytes pixels;          // empty: a pattern of the image's number
  Bytes codeStream;      // empty: the pixels as literal codes
  int minCodeSize = -1;  // -1: max(2, depth)
};

// A file of several images on one logical screen.
struct AnimationPlan {
  std::string version = "89a";
  int width = 8;  // the logical screen
  int height = 6;
  int depth = 3;  // of the global table, or the screen's size field without one
  bool globalTable = true;
  Bytes globalColours;  // empty: GrayRamp(depth)
  int background = 0;
  Bytes afterScreen;  // blocks between the global table and the first image
  std::vector<FramePlan> frames;
  Bytes afterImages;  // blocks between the last image and the trailer
  bool trailer = true;
};

// The pixels of image number k when its plan gives none.
inline Bytes FramePixels(int k, int width, int height, int depth) {
  Bytes pixels;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      pixels.push_back(static_cast<uint8_t>((x + 3 * y + 5 * k) % (1 << depth)));
  }
  return pixels;
}

// Colours of a local table of image number k that no other image shares.
inline Bytes FrameColours(int k, int depth) {
  Bytes table;
  for (int i = 0; i < (1 << depth); ++i) {
    table.push_back(static_cast<uint8_t>(i * 11 + k * 40));
    table.push_back(static_cast<uint8_t>(255 - i - k));
    table.push_back(static_cast<uint8_t>(i * 3 + k));
  }
  return table;
}

inline Bytes BuildAnimation(const AnimationPlan &a) {
  Bytes out;
  PutScreen(out, a.version, a.width, a.height, a.depth, a.globalTable, a.globalColours,
            a.background);
  out.insert(out.end(), a.afterScreen.begin(), a.afterScreen.end());
  for (size_t k = 0; k < a.frames.size(); ++k) {
    const FramePlan &f = a.frames[k];
    const int number = static_cast<int>(k);
    if (f.disposal >= 0) {
      Bytes control = ControlBlock(f.disposal, f.delay, f.transparent);
      out.insert(out.end(), control.begin(), control.end());
    }
    out.insert(out.end(), f.before.begin(), f.before.end());
    const Bytes localColours = f.localDepth > 0 && f.localColours.empty()
                                   ? FrameColours(number, f.localDepth)
                                   : f.localColours;
    const int depth = f.localDepth > 0 ? f.localDepth : a.depth;
    const int minCode = PutImageHead(out, f.left, f.top, f.width, f.height, f.interlaced,
                                     f.localDepth, localColours, depth, f.minCodeSize);
    Bytes pixels = f.pixels.empty() ? FramePixels(number, f.width, f.height, depth) : f.pixels;
    Bytes blocks =
        SubBlocks(f.codeStream.empty() ? LiteralLzw(minCode).Encode(pixels) : f.codeStream, 200);
    out.insert(out.end(), blocks.begin(), blocks.end());
  }
  out.insert(out.end(), a.afterImages.begin(), a.afterImages.end());
  if (a.trailer) out.push_back(0x3B);
  return out;
}

// ---------------------------------------------------------------------------
// The memory stream (tests/mem_stream.h) by the names the tests use:
// MemStreams::Use() makes a stream that lives to the end of the process and
// selects it for the next open through MemStreams::Procs() on this thread.
using MemFile = MemStream;

class MemStreams {
 public:
  static const IffStreamProcs *Procs() { return MemStream::Plain(); }
  static MemStream *Use(const Bytes &data) {
    static std::mutex mutex;
    static std::vector<std::unique_ptr<MemStream>> kept;  // numbers stay valid to the end
    MemStream *s = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex);
      kept.push_back(std::make_unique<MemStream>(data));
      s = kept.back().get();
    }
    MemStream::Select(s);
    return s;
  }
};

// Opens the bytes for reading through the memory procedures.
inline int32_t OpenMemory(const Bytes &data, IffImageInfo *info, int32_t mode = IFFM_READ,
                          MemFile **file = nullptr) {
  MemFile *f = MemStreams::Use(data);
  if (file != nullptr) *file = f;
  return IFFOpen(MemStreams::Procs(), mode | IFFM_USERPROCS, info);
}

// Reads every row of an open handle in LINE_INDEX; returns the rows
// concatenated, or stops at the first failing row (its code in *result).
inline Bytes ReadAllRows(int32_t handle, const IffImageInfo &info, int32_t *result = nullptr) {
  Bytes rows(static_cast<size_t>(info.width) * static_cast<size_t>(info.height));
  int32_t rc = IFFControl(handle, IFFC_LINEFORMAT, LINE_INDEX, 0, nullptr);
  int32_t y = 0;
  for (; rc == IFF_OK && y < info.height; ++y) {
    rc = IFFGetLine(handle, 1,
                    rows.data() + static_cast<size_t>(y) * static_cast<size_t>(info.width));
  }
  if (rc != IFF_OK) rows.resize(static_cast<size_t>(y - 1) * static_cast<size_t>(info.width));
  if (result != nullptr) *result = rc;
  return rows;
}

// Folder of the shared public corpus, or "" when it is absent.
std::string CorpusDir();

// Corpus files whose names end in suffix, as paths relative to the corpus
// folder, sorted. Without the corpus the list holds one empty name, whose
// test reports the skip.
std::vector<std::string> CorpusFiles(const std::string &suffix);

// A test name from a corpus path, for parameterised tests over CorpusFiles:
// letters and digits, the rest as '_'; "NoCorpus" for the empty name.
struct CorpusTestName {
  template <typename ParamInfo>
  std::string operator()(const ParamInfo &info) const {
    if (info.param.empty()) return "NoCorpus";
    std::string name = info.param;
    for (char &c : name) {
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    return name;
  }
};

// The whole file; empty when it cannot be read.
Bytes ReadFile(const std::string &path);

// The parts one after the other.
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// The characters of text as bytes.
inline Bytes Text(const std::string &text) {
  return Bytes(text.begin(), text.end());
}
// n bytes of noise, the same for the same seed: every value about as often,
// with no runs or repeats for the LZW coder to find.
inline Bytes NoiseBytes(size_t n, uint32_t seed) {
  Bytes out(n);
  for (uint8_t &b : out) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  return out;
}

}  // namespace test

#endif
