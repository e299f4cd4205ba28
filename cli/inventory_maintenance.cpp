// The maintenance columns of a full inventory, from the D4i banks.
#include "inventory_maintenance.h"

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "bank_reader.h"
#include "exit_codes.h"
#include "output.h"

namespace quendal::cli {

namespace {

using Json = nlohmann::ordered_json;

inline constexpr double kSecondsPerHour = 3600;
// Hours to a tenth: the counters step in seconds, maintenance plans in hours.
inline constexpr double kHourTenths = 10;
// The finest step of a scaled bank value (a scale byte reaches 10^-6).
inline constexpr double kMillionths = 1e6;
// Below this, a double holds every whole number exactly (2^53).
inline constexpr double kWholeDoubles = 9007199254740992.0;

// The value of a field as a column holds it: a number (times `scale`), the
// words of its marker, or { "unknown": why } when not read.
Json Cell(const DecodedField* field, const MemoryBankResult& bank, double scale = 1) {
  if (!field || field->reading.IsNotRead()) {
    // The column names the bank's first why, as the bank is read as one.
    const UnreadFields unread = BankUnread(bank);
    const std::string why = !unread.empty() ? unread.front().why : kUnreadNoAnswer;
    return Json{{"unknown", why}};
  }
  if (field->reading.IsNotSet()) return "value unknown";
  const FieldContent& content = field->reading.value();
  switch (content.state) {
    case FieldState::kValue: {
      // A scaled value (12346 steps of 0.1 Wh) as its decimal, not as the nearest double's digits.
      const double steps = scale == 1 ? kMillionths : kHourTenths;
      const double value = std::round(content.value * scale * steps) / steps;
      // Counts stay whole numbers.
      if (value == std::floor(value) && std::fabs(value) < kWholeDoubles) return Json(static_cast<long long>(value));
      return Json(value);
    }
    case FieldState::kNotImplemented: return "not implemented";
    case FieldState::kTemporarilyUnavailable: return "temporarily unavailable";
    default: return "out of range";
  }
}

const DecodedField* Find(const std::vector<DecodedField>& fields, const char* name) {
  for (const DecodedField& field : fields) {
    if (field.field && std::string(field.field->name) == name) return &field;
  }
  return nullptr;
}

// The bank's fields, or none when the gear has no such bank.
struct Bank {
  MemoryBankResult read;
  std::vector<DecodedField> fields;
};

// Failure conditions, by their fields' names, bank by bank.
const char* const kGearConditions[] = {"control gear failure", "supply undervoltage", "supply overvoltage",
                                       "output power limitation", "thermal derating", "thermal shutdown"};
const char* const kLightConditions[] = {"light source failure", "short circuit", "open circuit",
                                        "light source thermal derating", "light source thermal shutdown"};

}  // namespace

bool AddMaintenanceColumns(const DaliBusAddress& bus, std::uint8_t shortAddress, const WorkControl& control,
                           Json& row, WorkReport& whole) {
  const auto count = [&](const BusTally& tally) {
    whole.tally.frames += tally.frames;
    whole.tally.answered += tally.answered;
    whole.tally.collided += tally.collided;
    whole.tally.waitedMilliseconds += tally.waitedMilliseconds;
    whole.tally.gearWaitMilliseconds += tally.gearWaitMilliseconds;
  };
  // False when the work stopped on this bank.
  const auto take = [&](MemoryBankResult read, Bank& bank) {
    bank.read = std::move(read);
    if (bank.read.end == WorkEnd::kCancelled || bank.read.end == WorkEnd::kLinkFailed) {
      whole.end = bank.read.end;
      whole.message = bank.read.message;
      whole.status = bank.read.status;
      return false;
    }
    bank.fields = DecodeMemoryBank(bank.read);
    return true;
  };
  Bank gear, energy, light;
  MemoryBankResult diagnostics = ReadMemoryBank(bus, shortAddress, kBankGearDiagnostics, control);
  count(diagnostics.tally);
  if (!take(std::move(diagnostics), gear)) return false;
  // No diagnostics bank: no D4i gear, and nothing more to ask.
  if (gear.read.presence == BankPresence::kAbsent) return true;
  // The other two in one work: the gear is checked once.
  const std::uint8_t rest[] = {kBankActiveEnergy, kBankLightSourceDiagnostics};
  const MemoryBanksResult both = ReadMemoryBanks(bus, shortAddress, rest, control);
  count(both.tally);
  if (!take(BankOf(both, 0, rest[0]), energy) || !take(BankOf(both, 1, rest[1]), light)) return false;
  const auto cell = [](const Bank& bank, const char* name, double scale = 1) {
    if (bank.read.presence == BankPresence::kAbsent) return Json("no such bank");
    return Cell(Find(bank.fields, name), bank.read, scale);
  };
  row["active energy (Wh)"] = cell(energy, "active energy");
  row["active power (W)"] = cell(energy, "active power");
  row["gear operating hours"] = cell(gear, "control gear operating time", 1 / kSecondsPerHour);
  row["gear starts"] = cell(gear, "control gear start counter");
  row["light source operating hours"] = cell(light, "light source on-time", 1 / kSecondsPerHour);
  row["light source starts"] = cell(light, "light source starts");
  // The conditions that hold now; those the gear could not tell are named apart.
  Json failures = Json::array();
  std::vector<std::string> notRead;
  const auto conditions = [&](const Bank& bank, const auto& names) {
    for (const char* name : names) {
      const DecodedField* field = Find(bank.fields, name);
      if (bank.read.presence == BankPresence::kAbsent) return;
      if (!field || field->reading.IsNotRead()) {
        notRead.push_back(name);
      } else if (const FieldContent* value = PlainValue(*field); value && value->raw != 0) {
        failures.push_back(name);
      }
    }
  };
  conditions(gear, kGearConditions);
  conditions(light, kLightConditions);
  std::string text;
  for (const Json& one : failures) text += (text.empty() ? "" : ", ") + one.get<std::string>();
  if (!notRead.empty()) {
    std::string names;
    for (const std::string& name : notRead) names += (names.empty() ? "" : ", ") + name;
    text += (text.empty() ? "" : "; ") + ("not read: " + names);
  }
  row["failures"] = text.empty() ? "none" : text;
  return true;
}

void AddMaintenance(const DaliBusAddress& bus, const WorkControl& control, CommandOutcome& outcome) {
  Json& result = outcome.result;
  if (!result.contains("gear")) return;
  WorkReport whole;
  for (Json& row : result["gear"]) {
    if (row.value("duplicate", false) || !row.contains("short")) continue;
    if (!AddMaintenanceColumns(bus, row["short"].get<std::uint8_t>(), control, row, whole)) break;
  }
  const unsigned frames = result.value("frames", 0u) + whole.tally.frames;
  const double seconds = result.value("busSeconds", 0.0) + whole.tally.waitedMilliseconds / 1000.0;
  if (whole.end != WorkEnd::kDone) {
    AddReport(result, whole);
    outcome.code = ExitCodeOf(whole);
  }
  result["frames"] = frames;
  result["busSeconds"] = seconds;
}

}  // namespace quendal::cli
