#include "installation_commands.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>

#include "cli.h"
#include "installation_file.h"
#include "installation_work.h"
#include "output.h"

namespace quendal::cli {

namespace {

using Json = nlohmann::ordered_json;


const char* ColourOutcome(SettingOutcome outcome) {
  switch (outcome) {
    case SettingOutcome::kUnchanged: return "unchanged";
    case SettingOutcome::kWritten: return "written";
    case SettingOutcome::kClipped: return "clipped to the gear's limits";
    case SettingOutcome::kRefused: return "refused";
    case SettingOutcome::kNotDone: return "not done";
  }
  return "not done";
}

}  // namespace

struct InstallationCommands::State {
  CLI::App* save = nullptr;
  CLI::App* diff = nullptr;
  CLI::App* restore = nullptr;
  CLI::App* replace = nullptr;
  CLI::App* settings = nullptr;
  CLI::App* label = nullptr;
  std::string file;
  // restore
  bool dryRun = false;
  bool ignoreIdentity = false;
  std::vector<std::string> only;
  unsigned parts = kRestoreEverything;
  // replace, settings, label
  unsigned shortAddress = 0;
  std::string text;
  // settings
  std::optional<unsigned> max, min, powerOn, failure, fadeTime, fadeRate, extendedFade;
  std::vector<std::string> scenes;
  GearSettingValues wanted;
  // settings: colour temperature, in kelvin
  std::optional<unsigned> tc, powerOnTc, failureTc, coolestTc, warmestTc;
  std::vector<std::string> sceneTcs;
  ColourSettings wantedColour;
  std::optional<std::uint16_t> activate;
  bool colourAsked = false;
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
    const BusReadResult taken = ReadInstalledBus(bus.address, bus.bridgeSerial, bus.chip, control);
    InstallationFile updated = read ? *read : InstallationFile{};
    std::string error;
    if (taken.end == WorkEnd::kDone) {
      KeepInFile(updated, taken.bus);
      error = WriteInstallationFile(PathOf(file), updated);
    }
    return Saved(bus, taken, updated, error, result);
  }

  // Every line read at once; the lines read in full are kept in the file,
  // written once; a line read only in part leaves its bus in the file as it
  // was, and says so.
  std::vector<std::pair<Line, CommandOutcome>> SaveLines(const std::vector<Line>& lines, const LinesControl& control) {
    const auto taken = ReadLines(lines, control);
    InstallationFile updated = read ? *read : InstallationFile{};
    bool anyRead = false;
    for (const auto& one : taken) {
      if (one.result.end != WorkEnd::kDone) continue;
      KeepInFile(updated, one.result.bus);
      anyRead = true;
    }
    const std::string error = anyRead ? WriteInstallationFile(PathOf(file), updated) : std::string();
    std::vector<std::pair<Line, CommandOutcome>> outcomes;
    for (const auto& one : taken) {
      const OpenedBus bus{one.line.bus, one.line.bridgeSerial, one.line.Chip()};
      outcomes.emplace_back(one.line, Saved(bus, one.result, updated, error, Json::object()));
    }
    return outcomes;
  }

