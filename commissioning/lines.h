// Commissioning on many lines at once: the interface chips of one bridge and
// of several bridges, each chip with its own DALI bus, worked in parallel.
//
// Each line runs the single-line function of commissioning.h or
// installation_work.h on a thread of its own, unchanged: its result keeps
// that function's contract (it tells what the gear of that line hold, after
// any ending). The lines of one bridge share its USB link and I2C bus: the
// device link gives each report exchange the bridge's turn (i2c.h), so their
// frames interleave there exchange by exchange while every DALI bus
// transfers its own frame. A line spends nearly all its time waiting for
// its bus (a frame lasts 30 to 40 ms; its exchanges take about 6 ms of the
// link), so four lines on one bridge keep the link busy well under all the
// time and finish close to the time of one. Bridges do not wait for each
// other at all.
//
// A thread per line rather than one thread per bridge that multiplexes its
// chips: the commissioning work is a sequence of decisions on answers, and
// written as plain blocking functions it stays readable and is the same
// code for one line and for many.
//
// Every function here:
//  - blocks until every line's work is over;
//  - tells progress through LinesControl::progress: each line's own
//    progress as its function tells it, and the count of lines finished,
//    one call at a time (the calls come from the lines' threads);
//  - stops every line between frames when LinesControl::cancel is set; each
//    line then leaves its bus clean (TERMINATE) and says what was done;
//  - lets one line's failure (a chip gone quiet, a bridge unplugged) end
//    that line only: its result says so, the other lines go on.
// The results come in the order of the lines given. No other work may use
// the same chips meanwhile; other chips of the same bridges may be used by
// other threads through the device link.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "commissioning.h"
#include "installation_work.h"
#include "utf8.h"

namespace quendal {

// One DALI line: an interface chip on a bridge.
struct Line {
  DaliBusAddress bus;        // the bridge's handle and the chip (8-bit write form)
  std::string bridgeSerial;  // the bridge's serial number, to name the line
  // Where another bridge on this computer reports the same serial: this
  // bridge's place among the bridges found (1 = first), so that the lines of
  // the two get different names; 0 where the serial alone names the bridge.
  unsigned bridgeNumber = 0;
  std::uint8_t Chip() const { return static_cast<std::uint8_t>(bus.chip >> 1); }  // 7-bit
};

struct LineProgress {
  std::size_t line = 0;          // index into the lines given
  WorkProgress progress;         // that line's progress, as its work told it
  bool finished = false;         // that line's work has just ended (progress is its last)
  std::size_t linesFinished = 0; // lines whose work has ended, of
  std::size_t lines = 0;         // all lines
};
using LineProgressCallback = std::function<void(const LineProgress&)>;

// Hooks on the lines' threads, for tests that run the lines on the virtual
// installation's timelines (brenlink_sim.h) so that every run is the same.
struct LineThreadHooks {
  std::function<void(std::size_t lines)> starting;  // on the calling thread, before any line starts
  std::function<void(std::size_t line)> entered;    // first on each line's thread
  std::function<void()> leaving;                    // last on each line's thread
};

struct LinesControl {
  LineProgressCallback progress;              // may be empty
  const std::atomic<bool>* cancel = nullptr;  // null: the work cannot be cancelled
  LineThreadHooks threads;                    // all empty: the default hooks below
};

// The hooks RunOnLines takes when a caller's LinesControl::threads are all
// empty: the seam for tests of a front end that runs lines itself (the
// Installation window), so that its lines, too, can run on timelines. None
// by default. Gives the hooks that were in place. Any thread; a change
// takes effect at the next RunOnLines.
LineThreadHooks SetDefaultLineThreadHooks(LineThreadHooks hooks);

template <class Result>
struct LineResult {
  Line line;
  Result result;
};

// Runs `work` for every line, each on a thread of its own, and gives every
// line's result in the order given. `work` gets the line and the control to
// pass on to a commissioning function (its progress goes to
// LinesControl::progress, its cancel is LinesControl::cancel). A `work` that
// throws (anything) ends its line as kLinkFailed with the exception's text;
// a progress callback that throws on a line's last call ("finished") is
// ignored, its line's result stands; nothing is thrown from here.
template <class Result>
std::vector<LineResult<Result>> RunOnLines(const std::vector<Line>& lines,
                                           const std::function<Result(const Line&, const WorkControl&)>& work,
                                           const LinesControl& control = {});

// The commissioning functions on many lines, as their single-line forms.
std::vector<LineResult<AddressingResult>> AddressLines(const std::vector<Line>& lines,
                                                       const AddressingRequest& request,
                                                       const LinesControl& control = {});
std::vector<LineResult<CheckResult>> CheckLines(const std::vector<Line>& lines, bool repair,
                                                const LinesControl& control = {});
std::vector<LineResult<InventoryResult>> InventoryLines(const std::vector<Line>& lines, InventoryDepth depth,
                                                        const LinesControl& control = {});
// Reads every line in full for the installation file (save and diff).
std::vector<LineResult<BusReadResult>> ReadLines(const std::vector<Line>& lines, const LinesControl& control = {});
// Restores every line from its bus in `file`. A line the file holds no bus
// for, or whose bus the file cannot tell apart from another line's (see
// LinesTheFileCannotTellApart), is refused (kRefused, nothing sent) and says so.
std::vector<LineResult<RestoreResult>> RestoreLines(const std::vector<Line>& lines, const InstallationFile& file,
                                                    const RestoreRequest& request, const LinesControl& control = {});

// "SERIAL chip 0x20", to name a line in messages and lists; "SERIAL
// (bridge 2) chip 0x20" for a line with a bridge number.
std::wstring DescribeLine(const Line& line);

// The Line::bridgeNumber of the bridge at `index` of `serials`, the serials
// of every bridge found in their order: index + 1 where another of them is
// the same, else 0.
unsigned TwinBridgeNumber(const std::vector<std::string>& serials, std::size_t index);

// The installation file names a bus by its bridge's serial and its chip:
// where two of `lines` lie on different bridges of one serial, the file
// cannot tell their buses apart. Gives why in words, or "" when it can.
std::wstring LinesTheFileCannotTellApart(const std::vector<Line>& lines);

namespace lines_detail {
// Runs `one(line index, control)` on a thread per line; see RunOnLines.
void RunThreads(std::size_t count, const std::function<void(std::size_t, const WorkControl&)>& one,
                const LinesControl& control);

// A line's result when its work threw `what`.
template <class Result>
Result Stopped(const std::string& what) {
  Result result{};
  result.end = WorkEnd::kLinkFailed;
  result.message = L"the work on this line stopped: " + WideFromUtf8(what);
  return result;
}
}  // namespace lines_detail

template <class Result>
std::vector<LineResult<Result>> RunOnLines(const std::vector<Line>& lines,
                                           const std::function<Result(const Line&, const WorkControl&)>& work,
                                           const LinesControl& control) {
  std::vector<LineResult<Result>> results(lines.size());
  lines_detail::RunThreads(
      lines.size(),
      [&](std::size_t index, const WorkControl& lineControl) {
        results[index].line = lines[index];
        try {
          results[index].result = work(lines[index], lineControl);
        } catch (const std::exception& error) {
          results[index].result = lines_detail::Stopped<Result>(error.what());
        } catch (...) {
          results[index].result = lines_detail::Stopped<Result>("an error of unknown kind");
        }
      },
      control);
  return results;
}

}  // namespace quendal
