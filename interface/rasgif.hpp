// RASGIF for C++: a header-only layer over the six C entry points of iff.h.
//
//   rasgif::Reader   RAII read handle: description, rows, colour table, comment, every
//                    image of the file with its place, transparency and timing
//   rasgif::Writer   RAII write handle: colour table, comment, rows, further images with
//                    their frame information; Close() finishes the file
//   rasgif::Canvas   an RGBA picture of the logical screen that images are drawn on in turn
//   rasgif::Frames   the images of a Reader composited one after another, as browsers show them
//   rasgif::Error    the exception every failure throws: the result code and its meaning
//   rasgif::Span<T>  a pointer and a count, made from vectors, arrays and (C++20) std::span
//   rasgif::Stream   where the bytes go: MemoryInput, MemoryOutput, IStreamInput,
//                    OStreamOutput, or a class of the host's own
//
// Failures are reported by throwing rasgif::Error; nothing in this header lets
// an exception cross into the C module (the stream procedures catch everything
// and report a failed call instead). Destructors never throw: a Reader or
// Writer that is destroyed without Close() is closed and its result dropped,
// so call Close() to learn whether a file being written is complete.
#ifndef RASGIF_RASGIF_HPP
#define RASGIF_RASGIF_HPP

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <istream>
#include <limits>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "iff.h"

#if __cplusplus >= 202002L && defined(__has_include)
#if __has_include(<span>)
#include <span>
#define RASGIF_HAS_STD_SPAN 1
#endif
#endif

namespace rasgif {

// ---------------------------------------------------------------------------
// Span<T>: a view of size() elements at data(), owned by someone else. It is
// made from a pointer and a count, a C array, a std::array, a std::vector (a
// const one gives Span<const T>), another Span of a less const element, and
// under C++20 a std::span (and a std::span is made from it). It is what
// std::span is for this library's needs, available in C++17.
template <typename T>
class Span {
  template <typename U>
  static constexpr bool kFits = std::is_convertible_v<U (*)[], T (*)[]>;

 public:
  using element_type = T;
  using value_type = std::remove_cv_t<T>;
  using size_type = std::size_t;
  using iterator = T *;

  constexpr Span() noexcept = default;
  constexpr Span(T *data, std::size_t size) noexcept : data_(data), size_(size) {}
  template <std::size_t N>
  constexpr Span(T (&array)[N]) noexcept : data_(array), size_(N) {}  // NOLINT: implicit
  template <typename U, std::size_t N, typename = std::enable_if_t<kFits<U>>>
  constexpr Span(std::array<U, N> &array) noexcept  // NOLINT: implicit
      : data_(array.data()), size_(N) {}
  template <typename U, std::size_t N, typename = std::enable_if_t<kFits<const U>>>
  constexpr Span(const std::array<U, N> &array) noexcept  // NOLINT: implicit
      : data_(array.data()), size_(N) {}
  template <typename U, typename A, typename = std::enable_if_t<kFits<U>>>
  Span(std::vector<U, A> &vector) noexcept  // NOLINT: implicit
      : data_(vector.data()), size_(vector.size()) {}
  template <typename U, typename A, typename = std::enable_if_t<kFits<const U>>>
  Span(const std::vector<U, A> &vector) noexcept  // NOLINT: implicit
      : data_(vector.data()), size_(vector.size()) {}
  template <typename U, typename = std::enable_if_t<kFits<U> && !std::is_same_v<U, T>>>
  constexpr Span(const Span<U> &other) noexcept  // NOLINT: implicit
      : data_(other.data()), size_(other.size()) {}
#ifdef RASGIF_HAS_STD_SPAN
  template <typename U, std::size_t E, typename = std::enable_if_t<kFits<U>>>
  constexpr Span(std::span<U, E> other) noexcept  // NOLINT: implicit
      : data_(other.data()), size_(other.size()) {}
#endif

  constexpr T *data() const noexcept {
    return data_;
  }
  constexpr std::size_t size() const noexcept {
    return size_;
  }
  constexpr bool empty() const noexcept {
    return size_ == 0;
  }
  constexpr T *begin() const noexcept {
    return data_;
  }
  constexpr T *end() const noexcept {
    return data_ + size_;
  }
  constexpr T &operator[](std::size_t i) const noexcept {
    return data_[i];
  }
  // The count elements from offset on, cut at the end.
  constexpr Span subspan(std::size_t offset, std::size_t count = SIZE_MAX) const noexcept {
    if (offset > size_) offset = size_;
    if (count > size_ - offset) count = size_ - offset;
    return Span(data_ + offset, count);
  }

