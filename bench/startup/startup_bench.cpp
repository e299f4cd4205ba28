// Start-up benchmark: starts Quendal.exe and the floor program (the smallest
// dialog program, built the same way) in turn, and prints for each the time
// from start to the first paint of its dialog and its peak memory.
//
// "Painted" means: the program's dialog is visible, the program has taken a
// message sent to it (so it is in its modal loop), and neither the dialog nor
// any of its controls has any part left to paint.
//
// Beside the figures it prints the libraries that Quendal.exe imports (what
// the system loads before the first line of the program runs). A figure
// beyond its target is marked MISSED; then the program ends with
// kExitMissed and a last line naming what missed.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "process_dialog.h"

namespace {

constexpr int kRunsEach = 15;
constexpr DWORD kStartLimitMs = 20000;
constexpr DWORD kEndLimitMs = 10000;
constexpr UINT kAnswerLimitMs = 1000;
// Targets, as ratios to the floor program's median.
constexpr double kPaintTarget = 1.05;
constexpr double kWorkingSetTarget = 1.1;
constexpr double kPagefileTarget = 1.2;
constexpr double kMiB = 1024.0 * 1024.0;

// Exit codes: 0 every figure within its target; kExitFailed a program did
// not start or showed no painted dialog; kExitMissed a figure missed.
constexpr int kExitFailed = 1;
constexpr int kExitMissed = 2;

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

// The names of the libraries a program file imports, in the order of its
// import table; empty when the file cannot be read as a PE image.
std::vector<std::string> ImportedLibraries(const std::wstring& path) {
  std::vector<char> bytes;
  if (FILE* file = _wfopen(path.c_str(), L"rb")) {
    char block[4096];
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;) bytes.insert(bytes.end(), block, block + got);
    std::fclose(file);
  }
  auto fits = [&](std::size_t offset, std::size_t size) { return offset <= bytes.size() && size <= bytes.size() - offset; };
  auto read = [&](std::size_t offset, auto& value) {
    if (!fits(offset, sizeof value)) return false;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return true;
  };
  std::vector<std::string> names;
  IMAGE_DOS_HEADER dos{};
  DWORD signature = 0;
  IMAGE_FILE_HEADER header{};
  if (!read(0, dos) || dos.e_magic != IMAGE_DOS_SIGNATURE || !read(dos.e_lfanew, signature) ||
      signature != IMAGE_NT_SIGNATURE || !read(dos.e_lfanew + sizeof signature, header)) {
    return names;
  }
  const std::size_t optional = dos.e_lfanew + sizeof signature + sizeof header;
  WORD magic = 0;
  if (!read(optional, magic)) return names;
  IMAGE_DATA_DIRECTORY imports{};
  const std::size_t directories = magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC
                                      ? offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory)
                                      : offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory);
  if (!read(optional + directories + IMAGE_DIRECTORY_ENTRY_IMPORT * sizeof imports, imports)) return names;
  // Where an address of the loaded image lies in the file.
  const std::size_t sections = optional + header.SizeOfOptionalHeader;
  auto fileOffset = [&](DWORD rva, std::size_t& offset) {
    for (WORD index = 0; index < header.NumberOfSections; ++index) {
      IMAGE_SECTION_HEADER section{};
      if (!read(sections + index * sizeof section, section)) return false;
      if (rva >= section.VirtualAddress && rva < section.VirtualAddress + section.SizeOfRawData) {
        offset = section.PointerToRawData + (rva - section.VirtualAddress);
        return true;
      }
    }
    return false;
  };
  std::size_t entry = 0;
  if (imports.VirtualAddress == 0 || !fileOffset(imports.VirtualAddress, entry)) return names;
  for (IMAGE_IMPORT_DESCRIPTOR descriptor{}; read(entry, descriptor) && descriptor.Name != 0;
       entry += sizeof descriptor) {
    std::size_t name = 0;
    if (!fileOffset(descriptor.Name, name) || !fits(name, 1)) break;
    names.emplace_back(bytes.data() + name, strnlen(bytes.data() + name, bytes.size() - name));
  }
  return names;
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
    if (!RunOnce(program, warmUp)) return kExitFailed;
  }
  for (int run = 0; run < kRunsEach; ++run) {
    for (int which = 0; which < 2; ++which) {
      Sample sample;
      if (!RunOnce(programs[which], sample)) return kExitFailed;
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
  std::string missed;
  auto row = [&missed](const char* name, double quendalValue, double floorValue, const char* unit, double target) {
    const double ratio = quendalValue / floorValue;
    const bool within = ratio <= target;
    std::printf("%-28s %9.1f %-2s %9.1f %-2s %8.2f   <= %.2f%s\n", name, quendalValue, unit, floorValue, unit, ratio,
                target, within ? "" : "  MISSED");
    if (!within) {
      char what[128];
      std::snprintf(what, sizeof what, "%s%s %.2f > %.2f", missed.empty() ? "" : ", ", name, ratio, target);
      missed += what;
    }
  };
  row("start to first paint", q.paintMs, f.paintMs, "ms", kPaintTarget);
  row("peak working set", q.peakWorkingSetMiB, f.peakWorkingSetMiB, "MB", kWorkingSetTarget);
  row("peak pagefile usage", q.peakPagefileMiB, f.peakPagefileMiB, "MB", kPagefileTarget);

  std::printf("\nQuendal.exe imports:");
  for (const std::string& library : ImportedLibraries(quendal)) std::printf(" %s", library.c_str());
  std::printf("\n");
  if (!missed.empty()) {
    std::printf("MISSED: %s\n", missed.c_str());
    return kExitMissed;
  }
  return 0;
}
