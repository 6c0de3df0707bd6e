// The writing check, one fuzz input at a time: a description, then a
// sequence of line formats, colour tables, comments, lines, frame
// information and further images chosen by the input, written through
// stream procedures over memory (perhaps with one stream fault), then read
// back.
//
// The description is refused exactly when it is invalid. Every call on the
// handle gives the result that a plain model of the writer predicts: the
// frame information and next images refused exactly when their values or
// the moment are wrong, a first line refused when its image lies outside
// the screen or is deeper than the global table without a table of its own.
// A file whose close succeeded must read back as it was written: the same
// description, the last colour table and comment set, and each row put,
// converted to indices as the plain model of the line formats says; GIF89a
// exactly when a comment, a graphic control block or a loop block is in it.
// A short write, a failing close, or a failing seek that the writer
// examines never ends in a successful close.
#ifndef RASGIF_FUZZ_WRITE_CHECK_H
#define RASGIF_FUZZ_WRITE_CHECK_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/line_model.h"
#include "interface/iff.h"

namespace fuzzcheck {

// Pixels of one image at most, to keep an input fast.
constexpr int64_t kWritePixelBudget = int64_t{1} << 17;
// Step codes from this one up drive the animation calls.
constexpr uint8_t kAnimationSteps = 0xE0;

// One image as the model sees it.
struct ModelImage {
  int32_t width = 0, height = 0, depth = 1;
  bool started = false;  // its first line was taken
  bool frameSet = false;
  IffFrameInfo frame{};
  bool local = false;  // a local table was set
  Bytes table;         // the local table
  int32_t rowsPut = 0;
  Bytes rows;  // the rows put, up to the height
};
constexpr int32_t kCommentFit = 4092;  // the reader's bound on gathered comment bytes

class WriteCheck {
 public:
  WriteCheck(const uint8_t *data, size_t size) : in_(data, size), rng_(0) {}

