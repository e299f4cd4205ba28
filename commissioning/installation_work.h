// Keeping an installation: reading a bus in full for the installation file
// (save), comparing a bus with the file (diff), writing back what differs
// (restore), and giving a new driver the place of a missing one (replace).
//
// The bus functions follow the rules of commissioning.h: they block, report
// progress (phase kScanning, kReading with done and total in gear,
// kConfiguring), stop between frames on cancel (sending TERMINATE when
// special commands were used), and their result tells what the gear hold.
// Random addresses are never taken as identity (any tool's RANDOMISE
// changes them): short address, and GTIN with identification number where
// the gear have them, are.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "commissioning.h"
#include "installation_file.h"

namespace quendal {

struct BusReadResult : WorkReport {
  InstalledBus bus;  // labels empty
  std::vector<std::uint8_t> duplicates;  // short addresses several gear answer at (not read)
  bool unaddressedGearPresent = false;
};

// Asks every short address (again where the answer is lost or garbled),
// then reads each gear in full: device types, version, settings, scenes,
// groups, random address, identity (bank 0), for device type 8 gear every
// colour it holds (ReadGearColours: its types, Tc's limits, the power-on,
// system-failure and scene colours), and for gear whose bank 0 names bank
// 1 (or whose bank 0 was not read) bank 1's writable fields. A value not read after its asks is read
// once more with its gear at the end; what still is not is named in the
// gear's `unread` (the work still ends done: see UnreadList).

BusReadResult ReadInstalledBus(const DaliBusAddress& bus, const std::string& bridgeSerial, std::uint8_t chip,
                               const WorkControl& control = {});

// Every field of `bus` not read: "gear 3 settings.maxLevel (no answer)".
std::vector<std::string> UnreadList(const InstalledBus& bus);

// Puts what `read` holds into `file`, in the place of its bus: labels and
// fields of a newer minor version of gear at the same short address with
// the same identity are kept.
void KeepInFile(InstallationFile& file, const InstalledBus& read);

enum class DifferenceKind {
  kMissing,     // in the file, not on the bus
  kNew,         // on the bus, not in the file
  kIdentity,    // another GTIN or identification number at the address: a swapped driver
  kDeviceType,
  kSetting,
  kScene,
  kGroups,
  kColour,
  kLuminaire,       // bank 1's luminaire data
  kDuplicate,       // several gear answer at the address
  kWithoutAddress,  // gear without a short address are on the bus (shortAddress kWithoutShortAddress)
  kUnknown,         // not compared: the file or the bus holds the field as not read
};
inline constexpr std::uint8_t kWithoutShortAddress = 0xFF;
struct Difference {
  std::uint8_t shortAddress = 0;
  DifferenceKind kind = DifferenceKind::kSetting;
  std::string field;   // "maxLevel", "scene 3", "groups", "colour powerOn", "luminaire identification"
  std::string inFile;  // as the file has it ("" for kNew)
  std::string onBus;   // as the bus has it ("" for kMissing)
};
// "missing", "new", "identity", "device type", "setting", "scene", "groups", "colour", "luminaire", "duplicate",
// "without address", "unknown".
const char* DifferenceKindName(DifferenceKind kind);

// What differs between the file's bus and the bus as read. Labels are not
// compared; nor are values the read could not get (none), nor random
// addresses.
std::vector<Difference> CompareInstalledBus(const InstalledBus& file, const InstalledBus& bus);
// The same, and the short addresses several gear answer at and gear
// without a short address that the read found on the bus.
std::vector<Difference> CompareInstalledBus(const InstalledBus& file, const BusReadResult& read);
// What the comparison could not tell (kind kUnknown): each field that the
// file or the bus holds as not read, for gear in both; `inFile`/`onBus`
// "unknown (why)" on the side that does not know it.
std::vector<Difference> UnknownInComparison(const InstalledBus& file, const InstalledBus& bus);

// Parts of a gear that restore writes.
inline constexpr unsigned kRestoreSettings = 1;
inline constexpr unsigned kRestoreScenes = 2;
inline constexpr unsigned kRestoreGroups = 4;
inline constexpr unsigned kRestoreColour = 8;
inline constexpr unsigned kRestoreLuminaire = 16;  // bank 1's writable fields
inline constexpr unsigned kRestoreEverything =
    kRestoreSettings | kRestoreScenes | kRestoreGroups | kRestoreColour | kRestoreLuminaire;

struct RestoreRequest {
  unsigned parts = kRestoreEverything;
  bool dryRun = false;          // read and say what would be written; write nothing
  bool ignoreIdentity = false;  // restore also gear whose identity differs from the file's
};

enum class GearRestoreOutcome {
  kUnchanged,        // the gear held everything already
  kRestored,         // what differed was written and read back
  kWouldChange,      // dry run: something differs
  kNotAllTaken,      // a value was clipped or refused (see `changes`)
  kSkippedIdentity,  // another GTIN or identification number: not touched
  kSkippedIdentityUnknown,  // its identity could not be read: not touched
  kMissing,          // no gear answers at the address
  kNotDone,          // the work stopped before this gear
};
struct GearRestore {
  std::uint8_t shortAddress = 0;
  GearRestoreOutcome outcome = GearRestoreOutcome::kNotDone;
  std::vector<SettingChange> changes;          // settings and scenes that differed
  std::optional<std::uint16_t> groupsBefore;   // when the groups differed
  std::optional<std::uint16_t> groupsAfter;
  std::vector<std::string> colourChanges;      // colour values that differed, by name
  std::vector<std::string> luminaireChanges;   // bank 1 fields that differed, by the layout's names
  std::wstring note;                           // for kNotAllTaken and the skipped ones
};
// "unchanged", "restored", "would change", "not all taken", "skipped: another gear", "skipped: identity not read",
// "missing", "not done".
const char* GearRestoreOutcomeName(GearRestoreOutcome outcome);

struct RestoreResult : WorkReport {
  std::vector<GearRestore> gear;  // one per gear of the file, by short address
  unsigned writingFrames = 0;     // configuration and DTR frames sent to change a gear
};

// For each gear of the file: checks its identity where the file holds one
// (bank 0), then reads what `request.parts` name and writes only what
// differs, each verified: colours through WriteGearColours (Tc's coolest
// and warmest through WriteGearColour), bank 1 through
// WriteMemoryBankFields. A value the file or the gear holds as not read is
// not written; a stored colour the file holds as none cannot be taken
// away, and is told as not taken. kUnverified when a gear did not take everything;
// missing or skipped gear are told per gear (kDone otherwise).
RestoreResult RestoreInstalledBus(const DaliBusAddress& bus, const InstalledBus& file, const RestoreRequest& request,
                                  const WorkControl& control = {});

struct ReplaceResult : WorkReport {
  std::optional<std::uint32_t> randomAddress;  // the new gear's, as found
  GearRestore restored;                         // what was written to it
};

// Device replacement by elimination: exactly one gear of the file (at
// `shortAddress`) is missing from the bus and exactly one gear without a
// short address is on it, of the same device type: that gear is given
// `shortAddress` and the stored settings, scenes, groups, colours and
// luminaire data (bank 1).
// Otherwise kRefused, saying which condition failed: the file has no gear
// at the address, no gear is missing, several are, another one is missing,
// no new gear, several new gear, another device type. Nothing is written
// before every condition holds.
ReplaceResult ReplaceGear(const DaliBusAddress& bus, const InstalledBus& file, std::uint8_t shortAddress,
                          const WorkControl& control = {});

}  // namespace quendal
