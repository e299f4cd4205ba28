// What the Installation window knows of the gear on its bus: one row per
// gear (or per short address that several gear share), the words and
// numbers of its columns, their order, and the CSV that Export writes; and
// the words in which the window and its Emergency dialog tell emergency
// gear (device type 1) and their tests. Nothing here knows a window, so the
// rules are tested on their own. Every function is pure: any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bank_reader.h"
#include "commissioning.h"
#include "emergency.h"
#include "gear_colour.h"
#include "installation_file.h"

namespace quendal {

// ---- Colour (device type 8) -------------------------------------------------

// A point of the CIE 1931 chromaticity diagram.
struct Chromaticity {
  double x = 0;
  double y = 0;
  friend bool operator==(const Chromaticity&, const Chromaticity&) = default;
};
// The chromaticity of an sRGB colour (0 to 255 a channel, D65 white); none for black.
std::optional<Chromaticity> ChromaticityOfSrgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue);
// An sRGB colour of that chromaticity, as bright as sRGB holds it (for the
// picker's first colour); channels 0 to 255, red first.
std::array<std::uint8_t, 3> SrgbOfChromaticity(Chromaticity point);
// The colours a gear can make: the polygon (convex hull) of its primaries'
// coordinates where at least three are known, else the spectrum locus
// (with the purple line). Corners in order round the polygon.
std::vector<Chromaticity> ColourGamut(const std::vector<Primary>& primaries);
// Whether the gamut comes from the gear's primaries (else the spectrum locus).
bool GamutFromPrimaries(const std::vector<Primary>& primaries);
// `point` where it lies in `gamut`, else the nearest point on its edge.
Chromaticity ClipToGamut(Chromaticity point, const std::vector<Chromaticity>& gamut);
// x or y as the gear holds it (1/65536) and back.
std::uint16_t ColourCoordinate(double value);
double CoordinateValue(std::uint16_t coordinate);

// A colour in words: "x 0.3127, y 0.3290", "4000 K (250 mirek)", "primaries
// 32768, 0, 65535", "RGBWAF red 254, green 0, blue 10, control 0x00" (the
// levels the gear has); "not set" for no colour.
std::wstring ColourWords(const Colour& colour, const ColourFeatures& features);
// The colour types in words: "xy, colour temperature, 3 primaries, RGBWAF (4 channels)".
std::wstring ColourFeatureWords(const ColourFeatures& features);

// ---- D4i luminaires ------------------------------------------------------------

// The banks of a luminaire's data, in the order they are read and listed:
// bank 1 (luminaire data), 202 to 204 (energy), 205 and 206 (diagnostics),
// 207 (maintenance).
inline constexpr std::uint8_t kLuminaireBanks[] = {kBankLuminaire,        kBankActiveEnergy,
                                                   kBankApparentEnergy,   kBankLoadSideEnergy,
                                                   kBankGearDiagnostics,  kBankLightSourceDiagnostics,
                                                   kBankLuminaireMaintenance};

// What one gear's luminaire data banks gave when last read: one result per
// bank reached, in kLuminaireBanks' order (a read cut short has fewer).
struct LuminaireData {
  std::vector<MemoryBankResult> banks;
};

// The bank's result in `data`; null when the read did not reach it.
const MemoryBankResult* BankIn(const LuminaireData& data, std::uint8_t bank);

// One line of the Luminaire data list: a field, or a bank with no fields to
// show (not there, not read).
struct LuminaireLine {
  std::uint8_t bank = 0;
  const BankField* field = nullptr;  // null: the line of a whole bank
  std::wstring bankName;   // "1 luminaire data"
  std::wstring fieldName;  // "nominal input power"; "" for a whole bank
  std::wstring value;      // "42", "value unknown", "not implemented", "not read", "not present"
  std::wstring unit;       // "W"; "" where the value is no number
  bool writable = false;   // bank 1's fields, which the operator may change
};
// The lines of every bank in `data`, bank by bank in the layout's order.
std::vector<LuminaireLine> LuminaireLines(const LuminaireData& data);
// The lines as CSV (RFC 4180, UTF-8, CRLF): Bank, Field, Value, Unit.
std::string LuminaireCsv(const std::vector<LuminaireLine>& lines);

