// Start-up benchmark: starts Quendal.exe and the floor program (the smallest
// dialog program, built the same way) in turn, and prints for each the time
// from start to the first paint of its dialog and its peak memory.
//
// "Painted" means: the program's dialog is visible, the program has taken a
// message sent to it (so it is in its modal loop), and neither the dialog nor
// any of its controls has any part left to paint.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "process_dialog.h"

namespace {

constexpr int kRunsEach = 15;
constexpr DWORD kStartLimitMs = 20000;
constexpr DWORD kEndLimitMs = 10000;
constexpr UINT kAnswerLimitMs = 1000;
constexpr double kTarget = 1.2;
constexpr double kMiB = 1024.0 * 1024.0;

struct Sample {
  double paintMs = 0;
  SIZE_T peakWorkingSet = 0;
  SIZE_T peakPagefile = 0;
};

BOOL CALLBACK FindUnpainted(HWND child, LPARAM lParam) {
  if (::IsWindowVisible(child) && ::GetUpdateRect(child, nullptr, FALSE)) {
    *reinterpret_cast<bool*>(lParam) = true;
    return FALSE;
  }
  return TRUE;
}

bool Painted(HWND dialog) {
  DWORD_PTR answer = 0;
  if (!::SendMessageTimeoutW(dialog, WM_NULL, 0, 0, SMTO_NORMAL, kAnswerLimitMs, &answer)) return false;
  if (::GetUpdateRect(dialog, nullptr, FALSE)) return false;
  bool unpainted = false;
  ::EnumChildWindows(dialog, &FindUnpainted, reinterpret_cast<LPARAM>(&unpainted));
  return !unpainted;
}

double Now(const LARGE_INTEGER& frequency) {
  LARGE_INTEGER counter;
  ::QueryPerformanceCounter(&counter);
  return 1000.0 * static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

bool RunOnce(const std::wstring& program, Sample& sample) {
  LARGE_INTEGER frequency;
  ::QueryPerformanceFrequency(&frequency);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  std::wstring commandLine = L"\"" + program + L"\"";
  double start = Now(frequency);
  if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &started)) {
    std::fwprintf(stderr, L"cannot start %ls (error %lu)\n", program.c_str(), ::GetLastError());
    return false;
  }
  HWND dialog = nullptr;
  bool painted = false;
  while (!painted && Now(frequency) - start < kStartLimitMs) {
    if (!dialog) dialog = quendal::testing::VisibleDialogOf(started.dwProcessId);
    painted = dialog && Painted(dialog);
    if (!painted) ::Sleep(1);
  }
  sample.paintMs = Now(frequency) - start;
  PROCESS_MEMORY_COUNTERS memory{};
  memory.cb = sizeof memory;
  ::GetProcessMemoryInfo(started.hProcess, &memory, sizeof memory);
  sample.peakWorkingSet = memory.PeakWorkingSetSize;
  sample.peakPagefile = memory.PeakPagefileUsage;
  if (dialog) ::PostMessageW(dialog, WM_CLOSE, 0, 0);
  if (::WaitForSingleObject(started.hProcess, kEndLimitMs) != WAIT_OBJECT_0) ::TerminateProcess(started.hProcess, 1);
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  if (!painted) std::fwprintf(stderr, L"%ls showed no painted dialog\n", program.c_str());
  return painted;
}

template <typename Value>
Value Median(std::vector<Value> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct Summary {
  double paintMs;
  double peakWorkingSetMiB;
  double peakPagefileMiB;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring quendal = argc > 1 ? argv[1] : QUENDAL_EXE;
  std::wstring floor = argc > 2 ? argv[2] : FLOOR_EXE;
  const std::wstring programs[2] = {quendal, floor};

  std::vector<Sample> samples[2];
  for (const std::wstring& program : programs) {
    Sample warmUp;
    if (!RunOnce(program, warmUp)) return 1;
  }
  for (int run = 0; run < kRunsEach; ++run) {
    for (int which = 0; which < 2; ++which) {
      Sample sample;
      if (!RunOnce(programs[which], sample)) return 1;
      samples[which].push_back(sample);
    }
  }
  Summary summary[2];
  for (int which = 0; which < 2; ++which) {
    std::vector<double> paint;
    std::vector<SIZE_T> workingSet, pagefile;
    for (const Sample& sample : samples[which]) {
      paint.push_back(sample.paintMs);
      workingSet.push_back(sample.peakWorkingSet);
      pagefile.push_back(sample.peakPagefile);
    }
    summary[which] = {Median(paint), static_cast<double>(Median(workingSet)) / kMiB,
                      static_cast<double>(Median(pagefile)) / kMiB};
  }
  const Summary& q = summary[0];
  const Summary& f = summary[1];
  std::printf("Start-up, median of %d runs each (under Wine)\n\n", kRunsEach);
  std::printf("%-28s %12s %12s %8s %8s\n", "", "Quendal.exe", "floor", "ratio", "target");
  auto row = [](const char* name, double quendalValue, double floorValue, const char* unit) {
    double ratio = quendalValue / floorValue;
    std::printf("%-28s %9.1f %-2s %9.1f %-2s %8.2f %7s%s\n", name, quendalValue, unit, floorValue, unit, ratio,
                "<= 1.2", ratio <= kTarget ? "" : "  MISSED");
  };
  row("start to first paint", q.paintMs, f.paintMs, "ms");
  row("peak working set", q.peakWorkingSetMiB, f.peakWorkingSetMiB, "MB");
  row("peak pagefile usage", q.peakPagefileMiB, f.peakPagefileMiB, "MB");
  return 0;
}
