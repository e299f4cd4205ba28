#include "GearTable.h"

#include <algorithm>
#include <array>
#include <cwchar>
#include <tuple>

#include "commissioning_frames.h"

namespace quendal {

namespace {
constexpr std::array<const wchar_t*, kGearColumnCount> kHeadings = {
    L"Address", L"Device type", L"Level", L"Status", L"Groups", L"Random address",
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
constexpr int kGroupCount = 16;
constexpr std::uint8_t kLevelOff = 0;
constexpr int kRandomAddressDigits = 6;

std::wstring Joined(const std::vector<std::wstring>& parts, const wchar_t* separator) {
  std::wstring text;
  for (const std::wstring& part : parts) {
    if (!text.empty()) text += separator;
    text += part;
  }
  return text;
}

std::wstring DeviceTypeText(std::uint8_t type) {
  std::wstring name = type < kDeviceTypeNames.size() ? kDeviceTypeNames[type] : L"device type";
  return name + L" (" + std::to_wstring(type) + L")";
}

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
    case GearKnown::kDetails:
      break;
  }
  if (!row.status) return {};
  const std::vector<std::wstring> words = DescribeGearStatus(*row.status);
  return words.empty() ? L"ok" : Joined(words, L", ");
}

std::wstring GroupsText(std::uint16_t groups) {
  std::vector<std::wstring> numbers;
  for (int group = 0; group < kGroupCount; ++group) {
    if (groups & (1u << group)) numbers.push_back(std::to_wstring(group));
  }
  return numbers.empty() ? L"none" : Joined(numbers, L", ");
}

// A column's value for sorting: known values first, in order.
template <typename Value>
std::tuple<bool, Value> Key(const std::optional<Value>& value) {
  return {!value.has_value(), value.value_or(Value{})};
}

std::string Utf8(const std::wstring& text) {
  std::string out;
  for (wchar_t unit : text) {
    const auto code = static_cast<std::uint32_t>(unit);
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      // The cells hold no text outside the basic plane.
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return out;
}

std::string CsvField(const std::wstring& text) {
  std::string field = Utf8(text);
  if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
  std::string quoted = "\"";
  for (char each : field) {
    if (each == '"') quoted += '"';
    quoted += each;
  }
  return quoted + "\"";
}
}  // namespace

GearRow RowFor(GearKnown known, std::optional<std::uint8_t> shortAddress) {
  GearRow row;
  row.known = known;
  row.shortAddress = shortAddress;
  return row;
}

GearRow RowOf(const GearRecord& record, InventoryDepth depth) {
  GearRow row;
  row.shortAddress = record.shortAddress;
  row.known = record.duplicate                    ? GearKnown::kDuplicate
              : depth == InventoryDepth::kFull ? GearKnown::kDetails
                                               : GearKnown::kPresent;
  row.deviceTypes = record.deviceTypes;
  row.actualLevel = record.actualLevel;
  row.status = record.status;
  row.groups = record.groups;
  row.randomAddress = record.randomAddress;
  return row;
}

const wchar_t* ColumnHeading(GearColumn column) { return kHeadings[static_cast<std::size_t>(column)]; }

std::wstring CellText(const GearRow& row, GearColumn column) {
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
      wchar_t text[16];
      std::swprintf(text, std::size(text), L"0x%0*lX", kRandomAddressDigits,
                    static_cast<unsigned long>(*row.randomAddress));
      return text;
    }
  }
  return {};
}

void SortRows(std::vector<GearRow>& rows, GearColumn column, bool ascending) {
  auto key = [column](const GearRow& row) {
    std::tuple<bool, std::uint32_t, std::wstring> value{false, 0, L""};
    switch (column) {
      case GearColumn::kAddress:
        break;
      case GearColumn::kDeviceType:
        value = {row.deviceTypes.empty(), row.deviceTypes.empty() ? 0 : row.deviceTypes.front(), L""};
        break;
      case GearColumn::kLevel: {
        auto [unknown, level] = Key(row.actualLevel);
        value = {unknown, level, L""};
        break;
      }
      case GearColumn::kStatus:
        value = {false, 0, StatusText(row)};
        break;
      case GearColumn::kGroups: {
        auto [unknown, groups] = Key(row.groups);
        value = {unknown, groups, L""};
        break;
      }
      case GearColumn::kRandomAddress: {
        auto [unknown, random] = Key(row.randomAddress);
        value = {unknown, random, L""};
        break;
      }
    }
    return value;
  };
  std::stable_sort(rows.begin(), rows.end(), [&](const GearRow& a, const GearRow& b) {
    const auto keyA = key(a), keyB = key(b);
    if (keyA != keyB) return ascending ? keyA < keyB : keyB < keyA;
    // Ties, and the address column itself: by short address, gear without one last.
    const auto addressA = Key(a.shortAddress), addressB = Key(b.shortAddress);
    if (column == GearColumn::kAddress && !ascending) return addressB < addressA;
    return addressA < addressB;
  });
}

std::wstring AddressRuns(std::vector<std::uint8_t> addresses) {
  std::sort(addresses.begin(), addresses.end());
  addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
  std::vector<std::wstring> runs;
  for (std::size_t first = 0; first < addresses.size();) {
    std::size_t last = first;
    while (last + 1 < addresses.size() && addresses[last + 1] == addresses[last] + 1) ++last;
    std::wstring run = std::to_wstring(addresses[first]);
    if (last > first) run += L" to " + std::to_wstring(addresses[last]);
    runs.push_back(run);
    first = last + 1;
  }
  return Joined(runs, L", ");
}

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

}  // namespace quendal
