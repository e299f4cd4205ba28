/*
 * Turns the results of bus reads, restores and replacements into gear-list rows, operator messages
 * and a cut-down bus to write. Rows are matched by line and short address together, so gear 5 on
 * one line never touches gear 5 on another. A restore passes through here in stages: RestoreWrites
 * tells whether a dry run's plan holds changes, OnlyWhatDiffers reduces the file to them, and
 * EveryGear joins what was written with the plan so that NoteRestore can note every planned gear.
 * Nothing is remembered between calls, so the caller holds the rows, file and plan and must hand
 * the same plan to each stage.
 */
#include "InstallationFile.h"

#include <algorithm>
#include <cwchar>
#include <iterator>
#include <utility>

#include "InstallationText.h"
#include "utf8.h"

namespace quendal {

namespace {
constexpr const wchar_t* kRestoreQuestion = L"Restore the gear on this bus from ";
constexpr const wchar_t* kReplacedNote = L"; save the installation again to keep the new gear's identity";
constexpr std::size_t kChipTextUnits = 8;  // "0x7F" and its end
}  // namespace

// The result points into `rows`, so adding or erasing a row may leave it dangling; look the row up
// again after such a change. A row without a short address never matches, because an empty
// optional differs from every number.
GearRow* FindRow(std::vector<GearRow>& rows, const std::wstring& line, std::uint8_t shortAddress) {
  auto found = std::find_if(rows.begin(), rows.end(),
                            [&](const GearRow& row) { return row.line == line && row.shortAddress == shortAddress; });
  return found == rows.end() ? nullptr : &*found;
}

void PutRow(std::vector<GearRow>& rows, const GearRow& row) {
  GearRow* earlier = row.shortAddress ? FindRow(rows, row.line, *row.shortAddress) : nullptr;
  if (earlier) {
    *earlier = row;
  } else {
    // Rows without a short address land here each time, since nothing identifies an earlier one to
    // replace.
    rows.push_back(row);
  }
}

GearRow LineRow(GearKnown known, std::optional<std::uint8_t> shortAddress, const std::wstring& line) {
  GearRow row = RowFor(known, shortAddress);
  row.line = line;
  return row;
}

// The closing words hold only if the caller shows this before any bus work has started.
std::wstring TwinSerialText(const std::string& serial) {
  return L"Another bridge attached reports the serial " + WideFromUtf8(serial) +
         L" too. The installation file names a bus by its bridge's serial and chip, so it cannot "
         L"tell the buses of the two apart.\r\n\r\nAttach one of them at a time. Nothing was "
         L"read or written.";
}

std::wstring NoBusOfOursText(const std::wstring& path, const InstallationFile& file) {
  std::wstring held;
  for (const InstalledBus& bus : file.buses) {
    wchar_t chip[kChipTextUnits];
    // Two digits with a leading zero: chip 5 reads 0x05. With its terminator the text takes 5 of
    // the 8 units.
    std::swprintf(chip, std::size(chip), L"0x%02X", static_cast<unsigned>(bus.chip));
    held += (held.empty() ? L"" : L", ") + WideFromUtf8(bus.bridge) + L" chip " + chip;
  }
  return path + L" holds no bus of this bridge and chip (it holds: " + (held.empty() ? std::wstring(L"none") : held) +
         L"). Nothing was sent.";
}

void TakeBusRead(std::vector<GearRow>& rows, const std::wstring& line, const InstalledBus& read,
                 const InstalledBus* file) {
  // Missing rows must go before the loop: a gear that answers again would otherwise be copied from
  // its old row and still be marked missing.
  std::erase_if(rows, [&](const GearRow& row) { return row.line == line && row.known == GearKnown::kMissing; });
  for (const InstalledGear& gear : read.gear) {
    GearRow* earlier = FindRow(rows, line, gear.shortAddress);
    // An existing row is the starting point, so what it already holds, such as a typed label,
    // survives unless the read replaces it. A duplicate row described several gear at one address,
    // so the single gear now read starts from a fresh row.
    GearRow row = earlier && earlier->known != GearKnown::kDuplicate ? *earlier
                                                                       : LineRow(GearKnown::kPresent, gear.shortAddress, line);
    AddInstalledFacts(row, gear);
    // The file's label only fills a gap; a label already in the row stays. A null `file` skips
    // this.
    if (file && row.label.empty()) {
      for (const InstalledGear& stored : file->gear) {
        if (stored.shortAddress == gear.shortAddress) row.label = WideFromUtf8(stored.label);
      }
    }
    PutRow(rows, row);
  }
}

InstalledBus* KeepBusRead(InstallationFile& file, const InstalledBus& read, const std::vector<GearRow>& rows,
                          const std::wstring& line, const std::string& serial, std::uint8_t chip) {
  KeepInFile(file, read);
  InstalledBus* saved = file.Find(serial, chip);
  if (!saved) return nullptr;
  // Labels typed in the window win over those the file held.
  for (InstalledGear& gear : saved->gear) {
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const GearRow& each) {
      return each.line == line && each.shortAddress == gear.shortAddress;
    });
    // An empty label in the row leaves the label in the file as it is.
    if (row != rows.end() && !row->label.empty()) gear.label = Utf8FromWide(row->label);
  }
  return saved;
}

