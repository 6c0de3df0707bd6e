// The reading check, one fuzz input at a time: a GIF file opened through
// stream procedures over memory, perhaps with one stream fault, then a
// sequence of IFFGetLine, IFFSeek, IFFControl calls chosen by the input,
// then IFFClose.
//
// Input: byte 0 picks the fault (low four bits) and mode 3 (bit 0x80), byte
// 1 the call that the fault hits, byte 2 the length L of the operations that
// follow; the rest of the input is the file.
//
// Without a fault, every row handed out is compared with a reference read
// of the same file, one row at a time in LINE_INDEX, converted to the line
// format by the plain model; the row at which reading stops and its result
// must match too. With or without a fault: results lie in each entry
// point's set, nothing is written outside a row's line bytes or outside the
// caller's buffers, the stream is opened once and closed once, never
// written, and a read that came up short never ends in a successful close.
//
// Then, on a fresh handle, every image of a file that giflib reads whole is
// compared with giflib's reading (ImagesCheck).
#ifndef RASGIF_FUZZ_READ_CHECK_H
#define RASGIF_FUZZ_READ_CHECK_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/line_model.h"
#include "interface/handle.h"
#include "interface/iff.h"
#include "tests/giflib_oracle.h"
#include "tests/reference_lzw.h"

namespace fuzzcheck {

constexpr uint8_t kSentinel = 0xA5;
constexpr size_t kGuard = 64;
// Bounds that keep one input fast: bytes of rows kept by the reference read,
// and bytes of a caller buffer for one IFFGetLine call.
constexpr int64_t kReferenceBudget = int64_t{8} << 20;
constexpr int64_t kDestBudget = int64_t{2} << 20;

// What a fault-free sequential read of the file gives.
struct ReadReference {
  int32_t openResult = 0;  // the handle's sign: > 0 opened, else -code
  IffImageInfo info{};
  int32_t paletteBytes = 0;
  Bytes palette;          // the table the handle holds
  Bytes rows;             // the rows read, index bytes
  int32_t knownRows = 0;  // rows in `rows`
  int32_t stopRow = -1;   // first row that failed (height: none failed); -1 past the budget
  int32_t stopCode = 0;   // its result (IFF_ERR_PARAM past the last row)
  // The row whose reading recorded the first failure in lastError (a short
  // read is recorded with the batch that met it, before its rows are handed
  // out), and that failure; INT32_MAX when none was recorded.
  int32_t recordRow = INT32_MAX;
  int32_t recordCode = 0;
  // The comment text that a first request on a fresh handle hands out, and
  // whether that walk recorded no failure.
  std::string comment;
  bool commentClean = false;
};

inline ReadReference ReadReferenceOf(const Bytes &file) {
  ReadReference ref;
  MemStream stream(file);
  memset(&ref.info, 0, sizeof(ref.info));
  const int32_t h = stream.OpenHandle(IFFM_READ, &ref.info);
  ref.openResult = h;
  if (h <= 0) return ref;
  if (const GifHandle *g = GifHandleFind(h)) {
    ref.paletteBytes = g->paletteBytes;
    if (g->palette != nullptr && g->paletteBytes > 0)
      ref.palette.assign(g->palette, g->palette + g->paletteBytes);
  }
  IFFControl(h, IFFC_LINEFORMAT, LINE_INDEX, 0, nullptr);
  const int32_t width = ref.info.width;
  Bytes row(static_cast<size_t>(width));
  for (int32_t y = 0;; ++y) {
    if (y == ref.info.height) {
      ref.stopRow = y;
      ref.stopCode = IFF_ERR_PARAM;
      break;
    }
    if (static_cast<int64_t>(y + 1) * width > kReferenceBudget) break;
    const int32_t rc = IFFGetLine(h, 1, row.data());
    const GifHandle *g = GifHandleFind(h);
    if (g != nullptr && g->lastError != 0 && ref.recordRow == INT32_MAX) {
      ref.recordRow = y;
      ref.recordCode = g->lastError;
    }
    if (rc != IFF_OK) {
      ref.stopRow = y;
      ref.stopCode = rc;
      break;
    }
    ref.rows.insert(ref.rows.end(), row.begin(), row.end());
    ref.knownRows = y + 1;
  }
  IFFClose(h);

  if (file.size() > 4 && file[4] == '9') {
    MemStream again(file);
    IffImageInfo info;
    const int32_t c = again.OpenHandle(IFFM_READ, &info);
    std::vector<char> text(4096, 0);
    if (c > 0 && IFFControl(c, IFFC_COMMENT, 0, 0, text.data()) == IFF_OK) {
      ref.comment = text.data();
      const GifHandle *g = GifHandleFind(c);
      ref.commentClean = g != nullptr && g->lastError == 0;
    }
    if (c > 0) IFFClose(c);
  }
  return ref;
}

// Every image of a file that giflib reads whole, against giflib's reading
// (DGifSlurp): the image count; then each image selected in a random order,
// and again back and forth, with its description, frame record, colour
// table and rows (all of them on the first visit, a random run of them after
// a seek on later ones). Where the module's documented reading differs from
// giflib's, the file or the rows are left out, and only there: a version
// other than 87a and 89a; a minimum code size above 8 (refused); rows of a
// code size of 0 or 1 (taken as 2), or of a code stream that the reference
// decoder of the tests finds damaged.
class ImagesCheck {
 public:
  ImagesCheck(const Bytes &file, uint32_t seed) : file_(file), rng_(seed) {}

