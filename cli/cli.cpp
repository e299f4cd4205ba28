/*
 * Turns one command line into one exit code. The options are declared on a CLI11 app, the
 * arguments are parsed, and rules the parser cannot express are tested before the bridge library
 * is bound and any bridge is opened. After that a command leaves by one of three ways: without an
 * opened line (bridges, scan), through the work on several lines, or through the work on a single
 * bus. The parser writes into locals of Run by reference and the later steps read them from there.
 * Results go to `out`; questions, progress and messages go to `err`.
 */
#include "cli.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <istream>
#include <optional>
#include <ostream>

#include "addressing_commands.h"
#include "bridge_choice.h"
#include "colour_commands.h"
#include "data_commands.h"
#include "emergency_commands.h"
#include "installation_commands.h"
#include "inventory_maintenance.h"
#include "lines.h"
#include "output.h"
#include "utf8.h"

namespace quendal::cli {

namespace {

using Json = nlohmann::ordered_json;

inline constexpr unsigned kMaxIdentifySeconds = 3600;
inline constexpr const char* kConfirmation = "yes";
inline constexpr unsigned char kFirstPrintable = 0x20;
// The upper bound is exclusive: DEL is a control character, and the bytes from 0x80 up, which are
// not ASCII, fail the same test.
inline constexpr unsigned char kDelete = 0x7F;

// `text` with every byte outside printable ASCII as \xHH, to show an
// argument that is no UTF-8.
std::string Escaped(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    // Where char is signed, a byte such as 0xE9 would be negative, and %02X would print it widened
    // to eight digits instead of as E9.
    const auto byte = static_cast<unsigned char>(c);
    // The backslash is escaped too, as \x5C, so that a typed "\xE9" cannot be mistaken for the
    // single byte 0xE9.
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

}  // namespace

int Run(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err, const Terminal& terminal,
        const std::atomic<bool>& cancel, const BindBridgeLibrary& bind) {
  CLI::App app{"Quendal's command line: commissioning and testing DALI installations through a Dimmora",
               "quendal-cli"};
  app.set_version_flag("--version", std::string("quendal-cli ") + kVersion);
  app.require_subcommand(1);
  // Lets --bridge, --chip and --format stand after the subcommand's name too. Subcommands inherit
  // this setting when they are added, so it must come before the first add_subcommand.
  app.fallthrough();
  std::string footer = "Exit codes:\n";
  for (const ExitCodeWords& row : kExitCodeTable) {
    std::string code = std::to_string(row.code);
    // Pads the code to five columns so that the words line up: "0" gets four spaces and "130" gets
    // two.
    code.resize(5, ' ');
    footer += "  " + code + row.words + "\n";
  }
  footer += "On several lines (--bridge/--chip with several values or all): the first of 130, 1, 4, 2, 5, 6\n"
            "that any line gives; 3 when every line found nothing; else 0.\n";
  app.footer(footer);
  Common common;
  // TakeAll keeps each value given: "--bridge A --bridge B" and "--bridge A,B" both leave two
  // entries, which ManyLines() then counts.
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
  // Optional because 0 is a valid group, short address and level; a plain number could not tell
  // "--group 0" from no --group.
  std::optional<unsigned> sendGroup, sendShort, sendLevel;
  bool sendBroadcast = false;
  std::string sendCommand;
  auto* broadcastFlag = send->add_flag("--broadcast", sendBroadcast, "to all gear");
  auto* groupOption = send->add_option("--group", sendGroup, "to group G")->check(CLI::Range(0u, kMaxGroup));
  auto* shortOption = send->add_option("--short", sendShort, "to short address A")->check(CLI::Range(0u, 63u));
  // These exclusions allow at most one target; that there is at least one is tested after the
  // parse.
  broadcastFlag->excludes(groupOption)->excludes(shortOption);
  groupOption->excludes(shortOption);
  // Stops at 254 because 255 is DALI's MASK, which is not a level.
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
  // A lone --yes is refused by the parser, since it answers a question that only --all raises.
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
  // Optional so that address 0 can be told from an option not given. The exclusion below keeps the
  // two from being set together, which later code relies on when it picks one.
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
  // Must be built before app.parse: ColourCommands, for one, adds its subcommand and binds its
  // option variables in its constructor, and its Chosen() reads what the parse left behind.
  InstallationCommands installation(app);
  EmergencyCommands emergency(app);
  ColourCommands colour(app);
  DataCommands data(app);

  // Text that is not UTF-8 would be written into the results and the files
  // as it came; refused here, before anything is read or sent.
  for (std::size_t n = 1; n < arguments.size(); ++n) {
    // Argument 0, the program's name, is skipped because it is dropped before the parse and does
    // not reach any output.
    if (IsUtf8(arguments[n])) continue;
    err << "quendal-cli: argument " << n << " (\"" << Escaped(arguments[n])
        << "\") is not UTF-8 text; give every argument in UTF-8 (on Linux: run in a UTF-8 locale)\n";
    return kExitBadUsage;
  }
  // CLI11 takes a vector of arguments last first and consumes it from the back. "quendal-cli scan
  // --bridge A" thus becomes {"A", "--bridge", "scan"} once the name, now at the end, is popped.
  // An empty vector is left alone, because popping it would be undefined.
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  if (!reversed.empty()) reversed.pop_back();  // the program's name
  try {
    // Help and version requests come out as exceptions derived from ParseError, so their handlers
    // must stand before the general one; otherwise --help would end as bad usage.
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
  // Stays empty for "send --level N", which needs no command. Once the checks below have passed,
  // query has a value here, so it can be dereferenced further down.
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
  // Equal bounds pass and leave one address to give.
  if (address->parsed() && from > to) return usage("address: --from must not lie above --to");
  if (move->parsed() && !moveTo && !swapWith) return usage("move: give --to B or --swap B");
  // Reading *swapWith is valid because the check before has returned when both are missing. For
  // "--short 5 --to 5" or "--short 5 --swap 5" there is nothing to move.
  if (move->parsed() && (moveTo ? *moveTo : *swapWith) == moveShort) {
    return usage("move: the gear is at short address " + std::to_string(moveShort) + " already");
  }
  // Each group is one bit: "--add 0 --add 3" gives 0x0009, and a group named twice sets the same
  // bit again. Adding and removing group 3 leaves 0x0008 in both masks, so their AND is not zero
  // and the command is refused.
  GroupChange change;
  for (unsigned g : add) change.add = static_cast<std::uint16_t>(change.add | (1u << g));
  for (unsigned g : remove) change.remove = static_cast<std::uint16_t>(change.remove | (1u << g));
  if (groups->parsed() && (change.add & change.remove)) return usage("groups: a group cannot be added and removed at once");
  // True only when several lines are asked for and the command can work on them. Other commands
  // are refused right below rather than silently run on the first value, which is what Bridge()
  // and Chip() would give.
  const bool manyLines = common.ManyLines() && (address->parsed() || check->parsed() || inventory->parsed() ||
                                                 installation.WorksOnLines() || emergency.WorksOnLines());
  if (common.ManyLines() && !manyLines) {
    return usage("only address, check, inventory, save, diff, restore and emergency status, test, stop and schedule "
                 "work on several lines at once; give one --bridge and one --chip");
  }
  // A dry run programs nothing, so it needs no confirmation. With no terminal to ask on, the
  // command is refused here, before the library is bound.
  const bool ask = address->parsed() && addressAll && !addressYes && !dryRun;
  if (ask && (!terminal.inIsTerminal || !terminal.in)) {
    return usage("address --all deletes every short address on the bus; without a terminal to ask on, give --yes");
  }
  // The parser has let through only text, json and csv, so whatever is left is text.
  const Format format = common.format == "json" ? Format::kJson : common.format == "csv" ? Format::kCsv : Format::kText;
  // The log book's commands need no bridge: done before the library is bound.
  if (emergency.Chosen()) {
    if (const auto refusal = emergency.Prepare(common.Bridge(), common.Chip(), common.format)) return usage(*refusal);
    // A finished outcome ends the run here. Raw text, when there is some, takes the place of the
    // formatted result rather than following it.
    if (const auto& finished = emergency.Finished()) {
      if (emergency.Raw().empty()) Write(out, format, finished->result, finished->rowsKey);
      out << emergency.Raw();
      if (finished->result.contains("message")) {
        err << "quendal-cli: " << finished->result["message"].get<std::string>() << "\n";
      }
      return finished->code;
    }
  }
  // Colour and data values are worked out before the library is bound, so a malformed one is
  // reported even where the library cannot be loaded.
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
  // Asked after the binding, so nobody confirms a deletion that then fails for want of the
  // library, and before a bridge is opened. The prompt is flushed because the read blocks.
  if (ask) {
    err << "address --all deletes every short address on the bus and addresses all gear anew. Type \"" << kConfirmation
        << "\" to go on: " << std::flush;
    std::string answer;
    // At end of input the answer stays empty, which counts as a refusal, as do "y", "Yes" and
    // "yes" followed by a space.
    std::getline(*terminal.in, answer);
    if (answer != kConfirmation) {
      err << "Nothing was changed.\n";
      return kExitBadUsage;
    }
  }
  if (installation.Chosen()) {
    if (const auto refusal = installation.Prepare(common.Bridge(), common.Chip())) return usage(*refusal);
    // Prepare may have settled the command already; its outcome is then written without a bus
    // being opened. Otherwise RunOnLines or Run below does the work.
    if (const auto& finished = installation.Finished()) {
      Write(out, format, finished->result, finished->rowsKey);
      return finished->code;
    }
  }

  if (app.got_subcommand("bridges")) {
    const CommandOutcome listed = ListBridges();
    Write(out, format, listed.result, listed.rowsKey);
    return listed.code;
  }

  Failure failure;
  if (app.got_subcommand("scan")) {
    const std::optional<CommandOutcome> scanned = ScanChips(common.Bridge(), failure);
    if (!scanned) {
      err << "quendal-cli: " << failure.message << "\n";
      return failure.code;
    }
    Write(out, format, scanned->result, scanned->rowsKey);
    return scanned->code;
  }

  // Filled for every command that gets this far but read only by address. The narrowing loses
  // nothing, since the parser holds both bounds to 0 to 63.
  AddressingRequest request;
  request.scope = addressAll ? AddressingScope::kEveryGear : AddressingScope::kNewGearOnly;
  request.firstAddress = static_cast<std::uint8_t>(from);
  request.lastAddress = static_cast<std::uint8_t>(to);
  request.dryRun = dryRun;
  // --full does not deepen the inventory itself: it takes the same depth as the default and adds
  // the maintenance data afterwards.
  const InventoryDepth depth = quick ? InventoryDepth::kQuick : InventoryDepth::kFull;

  if (manyLines) {
    // From here on the opened bridges must be closed on each way out, with `openAll`.
    const std::optional<OpenedLines> opened = OpenLines(common, failure);
    if (!opened) {
      err << "quendal-cli: " << failure.message << "\n";
      return failure.code;
    }
    if (installation.Chosen()) {
      // Tested before any work on the lines. The bridges are closed first because usage() only
      // prints and returns the code.
      const std::wstring apart = LinesTheFileCannotTellApart(opened->lines);
      if (!apart.empty()) {
        CloseBridges(opened->openAll);
        return usage(Narrow(apart) + "; nothing was sent to the bus and " + installation.File() + " is unchanged");
      }
    }
    LinesControl control;
    control.cancel = &cancel;
    // The callback keeps a reference to the lines, so `opened` must live until the work has ended.
    control.progress = LinesProgressBar(err, terminal.errIsTerminal, opened->lines);
    std::vector<std::pair<Line, CommandOutcome>> outcomes;
    // Each branch ends in pairs of a line and its outcome, so the summing up below need not know
    // which command ran. The last branch is inventory, the one command `manyLines` still allows
    // there.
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
        // Runs after the inventory of all lines has ended, one line after another and without a
        // progress callback, and needs the bridges still open.
        if (full) AddMaintenance(one.line.bus, WorkControl{{}, &cancel}, outcomes.back().second);
      }
    }
    // Goes back to the first column and erases the bar. Without a terminal these codes would end
    // up as text in a redirected error output.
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
  // The common ending of the work on one bus: erase the bar, close the bridges, write the result,
  // repeat its message on `err`. Every return after OpenBus succeeds has to go through this or
  // `finish`, or the bridges stay open.
  auto done = [&](const Json& result, const std::string& rows, int code) {
    if (terminal.errIsTerminal) err << "\r\x1b[K" << std::flush;
    CloseBridges(bus->openAll);
    Write(out, format, result, rows);
    if (result.contains("message")) err << "quendal-cli: " << result["message"].get<std::string>() << "\n";
    return code;
  };
  auto finish = [&](const CommandOutcome& outcome) { return done(outcome.result, outcome.rowsKey, outcome.code); };
  // The JSON keeps the order of insertion, so bridge and chip, put in first and handed to each
  // command as the head of its result, come before the command's own fields.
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

  if (send->parsed()) return finish(Form(Send(bus->address, {sendBroadcast, sendGroup, sendShort, sendLevel, opcode}), result));
  if (query->parsed()) return finish(Form(Query(bus->address, {queryShort, *opcode}), result));

  if (address->parsed()) {
    return finish(Merged(result, AddressingOutcome(AddressGear(bus->address, request, control), request)));
  }

  if (check->parsed()) {
    return finish(Merged(result, CheckOutcome(CheckAddresses(bus->address, repair, control), repair)));
  }

  if (identify->parsed()) {
    return finish(Form(Identify(bus->address, {static_cast<std::uint8_t>(identifyShort), seconds}, control), result));
  }
  if (move->parsed()) {
    // Narrows an address and keeps "not given" as none, so that Move can tell --to from --swap.
    const auto at = [](const std::optional<unsigned>& a) {
      return a ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(*a)) : std::nullopt;
    };
    const MoveArgs args{static_cast<std::uint8_t>(moveShort), at(moveTo), at(swapWith)};
    return finish(Form(Move(bus->address, args, control), result));
  }
  if (groups->parsed()) {
    return finish(Form(Groups(bus->address, {static_cast<std::uint8_t>(groupsShort), change}, control), result));
  }

  // inventory
  CommandOutcome taken = InventoryOutcome(TakeInventory(bus->address, depth, control), quick);
  // The maintenance data must be added before Merged puts the head in front. It shares this line's
  // control, so Ctrl+C and the progress bar reach it too.
  if (full) AddMaintenance(bus->address, control, taken);
  return finish(Merged(result, taken));
}

}  // namespace quendal::cli
