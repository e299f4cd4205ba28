#include "lines.h"

#include <mutex>
#include <system_error>
#include <thread>

#include "utf8.h"

namespace quendal {

namespace lines_detail {

void RunThreads(std::size_t count, const std::function<void(std::size_t, const WorkControl&)>& one,
                const LinesControl& control) {
  // Progress calls come one at a time, whichever line they come from.
  std::mutex told;
  std::size_t finished = 0;
  const auto tell = [&](std::size_t line, const WorkProgress& progress, bool done) {
    std::lock_guard lock(told);
    if (done) ++finished;
    if (control.progress) control.progress({line, progress, done, finished, count});
  };

  const auto work = [&](std::size_t line) {
    if (control.threads.entered) control.threads.entered(line);
    WorkProgress last;
    WorkControl lineControl;
    lineControl.cancel = control.cancel;
    lineControl.progress = [&](const WorkProgress& progress) {
      last = progress;
      tell(line, progress, false);
    };
    one(line, lineControl);
    tell(line, last, true);
    if (control.threads.leaving) control.threads.leaving();
  };

  if (control.threads.starting) control.threads.starting(count);
  std::vector<std::thread> threads;
  std::vector<std::size_t> withoutThread;
  threads.reserve(count);
  for (std::size_t line = 0; line < count; ++line) {
    try {
      threads.emplace_back(work, line);
    } catch (const std::system_error&) {
      // The system gives no more threads: this line runs on the calling
      // thread once the others are under way, so its work is still done.
      withoutThread.push_back(line);
    }
  }
  for (std::size_t line : withoutThread) work(line);
  for (std::thread& thread : threads) thread.join();
}

}  // namespace lines_detail

std::wstring DescribeLine(const Line& line) {
  static constexpr wchar_t kHex[] = L"0123456789ABCDEF";
  const std::uint8_t chip = line.Chip();
  return WideFromUtf8(line.bridgeSerial) + L" chip 0x" + kHex[chip >> 4] +
         kHex[chip & 0x0F];
}

std::vector<LineResult<AddressingResult>> AddressLines(const std::vector<Line>& lines,
                                                       const AddressingRequest& request,
                                                       const LinesControl& control) {
  return RunOnLines<AddressingResult>(
      lines, [&](const Line& line, const WorkControl& work) { return AddressGear(line.bus, request, work); },
      control);
}

std::vector<LineResult<CheckResult>> CheckLines(const std::vector<Line>& lines, bool repair,
                                                const LinesControl& control) {
  return RunOnLines<CheckResult>(
      lines, [&](const Line& line, const WorkControl& work) { return CheckAddresses(line.bus, repair, work); },
      control);
}

std::vector<LineResult<InventoryResult>> InventoryLines(const std::vector<Line>& lines, InventoryDepth depth,
                                                        const LinesControl& control) {
  return RunOnLines<InventoryResult>(
      lines, [&](const Line& line, const WorkControl& work) { return TakeInventory(line.bus, depth, work); },
      control);
}

std::vector<LineResult<BusReadResult>> ReadLines(const std::vector<Line>& lines, const LinesControl& control) {
  return RunOnLines<BusReadResult>(
      lines,
      [](const Line& line, const WorkControl& work) {
        return ReadInstalledBus(line.bus, line.bridgeSerial, line.Chip(), work);
      },
      control);
}

std::vector<LineResult<RestoreResult>> RestoreLines(const std::vector<Line>& lines, const InstallationFile& file,
                                                    const RestoreRequest& request, const LinesControl& control) {
  return RunOnLines<RestoreResult>(
      lines,
      [&](const Line& line, const WorkControl& work) {
        for (const InstalledBus& bus : file.buses) {
          if (bus.bridge == line.bridgeSerial && bus.chip == line.Chip()) {
            return RestoreInstalledBus(line.bus, bus, request, work);
          }
        }
        RestoreResult refused;
        refused.end = WorkEnd::kRefused;
        refused.message = L"the installation file holds no bus of " + DescribeLine(line);
        return refused;
      },
      control);
}

}  // namespace quendal
