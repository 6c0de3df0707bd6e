// Stream procedures over memory for the fuzz checks, with one fault that the
// input chooses, and the counts the checks need: opens, closes, reads that
// came up short, writes, and calls on a stream that is not open.
//
// Header-only, so that the fuzz targets and the regression test in the
// normal build compile the same checks without a library of their own.
#ifndef RASGIF_FUZZ_STREAMS_H
#define RASGIF_FUZZ_STREAMS_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "interface/iff.h"

namespace fuzzcheck {

using Bytes = std::vector<uint8_t>;

// The one fault a stream may carry; the `at` count says which call of that
// kind (from 1) it hits.
enum class Fault : int {
  kNone,
  kOpenFails,   // open returns -1
  kReadFails,   // the at-th read returns -1
  kReadShort,   // the at-th read delivers half of what it could
  kSeekFails,   // the at-th seek returns -1 and does not move
  kSeekSkews,   // the at-th seek lands one byte past its target and says so
  kCloseFails,  // close returns -1 (the stream is closed all the same)
  kWriteShort,  // the at-th write writes one byte fewer than asked
  kWriteFails,  // the at-th write returns -1 and writes nothing
};
constexpr int kFaultKinds = 9;

struct FuzzStream {
  Bytes data;
  int64_t pos = 0;
  bool open = false;
  Fault fault = Fault::kNone;
  int at = 1;
  bool faultHit = false;  // the fault has fired
  int opens = 0;          // successful opens
  int closes = 0;
  int reads = 0;
  int writes = 0;
  int seeks = 0;
  int shortReads = 0;   // reads that delivered fewer bytes than asked, or failed
  int shortWrites = 0;  // writes that wrote fewer bytes than asked, or failed
  int closedCalls = 0;  // read, write, seek or close on a stream that is not open
  int32_t openFlags = 0;
};

// Stream numbers name slots of a registry; a stream is selected for the next
// open. The fuzz targets and the regression test are single-threaded.
class StreamRegistry {
 public:
  static const IffStreamProcs *Procs() {
    static const IffStreamProcs procs = {Open, Close, Read, Write, Seek};
    return &procs;
  }
  // Makes s the stream that the next open opens.
  static void Select(FuzzStream *s) { Selected() = s; }
  // Forgets s; later calls with its number find nothing.
  static void Forget(FuzzStream *s) {
    for (auto &slot : Slots()) {
      if (slot == s) slot = nullptr;
    }
    if (Selected() == s) Selected() = nullptr;
  }
  // Calls that named no stream at all (a stream number never handed out).
  static int &StrayCalls() {
    static int count = 0;
    return count;
  }

 private:
  static std::vector<FuzzStream *> &Slots() {
    static std::vector<FuzzStream *> slots;
    return slots;
  }
  static FuzzStream *&Selected() {
    static FuzzStream *selected = nullptr;
    return selected;
  }
  static FuzzStream *Find(int32_t stream) {
    if (stream < 0 || static_cast<size_t>(stream) >= Slots().size()) return nullptr;
    return Slots()[static_cast<size_t>(stream)];
  }
  // A stream found open, or nullptr with the call counted as a stray one.
  static FuzzStream *FindOpen(int32_t stream) {
    FuzzStream *s = Find(stream);
    if (s == nullptr) {
      StrayCalls()++;
      return nullptr;
    }
    if (!s->open) {
      s->closedCalls++;
      return nullptr;
    }
    return s;
  }

  static int32_t IFF_CALL Open(const void *, int32_t flags, int32_t) {
    FuzzStream *s = Selected();
    if (s == nullptr) return -1;
    if (s->fault == Fault::kOpenFails) {
      s->faultHit = true;
      return -1;
    }
    if (s->open) {
      s->closedCalls++;  // opened twice without a close
      return -1;
    }
    int32_t number = -1;
    for (size_t i = 0; i < Slots().size(); ++i) {
      if (Slots()[i] == nullptr || Slots()[i] == s) {
        Slots()[i] = s;
        number = static_cast<int32_t>(i);
        break;
      }
    }
    if (number < 0) {
      Slots().push_back(s);
      number = static_cast<int32_t>(Slots().size() - 1);
    }
    s->open = true;
    s->opens++;
    s->pos = 0;
    s->openFlags = flags;
    if (flags & IFFO_CREATE) s->data.clear();  // create or replace
    return number;
  }

  static int32_t IFF_CALL Close(int32_t stream) {
    FuzzStream *s = FindOpen(stream);
    if (s == nullptr) return -1;
    s->open = false;
    s->closes++;
    if (s->fault == Fault::kCloseFails) {
      s->faultHit = true;
      return -1;
    }
    return 0;
  }

  static int32_t IFF_CALL Read(int32_t stream, void *buffer, int32_t count) {
    FuzzStream *s = FindOpen(stream);
    if (s == nullptr || count < 0) return -1;
    s->reads++;
    if (s->fault == Fault::kReadFails && s->reads == s->at) {
      s->faultHit = true;
      s->shortReads++;
      return -1;
    }
    int64_t left = static_cast<int64_t>(s->data.size()) - s->pos;
    if (left < 0) left = 0;
    int64_t n = left < count ? left : count;
    if (s->fault == Fault::kReadShort && s->reads == s->at && count > 0) {
      s->faultHit = true;
      n = n < count ? n / 2 : count / 2;
    }
    if (n < count) s->shortReads++;
    if (n > 0) memcpy(buffer, s->data.data() + s->pos, static_cast<size_t>(n));
    s->pos += n;
    return static_cast<int32_t>(n);
  }