  std::string Run() {
#if RASGIF_HAVE_GIFLIB
    if (file_.size() < 13 ||
        !(file_[3] == '8' && (file_[4] == '7' || file_[4] == '9') && file_[5] == 'a'))
      return f_.text();  // giflib looks at "GIF" only; the module reads two versions
    oracle_ = test::GiflibSlurp(file_, kReferenceBudget);
    if (!oracle_.complete) return f_.text();
    MemStream stream(file_);
    IffImageInfo info = {};
    const int32_t h = stream.OpenHandle(IFFM_READ, &info);
    if (h <= 0) {
      // A minimum code size above 8 is refused by design, as storage the
      // decoder cannot take: IFF_ERR_MEMORY.
      f_.Expect(h == -IFF_ERR_MEMORY, "a file giflib reads whole fails to open with " + Str(h));
      return f_.text();
    }
    h_ = GifHandleFind(h);
    int32_t count = -1;
    const int32_t rc = IFFControl(h, IFFC_IMAGECOUNT, 0, 0, &count);
    f_.Expect(rc == IFF_OK && count == oracle_.count, "IFFC_IMAGECOUNT gave " + Str(rc) + ", " +
                                                          Str(count) + " images; giflib " +
                                                          Str(oracle_.count));
    if (f_.ok()) VisitAll(h);
    const int32_t closed = IFFClose(h);
    f_.Expect(closed == IFF_OK || (closed == IFF_ERR_MEMORY && skippedMemory_),
              "IFFClose after every image gave " + Str(closed));
#endif
    return f_.text();
  }

 private:
#if RASGIF_HAVE_GIFLIB
  // Whether the image whose data starts at dataStart holds a code stream
  // that giflib may judge: a minimum code size of 2 to 8 (the module takes
  // 0 and 1 as 2), and codes that the reference decoder of the tests reads
  // (a code past the next free one is damage, which the module decodes by
  // its own rule and giflib by another).
  bool Judgeable(int64_t dataStart) const {
    if (dataStart < 1 || static_cast<size_t>(dataStart) > file_.size()) return false;
    const uint8_t size = file_[static_cast<size_t>(dataStart - 1)];
    if (size < 2 || size > 8) return false;
    Bytes codes;
    for (size_t at = static_cast<size_t>(dataStart); at < file_.size() && file_[at] != 0;) {
      const size_t n = std::min<size_t>(file_[at], file_.size() - at - 1);
      codes.insert(codes.end(), file_.begin() + static_cast<long>(at + 1),
                   file_.begin() + static_cast<long>(at + 1 + n));
      at += 1 + n;
    }
    return test::ParseStream(codes, size, true, false).ok;
  }

  void VisitAll(int32_t h) {
    // Every image once, in a random order (65536 can be numbered), then
    // back and forth among them.
    std::vector<int32_t> order;
    const int32_t selectable = oracle_.count < 65536 ? oracle_.count : 65536;
    for (int32_t k = 0; k < selectable; ++k) order.push_back(k);
    for (size_t i = order.size(); i > 1; --i) std::swap(order[i - 1], order[rng_.Next() % i]);
    std::vector<bool> seen(order.size(), false);
    const size_t moves = order.size() + (order.empty() ? 0 : 1 + rng_.Next() % 8);
    for (size_t i = 0; i < moves && f_.ok(); ++i) {
      const int32_t k = i < order.size() ? order[i] : order[rng_.Next() % order.size()];
      Visit(h, k, !seen[static_cast<size_t>(k)]);
      seen[static_cast<size_t>(k)] = true;
    }
    // A number past the last image changes nothing.
    IffImageInfo probe = {};
    probe.width = -5;
    if (selectable == oracle_.count && oracle_.count < 65536) {
      const int32_t rc = IFFControl(h, IFFC_SELECTIMAGE, oracle_.count, 0, &probe);
      f_.Expect(rc == IFF_ERR_PARAM && probe.width == -5, "selecting image " + Str(oracle_.count) +
                                                              " of " + Str(oracle_.count) +
                                                              " gave " + Str(rc));
    }
  }

