#include "cli.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <istream>
#include <optional>
#include <ostream>

#include "chip.h"
#include "commissioning.h"
#include "colour_commands.h"
#include "commissioning_frames.h"
#include "dali.h"
#include "data_commands.h"
#include "discovery.h"
#include "emergency_commands.h"
#include "i2c.h"
#include "installation_commands.h"
#include "inventory_maintenance.h"
#include "lines.h"
#include "output.h"
#include "scan.h"
#include "utf8.h"

namespace quendal::cli {

namespace {

using Json = nlohmann::ordered_json;

inline constexpr unsigned kProgressBarWidth = 30;
inline constexpr unsigned kMaxIdentifySeconds = 3600;
inline constexpr const char* kConfirmation = "yes";
inline constexpr unsigned char kFirstPrintable = 0x20;
inline constexpr unsigned char kDelete = 0x7F;
// --bridge all, --chip all: every bridge found, every chip found.
inline constexpr const char* kAllLines = "all";
// The command line keeps no table of bridges of its own: it lists every
// bridge the library reports that discovery believes.
inline constexpr std::size_t kBridgeRoom = kMaxBelievedBridgeCount;

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// `text` with every byte outside printable ASCII as \xHH, to show an
// argument that is no UTF-8.
std::string Escaped(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= kFirstPrintable && byte < kDelete && c != '\\') {
      shown += c;
      continue;
    }
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\x%02X", byte);
    shown += escape;
  }
  return shown;
}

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
std::string SerialOf(const FoundBridge& bridge) {
  const std::string label = Narrow(bridge.label);
  const std::size_t mark = label.find("SN: ");
  return mark == std::string::npos ? label : label.substr(mark + 4);
}

// The bridge whose serial is exactly `serial`, or the only one when none is
// named; otherwise none, and `failure` says why and lists the bridges.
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

// Finds the bridge and the chip, by the options or because there is only one.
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

// A progress bar on standard error, redrawn in place; only on a terminal.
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

Json RepairsOf(const std::vector<Repair>& repairs) {
  Json list = Json::array();
  for (const Repair& repair : repairs) {
    Json given = Json::array();
    for (auto address : repair.given) given.push_back(address);
    list.push_back({{"what", Narrow(repair.what)}, {"given", given}});
  }
  return list;
}

Json Groups(std::uint16_t groups) {
  Json list = Json::array();
  for (unsigned g = 0; g < kGroupCount; ++g) {
    if (groups & (1u << g)) list.push_back(g);
  }
  return list;
}

// A command by the console's label or its IEC 62386 name.
std::optional<std::uint8_t> CommandByName(const std::string& name, bool query) {
  const std::string upper = Upper(name);
  if (query) {
    for (const DaliCommandEntry& row : DaliQueries()) {
      if (Upper(Narrow(row.label)) == upper) return row.opcode;
    }
  } else {
    for (const DaliCommandEntry& row : DaliCommands()) {
      if (Upper(Narrow(row.label)) == upper) return row.opcode;
    }
  }
  const auto opcode = OpcodeByStandardName(upper);
  if (!opcode) return std::nullopt;
  const bool isQuery = *opcode >= kQueryStatus;
  return isQuery == query ? opcode : std::nullopt;
}

// Addresses whose holder is not known for certain, with why.
Json UnsettledOf(const std::vector<UnsettledAddress>& unsettled) {
  Json list = Json::array();
  for (const UnsettledAddress& open : unsettled) {
    Json one = {{"shortAddress", open.shortAddress}, {"why", Narrow(open.why)}};
    if (open.randomAddress) one["randomAddress"] = Hex(*open.randomAddress, 6);
    list.push_back(one);
  }
  return list;
}

std::string UnsettledText(const std::vector<UnsettledAddress>& unsettled) {
  std::string open;
  for (const UnsettledAddress& one : unsettled) {
    open += (open.empty() ? "" : "; ") + std::string("short address ") + std::to_string(one.shortAddress) + ": " +
            Narrow(one.why);
  }
  return open;
}

