// Failure messages and output files that appear only when complete.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tools/tool.h"

namespace tool {

namespace {

// A file shorter than a GIF header fails the open as a short read; unless
// its first bytes are a GIF signature, it is not a damaged GIF but no GIF.
bool StartsLikeGif(const std::string &file) {
  std::FILE *in = std::fopen(file.c_str(), "rb");
  if (in == nullptr) return true;  // nothing better to say than the module's code
  char head[3] = {};
  const size_t got = std::fread(head, 1, sizeof head, in);
  std::fclose(in);
  return got == sizeof head && std::memcmp(head, "GIF", sizeof head) == 0;
}

}  // namespace

Failure GifReadFailure(const std::string &file, const rasgif::Error &error) {
  // rfind from position 0 tests for a prefix. A failure at a row comes after the open, so the
  // signature is not looked at again.
  const bool atRow = error.where().rfind("row ", 0) == 0;
  if (error.code() == IFF_ERR_READ && !atRow && !StartsLikeGif(file)) {
    return Failure(kExitNotAPicture, file + ": not a GIF: it does not start with a GIF signature");
  }
  int exitCode = kExitFailed;
  std::string what;
  switch (error.code()) {
    case IFF_ERR_OPEN:
      exitCode = kExitCannotRead;
      what = "cannot be opened";
      break;
    case IFF_ERR_FORMAT:  // the meaning says it all: not a readable GIF
      exitCode = kExitNotAPicture;
      break;
    case IFF_ERR_READ:
    case IFF_ERR_DATA:
      exitCode = kExitDamaged;
      what = "damaged GIF";
      break;
    default: what = "cannot be read"; break;
  }
  const std::string at = atRow ? " at " + error.where() : "";
  // A format error leaves what empty, which also drops the row. Otherwise the message reads like
  // "in.gif: damaged GIF at row 12: meaning (name)".
  const std::string lead = what.empty() ? "" : what + at + ": ";
  return Failure(exitCode, file + ": " + lead + error.meaning() + " (" + error.name() + ")");
}

Arguments ParseArguments(const std::string &command, const std::vector<std::string> &args,
                         size_t fewest, size_t most, const std::string &fileUsage,
                         const OptionTaker &takeOption) {
  const std::string seeHelp = " (see rasgif " + command + " --help)";
  Arguments parsed;
  bool options = true;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &arg = args[i];
    // Help ends the parsing at once, so neither later arguments nor the number of files is
    // checked.
    if (options && (arg == "--help" || arg == "-h")) {
      parsed.help = true;
      return parsed;
    }
    if (options && arg == "--") {
      options = false;
    } else if (options && arg.size() > 1 && arg[0] == '-') {
      // The callback gets the index so that it can step over a separate value; the loop's
      // increment then moves past it.
      if (!takeOption(arg, &i)) {
        throw Failure(kExitUsage, command + ": unknown option " + arg + seeHelp);
      }
    } else {
      // Reached by plain names, a lone "-" and everything after "--", even names that begin with a
      // dash.
      parsed.files.push_back(arg);
    }
  }
  if (parsed.files.size() < fewest || parsed.files.size() > most)
    throw Failure(kExitUsage, command + ": " + fileUsage + seeHelp);
  return parsed;
}

bool OptionValue(const std::string &command, const std::string &arg, const std::string &name,
                 const std::string &what, const std::vector<std::string> &args, size_t *next,
                 std::string *value) {
  if (arg == name) {
    // *next is still the option's own index here. The argument after it is taken whatever it looks
    // like, so "--frame --all" gives the value "--all".
    if (*next + 1 >= args.size())
      throw Failure(kExitUsage, command + ": " + name + " needs " + what);
    *value = args[++*next];
    return true;
  }
  // The "=" is part of the prefix, so "--frames=3" does not match "--frame". An empty value is
  // passed on as it is.
  if (arg.rfind(name + "=", 0) == 0) {
    *value = arg.substr(name.size() + 1);
    return true;
  }
  return false;
}

int32_t NumberOption(const std::string &command, const std::string &option, const std::string &text,
                     int32_t lowest, int32_t highest) {
  int64_t value = 0;
  // Six characters at most keep the value below 1000000, so nothing can overflow. Signs and spaces
  // are refused, while leading zeros pass: 007 is 7.
  bool digits = !text.empty() && text.size() <= 6;
  for (char c : text) {
    digits = digits && c >= '0' && c <= '9';
    if (digits) value = value * 10 + (c - '0');
  }
  if (!digits || value < lowest || value > highest) {
    throw Failure(kExitUsage, command + ": " + option + " takes a whole number from " +
                                  std::to_string(lowest) + " to " + std::to_string(highest) +
                                  ", not " + text);
  }
  return static_cast<int32_t>(value);
}

// Reads errno, so it must be called before anything else can change it.
Failure SystemFailure(int exitCode, const std::string &file, const char *what) {
  return Failure(exitCode, file + ": " + what + ": " + std::strerror(errno));
}

void CheckReadable(const std::string &path) {
  std::FILE *in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) throw SystemFailure(kExitCannotRead, path, "cannot be opened");
  std::fclose(in);
}

OutputFile::OutputFile(const std::string &path) : path_(path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // The temporary file lies in the output's own folder because rename cannot cross file systems:
  // out/a.png gets out/.a.png.rasgif- plus six characters, which mkstemp writes into pattern
  // itself.
  std::string pattern = folder + "." + base + ".rasgif-XXXXXX";
  const int fd = mkstemp(pattern.data());
  if (fd < 0) throw SystemFailure(kExitCannotWrite, path, "cannot be written");
  // mkstemp makes the file private; the output gets the usual permissions.
  const mode_t mask = umask(0);
  umask(mask);
  (void)fchmod(fd, 0666 & ~mask);
  close(fd);
  temporary_ = pattern;
}

OutputFile::~OutputFile() {
  if (stream_ != nullptr) std::fclose(stream_);
  if (!committed_) std::remove(temporary_.c_str());
}

std::FILE *OutputFile::stream() {
  if (stream_ == nullptr) {
    // "wb" empties the file, so a call after Close() would discard what was written.
    stream_ = std::fopen(temporary_.c_str(), "wb");
    if (stream_ == nullptr) throw SystemFailure(kExitCannotWrite, path_, "cannot be written");
  }
  return stream_;
}

void OutputFile::Close() {
  if (stream_ != nullptr) {
    // Asked before fclose ends the stream. fclose can also fail by itself, when the last buffered
    // bytes cannot be written.
    const bool failed = std::ferror(stream_) != 0;
    const bool closeFailed = std::fclose(stream_) != 0;
    // Cleared before the throw, or the destructor would close the stream a second time.
    stream_ = nullptr;
    if (failed || closeFailed) throw SystemFailure(kExitCannotWrite, path_, "cannot be written");
  }
}

void OutputFile::Commit() {
  // Buffered bytes must be in the file before it takes the final name. If this or the rename
  // throws, committed_ stays false and the destructor removes the temporary file.
  Close();
  if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
    throw SystemFailure(kExitCannotWrite, path_, "cannot be written");
  }
  committed_ = true;
}

}  // namespace tool