  void Visit(int32_t h, int32_t k, bool whole) {
    const test::Frame &g = oracle_.frames[static_cast<size_t>(k)];
    const std::string what = "image " + Str(k) + " of " + Str(oracle_.count);
    IffImageInfo info;
    memset(&info, 0x55, sizeof(info));
    int32_t rc = IFFControl(h, IFFC_SELECTIMAGE, k, 0, &info);
    if (rc == IFF_ERR_MEMORY) {
      skippedMemory_ = true;  // a minimum code size above 8, refused by design
      return;
    }
    if (rc != IFF_OK) {
      f_.Fail(what + ": IFFC_SELECTIMAGE gave " + Str(rc));
      return;
    }
    f_.Expect(info.reserved == 0x55555555, what + ": IFFC_SELECTIMAGE wrote the reserved field");
    f_.Expect(test::SameImage(info, g.info),
              what + ": " + test::Describe(info) + "; giflib " + test::Describe(g.info));
    IffFrameInfo frame;
    memset(&frame, 0x55, sizeof(frame));
    rc = IFFControl(h, IFFC_FRAMEINFO, 0, 0, &frame);
    f_.Expect(rc == IFF_OK && test::SameFrame(frame, g.frame),
              what + ": IFFC_FRAMEINFO gave " + Str(rc) + ", " + test::Describe(frame) +
                  "; giflib " + test::Describe(g.frame));
    IFFControl(h, IFFC_LINEFORMAT, LINE_INDEX, 0, nullptr);
    std::vector<uint8_t> palette(768 + kGuard, kSentinel);
    rc = IFFControl(h, IFFC_PALETTE, 0, 0, palette.data());
    if (g.palette.empty()) {
      f_.Expect(rc == IFF_ERR_STATE,
                what + ": colour table of an image without one gave " + Str(rc));
    } else {
      f_.Expect(rc == IFF_OK && std::equal(g.palette.begin(), g.palette.end(), palette.begin()),
                what + ": colour table differs from giflib's (result " + Str(rc) + ")");
    }
    if (!f_.ok() || !Judgeable(h_->dataStart)) return;
    const int32_t width = info.width;
    int32_t from = 0;
    int32_t rows = info.height;
    if (!whole) {
      from = static_cast<int32_t>(rng_.Next() % static_cast<uint32_t>(info.height));
      rows = 1 + static_cast<int32_t>(rng_.Next() % static_cast<uint32_t>(info.height - from));
      rc = IFFSeek(h, from);
      if (rc != IFF_OK) {
        f_.Fail(what + ": IFFSeek(" + Str(from) + ") gave " + Str(rc));
        return;
      }
    }
    Bytes got(static_cast<size_t>(rows) * static_cast<size_t>(width));
    rc = IFFGetLine(h, rows, got.data());
    const auto start = g.rows.begin() + static_cast<long>(from) * width;
    f_.Expect(rc == IFF_OK && std::equal(got.begin(), got.end(), start),
              what + ": rows " + Str(from) + " to " + Str(from + rows - 1) + " gave " + Str(rc) +
                  (rc == IFF_OK ? " and differ from giflib's" : ""));
  }

  test::Oracle oracle_;
  bool skippedMemory_ = false;
#endif
  const Bytes &file_;
  Rng rng_;
  Findings f_;
  GifHandle *h_ = nullptr;
};

class ReadCheck {
 public:
  ReadCheck(const uint8_t *data, size_t size) : in_(data, size) {}