  std::string Run() {
    const uint8_t control = in_.U8();
    Fault fault = static_cast<Fault>((control & 0x0F) % kFaultKinds);
    if (fault == Fault::kReadFails || fault == Fault::kReadShort) fault = Fault::kNone;
    const int at = 1 + in_.U8();
    const int32_t mode = (control & 0x60) == 0x60 ? 2 : IFFM_WRITE;
    const bool finishRows = (control & 0x10) == 0;
    rng_ = Rng(control | static_cast<uint32_t>(at) << 8);

    IffImageInfo info;
    memset(&info, 0, sizeof(info));
    info.reserved = 0x5A5A5A5A;
    ChooseDescription(&info);
    const bool valid = info.bitsPerPixel >= 1 && info.bitsPerPixel <= 8 &&
                       info.imageType >= IMG_BILEVEL && info.imageType <= IMG_PALETTE &&
                       (info.compression == 1 || info.compression == 6) && info.width >= 1 &&
                       info.width <= 65535 && info.height >= 1 && info.height <= 65535;
    const IffImageInfo given = info;

    // An open or a close happens once: its fault hits the first.
    const bool once = fault == Fault::kOpenFails || fault == Fault::kCloseFails;
    MemStream stream({}, fault, once ? 1 : at);
    const int32_t handle = stream.OpenHandle(mode, &info);
    const std::string desc = "description " + Str(given.width) + " x " + Str(given.height) +
                             " type " + Str(given.imageType) + " depth " + Str(given.bitsPerPixel) +
                             " compression " + Str(given.compression);
    f_.Expect(info.reserved == 0x5A5A5A5A, "IFFOpen wrote the reserved field");
    if (handle <= 0) {
      const int32_t code = -handle;
      if (!valid) {
        const bool handleCode = static_cast<uint32_t>(given.compression) > 8;
        f_.Expect(code == IFF_ERR_PARAM || (code == IFF_ERR_HANDLE && handleCode),
                  desc + " refused with " + Str(handle));
        f_.Expect(stream.opens == 0, desc + ": refused after the stream was opened");
      } else if (mode == 2) {
        f_.Expect(code == IFF_ERR_PARAM, "mode 2 refused with " + Str(handle));
      } else {
        f_.Expect((fault == Fault::kOpenFails && code == IFF_ERR_OPEN) ||
                      ((fault == Fault::kWriteShort || fault == Fault::kWriteFails ||
                        fault == Fault::kSeekFails || fault == Fault::kSeekPast ||
                        fault == Fault::kSeekShort) &&
                       code == IFF_ERR_SEEK),
                  desc + " refused with " + Str(handle));
      }
      f_.Expect(stream.closes == stream.opens, "failed open left the stream open");
      f_.Expect(stream.misuse == 0, "stream called while not open");
      return f_.text();
    }
    f_.Expect(valid && mode == IFFM_WRITE, desc + " in mode " + Str(mode) + " was taken");
    if (!f_.ok()) {
      IFFClose(handle);
      return f_.text();
    }
    screenWidth_ = info.width;
    screenHeight_ = info.height;
    AddImage(info);
    screenBits_ = Image().depth;
    DefaultPalette();

    int steps = 0;
    while (!in_.Empty() && steps++ < 48 && f_.ok() && !lost_) Step(handle);
    if (finishRows && !lost_ && Image().rowsPut < Image().height)
      PutRows(handle, Image().height - Image().rowsPut, false);

    const int32_t rc = IFFClose(handle);
    const bool fired = stream.faultHit;
    // The zero bytes of the room at the start are not examined: the seek
    // after them decides, and every later byte written covers a gap.
    const bool lostWrite = stream.shortWrites > 0 && stream.at != 1;
    if (fault == Fault::kCloseFails) {
      f_.Expect(rc == IFF_ERR_CLOSE || rc == IFF_ERR_WRITE,
                "IFFClose with a failing close gave " + Str(rc));
    } else if (fired && lostWrite) {
      f_.Expect(rc == IFF_ERR_WRITE || rc == IFF_ERR_SEEK,
                "a short write ended in IFFClose " + Str(rc));
    } else if (!fired) {
      f_.Expect(rc == IFF_OK, desc + ": IFFClose gave " + Str(rc));
    }
    f_.Expect(rc == IFF_OK || rc == IFF_ERR_WRITE || rc == IFF_ERR_SEEK || rc == IFF_ERR_CLOSE,
              "IFFClose of a write handle gave " + Str(rc));
    f_.Expect(stream.opens == 1 && stream.closes == 1,
              "stream opened " + Str(stream.opens) + " and closed " + Str(stream.closes));
    f_.Expect(stream.reads == 0, "a write handle read its stream");
    f_.Expect(stream.misuse == 0, "stream called while not open");
    f_.Expect(stream.lastOpenFlags == IFFO_WRITE, "write open flags " + Str(stream.lastOpenFlags));
    if (rc == IFF_OK && f_.ok()) ReadBack(stream.data, desc);
    return f_.text();
  }

 private:
  void ChooseDescription(IffImageInfo *info) {
    static const int32_t kWidths[] = {0, -1, 65536, 65535, 1, 49152, 49151, 98302, 2, 3};
    static const int32_t kHeights[] = {0, -5, 65536, 65535, 1, 2};
    static const int32_t kDepths[] = {0, 9, -1, 255};
    static const int32_t kCompressions[] = {1, 6, 1, 6, 0, 9, 2, -1};
    const uint8_t sel = in_.U8();
    const uint16_t w = in_.U16();
    info->width = sel % 16 == 0 ? kWidths[w % 10] : 1 + w % (sel & 0x80 ? 65535 : 700);
    const uint16_t hv = in_.U16();
    info->height = (sel >> 4) % 8 == 7 ? kHeights[hv % 6] : 1 + hv % 600;
    const uint8_t t = in_.U8() % 8;
    info->imageType = t < 6 ? t % 3 : (t == 6 ? IMG_RGB : -1);
    const uint8_t d = in_.U8() % 12;
    info->bitsPerPixel = d < 8 ? d + 1 : kDepths[d - 8];
    info->compression = kCompressions[in_.U8() % 8];
    info->interlace = 5;
    if (info->width >= 1 && info->height >= 1 &&
        static_cast<int64_t>(info->width) * info->height > kWritePixelBudget) {
      const int64_t h = kWritePixelBudget / info->width;
      info->height = static_cast<int32_t>(h < 1 ? 1 : h);
    }
  }

