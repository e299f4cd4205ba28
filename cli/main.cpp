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
#include "terminal.h"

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
  std::signal(SIGINT, OnInterrupt);
  quendal::cli::Terminal terminal;
  terminal.errIsTerminal = quendal::cli::StandardErrorIsTerminal();
  terminal.inIsTerminal = quendal::cli::StandardInputIsTerminal();
  terminal.in = &std::cin;
  const std::vector<std::string> arguments(argv, argv + argc);
  return quendal::cli::Run(arguments, std::cout, std::cerr, terminal, cancelled, bind);
}
