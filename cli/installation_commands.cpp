#include "installation_commands.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>

#include "cli.h"
#include "installation_file.h"
#include "installation_work.h"

namespace quendal::cli {

namespace {

using Json = nlohmann::ordered_json;

std::string Narrow(std::wstring_view text) {
  std::string narrow;
  for (wchar_t c : text) narrow += c < 0x80 ? static_cast<char>(c) : '?';
  return narrow;
}

std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

int CodeOf(const WorkReport& report) {
  switch (report.end) {
    case WorkEnd::kDone: return kExitDone;
    case WorkEnd::kCancelled: return kExitCancelled;
    case WorkEnd::kRefused: return kExitRefusedAfterAsking;
    case WorkEnd::kLinkFailed: return kExitLinkFailure;
    case WorkEnd::kUnverified: return kExitNotEverything;
  }
  return kExitLinkFailure;
}

void AddReport(Json& result, const WorkReport& report) {
  static const char* ends[] = {"done", "cancelled", "refused", "link failure", "not verified"};
  result["result"] = ends[static_cast<int>(report.end)];
  if (!report.message.empty()) result["message"] = Narrow(report.message);
  result["frames"] = report.tally.frames;
  result["busSeconds"] = static_cast<double>(report.tally.waitedMilliseconds) / 1000.0;
}

std::filesystem::path PathOf(const std::string& text) { return std::filesystem::u8path(text); }

}  // namespace

struct InstallationCommands::State {
  CLI::App* save = nullptr;
  CLI::App* diff = nullptr;
  std::string file;
  // Read by Prepare.
  std::optional<InstallationFile> read;
  std::optional<CommandOutcome> finished;

  // The file's bus for this bridge and chip, or a refusal in `outcome`.
  const InstalledBus* BusOf(const OpenedBus& bus, CommandOutcome& outcome) {
    InstalledBus* found = read->Find(bus.bridgeSerial, bus.chip);
    if (found) return found;
    std::string held;
    for (const InstalledBus& one : read->buses) held += (held.empty() ? "" : ", ") + one.bridge + " chip " + Hex(one.chip, 2);
    outcome.result["result"] = "refused";
    outcome.result["message"] = file + " holds no bus of bridge " + bus.bridgeSerial + " and chip " + Hex(bus.chip, 2) +
                                " (it holds: " + (held.empty() ? "none" : held) + ")";
    outcome.code = kExitNothingFound;
    return nullptr;
  }

  CommandOutcome Save(const OpenedBus& bus, const WorkControl& control, Json result) {
    CommandOutcome outcome{result, "gear", kExitDone};
    const BusReadResult taken = ReadInstalledBus(bus.address, bus.bridgeSerial, bus.chip, control);
    AddReport(outcome.result, taken);
    outcome.result["file"] = file;
    if (taken.end != WorkEnd::kDone) {
      // A bus read in part is no record of the installation: the file stays as it was.
      outcome.result["message"] = outcome.result.value("message", std::string()) + "; " + file + " was not written";
      outcome.code = CodeOf(taken);
      return outcome;
    }
    InstallationFile updated = read ? *read : InstallationFile{};
    KeepInFile(updated, taken.bus);
    const std::string error = WriteInstallationFile(PathOf(file), updated);
    if (!error.empty()) {
      outcome.result["result"] = "not written";
      outcome.result["message"] = error;
      outcome.code = kExitNotEverything;
      return outcome;
    }
    Json rows = Json::array();
    for (const InstalledGear& gear : updated.Find(bus.bridgeSerial, bus.chip)->gear) {
      Json row;
      row["short"] = gear.shortAddress;
      row["label"] = gear.label;
      row["gtin"] = gear.identity && gear.identity->gtin ? std::to_string(*gear.identity->gtin) : "";
      row["edition"] = gear.identity ? Narrow(DescribeEdition(gear.identity->edition)) : "";
      rows.push_back(row);
    }
    outcome.result["gear"] = rows;
    if (!taken.duplicates.empty() || taken.unaddressedGearPresent) {
      std::string words;
      for (auto address : taken.duplicates) words += (words.empty() ? "" : ", ") + std::to_string(address);
      outcome.result["message"] =
          std::string(words.empty() ? "" : "several gear answer at short address(es) " + words + ": not saved; ") +
          (taken.unaddressedGearPresent ? "gear without a short address are on the bus: not saved" : "");
      outcome.code = kExitNotEverything;
    }
    return outcome;
  }

  CommandOutcome Diff(const OpenedBus& bus, const WorkControl& control, Json result) {
    CommandOutcome outcome{result, "differences", kExitDone};
    const InstalledBus* stored = BusOf(bus, outcome);
    if (!stored) return outcome;
    const BusReadResult taken = ReadInstalledBus(bus.address, bus.bridgeSerial, bus.chip, control);
    AddReport(outcome.result, taken);
    if (taken.end != WorkEnd::kDone) {
      outcome.code = CodeOf(taken);
      return outcome;
    }
    const std::vector<Difference> differences = CompareInstalledBus(*stored, taken.bus);
    Json rows = Json::array();
    for (const Difference& difference : differences) {
      rows.push_back({{"short", difference.shortAddress},
                      {"what", DifferenceKindName(difference.kind)},
                      {"field", difference.field},
                      {"file", difference.inFile},
                      {"bus", difference.onBus}});
    }
    outcome.result["differences"] = rows;
    if (!differences.empty()) {
      outcome.result["message"] = std::to_string(differences.size()) + " difference" +
                                  (differences.size() == 1 ? "" : "s") + " between the bus and " + file;
      outcome.code = kExitDiffers;
    }
    return outcome;
  }
};

InstallationCommands::InstallationCommands(CLI::App& app) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.save = app.add_subcommand("save", "read every gear in full and write the installation file (labels in it are kept)");
  s.save->add_option("FILE", s.file, "the installation file")->required();
  s.diff = app.add_subcommand("diff", "what differs between the bus and the installation file (exit 6 when something does)");
  s.diff->add_option("FILE", s.file, "the installation file")->required();
}

InstallationCommands::~InstallationCommands() = default;

bool InstallationCommands::Chosen() const { return state_->save->parsed() || state_->diff->parsed(); }

const std::optional<CommandOutcome>& InstallationCommands::Finished() const { return state_->finished; }

std::optional<std::string> InstallationCommands::Prepare() {
  State& s = *state_;
  const bool mustExist = !s.save->parsed();
  if (!mustExist && !InstallationFileExists(PathOf(s.file))) return std::nullopt;
  InstallationFileRead read = ReadInstallationFile(PathOf(s.file));
  if (!read.error.empty()) return read.error + "; nothing was sent to the bus";
  s.read = std::move(read.file);
  return std::nullopt;
}

CommandOutcome InstallationCommands::Run(const OpenedBus& bus, const WorkControl& control, nlohmann::ordered_json result) {
  State& s = *state_;
  if (s.save->parsed()) return s.Save(bus, control, result);
  return s.Diff(bus, control, result);
}

}  // namespace quendal::cli