  ModelImage &Image() { return images_.back(); }
  const ModelImage &Image() const { return images_.back(); }

  void DefaultPalette() {
    const int32_t entries = 1 << screenBits_;
    palette_.assign(static_cast<size_t>(3 * entries), 0);
    for (int32_t i = 0; i < entries; ++i)
      memset(&palette_[3 * static_cast<size_t>(i)], i * 255 / (entries - 1), 3);
  }

  int32_t LineBytes() const { return ModelLineBytes(format_, Image().depth, Image().width); }

  void Step(int32_t handle) {
    const uint8_t op = in_.U8();
    if (op >= kAnimationSteps) {
      AnimationStep(handle, op);
      return;
    }
    switch (op % 8) {
      case 0: SetFormat(handle, in_.U8()); break;
      case 1: SetPalette(handle); break;
      case 2: SetComment(handle, op); break;
      case 3: {
        const uint8_t c = in_.U8();
        PutRows(handle, c == 255 ? -1 : c % 9, true);
        break;
      }
      case 4: {
        const int32_t left = Image().height - Image().rowsPut;
        PutRows(handle, left > 0 ? 1 + static_cast<int32_t>(in_.U16() % left) : 1, false);
        break;
      }
      case 5: {
        const int32_t rc = IFFPutLine(handle, op & 0x80 ? 0 : 1, nullptr);
        f_.Expect(rc == (op & 0x80 ? lastError_ : IFF_ERR_PARAM),
                  "IFFPutLine without lines gave " + Str(rc));
        break;
      }
      case 6: Queries(handle, in_.U8()); break;
      default:
        SetFormat(handle, in_.U8());
        PutRows(handle, 1, true);
        break;
    }
  }

  void SetFormat(int32_t handle, uint8_t p) {
    static const int32_t kOdd[] = {-1, 4, 5, 0x7FFF, -32768, 0x10001, 0x10002, 0x8000};
    const int32_t value = p < 192 ? p % 4 : kOdd[p % 8];
    const int32_t rc = IFFControl(handle, IFFC_LINEFORMAT, value, 0, nullptr);
    f_.Expect(rc == IFF_OK, "IFFC_LINEFORMAT gave " + Str(rc));
    format_ = static_cast<int16_t>(value & 0xFFFF);
  }

  // Before the first IFFC_NEXTIMAGE the global table; after it the image's
  // own, until its first line.
  void SetPalette(int32_t handle) {
    const auto bytes = static_cast<size_t>(3 << Image().depth);
    std::vector<uint8_t> table = in_.Take(bytes);
    while (table.size() < bytes) table.push_back(static_cast<uint8_t>(rng_.Next()));
    const int32_t rc = IFFControl(handle, IFFC_PALETTE, 0, 0, table.data());
    const bool later = images_.size() > 1;
    const int32_t want = later && Image().started ? IFF_ERR_STATE : IFF_OK;
    f_.Expect(rc == want, "palette set gave " + Str(rc) + ", want " + Str(want));
    if (rc != IFF_OK) return;
    if (later) {
      Image().local = true;
      Image().table = table;
    } else {
      palette_ = table;
    }
  }

  // The animation calls: frame information, the next image, and calls with
  // a missing record or on operations a write handle does not serve.
  void AnimationStep(int32_t handle, uint8_t op) {
    switch (op & 3) {
      case 0: FrameInfo(handle, (op & 4) != 0); break;
      case 1: NextImage(handle, (op & 4) != 0); break;
      case 2: SetPalette(handle); break;
      default: {
        int32_t count = 0;
        int32_t rc = IFFControl(handle, IFFC_FRAMEINFO, 0, 0, nullptr);
        f_.Expect(rc == IFF_ERR_HANDLE, "frame information at null gave " + Str(rc));
        rc = IFFControl(handle, IFFC_NEXTIMAGE, 0, 0, nullptr);
        f_.Expect(rc == IFF_ERR_HANDLE, "next image at null gave " + Str(rc));
        rc = IFFControl(handle, IFFC_SELECTIMAGE | (op & 4 ? IFFC_QUERY : 0), op, 0, nullptr);
        f_.Expect(rc == IFF_ERR_STATE, "image selection on a write handle gave " + Str(rc));
        rc = IFFControl(handle, IFFC_IMAGECOUNT, 0, 0, &count);
        f_.Expect(rc == IFF_ERR_STATE, "image count of a write handle gave " + Str(rc));
        break;
      }
    }
  }

