// quendal-cli's entry: binds the bridge library, turns Ctrl+C into a cancel
// between frames, and runs the command line.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "bridge_library.h"
#include "cli.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#define QUENDAL_ISATTY _isatty
#define QUENDAL_FILENO _fileno
#else
#include <unistd.h>
#define QUENDAL_ISATTY isatty
#define QUENDAL_FILENO fileno
#endif

namespace {

std::atomic<bool> cancelled{false};

extern "C" void OnInterrupt(int) { cancelled = true; }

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
#ifdef QUENDAL_CLI_LINKED_BRENLINK
  quendal::UseBridgeLibrary(LinkedBridgeLibrary());
#else
  const std::wstring problem = quendal::BindBridgeLibraryDll();
  if (!problem.empty()) {
    std::string narrow(problem.begin(), problem.end());
    std::fprintf(stderr, "quendal-cli: %s\n", narrow.c_str());
    return quendal::cli::kExitLinkFailure;
  }
#endif
  std::signal(SIGINT, OnInterrupt);
  quendal::cli::Terminal terminal;
  terminal.errIsTerminal = QUENDAL_ISATTY(QUENDAL_FILENO(stderr));
  terminal.inIsTerminal = QUENDAL_ISATTY(QUENDAL_FILENO(stdin));
  terminal.in = &std::cin;
  const std::vector<std::string> arguments(argv, argv + argc);
  return quendal::cli::Run(arguments, std::cout, std::cerr, terminal, cancelled);
}