// The result of addressing one line: its fields, the gear as rows, its exit code.
CommandOutcome AddressingOutcome(const AddressingResult& addressed, const AddressingRequest& request) {
  Json result = Json::object();
  const bool dryRun = request.dryRun;
  const unsigned from = request.firstAddress, to = request.lastAddress;
  AddReport(result, addressed);
  result["compares"] = addressed.tally.compares;
  result["dryRun"] = dryRun;
  Json unaddressed = Json::array();
  for (std::uint32_t random : addressed.unaddressed) unaddressed.push_back(Hex(random, 6));
  result["unaddressed"] = unaddressed;
  // Addresses several gear still hold, and addresses whose holder is not
  // known for certain (given but not confirmed, or shared).
  result["duplicatesLeft"] = addressed.duplicatesLeft;
  result["unsettled"] = UnsettledOf(addressed.unsettled);
  result["repaired"] = RepairsOf(addressed.repairs);
  result["gear"] = Json::array();
  std::vector<AddressedGear> byAddress = addressed.addressed;
  std::sort(byAddress.begin(), byAddress.end(),
            [](const AddressedGear& a, const AddressedGear& b) { return a.shortAddress < b.shortAddress; });
  for (const AddressedGear& gear : byAddress) {
    Json one = {{"randomAddress", Hex(gear.randomAddress, 6)}, {"shortAddress", gear.shortAddress}};
    // The random address the gear holds now, as the final check read it.
    if (gear.randomAddressNow) one["randomAddressNow"] = Hex(*gear.randomAddressNow, 6);
    result["gear"].push_back(one);
  }
  int code = ExitCodeOf(addressed);
  if (code == kExitDone && addressed.end == WorkEnd::kDone && addressed.addressed.empty() &&
      addressed.unaddressed.empty()) {
    result["message"] = "no gear to address";
    code = kExitNothingFound;
  }
  if (addressed.end == WorkEnd::kDone && !addressed.unaddressed.empty()) {
    result["message"] = std::to_string(addressed.unaddressed.size()) + " gear found no free short address from " +
                        std::to_string(from) + " to " + std::to_string(to) +
                        (dryRun ? " and would keep none" : " and kept none");
  }
  if (addressed.end == WorkEnd::kDone && addressed.unaddressed.empty() && !addressed.unsettled.empty()) {
    result["message"] = "not every address could be settled: " + UnsettledText(addressed.unsettled);
  }
  return {result, "gear", code};
}

// The result of checking one line.
CommandOutcome CheckOutcome(const CheckResult& checked, bool repair) {
  Json result = Json::object();
  AddReport(result, checked);
  Json present = Json::array(), duplicates = Json::array(), unrepaired = Json::array();
  for (auto a : checked.present) present.push_back(a);
  for (auto a : checked.duplicates) duplicates.push_back(a);
  for (auto a : checked.unrepaired) unrepaired.push_back(a);
  result["present"] = present;
  result["duplicates"] = duplicates;
  result["gearWithoutShortAddress"] = checked.unaddressedGearPresent;
  if (repair) {
    result["repaired"] = RepairsOf(checked.repairs);
    result["unrepaired"] = unrepaired;
    result["duplicatesLeft"] = checked.duplicatesLeft;
    result["unsettled"] = UnsettledOf(checked.unsettled);
  }
  if (checked.end == WorkEnd::kDone && !checked.unrepaired.empty()) {
    std::string left;
    for (auto a : checked.unrepaired) left += (left.empty() ? "" : ", ") + std::to_string(a);
    result["message"] = "gear still share short address " + left;
  } else if (checked.end == WorkEnd::kDone && !checked.unsettled.empty()) {
    result["message"] = "not every address could be settled: " + UnsettledText(checked.unsettled);
  }
  int code = ExitCodeOf(checked);
  if (code == kExitDone && checked.present.empty() && checked.duplicates.empty() && !checked.unaddressedGearPresent) {
    code = kExitNothingFound;
  }
  return {result, "", code};
}

// The result of one line's inventory.
CommandOutcome InventoryOutcome(const InventoryResult& taken, bool quick) {
  Json result = Json::object();
  AddReport(result, taken);
  result["gearWithoutShortAddress"] = taken.unaddressedGearPresent;
  result["gear"] = Json::array();
  for (const GearRecord& gear : taken.gear) result["gear"].push_back(InventoryRow(gear, !quick));
  int code = ExitCodeOf(taken);
  if (code == kExitDone && taken.gear.empty() && !taken.unaddressedGearPresent) code = kExitNothingFound;
  return {result, "gear", code};
}