 private:
  T *data_ = nullptr;
  std::size_t size_ = 0;
};

// ---------------------------------------------------------------------------
// Result codes in words.

// The name of a result code, "IFF_ERR_DATA" for 6.
inline const char *ErrorName(int32_t code) noexcept {
  switch (code) {
    case IFF_OK: return "IFF_OK";
    case IFF_ERR_HANDLE: return "IFF_ERR_HANDLE";
    case IFF_ERR_PARAM: return "IFF_ERR_PARAM";
    case IFF_ERR_STATE: return "IFF_ERR_STATE";
    case IFF_ERR_MEMORY: return "IFF_ERR_MEMORY";
    case IFF_ERR_DATA: return "IFF_ERR_DATA";
    case IFF_ERR_FORMAT: return "IFF_ERR_FORMAT";
    case IFF_ERR_OPEN: return "IFF_ERR_OPEN";
    case IFF_ERR_CLOSE: return "IFF_ERR_CLOSE";
    case IFF_ERR_READ: return "IFF_ERR_READ";
    case IFF_ERR_WRITE: return "IFF_ERR_WRITE";
    case IFF_ERR_SEEK: return "IFF_ERR_SEEK";
    default: return "unknown";
  }
}

// What a result code means, in one phrase for messages.
inline const char *ErrorMeaning(int32_t code) noexcept {
  return IFFResultText(code);
}

// A failed call: the result code, what it means, and where it happened.
// what() reads "where: meaning", or the meaning alone.
class Error : public std::runtime_error {
 public:
  explicit Error(int32_t code, const std::string &where = std::string())
      : std::runtime_error(where.empty() ? std::string(ErrorMeaning(code))
                                         : where + ": " + ErrorMeaning(code)),
        code_(code),
        where_(where) {}
  int32_t code() const noexcept { return code_; }
  const char *name() const noexcept { return ErrorName(code_); }
  const char *meaning() const noexcept { return ErrorMeaning(code_); }
  const std::string &where() const noexcept { return where_; }

 private:
  int32_t code_;
  std::string where_;
};

// Throws an Error for any result but IFF_OK.
inline void Check(int32_t result, const char *where) {
  if (result != IFF_OK) throw Error(result, where);
}

// ---------------------------------------------------------------------------
// Streams: the five stream procedures of the C module, as one object.
//
// A Reader or Writer built on a Stream opens the module with IFFM_USERPROCS;
// the module then calls Open once, Read/Write/Seek while the handle lives and
// Close at IFFClose. The stream must outlive the Reader or Writer, and serves
// one of them at a time. Positions are absolute byte counts from where the
// stream stands at Open, and must fit in 32 bits.
class Stream {
 public:
  virtual ~Stream() = default;
  // flags: IFFO_READ to read an existing stream; IFFO_WRITE to write one,
  // created and emptied (bits IFFO_READWRITE, IFFO_CREATE, IFFO_TRUNCATE).
  // Returns false when the stream cannot serve that.
  virtual bool Open(int32_t flags) = 0;
  // Returns the bytes read (fewer only at the end), or -1.
  virtual int32_t Read(void *buffer, int32_t count) = 0;
  // Returns the bytes written, or -1.
  virtual int32_t Write(const void *buffer, int32_t count) = 0;
  // origin IFFS_START: from the start, IFFS_CURRENT: from the current
  // position. Returns the new absolute position, or -1.
  virtual int32_t Seek(int32_t offset, int32_t origin) = 0;
  // Returns false when the stream cannot be closed cleanly.
  virtual bool Close() { return true; }
};

namespace detail {

// The stream procedures receive a 32-bit stream number only, so the streams
// of open handles are kept in one process-wide table; numbers are reused.
class StreamTable {
 public:
  static StreamTable &Get() {
    static StreamTable table;
    return table;
  }
  int32_t Add(Stream *stream) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      if (slots_[i] == nullptr) {
        slots_[i] = stream;
        return static_cast<int32_t>(i);
      }
    }
    if (slots_.size() >= static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) return -1;
    slots_.push_back(stream);
    return static_cast<int32_t>(slots_.size() - 1);
  }
  Stream *Find(int32_t number) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (number < 0 || static_cast<std::size_t>(number) >= slots_.size()) return nullptr;
    return slots_[static_cast<std::size_t>(number)];
  }
  Stream *Remove(int32_t number) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (number < 0 || static_cast<std::size_t>(number) >= slots_.size()) return nullptr;
    Stream *stream = slots_[static_cast<std::size_t>(number)];
    slots_[static_cast<std::size_t>(number)] = nullptr;
    return stream;
  }

 private:
  std::mutex mutex_;
  std::vector<Stream *> slots_;
};

// The table handed to IFFOpen: the open procedure receives its address and
// finds the stream beside the procedures.
struct Binding {
  IffStreamProcs procs;
  Stream *stream;
};
static_assert(std::is_standard_layout_v<Binding>, "procs must sit at the start of Binding");

inline int32_t IFF_CALL OpenProc(const void *source, int32_t flags, int32_t /*permission*/) {
  try {
    Stream *stream = static_cast<const Binding *>(source)->stream;
    if (stream == nullptr || !stream->Open(flags)) return -1;
    const int32_t number = StreamTable::Get().Add(stream);
    if (number < 0) stream->Close();
    return number;
  } catch (...) {
    return -1;
  }
}
inline int32_t IFF_CALL CloseProc(int32_t number) {
  try {
    Stream *stream = StreamTable::Get().Remove(number);
    return stream != nullptr && stream->Close() ? 0 : -1;
  } catch (...) {
    return -1;
  }
}
inline int32_t IFF_CALL ReadProc(int32_t number, void *buffer, int32_t count) {
  try {
    Stream *stream = StreamTable::Get().Find(number);
    return stream != nullptr && count >= 0 ? stream->Read(buffer, count) : -1;
  } catch (...) {
    return -1;
  }
}
inline int32_t IFF_CALL WriteProc(int32_t number, const void *buffer, int32_t count) {
  try {
    Stream *stream = StreamTable::Get().Find(number);
    return stream != nullptr && count >= 0 ? stream->Write(buffer, count) : -1;
  } catch (...) {
    return -1;
  }
}
inline int32_t IFF_CALL SeekProc(int32_t number, int32_t offset, int32_t origin) {
  try {
    Stream *stream = StreamTable::Get().Find(number);
    return stream != nullptr && (origin == IFFS_START || origin == IFFS_CURRENT)
               ? stream->Seek(offset, origin)
               : -1;
  } catch (...) {
    return -1;
  }
}