  std::string Run() {
    const uint8_t control = in_.U8();
    const int kind = (control & 0x0F) % kFaultKinds;
    // Faults that concern writing leave a read handle alone: no fault.
    fault_ = static_cast<Fault>(kind);
    if (fault_ == Fault::kWriteShort || fault_ == Fault::kWriteFails) fault_ = Fault::kNone;
    mode_ = (control & 0x80) ? IFFM_READ_NOPAL : IFFM_READ;
    const int at = 1 + in_.U8();
    const Bytes ops = in_.Take(in_.U8());
    file_ = in_.Rest();
    seed_ = control | static_cast<uint32_t>(at) << 8 | static_cast<uint32_t>(ops.size()) << 16;
    InputReader opIn(ops.data(), ops.size());

    // Without a fault that changes what is read, every result must match the
    // reference read. With one, whatever is handed out before the caller can
    // know of a failure (a result or lastError) must still match it.
    const bool dataFaults = fault_ != Fault::kNone && fault_ != Fault::kCloseFails;
    ref_ = ReadReferenceOf(file_);
    haveRef_ = !dataFaults;
    soundRef_ = dataFaults && ref_.openResult > 0;

    // An open or a close happens once: its fault hits the first.
    const bool once = fault_ == Fault::kOpenFails || fault_ == Fault::kCloseFails;
    MemStream stream(file_, fault_, once ? 1 : at);
    IffImageInfo info;
    memset(&info, 0x55, sizeof(info));
    // Bits 15 to 31 of the mode word are dropped.
    const int32_t handle = stream.OpenHandle(mode_ | ((control & 0x40) ? 0x18000 : 0), &info);
    if (handle <= 0) {
      const int32_t code = -handle;
      const bool seekFault =
          fault_ == Fault::kSeekFails || fault_ == Fault::kSeekPast || fault_ == Fault::kSeekShort;
      f_.Expect(code == IFF_ERR_MEMORY || code == IFF_ERR_FORMAT || code == IFF_ERR_OPEN ||
                    code == IFF_ERR_READ || (code == IFF_ERR_SEEK && seekFault),
                "IFFOpen for reading returned " + Str(handle));
      if (haveRef_ && fault_ == Fault::kNone)
        f_.Expect(handle == ref_.openResult,
                  "IFFOpen gave " + Str(handle) + ", first open " + Str(ref_.openResult));
      f_.Expect(stream.closes == stream.opens, "failed open left the stream open");
      f_.Expect(stream.writes == 0, "read open wrote to the stream");
      f_.Expect(stream.misuse == 0, "stream called while not open");
      return f_.text();
    }
    if (haveRef_) {
      f_.Expect(ref_.openResult > 0, "IFFOpen succeeded where the first open failed");
      if (ref_.openResult <= 0) haveRef_ = false;
    }
    h_ = GifHandleFind(handle);
    if (h_ == nullptr) {
      f_.Fail("IFFOpen returned a handle that names nothing");
      return f_.text();
    }
    if (dataFaults)
      f_.Expect(ref_.openResult > 0, "IFFOpen succeeded with a fault where it fails without");
    CheckInfo(info);

    int steps = 0;
    while (!opIn.Empty() && f_.ok() && steps++ < 64) {
      Step(handle, opIn);
      if (h_->lastError != 0) known_ = true;
    }

    const int32_t before = h_->lastError;
    const int32_t rc = IFFClose(handle);
    h_ = nullptr;
    if (fault_ == Fault::kCloseFails) {
      f_.Expect(rc == IFF_ERR_CLOSE, "IFFClose with a failing close gave " + Str(rc));
    } else {
      f_.Expect(rc == before, "IFFClose gave " + Str(rc) + " with lastError " + Str(before));
      f_.Expect(rc == IFF_OK || rc == IFF_ERR_READ || rc == IFF_ERR_DATA || rc == IFF_ERR_SEEK ||
                    rc == IFF_ERR_MEMORY,
                "IFFClose of a read handle gave " + Str(rc));
      f_.Expect(stream.shortReads == 0 || rc != IFF_OK,
                "a short read ended in a successful IFFClose");
    }
    f_.Expect(stream.opens == 1 && stream.closes == 1,
              "stream opened " + Str(stream.opens) + " and closed " + Str(stream.closes));
    f_.Expect(stream.writes == 0, "a read handle wrote to its stream");
    f_.Expect(stream.misuse == 0, "stream called while not open");
    f_.Expect(stream.lastOpenFlags == IFFO_READ, "read open flags " + Str(stream.lastOpenFlags));
    return f_.text();
  }

  const Bytes &file() const { return file_; }
  uint32_t seed() const { return seed_; }

 private:
  void CheckInfo(const IffImageInfo &info) {
    f_.Expect(info.reserved == 0x55555555, "IFFOpen wrote the reserved field");
    f_.Expect(info.width >= 1 && info.width <= 65535 && info.height >= 1 && info.height <= 65535,
              "image size " + Str(info.width) + " x " + Str(info.height));
    f_.Expect(info.bitsPerPixel >= 1 && info.bitsPerPixel <= 8, "depth " + Str(info.bitsPerPixel));
    f_.Expect(info.imageType >= IMG_BILEVEL && info.imageType <= IMG_PALETTE &&
                  (info.imageType == IMG_BILEVEL) == (info.bitsPerPixel == 1),
              "image type " + Str(info.imageType) + " at depth " + Str(info.bitsPerPixel));
    f_.Expect(info.interlace == 0 || info.interlace == 2, "interlace " + Str(info.interlace));
    f_.Expect(info.compression == 6, "compression " + Str(info.compression));
    if (haveRef_ || soundRef_) {
      f_.Expect(info.width == ref_.info.width && info.height == ref_.info.height &&
                    info.bitsPerPixel == ref_.info.bitsPerPixel &&
                    info.imageType == ref_.info.imageType && info.interlace == ref_.info.interlace,
                "description differs from the first open");
    }
    width_ = info.width;
    height_ = info.height;
    depth_ = info.bitsPerPixel;
    version89_ = file_.size() > 4 && file_[4] == '9';
  }

