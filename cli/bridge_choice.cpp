#include "bridge_choice.h"

#include <algorithm>
#include <ostream>

#include "chip.h"
#include "i2c.h"
#include "scan.h"

namespace quendal::cli {

namespace {

using Json = nlohmann::ordered_json;

inline constexpr unsigned kProgressBarWidth = 30;
// The command line keeps no table of bridges of its own: it lists every
// bridge the library reports that discovery believes.
inline constexpr std::size_t kBridgeRoom = kMaxBelievedBridgeCount;

bool Has(const std::vector<std::string>& values, const std::string& value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

}  // namespace

std::string SerialOf(const FoundBridge& bridge) {
  const std::string label = Narrow(bridge.label);
  const std::size_t mark = label.find("SN: ");
  return mark == std::string::npos ? label : label.substr(mark + 4);
}

const FoundBridge* ChooseBridge(const Discovery& found, const std::string& serial, Failure& failure) {
  std::vector<const FoundBridge*> matching;
  std::string serials;
  for (const FoundBridge& bridge : found.listed) {
    serials += (serials.empty() ? "" : ", ") + SerialOf(bridge);
    if (serial.empty() || SerialOf(bridge) == serial) matching.push_back(&bridge);
  }
  if (matching.size() == 1) return matching.front();
  if (found.listed.empty()) {
    failure = {kExitNothingFound, "no bridge found"};
  } else if (matching.empty()) {
    failure = {kExitNothingFound, "no bridge with serial " + serial + " (found: " + serials + ")"};
  } else if (serial.empty()) {
    failure = {kExitBadUsage, "several bridges are attached; choose one with --bridge (" + serials + ")"};
  } else {
    std::string list;
    for (std::size_t n = 0; n < found.listed.size(); ++n) {
      if (SerialOf(found.listed[n]) != serial) continue;
      list += (list.empty() ? "" : ", ") + std::string("bridge ") + std::to_string(n + 1) + " of " +
              std::to_string(found.listed.size()) + ": " + Narrow(found.listed[n].label);
    }
    failure = {kExitBadUsage, "--bridge " + serial + " is ambiguous: " + std::to_string(matching.size()) +
                                  " bridges have that serial (" + list + "); attach only one of them"};
  }
  return nullptr;
}

std::optional<Bus> OpenBus(const Common& common, Failure& failure) {
  std::optional<unsigned> chip;
  if (!common.Chip().empty()) {
    chip = ParseChip(common.Chip());
    if (!chip) {
      failure = {kExitBadUsage, "--chip " + common.Chip() + ": " + kChipAsked};
      return std::nullopt;
    }
  }
  const Discovery found = DiscoverBridges(kBridgeRoom);
  Bus bus;
  bus.openAll = found.openAll;
  const FoundBridge* chosen = ChooseBridge(found, common.Bridge(), failure);
  if (!chosen) {
    CloseBridges(found.openAll);
    return std::nullopt;
  }
  bus.serial = SerialOf(*chosen);
  bus.address.bridge = chosen->handle;
  if (chip) {
    if (!ProbeAddress(chosen->handle, static_cast<std::uint8_t>(*chip << 1 | kI2cReadBit))) {
      failure = {kExitNothingFound, "no interface chip answers at I2C address " + Hex(*chip, 2)};
      CloseBridges(found.openAll);
      return std::nullopt;
    }
  } else {
    std::vector<unsigned> chips;
    ScanI2cAddresses(chosen->handle, [&](std::uint8_t address, bool answered) {
      if (answered) chips.push_back(address);
    });
    if (chips.size() != 1) {
      std::string list;
      for (unsigned one : chips) list += (list.empty() ? "" : ", ") + Hex(one, 2);
      failure = chips.empty() ? Failure{kExitNothingFound, "no interface chip on bridge " + bus.serial}
                              : Failure{kExitBadUsage, "several interface chips answer; choose one with --chip (" +
                                                           list + ")"};
      CloseBridges(found.openAll);
      return std::nullopt;
    }
    chip = chips.front();
  }
  bus.chip7 = *chip;
  bus.address.chip = static_cast<std::uint8_t>(*chip << 1);
  return bus;
}

ProgressCallback ProgressBar(std::ostream& err, bool terminal) {
  if (!terminal) return {};
  return [&err](const WorkProgress& progress) {
    std::string line = "\r" + Narrow(PhaseName(progress.phase)) + " ";
    if (progress.total > 0) {
      const unsigned filled = progress.done * kProgressBarWidth / progress.total;
      line += "[" + std::string(filled, '#') + std::string(kProgressBarWidth - filled, '.') + "] ";
      line += std::to_string(progress.done) + "/" + std::to_string(progress.total);
    } else {
      line += std::to_string(progress.done);
    }
    err << line << "\x1b[K" << std::flush;
  };
}

std::optional<OpenedLines> OpenLines(const Common& common, Failure& failure) {
  const bool allChips = Has(common.chips, kAllLines);
  std::vector<unsigned> named;
  for (const std::string& text : common.chips) {
    if (text == kAllLines) continue;
    const std::optional<unsigned> chip = ParseChip(text);
    if (!chip) {
      failure = {kExitBadUsage, "--chip " + text + ": " + kChipAsked + ", or all"};
      return std::nullopt;
    }
    if (std::find(named.begin(), named.end(), *chip) == named.end()) named.push_back(*chip);
  }
  const Discovery found = DiscoverBridges(kBridgeRoom);
  OpenedLines opened;
  opened.openAll = found.openAll;
  const auto fail = [&](Failure why) {
    failure = std::move(why);
    CloseBridges(found.openAll);
    return std::nullopt;
  };
  std::vector<const FoundBridge*> bridges;
  if (Has(common.bridges, kAllLines) || (common.bridges.empty() && allChips)) {
    for (const FoundBridge& bridge : found.listed) bridges.push_back(&bridge);
    if (bridges.empty()) return fail({kExitNothingFound, "no bridge found"});
  } else {
    const std::vector<std::string> serials = common.bridges.empty() ? std::vector<std::string>{""} : common.bridges;
    for (const std::string& serial : serials) {
      const FoundBridge* chosen = ChooseBridge(found, serial, failure);
      if (!chosen) return fail(failure);
      if (std::find(bridges.begin(), bridges.end(), chosen) == bridges.end()) bridges.push_back(chosen);
    }
  }
  std::vector<std::string> serials;
  for (const FoundBridge& bridge : found.listed) serials.push_back(SerialOf(bridge));
  for (const FoundBridge* bridge : bridges) {
    const std::string serial = SerialOf(*bridge);
    const unsigned bridgeNumber = TwinBridgeNumber(serials, static_cast<std::size_t>(bridge - found.listed.data()));
    std::vector<unsigned> chips = named;
    if (allChips || named.empty()) {
      std::vector<unsigned> answering;
      ScanI2cAddresses(bridge->handle, [&](std::uint8_t address, bool answered) {
        if (answered) answering.push_back(address);
      });
      if (!allChips && answering.size() != 1) {
        std::string list;
        for (unsigned one : answering) list += (list.empty() ? "" : ", ") + Hex(one, 2);
        return fail(answering.empty()
                        ? Failure{kExitNothingFound, "no interface chip on bridge " + serial}
                        : Failure{kExitBadUsage, "several interface chips answer on bridge " + serial +
                                                     "; choose with --chip (" + list + ") or give --chip all"});
      }
      for (unsigned one : answering) {
        if (std::find(chips.begin(), chips.end(), one) == chips.end()) chips.push_back(one);
      }
    } else {
      for (unsigned chip : named) {
        if (!ProbeAddress(bridge->handle, static_cast<std::uint8_t>(chip << 1 | kI2cReadBit))) {
          return fail({kExitNothingFound,
                       "no interface chip answers at I2C address " + Hex(chip, 2) + " on bridge " + serial});
        }
      }
    }
    std::sort(chips.begin(), chips.end());
    for (unsigned chip : chips) {
      opened.lines.push_back({{bridge->handle, static_cast<std::uint8_t>(chip << 1)}, serial, bridgeNumber});
    }
  }
  if (opened.lines.empty()) return fail({kExitNothingFound, "no interface chip on any bridge chosen"});
  return opened;
}

LineProgressCallback LinesProgressBar(std::ostream& err, bool terminal, const std::vector<Line>& lines) {
  if (!terminal) return {};
  return [&err, &lines](const LineProgress& progress) {
    std::string line = "\r" + std::to_string(progress.linesFinished) + "/" + std::to_string(progress.lines) +
                       " lines done; " + Narrow(DescribeLine(lines[progress.line])) + " " +
                       Narrow(PhaseName(progress.progress.phase)) + " " + std::to_string(progress.progress.done);
    if (progress.progress.total > 0) line += "/" + std::to_string(progress.progress.total);
    err << line << "\x1b[K" << std::flush;
  };
}

CommandOutcome LinesOutcome(const std::vector<std::pair<Line, CommandOutcome>>& outcomes) {
  const std::string rowsKey = outcomes.empty() ? std::string() : outcomes.front().second.rowsKey;
  Json rows = Json::array(), lines = Json::array();
  std::vector<int> codes;
  std::size_t done = 0;
  std::string messages;
  // Bridges of one serial: every line also gives its bridge's place, so each row says which.
  const bool twins = std::any_of(outcomes.begin(), outcomes.end(),
                                 [](const auto& one) { return one.first.bridgeNumber != 0; });
  for (const auto& [line, outcome] : outcomes) {
    Json where = {{"bridge", line.bridgeSerial}};
    if (twins) where["bridgeNumber"] = line.bridgeNumber == 0 ? Json() : Json(line.bridgeNumber);
    where["chip"] = Hex(line.Chip(), 2);
    Json fields = where;
    for (const auto& [key, value] : outcome.result.items()) {
      if (key != rowsKey) {
        fields[key] = value;
        continue;
      }
      for (const Json& row : value) {
        Json located = where;
        for (const auto& [column, cell] : row.items()) located[column] = cell;
        rows.push_back(located);
      }
    }
    if (fields.value("result", "") == "done") ++done;
    if (fields.contains("message")) {
      messages += (messages.empty() ? "" : "; ") + Narrow(DescribeLine(line)) + ": " +
                  fields["message"].get<std::string>();
    }
    lines.push_back(fields);
    codes.push_back(outcome.code);
  }
  Json result;
  result["result"] = done == outcomes.size() ? std::string("done")
                                             : "done on " + std::to_string(done) + " of " +
                                                   std::to_string(outcomes.size()) + " lines";
  if (!messages.empty()) result["message"] = messages;
  result["lines"] = lines;
  if (rowsKey.empty()) return {result, "lines", ExitCodeOfLines(codes)};
  result[rowsKey] = rows;
  return {result, rowsKey, ExitCodeOfLines(codes)};
}

CommandOutcome Merged(Json result, CommandOutcome outcome) {
  for (const auto& [key, value] : outcome.result.items()) result[key] = value;
  outcome.result = std::move(result);
  return outcome;
}

CommandOutcome ListBridges() {
  const Discovery found = DiscoverBridges(kBridgeRoom);
  Json result;
  result["bridges"] = Json::array();
  for (const FoundBridge& bridge : found.listed) {
    const std::string label = Narrow(bridge.label);
    result["bridges"].push_back({{"model", label.substr(0, label.find(" SN: "))}, {"serial", SerialOf(bridge)}});
  }
  CloseBridges(found.openAll);
  return {result, "bridges", found.listed.empty() ? kExitNothingFound : kExitDone};
}

std::optional<CommandOutcome> ScanChips(const std::string& serial, Failure& failure) {
  const Discovery found = DiscoverBridges(kBridgeRoom);
  const FoundBridge* chosen = ChooseBridge(found, serial, failure);
  if (!chosen) {
    CloseBridges(found.openAll);
    return std::nullopt;
  }
  Json result;
  result["bridge"] = SerialOf(*chosen);
  result["chips"] = Json::array();
  ScanI2cAddresses(chosen->handle, [&](std::uint8_t chip, bool answered) {
    if (answered) result["chips"].push_back({{"address", Hex(chip, 2)}, {"address8bit", Hex(chip << 1, 2)}});
  });
  CloseBridges(found.openAll);
  const int code = result["chips"].empty() ? kExitNothingFound : kExitDone;
  return CommandOutcome{result, "chips", code};
}

}  // namespace quendal::cli