// Opens the module on a stream; returns what IFFOpen returns.
inline int32_t OpenOn(Stream &stream, int32_t mode, IffImageInfo *info) {
  Binding binding = {{OpenProc, CloseProc, ReadProc, WriteProc, SeekProc}, &stream};
  return IFFOpen(&binding.procs, mode | IFFM_USERPROCS, info);
}

// The target of a seek from a position, or -1 outside 0 to 2^31 - 1.
inline int32_t SeekTarget(int64_t position, int32_t offset, int32_t origin) {
  const int64_t target = origin == IFFS_START ? offset : position + offset;
  if (target < 0 || target > std::numeric_limits<int32_t>::max()) return -1;
  return static_cast<int32_t>(target);
}

// Reads up to count bytes at *position of size bytes at data into buffer
// and moves *position on; past the end nothing is read.
inline int32_t ReadAt(const uint8_t *data, std::size_t size, std::size_t *position, void *buffer,
                      int32_t count) {
  const std::size_t left = *position < size ? size - *position : 0;
  const std::size_t n =
      static_cast<std::size_t>(count) < left ? static_cast<std::size_t>(count) : left;
  if (n > 0) std::memcpy(buffer, data + *position, n);
  *position += n;
  return static_cast<int32_t>(n);
}

}  // namespace detail

// Reads bytes that the caller keeps alive while the Reader uses them.
class MemoryInput : public Stream {
 public:
  explicit MemoryInput(Span<const uint8_t> bytes) : bytes_(bytes) {}
  bool Open(int32_t flags) override {
    position_ = 0;
    return (flags & IFFO_READWRITE) == 0;
  }
  int32_t Read(void *buffer, int32_t count) override {
    return detail::ReadAt(bytes_.data(), bytes_.size(), &position_, buffer, count);
  }
  int32_t Write(const void *, int32_t) override { return -1; }
  int32_t Seek(int32_t offset, int32_t origin) override {
    const int32_t target = detail::SeekTarget(static_cast<int64_t>(position_), offset, origin);
    if (target >= 0) position_ = static_cast<std::size_t>(target);
    return target;
  }

 private:
  Span<const uint8_t> bytes_;
  std::size_t position_ = 0;
};

// Collects what a Writer writes; bytes() is the complete file once the
// Writer is closed. It can also be read back, like a file.
class MemoryOutput : public Stream {
 public:
  bool Open(int32_t flags) override {
    if ((flags & IFFO_TRUNCATE) != 0) bytes_.clear();
    position_ = 0;
    return true;
  }
  int32_t Read(void *buffer, int32_t count) override {
    return detail::ReadAt(bytes_.data(), bytes_.size(), &position_, buffer, count);
  }
  int32_t Write(const void *buffer, int32_t count) override {
    const auto n = static_cast<std::size_t>(count);
    if (position_ + n > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) return -1;
    if (bytes_.size() < position_ + n) bytes_.resize(position_ + n);
    if (n > 0) std::memcpy(bytes_.data() + position_, buffer, n);
    position_ += n;
    return count;
  }
  int32_t Seek(int32_t offset, int32_t origin) override {
    const int32_t target = detail::SeekTarget(static_cast<int64_t>(position_), offset, origin);
    if (target >= 0) position_ = static_cast<std::size_t>(target);
    return target;
  }
  const std::vector<uint8_t> &bytes() const noexcept { return bytes_; }
  std::vector<uint8_t> Take() noexcept { return std::exchange(bytes_, {}); }

 private:
  std::vector<uint8_t> bytes_;
  std::size_t position_ = 0;
};

// Reads from a seekable std::istream (a file or string stream); position 0
// is where the stream stood at Open, so a GIF may sit inside a larger stream.
class IStreamInput : public Stream {
 public:
  explicit IStreamInput(std::istream &in) : in_(in) {}
  bool Open(int32_t flags) override {
    if ((flags & IFFO_READWRITE) != 0) return false;
    in_.clear();
    base_ = in_.tellg();
    return base_ != std::streampos(-1);
  }
  int32_t Read(void *buffer, int32_t count) override {
    in_.read(static_cast<char *>(buffer), count);
    const auto n = static_cast<int32_t>(in_.gcount());
    if (in_.eof()) in_.clear();  // a short read at the end leaves the stream usable
    return in_.bad() ? -1 : n;
  }
  int32_t Write(const void *, int32_t) override { return -1; }
  int32_t Seek(int32_t offset, int32_t origin) override {
    const std::streampos now = in_.tellg();
    if (now == std::streampos(-1)) return -1;
    const std::streamoff position = now - base_;
    const int32_t target = detail::SeekTarget(position, offset, origin);
    if (target < 0) return -1;
    in_.seekg(base_ + std::streamoff(target));
    if (!in_) {
      in_.clear();
      return -1;
    }
    return target;
  }

 private:
  std::istream &in_;
  std::streampos base_ = 0;
};