  void Step(int32_t handle, InputReader &op) {
    const uint8_t code = op.U8();
    switch (code % 9) {
      case 0:
      case 1: GetLines(handle, op.U8(), true); break;
      case 2: Seek(handle, op); break;
      case 3: SetFormat(handle, op.U8()); break;
      case 4: LineBytes(handle, op.U8()); break;
      case 5: Palette(handle, op.U8()); break;
      case 6: Comment(handle, op.U8()); break;
      case 7: OtherCode(handle, op.U16()); break;
      default: GetLines(handle, op.U8(), false); break;
    }
  }

  // Row count from one byte: mostly small, sometimes to and past the end,
  // 0 or negative.
  int32_t RowCount(uint8_t p) const {
    const int32_t left = height_ - h_->currentLine;
    if (p == 255) return -1;
    if (p == 254) return 0;
    if (p >= 248) return left + (p - 248);
    if (p >= 240) return -(p - 238) * 1000;
    return 1 + p % 40;
  }

  void GetLines(int32_t handle, uint8_t p, bool withDest) {
    int32_t count = RowCount(p);
    const int32_t before = h_->currentLine;
    const bool released = h_->codec == nullptr;
    const int64_t rowsLeft = height_ - before;
    int64_t rows = count < rowsLeft ? count : rowsLeft;
    if (rows < 0) rows = 0;
    if (rows * width_ > kDestBudget) {
      rows = kDestBudget / width_;
      count = static_cast<int32_t>(rows);
    }
    const size_t bytes = static_cast<size_t>(rows * width_) + kGuard;
    std::vector<uint8_t> dest(bytes, kSentinel);
    const int32_t rc = IFFGetLine(handle, count, withDest ? dest.data() : nullptr);
    const int32_t after = h_->currentLine;
    const std::string what = "IFFGetLine(" + Str(count) + ") at row " + Str(before);

    if (!withDest || count < 0) {
      f_.Expect(rc == (released ? IFF_ERR_STATE : IFF_ERR_PARAM),
                what + (withDest ? "" : " without a destination") + " gave " + Str(rc));
      f_.Expect(after == before, what + " moved the row");
      Untouched(dest, 0, what);
      return;
    }
    if (released) {
      f_.Expect(rc == IFF_ERR_STATE, what + " on released storage gave " + Str(rc));
      return;
    }
    f_.Expect(rc == IFF_OK || rc == IFF_ERR_PARAM || rc == IFF_ERR_DATA || rc == IFF_ERR_READ,
              what + " gave " + Str(rc));
    f_.Expect(after >= before && after - before <= count, what + " went to row " + Str(after));
    if (rc == IFF_OK) f_.Expect(after - before == count, what + " succeeded at row " + Str(after));
    if (rc == IFF_ERR_PARAM) f_.Expect(after == height_, what + ": refused before the end");
    if (rc == IFF_ERR_DATA || rc == IFF_ERR_READ)
      f_.Expect(h_->lastError == rc, what + ": failure " + Str(rc) + " not kept");

    const int32_t delivered = after - before;
    const int32_t lineBytes = ModelLineBytes(format_, depth_, width_);
    for (int32_t k = 0; k < rows; ++k) {
      const size_t start = static_cast<size_t>(k) * static_cast<size_t>(width_);
      // A row handed out fills its line bytes and nothing else of its slot;
      // a row not handed out leaves its slot alone.
      const size_t from = start + static_cast<size_t>(k < delivered ? lineBytes : 0);
      for (size_t i = from; i < start + static_cast<size_t>(width_); ++i) {
        if (dest[i] != kSentinel) {
          f_.Fail(what + ": byte " + Str(static_cast<int64_t>(i - start)) + " of row " +
                  Str(before + k) + " written, line bytes " + Str(lineBytes));
          return;
        }
      }
    }
    Untouched(dest, static_cast<size_t>(rows * width_), what);

    if (!haveRef_) {
      // A fault may end reading anywhere, but rows handed out without any
      // failure known to the caller must be the file's rows.
      const bool silent = soundRef_ && !known_ && rc == IFF_OK && h_->lastError == 0;
      if (rc == IFF_ERR_DATA || rc == IFF_ERR_READ) known_ = true;
      if (!silent) return;
      if (ref_.stopRow >= 0)
        f_.Expect(static_cast<int64_t>(before) + count <= ref_.stopRow,
                  what + " succeeded past row " + Str(ref_.stopRow) + ", where reading fails");
      CompareRows(dest, before, delivered, what + " with a fault and no failure reported");
      return;
    }
    // Where the reference read stopped decides where this call stops.
    if (ref_.stopRow >= 0 && before > ref_.stopRow) {
      f_.Fail(what + ": row past the first failing row " + Str(ref_.stopRow));
      return;
    }
    if (ref_.stopRow >= 0) {
      const int64_t end = static_cast<int64_t>(before) + count;
      if (end <= ref_.stopRow) {
        f_.Expect(rc == IFF_OK && after == end,
                  what + " gave " + Str(rc) + " at row " + Str(after) + ", first read got further");
      } else {
        f_.Expect(rc == ref_.stopCode && after == ref_.stopRow,
                  what + " gave " + Str(rc) + " at row " + Str(after) + ", first read " +
                      Str(ref_.stopCode) + " at row " + Str(ref_.stopRow));
      }
    }
    CompareRows(dest, before, delivered, what);
  }