  // A place for the image: inside the screen, or (odd) anywhere near it.
  int32_t Place(int32_t room, bool odd) {
    if (odd) {
      static const int32_t kFar[] = {INT32_MAX, INT32_MIN, 65535, -65536};
      const uint16_t v = in_.U16();
      return v >= 0xFFF0 ? kFar[v % 4] : static_cast<int32_t>(v % 70000) - 2;
    }
    return room >= 0 ? static_cast<int32_t>(in_.U16() % (static_cast<uint32_t>(room) + 1)) : 0;
  }

  void FrameInfo(int32_t handle, bool odd) {
    static const int32_t kOddValues[] = {-2, -1, 8, 256, 65535, 65536, -65536, 0x7FFFFFFF};
    ModelImage &m = Image();
    IffFrameInfo f;
    memset(&f, 0x5A, sizeof(f));  // the screen and background fields are not read
    f.left = Place(screenWidth_ - m.width, odd && (in_.U8() & 1));
    f.top = Place(screenHeight_ - m.height, odd && (in_.U8() & 1));
    const uint8_t sel = in_.U8();
    f.transparent = sel & 1 ? -1 : static_cast<int32_t>(in_.U8()) % (1 << m.depth);
    f.delay = in_.U16();
    f.disposal = in_.U8() % 8;
    // The loop count mostly as the room allows, so that later images get
    // their frame information too.
    static const int32_t kLoops[] = {-1, 0, 1, 65535};
    f.loopCount = sel & 2 ? kLoops[(sel >> 2) % 4] : in_.U16();
    if (images_.size() > 1 && (sel & 0x40) == 0) f.loopCount = roomLoop_ ? in_.U16() : -1;
    if (odd) {
      int32_t *fields[] = {&f.transparent, &f.delay, &f.disposal, &f.loopCount};
      *fields[(sel >> 4) % 4] = kOddValues[in_.U8() % 8];
    }
    const bool valid = f.disposal >= 0 && f.disposal <= 7 && f.delay >= 0 && f.delay <= 65535 &&
                       f.transparent >= -1 && f.transparent < (1 << m.depth) && f.loopCount >= -1 &&
                       f.loopCount <= 65535 && Inside(m, f.left, f.top);
    int32_t want = IFF_OK;
    if (m.started) {
      want = IFF_ERR_STATE;
    } else if (!valid) {
      want = IFF_ERR_PARAM;
    } else if (images_.size() > 1 && (f.loopCount >= 0) != roomLoop_) {
      want = IFF_ERR_STATE;
    }
    const IffFrameInfo given = f;
    const int32_t rc = IFFControl(handle, IFFC_FRAMEINFO, 0, 0, &f);
    f_.Expect(rc == want, "frame information (" + Str(f.left) + ", " + Str(f.top) + ") loop " +
                              Str(f.loopCount) + " on image " + Str(Index()) + " gave " + Str(rc) +
                              ", want " + Str(want));
    f_.Expect(memcmp(&f, &given, sizeof(f)) == 0, "the frame record was written to");
    if (rc != IFF_OK) return;
    m.frameSet = true;
    m.frame = f;
    loopCount_ = f.loopCount;
  }