// Writes to a seekable std::ostream (a file or string stream): the module
// goes back to the start at close to write the header. Position 0 is where
// the stream stood at Open; Close leaves the stream just after the GIF and
// flushes it.
class OStreamOutput : public Stream {
 public:
  explicit OStreamOutput(std::ostream &out) : out_(out) {}
  bool Open(int32_t /*flags*/) override {
    base_ = out_.tellp();
    end_ = 0;
    return base_ != std::streampos(-1) && out_.good();
  }
  int32_t Read(void *, int32_t) override { return -1; }
  int32_t Write(const void *buffer, int32_t count) override {
    out_.write(static_cast<const char *>(buffer), count);
    const std::streampos now = out_.tellp();
    if (!out_ || now == std::streampos(-1)) return -1;
    if (now - base_ > end_) end_ = now - base_;
    return count;
  }
  int32_t Seek(int32_t offset, int32_t origin) override {
    const std::streampos now = out_.tellp();
    if (now == std::streampos(-1)) return -1;
    const int32_t target = detail::SeekTarget(now - base_, offset, origin);
    if (target < 0) return -1;
    out_.seekp(base_ + std::streamoff(target));
    return out_ ? target : -1;
  }
  bool Close() override {
    out_.seekp(base_ + end_);
    return static_cast<bool>(out_.flush());
  }

 private:
  std::ostream &out_;
  std::streampos base_ = 0;
  std::streamoff end_ = 0;
};

// ---------------------------------------------------------------------------
// Handles.

// The colour table as the module hands it out: 256 slots of red, green, blue.
using Palette = std::array<uint8_t, 768>;

// The colours the module's writer gives a file written without a table, and
// so the colours for an image of a file that has none: black and white at 1
// bit, else an even gray ramp from 0 to 255. 3 << depth bytes.
inline std::vector<uint8_t> DefaultColours(int32_t depth) {
  const int32_t entries = 1 << depth;
  std::vector<uint8_t> colours;
  colours.reserve(static_cast<std::size_t>(3 * entries));
  for (int32_t i = 0; i < entries; ++i)
    colours.insert(colours.end(), 3, static_cast<uint8_t>(i * 255 / (entries - 1)));
  return colours;
}

// The display row of each stored row of an image of height rows. An
// interlaced image stores rows 0, 8, 16, ...; then 4, 12, ...; then 2, 6,
// ...; then 1, 3, ...; any other stores them in order. This is the one place
// that knows the passes: readers, the tool and the tests all use it.
inline std::vector<int32_t> DisplayRows(int32_t height, bool interlaced) {
  std::vector<int32_t> display;
  display.reserve(height > 0 ? static_cast<std::size_t>(height) : 0);
  if (!interlaced) {
    for (int32_t y = 0; y < height; ++y) display.push_back(y);
    return display;
  }
  static const int32_t kPasses[4][2] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
  for (const auto &pass : kPasses) {
    for (int32_t y = pass[0]; y < height; y += pass[1]) display.push_back(y);
  }
  return display;
}

// What a Writer writes: an image of width x height pixels. imageType is
// IMG_BILEVEL (always 1 bit per pixel), IMG_GRAY or IMG_PALETTE; bitsPerPixel
// is 1 to 8.
struct Description {
  int32_t width = 0;
  int32_t height = 0;
  int32_t imageType = IMG_PALETTE;
  int32_t bitsPerPixel = 8;
};

namespace detail {

// Owns one module handle; closing it is the only way to release it.
class Handle {
 public:
  Handle() = default;
  explicit Handle(int32_t handle) : handle_(handle) {}
  Handle(Handle &&other) noexcept : handle_(std::exchange(other.handle_, 0)) {}
  Handle &operator=(Handle &&other) noexcept {
    if (this != &other) {
      Drop();
      handle_ = std::exchange(other.handle_, 0);
    }
    return *this;
  }
  Handle(const Handle &) = delete;
  Handle &operator=(const Handle &) = delete;
  ~Handle() { Drop(); }

  int32_t get() const noexcept { return handle_; }
  // Closes the handle; returns IFFClose's result (IFF_ERR_HANDLE when none).
  int32_t Close() noexcept { return IFFClose(std::exchange(handle_, 0)); }

  int32_t LineBytes() const {
    uint16_t bytes = 0;
    Check(IFFControl(handle_, IFFC_LINEBYTES, 0, 0, &bytes), "line byte count");
    return bytes;
  }
  void SetLineFormat(int32_t format) {
    Check(IFFControl(handle_, IFFC_LINEFORMAT, format, 0, nullptr), "line format");
  }

 private:
  void Drop() noexcept {
    if (handle_ > 0) (void)IFFClose(handle_);
    handle_ = 0;
  }
  int32_t handle_ = 0;
};

inline int32_t Opened(int32_t result, const char *where) {
  if (result <= 0) throw Error(-result, where);
  return result;
}

}  // namespace detail

// A GIF opened for reading: the description of its first image at hand, rows
// in the order the file stores them (an interlaced image comes pass by pass)
// or, with ReadDisplayImage, top to bottom, in the line format set
// (LINE_SCALED until SetLineFormat). SelectImage moves to any other image of
// the file; Info(), rows, LineBytes(), Colours() and FrameInfo() then answer
// for that image.
class Reader {
 public:
  // Opens a file by name with the module's own file calls.
  explicit Reader(const std::string &path, int32_t mode = IFFM_READ)
      : handle_(detail::Opened(IFFOpen(path.c_str(), mode, &info_), "open")), mode_(mode & 0x7F) {}
  // Opens a stream, which must outlive the Reader.
  explicit Reader(Stream &stream, int32_t mode = IFFM_READ)
      : handle_(detail::Opened(detail::OpenOn(stream, mode, &info_), "open")), mode_(mode & 0x7F) {}