std::wstring SavedSummary(const std::wstring& path, const InstalledBus& saved, const BusReadResult& read) {
  std::wstring summary = L"Saved " + std::to_wstring(saved.gear.size()) + L" gear to " + path;
  if (!read.duplicates.empty()) {
    summary += L"; several gear share " + AddressRuns(read.duplicates) + L": not saved, use Check and repair";
  }
  if (read.unaddressedGearPresent) summary += L"; gear without a short address answer: not saved";
  // Values not read are in the file as unknown, never as "not set".
  const std::vector<std::string> unread = UnreadList(read.bus);
  if (!unread.empty()) {
    std::string list;
    for (const std::string& one : unread) list += (list.empty() ? "" : ", ") + one;
    summary += L"; not read, saved as unknown: " + WideFromUtf8(list);
  }
  return summary;
}

void NoteComparison(std::vector<GearRow>& rows, const std::wstring& line, const InstalledBus& file,
                    const BusReadResult& read) {
  TakeBusRead(rows, line, read.bus, &file);
  const std::vector<Difference> differences = CompareInstalledBus(file, read);
  for (GearRow& row : rows) {
    // Every addressed row starts as matching, and the last loop overwrites those with something to
    // report. Rows without an address cannot be looked up in the file, so their note is cleared.
    if (row.line == line) row.fileNote = row.shortAddress ? L"same as the file" : L"";
  }
  for (const Difference& difference : differences) {
    if (difference.kind == DifferenceKind::kMissing) {
      GearRow row = LineRow(GearKnown::kMissing, difference.shortAddress, line);
      for (const InstalledGear& stored : file.gear) {
        if (stored.shortAddress == difference.shortAddress) AddInstalledFacts(row, stored);
      }
      // This replaces a row left from earlier work at that address, or adds one. It must come
      // before the last loop, which then writes the missing gear's note too.
      PutRow(rows, row);
    }
  }
  const std::vector<Difference> unknown = UnknownInComparison(file, read.bus);
  for (GearRow& row : rows) {
    if (row.line != line) continue;
    std::vector<Difference> own;
    // Differences come first, then the values that could not be compared. A gear with only unknown
    // values therefore does not keep the note that it matches.
    for (const auto* list : {&differences, &unknown}) {
      for (const Difference& difference : *list) {
        if (row.shortAddress == difference.shortAddress) own.push_back(difference);
      }
    }
    if (!own.empty()) row.fileNote = DifferencesText(own);
  }
}

InstalledBus OnlyWhatDiffers(const InstalledBus& file, const RestoreResult& plan) {
  InstalledBus trimmed;
  trimmed.bridge = file.bridge;
  trimmed.chip = file.chip;
  for (const GearRestore& gear : plan.gear) {
    // Gear that already match, are missing or ended otherwise in the dry run are left out, so the
    // write does not address them.
    if (gear.outcome != GearRestoreOutcome::kWouldChange) continue;
    const auto stored = std::find_if(file.gear.begin(), file.gear.end(),
                                     [&](const InstalledGear& each) { return each.shortAddress == gear.shortAddress; });
    if (stored == file.gear.end()) continue;
    InstalledGear one;
    one.shortAddress = stored->shortAddress;
    one.deviceTypes = stored->deviceTypes;
    for (const SettingChange& change : gear.changes) {
      // What the restore asks for, as the file would hold it.
      SettingOf(one.settings, change.key) = change.asked.IsNotSet() ? Reading<std::uint8_t>::NotSet()
                                                                    : Reading<std::uint8_t>(change.asked.value());
    }
    // Groups, colour and luminaire data are copied whole from the file once the plan shows a
    // change in them, unlike the settings above, which go over one by one.
    if (gear.groupsBefore) one.groups = stored->groups;
    if (!gear.colourChanges.empty()) one.colour = stored->colour;
    if (!gear.colourChanges.empty()) one.colours = stored->colours;
    if (!gear.luminaireChanges.empty()) one.luminaire = stored->luminaire;
    trimmed.gear.push_back(std::move(one));
  }
  return trimmed;
}