// The gear list's D4i cells. Blank where the gear has no such bank (or its
// data was never read); "not read" where the bank or value was not read.
// Energy: bank 202's active energy, in kWh ("12.5 kWh").
std::wstring LuminaireEnergyText(const LuminaireData& data);
// Operating hours: bank 205's control gear operating time, whole hours ("1234 h").
std::wstring LuminaireHoursText(const LuminaireData& data);
// Failure conditions: the names of the flags set in banks 205 and 206
// ("thermal derating, open circuit"), "none", or "not read" when a flag
// the gear has could not be read.
std::wstring LuminaireFailuresText(const LuminaireData& data);

// How far the window knows a gear.
enum class GearKnown {
  kDetails,         // read by a full inventory
  kPresent,         // answered at its short address; nothing more read
  kDuplicate,       // several gear answer at this short address
  kNewlyAddressed,  // given its short address by the last addressing
  kBeingAddressed,  // found by the addressing now running; no address yet
  kNoFreeAddress,   // found, but no allowed short address was free
  kMissing,         // in the installation file, but not on the bus
};

struct GearRow {
  GearKnown known = GearKnown::kPresent;
  // The DALI line the gear is on: "SERIAL chip 0x20" (a short address is
  // only unique on its own line).
  std::wstring line;
  std::optional<std::uint8_t> shortAddress;
  std::vector<std::uint8_t> deviceTypes;
  std::optional<std::uint8_t> actualLevel;
  std::optional<std::uint8_t> status;
  std::optional<std::uint16_t> groups;
  std::optional<std::uint32_t> randomAddress;
  // What a full inventory asked and could not read, with why: shown as not
  // read, never as empty.
  UnreadFields unread;
  // Who the gear is and what it is called: from memory bank 0 and the
  // installation file, or typed while walking the floor.
  std::wstring label;
  std::optional<std::uint64_t> gtin;
  std::optional<std::uint64_t> serial;  // the identification number
  std::optional<PartVersion> firmware;
  // Tunable white, in mirek: the physical limits, and the colour now where read.
  std::optional<std::uint16_t> colourCoolest;
  std::optional<std::uint16_t> colourWarmest;
  std::optional<std::uint16_t> colourNow;
  // What the last compare with, or restore from, an installation file found.
  std::wstring fileNote;
  // Emergency gear: the status the last emergency sweep (a full read, or
  // the Emergency dialog) read; none where none was read (other gear, or
  // not swept yet).
  std::optional<EmergencyStatus> emergency;
  // D4i luminaires: what the last read of the luminaire data found; none
  // where it was not read (the D4i cells stay blank).
  std::optional<LuminaireData> luminaire;
};

// "not read (no answer)" where `unread` names `field`; none otherwise.
std::optional<std::wstring> NotReadText(const UnreadFields& unread, const std::string& field);
// "not read (why)" for a reading not read.
template <class T>
std::wstring NotReadText(const Reading<T>& reading) {
  return L"not read (" + std::wstring(reading.why().begin(), reading.why().end()) + L")";
}

// A row that knows only how far the gear is known, and its short address.
GearRow RowFor(GearKnown known, std::optional<std::uint8_t> shortAddress = std::nullopt);
GearRow RowOf(const GearRecord& record, InventoryDepth depth);
// Takes into `row` what a full read for the installation file (or the file
// itself) knows of the gear: identity, colour limits, groups, random
// address, device types, and the label where the file has one.
void AddInstalledFacts(GearRow& row, const InstalledGear& gear);