  // Rows handed out against the reference rows in the current format.
  void CompareRows(const std::vector<uint8_t> &dest, int32_t before, int32_t delivered,
                   const std::string &what) {
    if (!KnownFormat(format_)) return;
    for (int32_t k = 0; k < delivered && before + k < ref_.knownRows; ++k) {
      const uint8_t *refRow =
          ref_.rows.data() + static_cast<size_t>(before + k) * static_cast<size_t>(width_);
      const Bytes line = ModelRowToLine(format_, depth_, refRow, width_);
      if (memcmp(line.data(), dest.data() + static_cast<size_t>(k) * static_cast<size_t>(width_),
                 line.size()) != 0) {
        f_.Fail(what + ": row " + Str(before + k) + " in format " + Str(format_) +
                " differs from the first read");
        return;
      }
    }
  }

  void Untouched(const std::vector<uint8_t> &buffer, size_t from, const std::string &what) {
    for (size_t i = from; i < buffer.size(); ++i) {
      if (buffer[i] != kSentinel) {
        f_.Fail(what + ": wrote past the rows, at byte " + Str(static_cast<int64_t>(i)));
        return;
      }
    }
  }

  void Seek(int32_t handle, InputReader &op) {
    const uint8_t how = op.U8();
    const auto raw = static_cast<int16_t>(op.U16());
    const int32_t before = h_->currentLine;
    int32_t line;
    switch (how % 5) {
      case 0: line = raw; break;
      case 1: line = before + static_cast<int8_t>(raw & 0xFF); break;
      case 2: line = 0; break;
      case 3: line = height_ + static_cast<int8_t>(raw & 0xFF); break;
      default: line = how & 0x80 ? INT32_MIN + (raw & 0xFF) : INT32_MAX - (raw & 0xFF); break;
    }
    // A far forward move decodes the whole image; keep it within the budget.
    if (line > before && static_cast<int64_t>(line) * width_ > kReferenceBudget * 2) return;
    const int32_t lastBefore = h_->lastError;
    const bool released = h_->codec == nullptr;
    const int32_t rc = IFFSeek(handle, line);
    if (rc != IFF_OK && rc != IFF_ERR_PARAM) known_ = true;
    const int32_t after = h_->currentLine;
    const std::string what = "IFFSeek(" + Str(line) + ") from row " + Str(before);
    f_.Expect(rc == IFF_OK || rc == IFF_ERR_PARAM || rc == IFF_ERR_STATE || rc == IFF_ERR_MEMORY ||
                  rc == IFF_ERR_DATA || rc == IFF_ERR_READ || rc == IFF_ERR_SEEK,
              what + " gave " + Str(rc));
    if (released) {
      f_.Expect(rc == (lastBefore ? lastBefore : IFF_ERR_STATE), what + " on released storage");
      return;
    }
    if (rc == IFF_OK) {
      f_.Expect(after == (line < 0 ? 0 : line) && h_->lastError == 0,
                what + " succeeded at row " + Str(after));
    }
    const int32_t start = line < before ? 0 : before;
    if (lastBefore != 0) {
      f_.Expect(rc == h_->lastError && after == start, what + " with lastError " + Str(lastBefore) +
                                                           " gave " + Str(rc) + " at row " +
                                                           Str(after));
      return;
    }
    if (rc != IFF_OK && rc != IFF_ERR_PARAM)
      f_.Expect(rc == h_->lastError, what + ": result " + Str(rc) + " not kept");
    if (rc == IFF_ERR_PARAM) f_.Expect(after == height_, what + ": refused before the end");
    if (!haveRef_ || ref_.stopRow < 0) return;
    // Rows are passed over one by one from start; the move stops at the
    // first failing row, or after the row whose reading recorded a failure
    // (IFFSeek stops as soon as lastError is set), or at the target.
    int32_t wantRow = line < 0 ? 0 : line;
    int32_t wantRc = IFF_OK;
    if (ref_.recordRow < ref_.stopRow && ref_.recordRow >= start && ref_.recordRow < wantRow) {
      wantRow = ref_.recordRow + 1;
      wantRc = ref_.recordCode;
    } else if (wantRow > ref_.stopRow) {
      wantRow = ref_.stopRow;
      wantRc = ref_.stopCode;
    }
    f_.Expect(rc == wantRc && after == wantRow, what + " gave " + Str(rc) + " at row " +
                                                    Str(after) + ", expected " + Str(wantRc) +
                                                    " at row " + Str(wantRow));
  }

