// Whether quendal-cli's standard streams are a terminal an operator sits at.
#pragma once

#include <string>
#include <vector>

namespace quendal::cli {

// True when standard input (standard error) is an interactive terminal: a
// real console on Windows, where _isatty also counts the null device and
// every other character device as a terminal; a tty elsewhere. Any thread.
bool StandardInputIsTerminal();
bool StandardErrorIsTerminal();

// The program's arguments (its name first) as UTF-8. On Windows they are
// read from the command line in UTF-16, since `argv` holds them in the ANSI
// code page, which cannot hold every name typed; elsewhere `argv` as given.
std::vector<std::string> ProgramArguments(int argc, char** argv);
#ifdef _WIN32
// A Windows command line split as the C runtime splits it, in UTF-8.
std::vector<std::string> ArgumentsOfCommandLine(const wchar_t* commandLine);
#endif

}  // namespace quendal::cli
