#include "output.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ostream>
#include <vector>

namespace quendal::cli {

namespace {

using Json = nlohmann::ordered_json;

// QUERY DEVICE TYPE's answer when the gear has no device type of the 2xx
// parts of IEC 62386: not a device type to list.
inline constexpr std::uint8_t kNoDeviceTypeOfTheParts = 254;

// What a null (a field the gear gave no answer for) reads as in text and CSV,
// apart from an empty list or text.
inline constexpr const char* kNoAnswer = "-";
inline constexpr unsigned kMaxSevenBitAddress = 0x7F;

std::string Plain(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return kNoAnswer;
  if (value.is_array()) {
    // Records (a repair, say) are told apart by "; ", plain values by a space.
    std::string text;
    for (const Json& item : value) text += (text.empty() ? "" : item.is_object() ? "; " : " ") + Plain(item);
    return text;
  }
  if (value.is_object() && value.size() == 1 && value.contains(kUnknown) && value.at(kUnknown).is_string()) {
    return "not read (" + Plain(value.at(kUnknown)) + ")";
  }
  if (value.is_object()) {
    std::string text;
    for (const auto& [key, item] : value.items()) text += (text.empty() ? "" : ", ") + key + " " + Plain(item);
    return text;
  }
  return value.dump();
}

// A CSV field: quoted when it holds a comma, a quote or a line break (a
// bare CR included), with each quote doubled.
std::string CsvField(const std::string& text) {
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

// A text cell a spreadsheet would take for a formula (a label, or a text a
// gear holds, may start so) gets a leading apostrophe: opening the CSV runs
// nothing. Numbers are left as they are (-5 is a number there).
constexpr const char* kFormulaStarts = "=+-@\t\r";
constexpr char kTextMark = '\'';

std::string CsvCell(const Json& value) {
  std::string text = Plain(value);
  if (value.is_string() && !text.empty() && std::string_view(kFormulaStarts).find(text.front()) != std::string_view::npos) {
    text.insert(text.begin(), kTextMark);
  }
  return CsvField(text);
}

std::vector<std::string> Columns(const Json& rows) {
  std::vector<std::string> columns;
  for (const Json& row : rows) {
    for (const auto& [key, value] : row.items()) {
      if (std::find(columns.begin(), columns.end(), key) == columns.end()) columns.push_back(key);
    }
  }
  return columns;
}

// Records as a table under their column names, headed by `name`.
void WriteTable(std::ostream& out, const std::string& name, const Json& rows) {
  const std::vector<std::string> columns = Columns(rows);
  std::vector<std::size_t> widths;
  for (const std::string& column : columns) {
    std::size_t width = column.size();
    for (const Json& row : rows) width = std::max(width, row.contains(column) ? Plain(row.at(column)).size() : 0);
    widths.push_back(width);
  }
  auto line = [&](auto cell) {
    std::string text;
    for (std::size_t c = 0; c < columns.size(); ++c) {
      std::string value = cell(c);
      value.resize(c + 1 < columns.size() ? widths[c] : value.size(), ' ');
      text += (c ? "  " : "") + value;
    }
    out << text << "\n";
  };
  out << name << ":\n";
  line([&](std::size_t c) { return columns[c]; });
  for (const Json& row : rows) {
    line([&](std::size_t c) { return row.contains(columns[c]) ? Plain(row.at(columns[c])) : std::string(); });
  }
}

// The result's lines of many lines at once: one record per line.
inline constexpr const char* kLinesKey = "lines";

void WriteText(std::ostream& out, const Json& result, const std::string& rowsKey) {
  for (const auto& [key, value] : result.items()) {
    if (key == rowsKey || key == kLinesKey) continue;
    out << key << ": " << Plain(value) << "\n";
  }
  if (result.contains(kLinesKey) && kLinesKey != rowsKey) WriteTable(out, kLinesKey, result.at(kLinesKey));
  if (rowsKey.empty() || !result.contains(rowsKey)) return;
  WriteTable(out, rowsKey, result.at(rowsKey));
}

// The rows as a table under their column names; then, after an empty line,
// every other field of the result as "field,value" (without rows, only
// those), so CSV carries what text shows.
void WriteCsv(std::ostream& out, const Json& result, const std::string& rowsKey) {
  const bool hasRows = !rowsKey.empty() && result.contains(rowsKey);
  if (hasRows) {
    const Json& rows = result.at(rowsKey);
    const std::vector<std::string> columns = Columns(rows);
    for (std::size_t c = 0; c < columns.size(); ++c) out << (c ? "," : "") << CsvField(columns[c]);
    out << "\n";
    for (const Json& row : rows) {
      for (std::size_t c = 0; c < columns.size(); ++c) {
        out << (c ? "," : "") << (row.contains(columns[c]) ? CsvCell(row.at(columns[c])) : std::string());
      }
      out << "\n";
    }
    out << "\n";
  }
  out << "field,value\n";
  for (const auto& [key, value] : result.items()) {
    if (hasRows && key == rowsKey) continue;
    out << CsvField(key) << "," << CsvCell(value) << "\n";
  }
}

}  // namespace

std::string Narrow(std::wstring_view text) {
  std::string narrow;
  for (wchar_t c : text) narrow += c < 0x80 ? static_cast<char>(c) : '?';
  return narrow;
}

std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, value);
  return text;
}

