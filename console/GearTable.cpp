/*
 * Turns what was read from gear, and what an installation file holds, into the words of a table:
 * one `GearRow` per gear, one text per column. RowOf and AddInstalledFacts fill a row, CellText
 * words a single cell, and SortRows and CsvOf build on those words, so that list and export agree.
 * An optional left empty means unknown, and the reason a read failed travels separately in
 * `unread`, so a blank cell and "not read (why)" stay distinct. Further down, the same approach
 * words emergency status, colours with their sRGB and gamut arithmetic, and the memory banks of
 * D4i luminaires.
 */
#include "GearTable.h"

#include <algorithm>
#include <cmath>
#include <array>
#include <cwchar>
#include <cwctype>
#include <string_view>
#include <tuple>
#include <utility>

#include "commissioning_frames.h"
#include "utf8.h"

namespace quendal {

namespace {
// Indexed by the numeric value of `GearColumn`, so the order here must follow that enum. Leaving
// an entry out still compiles, but shifts the later headings and ends the array with a null
// pointer.
constexpr std::array<const wchar_t*, kGearColumnCount> kHeadings = {
    L"Address", L"Line",   L"Label",  L"Status", L"Emergency", L"File",     L"Device type",
    L"Level",   L"Groups", L"Random address", L"GTIN",   L"Serial",    L"Firmware", L"Colour temperature",
    L"Energy",  L"Operating hours", L"Failure conditions",
};

// The device types of IEC 62386's parts 201 to 209, by number.
constexpr std::array<const wchar_t*, 10> kDeviceTypeNames = {
    L"fluorescent lamp",        // 0, part 201
    L"emergency lighting",      // 1, part 202
    L"discharge lamp",          // 2, part 203
    L"low-voltage halogen",     // 3, part 204
    L"incandescent dimmer",     // 4, part 205
    L"DC voltage converter",    // 5, part 206
    L"LED module",              // 6, part 207
    L"switching function",      // 7, part 208
    L"colour control",          // 8, part 209
    L"sequencer",               // 9, part 210
};
// One group per bit of the 16-bit mask that GroupsText takes.
constexpr int kGroupCount = 16;
// D4i: a flag is a one-byte field of 0 or 1.
constexpr std::uint64_t kFlagHighest = 1;
// A double, so that dividing by it keeps the fraction of a kilowatt-hour.
constexpr double kWattHoursPerKilowattHour = 1000;
// A whole number, so that dividing by it drops the started hour.
constexpr std::uint64_t kSecondsPerHour = 3600;
constexpr const wchar_t* kLuminaireNotRead = L"not read";
constexpr const wchar_t* kBankNotPresent = L"not present";
// The literal is split because C is also a hexadecimal digit: written in one piece, the escape
// would run on and take the C into the byte's value.
constexpr const char* kDegreesUtf8 = "\xC2\xB0" "C";
constexpr const wchar_t* kDegrees = L"\u00B0C";

// The layouts' words are ASCII but for the degree sign.
std::wstring LayoutWords(const char* text) {
  // Only the exact unit is recognised. Other text is widened byte by byte, which is right for
  // ASCII alone, so a layout word with another UTF-8 character would need a case of its own here.
  if (std::string_view(text) == kDegreesUtf8) return kDegrees;
  return std::wstring(text, text + std::char_traits<char>::length(text));
}

// Both conditions are needed: a one-byte number with a wider range is a quantity, not a flag.
bool IsFlag(const BankField& field) { return field.size == 1 && field.maxValid == kFlagHighest; }

// The decoded field of `bank` named `name`; none when the bank was not reached.
std::optional<DecodedField> FieldOf(const LuminaireData& data, std::uint8_t bank, const char* name) {
  // The bank is decoded afresh on each call and the field returned as a copy, so the result
  // outlives the decoded list. The name must match the layout's exactly; an unknown name gives
  // none, just as an unread bank does.
  const MemoryBankResult* read = BankIn(data, bank);
  if (!read) return std::nullopt;
  for (const DecodedField& field : DecodeMemoryBank(*read)) {
    if (std::string_view(field.field->name) == name) return field;
  }
  return std::nullopt;
}
constexpr std::uint8_t kLevelOff = 0;
// Six hexadecimal digits hold the 24 bits of a random address.
constexpr int kRandomAddressDigits = 6;

// The separator goes in only once there is text before it, so an empty list gives an empty string
// and empty parts at the front leave no stray separator.
std::wstring Joined(const std::vector<std::wstring>& parts, const wchar_t* separator) {
  std::wstring text;
  for (const std::wstring& part : parts) {
    if (!text.empty()) text += separator;
    text += part;
  }
  return text;
}

// A number past the end of the table still gets words: 6 gives "LED module (6)", 12 gives "device
// type (12)".
std::wstring DeviceTypeText(std::uint8_t type) {
  std::wstring name = type < kDeviceTypeNames.size() ? kDeviceTypeNames[type] : L"device type";
  return name + L" (" + std::to_wstring(type) + L")";
}

// What is known of the gear decides first. Only a row with full details goes on to its status
// byte, so a status held by a row in another state is not shown.
std::wstring StatusText(const GearRow& row) {
  switch (row.known) {
    case GearKnown::kPresent:
      return L"present";
    case GearKnown::kDuplicate:
      return L"several gear share this address";
    case GearKnown::kNewlyAddressed:
      return L"newly addressed";
    case GearKnown::kBeingAddressed:
      return L"found, being addressed";
    case GearKnown::kNoFreeAddress:
      return L"no short address: none was free";
    case GearKnown::kMissing:
      return L"missing: in the file, not on the bus";
    case GearKnown::kDetails:
      break;
  }
  // Blank means the status is unknown; "ok" is kept for a status that was read and has nothing to
  // describe.
  if (!row.status) return {};
  const std::vector<std::wstring> words = DescribeGearStatus(*row.status);
  return words.empty() ? L"ok" : Joined(words, L", ");
}

// Bit n stands for group n: a mask of 0x0005 gives "0, 2", and a mask of 0 gives "none", which
// differs from the blank cell of a mask not known.
std::wstring GroupsText(std::uint16_t groups) {
  std::vector<std::wstring> numbers;
  for (int group = 0; group < kGroupCount; ++group) {
    if (groups & (1u << group)) numbers.push_back(std::to_wstring(group));
  }
  return numbers.empty() ? L"none" : Joined(numbers, L", ");
}

// "not read (no answer)" for a column whose value a full inventory asked
// and could not read, so it never shows as empty or "none"; none for a
// value read, or known since from a file or a full read.
std::optional<std::wstring> NotReadText(const GearRow& row, GearColumn column) {
  // `field` is the key looked up in the row's `unread` list, so these strings must equal the names
  // stored there; a mismatch would quietly leave the cell blank.
  const char* field = nullptr;
  bool known = true;
  switch (column) {
    case GearColumn::kDeviceType: field = "deviceTypes", known = !row.deviceTypes.empty(); break;
    case GearColumn::kLevel: field = "actualLevel", known = row.actualLevel.has_value(); break;
    case GearColumn::kStatus: field = "status", known = row.status.has_value(); break;
    case GearColumn::kGroups: field = "groups", known = row.groups.has_value(); break;
    case GearColumn::kRandomAddress: field = "randomAddress", known = row.randomAddress.has_value(); break;
    default: return std::nullopt;
  }
  // A value that is present wins over an old reason for not reading it. Rows without full details
  // never asked for these values, so they stay blank instead of claiming a failed read.
  if (known || row.known != GearKnown::kDetails) return std::nullopt;
  return NotReadText(row.unread, field);
}

// "4000 K (2700 to 6500 K)": the colour now where read, and the gear's range.
std::wstring ColourText(const GearRow& row) {
  // Works in three steps: the range, if both ends are known; then the present colour in front of
  // it; else whichever of the two there is. With neither, the text is empty.
  auto kelvin = [](std::uint16_t mirek) { return std::to_wstring(MirekToKelvin(mirek)) + L" K"; };
  std::wstring range;
  // The warmest colour has the most mirek, and the fewest kelvin.
  if (row.colourWarmest && row.colourCoolest) range = kelvin(*row.colourWarmest) + L" to " + kelvin(*row.colourCoolest);
  // MASK is not a colour and must not reach the conversion to kelvin, so it counts as no present
  // colour and the range alone is shown.
  const bool now = row.colourNow && *row.colourNow != kColourMask;
  if (now && !range.empty()) return kelvin(*row.colourNow) + L" (" + range + L")";
  return now ? kelvin(*row.colourNow) : range;
}

// A column's value for sorting: known values first, in order.
template <typename Value>
std::tuple<bool, Value> Key(const std::optional<Value>& value) {
  // The flag is true for a missing value, and false orders before true, so a missing value
  // compares greater than any known one, even the highest. The default value beside it makes two
  // missing values equal, leaving the order to the next criterion.
  return {!value.has_value(), value.value_or(Value{})};
}

// Failures of the gear itself, apart from a test's own result bits.
constexpr std::uint8_t kGearFailures = kFailureCircuit | kFailureBatteryDuration | kFailureBattery | kFailureEmergencyLamp;
constexpr unsigned kPercent = 100;
// A 2-minute time of 255 means "510 minutes or more".
constexpr std::uint8_t kDurationOrMore = 0xFF;

// "not read (no answer)": a byte of the status not read, with why.
std::wstring NotRead(const Reading<std::uint8_t>& reading) {
  // Widens the reason byte by byte, which suits ASCII reasons.
  return L"not read (" + std::wstring(reading.why().begin(), reading.why().end()) + L")";
}

// One test's result as the gear holds it (its done and pending flags, its
// failed and not-in-time failure bits).
struct TestBits {
  const wchar_t* name;
  // `done` and `pending` are masks for the emergency status byte, `failed` and `late` for the
  // failure status byte. Mixing the two up would compile and test unrelated bits.
  std::uint8_t done;
  std::uint8_t pending;
  std::uint8_t failed;
  std::uint8_t late;
  bool timed;  // the gear keeps how long the battery lasted
};
constexpr TestBits kFunctionBits{L"function", kStatusFunctionTestDone, kStatusFunctionTestPending,
                                 kFailureFunctionTestFailed, kFailureFunctionTestMaxDelayExceeded, false};
constexpr TestBits kDurationBits{L"duration", kStatusDurationTestDone, kStatusDurationTestPending,
                                 kFailureDurationTestFailed, kFailureDurationTestMaxDelayExceeded, true};

// Both status bytes are needed before anything can be said, so the first one missing ends the text
// with its reason. After that a result outranks a pending test, and a pending test outranks one
// not done in time.
std::wstring TestResultText(const EmergencyStatus& status, const TestBits& bits) {
  const std::wstring name = bits.name;
  if (!status.emergencyStatus.HasValue()) return name + L" " + NotRead(status.emergencyStatus);
  if (!status.failureStatus.HasValue()) return name + L" " + NotRead(status.failureStatus);
  const bool done = status.emergencyStatus.value() & bits.done;
  const bool failed = status.failureStatus.value() & bits.failed;
  // The failed bit alone is enough for a verdict, since it sits in another byte and may be set
  // while the done flag is not.
  if (done || failed) {
    const std::wstring verdict = failed ? L"failed" : L"passed";
    // The gear holds the battery's time only while the done flag is set.
    if (!bits.timed || !done) return name + L" " + verdict;
    // The verdict is already known here, so a time that could not be read is told beside it and
    // does not hide it.
    if (!status.durationTestResult.HasValue()) {
      return name + L" " + verdict + L", time " + NotRead(status.durationTestResult);
    }
    const std::uint8_t reached = status.durationTestResult.value();
    // The plus sign marks the top value as a lower bound: a byte of 255 reads "510+ min".
    const std::wstring minutes =
        std::to_wstring(EmergencyDurationMinutes(reached)) + (reached == kDurationOrMore ? L"+ min" : L" min");
    return name + L" " + minutes + L" " + verdict;
  }
  if (status.emergencyStatus.value() & bits.pending) return name + L" test pending";
  if (status.failureStatus.value() & bits.late) return name + L" test not done in time";
  return L"no " + name + L" result";
}

// A cell a spreadsheet would take for a formula (a label typed or read from
// a file may start so) gets a leading apostrophe: opening the CSV runs nothing.
constexpr const char* kFormulaStarts = "=+-@\t\r";
constexpr char kTextMark = '\'';

// Makes one CSV field in two steps, first the apostrophe, then the quotes, so that the mark ends
// up inside the quoted text. For example =1,2 becomes "'=1,2" with the quotes, and a"b becomes
// "a""b".
std::string CsvField(const std::wstring& text) {
  std::string field = Utf8FromWide(text);
  // Only the first character matters for a formula. The empty check must come first, as `front`
  // needs at least one character.
  if (!field.empty() && std::string_view(kFormulaStarts).find(field.front()) != std::string_view::npos) {
    field.insert(field.begin(), kTextMark);
  }
  // A comma, a quote or a line break would otherwise split the field or the row; other text is
  // written bare.
  if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
  std::string quoted = "\"";
  for (char each : field) {
    if (each == '"') quoted += '"';
    quoted += each;
  }
  return quoted + "\"";
}
}  // namespace

// The first entry with this name gives the reason. None means that no failure was recorded, not
// that a value exists.
std::optional<std::wstring> NotReadText(const UnreadFields& unread, const std::string& field) {
  for (const Unread& one : unread) {
    if (one.field == field) return L"not read (" + std::wstring(one.why.begin(), one.why.end()) + L")";
  }
  return std::nullopt;
}

// For a row made before there is a record to fill it from: the other members keep their defaults,
// so their cells come out blank.
GearRow RowFor(GearKnown known, std::optional<std::uint8_t> shortAddress) {
  GearRow row;
  row.known = known;
  row.shortAddress = shortAddress;
  return row;
}

// Known() reduces each reading to a value or none; the reasons it drops are kept through `unread`,
// from which NotReadText later fills the cell.
GearRow RowOf(const GearRecord& record, InventoryDepth depth) {
  GearRow row;
  row.shortAddress = record.shortAddress;
  // A shared address outranks the depth of the read, because answers from several gear at once do
  // not describe one of them.
  row.known = record.duplicate                    ? GearKnown::kDuplicate
              : depth == InventoryDepth::kFull ? GearKnown::kDetails
                                               : GearKnown::kPresent;
  // An empty list stands both for "not read" and for "no types"; NotReadText tells them apart with
  // the help of `unread`.
  row.deviceTypes = record.deviceTypes.Known().value_or(std::vector<std::uint8_t>{});
  row.actualLevel = record.actualLevel.Known();
  row.status = record.status.Known();
  row.groups = record.groups.Known();
  row.randomAddress = record.randomAddress.Known();
  row.unread = UnreadOf(record);
  return row;
}

// Merges the installation's facts into a row. Facts the installation does not have leave the row
// as it was.
void AddInstalledFacts(GearRow& row, const InstalledGear& gear) {
  if (!gear.label.empty()) row.label = WideFromUtf8(gear.label);
  // Types already in the row are kept and the installation only fills the gap, whereas its groups
  // and random address below replace the row's.
  if (row.deviceTypes.empty() && gear.deviceTypes.HasValue()) row.deviceTypes = gear.deviceTypes.value();
  if (gear.groups.HasValue()) row.groups = gear.groups.value();
  if (gear.randomAddress.HasValue()) row.randomAddress = gear.randomAddress.value();
  if (gear.identity.HasValue()) {
    row.gtin = gear.identity.value().gtin;
    row.serial = gear.identity.value().identificationNumber;
    row.firmware = gear.identity.value().firmware;
  }
  // When the gear has both kinds of colour record, the limits from `colours` stand, as they are
  // assigned last.
  if (gear.colour) {
    row.colourCoolest = gear.colour->physicalCoolest.Known();
    row.colourWarmest = gear.colour->physicalWarmest.Known();
  }
  if (gear.colours) {
    row.colourCoolest = gear.colours->physicalCoolest.Known();
    row.colourWarmest = gear.colours->physicalWarmest.Known();
  }
}

// There is no range check: the column must be a real one, below `kGearColumnCount`.
const wchar_t* ColumnHeading(GearColumn column) { return kHeadings[static_cast<std::size_t>(column)]; }

std::wstring CellText(const GearRow& row, GearColumn column) {
  // Asked before the switch, so the cases below can treat a missing value as simply blank.
  if (auto notRead = NotReadText(row, column)) return *notRead;
  switch (column) {
    case GearColumn::kAddress:
      return row.shortAddress ? std::to_wstring(*row.shortAddress) : L"";
    case GearColumn::kDeviceType: {
      std::vector<std::wstring> types;
      for (std::uint8_t type : row.deviceTypes) types.push_back(DeviceTypeText(type));
      return Joined(types, L", ");
    }
    case GearColumn::kLevel:
      if (!row.actualLevel) return {};
      // MASK: the gear could not tell its level (still starting, or failed).
      if (*row.actualLevel == kDaliMask) return L"unknown";
      return *row.actualLevel == kLevelOff ? L"0 (off)" : std::to_wstring(*row.actualLevel);
    case GearColumn::kStatus:
      return StatusText(row);
    case GearColumn::kGroups:
      return row.groups ? GroupsText(*row.groups) : L"";
    case GearColumn::kRandomAddress: {
      if (!row.randomAddress) return {};
      // Room for the prefix, eight digits and the end mark, so even a full 32-bit value fits. The
      // zero padding gives 0x12AB as "0x0012AB".
      wchar_t text[16];
      std::swprintf(text, std::size(text), L"0x%0*lX", kRandomAddressDigits,
                    static_cast<unsigned long>(*row.randomAddress));
      return text;
    }
    case GearColumn::kLabel:
      return row.label;
    case GearColumn::kLine:
      return row.line;
    case GearColumn::kGtin:
      return row.gtin ? std::to_wstring(*row.gtin) : L"";
    case GearColumn::kSerial:
      return row.serial ? std::to_wstring(*row.serial) : L"";
    case GearColumn::kFirmware:
      return row.firmware ? std::to_wstring(row.firmware->major) + L"." + std::to_wstring(row.firmware->minor) : L"";
    case GearColumn::kColour:
      return ColourText(row);
    case GearColumn::kFile:
      return row.fileNote;
    case GearColumn::kEnergy:
      return row.luminaire ? LuminaireEnergyText(*row.luminaire) : L"";
    case GearColumn::kOperatingHours:
      return row.luminaire ? LuminaireHoursText(*row.luminaire) : L"";
    case GearColumn::kFailureConditions:
      return row.luminaire ? LuminaireFailuresText(*row.luminaire) : L"";
    case GearColumn::kEmergency:
      // Emergency data in the row settles the cell. Without it, a blank would suggest that the
      // gear is no emergency gear, which cannot be said while its types are unknown.
      if (row.emergency) return EmergencyText(*row.emergency);
      // A gear whose device types a full read could not read may be emergency gear.
      if (row.known == GearKnown::kDetails && row.deviceTypes.empty()) {
        if (auto notRead = NotReadText(row.unread, "deviceTypes")) return L"device types " + *notRead;
      }
      return {};
  }
  return {};
}

// Each row gets a key of three parts, compared from left to right: unknown or not, a number, a
// text. A column fills the number or the text and leaves the other the same in all rows, so one
// comparison serves them all.
void SortRows(std::vector<GearRow>& rows, GearColumn column, bool ascending) {
  auto key = [column](const GearRow& row) {
    std::tuple<bool, std::uint32_t, std::wstring> value{false, 0, L""};
    switch (column) {
      case GearColumn::kAddress:
        // The key stays equal for all rows, which hands the whole order to the address comparison
        // below.
        break;
      case GearColumn::kDeviceType:
        // A gear with several types sorts by the first one listed.
        value = {row.deviceTypes.empty(), row.deviceTypes.empty() ? 0 : row.deviceTypes.front(), L""};
        break;
      case GearColumn::kLevel: {
        auto [unknown, level] = Key(row.actualLevel);
        value = {unknown, level, L""};
        break;
      }
      case GearColumn::kStatus:
        // Sorted by the words shown, so that equal states stand together.
        value = {false, 0, StatusText(row)};
        break;
      case GearColumn::kGroups: {
        // The mask is compared as a number, so the highest group a gear belongs to weighs most:
        // group 3 alone (8) comes after groups 0, 1 and 2 together (7).
        auto [unknown, groups] = Key(row.groups);
        value = {unknown, groups, L""};
        break;
      }
      case GearColumn::kRandomAddress: {
        auto [unknown, random] = Key(row.randomAddress);
        value = {unknown, random, L""};
        break;
      }
      case GearColumn::kColour: {
        // Compares mirek, not kelvin, so ascending runs from cool to warm: 6500 K is about 154
        // mirek and comes before 2700 K at about 370. Without a present colour, the warmest limit
        // stands in.
        auto [unknown, mirek] = Key(row.colourNow ? row.colourNow : row.colourWarmest);
        value = {unknown, mirek, L""};
        break;
      }
      case GearColumn::kGtin:
      case GearColumn::kSerial: {
        const auto& number = column == GearColumn::kGtin ? row.gtin : row.serial;
        // Both fit in 48 bits of a GTIN or the text of a wider number: by text, numbers padded.
        wchar_t padded[24] = {};
        // Padding to 20 digits, the most a 64-bit number can have, makes the order of the texts
        // that of the numbers: unpadded, "10" would come before "9". The buffer has room for these
        // and the end mark.
        if (number) std::swprintf(padded, std::size(padded), L"%020llu", static_cast<unsigned long long>(*number));
        value = {!number.has_value(), 0, padded};
        break;
      }
      case GearColumn::kLine:
      case GearColumn::kLabel:
      case GearColumn::kEmergency:
      case GearColumn::kEnergy:
      case GearColumn::kOperatingHours:
      case GearColumn::kFailureConditions:
      case GearColumn::kFirmware:
      case GearColumn::kFile: {
        // Sorting by the cell's own text keeps the order in step with what is shown; a blank cell
        // counts as unknown.
        const std::wstring text = CellText(row, column);
        value = {text.empty(), 0, text};
        break;
      }
    }
    return value;
  };
  // The comparison must be a strict ordering, or the sort is undefined. Descending therefore swaps
  // the operands; negating the ascending result would make equal rows each come before the other.
  std::stable_sort(rows.begin(), rows.end(), [&](const GearRow& a, const GearRow& b) {
    const auto keyA = key(a), keyB = key(b);
    if (keyA != keyB) return ascending ? keyA < keyB : keyB < keyA;
    // Ties, and the address column itself: by short address, gear without one last.
    const auto addressA = Key(a.shortAddress), addressB = Key(b.shortAddress);
    if (addressA != addressB) {
      // Only the address column turns its ties round. In other columns, equal rows stay in
      // ascending address order whichever way the column is sorted.
      if (column == GearColumn::kAddress && !ascending) return addressB < addressA;
      return addressA < addressB;
    }
    // The same short address can occur on several lines, so the line decides last; rows equal even
    // in that keep the order they had.
    return a.line < b.line;
  });
}

// Built from the cell texts, for example "Gear at short address 5: Hall (LED module (6))". Types
// that could not be read therefore appear in the brackets with their reason.
std::wstring GearName(const GearRow& row) {
  std::wstring name = L"Gear at short address " + CellText(row, GearColumn::kAddress);
  if (!row.label.empty()) name += L": " + row.label;
  const std::wstring types = CellText(row, GearColumn::kDeviceType);
  if (!types.empty()) name += L" (" + types + L")";
  return name;
}

// Taken by value because the list is sorted and stripped of repeats here: 5, 3, 4, 9, 3 gives "3
// to 5, 9".
std::wstring AddressRuns(std::vector<std::uint8_t> addresses) {
  std::sort(addresses.begin(), addresses.end());
  addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
  std::vector<std::wstring> runs;
  for (std::size_t first = 0; first < addresses.size();) {
    // Extends the run while the next address is exactly one higher. The sum is made as an int, so
    // 255 does not wrap round to 0.
    std::size_t last = first;
    while (last + 1 < addresses.size() && addresses[last + 1] == addresses[last] + 1) ++last;
    std::wstring run = std::to_wstring(addresses[first]);
    if (last > first) run += L" to " + std::to_wstring(addresses[last]);
    runs.push_back(run);
    first = last + 1;
  }
  return Joined(runs, L", ");
}

std::wstring EmergencyModeText(const EmergencyStatus& status) {
  if (!status.mode.HasValue()) return L"mode " + NotRead(status.mode);
  // The emergency status goes along as an optional, so the mode can be worded even when that byte
  // was not read.
  return DescribeEmergencyMode(status.mode.value(), status.emergencyStatus.Known());
}

std::wstring EmergencyFunctionText(const EmergencyStatus& status) { return TestResultText(status, kFunctionBits); }

std::wstring EmergencyDurationText(const EmergencyStatus& status) { return TestResultText(status, kDurationBits); }

// Three states need three texts: a failed read, a gear that answered but does not know its charge,
// and a real value. Only the last may reach value() below.
std::wstring EmergencyBatteryText(const EmergencyStatus& status) {
  switch (status.batteryCharge.state()) {
    case Reading<std::uint8_t>::State::kNotRead: return L"battery " + NotRead(status.batteryCharge);
    case Reading<std::uint8_t>::State::kNotSet: return L"battery charge unknown to the gear";
    case Reading<std::uint8_t>::State::kValue: break;
  }
  // Adding half the divisor before the integer division rounds to the nearest per cent; a full
  // battery gives exactly 100.
  const unsigned percent = (status.batteryCharge.value() * kPercent + kBatteryFullyCharged / 2) / kBatteryFullyCharged;
  return L"battery " + std::to_wstring(percent) + L" %";
}

std::wstring EmergencyFailuresText(const EmergencyStatus& status) {
  if (!status.failureStatus.HasValue()) return NotRead(status.failureStatus);
  const std::vector<std::wstring> words = DescribeEmergencyFailures(status.failureStatus.value());
  return words.empty() ? L"none" : Joined(words, L", ");
}

std::wstring EmergencyText(const EmergencyStatus& status) {
  // With nothing read at all, one reason says enough; otherwise each part below would repeat its
  // own.
  if (status.mode.IsNotRead() && status.emergencyStatus.IsNotRead() && status.failureStatus.IsNotRead() &&
      status.batteryCharge.IsNotRead()) {
    return NotRead(status.mode);
  }
  std::vector<std::wstring> parts{EmergencyModeText(status), EmergencyFunctionText(status),
                                  EmergencyDurationText(status), EmergencyBatteryText(status)};
  // The mask leaves out the test result bits, because the function and duration parts have told
  // those already.
  if (ShowsAny(status.failureStatus, kGearFailures)) {
    parts.push_back(Joined(DescribeEmergencyFailures(status.failureStatus.value() & kGearFailures), L", "));
  }
  return Joined(parts, kEmergencyPartSeparator);
}

// The battery time and the reason are added only where there are any, so a plain result stays at
// the test's name and its outcome.
std::wstring EmergencyTestOutcomeText(EmergencyTestKind kind, const GearTestResult& gear) {
  std::wstring text = std::wstring(EmergencyTestKindName(kind)) + L" " + EmergencyTestOutcomeName(gear.outcome);
  if (gear.batteryDurationMinutes.HasValue()) {
    text += L", battery " + std::to_wstring(gear.batteryDurationMinutes.value()) + L" min";
  }
  if (!gear.why.empty()) text += L": " + gear.why;
  return text;
}

std::wstring EmergencyRunSummary(const EmergencyTestResult& result, std::size_t batches) {
  std::wstring text = std::wstring(EmergencyTestKindName(result.kind));
  // Capitalises the name for the start of the sentence, which counts on the name having at least
  // one letter.
  text[0] = static_cast<wchar_t>(std::towupper(text[0]));
  text += L" of " + std::to_wstring(result.gear.size()) + L" gear";
  if (batches > 1) text += L" in " + std::to_wstring(batches) + L" batches";
  // The outcomes in the order of their names, each with its gear.
  std::vector<std::pair<EmergencyTestOutcome, std::vector<std::uint8_t>>> outcomes;
  for (const GearTestResult& gear : result.gear) {
    // A linear search is enough, as the list holds one entry per distinct outcome.
    auto found = std::find_if(outcomes.begin(), outcomes.end(), [&](const auto& each) { return each.first == gear.outcome; });
    // The insertion may move the list in memory, so the iterator it returns must replace the old
    // one before it is used.
    if (found == outcomes.end()) found = outcomes.insert(outcomes.end(), {gear.outcome, {}});
    found->second.push_back(gear.shortAddress);
  }
  // Sorts by the enum's values, so the summary does not depend on which gear finished first.
  std::sort(outcomes.begin(), outcomes.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::wstring> parts;
  for (const auto& [outcome, gear] : outcomes) parts.push_back(std::wstring(EmergencyTestOutcomeName(outcome)) + L" " + AddressRuns(gear));
  if (!parts.empty()) text += L": " + Joined(parts, L"; ");
  // The message is added only for a run that did not end normally, to say why results may be
  // missing.
  if (result.end != WorkEnd::kDone && !result.message.empty()) text += L"; " + result.message;
  return text;
}

// Writes the headings and then the rows, in the enum's column order and with the cells' own words,
// so "not read" reaches the file too. The last row also ends with a line break, and an empty list
// still gives the headings.
std::string CsvOf(const std::vector<GearRow>& rows) {
  constexpr const char* kLineEnd = "\r\n";
  std::string csv;
  for (int column = 0; column < kGearColumnCount; ++column) {
    if (column > 0) csv += ',';
    csv += CsvField(ColumnHeading(static_cast<GearColumn>(column)));
  }
  csv += kLineEnd;
  for (const GearRow& row : rows) {
    for (int column = 0; column < kGearColumnCount; ++column) {
      if (column > 0) csv += ',';
      csv += CsvField(CellText(row, static_cast<GearColumn>(column)));
    }
    csv += kLineEnd;
  }
  return csv;
}

// These are the columns whose cells come from the row's `luminaire` data; a new column of that
// sort must be added here as well.
bool IsLuminaireColumn(GearColumn column) {
  return column == GearColumn::kEnergy || column == GearColumn::kOperatingHours ||
         column == GearColumn::kFailureConditions;
}

bool AnyLuminaireData(const std::vector<GearRow>& rows) {
  // False for an empty list too.
  return std::any_of(rows.begin(), rows.end(), [](const GearRow& row) { return row.luminaire.has_value(); });
}

// ---- Colour (device type 8) -------------------------------------------------

namespace {
// sRGB (IEC 61966-2-1): the transfer function and the matrices to and from CIE XYZ for D65.
constexpr double kChannelFull = 255;
// The same joint of the curve as `kEncodedBelow`, seen from the encoded side: 0.04045 / 12.92 is
// about 0.0031308. The two must change together, or the curve and its inverse no longer meet.
constexpr double kLinearBelow = 0.04045;
constexpr double kLinearSlope = 12.92;
constexpr double kGammaOffset = 0.055;
constexpr double kGamma = 2.4;
constexpr double kEncodedBelow = 0.0031308;
// Rows give X, Y and Z, columns take red, green and blue; `kFromXyz` is the inverse, to four
// decimals.
constexpr double kToXyz[3][3] = {{0.4124, 0.3576, 0.1805}, {0.2126, 0.7152, 0.0722}, {0.0193, 0.1192, 0.9505}};
constexpr double kFromXyz[3][3] = {{3.2406, -1.5372, -0.4986}, {-0.9689, 1.8758, 0.0415}, {0.0557, -0.2040, 1.0570}};
// The gear's coordinates are in steps of 1/65536.
constexpr double kCoordinateSteps = 65536;
// The top of the clamp in ColourCoordinate, so that a computed coordinate cannot turn into MASK.
constexpr std::uint16_t kHighestCoordinate = 0xFFFE;  // 0xFFFF is MASK
constexpr std::size_t kLeastCornersOfAPolygon = 3;
// The CIE 1931 2-degree spectrum locus from 380 nm to 700 nm, a point every
// 10 nm or so where it bends; the purple line closes it.
constexpr Chromaticity kSpectrumLocus[] = {
    {0.1741, 0.0050}, {0.1440, 0.0297}, {0.1241, 0.0578}, {0.0913, 0.1327}, {0.0454, 0.2950}, {0.0082, 0.5384},
    {0.0139, 0.7502}, {0.0743, 0.8338}, {0.1547, 0.8059}, {0.2296, 0.7543}, {0.3016, 0.6923}, {0.3731, 0.6245},
    {0.4441, 0.5547}, {0.5125, 0.4866}, {0.5752, 0.4242}, {0.6270, 0.3725}, {0.6915, 0.3083}, {0.7347, 0.2653},
};
// Indexed by channel number, so the order is that of the values in a colour.
constexpr const wchar_t* kRgbwafNames[kMaxPrimaries] = {L"red", L"green", L"blue", L"white", L"amber", L"freecolour"};

// Undoes the sRGB curve, giving 0 to 1: a straight line near black and a power above it.
double Linear(std::uint8_t channel) {
  const double c = channel / kChannelFull;
  return c <= kLinearBelow ? c / kLinearSlope : std::pow((c + kGammaOffset) / (1 + kGammaOffset), kGamma);
}
// The inverse of Linear. Clamping before the scaling keeps the result within 0 to 255, so the cast
// cannot wrap.
std::uint8_t Encoded(double linear) {
  const double c = linear <= kEncodedBelow ? linear * kLinearSlope
                                           : (1 + kGammaOffset) * std::pow(linear, 1 / kGamma) - kGammaOffset;
  return static_cast<std::uint8_t>(std::lround(std::clamp(c, 0.0, 1.0) * kChannelFull));
}
// Positive when `b` lies to the left of the line from `o` to `a`, negative to the right, 0 when
// the three are in line. The hull below relies on this sign.
double Cross(Chromaticity o, Chromaticity a, Chromaticity b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

std::wstring Fixed(double value, int decimals) {
  wchar_t text[32];
  std::swprintf(text, std::size(text), L"%.*f", decimals, value);
  return text;
}
}  // namespace

// Brightness drops out in the division by the sum, so white and any grey give the same point. For
// white, XYZ is 0.9505, 1, 1.089 with the sum 3.0395, which gives about x 0.3127, y 0.3290.
std::optional<Chromaticity> ChromaticityOfSrgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  const double rgb[3] = {Linear(red), Linear(green), Linear(blue)};
  double xyz[3] = {};
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) xyz[row] += kToXyz[row][column] * rgb[column];
  }
  const double sum = xyz[0] + xyz[1] + xyz[2];
  // Black has no chromaticity, and dividing by its sum of 0 would give no number.
  if (sum <= 0) return std::nullopt;
  return Chromaticity{xyz[0] / sum, xyz[1] / sum};
}

