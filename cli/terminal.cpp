#include "terminal.h"

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#else
#include <unistd.h>
#endif

namespace quendal::cli {

namespace {

#ifdef _WIN32
// Only a console has a console mode; NUL, a file or a pipe has none.
bool IsConsole(DWORD stream) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(stream), &mode) != 0;
}
#endif

}  // namespace

bool StandardInputIsTerminal() {
#ifdef _WIN32
  return IsConsole(STD_INPUT_HANDLE);
#else
  return isatty(STDIN_FILENO) != 0;
#endif
}

bool StandardErrorIsTerminal() {
#ifdef _WIN32
  return IsConsole(STD_ERROR_HANDLE);
#else
  return isatty(STDERR_FILENO) != 0;
#endif
}

#ifdef _WIN32
std::vector<std::string> ArgumentsOfCommandLine(const wchar_t* commandLine) {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(commandLine, &count);
  if (!wide) return arguments;
  for (int n = 0; n < count; ++n) {
    // Half a surrogate pair becomes U+FFFD: the result is always UTF-8.
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, wide[n], -1, nullptr, 0, nullptr, nullptr);
    std::string text(bytes > 0 ? static_cast<std::size_t>(bytes) : 0, '\0');
    if (bytes > 0) ::WideCharToMultiByte(CP_UTF8, 0, wide[n], -1, text.data(), bytes, nullptr, nullptr);
    if (!text.empty()) text.pop_back();  // the terminating zero
    arguments.push_back(std::move(text));
  }
  ::LocalFree(wide);
  return arguments;
}
#endif

std::vector<std::string> ProgramArguments(int argc, char** argv) {
#ifdef _WIN32
  std::vector<std::string> arguments = ArgumentsOfCommandLine(::GetCommandLineW());
  if (!arguments.empty()) return arguments;
#endif
  return std::vector<std::string>(argv, argv + argc);
}


}  // namespace quendal::cli
