// Addressing the 64 new gear of the example floor, on the virtual clock:
// once by the engine alone, once from the Installation window (its button,
// its worker thread, its list following the work). Both runs see the same
// seeded installation, so they send the same frames and take the same bus
// time; what the window adds is the time its own work takes beside them.
// Prints the bus time, each run's own time, and the ratio of the window's
// whole time (bus time plus its own) to the engine's (target at most 1.05).
// Fails only when the work itself fails.
#include <windows.h>

#include <commctrl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "InstallationDlg.h"
#include "brenlink.h"
#include "brenlink_sim.h"
#include "commissioning.h"
#include "hooks.h"
#include "i2c.h"
#include "resource.h"
#include "virtual_installation.h"

namespace {

constexpr std::uint8_t kChipWriteAddress = 0x40;  // 7-bit 0x20
constexpr double kTarget = 1.05;
constexpr int kRuns = 3;
constexpr double kMicrosecondsPerSecond = 1e6;
constexpr DWORD kPollMs = 1;

using Clock = std::chrono::steady_clock;

std::string Example() {
  std::ifstream file(QUENDAL_EXAMPLE, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

quendal::DaliBusAddress Open() {
  if (!quendal::testing::UseVirtualInstallation(Example()).empty()) return {};
  BrenlinkOpenAll();
  quendal::DaliBusAddress bus{BrenlinkDeviceByNumber(1), kChipWriteAddress};
  quendal::EnableI2c(bus.bridge);
  return bus;
}

struct Run {
  double busSeconds = 0;
  double ownSeconds = 0;
  std::size_t addressed = 0;
};

Run ByTheEngine() {
  const quendal::DaliBusAddress bus = Open();
  const unsigned long long busStart = brenlink::ClockMicroseconds();
  const auto start = Clock::now();
  const quendal::AddressingResult result = quendal::AddressGear(bus, quendal::AddressingRequest{});
  Run run;
  run.ownSeconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.busSeconds = (brenlink::ClockMicroseconds() - busStart) / kMicrosecondsPerSecond;
  run.addressed = result.end == quendal::WorkEnd::kDone ? result.addressed.size() : 0;
  return run;
}

Run FromTheWindow() {
  const quendal::DaliBusAddress bus = Open();
  Run run;
  unsigned long long busStart = 0;
  Clock::time_point start;
  std::thread watcher;
  CInstallationDlg window(bus, L"benchmark", nullptr);
  SetDialogShownHook([&](CDialog& dialog) {
    HWND shown = dialog.m_hWnd;
    busStart = brenlink::ClockMicroseconds();
    start = Clock::now();
    ::PostMessageW(::GetDlgItem(shown, IDC_ADDRESS_NEW), BM_CLICK, 0, 0);
    watcher = std::thread([&run, &start, &busStart, shown] {
      // The work has ended when its buttons are back on (after having gone off).
      HWND read = ::GetDlgItem(shown, IDC_READ_INSTALLATION);
      while (::IsWindowEnabled(read)) ::Sleep(kPollMs);
      while (!::IsWindowEnabled(read)) ::Sleep(kPollMs);
      run.ownSeconds = std::chrono::duration<double>(Clock::now() - start).count();
      run.busSeconds = (brenlink::ClockMicroseconds() - busStart) / kMicrosecondsPerSecond;
      ::PostMessageW(shown, WM_COMMAND, IDCANCEL, 0);
    });
  });
  window.DoModal();
  if (watcher.joinable()) watcher.join();
  SetDialogShownHook({});
  run.addressed = window.m_rows.size();
  return run;
}

}  // namespace

int main() {
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_WIN95_CLASSES};
  ::InitCommonControlsEx(&controls);

  Run engine{0, 1e9, 0}, window{0, 1e9, 0};
  for (int run = 0; run < kRuns; ++run) {
    const Run byEngine = ByTheEngine();
    const Run byWindow = FromTheWindow();
    if (byEngine.addressed != 64 || byWindow.addressed != 64) {
      std::printf("The work failed: %zu gear addressed by the engine, %zu from the window.\n", byEngine.addressed,
                  byWindow.addressed);
      return 1;
    }
    // The best of the runs: the machine's noise only ever adds.
    if (byEngine.ownSeconds < engine.ownSeconds) engine = byEngine;
    if (byWindow.ownSeconds < window.ownSeconds) window = byWindow;
  }
  // Own time: on the virtual clock the bus waits take no wall time, so the
  // wall time of a run is the computers' own work (the virtual gear's
  // included, the same in both runs).
  const double engineWhole = engine.busSeconds + engine.ownSeconds;
  const double windowWhole = window.busSeconds + window.ownSeconds;
  std::printf("Addressing 64 new gear (new-floor-64), best of %d runs\n", kRuns);
  std::printf("%-24s %12s %12s %12s\n", "", "bus time", "own time", "whole");
  std::printf("%-24s %11.2fs %11.3fs %11.2fs\n", "engine alone", engine.busSeconds, engine.ownSeconds, engineWhole);
  std::printf("%-24s %11.2fs %11.3fs %11.2fs\n", "from the window", window.busSeconds, window.ownSeconds,
              windowWhole);
  std::printf("window / engine: %.4f (target at most %.2f)\n", windowWhole / engineWhole, kTarget);
  return 0;
}
