// The one memory stream of the tests, the fuzz checks and the thread tests:
// stream procedures over bytes in memory (or passed on to other procedures,
// such as the library's own file calls), with one fault injected where the
// caller asks, and the counts that the checks look at.
//
// Header-only and free of the test framework, so that the fuzz targets and
// the regression test in the normal build compile the same stream.
#ifndef RASGIF_TESTS_MEM_STREAM_H
#define RASGIF_TESTS_MEM_STREAM_H

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "interface/iff.h"

namespace test {

using Bytes = std::vector<uint8_t>;

// The one fault a stream may carry; the stream's `at` says which call of
// that procedure (counted from 1) it hits.
enum class Fault : int {
  kNone,
  kOpenFails,   // open returns -1
  kReadFails,   // read returns -1 and reads nothing
  kReadShort,   // read delivers one byte fewer than asked (a read of nothing is not hit)
  kSeekFails,   // seek returns -1 and does not move
  kSeekPast,    // seek lands one byte past its target, and says so
  kCloseFails,  // close returns -1 (the stream is closed all the same)
  kWriteShort,  // write writes one byte fewer than asked (a write of nothing is not hit)
  kWriteFails,  // write returns -1 and writes nothing
  kSeekShort,   // seek stops one byte before its target (a move to where it stands is not hit)
};
constexpr int kFaultKinds = 10;

// The five procedures, for counts by procedure.
enum Proc { kOpen, kClose, kRead, kWrite, kSeek, kProcCount };

class MemStream {
 public:
  explicit MemStream(Bytes bytes = {}, Fault f = Fault::kNone, int n = 1) : data(std::move(bytes)) {
    Arm(f, n);
    binding_.procs = *Plain();
    binding_.stream = this;
  }
  ~MemStream() { Registry().Forget(this); }
  MemStream(const MemStream &) = delete;
  MemStream &operator=(const MemStream &) = delete;

  // What IFFOpen takes with IFFM_USERPROCS: a table whose open procedure
  // opens this stream.
  const void *Source() const { return &binding_; }
  // Opens a handle on this stream in the given mode.
  int32_t OpenHandle(int32_t mode, IffImageInfo *info) {
    return IFFOpen(Source(), mode | IFFM_USERPROCS, info);
  }

  // Passes every call on to other procedures (the library's own file calls,
  // say) on the named source, instead of keeping the bytes in memory; the
  // fault and the counts stay here.
  void PassTo(const IffStreamProcs &procs, const std::string &name) {
    inner_ = procs;
    innerName_ = name;
    passing_ = true;
  }
  bool passing() const { return passing_; }

  // Clears the counts and arms a fault for the next run.
  void Arm(Fault f, int n) {
    fault = f;
    at = n;
    faultHit = false;
    for (int &c : calls) c = 0;
    opens = closes = reads = writes = seeks = 0;
    shortReads = shortWrites = misuse = 0;
    innerOpenFailed = false;
  }

  // The file: in memory, or what the procedures passed to hold.
  Bytes data;
  int64_t pos = 0;
  bool open = false;

  Fault fault = Fault::kNone;
  int at = 1;
  bool faultHit = false;  // the fault has fired

  int calls[kProcCount] = {};  // every call of each procedure
  int opens = 0;               // opens that succeeded
  int closes = 0;              // closes of the open stream
  int reads = 0;               // read calls on the open stream
  int writes = 0;
  int seeks = 0;
  int shortReads = 0;   // reads that delivered fewer bytes than asked, or failed
  int shortWrites = 0;  // writes that wrote fewer bytes than asked, or failed
  int misuse = 0;       // calls on this stream while it was not open; opens of it while open
  bool innerOpenFailed = false;  // the procedures passed to could not open their source
  // The number that opens hand out, for a test of what the library does
  // with a given one (0 is a stream like any other); -1: a fresh number.
  int32_t number = -1;
  int32_t lastOpenFlags = 0;
  int32_t lastOpenPermission = 0;
  const void *lastOpenSource = nullptr;