  // What a save of one bus tells: `updated` is the file as written (with the
  // bus read), `error` why it could not be written.
  CommandOutcome Saved(const OpenedBus& bus, const BusReadResult& taken, const InstallationFile& updated,
                       const std::string& error, Json result) {
    CommandOutcome outcome{result, "gear", kExitDone};
    AddReport(outcome.result, taken);
    outcome.result["file"] = file;
    if (taken.end != WorkEnd::kDone) {
      // A bus read in part is no record of the installation: the file stays as it was.
      outcome.result["message"] = outcome.result.value("message", std::string()) + "; " + file + " was not written";
      outcome.code = ExitCodeOf(taken);
      return outcome;
    }
    if (!error.empty()) {
      outcome.result["result"] = "not written";
      outcome.result["message"] = error;
      outcome.code = kExitNotEverything;
      return outcome;
    }
    Json rows = Json::array();
    for (const InstalledBus& stored : updated.buses) {
      if (stored.bridge != bus.bridgeSerial || stored.chip != bus.chip) continue;
      for (const InstalledGear& gear : stored.gear) {
        Json row;
        row["short"] = gear.shortAddress;
        row["label"] = gear.label;
        row["gtin"] = gear.identity && gear.identity->gtin ? std::to_string(*gear.identity->gtin) : "";
        row["edition"] = gear.identity ? Narrow(DescribeEdition(gear.identity->edition)) : "";
        rows.push_back(row);
      }
    }
    outcome.result["gear"] = rows;
    std::string message;
    if (!taken.duplicates.empty() || taken.unaddressedGearPresent) {
      std::string words;
      for (auto address : taken.duplicates) words += (words.empty() ? "" : ", ") + std::to_string(address);
      message = std::string(words.empty() ? "" : "several gear answer at short address(es) " + words + ": not saved; ") +
                (taken.unaddressedGearPresent ? "gear without a short address are on the bus: not saved" : "");
    }
    // Values not read are in the file as unknown, never as "not set".
    const std::vector<std::string> unread = UnreadList(taken.bus);
    if (!unread.empty()) {
      std::string words;
      for (const std::string& one : unread) words += (words.empty() ? "" : ", ") + one;
      message += (message.empty() ? "" : "; ") + std::string("not read, saved as unknown: ") + words;
      outcome.result["unread"] = unread;
    }
    if (!message.empty()) {
      outcome.result["message"] = message;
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
      outcome.code = ExitCodeOf(taken);
      return outcome;
    }
    const std::vector<Difference> differences = CompareInstalledBus(*stored, taken);
    Json rows = Json::array();
    for (const Difference& difference : differences) {
      rows.push_back({{"short", difference.shortAddress},
                      {"what", DifferenceKindName(difference.kind)},
                      {"field", difference.field},
                      {"file", difference.inFile},
                      {"bus", difference.onBus}});
    }
    outcome.result["differences"] = rows;
    // Fields the file or the bus holds as not read: neither the same nor different.
    Json unknownRows = Json::array();
    for (const Difference& unknown : UnknownInComparison(*stored, taken.bus)) {
      unknownRows.push_back({{"short", unknown.shortAddress},
                             {"field", unknown.field},
                             {"file", unknown.inFile},
                             {"bus", unknown.onBus}});
    }
    outcome.result["unknown"] = unknownRows;
    if (!differences.empty()) {
      outcome.result["message"] = std::to_string(differences.size()) + " difference" +
                                  (differences.size() == 1 ? "" : "s") + " between the bus and " + file;
      outcome.code = kExitDiffers;
    } else if (!unknownRows.empty()) {
      outcome.result["message"] = std::to_string(unknownRows.size()) + " field" + (unknownRows.size() == 1 ? "" : "s") +
                                  " could not be compared (not read); nothing else differs";
      outcome.code = kExitNotEverything;
    }
    return outcome;
  }

  static Json RestoreRow(const GearRestore& gear) {
    Json row;
    row["short"] = gear.shortAddress;
    row["outcome"] = GearRestoreOutcomeName(gear.outcome);
    std::string changes;
    for (const SettingChange& change : gear.changes) {
      changes += (changes.empty() ? "" : "; ") + Narrow(SettingName(change.key)) + " " +
                 (change.before ? std::to_string(*change.before) : "?") + " -> " + std::to_string(change.asked) +
                 (change.outcome == SettingOutcome::kNotDone ? "" : " (" + Narrow(DescribeSettingChange(change)) + ")");
    }
    if (gear.groupsBefore) {
      changes += (changes.empty() ? "" : "; ") + std::string("groups");
    }
    for (const std::string& colour : gear.colourChanges) changes += (changes.empty() ? "colour " : "; colour ") + colour;
    for (const std::string& field : gear.luminaireChanges) changes += (changes.empty() ? "" : "; ") + field;
    row["changes"] = changes;
    row["note"] = Narrow(gear.note);
    return row;
  }

