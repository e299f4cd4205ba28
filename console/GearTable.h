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
#include "installation_file.h"

namespace quendal {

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
};

// "not read (no answer)" where `unread` names `field`; none otherwise.
std::optional<std::wstring> NotReadText(const UnreadFields& unread, const std::string& field);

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
  kFile,
  kDeviceType,
  kLevel,
  kGroups,
  kRandomAddress,
  kGtin,
  kSerial,
  kFirmware,
  kColour,
};
inline constexpr int kGearColumnCount = 13;

const wchar_t* ColumnHeading(GearColumn column);
// The cell as the list and the CSV show it; empty where nothing is known.
std::wstring CellText(const GearRow& row, GearColumn column);

// By the column's value (numbers as numbers, unknown values last), ties by
// short address, then by line.
void SortRows(std::vector<GearRow>& rows, GearColumn column, bool ascending);

// UTF-8 and back, for labels kept in the installation file.
std::string Utf8Of(const std::wstring& text);
std::wstring WideOf(const std::string& utf8);

// "Gear at short address 5: room 1.02, door (LED module (6))" for the head of a dialog.
std::wstring GearName(const GearRow& row);

// Short addresses in words, runs joined: "0 to 11, 14, 20 to 21".
std::wstring AddressRuns(std::vector<std::uint8_t> addresses);

// The rows as CSV (RFC 4180): a header line of the column headings, then
// one line per row in the order given, CRLF line ends, UTF-8.
std::string CsvOf(const std::vector<GearRow>& rows);

}  // namespace quendal
