/*
 * Runs one blocking commissioning job per DALI line in parallel and waits for them all. The
 * wrappers at the end bind their request into a lambda and hand it to RunOnLines, which stores
 * each result under its line's index and leaves the threading to RunThreads. The lines share the
 * progress callback, the cancel flag and the hooks; a mutex puts the progress calls in sequence.
 * Restoring first checks that bridge serial and chip name one bus without doubt, and refuses the
 * line otherwise.
 */
#include "lines.h"

#include <algorithm>
#include <mutex>
#include <system_error>
#include <thread>

#include "utf8.h"

namespace quendal {

namespace {

std::mutex defaultHooksGuard;
LineThreadHooks defaultHooks;

LineThreadHooks HooksFor(const LinesControl& control) {
  const LineThreadHooks& given = control.threads;
  // One hook set is enough for the caller's set to be taken whole; its empty hooks are not filled
  // from the defaults.
  if (given.starting || given.entered || given.leaving) return given;
  std::lock_guard lock(defaultHooksGuard);
  return defaultHooks;
}

}  // namespace

LineThreadHooks SetDefaultLineThreadHooks(LineThreadHooks hooks) {
  std::lock_guard lock(defaultHooksGuard);
  // After the swap the parameter holds the former hooks, so a caller can put them back later.
  std::swap(defaultHooks, hooks);
  return hooks;
}

namespace lines_detail {

// `one` must not throw: an exception leaving a std::thread's function ends the program. RunOnLines
// meets this by catching everything around the work.
void RunThreads(std::size_t count, const std::function<void(std::size_t, const WorkControl&)>& one,
                const LinesControl& control) {
  // A copy taken once, so a change of the defaults during the run does not reach these lines.
  const LineThreadHooks hooks = HooksFor(control);
  // Progress calls come one at a time, whichever line they come from.
  std::mutex told;
  std::size_t finished = 0;
  const auto tell = [&](std::size_t line, const WorkProgress& progress, bool done) {
    // Held during the callback too, so a slow callback holds up every line that reports, and one
    // that waits for another line's progress would deadlock.
    std::lock_guard lock(told);
    if (done) ++finished;
    if (control.progress) control.progress({line, progress, done, finished, count});
  };

  const auto work = [&](std::size_t line) {
    if (hooks.entered) hooks.entered(line);
    // Keeps the line's latest progress for the finishing call; it stays default-constructed if the
    // work never reports.
    WorkProgress last;
    WorkControl lineControl;
    lineControl.cancel = control.cancel;
    lineControl.progress = [&](const WorkProgress& progress) {
      last = progress;
      tell(line, progress, false);
    };
    one(line, lineControl);
    // The line's work is over and its result kept: a callback that throws
    // now cannot change what the gear hold, and must not end the program
    // from this thread.
    try {
      tell(line, last, true);
    } catch (...) {
    }
    if (hooks.leaving) hooks.leaving();
  };

  if (hooks.starting) hooks.starting(count);
  std::vector<std::thread> threads;
  std::vector<std::size_t> withoutThread;
  // With the room taken beforehand, emplace_back never reallocates, which could throw bad_alloc
  // past the catch below while started threads are still joinable.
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
  // These lines run one after another, with the same hooks and progress calls as the threaded
  // ones.
  for (std::size_t line : withoutThread) work(line);
  // The threads use this function's locals by reference, so none may outlive it.
  for (std::thread& thread : threads) thread.join();
}

}  // namespace lines_detail

namespace {

// A line of `lines` on another bridge of `line`'s serial, or null.
const Line* TwinOf(const Line& line, const std::vector<Line>& lines) {
  for (const Line& other : lines) {
    // Chips on one bridge share its handle and are no twins; for the same reason a line never
    // matches itself.
    if (other.bridgeSerial == line.bridgeSerial && other.bus.bridge != line.bus.bridge) return &other;
  }
  return nullptr;
}

std::wstring CannotTellApart(const Line& line, const Line& twin) {
  return L"two bridges report the serial " + WideFromUtf8(line.bridgeSerial) +
         L", and the installation file names a bus by its bridge's serial: it cannot tell their buses apart (" +
         DescribeLine(line) + L", " + DescribeLine(twin) +
         L"); attach one of them at a time, or give them different serials";
}

}  // namespace

std::wstring DescribeLine(const Line& line) {
  static constexpr wchar_t kHex[] = L"0123456789ABCDEF";
  const std::uint8_t chip = line.Chip();
  const std::wstring bridge = line.bridgeNumber == 0 ? std::wstring()
                                                     : L" (bridge " + std::to_wstring(line.bridgeNumber) + L")";
  return WideFromUtf8(line.bridgeSerial) + bridge + L" chip 0x" + kHex[chip >> 4] + kHex[chip & 0x0F];
}

unsigned TwinBridgeNumber(const std::vector<std::string>& serials, std::size_t index) {
  // The count includes the bridge itself, hence more than 1. For serials A, B, A, index 2 gives 3
  // and index 1 gives 0. An index out of range throws std::out_of_range.
  const auto same = std::count(serials.begin(), serials.end(), serials.at(index));
  return same > 1 ? static_cast<unsigned>(index + 1) : 0;
}

std::wstring LinesTheFileCannotTellApart(const std::vector<Line>& lines) {
  for (const Line& line : lines) {
    // Tells of the first pair found only.
    if (const Line* twin = TwinOf(line, lines)) return CannotTellApart(line, *twin);
  }
  return {};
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
        // Comes before the search because both twins could match the same bus of the file. The
        // test is symmetric, so both are refused while other lines go on.
        if (const Line* twin = TwinOf(line, lines)) {
          RestoreResult refused;
          refused.end = WorkEnd::kRefused;
          refused.message = CannotTellApart(line, *twin);
          return refused;
        }
        for (const InstalledBus& bus : file.buses) {
          // Both sides are compared in 7-bit form: a bus.chip of 0x40 looks for chip 0x20. The
          // first match is taken.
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
