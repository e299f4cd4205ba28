// Addressing the 64 new gear of the example floor, on the virtual clock:
// once by the engine alone, once from the Installation window (its button,
// its worker thread, its list following the work). Both runs see the same
// seeded installation, so they send the same frames and take the same bus
// time; what the window adds is the time its own work takes beside them.
// Prints the bus time, each run's own time, and the ratio of the window's
// whole time (bus time plus its own) to the engine's (target at most 1.05).
//
// Then keeping a floor of 64 gear (every setting, 16 scenes, bank 0):
// saving it, and restoring it after 8 gear were changed, once as the
// command line does it (the engine's save and restore) and once from the
// window (its Save installation... and Restore from file..., which reads
// what would be written and asks before it writes). Prints the bus time of
// each and the window's to the command line's (target at most 1.05).
// Fails only when the work itself fails.
#include <windows.h>

#include <commctrl.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "InstallationDlg.h"
#include "installation_work.h"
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
  CInstallationDlg window(bus, L"benchmark", {bus.bridge}, nullptr);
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

// ---- Keeping 64 gear ---------------------------------------------------------

constexpr unsigned kKeptGear = 64;
constexpr unsigned kChangedEvery = 8;  // every eighth gear is changed before the restore
constexpr std::uint8_t kChip = 0x20;
constexpr std::uint8_t kChangedMaxLevel = 200;
constexpr std::uint8_t kChangedScene3 = 90;
constexpr DWORD kWorkLimitMs = 600000;
constexpr int kFileNameCombo = 0x47C;  // the file dialog's name field: cmb13, or edt1
constexpr int kFileNameEdit = 0x480;

std::string KeptFloor() {
  std::string gear;
  for (unsigned address = 0; address < kKeptGear; ++address) {
    std::string scenes;
    for (unsigned scene = 0; scene < 16; ++scene) {
      if (scene) scenes += ", ";
      scenes += '"';
      scenes += std::to_string(scene);
      scenes += "\": ";
      scenes += std::to_string(40 + 10 * scene);
    }
    if (address) gear += ", ";
    gear += "{\"shortAddress\": ";
    gear += std::to_string(address);
    gear += ", \"groups\": [";
    gear += std::to_string(address % 16);
    gear += "], \"minLevel\": 20, \"maxLevel\": 240, \"powerOnLevel\": 200, \"systemFailureLevel\": 100, ";
    gear += "\"fadeTime\": 3, \"fadeRate\": 5, \"scenes\": {";
    gear += scenes;
    gear += "}, \"identity\": {\"gtin\": 4012345000017, \"identificationNumber\": ";
    gear += std::to_string(10000 + address);
    gear += "}}";
  }
  return R"({"bridges": [{"model": "Brennik-B", "serial": "BENCH", "chips": [{"address": 32, "gear": [)" + gear +
         "]}]}]}";
}

quendal::DaliBusAddress OpenFloor(const std::string& json) {
  if (!quendal::testing::UseVirtualInstallation(json).empty()) return {};
  BrenlinkOpenAll();
  quendal::DaliBusAddress bus{BrenlinkDeviceByNumber(1), kChipWriteAddress};
  quendal::EnableI2c(bus.bridge);
  return bus;
}

bool ChangeSome(const quendal::DaliBusAddress& bus) {
  for (unsigned address = 0; address < kKeptGear; address += kChangedEvery) {
    quendal::GearSettingsWanted changed;
    changed.maxLevel = kChangedMaxLevel;
    changed.scenes[3] = kChangedScene3;
    if (quendal::WriteGearSettings(bus, static_cast<std::uint8_t>(address), changed).end != quendal::WorkEnd::kDone) {
      return false;
    }
  }
  return true;
}

struct Keeping {
  double saveSeconds = 0;
  double restoreSeconds = 0;
  bool done = false;
};

double BusSecondsSince(unsigned long long start) {
  return (brenlink::ClockMicroseconds() - start) / kMicrosecondsPerSecond;
}

Keeping KeepingByTheCommandLine(const std::wstring& path) {
  const quendal::DaliBusAddress bus = OpenFloor(KeptFloor());
  Keeping run;
  unsigned long long start = brenlink::ClockMicroseconds();
  const quendal::BusReadResult read = quendal::ReadInstalledBus(bus, "BENCH", kChip);
  quendal::InstallationFile file;
  quendal::KeepInFile(file, read.bus);
  const bool saved = read.end == quendal::WorkEnd::kDone &&
                     quendal::WriteInstallationFile(std::filesystem::path(path), file).empty();
  run.saveSeconds = BusSecondsSince(start);
  if (!saved || !ChangeSome(bus)) return run;
  start = brenlink::ClockMicroseconds();
  const quendal::RestoreResult restored = quendal::RestoreInstalledBus(bus, read.bus, {});
  run.restoreSeconds = BusSecondsSince(start);
  run.done = restored.end == quendal::WorkEnd::kDone;
  BrenlinkCloseAll(bus.bridge);
  return run;
}

struct FindDialog {
  std::wstring caption;
  HWND found = nullptr;
};

