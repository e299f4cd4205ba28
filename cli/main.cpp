// quendal-cli's entry: binds the bridge library, turns Ctrl+C and the other
// ways a program is told to quit into a cancel between frames, takes the
// arguments as UTF-8, and runs the command line.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "bridge_library.h"
#include "cli.h"
#include "terminal.h"

namespace {

std::atomic<bool> cancelled{false};

#ifdef _WIN32
// Set once the work has stopped and the program may end.
std::atomic<bool> finished{false};
inline constexpr DWORD kFinishedPollMilliseconds = 20;

// Ctrl+C and Ctrl+Break, a closed console window, a logoff or a shutdown:
// each is a cancel. For the last three Windows ends the program as soon as
// this returns, so it waits (on the handler's own thread, as long as Windows
// lets it) for the work to stop and leave its bus clean.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  cancelled = true;
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  while (!finished) ::Sleep(kFinishedPollMilliseconds);
  return TRUE;
}
#else
extern "C" void OnQuitSignal(int) { cancelled = true; }
#endif

#ifdef QUENDAL_CLI_LINKED_BRENLINK
// Natively brenlink is linked in: the same nine operations by name, its
// backend chosen by its settings (real bridges over hidapi by default).
quendal::BridgeLibrary LinkedBridgeLibrary() {
  quendal::BridgeLibrary library;
  library.OpenAll = BrenlinkOpenAll;
  library.CloseAll = BrenlinkCloseAll;
  library.ReadReport = BrenlinkReadReport;
  library.WriteReport = BrenlinkWriteReport;
  library.DeviceCount = BrenlinkDeviceCount;
  library.DeviceByNumber = BrenlinkDeviceByNumber;
  library.ProductId = BrenlinkProductId;
  library.SerialNumber = BrenlinkSerialNumber;
  library.SetTimeout = BrenlinkSetTimeout;
  return library;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  quendal::cli::BindBridgeLibrary bind;
#ifdef QUENDAL_CLI_LINKED_BRENLINK
  quendal::UseBridgeLibrary(LinkedBridgeLibrary());
#else
  // Bound once the arguments are read, and only for a command that uses a
  // bridge: --help, --version and bad usage work without the library.
  bind = [] {
    const std::wstring problem = quendal::BindBridgeLibraryDll();
    return std::string(problem.begin(), problem.end());
  };
#endif
#ifdef _WIN32
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
  // A terminal closed (SIGHUP) or a polite kill (SIGTERM) stops the work as
  // Ctrl+C does, so no gear is left in its initialisation state.
  for (const int quit : {SIGINT, SIGTERM, SIGHUP}) std::signal(quit, OnQuitSignal);
#endif
  quendal::cli::Terminal terminal;
  terminal.errIsTerminal = quendal::cli::StandardErrorIsTerminal();
  terminal.inIsTerminal = quendal::cli::StandardInputIsTerminal();
  terminal.in = &std::cin;
  const int code =
      quendal::cli::Run(quendal::cli::ProgramArguments(argc, argv), std::cout, std::cerr, terminal, cancelled, bind);
#ifdef _WIN32
  std::cout.flush();
  std::cerr.flush();
  finished = true;
#endif
  return code;
}
