// quendal-cli: the commands, apart from the program's entry, so tests run
// them in-process. Reads its arguments, reaches the bus through the bound
// bridge library, writes the result to `out` and messages and progress to `err`.
#pragma once

#include <atomic>
#include <iosfwd>
#include <string>
#include <vector>

namespace quendal::cli {

// Exit codes.
inline constexpr int kExitDone = 0;
inline constexpr int kExitLinkFailure = 1;
inline constexpr int kExitBadUsage = 2;
inline constexpr int kExitNothingFound = 3;

struct Terminal {
  bool errIsTerminal = false;  // progress bar only then
  bool inIsTerminal = false;   // `address --all` asks only then
  std::istream* in = nullptr;  // the answer to that question
};

// Runs one command line (argv[0] included). `cancel` is set by Ctrl+C.
int Run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, const Terminal& terminal,
        const std::atomic<bool>& cancel);

inline constexpr const char* kVersion = "1.0.0";

}  // namespace quendal::cli
