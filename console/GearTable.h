// What the Installation window knows of the gear on its bus: one row per
// gear (or per short address that several gear share), the words and
// numbers of its columns, their order, and the CSV that Export writes.
// Nothing here knows a window, so the rules are tested on their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commissioning.h"

namespace quendal {

// How far the window knows a gear.
enum class GearKnown {
  kDetails,         // read by a full inventory
  kPresent,         // answered at its short address; nothing more read
  kDuplicate,       // several gear answer at this short address
  kNewlyAddressed,  // given its short address by the last addressing
  kBeingAddressed,  // found by the addressing now running; no address yet
  kNoFreeAddress,   // found, but no allowed short address was free
};

struct GearRow {
  GearKnown known = GearKnown::kPresent;
  std::optional<std::uint8_t> shortAddress;
  std::vector<std::uint8_t> deviceTypes;
  std::optional<std::uint8_t> actualLevel;
  std::optional<std::uint8_t> status;
  std::optional<std::uint16_t> groups;
  std::optional<std::uint32_t> randomAddress;
};

// A row that knows only how far the gear is known, and its short address.
GearRow RowFor(GearKnown known, std::optional<std::uint8_t> shortAddress = std::nullopt);
GearRow RowOf(const GearRecord& record, InventoryDepth depth);

enum class GearColumn { kAddress, kDeviceType, kLevel, kStatus, kGroups, kRandomAddress };
inline constexpr int kGearColumnCount = 6;

const wchar_t* ColumnHeading(GearColumn column);
// The cell as the list and the CSV show it; empty where nothing is known.
std::wstring CellText(const GearRow& row, GearColumn column);

// By the column's value (numbers as numbers, unknown values last), ties by
// short address.
void SortRows(std::vector<GearRow>& rows, GearColumn column, bool ascending);

// Short addresses in words, runs joined: "0 to 11, 14, 20 to 21".
std::wstring AddressRuns(std::vector<std::uint8_t> addresses);

// The rows as CSV (RFC 4180): a header line of the column headings, then
// one line per row in the order given, CRLF line ends, UTF-8.
std::string CsvOf(const std::vector<GearRow>& rows);

}  // namespace quendal