  // The description of the selected image (at first the first image, as
  // IFFOpen filled it in); compression reads 6.
  const IffImageInfo &Info() const noexcept { return info_; }
  int32_t Width() const noexcept { return info_.width; }
  int32_t Height() const noexcept { return info_.height; }
  int32_t BitsPerPixel() const noexcept { return info_.bitsPerPixel; }
  int32_t ImageType() const noexcept { return info_.imageType; }
  bool Interlaced() const noexcept { return info_.interlace != 0; }
  // The module's handle, for calls this class does not wrap.
  int32_t Handle() const noexcept { return handle_.get(); }

  void SetLineFormat(int32_t format) { handle_.SetLineFormat(format); }
  // Bytes of one line in the current line format.
  int32_t LineBytes() const { return handle_.LineBytes(); }

  // The number of images in the file. The file is walked once for it; a file
  // damaged after some images counts those whose descriptor was read (the
  // walk's failure is thrown only when no image could be counted past it).
  int32_t ImageCount() const {
    int32_t count = 0;
    const int32_t result = IFFControl(handle_.get(), IFFC_IMAGECOUNT, 0, 0, &count);
    if (result != IFF_OK && count < 1) Check(result, "image count");
    return count;
  }
  // Moves to image index (from 0): the next row is its row 0 in stored
  // order. A number past the last image throws IFF_ERR_PARAM and changes
  // nothing; a failed move leaves no image selected (rows are refused until
  // another move succeeds).
  void SelectImage(int32_t index) {
    IffImageInfo info{};
    const int32_t result = IFFControl(handle_.get(), IFFC_SELECTIMAGE, index, 0, &info);
    if (result == IFF_OK) {
      info_ = info;
      image_ = index;
      nextRow_ = 0;
    } else if (result != IFF_ERR_PARAM) {
      image_ = -1;
      nextRow_ = -1;
    }
    Check(result, "select image");
  }
  // The selected image's number; -1 after a failed move.
  int32_t Image() const noexcept { return image_; }
  // Place, transparency and timing of the selected image, and the file's
  // loop count.
  IffFrameInfo FrameInfo() const {
    IffFrameInfo frame{};
    Check(IFFControl(handle_.get(), IFFC_FRAMEINFO, 0, 0, &frame), "frame information");
    return frame;
  }

  // The colour table laid out for the current line format (in LINE_INDEX and
  // LINE_PACKED entry i at slot i): the selected image's local table, else
  // the global one; none when there is neither. In IFFM_READ_NOPAL the
  // module would store a table instead: refused.
  std::optional<Palette> Colours() const {
    if (mode_ == IFFM_READ_NOPAL) throw Error(IFF_ERR_STATE, "colour table");
    Palette colours{};
    const int32_t result = IFFControl(handle_.get(), IFFC_PALETTE, 0, 0, colours.data());
    if (result == IFF_ERR_STATE) return std::nullopt;
    Check(result, "colour table");
    return colours;
  }

  // The text of the file's comment extensions; empty for a GIF87a file and
  // for a file without comment text.
  std::string Comment() const {
    uint16_t size = 0;
    const int32_t result = IFFControl(handle_.get(), IFFC_COMMENT | IFFC_QUERY, 0, 0, &size);
    if (result == IFF_ERR_STATE) return std::string();
    Check(result, "comment");
    std::vector<char> text(static_cast<std::size_t>(size) + 1, '\0');
    Check(IFFControl(handle_.get(), IFFC_COMMENT, 0, 0, text.data()), "comment");
    return std::string(text.data());
  }

  // Hands out the next count rows; row k lands at dest[k * Width()], and each
  // takes LineBytes() bytes. A failure names the call's first row.
  void ReadRows(int32_t count, Span<uint8_t> dest) {
    if (count < 1 || dest.size() < NeededBytes(count)) throw Error(IFF_ERR_HANDLE, "read rows");
    const int32_t result = IFFGetLine(handle_.get(), count, dest.data());
    if (result != IFF_OK) {
      // Names the call's first row when it is known.
      const std::string where = nextRow_ >= 0 ? "row " + std::to_string(nextRow_) : "read rows";
      nextRow_ = -1;
      throw Error(result, where);
    }
    nextRow_ += count;
  }
  void ReadRow(Span<uint8_t> row) { ReadRows(1, row); }

  // Every row from the first, Width() bytes apart, in stored order (going
  // back to the first row if others were read): Width() x Height() bytes.
  // A failure names the row that could not be read.
  std::vector<uint8_t> ReadImage() { return ReadAll(false); }
  // The same rows top to bottom: an interlaced image's passes put in place.
  std::vector<uint8_t> ReadDisplayImage() { return ReadAll(true); }

  // Makes line the next row to hand out; reports the failure recorded on the
  // handle, if any.
  void Seek(int32_t line) {
    const int32_t result = IFFSeek(handle_.get(), line);
    nextRow_ = result == IFF_OK ? line : -1;
    Check(result, "seek");
  }

  // Closes the file; throws the failure the handle recorded, if any.
  void Close() { Check(handle_.Close(), "close"); }

 private:
  std::size_t NeededBytes(int32_t count) const {
    return static_cast<std::size_t>(count - 1) * static_cast<std::size_t>(info_.width) +
           static_cast<std::size_t>(LineBytes());
  }

