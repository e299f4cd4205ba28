// The result of a command as text, JSON or CSV. Every command builds one
// JSON value; the text and CSV forms are made from it, so the three agree.
//
// Shape: an object of fields; at most one of them, named by `rowsKey`, is a
// list of objects (the gear, the bridges), which text shows as a table and
// CSV as its rows. CSV then gives, after an empty line, every other field as
// "field,value" rows (without rows, only those); a field holding a comma, a
// quote, a CR or an LF is quoted, its quotes doubled.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bank_reader.h"
#include "commissioning.h"

namespace quendal::cli {

enum class Format { kText, kJson, kCsv };

// A value asked for and not read is {"unknown": why}, as the installation
// file writes it; text and CSV show it as "not read (why)".
inline constexpr const char* kUnknown = "unknown";
inline constexpr const char* kNotRead = "not read";
inline constexpr unsigned kMaxShort = kLastShortAddress;
inline constexpr unsigned kMaxGroup = kGroupCount - 1;

// {"unknown": why}.
nlohmann::ordered_json NotRead(const std::string& why);

// An engine's wide text for the terminal and the files, in ASCII: any other
// character becomes '?'.
std::string Narrow(std::wstring_view text);
// "0x" and `digits` upper-case hexadecimal digits: Hex(0x20, 2) is "0x20".
std::string Hex(unsigned value, int digits);
// The same for a 64-bit value (an identification number).
std::string Hex64(std::uint64_t value, int digits);
// `words` one after the other, `between` them.
std::string Joined(const std::vector<std::string>& words, const char* between = "; ");
std::string Joined(const std::vector<std::wstring>& words, const char* between = "; ");
// A path given on the command line (UTF-8) and back.
std::filesystem::path PathOf(const std::string& text);
std::string TextOf(const std::filesystem::path& path);
// A chip's 7-bit I2C address as every option of the command line takes it:
// hexadecimal, with or without "0x" ("20" and "0x20" are both 0x20), 1 to 7F.
std::optional<unsigned> ParseChip(const std::string& text);
// What a --chip that ParseChip refuses is told.
inline constexpr const char* kChipAsked = "give the chip's 7-bit I2C address in hex, 1 to 7F";
// What every piece of work tells besides its own findings: "result" (its
// ending in words), "message" when there is one, "frames" and "busSeconds"
// (the bus time its tally counted).
void AddReport(nlohmann::ordered_json& result, const WorkReport& report);
// Several reads as one report: `whole` takes the first ending of `part`
// that is not kDone (with its message and status), and the tallies add up.
void AddWork(WorkReport& whole, const WorkReport& part);
// Bank `index` of a read of several banks, as ReadMemoryBank gives it
// alone where no bank was read (the gear not reached): `all`'s report.
MemoryBankResult BankOf(const MemoryBanksResult& all, std::size_t index, std::uint8_t bank);
// A read of several banks into `whole`, as AddWork of each bank read alone
// in turn: the first ending that is not kDone of the banks (the work's own
// where no bank was read), and the work's whole tally.
void AddBanks(WorkReport& whole, const MemoryBanksResult& all);
// True when the work was cancelled or the link failed: nothing more is sent.
bool Stopped(const WorkReport& report);

// A gear's row of the inventory: short address and duplicate; with
// `details` (a full inventory, not for a duplicate) also device types,
// version, status in words, levels, groups and random address, each
// {"unknown": why} where it could not be read (text and CSV: "not read
// (why)"), null where it was not asked. Device type 254 (none of the 2xx
// parts) is not listed: such a gear has an empty list.
nlohmann::ordered_json InventoryRow(const GearRecord& gear, bool details);

// The bus a command runs on, as the common options chose it.
struct OpenedBus {
  DaliBusAddress address;
  std::string bridgeSerial;
  std::uint8_t chip = 0;  // 7-bit
};

// What a command gives: its result (the fields Write shows), the list in it
// shown as a table, and the exit code.
struct CommandOutcome {
  nlohmann::ordered_json result;
  std::string rowsKey;  // the list shown as a table, or ""
  int code = 0;
};

void Write(std::ostream& out, Format format, const nlohmann::ordered_json& result, const std::string& rowsKey);

}  // namespace quendal::cli