std::string Hex64(std::uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

Json NotRead(const std::string& why) { return Json{{kUnknown, why}}; }

std::string Joined(const std::vector<std::string>& words, const char* between) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : between) + word;
  return text;
}

std::string Joined(const std::vector<std::wstring>& words, const char* between) {
  std::string text;
  for (const std::wstring& word : words) text += (text.empty() ? "" : between) + Narrow(word);
  return text;
}

std::filesystem::path PathOf(const std::string& text) { return std::filesystem::u8path(text); }

std::string TextOf(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::optional<unsigned> ParseChip(const std::string& text) {
  std::string_view digits = text;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits.remove_prefix(2);
  unsigned value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  if (value == 0 || value > kMaxSevenBitAddress) return std::nullopt;
  return value;
}

void AddReport(Json& result, const WorkReport& report) {
  static const char* ends[] = {"done", "cancelled", "refused", "link failure", "not verified"};
  result["result"] = ends[static_cast<int>(report.end)];
  if (!report.message.empty()) result["message"] = Narrow(report.message);
  result["frames"] = report.tally.frames;
  result["busSeconds"] = static_cast<double>(report.tally.waitedMilliseconds) / 1000.0;
}

void AddWork(WorkReport& whole, const WorkReport& part) {
  if (whole.end == WorkEnd::kDone && part.end != WorkEnd::kDone) {
    whole.end = part.end;
    whole.message = part.message;
    whole.status = part.status;
  }
  BusTally& tally = whole.tally;
  tally.frames += part.tally.frames;
  tally.answered += part.tally.answered;
  tally.collided += part.tally.collided;
  tally.compares += part.tally.compares;
  for (std::size_t k = 0; k < tally.byKind.size(); ++k) tally.byKind[k] += part.tally.byKind[k];
  tally.waitedMilliseconds += part.tally.waitedMilliseconds;
}

bool Stopped(const WorkReport& report) {
  return report.end == WorkEnd::kCancelled || report.end == WorkEnd::kLinkFailed;
}

MemoryBankResult BankOf(const MemoryBanksResult& all, std::size_t index, std::uint8_t bank) {
  if (index < all.banks.size()) return all.banks[index];
  MemoryBankResult alone;
  alone.bank = bank;
  static_cast<WorkReport&>(alone) = all;
  return alone;
}

void AddBanks(WorkReport& whole, const MemoryBanksResult& all) {
  WorkReport ending = all;
  for (const MemoryBankResult& bank : all.banks) {
    ending.end = bank.end;
    ending.message = bank.message;
    ending.status = bank.status;
    if (bank.end != WorkEnd::kDone) break;
  }
  AddWork(whole, ending);
}

Json InventoryRow(const GearRecord& gear, bool details) {
  Json row;
  row["short"] = gear.shortAddress;
  row["duplicate"] = gear.duplicate;
  if (!details || gear.duplicate) return row;
  // A value not read is { "unknown": why }; one not asked, null.
  auto orNull = [&](const auto& value, auto convert) {
    if (value.HasValue()) return Json(convert(value.value()));
    return value.IsNotRead() && !value.NotAsked() ? Json{{kUnknown, value.why()}} : Json();
  };
  auto same = [](auto value) { return value; };
  row["deviceTypes"] = orNull(gear.deviceTypes, [](const std::vector<std::uint8_t>& list) {
    Json types = Json::array();
    for (auto type : list) {
      if (type != kNoDeviceTypeOfTheParts) types.push_back(type);
    }
    return list.empty() ? Json() : types;
  });
  row["version"] = orNull(gear.version, [](std::uint8_t v) { return Narrow(DescribeVersion(v)); });
  row["status"] = orNull(gear.status, [](std::uint8_t status) {
    std::string words;
    for (const std::wstring& word : DescribeGearStatus(status)) words += (words.empty() ? "" : "; ") + Narrow(word);
    return words;
  });
  row["actual"] = orNull(gear.actualLevel, same);
  row["min"] = orNull(gear.minLevel, same);
  row["max"] = orNull(gear.maxLevel, same);
  row["powerOn"] = orNull(gear.powerOnLevel, same);
  row["systemFailure"] = orNull(gear.systemFailureLevel, same);
  row["groups"] = orNull(gear.groups, [](std::uint16_t groups) {
    Json list = Json::array();
    for (unsigned g = 0; g < kGroupCount; ++g) {
      if (groups & (1u << g)) list.push_back(g);
    }
    return list;
  });
  row["randomAddress"] = orNull(gear.randomAddress, [](std::uint32_t random) { return Hex(random, 6); });
  return row;
}

void Write(std::ostream& out, Format format, const Json& result, const std::string& rowsKey) {
  switch (format) {
    case Format::kText: WriteText(out, result, rowsKey); break;
    case Format::kJson: out << result.dump(2) << "\n"; break;
    case Format::kCsv: WriteCsv(out, result, rowsKey); break;
  }
}

}  // namespace quendal::cli