// In the list's order: who the gear is and what it tells first (a compare's
// findings among them), then what a full read knows.
enum class GearColumn {
  kAddress,
  kLine,
  kLabel,
  kStatus,
  kEmergency,
  kFile,
  kDeviceType,
  kLevel,
  kGroups,
  kRandomAddress,
  kGtin,
  kSerial,
  kFirmware,
  kColour,
  kEnergy,           // D4i: bank 202
  kOperatingHours,   // D4i: bank 205
  kFailureConditions,  // D4i: banks 205 and 206
};
inline constexpr int kGearColumnCount = 17;
// The list shows the D4i columns once a row has luminaire data.
bool IsLuminaireColumn(GearColumn column);
bool AnyLuminaireData(const std::vector<GearRow>& rows);

const wchar_t* ColumnHeading(GearColumn column);
// The cell as the list and the CSV show it; empty where nothing is known.
std::wstring CellText(const GearRow& row, GearColumn column);

// By the column's value (numbers as numbers, unknown values last), ties by
// short address, then by line.
void SortRows(std::vector<GearRow>& rows, GearColumn column, bool ascending);

// "Gear at short address 5: room 1.02, door (LED module (6))" for the head of a dialog.
std::wstring GearName(const GearRow& row);

// Short addresses in words, runs joined: "0 to 11, 14, 20 to 21".
std::wstring AddressRuns(std::vector<std::uint8_t> addresses);

// ---- Emergency gear ------------------------------------------------------------

// Between the parts of the Emergency column.
inline constexpr const wchar_t* kEmergencyPartSeparator = L" \u00b7 ";

// The parts of an emergency gear's status, each "... not read (why)" for a
// value that was not read:
// "normal", "function test"; "mode not read (no answer)".
std::wstring EmergencyModeText(const EmergencyStatus& status);
// The last function test's result as the gear holds it: "function
// passed", "function failed", "function test pending", "function test not
// done in time", "no function result".
std::wstring EmergencyFunctionText(const EmergencyStatus& status);
// The same for the duration test, with how long the battery lasted where
// the gear holds it: "duration 180 min passed", "duration 40 min failed",
// "duration 510+ min passed" (510 minutes or more).
std::wstring EmergencyDurationText(const EmergencyStatus& status);
// "battery 100 %" (254 is full), "battery charge unknown to the gear" (255).
std::wstring EmergencyBatteryText(const EmergencyStatus& status);
// Every failure the gear reports: "emergency lamp failure, function test
// failed"; "none"; "not read (no answer)".
std::wstring EmergencyFailuresText(const EmergencyStatus& status);
// The Emergency column: "normal · function passed · duration 180 min passed
// · battery 100 %", then the failures of the gear itself (lamp, battery,
// circuit) where it reports any; "not read (no answer)" when the gear
// answered none of mode, status, failures and battery.
std::wstring EmergencyText(const EmergencyStatus& status);

// One gear's outcome in a test run: "duration test passed, battery 182
// min", "function test failed: emergency lamp failure", "function test not
// started: the gear answered no START", "duration test stopped".
std::wstring EmergencyTestOutcomeText(EmergencyTestKind kind, const GearTestResult& gear);
// A test run in one line: "Duration test of 12 gear in 2 batches: passed
// 0 to 2, 4 to 6, 8 to 9; failed 3, 7; not started 10", then how the run
// ended where that was not its own end (the work's message).
std::wstring EmergencyRunSummary(const EmergencyTestResult& result, std::size_t batches);

// The rows as CSV (RFC 4180): a header line of the column headings (every
// column, the D4i ones too, so a spreadsheet's columns stay put), then
// one line per row in the order given, CRLF line ends, UTF-8. A cell that
// a spreadsheet would take for a formula (starting with = + - @, a tab or
// CR) gets a leading apostrophe.
std::string CsvOf(const std::vector<GearRow>& rows);

}  // namespace quendal