  static int32_t IFF_CALL Write(int32_t stream, const void *buffer, int32_t count) {
    FuzzStream *s = FindOpen(stream);
    if (s == nullptr || count < 0) return -1;
    s->writes++;
    int32_t n = count;
    if (s->fault == Fault::kWriteFails && s->writes == s->at) {
      s->faultHit = true;
      s->shortWrites++;
      return -1;
    }
    if (s->fault == Fault::kWriteShort && s->writes == s->at && count > 0) {
      s->faultHit = true;
      n = count - 1;
    }
    if (n < count) s->shortWrites++;
    const auto end = static_cast<size_t>(s->pos + n);
    if (s->data.size() < end) s->data.resize(end);  // a gap is filled with zeros
    if (n > 0) memcpy(s->data.data() + s->pos, buffer, static_cast<size_t>(n));
    s->pos += n;
    return n;
  }

  static int32_t IFF_CALL Seek(int32_t stream, int32_t offset, int32_t origin) {
    FuzzStream *s = FindOpen(stream);
    if (s == nullptr) return -1;
    s->seeks++;
    if (s->fault == Fault::kSeekFails && s->seeks == s->at) {
      s->faultHit = true;
      return -1;
    }
    int64_t target = origin == 0              ? offset
                     : origin == IFFS_CURRENT ? s->pos + offset
                                              : static_cast<int64_t>(s->data.size()) + offset;
    if (s->fault == Fault::kSeekSkews && s->seeks == s->at) {
      s->faultHit = true;
      ++target;
    }
    if (target < 0 || target > INT32_MAX) return -1;
    s->pos = target;
    return static_cast<int32_t>(target);
  }
};

// A stream that registers itself for its life.
class ScopedStream {
 public:
  explicit ScopedStream(Bytes data = {}, Fault fault = Fault::kNone, int at = 1) {
    s_.data = std::move(data);
    s_.fault = fault;
    s_.at = at;
  }
  ~ScopedStream() { StreamRegistry::Forget(&s_); }
  ScopedStream(const ScopedStream &) = delete;
  ScopedStream &operator=(const ScopedStream &) = delete;
  FuzzStream *get() { return &s_; }
  FuzzStream *operator->() { return &s_; }
  // Selects the stream and opens a handle on it in the given mode.
  int32_t OpenHandle(int32_t mode, IffImageInfo *info) {
    StreamRegistry::Select(&s_);
    return IFFOpen(StreamRegistry::Procs(), mode | IFFM_USERPROCS, info);
  }

 private:
  FuzzStream s_;
};

// Takes the bytes of a fuzz input one by one; past the end every value is 0.
class InputReader {
 public:
  InputReader(const uint8_t *data, size_t size) : data_(data), size_(size) {}
  uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint16_t U16() {
    const uint32_t lo = U8();
    return static_cast<uint16_t>(lo | (static_cast<uint32_t>(U8()) << 8));
  }
  uint32_t U32() {
    const uint32_t lo = U16();
    return lo | (static_cast<uint32_t>(U16()) << 16);
  }
  // Up to n bytes; fewer when the input ends.
  Bytes Take(size_t n) {
    const size_t k = n < size_ - pos_ ? n : size_ - pos_;
    Bytes out(data_ + pos_, data_ + pos_ + k);
    pos_ += k;
    return out;
  }
  Bytes Rest() { return Take(size_ - pos_); }
  bool Empty() const { return pos_ >= size_; }
  size_t Left() const { return size_ - pos_; }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t pos_ = 0;
};

// A small deterministic generator for piece sizes and filler data.
class Rng {
 public:
  explicit Rng(uint32_t seed) : state_(seed * 2654435761u + 0x9E3779B9u) {}
  uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  // A value in 1..limit, small ones more often.
  int32_t Piece(int32_t limit) {
    if (limit < 1) return 1;
    const uint32_t r = Next();
    const uint32_t cap = (r & 3) == 0 ? static_cast<uint32_t>(limit) : (r & 3) == 1 ? 16u : 300u;
    const uint32_t v = 1 + (Next() % cap);
    return static_cast<int32_t>(v < static_cast<uint32_t>(limit) ? v
                                                                 : static_cast<uint32_t>(limit));
  }

 private:
  uint32_t state_;
};

// Collects the first failures of a check, with enough words to find them.
class Findings {
 public:
  void Fail(const std::string &what) {
    if (count_++ < 8) text_ += what + "\n";
  }
  void Expect(bool ok, const std::string &what) {
    if (!ok) Fail(what);
  }
  bool ok() const { return count_ == 0; }
  const std::string &text() const { return text_; }

 private:
  int count_ = 0;
  std::string text_;
};

inline std::string Str(int64_t v) {
  return std::to_string(v);
}

}  // namespace fuzzcheck

#endif