// Chromaticity has no brightness, so the colour is worked out at Y = 1 and then scaled until its
// strongest channel is full. A dark colour taken to xy and back therefore returns in its brightest
// form.
std::array<std::uint8_t, 3> SrgbOfChromaticity(Chromaticity point) {
  // Guards the divisions by y below; black is the answer for a point with no luminance.
  if (point.y <= 0) return {0, 0, 0};
  const double xyz[3] = {point.x / point.y, 1, (1 - point.x - point.y) / point.y};
  double rgb[3] = {};
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) rgb[row] += kFromXyz[row][column] * xyz[column];
    // A negative channel means the point lies outside what sRGB can show; cutting it to 0 gives a
    // displayable colour near it.
    rgb[row] = std::max(rgb[row], 0.0);
  }
  const double brightest = std::max({rgb[0], rgb[1], rgb[2]});
  if (brightest <= 0) return {0, 0, 0};
  return {Encoded(rgb[0] / brightest), Encoded(rgb[1] / brightest), Encoded(rgb[2] / brightest)};
}

bool GamutFromPrimaries(const std::vector<Primary>& primaries) {
  std::size_t known = 0;
  for (const Primary& primary : primaries) {
    // A primary counts only with both coordinates; the bool adds 1 or 0.
    known += primary.x.HasValue() && primary.y.HasValue();
  }
  return known >= kLeastCornersOfAPolygon;
}