  // Calls that named no stream at all (a number never handed out, or one of
  // a stream that no longer exists), over all streams.
  static int StrayCalls() { return Registry().Stray(); }

  // The procedures alone, without a stream of their own: their open
  // procedure opens the stream that Select() chose last on this thread.
  static const IffStreamProcs *Plain() {
    static const IffStreamProcs procs = {OpenProc, CloseProc, ReadProc, WriteProc, SeekProc};
    return &procs;
  }
  static void Select(MemStream *s) { Selected() = s; }

 private:
  // The table at the start, so that the open procedure, which receives the
  // table's address, finds the stream.
  struct Binding {
    IffStreamProcs procs;
    MemStream *stream;
  };
  static_assert(std::is_standard_layout<Binding>::value, "procs must sit at the start");

  // Stream numbers name streams; a fresh number is never handed out twice,
  // and a stream keeps its number after a close, so a call with the number
  // of a closed stream still finds that stream and counts as misuse. Guarded: threads open and
  // close streams at once, each using its own.
  class Numbers {
   public:
    int32_t Add(MemStream *s) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (next_ == INT32_MAX) next_ = 0;
      // A stream keeps the number it was first opened as: a stream opened
      // and closed again and again takes no more room here.
      int32_t given = s->number;
      if (given < 0) given = s->numbers_.empty() ? next_++ : s->numbers_.back();
      streams_[given] = s;
      if (s->numbers_.empty() || s->numbers_.back() != given) s->numbers_.push_back(given);
      return given;
    }
    MemStream *Find(int32_t named) {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = streams_.find(named);
      if (it != streams_.end()) return it->second;
      ++stray_;
      return nullptr;
    }
    void Forget(MemStream *s) {
      std::lock_guard<std::mutex> lock(mutex_);
      for (int32_t given : s->numbers_) {
        auto it = streams_.find(given);
        if (it != streams_.end() && it->second == s) streams_.erase(it);
      }
      if (Selected() == s) Selected() = nullptr;
    }
    int Stray() {
      std::lock_guard<std::mutex> lock(mutex_);
      return stray_;
    }

   private:
    std::mutex mutex_;
    std::unordered_map<int32_t, MemStream *> streams_;
    int32_t next_ = 0;  // stream 0 is a stream like any other
    int stray_ = 0;
  };
  static Numbers &Registry() {
    static Numbers numbers;
    return numbers;
  }
  static MemStream *&Selected() {
    static thread_local MemStream *selected = nullptr;
    return selected;
  }

  // The call is the one the fault hits.
  bool Hits(Fault f, Proc p) const { return fault == f && calls[p] == at; }

  // The bytes a read or write of count may move under the fault: -1 when
  // the call fails, one fewer when it comes up short.
  int32_t Allowed(Proc p, Fault fails, Fault cut, int32_t count) {
    if (Hits(fails, p)) {
      faultHit = true;
      return -1;
    }
    if (Hits(cut, p) && count > 0) {
      faultHit = true;
      return count - 1;
    }
    return count;
  }

  // The stream a call names, counted; nullptr when it is not open.
  static MemStream *Called(int32_t number, Proc p) {
    MemStream *s = Registry().Find(number);
    if (s == nullptr) return nullptr;
    ++s->calls[p];
    if (!s->open) {
      ++s->misuse;
      return nullptr;
    }
    return s;
  }

  static int32_t IFF_CALL OpenProc(const void *source, int32_t flags, int32_t permission) {
    MemStream *s = source == Plain() ? Selected() : static_cast<const Binding *>(source)->stream;
    if (s == nullptr) return -1;
    ++s->calls[kOpen];
    s->lastOpenFlags = flags;
    s->lastOpenPermission = permission;
    s->lastOpenSource = source;
    if (s->Hits(Fault::kOpenFails, kOpen)) {
      s->faultHit = true;
      return -1;
    }
    if (s->open) {
      ++s->misuse;  // opened twice without a close
      return -1;
    }
    if (s->passing_) {
      s->innerStream_ = s->inner_.open(s->innerName_.c_str(), flags, permission);
      if (s->innerStream_ < 0) {
        s->innerOpenFailed = true;
        return -1;
      }
    } else if (flags & IFFO_CREATE) {
      s->data.clear();
    }
    s->pos = 0;
    s->open = true;
    ++s->opens;
    return Registry().Add(s);
  }

