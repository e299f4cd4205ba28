// quendal-cli: the commands, apart from the program's entry, so tests run
// them in-process. Reads its arguments, reaches the bus through the bound
// bridge library, writes the result to `out` and messages and progress to `err`.
#pragma once

#include <atomic>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "exit_codes.h"

namespace quendal::cli {

struct Terminal {
  bool errIsTerminal = false;  // progress bar only then
  bool inIsTerminal = false;   // `address --all` asks only then
  std::istream* in = nullptr;  // the answer to that question
};

// Binds the bridge library; gives "" or what failed, in words.
using BindBridgeLibrary = std::function<std::string()>;

// Runs one command line (argv[0] included) and gives its exit code. `cancel`
// is set by Ctrl+C. The arguments are read first: `--help`, `--version` and
// bad usage never reach `bind`, which is called once, only for a command
// that uses a bridge (none: the library is bound already). A failing `bind`
// gives kExitLinkFailure with its words on `err`.
int Run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, const Terminal& terminal,
        const std::atomic<bool>& cancel, const BindBridgeLibrary& bind = {});

inline constexpr const char* kVersion = "1.0.0";

}  // namespace quendal::cli
