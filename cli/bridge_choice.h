// Choosing the bridges and chips a command works on, by the common
// options, and the forms of the work on several lines at once.
#pragma once

#include <iosfwd>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commissioning.h"
#include "discovery.h"
#include "exit_codes.h"
#include "lines.h"
#include "output.h"

namespace quendal::cli {

// --bridge all, --chip all: every bridge found, every chip found.
inline constexpr const char* kAllLines = "all";

// A failure the user must hear of, with the exit code it gives.
struct Failure {
  int code = kExitDone;
  std::string message;
};

// What every command shares.
struct Common {
  std::vector<std::string> bridges;  // serials, or "all"
  std::vector<std::string> chips;    // 7-bit addresses in hex, or "all"
  std::string format = "text";
  std::string Bridge() const { return bridges.empty() ? std::string() : bridges.front(); }
  std::string Chip() const { return chips.empty() ? std::string() : chips.front(); }
  // Several lines asked for: several values or "all" in either option.
  bool ManyLines() const {
    const auto many = [](const std::vector<std::string>& values) {
      return values.size() > 1 || std::find(values.begin(), values.end(), kAllLines) != values.end();
    };
    return many(bridges) || many(chips);
  }
};

struct Bus {
  DaliBusAddress address;
  BridgeHandle openAll = nullptr;
  std::string serial;
  unsigned chip7 = 0;
};

// The serial in a bridge's label "Brennik-B SN: SIM00001".
std::string SerialOf(const FoundBridge& bridge);

// The bridge whose serial is exactly `serial`, or the only one when none is
// named; otherwise none, and `failure` says why and lists the bridges.
const FoundBridge* ChooseBridge(const Discovery& found, const std::string& serial, Failure& failure);

// Finds the bridge and the chip, by the options or because there is only
// one, and keeps every bridge open (close them with `openAll`). None, with
// `failure` saying why, when the options name none or several.
std::optional<Bus> OpenBus(const Common& common, Failure& failure);

// Lines chosen by --bridge and --chip with several values or "all".
struct OpenedLines {
  std::vector<Line> lines;
  BridgeHandle openAll = nullptr;
};

// Every line the options name: each bridge named (or every bridge for
// "all", or for --chip all without --bridge; the only one when none is
// named), and on each of them every chip named (or every chip found for
// "all"; the only one when none is named). A chip named must answer on
// every bridge chosen. None, with `failure` saying why, otherwise.
std::optional<OpenedLines> OpenLines(const Common& common, Failure& failure);

// A progress bar on standard error, redrawn in place; only on a terminal
// (none otherwise). `err` must outlive the work.
ProgressCallback ProgressBar(std::ostream& err, bool terminal);

// Progress of several lines on standard error, redrawn in place: the lines
// finished and the last line heard from; only on a terminal. `err` and
// `lines` must outlive the work.
LineProgressCallback LinesProgressBar(std::ostream& err, bool terminal, const std::vector<Line>& lines);

// One result of the work on several lines: each line's own fields, with its
// bridge and chip, in "lines"; the rows of every line (the gear), each with
// its line's bridge and chip first; the lines themselves are the rows when
// the work has no rows of its own. The exit code sums up every line's.
CommandOutcome LinesOutcome(const std::vector<std::pair<Line, CommandOutcome>>& outcomes);

// `outcome` with the fields of `result` (the line) first.
CommandOutcome Merged(nlohmann::ordered_json result, CommandOutcome outcome);

// bridges: every bridge found, its model and serial; exit 3 with none.
CommandOutcome ListBridges();

// scan: the chips answering on the bridge `serial` names (or the only one);
// none, with `failure` saying why, when it names none or several.
std::optional<CommandOutcome> ScanChips(const std::string& serial, Failure& failure);

}  // namespace quendal::cli