  static int32_t IFF_CALL CloseProc(int32_t number) {
    MemStream *s = Called(number, kClose);
    if (s == nullptr) return -1;
    s->open = false;
    ++s->closes;
    int32_t result = s->passing_ ? s->inner_.close(s->innerStream_) : 0;
    if (s->Hits(Fault::kCloseFails, kClose)) {
      s->faultHit = true;
      result = -1;
    }
    return result;
  }

  static int32_t IFF_CALL ReadProc(int32_t number, void *buffer, int32_t count) {
    MemStream *s = Called(number, kRead);
    if (s == nullptr || count < 0) return -1;
    ++s->reads;
    const int32_t ask = s->Allowed(kRead, Fault::kReadFails, Fault::kReadShort, count);
    if (ask < 0) {
      ++s->shortReads;
      return -1;
    }
    int32_t n;
    if (s->passing_) {
      n = s->inner_.read(s->innerStream_, buffer, ask);
    } else {
      const int64_t left = static_cast<int64_t>(s->data.size()) - s->pos;
      n = left < ask ? static_cast<int32_t>(left < 0 ? 0 : left) : ask;
      if (n > 0) memcpy(buffer, s->data.data() + s->pos, static_cast<size_t>(n));
      s->pos += n;
    }
    if (n < count) ++s->shortReads;
    return n;
  }

  static int32_t IFF_CALL WriteProc(int32_t number, const void *buffer, int32_t count) {
    MemStream *s = Called(number, kWrite);
    if (s == nullptr || count < 0) return -1;
    ++s->writes;
    int32_t n = s->Allowed(kWrite, Fault::kWriteFails, Fault::kWriteShort, count);
    if (n < 0) {
      ++s->shortWrites;
      return -1;
    }
    if (s->passing_) {
      n = s->inner_.write(s->innerStream_, buffer, n);
    } else {
      const auto end = static_cast<size_t>(s->pos + n);
      if (s->data.size() < end) s->data.resize(end);  // a gap is filled with zeros
      if (n > 0) memcpy(s->data.data() + s->pos, buffer, static_cast<size_t>(n));
      s->pos += n;
    }
    if (n < count) ++s->shortWrites;
    return n;
  }

  static int32_t IFF_CALL SeekProc(int32_t number, int32_t offset, int32_t origin) {
    MemStream *s = Called(number, kSeek);
    if (s == nullptr) return -1;
    ++s->seeks;
    if (s->Hits(Fault::kSeekFails, kSeek)) {
      s->faultHit = true;
      return -1;
    }
    if (origin != IFFS_START && origin != IFFS_CURRENT) return -1;
    const int64_t here = s->passing_ ? s->inner_.seek(s->innerStream_, 0, IFFS_CURRENT) : s->pos;
    int64_t target = origin == IFFS_START ? offset : here + offset;
    if (s->Hits(Fault::kSeekPast, kSeek)) {
      s->faultHit = true;
      ++target;
    }
    if (s->Hits(Fault::kSeekShort, kSeek) && target != here) {
      s->faultHit = true;
      target += target > here ? -1 : 1;
    }
    if (target < 0 || target > INT32_MAX) return -1;
    if (s->passing_)
      return s->inner_.seek(s->innerStream_, static_cast<int32_t>(target), IFFS_START);
    s->pos = target;
    return static_cast<int32_t>(target);
  }

  Binding binding_;
  bool passing_ = false;
  IffStreamProcs inner_ = {};
  std::string innerName_;
  int32_t innerStream_ = -1;
  std::vector<int32_t> numbers_;  // every number this stream was opened as
};

}  // namespace test

#endif