  // Every row into one block, each stored row at its own place (stored or
  // display order).
  std::vector<uint8_t> ReadAll(bool displayOrder) {
    if (nextRow_ != 0) Seek(0);
    const auto width = static_cast<std::size_t>(info_.width);
    const std::vector<int32_t> display = DisplayRows(info_.height, displayOrder && Interlaced());
    std::vector<uint8_t> rows(width * static_cast<std::size_t>(info_.height));
    for (int32_t y = 0; y < info_.height; ++y) {
      uint8_t *row =
          rows.data() + width * static_cast<std::size_t>(display[static_cast<std::size_t>(y)]);
      const int32_t result = IFFGetLine(handle_.get(), 1, row);
      if (result != IFF_OK) {
        nextRow_ = -1;
        throw Error(result, "row " + std::to_string(y));
      }
      ++nextRow_;
    }
    return rows;
  }

  IffImageInfo info_{};
  detail::Handle handle_;
  int32_t mode_ = IFFM_READ;
  int32_t image_ = 0;    // the selected image; -1 after a failed move
  int32_t nextRow_ = 0;  // the row IFFGetLine hands out next; -1 after a failure
};

// A GIF being written, row by row in order: one image, or several with
// NextImage. The global colour table and the comment may be set at any time
// before Close(), which finishes the file; without a colour table the file
// gets black and white at 1 bit and an even gray ramp otherwise.
class Writer {
 public:
  // Creates (or replaces) a file by name with the module's own file calls;
  // the first image's size is the logical screen.
  Writer(const std::string &path, const Description &image)
      : info_(InfoOf(image)),
        handle_(detail::Opened(IFFOpen(path.c_str(), IFFM_WRITE, &info_), "create")) {}
  // Writes to a stream, which must outlive the Writer.
  Writer(Stream &stream, const Description &image)
      : info_(InfoOf(image)),
        handle_(detail::Opened(detail::OpenOn(stream, IFFM_WRITE, &info_), "create")) {}

  // The image being written.
  int32_t Width() const noexcept { return info_.width; }
  int32_t Height() const noexcept { return info_.height; }
  // The depth written: 1 for IMG_BILEVEL, else the description's.
  int32_t BitsPerPixel() const noexcept {
    return info_.imageType == IMG_BILEVEL ? 1 : info_.bitsPerPixel;
  }
  int32_t Handle() const noexcept { return handle_.get(); }

  void SetLineFormat(int32_t format) { handle_.SetLineFormat(format); }
  int32_t LineBytes() const { return handle_.LineBytes(); }

  // Red, green, blue for each of the 2^BitsPerPixel() entries: the global
  // table before the first NextImage, afterwards (before the image's first
  // row) a local table of the image being written.
  void SetPalette(Span<const uint8_t> colours) {
    if (colours.size() < (std::size_t{3} << BitsPerPixel())) {
      throw Error(IFF_ERR_HANDLE, "colour table");
    }
    Check(IFFControl(handle_.get(), IFFC_PALETTE, 0, 0, const_cast<uint8_t *>(colours.data())),
          "colour table");
  }
  // The comment written at close; the text ends at its first 0 byte.
  void SetComment(const std::string &text) {
    Check(IFFControl(handle_.get(), IFFC_COMMENT, 0, 0, const_cast<char *>(text.c_str())),
          "comment");
  }
  // Place (left, top), transparent index (-1 none), delay and disposal of the
  // image being written, before its first row; loopCount for the file (-1
  // none, 0 forever). The screen fields are not read. Either makes the file
  // GIF89a.
  void SetFrameInfo(const IffFrameInfo &frame) {
    Check(IFFControl(handle_.get(), IFFC_FRAMEINFO, 0, 0, const_cast<IffFrameInfo *>(&frame)),
          "frame information");
  }
  // Ends the image being written (it must have a row); the rows after this
  // form the next image, described by image. It lies inside the screen at
  // the place its SetFrameInfo gives (0, 0 without).
  void NextImage(const Description &image) {
    IffImageInfo info = InfoOf(image);
    Check(IFFControl(handle_.get(), IFFC_NEXTIMAGE, 0, 0, &info), "next image");
    info_ = info;
  }

  // Takes the next count lines, LineBytes() apart.
  void WriteRows(int32_t count, Span<const uint8_t> lines) {
    const auto needed = static_cast<std::size_t>(count) * static_cast<std::size_t>(LineBytes());
    if (count < 1 || lines.size() < needed) throw Error(IFF_ERR_HANDLE, "write rows");
    Check(IFFPutLine(handle_.get(), count, lines.data()), "write rows");
  }
  void WriteRow(Span<const uint8_t> line) { WriteRows(1, line); }

  // Finishes the file and closes it; throws when the file is not complete.
  void Close() { Check(handle_.Close(), "close"); }

 private:
  static IffImageInfo InfoOf(const Description &image) {
    IffImageInfo info{};
    info.width = image.width;
    info.height = image.height;
    info.imageType = image.imageType;
    info.bitsPerPixel = image.bitsPerPixel;
    info.compression = 1;
    return info;
  }

  IffImageInfo info_;
  detail::Handle handle_;
};

// ---------------------------------------------------------------------------
// Compositing: what a web browser shows while each image of a file is on
// screen.