BOOL CALLBACK FindCaption(HWND window, LPARAM lParam) {
  auto* search = reinterpret_cast<FindDialog*>(lParam);
  wchar_t className[64] = {}, caption[256] = {};
  ::GetClassNameW(window, className, 64);
  ::GetWindowTextW(window, caption, 256);
  if (std::wstring(className) == L"#32770" && ::IsWindowVisible(window) &&
      std::wstring(caption).rfind(search->caption, 0) == 0) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

// From the watcher's thread: answers the file dialog of the window's thread.
bool AnswerFileDialog(DWORD thread, const std::wstring& caption, const std::wstring& path) {
  const DWORD start = ::GetTickCount();
  FindDialog search{caption};
  while (!search.found && ::GetTickCount() - start < kWorkLimitMs) {
    ::EnumThreadWindows(thread, &FindCaption, reinterpret_cast<LPARAM>(&search));
    if (!search.found) ::Sleep(kPollMs);
  }
  if (!search.found) return false;
  ::SetDlgItemTextW(search.found, kFileNameCombo, path.c_str());
  ::SetDlgItemTextW(search.found, kFileNameEdit, path.c_str());
  ::PostMessageW(search.found, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  return true;
}

// Waits until the window's status line starts with `start`.
bool WaitForStatus(HWND window, const std::wstring& start) {
  const DWORD begun = ::GetTickCount();
  while (::GetTickCount() - begun < kWorkLimitMs) {
    wchar_t text[1024] = {};
    ::GetDlgItemTextW(window, IDC_WORK_STATUS, text, 1024);
    if (std::wstring(text).rfind(start, 0) == 0) return true;
    ::Sleep(kPollMs);
  }
  return false;
}

Keeping KeepingFromTheWindow(const std::wstring& path) {
  const quendal::DaliBusAddress bus = OpenFloor(KeptFloor());
  Keeping run;
  std::thread watcher;
  // The restore's question is answered Yes.
  MessageBoxHook earlier = SetMessageBoxHook([](const MessageBoxRequest&) { return IDYES; });
  CInstallationDlg window(bus, L"benchmark", {bus.bridge}, nullptr);
  SetDialogShownHook([&](CDialog& dialog) {
    HWND shown = dialog.m_hWnd;
    const DWORD thread = ::GetCurrentThreadId();
    watcher = std::thread([&run, &bus, shown, thread, path] {
      unsigned long long start = brenlink::ClockMicroseconds();
      ::PostMessageW(::GetDlgItem(shown, IDC_SAVE_FILE), BM_CLICK, 0, 0);
      bool done = AnswerFileDialog(thread, L"Save", path) && WaitForStatus(shown, L"Saved ");
      run.saveSeconds = BusSecondsSince(start);
      done = done && ChangeSome(bus);
      start = brenlink::ClockMicroseconds();
      if (done) ::PostMessageW(::GetDlgItem(shown, IDC_RESTORE_FILE), BM_CLICK, 0, 0);
      done = done && AnswerFileDialog(thread, L"Open", path) && WaitForStatus(shown, L"Restored ");
      run.restoreSeconds = BusSecondsSince(start);
      run.done = done;
      ::PostMessageW(shown, WM_COMMAND, IDCANCEL, 0);
    });
  });
  window.DoModal();
  if (watcher.joinable()) watcher.join();
  SetDialogShownHook({});
  SetMessageBoxHook(earlier);
  BrenlinkCloseAll(bus.bridge);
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

  wchar_t folder[MAX_PATH] = {};
  ::GetTempPathW(MAX_PATH, folder);
  const std::wstring byCommandLine = std::wstring(folder) + L"quendal-bench-command-line.json";
  const std::wstring byWindow = std::wstring(folder) + L"quendal-bench-window.json";
  const Keeping commandLine = KeepingByTheCommandLine(byCommandLine);
  const Keeping fromWindow = KeepingFromTheWindow(byWindow);
  ::DeleteFileW(byCommandLine.c_str());
  ::DeleteFileW(byWindow.c_str());
  if (!commandLine.done || !fromWindow.done) {
    std::printf("Keeping failed: by the command line %s, from the window %s.\n", commandLine.done ? "done" : "failed",
                fromWindow.done ? "done" : "failed");
    return 1;
  }
  const double lineWhole = commandLine.saveSeconds + commandLine.restoreSeconds;
  const double windowKeeping = fromWindow.saveSeconds + fromWindow.restoreSeconds;
  std::printf("\nKeeping %u gear: save, then restore after %u gear were changed (bus time, virtual clock)\n", kKeptGear,
              kKeptGear / kChangedEvery);
  std::printf("%-24s %12s %12s %12s\n", "", "save", "restore", "both");
  std::printf("%-24s %11.2fs %11.2fs %11.2fs\n", "command line (engine)", commandLine.saveSeconds,
              commandLine.restoreSeconds, lineWhole);
  std::printf("%-24s %11.2fs %11.2fs %11.2fs\n", "from the window", fromWindow.saveSeconds, fromWindow.restoreSeconds,
              windowKeeping);
  std::printf("window / command line: %.4f (target at most %.2f)\n", windowKeeping / lineWhole, kTarget);
  return 0;
}