  CommandOutcome Restore(const OpenedBus& bus, const WorkControl& control, Json result) {
    CommandOutcome outcome{result, "gear", kExitDone};
    const InstalledBus* stored = BusOf(bus, outcome);
    if (!stored) return outcome;
    RestoreRequest request;
    request.parts = parts;
    request.dryRun = dryRun;
    request.ignoreIdentity = ignoreIdentity;
    const RestoreResult restored = RestoreInstalledBus(bus.address, *stored, request, control);
    AddReport(outcome.result, restored);
    outcome.result["dryRun"] = dryRun;
    outcome.result["writingFrames"] = restored.writingFrames;
    Json rows = Json::array();
    bool skipped = false;
    for (const GearRestore& gear : restored.gear) {
      rows.push_back(RestoreRow(gear));
      skipped = skipped || gear.outcome == GearRestoreOutcome::kMissing ||
                gear.outcome == GearRestoreOutcome::kSkippedIdentity ||
                gear.outcome == GearRestoreOutcome::kSkippedIdentityUnknown || gear.outcome == GearRestoreOutcome::kNotDone;
    }
    outcome.result["gear"] = rows;
    outcome.code = ExitCodeOf(restored);
    if (outcome.code == kExitDone && skipped) {
      outcome.result["message"] = "some gear of the file were missing or skipped (see each gear)";
      outcome.code = kExitNotEverything;
    }
    return outcome;
  }

  CommandOutcome Replace(const OpenedBus& bus, const WorkControl& control, Json result) {
    CommandOutcome outcome{result, "", kExitDone};
    InstalledBus target;
    const InstalledBus* stored = &target;
    if (read) {
      stored = BusOf(bus, outcome);
      if (!stored) return outcome;
    } else {
      // Without a file: the address alone; nothing is restored.
      InstalledGear only;
      only.shortAddress = static_cast<std::uint8_t>(shortAddress);
      only.settings.scenes = {};
      target.gear.push_back(only);
    }
    const ReplaceResult replaced = ReplaceGear(bus.address, *stored, static_cast<std::uint8_t>(shortAddress), control);
    AddReport(outcome.result, replaced);
    outcome.result["shortAddress"] = shortAddress;
    if (replaced.randomAddress) outcome.result["randomAddress"] = Hex(*replaced.randomAddress, 6);
    if (replaced.randomAddress) outcome.result["restored"] = RestoreRow(replaced.restored);
    outcome.code = ExitCodeOf(replaced);
    if (read && replaced.randomAddress) {
      outcome.result["note"] = "the new gear has another identity: save " + file + " again to keep it";
    }
    return outcome;
  }