// `outcome`'s fields after those `result` holds (the line).
CommandOutcome Merged(Json result, CommandOutcome outcome) {
  for (const auto& [key, value] : outcome.result.items()) result[key] = value;
  outcome.result = std::move(result);
  return outcome;
}

// Lines chosen by --bridge and --chip with several values or "all".
struct OpenedLines {
  std::vector<Line> lines;
  BridgeHandle openAll = nullptr;
};

bool Has(const std::vector<std::string>& values, const std::string& value) {
  return std::find(values.begin(), values.end(), value) != values.end();
}

// Every line the options name: each bridge named (or every bridge for
// "all", or for --chip all without --bridge; the only one when none is
// named), and on each of them every chip named (or every chip found for
// "all"; the only one when none is named). A chip named must answer on
// every bridge chosen.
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

// Progress of several lines on standard error, redrawn in place: the lines
// finished and the last line heard from; only on a terminal.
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

// One result of the work on several lines: each line's own fields, with its
// bridge and chip, in "lines"; the rows of every line (the gear), each with
// its line's bridge and chip first; the lines themselves are the rows when
// the work has no rows of its own. The exit code sums up every line's.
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

}  // namespace

int Run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, const Terminal& terminal,
        const std::atomic<bool>& cancel, const BindBridgeLibrary& bind) {
  CLI::App app{"Quendal's command line: commissioning and testing DALI installations through a Dimmora",
               "quendal-cli"};
  app.set_version_flag("--version", std::string("quendal-cli ") + kVersion);
  app.require_subcommand(1);
  app.fallthrough();
  std::string footer = "Exit codes:\n";
  for (const ExitCodeWords& row : kExitCodeTable) {
    std::string code = std::to_string(row.code);
    code.resize(5, ' ');
    footer += "  " + code + row.words + "\n";
  }
  footer += "On several lines (--bridge/--chip with several values or all): the first of 130, 1, 4, 2, 5, 6\n"
            "that any line gives; 3 when every line found nothing; else 0.\n";
  app.footer(footer);
  Common common;
  app.add_option("--bridge", common.bridges,
                 "the bridge's serial number (may be left out when there is one); several (repeated or with commas) "
                 "or all: every bridge found")
      ->expected(1)
      ->delimiter(',')
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--chip", common.chips,
                 "the interface chip's 7-bit I2C address in hex (may be left out when there is one); several "
                 "(repeated or with commas) or all: every chip found on each bridge (address, check, inventory, "
                 "save, diff and restore work on all these lines at once)")
      ->expected(1)
      ->delimiter(',')
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--format", common.format, "the result's form")->check(CLI::IsMember({"text", "json", "csv"}));

  app.add_subcommand("bridges", "the bridges (model, serial)");
  app.add_subcommand("scan", "the interface chips on a bridge's I2C bus");

  CLI::App* send = app.add_subcommand("send", "send a command or a direct arc power level");
  std::optional<unsigned> sendGroup, sendShort, sendLevel;
  bool sendBroadcast = false;
  std::string sendCommand;
  auto* broadcastFlag = send->add_flag("--broadcast", sendBroadcast, "to all gear");
  auto* groupOption = send->add_option("--group", sendGroup, "to group G")->check(CLI::Range(0u, kMaxGroup));
  auto* shortOption = send->add_option("--short", sendShort, "to short address A")->check(CLI::Range(0u, 63u));
  broadcastFlag->excludes(groupOption)->excludes(shortOption);
  groupOption->excludes(shortOption);
  auto* levelOption = send->add_option("--level", sendLevel, "a direct arc power level")->check(CLI::Range(0u, 254u));
  auto* commandOption = send->add_option("COMMAND", sendCommand, "the console's label or the IEC 62386 name");
  levelOption->excludes(commandOption);

  CLI::App* query = app.add_subcommand("query", "ask one gear a query");
  unsigned queryShort = 0;
  std::string queryName;
  query->add_option("--short", queryShort, "short address A")->required()->check(CLI::Range(0u, 63u));
  query->add_option("QUERY", queryName, "the console's label or the IEC 62386 name")->required();

  CLI::App* address = app.add_subcommand("address", "address new gear (or all)");
  bool addressAll = false, addressYes = false, dryRun = false;
  unsigned from = kFirstShortAddress, to = kLastShortAddress;
  auto* allFlag = address->add_flag("--all", addressAll, "delete every short address and address all gear anew");
  address->add_flag("--yes", addressYes, "with --all: do not ask")->needs(allFlag);
  address->add_option("--from", from, "the lowest short address to give")->check(CLI::Range(0u, 63u));
  address->add_option("--to", to, "the highest short address to give")->check(CLI::Range(0u, 63u));
  address->add_flag("--dry-run", dryRun, "find and count the gear, program nothing");

  CLI::App* check = app.add_subcommand("check", "duplicates and gear that do not answer");
  bool repair = false;
  check->add_flag("--repair", repair, "give gear sharing a short address new ones");

  CLI::App* identify = app.add_subcommand("identify", "make one gear show itself");
  unsigned identifyShort = 0, seconds = kDefaultIdentifySeconds;
  identify->add_option("--short", identifyShort, "short address A")->required()->check(CLI::Range(0u, 63u));
  identify->add_option("--seconds", seconds, "how long")->check(CLI::Range(1u, kMaxIdentifySeconds));

  CLI::App* move = app.add_subcommand("move", "give a gear another short address, or swap two");
  unsigned moveShort = 0;
  std::optional<unsigned> moveTo, swapWith;
  move->add_option("--short", moveShort, "the gear's short address")->required()->check(CLI::Range(0u, 63u));
  auto* toOption = move->add_option("--to", moveTo, "a free short address")->check(CLI::Range(0u, 63u));
  auto* swapOption = move->add_option("--swap", swapWith, "the other gear's short address")->check(CLI::Range(0u, 63u));
  toOption->excludes(swapOption);

  CLI::App* groups = app.add_subcommand("groups", "show or change a gear's groups");
  unsigned groupsShort = 0;
  std::vector<unsigned> add, remove;
  groups->add_option("--short", groupsShort, "short address A")->required()->check(CLI::Range(0u, 63u));
  groups->add_option("--add", add, "groups to join")->check(CLI::Range(0u, kMaxGroup));
  groups->add_option("--remove", remove, "groups to leave")->check(CLI::Range(0u, kMaxGroup));

  CLI::App* inventory = app.add_subcommand("inventory", "every gear on the bus and what it reports");
  bool quick = false;
  bool full = false;
  auto* quickFlag = inventory->add_flag("--quick", quick, "presence only");
  inventory->add_flag("--full", full, "also, for D4i gear, energy, power, operating hours, starts and failures")
      ->excludes(quickFlag);
  InstallationCommands installation(app);
  EmergencyCommands emergency(app);
  ColourCommands colour(app);
  DataCommands data(app);

  // Text that is not UTF-8 would be written into the results and the files
  // as it came; refused here, before anything is read or sent.
  for (std::size_t n = 1; n < arguments.size(); ++n) {
    if (IsUtf8(arguments[n])) continue;
    err << "quendal-cli: argument " << n << " (\"" << Escaped(arguments[n])
        << "\") is not UTF-8 text; give every argument in UTF-8 (on Linux: run in a UTF-8 locale)\n";
    return kExitBadUsage;
  }
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  if (!reversed.empty()) reversed.pop_back();  // the program's name
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    out << app.help();
    return kExitDone;
  } catch (const CLI::CallForAllHelp&) {
    out << app.help("", CLI::AppFormatMode::All);
    return kExitDone;
  } catch (const CLI::CallForVersion&) {
    out << "quendal-cli " << kVersion << "\n";
    return kExitDone;
  } catch (const CLI::ParseError& error) {
    err << "quendal-cli: " << error.what() << "\n";
    return kExitBadUsage;
  }

  // Checks that the parser cannot make, before anything is sent.
  auto usage = [&](const std::string& message) {
    err << "quendal-cli: " << message << "\n";
    return kExitBadUsage;
  };
  std::optional<std::uint8_t> opcode;
  if (send->parsed()) {
    if (!sendBroadcast && !sendGroup && !sendShort) return usage("send: say whom: --broadcast, --group G or --short A");
    if (!sendLevel && sendCommand.empty()) return usage("send: give a COMMAND or --level N");
    if (!sendLevel) {
      opcode = CommandByName(sendCommand, false);
      if (!opcode) return usage("send: no command is called \"" + sendCommand + "\"");
    }
  }
  if (query->parsed()) {
    opcode = CommandByName(queryName, true);
    if (!opcode) return usage("query: no query is called \"" + queryName + "\"");
  }
  if (address->parsed() && from > to) return usage("address: --from must not lie above --to");
  if (move->parsed() && !moveTo && !swapWith) return usage("move: give --to B or --swap B");
  if (move->parsed() && (moveTo ? *moveTo : *swapWith) == moveShort) {
    return usage("move: the gear is at short address " + std::to_string(moveShort) + " already");
  }
  GroupChange change;
  for (unsigned g : add) change.add = static_cast<std::uint16_t>(change.add | (1u << g));
  for (unsigned g : remove) change.remove = static_cast<std::uint16_t>(change.remove | (1u << g));
  if (groups->parsed() && (change.add & change.remove)) return usage("groups: a group cannot be added and removed at once");
  const bool manyLines = common.ManyLines() && (address->parsed() || check->parsed() || inventory->parsed() ||
                                                 installation.WorksOnLines() || emergency.WorksOnLines());
  if (common.ManyLines() && !manyLines) {
    return usage("only address, check, inventory, save, diff, restore and emergency status, test, stop and schedule "
                 "work on several lines at once; give one --bridge and one --chip");
  }
  const bool ask = address->parsed() && addressAll && !addressYes && !dryRun;
  if (ask && (!terminal.inIsTerminal || !terminal.in)) {
    return usage("address --all deletes every short address on the bus; without a terminal to ask on, give --yes");
  }
  const Format format = common.format == "json" ? Format::kJson : common.format == "csv" ? Format::kCsv : Format::kText;
  // The log book's commands need no bridge: done before the library is bound.
  if (emergency.Chosen()) {
    if (const auto refusal = emergency.Prepare(common.Bridge(), common.Chip(), common.format)) return usage(*refusal);
    if (const auto& finished = emergency.Finished()) {
      if (emergency.Raw().empty()) Write(out, format, finished->result, finished->rowsKey);
      out << emergency.Raw();
      if (finished->result.contains("message")) {
        err << "quendal-cli: " << finished->result["message"].get<std::string>() << "\n";
      }
      return finished->code;
    }
  }
  if (colour.Chosen()) {
    if (const auto refusal = colour.Prepare()) return usage(*refusal);
  }
  if (data.Chosen()) {
    if (const auto refusal = data.Prepare()) return usage(*refusal);
  }
  // Every command from here on uses a bridge.
  if (bind) {
    const std::string problem = bind();
    if (!problem.empty()) {
      err << "quendal-cli: " << problem << "\n";
      return kExitLinkFailure;
    }
  }
  if (ask) {
    err << "address --all deletes every short address on the bus and addresses all gear anew. Type \"" << kConfirmation
        << "\" to go on: " << std::flush;
    std::string answer;
    std::getline(*terminal.in, answer);
    if (answer != kConfirmation) {
      err << "Nothing was changed.\n";
      return kExitBadUsage;
    }
  }
  if (installation.Chosen()) {
    if (const auto refusal = installation.Prepare(common.Bridge(), common.Chip())) return usage(*refusal);
    if (const auto& finished = installation.Finished()) {
      Write(out, format, finished->result, finished->rowsKey);
      return finished->code;
    }
  }

  if (app.got_subcommand("bridges")) {
    const Discovery found = DiscoverBridges(kBridgeRoom);
    Json result;
    result["bridges"] = Json::array();
    for (const FoundBridge& bridge : found.listed) {
      const std::string label = Narrow(bridge.label);
      result["bridges"].push_back({{"model", label.substr(0, label.find(" SN: "))}, {"serial", SerialOf(bridge)}});
    }
    CloseBridges(found.openAll);
    Write(out, format, result, "bridges");
    return found.listed.empty() ? kExitNothingFound : kExitDone;
  }

  Failure failure;
  if (app.got_subcommand("scan")) {
    const Discovery found = DiscoverBridges(kBridgeRoom);
    const FoundBridge* chosen = ChooseBridge(found, common.Bridge(), failure);
    if (!chosen) {
      CloseBridges(found.openAll);
      err << "quendal-cli: " << failure.message << "\n";
      return failure.code;
    }
    Json result;
    result["bridge"] = SerialOf(*chosen);
    result["chips"] = Json::array();
    ScanI2cAddresses(chosen->handle, [&](std::uint8_t chip, bool answered) {
      if (answered) result["chips"].push_back({{"address", Hex(chip, 2)}, {"address8bit", Hex(chip << 1, 2)}});
    });
    CloseBridges(found.openAll);
    Write(out, format, result, "chips");
    return result["chips"].empty() ? kExitNothingFound : kExitDone;
  }

  AddressingRequest request;
  request.scope = addressAll ? AddressingScope::kEveryGear : AddressingScope::kNewGearOnly;
  request.firstAddress = static_cast<std::uint8_t>(from);
  request.lastAddress = static_cast<std::uint8_t>(to);
  request.dryRun = dryRun;
  const InventoryDepth depth = quick ? InventoryDepth::kQuick : InventoryDepth::kFull;

  if (manyLines) {
    const std::optional<OpenedLines> opened = OpenLines(common, failure);
    if (!opened) {
      err << "quendal-cli: " << failure.message << "\n";
      return failure.code;
    }
    if (installation.Chosen()) {
      const std::wstring apart = LinesTheFileCannotTellApart(opened->lines);
      if (!apart.empty()) {
        CloseBridges(opened->openAll);
        return usage(Narrow(apart) + "; nothing was sent to the bus and " + installation.File() + " is unchanged");
      }
    }
    LinesControl control;
    control.cancel = &cancel;
    control.progress = LinesProgressBar(err, terminal.errIsTerminal, opened->lines);
    std::vector<std::pair<Line, CommandOutcome>> outcomes;
    if (installation.Chosen()) {
      outcomes = installation.RunOnLines(opened->lines, control);
    } else if (emergency.Chosen()) {
      outcomes = emergency.RunOnLines(opened->lines, control);
    } else if (address->parsed()) {
      for (const auto& one : AddressLines(opened->lines, request, control)) {
        outcomes.emplace_back(one.line, AddressingOutcome(one.result, request));
      }
    } else if (check->parsed()) {
      for (const auto& one : CheckLines(opened->lines, repair, control)) {
        outcomes.emplace_back(one.line, CheckOutcome(one.result, repair));
      }
    } else {
      for (const auto& one : InventoryLines(opened->lines, depth, control)) {
        outcomes.emplace_back(one.line, InventoryOutcome(one.result, quick));
        if (full) AddMaintenance(one.line.bus, WorkControl{{}, &cancel}, outcomes.back().second);
      }
    }
    if (terminal.errIsTerminal) err << "\r\x1b[K" << std::flush;
    CloseBridges(opened->openAll);
    const CommandOutcome whole = LinesOutcome(outcomes);
    Write(out, format, whole.result, whole.rowsKey);
    for (const auto& [line, outcome] : outcomes) {
      if (outcome.result.contains("message")) {
        err << "quendal-cli: " << Narrow(DescribeLine(line)) << ": " << outcome.result["message"].get<std::string>()
            << "\n";
      }
    }
    return whole.code;
  }

  const std::optional<Bus> bus = OpenBus(common, failure);
  if (!bus) {
    err << "quendal-cli: " << failure.message << "\n";
    return failure.code;
  }
  WorkControl control;
  control.cancel = &cancel;
  control.progress = ProgressBar(err, terminal.errIsTerminal);
  auto done = [&](const Json& result, const std::string& rows, int code) {
    if (terminal.errIsTerminal) err << "\r\x1b[K" << std::flush;
    CloseBridges(bus->openAll);
    Write(out, format, result, rows);
    if (result.contains("message")) err << "quendal-cli: " << result["message"].get<std::string>() << "\n";
    return code;
  };
  auto finish = [&](const CommandOutcome& outcome) { return done(outcome.result, outcome.rowsKey, outcome.code); };
  Json result;
  result["bridge"] = bus->serial;
  result["chip"] = Hex(bus->chip7, 2);

  if (installation.Chosen()) {
    const CommandOutcome outcome = installation.Run({bus->address, bus->serial, static_cast<std::uint8_t>(bus->chip7)},
                                                    control, result);
    return done(outcome.result, outcome.rowsKey, outcome.code);
  }

  if (emergency.Chosen()) {
    const CommandOutcome outcome = emergency.Run({bus->address, bus->serial, static_cast<std::uint8_t>(bus->chip7)},
                                                 control, result);
    return done(outcome.result, outcome.rowsKey, outcome.code);
  }

  if (colour.Chosen() || data.Chosen()) {
    const OpenedBus opened{bus->address, bus->serial, static_cast<std::uint8_t>(bus->chip7)};
    return finish(colour.Chosen() ? colour.Run(opened, control, result) : data.Run(opened, control, result));
  }

  if (send->parsed() || query->parsed()) {
    DaliFrame frame;
    if (query->parsed()) {
      frame = MakeQueryFrame(queryShort, *opcode);
    } else {
      const DaliAddressByte target = sendBroadcast ? MakeAddressByte(AddressingMode::Broadcast, 0)
                                     : sendGroup   ? MakeAddressByte(AddressingMode::Group, *sendGroup)
                                                   : MakeAddressByte(AddressingMode::Short, *sendShort);
      frame = sendLevel ? MakeLevelFrame(target, static_cast<int>(*sendLevel)) : MakeCommandFrame(target, *opcode);
    }
    const FrameResult sent = MustBeSentTwice(frame) ? SendFrameTwice(bus->address, frame) : SendFrame(bus->address, frame);
    result["frame"] = Hex(frame.address, 2) + " " + Hex(frame.data, 2);
    if (sent.outcome == FrameOutcome::kTransferFailed) {
      result["result"] = "link failure";
      result["message"] = Narrow(DescribeFrameResult(sent)) + " (status " + Hex(sent.status, 4) + ")";
      return done(result, "", kExitLinkFailure);
    }
    result["result"] = "done";
    if (query->parsed()) {
      result["answer"] = sent.outcome == FrameOutcome::kAnswer ? Hex(sent.answer, 2)
                         : sent.outcome == FrameOutcome::kCollided ? "several gear answered (collision)"
                                                                   : "no answer (NO)";
      if (sent.outcome == FrameOutcome::kAnswer) result["value"] = sent.answer;
    }
    return done(result, "", kExitDone);
  }

  if (address->parsed()) {
    return finish(Merged(result, AddressingOutcome(AddressGear(bus->address, request, control), request)));
  }

  if (check->parsed()) {
    return finish(Merged(result, CheckOutcome(CheckAddresses(bus->address, repair, control), repair)));
  }

  if (identify->parsed()) {
    const IdentifyResult identified =
        IdentifyGear(bus->address, static_cast<std::uint8_t>(identifyShort), seconds, control);
    AddReport(result, identified);
    result["shortAddress"] = identifyShort;
    result["how"] = identified.usedIdentifyDevice ? "IDENTIFY DEVICE" : "blinking";
    return done(result, "", ExitCodeOf(identified));
  }

  if (move->parsed()) {
    const auto from = static_cast<std::uint8_t>(moveShort);
    if (moveTo) {
      const WorkReport moved = MoveGear(bus->address, from, static_cast<std::uint8_t>(*moveTo), control);
      AddReport(result, moved);
      return done(result, "", ExitCodeOf(moved));
    }
    const auto other = static_cast<std::uint8_t>(*swapWith);
    const SwapResult swapped = SwapGear(bus->address, from, other, control);
    AddReport(result, swapped);
    // Where each gear is now, however the swap ended (null: not known).
    auto now = [](const std::optional<std::uint8_t>& at) { return at ? Json(*at) : Json(); };
    if (swapped.firstGearAt || swapped.secondGearAt) {
      result["gear"] = Json::array({{{"was", from}, {"now", now(swapped.firstGearAt)}},
                                    {{"was", other}, {"now", now(swapped.secondGearAt)}}});
    }
    return done(result, "gear", ExitCodeOf(swapped));
  }

  if (groups->parsed()) {
    const GroupResult grouped = ChangeGroups(bus->address, static_cast<std::uint8_t>(groupsShort), change, control);
    AddReport(result, grouped);
    result["shortAddress"] = groupsShort;
    result["groups"] = Groups(grouped.groups);
    result["verified"] = grouped.verified;
    return done(result, "", ExitCodeOf(grouped));
  }

  // inventory
  CommandOutcome taken = InventoryOutcome(TakeInventory(bus->address, depth, control), quick);
  if (full) AddMaintenance(bus->address, control, taken);
  return finish(Merged(result, taken));
}

}  // namespace quendal::cli