// Example: the plan would change gear 3 and 5 and finds 7 equal, and the work stops after 3. Gear
// 3 takes its written result, 5 becomes not done, and 7 keeps the dry run's outcome. Everything
// else in `written`, such as how the work ended, is passed on.
RestoreResult EveryGear(const RestoreResult& plan, RestoreResult written) {
  std::vector<GearRestore> gear = plan.gear;
  for (GearRestore& each : gear) {
    const auto done = std::find_if(written.gear.begin(), written.gear.end(),
                                   [&](const GearRestore& w) { return w.shortAddress == each.shortAddress; });
    if (done != written.gear.end()) {
      each = *done;
    } else if (each.outcome == GearRestoreOutcome::kWouldChange) {
      each.outcome = GearRestoreOutcome::kNotDone;
    }
  }
  written.gear = std::move(gear);
  return written;
}

// An empty plan gives false.
bool RestoreWrites(const RestoreResult& plan) {
  return std::any_of(plan.gear.begin(), plan.gear.end(),
                     [](const GearRestore& gear) { return gear.outcome == GearRestoreOutcome::kWouldChange; });
}

std::wstring NothingToRestoreText(const std::wstring& path, const RestoreResult& plan) {
  const std::wstring changes = RestorePlan(plan);
  // The count in brackets covers all gear in the plan and appears only when RestorePlan has
  // something to tell.
  return L"Nothing to restore: the gear hold what " + path + L" holds" +
         (changes.empty() ? L"" : L" (" + std::to_wstring(plan.gear.size()) + L" gear; see the File column)");
}

std::wstring RestoreQuestion(const std::wstring& path, const RestoreResult& plan) {
  return kRestoreQuestion + path + L"?\r\n\r\nThis will be written, each read back:\r\n" + RestorePlan(plan);
}

void NoteRestore(std::vector<GearRow>& rows, const std::wstring& line, const RestoreResult& result, bool addMissing) {
  for (const GearRestore& gear : result.gear) {
    GearRow* row = FindRow(rows, line, gear.shortAddress);
    if (!row && addMissing && gear.outcome == GearRestoreOutcome::kMissing) {
      PutRow(rows, LineRow(GearKnown::kMissing, gear.shortAddress, line));
      // Adding the row may have moved the vector's contents, so the pointer is fetched anew.
      row = FindRow(rows, line, gear.shortAddress);
    }
    if (row) row->fileNote = GearRestoreText(gear);
  }
}

void NoteReplaced(std::vector<GearRow>& rows, const std::wstring& line, const InstalledBus& file,
                  std::uint8_t shortAddress, const ReplaceResult& result) {
  // Without a random address no new gear was addressed, so the failed gear's row stays untouched.
  if (!result.randomAddress) return;
  // A fresh row, not a copy of the old one: facts read from the failed gear must not pass to the
  // new one. Only the label is taken over, from the file.
  GearRow row = LineRow(GearKnown::kNewlyAddressed, shortAddress, line);
  row.randomAddress = result.randomAddress;
  for (const InstalledGear& stored : file.gear) {
    if (stored.shortAddress == shortAddress) row.label = WideFromUtf8(stored.label);
  }
  row.fileNote = L"replaced; " + GearRestoreText(result.restored);
  PutRow(rows, row);
}

std::wstring ReplacedSummary(std::uint8_t shortAddress, const ReplaceResult& result) {
  if (result.end == WorkEnd::kRefused) {
    return L"Gear " + std::to_wstring(shortAddress) + L" not replaced: " + FailureText(result);
  }
  std::wstring summary = L"The new gear took short address " + std::to_wstring(shortAddress) + L" of the failed one; " +
                         GearRestoreText(result.restored) + kReplacedNote;
  // This replaces the sentence above, because no gear took the address. Any ending other than done
  // then gets the failure text in front, so a replacement that broke off after addressing tells
  // both the failure and how far it got.
  if (!result.randomAddress) summary = L"Replacing gear " + std::to_wstring(shortAddress) + L": nothing written";
  return result.end == WorkEnd::kDone ? summary : FailureText(result) + L" " + summary;
}

}  // namespace quendal