  CommandOutcome Settings(const OpenedBus& bus, const WorkControl& control, Json result) {
    CommandOutcome outcome{result, "settings", kExitDone};
    const std::uint8_t address = static_cast<std::uint8_t>(shortAddress);
    outcome.result["shortAddress"] = shortAddress;
    Json rows = Json::array();
    if (wanted == GearSettingValues{} && !colourAsked) {
      const SettingsReadResult settings = ReadGearSettings(bus.address, address, control);
      AddReport(outcome.result, settings);
      outcome.code = ExitCodeOf(settings);
      if (settings.end != WorkEnd::kDone) return outcome;
      if (settings.physicalMinimum) outcome.result["physicalMinimum"] = *settings.physicalMinimum;
      for (const SettingKey& key : AllSettingKeys()) {
        const auto& value = SettingOf(settings.values, key);
        rows.push_back({{"setting", Narrow(SettingName(key))},
                        {"value", !value ? "not read"
                                  : key.kind == SettingKind::kScene && *value == kSceneNotSet ? "not set"
                                                                                              : std::to_string(*value)}});
      }
      const IdentityResult identity = ReadGearIdentity(bus.address, address, control);
      if (identity.identity) {
        const GearIdentity& id = *identity.identity;
        outcome.result["edition"] = Narrow(DescribeEdition(id.edition));
        if (id.gtin) outcome.result["gtin"] = std::to_string(*id.gtin);
        if (id.identificationNumber) {
          char number[24];
          std::snprintf(number, sizeof number, "0x%llX", static_cast<unsigned long long>(*id.identificationNumber));
          outcome.result["identificationNumber"] = number;
        }
        if (id.firmware) outcome.result["firmware"] = std::to_string(id.firmware->major) + "." + std::to_string(id.firmware->minor);
        if (id.hardware) outcome.result["hardware"] = std::to_string(id.hardware->major) + "." + std::to_string(id.hardware->minor);
      }
      const ColourReadResult colour = ReadGearColour(bus.address, address, control);
      if (colour.colour) {
        const auto kelvin = [](const std::optional<std::uint16_t>& mirek) -> std::string {
          if (!mirek) return "not read";
          if (*mirek == kColourMask) return "not set";
          return std::to_string(MirekToKelvin(*mirek)) + " K (" + std::to_string(*mirek) + " mirek)";
        };
        const ColourSettings& c = *colour.colour;
        rows.push_back({{"setting", "colour now"}, {"value", kelvin(colour.actual)}});
        rows.push_back({{"setting", "colour physical coolest"}, {"value", kelvin(c.physicalCoolest)}});
        rows.push_back({{"setting", "colour physical warmest"}, {"value", kelvin(c.physicalWarmest)}});
        rows.push_back({{"setting", "colour coolest"}, {"value", kelvin(c.coolest)}});
        rows.push_back({{"setting", "colour warmest"}, {"value", kelvin(c.warmest)}});
        rows.push_back({{"setting", "colour power-on"}, {"value", kelvin(c.powerOn)}});
        rows.push_back({{"setting", "colour system failure"}, {"value", kelvin(c.systemFailure)}});
        for (unsigned scene = 0; scene < kSceneCount; ++scene) {
          if (c.scenes[scene] && *c.scenes[scene] != kColourMask) {
            rows.push_back({{"setting", "colour scene " + std::to_string(scene)}, {"value", kelvin(c.scenes[scene])}});
          }
        }
      }
      outcome.result["settings"] = rows;
      // Every frame of the three reads.
      outcome.result["frames"] = settings.tally.frames + identity.tally.frames + colour.tally.frames;
      outcome.result["busSeconds"] = (settings.tally.waitedMilliseconds + identity.tally.waitedMilliseconds +
                                      colour.tally.waitedMilliseconds) / 1000.0;
      return outcome;
    }
    const SettingsWriteResult written = WriteGearSettings(bus.address, address, wanted, control);
    AddReport(outcome.result, written);
    for (const SettingChange& change : written.changes) {
      rows.push_back({{"setting", Narrow(SettingName(change.key))},
                      {"asked", change.asked},
                      {"before", change.before ? Json(*change.before) : Json()},
                      {"now", change.after ? Json(*change.after) : Json()},
                      {"outcome", Narrow(DescribeSettingChange(change))}});
    }
    outcome.code = ExitCodeOf(written);
    if (colourAsked && (written.end == WorkEnd::kDone || written.end == WorkEnd::kUnverified)) {
      const ColourWriteResult colour = WriteGearColour(bus.address, address, wantedColour, activate, control);
      for (const ColourChange& change : colour.changes) {
        const auto kelvin = [](const std::optional<std::uint16_t>& mirek) {
          return mirek && *mirek != kColourMask ? Json(std::to_string(MirekToKelvin(*mirek)) + " K") : Json();
        };
        rows.push_back({{"setting", "colour " + change.name},
                        {"asked", std::to_string(MirekToKelvin(change.asked)) + " K"},
                        {"before", kelvin(change.before)},
                        {"now", kelvin(change.after)},
                        {"outcome", ColourOutcome(change.outcome)}});
      }
      Json whole = outcome.result;
      AddReport(outcome.result, colour);
      outcome.result["frames"] = whole["frames"].get<unsigned>() + colour.tally.frames;
      outcome.result["busSeconds"] = whole["busSeconds"].get<double>() + colour.tally.waitedMilliseconds / 1000.0;
      if (written.end != WorkEnd::kDone && colour.end == WorkEnd::kDone) {
        outcome.result["result"] = whole["result"];
        outcome.result["message"] = whole["message"];
      }
      if (outcome.code == kExitDone) outcome.code = ExitCodeOf(colour);
    }
    outcome.result["settings"] = rows;
    return outcome;
  }