  void NextImage(int32_t handle, bool odd) {
    IffImageInfo info;
    memset(&info, 0, sizeof(info));
    const uint8_t sel = in_.U8();
    if (odd) {
      ChooseDescription(&info);
    } else {
      // Mostly an image that fits the screen, at most the budget.
      info.width = 1 + static_cast<int32_t>(in_.U16() % static_cast<uint32_t>(screenWidth_));
      info.height = 1 + static_cast<int32_t>(in_.U16() % static_cast<uint32_t>(screenHeight_));
      info.imageType = sel % 3;
      info.bitsPerPixel = 1 + (sel >> 2) % 8;
      info.compression = sel & 0x80 ? 1 : 6;
      if (static_cast<int64_t>(info.width) * info.height > kWritePixelBudget)
        info.height = static_cast<int32_t>(kWritePixelBudget / info.width);
    }
    const auto compression = static_cast<uint32_t>(info.compression);
    int32_t want = IFF_OK;
    if (!Image().started) {
      want = IFF_ERR_STATE;
    } else if (info.bitsPerPixel < 1 || info.bitsPerPixel > 8 || info.imageType < IMG_BILEVEL ||
               info.imageType > IMG_PALETTE) {
      want = IFF_ERR_PARAM;
    } else if (compression > 8) {
      want = IFF_ERR_HANDLE;
    } else if ((compression != 1 && compression != 6) || info.width < 1 || info.width > 65535 ||
               info.height < 1 || info.height > 65535) {
      want = IFF_ERR_PARAM;
    } else if (lastError_ != IFF_OK) {
      want = lastError_;
    }
    const int32_t rc = IFFControl(handle, IFFC_NEXTIMAGE, 0, 0, &info);
    // A write may fail while the image is ended; the file is lost then.
    const bool lost = want == IFF_OK && rc == IFF_ERR_WRITE;
    f_.Expect(rc == want || lost, "next image " + Str(info.width) + " x " + Str(info.height) +
                                      " type " + Str(info.imageType) + " depth " +
                                      Str(info.bitsPerPixel) + " gave " + Str(rc) + ", want " +
                                      Str(want));
    if (lost) {
      lastError_ = rc;
      lost_ = true;
    }
    if (rc == IFF_OK) AddImage(info);
  }

  // An image taken by IFFOpen or IFFC_NEXTIMAGE, without frame information.
  void AddImage(const IffImageInfo &info) {
    ModelImage m;
    m.width = info.width;
    m.height = info.height;
    m.depth = info.imageType == IMG_BILEVEL ? 1 : info.bitsPerPixel;
    m.frame.transparent = -1;
    images_.push_back(m);
  }

  bool Inside(const ModelImage &m, int32_t left, int32_t top) const {
    return left >= 0 && top >= 0 && int64_t{left} + m.width <= screenWidth_ &&
           int64_t{top} + m.height <= screenHeight_;
  }

  int32_t Index() const { return static_cast<int32_t>(images_.size()) - 1; }

  // The refusal of an image's first line: outside the screen, or deeper
  // than the global table without a table of its own.
  int32_t FirstLineRefusal() const {
    const ModelImage &m = Image();
    if (m.started || images_.size() == 1) return IFF_OK;
    if (!Inside(m, m.frameSet ? m.frame.left : 0, m.frameSet ? m.frame.top : 0))
      return IFF_ERR_PARAM;
    if (!m.local && m.depth > screenBits_) return IFF_ERR_PARAM;
    return IFF_OK;
  }

  void SetComment(int32_t handle, uint8_t op) {
    const size_t length = op & 0x80 ? in_.U16() % 9000 : in_.U8();
    std::vector<uint8_t> text = in_.Take(length);
    while (text.size() < length) text.push_back(static_cast<uint8_t>('a' + text.size() % 26));
    text.push_back(0);
    const int32_t rc =
        IFFControl(handle, IFFC_COMMENT | (op & 0x40 ? IFFC_QUERY : 0), 0, 0, text.data());
    f_.Expect(rc == IFF_OK, "comment set gave " + Str(rc));
    comment_.assign(reinterpret_cast<const char *>(text.data()));
    hasComment_ = true;
  }