  void SetFormat(int32_t handle, uint8_t p) {
    static const int32_t kOdd[] = {-1, 4, 5, 0x7FFF, -32768, 0x10001, 0x10003, 0x8000};
    const int32_t value = p < 192 ? p % 4 : kOdd[p % 8];
    const int32_t rc =
        IFFControl(handle, IFFC_LINEFORMAT | (p & 0x40 ? IFFC_QUERY : 0), value, 0, nullptr);
    f_.Expect(rc == IFF_OK, "IFFC_LINEFORMAT gave " + Str(rc));
    format_ = static_cast<int16_t>(value & 0xFFFF);
  }

  void LineBytes(int32_t handle, uint8_t p) {
    uint8_t out[2 + kGuard];
    memset(out, kSentinel, sizeof(out));
    const int32_t code = IFFC_LINEBYTES | (p & 1 ? IFFC_QUERY : 0);
    const int32_t rc = IFFControl(handle, code, 0, 0, p & 2 ? nullptr : out);
    if (p & 2) {
      f_.Expect(rc == IFF_ERR_HANDLE, "IFFC_LINEBYTES without data gave " + Str(rc));
      return;
    }
    uint16_t value;
    memcpy(&value, out, 2);
    const auto want = static_cast<uint16_t>(ModelLineBytes(format_, depth_, width_));
    f_.Expect(rc == IFF_OK && value == want,
              "IFFC_LINEBYTES gave " + Str(rc) + ", " + Str(value) + " for " + Str(want));
    for (size_t i = 2; i < sizeof(out); ++i) {
      if (out[i] != kSentinel) {
        f_.Fail("IFFC_LINEBYTES wrote past its two bytes");
        return;
      }
    }
  }

  void Palette(int32_t handle, uint8_t p) {
    if (p & 1) {
      uint8_t out[2 + kGuard];
      memset(out, kSentinel, sizeof(out));
      const int32_t rc = IFFControl(handle, IFFC_PALETTE | IFFC_QUERY, 0, 0, out);
      uint16_t value;
      memcpy(&value, out, 2);
      f_.Expect(rc == IFF_OK && value == 768, "palette query gave " + Str(rc) + ", " + Str(value));
      f_.Expect(out[2] == kSentinel, "palette query wrote past its two bytes");
      return;
    }
    const int32_t entries = 1 << depth_;
    if (mode_ == IFFM_READ_NOPAL) {
      // Mode 3 takes a table of 3 << depth bytes; the buffer holds exactly that.
      std::vector<uint8_t> table(static_cast<size_t>(3 * entries), p);
      const int32_t rc = IFFControl(handle, IFFC_PALETTE, 0, 0, table.data());
      f_.Expect(rc == (h_->palette != nullptr ? IFF_OK : IFF_ERR_STATE),
                "palette set on mode 3 gave " + Str(rc));
      return;
    }
    std::vector<uint8_t> out(768 + kGuard, kSentinel);
    const int32_t held = h_->palette != nullptr ? h_->paletteBytes : 0;
    const Bytes table = h_->palette != nullptr ? Bytes(h_->palette, h_->palette + held) : Bytes();
    const int32_t rc = IFFControl(handle, IFFC_PALETTE, 0, 0, out.data());
    const std::string what = "palette in format " + Str(format_);
    if (held == 0) {
      f_.Expect(rc == IFF_ERR_STATE, what + " without a table gave " + Str(rc));
      Untouched(out, 0, what);
      return;
    }
    if (haveRef_) f_.Expect(table == ref_.palette, what + ": the handle's table changed");
    const auto n = static_cast<size_t>(held);
    std::vector<uint8_t> want(768 + kGuard, kSentinel);
    if (!KnownFormat(format_)) {
      f_.Expect(rc == IFF_ERR_STATE, what + " gave " + Str(rc));
      memset(want.data(), 0, n);
    } else {
      f_.Expect(rc == IFF_OK, what + " gave " + Str(rc));
      memset(want.data(), 0, n);
      if (format_ == LINE_PACKED || format_ == LINE_INDEX) {
        memcpy(want.data(), table.data(), n);
      } else if (format_ == LINE_SHIFTED) {
        for (int32_t i = 0; i < entries; ++i)
          memcpy(want.data() + 3 * (static_cast<size_t>(i) << (8 - depth_)),
                 &table[3 * static_cast<size_t>(i)], 3);
      } else {
        const int32_t run = 256 / entries;
        for (int32_t s = 0; s < 256; ++s)
          memcpy(want.data() + 3 * static_cast<size_t>(s), &table[3 * static_cast<size_t>(s / run)],
                 3);
      }
    }
    f_.Expect(out == want, what + ": layout differs");
  }