  // label: the file alone, no bus.
  std::optional<std::string> Label(const std::string& bridge, const std::string& chip) {
    const std::optional<unsigned> chipNamed = chip.empty() ? std::nullopt : ParseChip(chip);
    if (!chip.empty() && !chipNamed) return "--chip " + chip + ": " + kChipAsked;
    InstalledBus* target = nullptr;
    for (InstalledBus& bus : read->buses) {
      const bool bridgeFits = bridge.empty() || bus.bridge == bridge;
      const bool chipFits = !chipNamed || bus.chip == *chipNamed;
      if (!bridgeFits || !chipFits) continue;
      if (target) return file + " holds several buses; choose one with --bridge and --chip";
      target = &bus;
    }
    if (!target) return file + " holds no such bus";
    for (InstalledGear& gear : target->gear) {
      if (gear.shortAddress != shortAddress) continue;
      gear.label = text;
      const std::string error = WriteInstallationFile(PathOf(file), *read);
      if (!error.empty()) return error;
      CommandOutcome outcome;
      outcome.result["file"] = file;
      outcome.result["bridge"] = target->bridge;
      outcome.result["chip"] = Hex(target->chip, 2);
      outcome.result["shortAddress"] = shortAddress;
      outcome.result["label"] = text;
      outcome.result["result"] = "done";
      finished = outcome;
      return std::nullopt;
    }
    return file + " holds no gear at short address " + std::to_string(shortAddress) + " (save the bus first)";
  }

  // --scene S=LEVEL: LEVEL 0 to 254, or "none" (not part of the scene).
  std::optional<std::string> ReadScenes() {
    for (const std::string& scene : scenes) {
      const std::size_t equals = scene.find('=');
      unsigned number = 0, level = 0;
      char end = 0;
      const std::string levelText = equals == std::string::npos ? "" : scene.substr(equals + 1);
      if (equals == std::string::npos || std::sscanf(scene.substr(0, equals).c_str(), "%u%c", &number, &end) != 1 ||
          number >= kSceneCount) {
        return "settings: --scene " + scene + ": give SCENE=LEVEL, the scene 0 to 15";
      }
      if (levelText == "none") {
        wanted.scenes[number] = kSceneNotSet;
      } else if (std::sscanf(levelText.c_str(), "%u%c", &level, &end) == 1 && level <= 254) {
        wanted.scenes[number] = static_cast<std::uint8_t>(level);
      } else {
        return "settings: --scene " + scene + ": the level is 0 to 254, or none";
      }
    }
    return std::nullopt;
  }
};