// An RGBA picture of the logical screen, at first fully transparent, on which
// images are drawn one after another. Each image is clipped to the screen;
// pixels of its transparent index leave what is under them. Before the next
// image is drawn, the previous one is disposed of as its disposal says: 2
// clears its rectangle to transparent, 3 puts back what was there before it,
// and every other value (0, 1, 4 to 7) keeps it, as browsers do.
//
// Beside the colours the canvas keeps the index each pixel was drawn with,
// and whether every image so far used one colour table: then an opaque
// canvas is exactly Indices() through Table().
class Canvas {
 public:
  Canvas() = default;
  Canvas(int32_t width, int32_t height)
      : width_(width > 0 ? width : 0),
        height_(height > 0 ? height : 0),
        rgba_(Pixels() * 4, 0),
        indices_(Pixels(), 0) {}

  int32_t Width() const noexcept { return width_; }
  int32_t Height() const noexcept { return height_; }
  // Red, green, blue and alpha (0 or 255) of each pixel, rows top to bottom.
  const std::vector<uint8_t> &Rgba() const noexcept { return rgba_; }
  // The colour-table index each pixel was last drawn with (0 where cleared).
  const std::vector<uint8_t> &Indices() const noexcept { return indices_; }
  // True while every image drawn used the same colour table, which Table()
  // then holds (3 bytes an entry); false before any image.
  bool OneTable() const noexcept { return oneTable_; }
  const std::vector<uint8_t> &Table() const noexcept { return table_; }
  // True when no pixel is transparent.
  bool Opaque() const noexcept {
    for (std::size_t i = 3; i < rgba_.size(); i += 4) {
      if (rgba_[i] == 0) return false;
    }
    return true;
  }

  // Starts an image of width x height pixels with the colour table colours
  // (3 bytes an entry, up to 256 entries), placed and timed by frame: the
  // previous image is disposed of first. Indices past the table are taken
  // as index 0. Then DrawRow gives its rows, in any order.
  void BeginImage(const IffFrameInfo &frame, int32_t width, int32_t height,
                  Span<const uint8_t> colours) {
    Dispose();
    const std::size_t entries = colours.size() / 3 < 256 ? colours.size() / 3 : 256;
    for (std::size_t i = 0; i < 256; ++i) {
      const std::size_t from = i < entries ? i : 0;
      const bool known = entries > 0;
      for (std::size_t c = 0; c < 3; ++c) lookup_[4 * i + c] = known ? colours[3 * from + c] : 0;
      lookup_[4 * i + 3] = 255;
      map_[i] = static_cast<uint8_t>(i < entries ? i : 0);
    }
    transparent_ = frame.transparent >= 0 && frame.transparent < 256 ? frame.transparent : -1;
    const std::vector<uint8_t> table(colours.begin(), colours.begin() + 3 * entries);
    oneTable_ = drawn_ == 0 || (oneTable_ && table == table_);
    table_ = table;
    ++drawn_;

    // The image's rectangle on the screen, clipped; 64-bit sums cannot wrap.
    left_ = frame.left;
    top_ = frame.top;
    const int64_t right = std::min<int64_t>(int64_t{frame.left} + width, width_);
    const int64_t bottom = std::min<int64_t>(int64_t{frame.top} + height, height_);
    clipLeft_ = static_cast<int32_t>(std::min<int64_t>(std::max(frame.left, 0), width_));
    clipTop_ = static_cast<int32_t>(std::min<int64_t>(std::max(frame.top, 0), height_));
    clipRight_ = static_cast<int32_t>(std::max<int64_t>(right, clipLeft_));
    clipBottom_ = static_cast<int32_t>(std::max<int64_t>(bottom, clipTop_));
    disposal_ = frame.disposal;
    if (disposal_ == 3) Save();
  }

  // Draws the image's row y (0 at its top) of width indices.
  void DrawRow(int32_t y, Span<const uint8_t> row) {
    const int64_t screenY = int64_t{top_} + y;
    if (screenY < clipTop_ || screenY >= clipBottom_) return;
    const int32_t from = clipLeft_ - left_;
    const int64_t count =
        std::min<int64_t>(clipRight_ - clipLeft_, static_cast<int64_t>(row.size()) - from);
    if (from < 0 || count <= 0) return;
    const std::size_t at = static_cast<std::size_t>(screenY) * static_cast<std::size_t>(width_) +
                           static_cast<std::size_t>(clipLeft_);
    const uint8_t *in = row.data() + from;
    uint8_t *rgba = rgba_.data() + 4 * at;
    uint8_t *index = indices_.data() + at;
    for (int64_t x = 0; x < count; ++x) {
      const uint8_t i = in[x];
      if (i == transparent_) continue;
      std::memcpy(rgba + 4 * x, &lookup_[4 * static_cast<std::size_t>(i)], 4);
      index[x] = map_[i];
    }
  }

  // The whole image at once: width x height indices, rows top to bottom.
  void Draw(const IffFrameInfo &frame, int32_t width, int32_t height, Span<const uint8_t> indices,
            Span<const uint8_t> colours) {
    BeginImage(frame, width, height, colours);
    for (int32_t y = 0; y < height; ++y) {
      DrawRow(y, indices.subspan(static_cast<std::size_t>(y) * static_cast<std::size_t>(width),
                                 static_cast<std::size_t>(width)));
    }
  }

 private:
  std::size_t Pixels() const {
    return static_cast<std::size_t>(width_) * static_cast<std::size_t>(height_);
  }
  std::size_t ClipWidth() const { return static_cast<std::size_t>(clipRight_ - clipLeft_); }

