/*
 * Keeps a stored record of a bus's gear in step with the gear themselves: it reads the bus into
 * the file, compares the two, writes stored values back, and shows or changes one gear's settings.
 * CLI11 fills State while parsing; Prepare then checks the arguments and loads the file, and Run
 * or RunOnLines must come after it, since both work from what it left in State. Work functions
 * return a plain struct, and a Form overload turns that struct into fields, rows and an exit code,
 * so bus work and presentation stay apart. label is finished inside Prepare without a bus. save on
 * several lines takes its own path, because the lines share one file.
 */
#include "installation_commands.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <utility>
#include <variant>

#include "cli.h"
#include "installation_file.h"
#include "installation_work.h"

namespace quendal::cli {

namespace {

using Json = nlohmann::ordered_json;

// ---- Each command: its arguments, and the work that gives its result.

// The file a command works from: as named, and as read (none when a save
// makes it, or a replace is given none).
struct FileArgs {
  // The name as typed; it goes into messages, and through PathOf to the file functions.
  std::string file;
  // Points into State::read, which must stay in place while the command runs. Null is a valid
  // state only for Save, which then starts an empty file, and for Replace, which then restores
  // nothing. Diff and Restore need it set, which Prepare sees to before they run.
  const InstallationFile* read = nullptr;
};

// A file that holds no bus of the bridge and chip run on: why, in words.
using NoSuchBus = std::optional<std::string>;

// The file's bus for this bridge and chip, or why there is none.
const InstalledBus* BusOf(const FileArgs& args, const OpenedBus& bus, NoSuchBus& refusal) {
  // Bridge and chip must both match, and the first match wins. The pointer returned leads into
  // args.read->buses, so it is good only as long as that file is neither changed nor destroyed.
  for (const InstalledBus& one : args.read->buses) {
    if (one.bridge == bus.bridgeSerial && one.chip == bus.chip) return &one;
  }
  // The refusal names the buses the file does hold, so the operator can see whether the wrong file
  // or the wrong bridge was chosen.
  std::vector<std::string> held;
  for (const InstalledBus& one : args.read->buses) held.push_back(one.bridge + " chip " + Hex(one.chip, 2));
  refusal = args.file + " holds no bus of bridge " + bus.bridgeSerial + " and chip " + Hex(bus.chip, 2) +
            " (it holds: " + (held.empty() ? "none" : Joined(held, ", ")) + ")";
  // A null pointer and a filled refusal go together: the work functions stop on the pointer, while
  // Form later looks at the refusal alone.
  return nullptr;
}

// What a save leaves for Form. The fields are to be read in order: taken.end first, then error,
// and kept only when the reading was done and the error is empty.
struct Saved {
  std::string file;
  OpenedBus bus;
  BusReadResult taken;
  std::vector<InstalledGear> kept;  // the bus's gear as the file now holds them
  std::string error;                // why the file could not be written
};

// `updated` is the file as written (with the bus read).
Saved SavedOf(const FileArgs& args, const OpenedBus& bus, const BusReadResult& taken, const InstallationFile& updated,
              const std::string& error) {
  Saved saved{args.file, bus, taken, {}, error};
  // The rows come from the updated file and not from the reading, so they show what the file holds
  // for this bus, labels included.
  for (const InstalledBus& stored : updated.buses) {
    if (stored.bridge != bus.bridgeSerial || stored.chip != bus.chip) continue;
    saved.kept.insert(saved.kept.end(), stored.gear.begin(), stored.gear.end());
  }
  return saved;
}

// Merges one bus into a copy of the file, leaving State's own copy as it was read. Unless the
// reading ends in kDone there is no merge and no write, and error stays empty; Form tells that
// case from a good save by taken.end.
Saved Save(const FileArgs& args, const OpenedBus& bus, const WorkControl& control) {
  const BusReadResult taken = ReadInstalledBus(bus.address, bus.bridgeSerial, bus.chip, control);
  // Starting from the file as read carries its other buses along into the rewritten file. Starting
  // empty here would drop them.
  InstallationFile updated = args.read ? *args.read : InstallationFile{};
  std::string error;
  if (taken.end == WorkEnd::kDone) {
    KeepInFile(updated, taken.bus);
    error = WriteInstallationFile(PathOf(args.file), updated);
  }
  return SavedOf(args, bus, taken, updated, error);
}

// Every line read at once; the lines read in full are kept in the file,
// written once; a line read only in part leaves its bus in the file as it
// was, and says so.
std::vector<std::pair<Line, Saved>> SaveLines(const FileArgs& args, const std::vector<Line>& lines,
                                              const LinesControl& control) {
  const auto taken = ReadLines(lines, control);
  InstallationFile updated = args.read ? *args.read : InstallationFile{};
  bool anyRead = false;
  for (const auto& one : taken) {
    // Complete readings all go into the same `updated`. With three lines of which one is
    // cancelled, two buses are merged, the third keeps its old entry, and the file is still
    // written just once.
    if (one.result.end != WorkEnd::kDone) continue;
    KeepInFile(updated, one.result.bus);
    anyRead = true;
  }
  // When no line was read in full, the file is not touched and the error stays empty. A failed
  // write gives the same error to all lines, but Form reports a line that was not read in full by
  // its own ending first.
  const std::string error = anyRead ? WriteInstallationFile(PathOf(args.file), updated) : std::string();
  std::vector<std::pair<Line, Saved>> saved;
  for (const auto& one : taken) {
    const OpenedBus bus{one.line.bus, one.line.bridgeSerial, one.line.Chip()};
    saved.emplace_back(one.line, SavedOf(args, bus, one.result, updated, error));
  }
  return saved;
}

// When noBus is set the bus was not read, and the reading and both lists are at their defaults.
// The lists are filled only after a reading that ended in kDone.
struct Compared {
  std::string file;
  NoSuchBus noBus;
  BusReadResult taken;
  std::vector<Difference> differences;
  std::vector<Difference> unknown;  // fields the file or the bus holds as not read
};

// Looks the bus up in the file before using the link, so a file that does not fit costs no frames.
Compared Diff(const FileArgs& args, const OpenedBus& bus, const WorkControl& control) {
  Compared compared;
  compared.file = args.file;
  const InstalledBus* stored = BusOf(args, bus, compared.noBus);
  if (!stored) return compared;
  compared.taken = ReadInstalledBus(bus.address, bus.bridgeSerial, bus.chip, control);
  // A reading that stopped early is not compared: gear it had not reached could pass for gear
  // missing from the bus.
  if (compared.taken.end != WorkEnd::kDone) return compared;
  compared.differences = CompareInstalledBus(*stored, compared.taken);
  compared.unknown = UnknownInComparison(*stored, compared.taken.bus);
  return compared;
}

// The file's part comes from State::File() and the request from the command's own options; Run
// fills the two separately.
struct RestoreArgs : FileArgs {
  RestoreRequest request;
};

// dryRun is copied from the request because Form sees only this struct and must say whether the
// result is a plan or work done.
struct Restored {
  NoSuchBus noBus;
  bool dryRun = false;
  RestoreResult restored;
};

// The file's bus must be found before anything is sent. RestoreInstalledBus receives the request
// whole, so the dry run, the parts and the identity rule are all applied there and not here.
Restored Restore(const RestoreArgs& args, const OpenedBus& bus, const WorkControl& control) {
  Restored restored;
  restored.dryRun = args.request.dryRun;
  const InstalledBus* stored = BusOf(args, bus, restored.noBus);
  if (!stored) return restored;
  restored.restored = RestoreInstalledBus(bus.address, *stored, args.request, control);
  return restored;
}

// Run builds this as an aggregate, {File(), Short()}: the base first, then the address. A new
// member placed before shortAddress would shift that initialiser.
struct ReplaceArgs : FileArgs {
  std::uint8_t shortAddress = 0;
};

// fromFile records whether a file was read, since Form adds its advice to save again only in that
// case.
struct Replaced {
  std::string file;
  bool fromFile = false;
  std::uint8_t shortAddress = 0;
  NoSuchBus noBus;
  ReplaceResult replaced;
};

// Gives ReplaceGear a bus to work from in either case: the file's bus, or one made up here that
// holds a single gear with nothing but its address.
Replaced Replace(const ReplaceArgs& args, const OpenedBus& bus, const WorkControl& control) {
  Replaced replaced;
  replaced.file = args.file;
  replaced.fromFile = args.read != nullptr;
  replaced.shortAddress = args.shortAddress;
  InstalledBus target;
  // Starts at the local `target` and moves to the file's bus when there is a file. `target` has to
  // live until ReplaceGear returns, so it is declared outside the branch.
  const InstalledBus* stored = &target;
  if (args.read) {
    stored = BusOf(args, bus, replaced.noBus);
    // A file was named but lacks this bus. The command stops here and does not fall back to
    // replacing without settings, which would leave the new gear without the values the operator
    // asked for.
    if (!stored) return replaced;
  } else {
    // Without a file: the address alone; nothing is restored.
    InstalledGear only;
    only.shortAddress = args.shortAddress;
    only.settings.scenes = {};
    target.gear.push_back(only);
  }
  replaced.replaced = ReplaceGear(bus.address, *stored, args.shortAddress, control);
  return replaced;
}

// The settings command's request after Prepare has checked and converted it. ShowOnly decides
// between reading and writing.
struct SettingsArgs {
  std::uint8_t shortAddress = 0;
  GearSettingsWanted wanted;
  ColourWanted wantedColour;
  // In mirek, converted from --tc by Prepare. It is kept apart from wantedColour because it acts
  // at once and is not a stored setting.
  std::optional<std::uint16_t> activate;  // the colour temperature now
  // Also true when --tc is given alone, which leaves wantedColour at its default; without this
  // flag ShowOnly would miss that request.
  bool colourAsked = false;