  void Comment(int32_t handle, uint8_t p) {
    if (p & 4) {
      const int32_t rc = IFFControl(handle, IFFC_COMMENT | (p & 1 ? IFFC_QUERY : 0), 0, 0, nullptr);
      f_.Expect(rc == IFF_ERR_HANDLE, "comment without data gave " + Str(rc));
      return;
    }
    const int32_t lastBefore = h_->lastError;
    uint8_t size[2 + kGuard];
    memset(size, kSentinel, sizeof(size));
    int32_t rc = IFFControl(handle, IFFC_COMMENT | IFFC_QUERY, 0, 0, size);
    if (!version89_) {
      f_.Expect(rc == IFF_ERR_STATE, "comment of a GIF87a file gave " + Str(rc));
      return;
    }
    f_.Expect(rc == IFF_OK, "comment query gave " + Str(rc));
    if (rc != IFF_OK) return;
    const int32_t lastAfter = h_->lastError;
    f_.Expect(lastAfter == lastBefore || lastAfter == IFF_ERR_READ || lastAfter == IFF_ERR_DATA ||
                  lastAfter == IFF_ERR_SEEK,
              "comment walk recorded " + Str(lastAfter));
    f_.Expect(size[2] == kSentinel, "comment query wrote past its two bytes");
    uint16_t bytes;
    memcpy(&bytes, size, 2);
    f_.Expect(bytes >= 1 && bytes <= 4092, "comment size " + Str(bytes));
    // The text in a buffer of exactly the size the query gave, or a large one.
    std::vector<uint8_t> text((p & 2 ? 4096 : bytes) + kGuard, kSentinel);
    rc = IFFControl(handle, IFFC_COMMENT, 0, 0, text.data());
    f_.Expect(rc == IFF_OK, "comment gave " + Str(rc));
    const void *end = memchr(text.data(), 0, text.size());
    f_.Expect(end != nullptr && static_cast<const uint8_t *>(end) - text.data() + 1 ==
                                    static_cast<int64_t>(bytes),
              "comment text does not match its size " + Str(bytes));
    Untouched(text, bytes, "comment");
    // A walk that recorded no failure hands out the file's text.
    const bool clean = h_->lastError == 0 && (haveRef_ || (soundRef_ && !known_));
    if (clean && ref_.commentClean && end != nullptr) {
      f_.Expect(ref_.comment == reinterpret_cast<const char *>(text.data()),
                "comment text differs from a walk on a fresh handle");
    }
  }

  void OtherCode(int32_t handle, uint16_t raw) {
    const int32_t code = (raw & 0x8000) ? static_cast<int32_t>(raw) | 0x10000 : raw;
    const int32_t operation = code & ~IFFC_QUERY;
    if (operation >= IFFC_LINEBYTES && operation <= IFFC_COMMENT) return;
    // The images of the file have a check of their own (ImagesCheck).
    if (operation >= IFFC_IMAGECOUNT && operation <= IFFC_NEXTIMAGE) return;
    uint8_t data[768 + kGuard];
    memset(data, kSentinel, sizeof(data));
    const int32_t rc = IFFControl(handle, code, raw, 0, data);
    f_.Expect(rc == IFF_ERR_PARAM, "IFFControl code " + Str(code) + " gave " + Str(rc));
    for (uint8_t b : data) {
      if (b != kSentinel) {
        f_.Fail("IFFControl code " + Str(code) + " wrote its data");
        return;
      }
    }
  }

  InputReader in_;
  Findings f_;
  uint32_t seed_ = 0;
  Fault fault_ = Fault::kNone;
  int32_t mode_ = IFFM_READ;
  Bytes file_;
  ReadReference ref_;
  bool haveRef_ = false;
  bool soundRef_ = false;  // a fault: the reference holds until a failure is known
  bool known_ = false;     // a failure was reported to the caller
  GifHandle *h_ = nullptr;
  int32_t width_ = 0, height_ = 0, depth_ = 0;
  int32_t format_ = LINE_SCALED;
  bool version89_ = false;
};

// Runs one input; returns what went wrong, or "" when nothing did.
inline std::string CheckReadInput(const uint8_t *data, size_t size) {
  ReadCheck check(data, size);
  const std::string findings = check.Run();
  if (!findings.empty()) return findings;
  return ImagesCheck(check.file(), check.seed()).Run();
}

}  // namespace fuzzcheck

#endif