InstallationCommands::InstallationCommands(CLI::App& app) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.save = app.add_subcommand("save", "read every gear in full and write the installation file (labels in it are kept)");
  s.save->add_option("FILE", s.file, "the installation file")->required();
  s.diff = app.add_subcommand("diff", "what differs between the bus and the installation file (exit 6 when something does)");
  s.diff->add_option("FILE", s.file, "the installation file")->required();

  s.restore = app.add_subcommand("restore", "write what differs from the installation file back to the gear");
  s.restore->add_option("FILE", s.file, "the installation file")->required();
  s.restore->add_flag("--dry-run", s.dryRun, "say what would be written; write nothing");
  s.restore->add_option("--only", s.only, "restore only these: settings, scenes, groups, colour, luminaire (bank 1)")
      ->delimiter(',')
      ->check(CLI::IsMember({"settings", "scenes", "groups", "colour", "luminaire"}));
  s.restore->add_flag("--ignore-identity", s.ignoreIdentity, "restore also gear whose GTIN or serial differ");

  s.replace = app.add_subcommand("replace", "give a new gear the address and settings of the one missing");
  s.replace->add_option("--short", s.shortAddress, "the missing gear's short address")->required()->check(CLI::Range(0u, 63u));
  s.replace->add_option("--file", s.file, "the installation file to restore the gear from");

  s.settings = app.add_subcommand("settings", "show or change one gear's settings and scenes");
  s.settings->add_option("--short", s.shortAddress, "short address A")->required()->check(CLI::Range(0u, 63u));
  s.settings->add_option("--max", s.max, "max level")->check(CLI::Range(0u, 254u));
  s.settings->add_option("--min", s.min, "min level (the gear holds it at its physical minimum or above)")->check(CLI::Range(0u, 254u));
  s.settings->add_option("--power-on", s.powerOn, "power-on level (255: the level before power went)")->check(CLI::Range(0u, 255u));
  s.settings->add_option("--failure", s.failure, "system failure level (255: no change)")->check(CLI::Range(0u, 255u));
  s.settings->add_option("--fade-time", s.fadeTime, "fade time 0 to 15")->check(CLI::Range(0u, 255u));
  s.settings->add_option("--fade-rate", s.fadeRate, "fade rate 1 to 15")->check(CLI::Range(0u, 255u));
  s.settings->add_option("--extended-fade", s.extendedFade, "extended fade time (multiplier << 4 | base)")->check(CLI::Range(0u, 255u));
  s.settings->add_option("--scene", s.scenes, "SCENE=LEVEL (LEVEL 0 to 254, or none); may be given again");
  const auto kelvinRange = CLI::Range(1000u, 20000u);
  s.settings->add_option("--tc", s.tc, "colour temperature now, in kelvin (device type 8)")->check(kelvinRange);
  s.settings->add_option("--power-on-tc", s.powerOnTc, "colour temperature at power-on, in kelvin")->check(kelvinRange);
  s.settings->add_option("--failure-tc", s.failureTc, "colour temperature at system failure, in kelvin")->check(kelvinRange);
  s.settings->add_option("--coolest-tc", s.coolestTc, "the coolest colour temperature allowed, in kelvin")->check(kelvinRange);
  s.settings->add_option("--warmest-tc", s.warmestTc, "the warmest colour temperature allowed, in kelvin")->check(kelvinRange);
  s.settings->add_option("--scene-tc", s.sceneTcs, "SCENE=KELVIN: the colour temperature of a scene; may be given again");

  s.label = app.add_subcommand("label", "give a gear of the installation file a label (the file alone)");
  s.label->add_option("--short", s.shortAddress, "short address A")->required()->check(CLI::Range(0u, 63u));
  s.label->add_option("TEXT", s.text, "the label: a room, a luminaire position")->required();
  s.label->add_option("--file", s.file, "the installation file")->required();
}

InstallationCommands::~InstallationCommands() = default;

bool InstallationCommands::Chosen() const {
  const State& s = *state_;
  return s.save->parsed() || s.diff->parsed() || s.restore->parsed() || s.replace->parsed() || s.settings->parsed() ||
         s.label->parsed();
}

const std::optional<CommandOutcome>& InstallationCommands::Finished() const { return state_->finished; }

const std::string& InstallationCommands::File() const { return state_->file; }