  // Compares with a default-made GearSettingsWanted, so a field added there must default to "leave
  // as it is", or a plain `settings --short 5` would start to write.
  bool ShowOnly() const { return wanted == GearSettingsWanted{} && !colourAsked; }
};

// settings with nothing to change: the gear's settings, identity and colour.
struct SettingsShown {
  std::uint8_t shortAddress = 0;
  SettingsReadResult settings;
  // Read when the settings were.
  std::optional<IdentityResult> identity;
  // Set together with identity or not at all: ShowSettings reads both once the settings' reading
  // is done, and Form tests both before it builds rows.
  std::optional<ColourReadResult> colour;
};

// Three readings one after another on the same gear. The settings come first and decide: if they
// do not end in kDone, the other two are not tried, and the result carries the first reading's
// ending.
SettingsShown ShowSettings(const SettingsArgs& args, const OpenedBus& bus, const WorkControl& control) {
  SettingsShown shown;
  shown.shortAddress = args.shortAddress;
  shown.settings = ReadGearSettings(bus.address, args.shortAddress, control);
  if (shown.settings.end != WorkEnd::kDone) return shown;
  shown.identity = ReadGearIdentity(bus.address, args.shortAddress, control);
  shown.colour = ReadGearColour(bus.address, args.shortAddress, control);
  return shown;
}

// An empty colour means either that no colour option was given or that the settings' work ended
// too early to go on.
struct SettingsChanged {
  std::uint8_t shortAddress = 0;
  SettingsWriteResult written;
  // Written when asked and the settings' work went to its end.
  std::optional<ColourWriteResult> colour;
};

// Settings are written before colour. With only colour options given, WriteGearSettings still runs
// with nothing wanted, and its ending still decides whether the colour follows.
SettingsChanged ChangeSettings(const SettingsArgs& args, const OpenedBus& bus, const WorkControl& control) {
  SettingsChanged changed;
  changed.shortAddress = args.shortAddress;
  changed.written = WriteGearSettings(bus.address, args.shortAddress, args.wanted, control);
  const WorkEnd end = changed.written.end;
  // kUnverified lets the colour go ahead, because that work came to its end even though a value
  // was not confirmed. After a cancel, a refusal or a link failure nothing more is sent.
  if (args.colourAsked && (end == WorkEnd::kDone || end == WorkEnd::kUnverified)) {
    changed.colour = WriteGearColour(bus.address, args.shortAddress, args.wantedColour, args.activate, control);
  }
  return changed;
}

// An empty bridge or chip means "any". The text is stored as given.
struct LabelArgs {
  std::string file;
  std::string bridge, chip;  // the common options as given: they choose the file's bus
  std::uint8_t shortAddress = 0;
  std::string text;
};

struct Labelled {
  std::string file, bridge;
  std::uint8_t chip = 0;
  std::uint8_t shortAddress = 0;
  std::string label;
};

// label: the file alone, no bus. The labelled gear, or why not (the file unchanged).
std::variant<Labelled, std::string> Label(const LabelArgs& args, InstallationFile& file) {
  const std::optional<unsigned> chipNamed = args.chip.empty() ? std::nullopt : ParseChip(args.chip);
  // ParseChip's failure and a chip that was not given both leave chipNamed empty, so the text is
  // tested again. Otherwise a mistyped chip would count as "any chip" and could label a gear on
  // another bus.
  if (!args.chip.empty() && !chipNamed) return "--chip " + args.chip + ": " + kChipAsked;
  InstalledBus* target = nullptr;
  for (InstalledBus& bus : file.buses) {
    const bool bridgeFits = args.bridge.empty() || bus.bridge == args.bridge;
    const bool chipFits = !chipNamed || bus.chip == *chipNamed;
    if (!bridgeFits || !chipFits) continue;
    // A second match ends the search with a refusal, so the file's order never decides which bus
    // is labelled. For a file holding two chips of one bridge, --bridge alone is refused and
    // --bridge with --chip picks one.
    if (target) return args.file + " holds several buses; choose one with --bridge and --chip";
    target = &bus;
  }
  if (!target) return args.file + " holds no such bus";
  for (InstalledGear& gear : target->gear) {
    if (gear.shortAddress != args.shortAddress) continue;
    gear.label = args.text;
    // The whole file is written again with this one label changed. The label is already set in
    // memory if the write fails, but Prepare then returns the error and the command goes no
    // further.
    const std::string error = WriteInstallationFile(PathOf(args.file), file);
    if (!error.empty()) return error;
    return Labelled{args.file, target->bridge, target->chip, args.shortAddress, args.text};
  }
  return args.file + " holds no gear at short address " + std::to_string(args.shortAddress) + " (save the bus first)";
}

// ---- Each result's form: its fields and rows, in words (output.h makes
// text, JSON and CSV of it). `head` holds the bridge and chip.

CommandOutcome Refused(Json head, const std::string& rowsKey, const std::string& why) {
  // Exit code 3, nothing found: the file has no bus for this bridge and chip. This is not a
  // refusal by the gear, which would be code 4.
  CommandOutcome outcome{std::move(head), rowsKey, kExitNothingFound};
  outcome.result["result"] = "refused";
  outcome.result["message"] = why;
  return outcome;
}

// Goes from the worst case to the best: bus not read in full, file not written, saved with gaps
// (code 5), saved in full (code 0). The first two return without rows, because the file does not
// hold what rows would show.
CommandOutcome Form(const Saved& saved, Json head) {
  CommandOutcome outcome{std::move(head), "gear", kExitDone};
  const BusReadResult& taken = saved.taken;
  AddReport(outcome.result, taken);
  outcome.result["file"] = saved.file;
  if (taken.end != WorkEnd::kDone) {
    // A bus read in part is no record of the installation: the file stays as it was.
    outcome.result["message"] = outcome.result.value("message", std::string()) + "; " + saved.file + " was not written";
    outcome.code = ExitCodeOf(taken);
    return outcome;
  }
  if (!saved.error.empty()) {
    // Replaces the result word AddReport set: the bus reading itself was done, but the command as
    // a whole was not.
    outcome.result["result"] = "not written";
    outcome.result["message"] = saved.error;
    outcome.code = kExitNotEverything;
    return outcome;
  }
  Json rows = Json::array();
  for (const InstalledGear& gear : saved.kept) {
    Json row;
    row["short"] = gear.shortAddress;
    row["label"] = gear.label;
    const std::optional<GearIdentity>& identity = gear.identity.Known();
    // Written as text so that a missing GTIN can be an empty cell; a number would need some value
    // to stand for "unknown".
    row["gtin"] = identity && identity->gtin ? std::to_string(*identity->gtin) : "";
    row["edition"] = identity ? Narrow(DescribeEdition(identity->edition)) : "";
    rows.push_back(row);
  }
  outcome.result["gear"] = rows;
  std::string message;
  if (!taken.duplicates.empty() || taken.unaddressedGearPresent) {
    std::vector<std::string> duplicates;
    for (auto address : taken.duplicates) duplicates.push_back(std::to_string(address));
    message = std::string(duplicates.empty() ? ""
                                             : "several gear answer at short address(es) " + Joined(duplicates, ", ") +
                                                   ": not saved; ") +
              (taken.unaddressedGearPresent ? "gear without a short address are on the bus: not saved" : "");
  }
  // Values not read are in the file as unknown, never as "not set".
  const std::vector<std::string> unread = UnreadList(taken.bus);
  // The list goes out twice: joined in the message for people, and as an array under "unread" for
  // programs that read the JSON.
  if (!unread.empty()) {
    message += (message.empty() ? "" : "; ") + std::string("not read, saved as unknown: ") + Joined(unread, ", ");
    outcome.result["unread"] = unread;
  }
  // By now a non-empty message always means something was left out: gear at a shared address, gear
  // without an address, or values not read. The file was written all the same, hence code 5 and
  // not a failure.
  if (!message.empty()) {
    outcome.result["message"] = message;
    outcome.code = kExitNotEverything;
  }
  return outcome;
}

// Handles the missing bus first, then a reading that stopped early, and only then the two lists,
// which are empty in the earlier cases and would look like "no differences".
CommandOutcome Form(const Compared& compared, Json head) {
  if (compared.noBus) return Refused(std::move(head), "differences", *compared.noBus);
  CommandOutcome outcome{std::move(head), "differences", kExitDone};
  AddReport(outcome.result, compared.taken);
  if (compared.taken.end != WorkEnd::kDone) {
    outcome.code = ExitCodeOf(compared.taken);
    return outcome;
  }
  Json rows = Json::array();
  for (const Difference& difference : compared.differences) {
    rows.push_back({{"short", difference.shortAddress},
                    {"what", DifferenceKindName(difference.kind)},
                    {"field", difference.field},
                    {"file", difference.inFile},
                    {"bus", difference.onBus}});
  }
  outcome.result["differences"] = rows;
  // Neither the same nor different.
  Json unknownRows = Json::array();
  for (const Difference& unknown : compared.unknown) {
    unknownRows.push_back(
        {{"short", unknown.shortAddress}, {"field", unknown.field}, {"file", unknown.inFile}, {"bus", unknown.onBus}});
  }
  outcome.result["unknown"] = unknownRows;
  const std::size_t differing = compared.differences.size();
  // Differences outrank unknown fields. Two differences and one unknown field give code 6 and "2
  // differences between the bus and ..."; no difference and one unknown field give code 5 and "1
  // field could not be compared ...". The unknown rows are listed either way.
  if (differing != 0) {
    outcome.result["message"] = std::to_string(differing) + " difference" + (differing == 1 ? "" : "s") +
                                " between the bus and " + compared.file;
    outcome.code = kExitDiffers;
  } else if (!unknownRows.empty()) {
    outcome.result["message"] = std::to_string(unknownRows.size()) + " field" + (unknownRows.size() == 1 ? "" : "s") +
                                " could not be compared (not read); nothing else differs";
    outcome.code = kExitNotEverything;
  }
  return outcome;
}

// One gear's restore as a row: its changes in one cell.
Json RestoreRow(const GearRestore& gear) {
  Json row;
  row["short"] = gear.shortAddress;
  row["outcome"] = GearRestoreOutcomeName(gear.outcome);
  std::vector<std::string> changes;
  for (const SettingChange& change : gear.changes) {
    // A cell entry reads "NAME 254 -> 200", with "?" in front of the arrow when the old value
    // could not be read. The outcome follows in brackets except for kNotDone, so an entry without
    // brackets was not carried out, as in a dry run.
    changes.push_back(Narrow(SettingName(change.key)) + " " +
                      (change.before.IsRead() ? std::to_string(SettingByte(change.before)) : "?") + " -> " +
                      std::to_string(SettingByte(change.asked)) +
                      (change.outcome == SettingOutcome::kNotDone ? "" : " (" + Narrow(DescribeSettingChange(change)) + ")"));
  }
  if (gear.groupsBefore) changes.push_back("groups");
  std::string text = Joined(changes);
  // Colour and luminaire changes arrive as finished words and are joined by "; ". The separator is
  // left out when the cell is still empty, so a gear with only a colour change starts with "colour
  // ".
  for (const std::string& colour : gear.colourChanges) text += (text.empty() ? "colour " : "; colour ") + colour;
  for (const std::string& field : gear.luminaireChanges) text += (text.empty() ? "" : "; ") + field;
  row["changes"] = text;
  row["note"] = Narrow(gear.note);
  return row;
}

CommandOutcome Form(const Restored& done, Json head) {
  if (done.noBus) return Refused(std::move(head), "gear", *done.noBus);
  CommandOutcome outcome{std::move(head), "gear", kExitDone};
  const RestoreResult& restored = done.restored;
  AddReport(outcome.result, restored);
  outcome.result["dryRun"] = done.dryRun;
  outcome.result["writingFrames"] = restored.writingFrames;
  Json rows = Json::array();
  bool skipped = false;
  for (const GearRestore& gear : restored.gear) {
    rows.push_back(RestoreRow(gear));
    // These four outcomes mean the gear did not get its stored values. One such gear is enough to
    // mark the whole restore as incomplete.
    skipped = skipped || gear.outcome == GearRestoreOutcome::kMissing ||
              gear.outcome == GearRestoreOutcome::kSkippedIdentity ||
              gear.outcome == GearRestoreOutcome::kSkippedIdentityUnknown || gear.outcome == GearRestoreOutcome::kNotDone;
  }
  outcome.result["gear"] = rows;
  outcome.code = ExitCodeOf(restored);
  // Only a clean ending is lowered to code 5. A cancel, refusal or link failure keeps its own code
  // and message, which say more than "some were skipped".
  if (outcome.code == kExitDone && skipped) {
    outcome.result["message"] = "some gear of the file were missing or skipped (see each gear)";
    outcome.code = kExitNotEverything;
  }
  return outcome;
}

// There are no rows here, hence the empty rows key; the one gear's restore goes into the result as
// a nested object instead.
CommandOutcome Form(const Replaced& done, Json head) {
  if (done.noBus) return Refused(std::move(head), "", *done.noBus);
  CommandOutcome outcome{std::move(head), "", kExitDone};
  const ReplaceResult& replaced = done.replaced;
  AddReport(outcome.result, replaced);
  outcome.result["shortAddress"] = done.shortAddress;
  // The random address is the sign that a gear was dealt with. Without it the restore part holds
  // nothing worth showing, so both are left out together.
  if (replaced.randomAddress) {
    outcome.result["randomAddress"] = Hex(*replaced.randomAddress, 6);
    outcome.result["restored"] = RestoreRow(replaced.restored);
  }
  outcome.code = ExitCodeOf(replaced);
  if (done.fromFile && replaced.randomAddress) {
    outcome.result["note"] = "the new gear has another identity: save " + done.file + " again to keep it";
  }
  return outcome;
}

// A colour temperature as settings shows it.
std::string ShownKelvin(const Reading<std::uint16_t>& mirek) {
  // The order matters: value() is reached only after "not read" and "not set" are ruled out.
  // kColourMask also counts as not set, since turning it into kelvin would show a temperature the
  // gear does not have.
  if (mirek.IsNotRead()) return kNotRead;
  if (mirek.IsNotSet() || mirek.value() == kColourMask) return "not set";
  // Mirek is a million divided by kelvin, so 250 mirek shows as "4000 K (250 mirek)".
  return std::to_string(MirekToKelvin(mirek.value())) + " K (" + std::to_string(mirek.value()) + " mirek)";
}

// Combines three readings into one table: the settings, the identity fields beside it, and the
// colour rows when the gear gave any.
CommandOutcome Form(const SettingsShown& shown, Json head) {
  CommandOutcome outcome{std::move(head), "settings", kExitDone};
  outcome.result["shortAddress"] = shown.shortAddress;
  const SettingsReadResult& settings = shown.settings;
  AddReport(outcome.result, settings);
  outcome.code = ExitCodeOf(settings);
  // ShowSettings leaves both empty when the settings' reading stopped short. The result then has
  // the address and the report, but no table that could pass for a complete one.
  if (!shown.identity || !shown.colour) return outcome;
  if (settings.physicalMinimum.HasValue()) outcome.result["physicalMinimum"] = settings.physicalMinimum.value();
  Json rows = Json::array();
  for (const SettingKey& key : AllSettingKeys()) {
    const Reading<std::uint8_t>& value = SettingOf(settings.values, key);
    rows.push_back({{"setting", Narrow(SettingName(key))},
                    {"value", value.IsNotRead() ? kNotRead
                              : value.IsNotSet() ? "not set"
                                                 : std::to_string(value.value())}});
  }
  // An identity read only in part is still shown; each field below is added only if it is there,
  // so a missing one is absent from the result and not blank.
  if (const GearIdentity* read = shown.identity->AsFarAsRead()) {
    const GearIdentity& id = *read;
    outcome.result["edition"] = Narrow(DescribeEdition(id.edition));
    if (id.gtin) outcome.result["gtin"] = std::to_string(*id.gtin);
    if (id.identificationNumber) outcome.result["identificationNumber"] = Hex64(*id.identificationNumber, 0);
    if (id.firmware) outcome.result["firmware"] = std::to_string(id.firmware->major) + "." + std::to_string(id.firmware->minor);
    if (id.hardware) outcome.result["hardware"] = std::to_string(id.hardware->major) + "." + std::to_string(id.hardware->minor);
  }
  const ColourReadResult& colour = *shown.colour;
  if (colour.colour) {
    const ColourSettings& c = *colour.colour;
    rows.push_back({{"setting", "colour now"}, {"value", ShownKelvin(colour.actual)}});
    rows.push_back({{"setting", "colour physical coolest"}, {"value", ShownKelvin(c.physicalCoolest)}});
    rows.push_back({{"setting", "colour physical warmest"}, {"value", ShownKelvin(c.physicalWarmest)}});
    rows.push_back({{"setting", "colour coolest"}, {"value", ShownKelvin(c.coolest)}});
    rows.push_back({{"setting", "colour warmest"}, {"value", ShownKelvin(c.warmest)}});
    rows.push_back({{"setting", "colour power-on"}, {"value", ShownKelvin(c.powerOn)}});
    rows.push_back({{"setting", "colour system failure"}, {"value", ShownKelvin(c.systemFailure)}});
    for (unsigned scene = 0; scene < kSceneCount; ++scene) {
      // Scenes without a stored colour are left out to keep the table short, while the fixed
      // colour rows above appear even as "not set" or "not read".
      if (c.scenes[scene].HasValue()) {
        rows.push_back({{"setting", "colour scene " + std::to_string(scene)}, {"value", ShownKelvin(c.scenes[scene])}});
      }
    }
  }
  outcome.result["settings"] = rows;
  // Every frame of the three reads.
  const IdentityResult& identity = *shown.identity;
  // AddReport entered the settings' figures alone; these two lines replace them with the sums.
  // Frames of 40, 6 and 14 give 60, and waits of 1500, 200 and 300 ms give 2.0 seconds.
  outcome.result["frames"] = settings.tally.frames + identity.tally.frames + colour.tally.frames;
  outcome.result["busSeconds"] =
      (settings.tally.waitedMilliseconds + identity.tally.waitedMilliseconds + colour.tally.waitedMilliseconds) / 1000.0;
  return outcome;
}

// The switch has no default, so a compiler that checks enum switches can point out an outcome
// added later. The return after it covers a value that matches no case.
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

// Puts the settings' and the colour's changes into one table. "before" and "now" are JSON null
// when the value was not read, which keeps them apart from a true 0.
CommandOutcome Form(const SettingsChanged& changed, Json head) {
  CommandOutcome outcome{std::move(head), "settings", kExitDone};
  outcome.result["shortAddress"] = changed.shortAddress;
  const SettingsWriteResult& written = changed.written;
  AddReport(outcome.result, written);
  Json rows = Json::array();
  for (const SettingChange& change : written.changes) {
    rows.push_back({{"setting", Narrow(SettingName(change.key))},
                    {"asked", SettingByte(change.asked)},
                    {"before", change.before.IsRead() ? Json(SettingByte(change.before)) : Json()},
                    {"now", change.after.IsRead() ? Json(SettingByte(change.after)) : Json()},
                    {"outcome", Narrow(DescribeSettingChange(change))}});
  }
  outcome.code = ExitCodeOf(written);
  if (changed.colour) {
    const ColourWriteResult& colour = *changed.colour;
    // Null covers three cases here: not read, not set, and the mask value. None of them has a
    // temperature to show.
    const auto kelvin = [](const Reading<std::uint16_t>& mirek) {
      return mirek.HasValue() && mirek.value() != kColourMask ? Json(std::to_string(MirekToKelvin(mirek.value())) + " K")
                                                               : Json();
    };
    for (const ColourChange& change : colour.changes) {
      rows.push_back({{"setting", "colour " + change.name},
                      {"asked", std::to_string(MirekToKelvin(change.asked)) + " K"},
                      {"before", kelvin(change.before)},
                      {"now", kelvin(change.after)},
                      {"outcome", ColourOutcome(change.outcome)}});
    }
    // Both works' frames; the settings' ending when they stopped short and the colour did not.
    Json whole = outcome.result;
    // This second AddReport writes the colour's report over the settings' one, so the first is
    // copied to `whole` beforehand. The copy supplies the sums below and, when the settings fell
    // short but the colour did not, the result and message to put back.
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

// Takes no head, because label runs before any bus is opened: the bridge and chip shown are those
// of the file's bus that was changed.
CommandOutcome Form(const Labelled& labelled) {
  CommandOutcome outcome;
  outcome.result["file"] = labelled.file;
  outcome.result["bridge"] = labelled.bridge;
  outcome.result["chip"] = Hex(labelled.chip, 2);
  outcome.result["shortAddress"] = labelled.shortAddress;
  outcome.result["label"] = labelled.label;
  outcome.result["result"] = "done";
  return outcome;
}

}  // namespace

// The command line's options, as CLI11 fills them, and the file read.
struct InstallationCommands::State {
  // These pointers belong to the CLI::App they were added to, so that app must outlive this
  // object's use of them. Their parsed() is how Chosen, Prepare, WorksOnLines and Run learn which
  // command was given.
  CLI::App* save = nullptr;
  CLI::App* diff = nullptr;
  CLI::App* restore = nullptr;
  CLI::App* replace = nullptr;
  CLI::App* settings = nullptr;
  CLI::App* label = nullptr;
  // Shared by all commands that take a file, whether as FILE or as --file. It is empty for
  // settings, and for replace without --file.
  std::string file;
  // restore
  bool dryRun = false;
  bool ignoreIdentity = false;
  std::vector<std::string> only;
  // Holds everything until Prepare sees --only, so a restore without that option needs no special
  // case.
  unsigned parts = kRestoreEverything;
  // replace, settings, label
  unsigned shortAddress = 0;
  std::string text;
  // settings
  std::optional<unsigned> max, min, powerOn, failure, fadeTime, fadeRate, extendedFade;
  std::vector<std::string> scenes;
  // settings: colour temperature, in kelvin
  std::optional<unsigned> tc, powerOnTc, failureTc, coolestTc, warmestTc;
  std::vector<std::string> sceneTcs;
  // Made by Prepare.
  SettingsArgs settingsArgs;
  // Stays empty when no file was needed or when save is to make a new one. File() hands out a
  // pointer into it, so it must not be assigned again once a command runs.
  std::optional<InstallationFile> read;
  // Set by label alone, whose work is over when Prepare returns.
  std::optional<CommandOutcome> finished;

  FileArgs File() const { return {file, read ? &*read : nullptr}; }
  std::uint8_t Short() const { return static_cast<std::uint8_t>(shortAddress); }

  // --scene S=LEVEL: LEVEL 0 to 254, or "none" (not part of the scene).
  std::optional<std::string> ReadScenes(GearSettingsWanted& wanted) const {
    // Works through the entries in order, so the last one given for a scene wins. Scenes not named
    // stay as they are in `wanted`.
    for (const std::string& scene : scenes) {
      const std::size_t equals = scene.find('=');
      unsigned number = 0, level = 0;
      char end = 0;
      const std::string levelText = equals == std::string::npos ? "" : scene.substr(equals + 1);
      // The extra %c catches trailing characters: "3" converts one item and passes, "3x" converts
      // two and is refused. For "3=128" the number is 3 and the level text "128".
      if (equals == std::string::npos || std::sscanf(scene.substr(0, equals).c_str(), "%u%c", &number, &end) != 1 ||
          number >= kSceneCount) {
        return "settings: --scene " + scene + ": give SCENE=LEVEL, the scene 0 to 15";
      }
      // "none" takes the gear out of the scene, which differs from not naming the scene at all.
      // 255 is refused as a level below, so this word is the one way to ask for it.
      if (levelText == "none") {
        wanted.scenes[number] = Wanted<std::uint8_t>::NotSet();
      } else if (std::sscanf(levelText.c_str(), "%u%c", &level, &end) == 1 && level <= 254) {
        wanted.scenes[number] = static_cast<std::uint8_t>(level);
      } else {
        return "settings: --scene " + scene + ": the level is 0 to 254, or none";
      }
    }
    return std::nullopt;
  }
};

// CLI11 keeps references to the members of State given here and writes to them while parsing.
// State lives on the heap behind state_, so those addresses stay good for this object's lifetime.
InstallationCommands::InstallationCommands(CLI::App& app) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.save = app.add_subcommand("save", "read every gear in full and write the installation file (labels in it are kept)");
  s.save->add_option("FILE", s.file, "the installation file")->required();
  s.diff = app.add_subcommand("diff", "what differs between the bus and the installation file (exit 6 when something does)");
  s.diff->add_option("FILE", s.file, "the installation file")->required();

  s.restore = app.add_subcommand("restore", "write what differs from the installation file back to the gear");
  s.restore->add_option("FILE", s.file, "the installation file")->required();
  s.restore->add_flag("--dry-run", s.dryRun, "say what would be written; write nothing");
  // Accepts both "--only scenes,groups" and the option given twice. Prepare counts on this check
  // of the words, because it takes any word it does not compare as luminaire.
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
  // One byte with two halves: multiplier 2 and base 5 are given as 2 << 4 | 5 = 37.
  s.settings->add_option("--extended-fade", s.extendedFade, "extended fade time (multiplier << 4 | base)")->check(CLI::Range(0u, 255u));
  s.settings->add_option("--scene", s.scenes, "SCENE=LEVEL (LEVEL 0 to 254, or none); may be given again");
  // The bounds keep the converted value within 16 bits: 1000 K is 1000 mirek and 20000 K is 50
  // mirek. Prepare repeats the same bounds for --scene-tc, whose text CLI11 cannot check as a
  // number.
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

// Defined here because State is complete only in this file, and the unique_ptr needs the complete
// type to delete it.
InstallationCommands::~InstallationCommands() = default;

bool InstallationCommands::Chosen() const {
  const State& s = *state_;
  return s.save->parsed() || s.diff->parsed() || s.restore->parsed() || s.replace->parsed() || s.settings->parsed() ||
         s.label->parsed();
}

const std::optional<CommandOutcome>& InstallationCommands::Finished() const { return state_->finished; }

// The name as given on the command line, empty when the command has no file.
const std::string& InstallationCommands::File() const { return state_->file; }

// Turns the parsed options into what Run needs and loads the file. A returned text is a refusal
// and Run must not follow; an empty return with Finished() set means the work is already over.
// settings returns from its own branch and never opens a file.
std::optional<std::string> InstallationCommands::Prepare(const std::string& bridge, const std::string& chip) {
  State& s = *state_;
  if (s.settings->parsed()) {
    // An option that was not given becomes Leave, not 0, so the gear's value stays untouched; a
    // given 0 is a real request. The options' range checks cap the value at 255, so the cast loses
    // nothing.
    const auto set = [](const std::optional<unsigned>& value) {
      return value ? Wanted<std::uint8_t>(static_cast<std::uint8_t>(*value)) : Wanted<std::uint8_t>::Leave();
    };
    SettingsArgs& args = s.settingsArgs;
    args.shortAddress = s.Short();
    args.wanted.maxLevel = set(s.max);
    args.wanted.minLevel = set(s.min);
    args.wanted.powerOnLevel = set(s.powerOn);
    args.wanted.systemFailureLevel = set(s.failure);
    args.wanted.fadeTime = set(s.fadeTime);
    args.wanted.fadeRate = set(s.fadeRate);
    args.wanted.extendedFadeTime = set(s.extendedFade);
    // The gear work in mirek while the operator gives kelvin: 4000 K becomes 250. The scale runs
    // the other way round, so the coolest temperature is the smallest mirek value.
    const auto mirek = [](const std::optional<unsigned>& kelvin) {
      return kelvin ? std::optional<std::uint16_t>(static_cast<std::uint16_t>(KelvinToMirek(*kelvin))) : std::nullopt;
    };
    const auto wantedMirek = [&](const std::optional<unsigned>& kelvin) {
      return kelvin ? Wanted<std::uint16_t>(*mirek(kelvin)) : Wanted<std::uint16_t>::Leave();
    };
    args.wantedColour.powerOn = wantedMirek(s.powerOnTc);
    args.wantedColour.systemFailure = wantedMirek(s.failureTc);
    args.wantedColour.coolest = wantedMirek(s.coolestTc);
    args.wantedColour.warmest = wantedMirek(s.warmestTc);
    args.activate = mirek(s.tc);
    for (const std::string& sceneTc : s.sceneTcs) {
      unsigned scene = 0, kelvin = 0;
      char end = 0;
      // Exactly two items must convert: "2=4000" gives two and passes, while "2=4000K" gives three
      // and is refused. The scene is checked before it is used as an index below.
      if (std::sscanf(sceneTc.c_str(), "%u=%u%c", &scene, &kelvin, &end) != 2 || scene >= kSceneCount ||
          kelvin < 1000 || kelvin > 20000) {
        return "settings: --scene-tc " + sceneTc + ": give SCENE=KELVIN, the scene 0 to 15, 1000 to 20000 K";
      }
      args.wantedColour.scenes[scene] = static_cast<std::uint16_t>(KelvinToMirek(kelvin));
    }
    // --tc counts by itself because it is not part of wantedColour. This must come after the
    // --scene-tc loop, or scene colours given alone would not count as a request.
    args.colourAsked = args.activate || !(args.wantedColour == ColourWanted{});
    return s.ReadScenes(args.wanted);
  }
  if (s.restore->parsed() && !s.only.empty()) {
    // Starts from nothing and adds the named parts, so "--only scenes,groups" gives kRestoreScenes
    // | kRestoreGroups, and naming a part twice changes nothing.
    s.parts = 0;
    for (const std::string& part : s.only) {
      s.parts |= part == "settings" ? kRestoreSettings
                 : part == "scenes" ? kRestoreScenes
                 : part == "groups" ? kRestoreGroups
                 : part == "colour" ? kRestoreColour
                                    : kRestoreLuminaire;
    }
  }
  // Replace works without a file by giving the address alone. Going on with an empty name would
  // turn this into a read error.
  if (s.replace->parsed() && s.file.empty()) return std::nullopt;
  // save may make a new file; every other command needs it.
  if (s.save->parsed() && !InstallationFileExists(PathOf(s.file))) return std::nullopt;
  InstallationFileRead read = ReadInstallationFile(PathOf(s.file));
  if (!read.error.empty()) {
    return read.error + (s.label->parsed() || s.save->parsed() ? "; the file is unchanged" : "; nothing was sent to the bus");
  }
  s.read = std::move(read.file);
  if (s.label->parsed()) {
    // Label changes *s.read and writes it in the same step. Its answer is either the labelled gear
    // or the words of a refusal, which go back unchanged.
    auto labelled = Label({s.file, bridge, chip, s.Short(), s.text}, *s.read);
    if (const auto* why = std::get_if<std::string>(&labelled)) return *why;
    s.finished = Form(std::get<Labelled>(labelled));
  }
  return std::nullopt;
}

// replace and settings are aimed at one short address, which names a single gear only within one
// line, so they are left out.
bool InstallationCommands::WorksOnLines() const {
  return state_->save->parsed() || state_->diff->parsed() || state_->restore->parsed();
}

std::vector<std::pair<Line, CommandOutcome>> InstallationCommands::RunOnLines(const std::vector<Line>& lines,
                                                                             const LinesControl& control) {
  State& s = *state_;
  if (s.save->parsed()) {
    std::vector<std::pair<Line, CommandOutcome>> outcomes;
    // save does not go through Run for each line: parallel runs would each write the whole file
    // with just their own bus renewed, and the last would undo the others. SaveLines gathers the
    // readings first and writes once.
    for (const auto& [line, saved] : SaveLines(s.File(), lines, control)) outcomes.emplace_back(line, Form(saved, Json::object()));
    return outcomes;
  }
  // diff and restore: each line its own command, in parallel; the file is only read.
  struct LineOutcome : WorkReport {
    // Stays as it was made when the line's work never ran; the null test further down relies on
    // this.
    CommandOutcome outcome;
  };
  // The namespace is spelled out because this member function has the same name and would
  // otherwise hide the free one.
  const auto ran = quendal::RunOnLines<LineOutcome>(
      lines,
      [&](const Line& line, const WorkControl& work) {
        LineOutcome one;
        // Called from several lines' threads at once. This holds because Run, for diff and
        // restore, only reads State and builds its arguments locally; a command that changes State
        // must not be let in here. The empty object serves as head, since the line itself carries
        // bridge and chip.
        one.outcome = Run({line.bus, line.bridgeSerial, line.Chip()}, work, nlohmann::ordered_json::object());
        return one;
      },
      control);
  std::vector<std::pair<Line, CommandOutcome>> outcomes;
  for (const auto& one : ran) {
    CommandOutcome outcome = one.result.outcome;
    // A null result means Run gave no outcome for this line, as it is always handed an object to
    // fill. The link failure is then put into words here with code 1; a failure during Run already
    // has its own report and is kept.
    if (one.result.end == WorkEnd::kLinkFailed && outcome.result.is_null()) {
      outcome = {{{"result", "link failure"}, {"message", Narrow(one.result.message)}}, "", kExitLinkFailure};
    }
    outcomes.emplace_back(one.line, outcome);
  }
  return outcomes;
}

// Picks the command by the subcommand parsed and passes its result to the matching Form. Prepare
// must have returned without a refusal, since the file and the settings request come from there.
// `result` becomes the head of the outcome, so its fields come first in the output.
CommandOutcome InstallationCommands::Run(const OpenedBus& bus, const WorkControl& control, nlohmann::ordered_json result) {
  State& s = *state_;
  if (s.save->parsed()) return Form(Save(s.File(), bus, control), std::move(result));
  if (s.restore->parsed()) {
    RestoreArgs args;
    // Assigns only the base part, the file's name and pointer; the request is filled from the
    // options in the lines that follow.
    static_cast<FileArgs&>(args) = s.File();
    args.request.parts = s.parts;
    args.request.dryRun = s.dryRun;
    args.request.ignoreIdentity = s.ignoreIdentity;
    return Form(Restore(args, bus, control), std::move(result));
  }
  if (s.replace->parsed()) return Form(Replace({s.File(), s.Short()}, bus, control), std::move(result));
  if (s.settings->parsed()) {
    // With no change asked the gear are only read, so a bare `settings --short 5` writes nothing.
    if (s.settingsArgs.ShowOnly()) return Form(ShowSettings(s.settingsArgs, bus, control), std::move(result));
    return Form(ChangeSettings(s.settingsArgs, bus, control), std::move(result));
  }
  // Diff is what remains once the others are ruled out. label would end up here too, so the caller
  // must stop at Finished() and not call Run for it.
  return Form(Diff(s.File(), bus, control), std::move(result));
}

}  // namespace quendal::cli
