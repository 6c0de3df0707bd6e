// rasgif: describe GIFs, turn them into pictures and pictures into GIFs,
// through the module's C++ API.
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "tools/tool.h"

namespace {

// The exit codes listed at the end match the tool::kExit constants that the code returns and
// throws, so the two have to change together.
const char kHelp[] =
    "usage: rasgif COMMAND ARGUMENTS\n"
    "\n"
    "  rasgif info FILE.gif [--json]                    describe a GIF and every image\n"
    "  rasgif decode IN.gif OUT.png|.ppm|.pgm|.pam [--frame N | --all]\n"
    "                                                   an image of a GIF as a picture\n"
    "  rasgif encode IN... OUT.gif [--colors N] [--no-dither] [--delay CS] [--loop N]\n"
    "                              [--comment TEXT]     pictures as a GIF or an animation\n"
    "\n"
    "rasgif COMMAND --help tells more. Exit codes: 0 success, 1 other failure,\n"
    "2 bad arguments, 3 input cannot be read, 4 input is not a GIF (or not a\n"
    "PNG/PNM), 5 input is damaged, 6 input not supported, 7 output cannot be\n"
    "written.\n";

// Picks the command by the first argument and hands on the rest without it: "info a.gif" gives
// RunInfo just "a.gif". Bad usage is thrown as a Failure, for main to print and turn into an exit
// code.
int Run(const std::vector<std::string> &args) {
  if (args.empty()) throw tool::Failure(tool::kExitUsage, "give a command (see rasgif --help)");
  const std::string &command = args[0];
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kHelp, stdout);
    return tool::kExitOk;
  }
  if (command == "info") return tool::RunInfo(rest);
  if (command == "decode") return tool::RunDecode(rest);
  if (command == "encode") return tool::RunEncode(rest);
  throw tool::Failure(tool::kExitUsage, "unknown command " + command + " (see rasgif --help)");
}

}  // namespace

// Handlers are tried in order, so bad_alloc has to stand before std::exception, its base class. A
// Failure brings its own exit code; the other two handlers print and fall through to kExitFailed.
int main(int argc, char **argv) {
  try {
    return Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const tool::Failure &failure) {
    std::fprintf(stderr, "rasgif: %s\n", failure.what());
    return failure.exitCode();
  } catch (const std::bad_alloc &) {
    std::fprintf(stderr, "rasgif: storage exhausted\n");
  } catch (const std::exception &error) {
    std::fprintf(stderr, "rasgif: %s\n", error.what());
  }
  return tool::kExitFailed;
}