  // Puts count lines, from the input or made up, in one call.
  void PutRows(int32_t handle, int32_t count, bool fromInput) {
    const int32_t lineBytes = LineBytes();
    const int64_t n = count > 0 ? count : 0;
    if (n * Image().width > kWritePixelBudget * 2) return;
    std::vector<uint8_t> lines(static_cast<size_t>(n * lineBytes));
    size_t i = 0;
    if (fromInput) {
      const Bytes taken = in_.Take(lines.size());
      for (; i < taken.size(); ++i) lines[i] = taken[i];
    }
    for (; i < lines.size(); ++i) lines[i] = static_cast<uint8_t>(rng_.Next() >> 7);
    // An empty vector holds no storage; give a real address all the same.
    uint8_t none = 0;
    const int32_t refusal = count >= 1 ? FirstLineRefusal() : IFF_OK;
    const int32_t rc = IFFPutLine(handle, count, lines.empty() ? &none : lines.data());
    const std::string what = "IFFPutLine(" + Str(count) + ") on image " + Str(Index());
    if (refusal != IFF_OK) {
      f_.Expect(rc == refusal, what + " gave " + Str(rc) + ", want the refusal " + Str(refusal));
      return;
    }
    f_.Expect(rc == IFF_OK || rc == IFF_ERR_WRITE, what + " gave " + Str(rc));
    if (rc != IFF_OK) lastError_ = rc;
    if (count < 1) return;
    hasImage_ = true;
    ModelImage &m = Image();
    m.started = true;
    for (int64_t k = 0; k < n; ++k) {
      if (m.rowsPut < m.height) {
        const Bytes row = ModelLineToRow(format_, m.depth, lines.data() + k * lineBytes, m.width);
        m.rows.insert(m.rows.end(), row.begin(), row.end());
      }
      ++m.rowsPut;
    }
    if (images_.size() == 1) roomLoop_ = loopCount_ >= 0;
  }

  void Queries(int32_t handle, uint8_t p) {
    uint8_t out[2 + 64];
    memset(out, 0xA5, sizeof(out));
    int32_t rc = IFFControl(handle, IFFC_LINEBYTES | (p & 1 ? IFFC_QUERY : 0), 0, 0, out);
    uint16_t value;
    memcpy(&value, out, 2);
    f_.Expect(rc == IFF_OK && value == static_cast<uint16_t>(LineBytes()),
              "IFFC_LINEBYTES on a write handle gave " + Str(rc) + ", " + Str(value));
    rc = IFFControl(handle, IFFC_PALETTE | IFFC_QUERY, 0, 0, out);
    memcpy(&value, out, 2);
    f_.Expect(rc == IFF_OK && value == 768, "palette query gave " + Str(rc) + ", " + Str(value));
    f_.Expect(out[2] == 0xA5, "a query wrote past its two bytes");
    rc = IFFSeek(handle, p);
    f_.Expect(rc == IFF_ERR_STATE, "IFFSeek on a write handle gave " + Str(rc));
    rc = IFFGetLine(handle, 1, out);
    f_.Expect(rc == IFF_ERR_STATE, "IFFGetLine on a write handle gave " + Str(rc));
    // A code no operation has: 5 to 15, or from 20 on (the animation calls
    // have steps of their own).
    const int32_t code = 5 + p < IFFC_IMAGECOUNT ? 5 + p : 9 + p;
    rc = IFFControl(handle, code, 0, 0, out);
    f_.Expect(rc == IFF_ERR_PARAM, "IFFControl code " + Str(code) + " gave " + Str(rc));
  }

  // The text that the reader gathers from a comment written as sub-blocks
  // of 255 bytes, its terminator included.
  static std::string GatheredComment(const std::string &text) {
    const size_t total = text.size() + 1;
    std::string gathered;
    int32_t count = 0;
    for (size_t at = 0; at < total; at += 255) {
      const auto length = static_cast<int32_t>(total - at < 255 ? total - at : 255);
      if (count + length >= kCommentFit) break;
      count += length + 1;
      gathered.append(text.c_str() + at, static_cast<size_t>(length));
    }
    return std::string(gathered.c_str());
  }

  void ReadBack(const Bytes &file, const std::string &desc) {
    bool control = false;
    for (const ModelImage &m : images_) control = control || (m.started && m.frameSet);
    const bool gif89 = hasComment_ || control || loopCount_ >= 0;
    f_.Expect(file.size() > 6 && file[4] == (gif89 ? '9' : '7'),
              desc + ": the version does not follow the blocks written");
    ReadFirstImage(file, desc, gif89);
    if (hasImage_ && f_.ok()) ReadEveryImage(file, desc);
  }

