// The writing check, one fuzz input at a time: a description, then a
// sequence of line formats, colour tables, comments and lines chosen by the
// input, written through stream procedures over memory (perhaps with one
// stream fault), then read back.
//
// The description is refused exactly when it is invalid. A file whose close
// succeeded must read back as it was written: the same description, the
// last colour table and comment set, and each row put, converted to indices
// as the plain model of the line formats says. A short write, a failing
// close, or a failing seek that the writer examines never ends in a
// successful close.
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
    width_ = info.width;
    height_ = info.height;
    depth_ = info.imageType == IMG_BILEVEL ? 1 : info.bitsPerPixel;
    DefaultPalette();

    int steps = 0;
    while (!in_.Empty() && steps++ < 48 && f_.ok()) Step(handle);
    if (finishRows && rowsPut_ < height_) PutRows(handle, height_ - rowsPut_, false);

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

  void DefaultPalette() {
    const int32_t entries = 1 << depth_;
    palette_.assign(static_cast<size_t>(3 * entries), 0);
    for (int32_t i = 0; i < entries; ++i)
      memset(&palette_[3 * static_cast<size_t>(i)], i * 255 / (entries - 1), 3);
  }

  int32_t LineBytes() const { return ModelLineBytes(format_, depth_, width_); }

  void Step(int32_t handle) {
    const uint8_t op = in_.U8();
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
        const int32_t left = height_ - rowsPut_;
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

  void SetPalette(int32_t handle) {
    std::vector<uint8_t> table = in_.Take(static_cast<size_t>(3 << depth_));
    while (table.size() < static_cast<size_t>(3 << depth_))
      table.push_back(static_cast<uint8_t>(rng_.Next()));
    const int32_t rc = IFFControl(handle, IFFC_PALETTE, 0, 0, table.data());
    f_.Expect(rc == IFF_OK, "palette set gave " + Str(rc));
    palette_ = table;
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
    if (n * width_ > kWritePixelBudget * 2) return;
    std::vector<uint8_t> lines(static_cast<size_t>(n * lineBytes));
    size_t i = 0;
    if (fromInput) {
      const Bytes taken = in_.Take(lines.size());
      for (; i < taken.size(); ++i) lines[i] = taken[i];
    }
    for (; i < lines.size(); ++i) lines[i] = static_cast<uint8_t>(rng_.Next() >> 7);
    // An empty vector holds no storage; give a real address all the same.
    uint8_t none = 0;
    const int32_t rc = IFFPutLine(handle, count, lines.empty() ? &none : lines.data());
    const std::string what = "IFFPutLine(" + Str(count) + ")";
    f_.Expect(rc == IFF_OK || rc == IFF_ERR_WRITE, what + " gave " + Str(rc));
    if (rc != IFF_OK) lastError_ = rc;
    if (count >= 1) hasImage_ = true;
    for (int64_t k = 0; k < n; ++k) {
      if (rowsPut_ < height_) {
        const Bytes row = ModelLineToRow(format_, depth_, lines.data() + k * lineBytes, width_);
        rows_.insert(rows_.end(), row.begin(), row.end());
      }
      ++rowsPut_;
    }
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
    // Codes that name no operation; the image operations (16 to 19) are not
    // among them.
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
    for (int32_t i = 0; i < (1 << depth_); ++i) {
      for (int c = 0; c < 3; ++c)
        ramp = ramp && palette_[3 * static_cast<size_t>(i) + static_cast<size_t>(c)] == i;
    }
    const int32_t type = depth_ == 1 ? IMG_BILEVEL : ramp ? IMG_GRAY : IMG_PALETTE;
    f_.Expect(info.width == width_ && info.height == height_ && info.bitsPerPixel == depth_ &&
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
    } else {
      f_.Expect(rc == IFF_ERR_STATE, desc + ": comment of a file without one gave " + Str(rc));
    }

    const int32_t n = rowsPut_ < height_ ? rowsPut_ : height_;
    std::vector<uint8_t> rows(static_cast<size_t>(n) * static_cast<size_t>(width_));
    rc = n > 0 ? IFFGetLine(h, n, rows.data()) : IFF_OK;
    f_.Expect(rc == IFF_OK, desc + ": reading " + Str(n) + " rows back gave " + Str(rc));
    if (rc == IFF_OK && rows != rows_) {
      size_t i = 0;
      while (i < rows.size() && rows[i] == rows_[i]) ++i;
      f_.Fail(desc + ": row " + Str(static_cast<int64_t>(i / static_cast<size_t>(width_))) +
              " read back differs at pixel " +
              Str(static_cast<int64_t>(i % static_cast<size_t>(width_))));
    }
    int32_t want = IFF_OK;
    if (n < height_) {
      std::vector<uint8_t> row(static_cast<size_t>(width_));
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
  int32_t width_ = 0, height_ = 0, depth_ = 1;
  int32_t format_ = LINE_SCALED;
  int32_t lastError_ = IFF_OK;
  Bytes palette_;
  std::string comment_;
  bool hasComment_ = false;
  bool hasImage_ = false;
  int32_t rowsPut_ = 0;
  Bytes rows_;
};

inline std::string CheckWriteInput(const uint8_t *data, size_t size) {
  return WriteCheck(data, size).Run();
}

}  // namespace fuzzcheck

#endif