  // What the previous image's disposal asks, on its clipped rectangle.
  void Dispose() {
    const std::size_t w = ClipWidth();
    if (drawn_ == 0 || (disposal_ != 2 && disposal_ != 3) || w == 0) return;
    for (int32_t y = clipTop_; y < clipBottom_; ++y) {
      const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                             static_cast<std::size_t>(clipLeft_);
      const std::size_t row = static_cast<std::size_t>(y - clipTop_) * w;
      if (disposal_ == 2) {
        std::memset(rgba_.data() + 4 * at, 0, 4 * w);
        std::memset(indices_.data() + at, 0, w);
      } else {
        std::memcpy(rgba_.data() + 4 * at, savedRgba_.data() + 4 * row, 4 * w);
        std::memcpy(indices_.data() + at, savedIndices_.data() + row, w);
      }
    }
  }
  // Keeps the clipped rectangle as it stands, for disposal 3.
  void Save() {
    const std::size_t w = ClipWidth();
    savedRgba_.resize(4 * w * static_cast<std::size_t>(clipBottom_ - clipTop_));
    savedIndices_.resize(w * static_cast<std::size_t>(clipBottom_ - clipTop_));
    for (int32_t y = clipTop_; y < clipBottom_ && w > 0; ++y) {
      const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) +
                             static_cast<std::size_t>(clipLeft_);
      const std::size_t row = static_cast<std::size_t>(y - clipTop_) * w;
      std::memcpy(savedRgba_.data() + 4 * row, rgba_.data() + 4 * at, 4 * w);
      std::memcpy(savedIndices_.data() + row, indices_.data() + at, w);
    }
  }

  int32_t width_ = 0, height_ = 0;
  std::vector<uint8_t> rgba_, indices_;
  std::vector<uint8_t> table_;
  bool oneTable_ = false;
  int32_t drawn_ = 0;  // images begun
  // The image being drawn: its place, its rectangle clipped to the screen,
  // its disposal, its colours as RGBA by index, and its transparent index.
  int32_t left_ = 0, top_ = 0;
  int32_t clipLeft_ = 0, clipTop_ = 0, clipRight_ = 0, clipBottom_ = 0;
  int32_t disposal_ = 0;
  int32_t transparent_ = -1;
  std::array<uint8_t, 1024> lookup_{};
  std::array<uint8_t, 256> map_{};
  std::vector<uint8_t> savedRgba_, savedIndices_;
};

// The images of a Reader drawn on a Canvas of its logical screen one after
// another. The Reader is set to LINE_INDEX and moved from image to image;
// it must be opened in IFFM_READ and outlive the Frames. Each image is read
// one row at a time, so an image far larger than the screen costs one row
// of storage.
class Frames {
 public:
  // The canvas takes the screen's size; a screen of zero width or height
  // takes the first image's extent instead.
  explicit Frames(Reader &reader) : reader_(reader) {
    reader_.SetLineFormat(LINE_INDEX);
    if (reader_.Image() != 0) reader_.SelectImage(0);
    const IffFrameInfo first = reader_.FrameInfo();
    width_ = first.screenWidth > 0 ? first.screenWidth : first.left + reader_.Width();
    height_ = first.screenHeight > 0 ? first.screenHeight : first.top + reader_.Height();
    loopCount_ = first.loopCount;
  }

  // The screen the canvas covers.
  int32_t Width() const noexcept { return width_; }
  int32_t Height() const noexcept { return height_; }
  int32_t LoopCount() const noexcept { return loopCount_; }
  int32_t Count() const { return reader_.ImageCount(); }

  // Draws images until image index is drawn: on from the last one drawn,
  // or from the first on a new canvas when index comes before it. The canvas
  // then shows what is on screen while image index is displayed.
  const Canvas &DrawTo(int32_t index) {
    if (index < 0) throw Error(IFF_ERR_PARAM, "select image");
    if (index < drawn_ || drawn_ < 0) {
      canvas_ = Canvas(width_, height_);
      drawn_ = -1;
    }
    try {
      while (drawn_ < index) {
        const int32_t next = drawn_ + 1;
        reader_.SelectImage(next);
        DrawSelected();
        drawn_ = next;
      }
    } catch (...) {
      drawn_ = -1;  // the canvas may hold part of an image: the next call starts again
      throw;
    }
    return canvas_;
  }
  const Canvas &canvas() const noexcept { return canvas_; }
  // The frame information of the image drawn last.
  const IffFrameInfo &Frame() const noexcept { return frame_; }

 private:
  void DrawSelected() {
    frame_ = reader_.FrameInfo();
    const std::optional<Palette> colours = reader_.Colours();
    const std::size_t entries = std::size_t{1} << reader_.BitsPerPixel();
    const std::vector<uint8_t> table =
        colours ? std::vector<uint8_t>(colours->begin(), colours->begin() + 3 * entries)
                : DefaultColours(reader_.BitsPerPixel());
    const int32_t width = reader_.Width(), height = reader_.Height();
    canvas_.BeginImage(frame_, width, height, table);
    const std::vector<int32_t> display = DisplayRows(height, reader_.Interlaced());
    row_.resize(static_cast<std::size_t>(width));
    for (int32_t y = 0; y < height; ++y) {
      reader_.ReadRow(row_);
      canvas_.DrawRow(display[static_cast<std::size_t>(y)], row_);
    }
  }

  Reader &reader_;
  int32_t width_ = 0, height_ = 0, loopCount_ = -1;
  Canvas canvas_;
  IffFrameInfo frame_{};
  int32_t drawn_ = -1;
  std::vector<uint8_t> row_;
};

}  // namespace rasgif

#endif