  // Every image through the reader's image calls: as many as got a line,
  // each with its description, frame record, table and rows.
  void ReadEveryImage(const Bytes &file, const std::string &desc) {
    MemStream stream(file);
    IffImageInfo info;
    memset(&info, 0, sizeof(info));
    const int32_t h = stream.OpenHandle(IFFM_READ, &info);
    if (h <= 0) {
      f_.Fail(desc + ": written file opens again with " + Str(h));
      return;
    }
    IFFControl(h, IFFC_LINEFORMAT, LINE_INDEX, 0, nullptr);
    const auto written = static_cast<int32_t>(images_.size()) - (Image().started ? 0 : 1);
    int32_t count = 0;
    int32_t rc = IFFControl(h, IFFC_IMAGECOUNT, 0, 0, &count);
    f_.Expect(rc == IFF_OK && count == written,
              desc + ": image count " + Str(count) + " (" + Str(rc) + "), want " + Str(written));
    int32_t want = IFF_OK;
    for (int32_t k = 0; k < written && f_.ok(); ++k) {
      const ModelImage &m = images_[static_cast<size_t>(k)];
      const std::string what = desc + ": image " + Str(k);
      IffImageInfo image;
      memset(&image, 0, sizeof(image));
      rc = IFFControl(h, IFFC_SELECTIMAGE, k, 0, &image);
      const int32_t depth = m.local ? m.depth : screenBits_;
      f_.Expect(rc == IFF_OK && image.width == m.width && image.height == m.height &&
                    image.bitsPerPixel == depth && image.interlace == 0,
                what + " selected with " + Str(rc) + " as " + Str(image.width) + " x " +
                    Str(image.height) + " depth " + Str(image.bitsPerPixel));
      IffFrameInfo frame;
      memset(&frame, 0, sizeof(frame));
      rc = IFFControl(h, IFFC_FRAMEINFO, 0, 0, &frame);
      const IffFrameInfo &set = m.frame;
      const bool same =
          frame.left == (m.frameSet ? set.left : 0) && frame.top == (m.frameSet ? set.top : 0) &&
          frame.screenWidth == screenWidth_ && frame.screenHeight == screenHeight_ &&
          frame.background == 0 && frame.transparent == set.transparent &&
          frame.delay == (m.frameSet ? set.delay : 0) &&
          frame.disposal == (m.frameSet ? set.disposal : 0) && frame.loopCount == loopCount_;
      f_.Expect(rc == IFF_OK && same, what + ": frame record (" + Str(frame.left) + ", " +
                                          Str(frame.top) + ") transparent " +
                                          Str(frame.transparent) + " delay " + Str(frame.delay) +
                                          " disposal " + Str(frame.disposal) + " loop " +
                                          Str(frame.loopCount) + " gave " + Str(rc));
      std::vector<uint8_t> table(768, 0);
      rc = IFFControl(h, IFFC_PALETTE, 0, 0, table.data());
      const Bytes &colours = m.local ? m.table : palette_;
      f_.Expect(rc == IFF_OK && memcmp(table.data(), colours.data(), colours.size()) == 0,
                what + ": colour table read back differs");
      const int32_t n = m.rowsPut < m.height ? m.rowsPut : m.height;
      std::vector<uint8_t> rows(static_cast<size_t>(n) * static_cast<size_t>(m.width));
      rc = n > 0 ? IFFGetLine(h, n, rows.data()) : IFF_OK;
      f_.Expect(rc == IFF_OK && rows == m.rows, what + ": rows read back differ (" + Str(rc) + ")");
      if (n < m.height) {
        std::vector<uint8_t> row(static_cast<size_t>(m.width));
        rc = IFFGetLine(h, 1, row.data());
        f_.Expect(rc == IFF_ERR_DATA, what + ": the row after the last one put gave " + Str(rc));
        want = IFF_ERR_DATA;
      }
    }
    rc = IFFClose(h);
    f_.Expect(rc == want, desc + ": closing the second read-back handle gave " + Str(rc));
  }