std::vector<Chromaticity> ColourGamut(const std::vector<Primary>& primaries) {
  // Fewer than three known corners enclose no area, so the whole range of visible colours serves
  // as the limit instead.
  if (!GamutFromPrimaries(primaries)) return {std::begin(kSpectrumLocus), std::end(kSpectrumLocus)};
  std::vector<Chromaticity> points;
  for (const Primary& primary : primaries) {
    if (primary.x.HasValue() && primary.y.HasValue()) {
      points.push_back({CoordinateValue(primary.x.value()), CoordinateValue(primary.y.value())});
    }
  }
  // The convex hull (monotone chain), counter-clockwise.
  std::sort(points.begin(), points.end(), [](Chromaticity a, Chromaticity b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
  // The first pass goes through the points from left to right and builds the lower edge; the
  // reversed list then gives the upper one. Points that would make a right turn or lie in line are
  // dropped, so a primary inside the others is no corner. If all points are in line, only two
  // remain, which ClipToGamut treats as no gamut.
  std::vector<Chromaticity> hull;
  for (int pass = 0; pass < 2; ++pass) {
    // Keeps the second pass from removing corners that the first one settled.
    const std::size_t start = hull.size();
    for (const Chromaticity& point : points) {
      while (hull.size() >= start + 2 && Cross(hull[hull.size() - 2], hull.back(), point) <= 0) hull.pop_back();
      hull.push_back(point);
    }
    // The last point of a pass is the first of the next, so it is taken off here to avoid having
    // it twice.
    hull.pop_back();
    std::reverse(points.begin(), points.end());
  }
  return hull;
}

// Returns a point inside unchanged and moves one outside to the nearest place on the edge,
// measured in xy. In a triangle (0,0), (1,0), (0,1), the point (0.5,-0.2) becomes (0.5,0).
Chromaticity ClipToGamut(Chromaticity point, const std::vector<Chromaticity>& gamut) {
  if (gamut.size() < kLeastCornersOfAPolygon) return point;
  bool inside = false;
  // Counts the edges crossed by a ray running from the point towards higher x; an odd number means
  // inside. `j` trails `i` by one and starts at the last corner, so the closing edge is included.
  for (std::size_t i = 0, j = gamut.size() - 1; i < gamut.size(); j = i++) {
    const Chromaticity& a = gamut[i];
    const Chromaticity& b = gamut[j];
    // The first test also protects the division: it holds only when the edge's ends lie on
    // different sides of the ray, so their y values differ.
    if ((a.y > point.y) != (b.y > point.y) && point.x < (b.x - a.x) * (point.y - a.y) / (b.y - a.y) + a.x) inside = !inside;
  }
  if (inside) return point;
  Chromaticity nearest = gamut.front();
  // Negative stands for "no edge measured yet", which a squared distance cannot be.
  double best = -1;
  for (std::size_t i = 0; i < gamut.size(); ++i) {
    const Chromaticity& a = gamut[i];
    const Chromaticity& b = gamut[(i + 1) % gamut.size()];
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double length = dx * dx + dy * dy;
    // How far along the edge the closest place lies, held to 0 to 1 so that it stays between the
    // two corners. An edge of no length, from a repeated corner, uses the corner itself instead of
    // dividing by 0.
    const double t = length > 0 ? std::clamp(((point.x - a.x) * dx + (point.y - a.y) * dy) / length, 0.0, 1.0) : 0;
    const Chromaticity on{a.x + t * dx, a.y + t * dy};
    // Squared distances order the same as the distances, so no root is needed.
    const double distance = (on.x - point.x) * (on.x - point.x) + (on.y - point.y) * (on.y - point.y);
    if (best < 0 || distance < best) best = distance, nearest = on;
  }
  return nearest;
}

// Rounds to the nearest step: 0.3127 gives 20493. A value of 1 would be 65536, too much for 16
// bits, and is held at 65534; negative values become 0.
std::uint16_t ColourCoordinate(double value) {
  const long steps = std::lround(value * kCoordinateSteps);
  return static_cast<std::uint16_t>(std::clamp<long>(steps, 0, kHighestCoordinate));
}
double CoordinateValue(std::uint16_t coordinate) { return coordinate / kCoordinateSteps; }

std::wstring ColourWords(const Colour& colour, const ColourFeatures& features) {
  // The features decide how many values count, so primaries or channels the gear does not have are
  // left out of the words.
  const unsigned count = ColourValueCount(colour.type, features);
  switch (colour.type) {
    case ColourType::kNone:
      return L"not set";
    case ColourType::kXy:
      return L"x " + Fixed(CoordinateValue(colour.values[0]), 4) + L", y " + Fixed(CoordinateValue(colour.values[1]), 4);
    case ColourType::kColourTemperature:
      return std::to_wstring(MirekToKelvin(colour.values[0])) + L" K (" + std::to_wstring(colour.values[0]) + L" mirek)";
    case ColourType::kPrimary: {
      std::vector<std::wstring> levels;
      for (unsigned n = 0; n < count; ++n) levels.push_back(std::to_wstring(colour.values[n]));
      return L"primaries " + Joined(levels, L", ");
    }
    case ColourType::kRgbwaf: {
      std::vector<std::wstring> levels;
      for (unsigned n = 0; n < count; ++n) levels.push_back(std::wstring(kRgbwafNames[n]) + L" " + std::to_wstring(colour.values[n]));
      wchar_t control[8];
      // Two digits cover the control byte; the cast matches what the format expects.
      std::swprintf(control, std::size(control), L"0x%02X", static_cast<unsigned>(colour.control));
      return L"RGBWAF " + Joined(levels, L", ") + L", control " + control;
    }
  }
  return {};
}

// For example "xy, 3 primaries" for a gear with those two; "none" when no type is set.
std::wstring ColourFeatureWords(const ColourFeatures& features) {
  std::vector<std::wstring> types;
  if (features.xy) types.push_back(L"xy");
  if (features.colourTemperature) types.push_back(L"colour temperature");
  if (features.primaries > 0) types.push_back(std::to_wstring(features.primaries) + (features.primaries == 1 ? L" primary" : L" primaries"));
  if (features.rgbwafChannels > 0) types.push_back(L"RGBWAF (" + std::to_wstring(features.rgbwafChannels) + L" channels)");
  return types.empty() ? L"none" : Joined(types, L", ");
}

// ---- D4i luminaires ------------------------------------------------------------

const MemoryBankResult* BankIn(const LuminaireData& data, std::uint8_t bank) {
  // The pointer leads into `data`, so it is valid only while `data` lives and its list of banks is
  // unchanged.
  for (const MemoryBankResult& read : data.banks) {
    if (read.bank == bank) return &read;
  }
  return nullptr;
}

// Gives one line per field of a bank that was read, and a single line for a bank that is absent or
// unread. Such a line has no field name, and its value says what happened.
std::vector<LuminaireLine> LuminaireLines(const LuminaireData& data) {
  std::vector<LuminaireLine> lines;
  for (const MemoryBankResult& read : data.banks) {
    // A bank without a known layout is named by its number alone.
    const BankLayout* layout = FindMemoryBankLayout(read.bank);
    const std::wstring bankName = std::to_wstring(read.bank) + (layout ? L" " + LayoutWords(layout->name) : L"");
    if (read.presence != BankPresence::kPresent) {
      LuminaireLine whole;
      whole.bank = read.bank;
      whole.bankName = bankName;
      whole.value = read.presence == BankPresence::kAbsent ? kBankNotPresent : kLuminaireNotRead;
      if (read.presence == BankPresence::kNotRead && !read.whyNotRead.empty()) {
        whole.value += L" (" + LayoutWords(read.whyNotRead.c_str()) + L")";
      }
      lines.push_back(std::move(whole));
      continue;
    }
    for (const DecodedField& decoded : DecodeMemoryBank(read)) {
      const BankField& field = *decoded.field;
      LuminaireLine line;
      line.bank = read.bank;
      // Points at the BankField that the decoded entry refers to, not at the entry itself, which
      // goes away with the loop.
      line.field = &field;
      line.bankName = bankName;
      line.fieldName = LayoutWords(field.name);
      // DescribeField's words after "name: ", its unit moved to a column of its own.
      std::wstring value = DescribeField(decoded).substr(line.fieldName.size() + 2);
      const std::wstring unit = LayoutWords(field.unit);
      // The unit moves only if the value really ends with it. Marker words and text fields are
      // left whole, since an ending that looks like a unit there may be part of the words.
      if (PlainValue(decoded) && field.kind != FieldKind::kText && !unit.empty() &&
          value.size() > unit.size() && value.compare(value.size() - unit.size(), unit.size(), unit) == 0) {
        // The extra 1 takes the space before the unit, so "230 V" becomes "230" with the unit "V".
        // The size check above keeps this from going below 0.
        value.resize(value.size() - unit.size() - 1);
        line.unit = unit;
      }
      line.value = std::move(value);
      // Read-only fields and fields of other banks are never offered for writing.
      line.writable = read.bank == kBankLuminaire && field.write != FieldWrite::kReadOnly;
      lines.push_back(std::move(line));
    }
  }
  return lines;
}

std::string LuminaireCsv(const std::vector<LuminaireLine>& lines) {
  constexpr const char* kLineEnd = "\r\n";
  std::string csv = "Bank,Field,Value,Unit";
  csv += kLineEnd;
  for (const LuminaireLine& line : lines) {
    // Each part goes through CsvField, so commas, quotes and formula starts are handled as in
    // CsvOf.
    csv += CsvField(line.bankName) + ',' + CsvField(line.fieldName) + ',' + CsvField(line.value) + ',' +
           CsvField(line.unit) + kLineEnd;
  }
  return csv;
}

namespace {
// A D4i cell of one field: blank for a bank not there, "not read", the
// field's own words for a marker, or `shown` of its value.
template <typename Shown>
std::wstring LuminaireCell(const LuminaireData& data, std::uint8_t bank, const char* name, Shown shown) {
  const MemoryBankResult* read = BankIn(data, bank);
  // A bank the gear lacks is no failure, so its cell is blank, while a failed read must be
  // visible.
  if (!read || read->presence == BankPresence::kAbsent) return {};
  if (read->presence == BankPresence::kNotRead) return kLuminaireNotRead;
  const std::optional<DecodedField> field = FieldOf(data, bank, name);
  if (!field) return {};
  // `shown` gets only plain values, so the formatting functions passed in need not handle markers
  // or unread fields.
  if (const FieldContent* value = PlainValue(*field)) return shown(*value);
  const std::wstring words = DescribeField(*field);
  // DescribeField puts "name: " in front; the 2 skips the colon and the space, as the column
  // heading already names the value.
  return words.substr(LayoutWords(field->field->name).size() + 2);
}
}  // namespace

std::wstring LuminaireEnergyText(const LuminaireData& data) {
  return LuminaireCell(data, kBankActiveEnergy, "active energy", [](const FieldContent& field) {
    wchar_t text[48];
    // Three decimals resolve single watt-hours. The zeros at the end are then taken off: 1500 Wh
    // goes from "1.500" to "1.5 kWh".
    std::swprintf(text, std::size(text), L"%.3f", field.value / kWattHoursPerKilowattHour);
    std::wstring number = text;
    while (number.back() == L'0') number.pop_back();
    // For whole numbers the point is what stops the zeros being removed, so 100 keeps its own; the
    // point itself goes here, after the loop.
    if (number.back() == L'.') number.pop_back();
    return number + L" kWh";
  });
}

std::wstring LuminaireHoursText(const LuminaireData& data) {
  return LuminaireCell(data, kBankGearDiagnostics, "control gear operating time", [](const FieldContent& field) {
    // Whole hours, rounded down: 7199 seconds show as "1 h".
    return std::to_wstring(field.raw / kSecondsPerHour) + L" h";
  });
}

// Gathers the names of the flags that are set in both diagnostic banks. One bank or flag that
// could not be read makes the whole cell "not read", because a partial list, or "none", would
// claim more than is known.
std::wstring LuminaireFailuresText(const LuminaireData& data) {
  std::vector<std::wstring> set;
  bool anyBank = false;
  for (std::uint8_t bank : {kBankGearDiagnostics, kBankLightSourceDiagnostics}) {
    const MemoryBankResult* read = BankIn(data, bank);
    if (!read || read->presence == BankPresence::kAbsent) continue;
    if (read->presence == BankPresence::kNotRead) return kLuminaireNotRead;
    anyBank = true;
    for (const DecodedField& field : DecodeMemoryBank(*read)) {
      if (!IsFlag(*field.field)) continue;
      if (field.reading.IsNotRead()) return kLuminaireNotRead;
      // A flag holding a marker instead of a plain value is passed over and counts neither as set
      // nor as unread.
      if (const FieldContent* value = PlainValue(field); value && value->raw == kFlagHighest) {
        set.push_back(LayoutWords(field.field->name));
      }
    }
  }
  // Blank when the gear has neither bank; "none" needs at least one bank that was read.
  if (!anyBank) return {};
  return set.empty() ? L"none" : Joined(set, L", ");
}

}  // namespace quendal
