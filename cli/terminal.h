// Whether quendal-cli's standard streams are a terminal an operator sits at.
#pragma once

namespace quendal::cli {

// True when standard input (standard error) is an interactive terminal: a
// real console on Windows, where _isatty also counts the null device and
// every other character device as a terminal; a tty elsewhere. Any thread.
bool StandardInputIsTerminal();
bool StandardErrorIsTerminal();

}  // namespace quendal::cli