  // The first image, as a reader of a file's first image sees it.
  void ReadFirstImage(const Bytes &file, const std::string &desc, bool gif89) {
    const ModelImage &first = images_.front();
    const int32_t width = first.width, height = first.height, depth = first.depth;
    MemStream stream(file);
    IffImageInfo info;
    memset(&info, 0, sizeof(info));
    const int32_t h = stream.OpenHandle(IFFM_READ, &info);
    if (!hasImage_) {
      f_.Expect(h == -IFF_ERR_FORMAT, desc + ": file without rows opened with " + Str(h));
      if (h > 0) IFFClose(h);
      return;
    }
    if (h <= 0) {
      f_.Fail(desc + ": written file opens with " + Str(h));
      return;
    }
    bool ramp = true;
    for (int32_t i = 0; i < (1 << depth); ++i) {
      for (int c = 0; c < 3; ++c)
        ramp = ramp && palette_[3 * static_cast<size_t>(i) + static_cast<size_t>(c)] == i;
    }
    const int32_t type = depth == 1 ? IMG_BILEVEL : ramp ? IMG_GRAY : IMG_PALETTE;
    f_.Expect(info.width == width && info.height == height && info.bitsPerPixel == depth &&
                  info.imageType == type && info.interlace == 0,
              desc + ": read back as " + Str(info.width) + " x " + Str(info.height) + " type " +
                  Str(info.imageType) + " depth " + Str(info.bitsPerPixel));
    IFFControl(h, IFFC_LINEFORMAT, LINE_INDEX, 0, nullptr);
    std::vector<uint8_t> table(768, 0);
    int32_t rc = IFFControl(h, IFFC_PALETTE, 0, 0, table.data());
    f_.Expect(rc == IFF_OK && memcmp(table.data(), palette_.data(), palette_.size()) == 0,
              desc + ": colour table read back differs");

    std::vector<uint8_t> text(4096, 0);
    rc = IFFControl(h, IFFC_COMMENT, 0, 0, text.data());
    if (hasComment_) {
      const std::string want = GatheredComment(comment_);
      f_.Expect(rc == IFF_OK && want == reinterpret_cast<const char *>(text.data()),
                desc + ": comment of " + Str(static_cast<int64_t>(comment_.size())) +
                    " bytes read back as " + Str(rc) + " with " +
                    Str(static_cast<int64_t>(strlen(reinterpret_cast<const char *>(text.data())))));
    } else if (gif89) {
      // Animation blocks alone make a GIF89a, whose comment text is empty.
      f_.Expect(rc == IFF_OK && text[0] == 0,
                desc + ": comment of a GIF89a without one gave " + Str(rc));
    } else {
      f_.Expect(rc == IFF_ERR_STATE, desc + ": comment of a file without one gave " + Str(rc));
    }

    const int32_t n = first.rowsPut < height ? first.rowsPut : height;
    std::vector<uint8_t> rows(static_cast<size_t>(n) * static_cast<size_t>(width));
    rc = n > 0 ? IFFGetLine(h, n, rows.data()) : IFF_OK;
    f_.Expect(rc == IFF_OK, desc + ": reading " + Str(n) + " rows back gave " + Str(rc));
    if (rc == IFF_OK && rows != first.rows) {
      size_t i = 0;
      while (i < rows.size() && rows[i] == first.rows[i]) ++i;
      f_.Fail(desc + ": row " + Str(static_cast<int64_t>(i / static_cast<size_t>(width))) +
              " read back differs at pixel " +
              Str(static_cast<int64_t>(i % static_cast<size_t>(width))));
    }
    int32_t want = IFF_OK;
    if (n < height) {
      std::vector<uint8_t> row(static_cast<size_t>(width));
      rc = IFFGetLine(h, 1, row.data());
      f_.Expect(rc == IFF_ERR_DATA, desc + ": the row after the last one put gave " + Str(rc));
      want = IFF_ERR_DATA;
    }
    rc = IFFClose(h);
    f_.Expect(rc == want, desc + ": closing the read-back handle gave " + Str(rc));
  }

  InputReader in_;
  Rng rng_;
  Findings f_;
  int32_t screenWidth_ = 0, screenHeight_ = 0, screenBits_ = 1;
  std::vector<ModelImage> images_;  // the first, then one per IFFC_NEXTIMAGE taken
  int32_t loopCount_ = -1;
  bool roomLoop_ = false;  // the first image began with a loop count set
  bool lost_ = false;      // a write failed while an image was ended
  int32_t format_ = LINE_SCALED;
  int32_t lastError_ = IFF_OK;
  Bytes palette_;
  std::string comment_;
  bool hasComment_ = false;
  bool hasImage_ = false;
};

inline std::string CheckWriteInput(const uint8_t *data, size_t size) {
  return WriteCheck(data, size).Run();
}

}  // namespace fuzzcheck

#endif