std::optional<std::string> InstallationCommands::Prepare(const std::string& bridge, const std::string& chip) {
  State& s = *state_;
  if (s.settings->parsed()) {
    const auto set = [](const std::optional<unsigned>& value) {
      return value ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(*value)) : std::nullopt;
    };
    s.wanted.maxLevel = set(s.max);
    s.wanted.minLevel = set(s.min);
    s.wanted.powerOnLevel = set(s.powerOn);
    s.wanted.systemFailureLevel = set(s.failure);
    s.wanted.fadeTime = set(s.fadeTime);
    s.wanted.fadeRate = set(s.fadeRate);
    s.wanted.extendedFadeTime = set(s.extendedFade);
    const auto mirek = [](const std::optional<unsigned>& kelvin) {
      return kelvin ? std::optional<std::uint16_t>(static_cast<std::uint16_t>(KelvinToMirek(*kelvin))) : std::nullopt;
    };
    s.wantedColour.powerOn = mirek(s.powerOnTc);
    s.wantedColour.systemFailure = mirek(s.failureTc);
    s.wantedColour.coolest = mirek(s.coolestTc);
    s.wantedColour.warmest = mirek(s.warmestTc);
    s.activate = mirek(s.tc);
    for (const std::string& sceneTc : s.sceneTcs) {
      unsigned scene = 0, kelvin = 0;
      char end = 0;
      if (std::sscanf(sceneTc.c_str(), "%u=%u%c", &scene, &kelvin, &end) != 2 || scene >= kSceneCount ||
          kelvin < 1000 || kelvin > 20000) {
        return "settings: --scene-tc " + sceneTc + ": give SCENE=KELVIN, the scene 0 to 15, 1000 to 20000 K";
      }
      s.wantedColour.scenes[scene] = static_cast<std::uint16_t>(KelvinToMirek(kelvin));
    }
    s.colourAsked = s.activate || !(s.wantedColour == ColourSettings{});
    return s.ReadScenes();
  }
  if (s.restore->parsed() && !s.only.empty()) {
    s.parts = 0;
    for (const std::string& part : s.only) {
      s.parts |= part == "settings" ? kRestoreSettings
                 : part == "scenes" ? kRestoreScenes
                 : part == "groups" ? kRestoreGroups
                 : part == "colour" ? kRestoreColour
                                    : kRestoreLuminaire;
    }
  }
  if (s.replace->parsed() && s.file.empty()) return std::nullopt;
  // save may make a new file; every other command needs it.
  if (s.save->parsed() && !InstallationFileExists(PathOf(s.file))) return std::nullopt;
  InstallationFileRead read = ReadInstallationFile(PathOf(s.file));
  if (!read.error.empty()) {
    return read.error + (s.label->parsed() || s.save->parsed() ? "; the file is unchanged" : "; nothing was sent to the bus");
  }
  s.read = std::move(read.file);
  if (s.label->parsed()) return s.Label(bridge, chip);
  return std::nullopt;
}

bool InstallationCommands::WorksOnLines() const {
  return state_->save->parsed() || state_->diff->parsed() || state_->restore->parsed();
}

std::vector<std::pair<Line, CommandOutcome>> InstallationCommands::RunOnLines(const std::vector<Line>& lines,
                                                                             const LinesControl& control) {
  State& s = *state_;
  if (s.save->parsed()) return s.SaveLines(lines, control);
  // diff and restore: each line its own command, in parallel; the file is only read.
  struct LineOutcome : WorkReport {
    CommandOutcome outcome;
  };
  const auto ran = quendal::RunOnLines<LineOutcome>(
      lines,
      [&](const Line& line, const WorkControl& work) {
        LineOutcome one;
        one.outcome = Run({line.bus, line.bridgeSerial, line.Chip()}, work, nlohmann::ordered_json::object());
        return one;
      },
      control);
  std::vector<std::pair<Line, CommandOutcome>> outcomes;
  for (const auto& one : ran) {
    CommandOutcome outcome = one.result.outcome;
    if (one.result.end == WorkEnd::kLinkFailed && outcome.result.is_null()) {
      outcome = {{{"result", "link failure"}, {"message", Narrow(one.result.message)}}, "", kExitLinkFailure};
    }
    outcomes.emplace_back(one.line, outcome);
  }
  return outcomes;
}

CommandOutcome InstallationCommands::Run(const OpenedBus& bus, const WorkControl& control, nlohmann::ordered_json result) {
  State& s = *state_;
  if (s.save->parsed()) return s.Save(bus, control, result);
  if (s.restore->parsed()) return s.Restore(bus, control, result);
  if (s.replace->parsed()) return s.Replace(bus, control, result);
  if (s.settings->parsed()) return s.Settings(bus, control, result);
  return s.Diff(bus, control, result);
}

}  // namespace quendal::cli
