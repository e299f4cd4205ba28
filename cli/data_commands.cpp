/*
 * Reads the memory banks of one gear or of every gear on the line, or writes fields of one bank,
 * and turns what came back into JSON and an exit code. The options CLI11 parses land in a shared
 * State; Prepare must then run once before Run, because it turns the --set texts into the writes
 * that Run looks at to choose between reading and writing. Run takes one of three paths: ReadGear,
 * ReadLine or WriteFields does the bus work and returns a plain struct, and the Form overload for
 * that struct builds rows, message and code without touching the bus.
 */
#include "data_commands.h"

#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <vector>

#include "memory_banks.h"
#include "output.h"

namespace quendal::cli {

namespace {

using Json = nlohmann::ordered_json;

inline constexpr unsigned kFirstBank = 1;
inline constexpr unsigned kLastBank = 255;
inline constexpr const char* kNoSuchBank = "no such bank";
// The D4i banks, read when no --bank is given.
inline constexpr std::uint8_t kD4iBanks[] = {kBankLuminaire,       kBankActiveEnergy,           kBankApparentEnergy,
                                             kBankLoadSideEnergy,  kBankGearDiagnostics,        kBankLightSourceDiagnostics,
                                             kBankLuminaireMaintenance};
// A number's shown figures: as many as a 6-byte counter times its factor needs.
inline constexpr int kSignificantFigures = 10;
// Whole numbers a double holds exactly (2^53).
inline constexpr double kExactWholeNumbers = 9007199254740992.0;
inline constexpr char kAssign = '=';
inline constexpr unsigned char kFirstPrintable = 0x20;
inline constexpr unsigned char kLastPrintable = 0x7E;

// The first why of `read`'s locations not read, or "not read".
std::string FirstWhy(const MemoryBankResult& read) {
  const UnreadFields unread = BankUnread(read);
  return unread.empty() ? std::string(kNotRead) : unread.front().why;
}

// Settles the cases in order: not read, not set, a state other than a value, and only then text or
// a number. The content may be taken only after the first two checks, since a reading without a
// value has none.
Json FieldValue(const DecodedField& decoded, const MemoryBankResult& read) {
  const BankField& field = *decoded.field;
  // A field past the bank's end is shown with the bank's first why.
  if (decoded.reading.IsNotRead()) {
    return NotRead(decoded.reading.why() == kUnreadPastBankEnd ? FirstWhy(read) : decoded.reading.why());
  }
  if (decoded.reading.IsNotSet()) return "value unknown";
  const FieldContent& content = decoded.reading.value();
  // There is no default label, so a compiler that warns about unhandled enumerators can point here
  // when FieldState grows. Only kValue goes on to the formatting below.
  switch (content.state) {
    case FieldState::kNotImplemented: return "not implemented";
    case FieldState::kTemporarilyUnavailable: return "temporarily unavailable";
    case FieldState::kSetByColourControl: return "set by the colour control";
    case FieldState::kOutOfRange:
      return field.kind == FieldKind::kText ? std::string("not plain text")
                                            : "out of range (raw " + std::to_string(content.raw) + ")";
    case FieldState::kValue: break;
  }
  if (field.kind == FieldKind::kText) return content.text;
  // Whole numbers (a GTIN, an identification number) exactly.
  if (field.kind == FieldKind::kNumber && field.factor == 1 && field.scaleAt == 0) return content.raw;
  char text[32];
  // Printing and parsing back drops the binary noise of a scaled value: 3 steps of 0.1 give
  // 0.30000000000000004 as a double, print as 0.3, and are read back as the double nearest 0.3.
  std::snprintf(text, sizeof text, "%.*g", kSignificantFigures, content.value);
  const double value = std::strtod(text, nullptr);
  // 51020 Wh, not 51020.0.
  if (value == std::floor(value) && std::fabs(value) < kExactWholeNumbers) return static_cast<std::int64_t>(value);
  return value;
}

// A bank that is not there, or not read, fills each of its fields.
Json BankAbsentValue(const MemoryBankResult& read) {
  if (read.presence == BankPresence::kAbsent) return kNoSuchBank;
  return NotRead(FirstWhy(read));
}

Json ByteText(const Reading<std::uint8_t>& byte) { return byte.HasValue() ? Json(Hex(byte.value(), 2)) : Json(kNotRead); }

const char* OutcomeWords(BankWriteOutcome outcome) {
  switch (outcome) {
    case BankWriteOutcome::kWritten: return "written";
    case BankWriteOutcome::kRefused: return "refused (the gear took none of it)";
    case BankWriteOutcome::kNotConfirmed: return "not confirmed";
    case BankWriteOutcome::kInvalid: return "refused (no such writable field, or a value it cannot hold)";
  }
  // Reached only by a value outside the enumerators above, which is reported as unconfirmed rather
  // than as written.
  return "not confirmed";
}

}  // namespace

// In the line's table one gear's banks share a single JSON object, so two fields with the same
// column name would overwrite each other. "bank version" therefore gets its layout's name in
// front. The unit must be a C string, empty for none, because its first character is tested
// without a null check.
std::string FieldColumn(const BankLayout& layout, const BankField& field) {
  std::string name = field.name;
  if (name == "bank version") name = std::string(layout.name) + " bank version";
  return *field.unit ? name + " (" + field.unit + ")" : name;
}

// Checks one assignment against the layout without any bus traffic. On success the result carries
// either text or a raw number, depending on the field's kind; on failure `why` holds the words and
// nothing is returned.
std::optional<BankFieldWrite> ParseFieldWrite(const BankLayout& layout, const std::string& assignment, std::string& why) {
  // The first mark splits the text, so a value may contain further ones: "a=b=c" is field "a" with
  // value "b=c". Nothing is trimmed, so spaces around the mark become part of the name or value.
  const std::size_t mark = assignment.find(kAssign);
  if (mark == std::string::npos) {
    why = "give NAME=VALUE, the name as the bank's layout gives it";
    return std::nullopt;
  }
  const std::string name = assignment.substr(0, mark), value = assignment.substr(mark + 1);
  const BankField* field = FindBankField(layout, name.c_str());
  // An unknown name and a read-only field get the same answer, which lists the names that would
  // have been accepted.
  if (!field || field->write == FieldWrite::kReadOnly) {
    std::string writable;
    for (const BankField& one : layout.fields) {
      if (one.write != FieldWrite::kReadOnly) writable += (writable.empty() ? "" : ", ") + std::string(one.name);
    }
    why = "bank " + std::to_string(layout.bank) + " has no writable field \"" + name + "\" (writable: " + writable + ")";
    return std::nullopt;
  }
  BankFieldWrite write;
  // The name is taken from the layout, not from the local string, which ends with this call.
  write.name = field->name;
  if (field->kind == FieldKind::kText) {
    if (value.size() > field->size) {
      why = "\"" + name + "\" holds at most " + std::to_string(field->size) + " characters";
      return std::nullopt;
    }
    for (const char c : value) {
      // Where char is signed, bytes from 0x80 up would be negative; as unsigned they exceed
      // kLastPrintable. Either way an accented letter in UTF-8 is refused, and the size check
      // above counts bytes.
      const auto byte = static_cast<unsigned char>(c);
      if (byte < kFirstPrintable || byte > kLastPrintable) {
        why = "\"" + name + "\" holds plain ASCII text only";
        return std::nullopt;
      }
    }
    write.text = value;
    return write;
  }
  char* end = nullptr;
  // An empty value leaves `end` null, so the test below must look at value.empty() before it
  // dereferences `end`.
  const double number = value.empty() ? -1 : std::strtod(value.c_str(), &end);
  // A temperature is held as °C above its offset, anything else as steps of its factor.
  const double raw = field->kind == FieldKind::kTemperature ? number - kTemperatureOffset : number / field->factor;
  // Written as !(raw >= 0) so that "nan" is refused too, since each comparison with NaN is false;
  // "inf" fails the maximum. The whole-number test refuses values between two steps: with a factor
  // of 10, 120 becomes raw 12, while 125 gives 12.5 and is refused. Only after these checks is the
  // cast to an unsigned integer below well defined.
  if (value.empty() || *end != '\0' || !(raw >= 0) || raw != std::floor(raw) ||
      raw > static_cast<double>(field->maxValid)) {
    why = "\"" + value + "\" is no value \"" + name + "\" can hold" +
          (field->factor != 1 ? " (steps of " + std::to_string(field->factor).substr(0, 6) + " " + field->unit + ")"
                              : std::string());
    return std::nullopt;
  }
  write.raw = static_cast<std::uint64_t>(raw);
  return write;
}

namespace {

// data --short A: the D4i banks, or --bank N alone with its raw bytes.
struct GearArgs {
  std::uint8_t shortAddress = 0;
  std::optional<unsigned> bank;
};
// `banks` and `read` belong together by position: Form passes the same index and the bank number
// to BankOf, so the list must not be reordered after the read.
struct GearBanks {
  GearArgs asked;
  std::vector<std::uint8_t> banks;  // in the order read
  MemoryBanksResult read;
};

GearBanks ReadGear(const GearArgs& args, const OpenedBus& bus, const WorkControl& control) {
  GearBanks read;
  read.asked = args;
  read.banks.assign(std::begin(kD4iBanks), std::end(kD4iBanks));
  // The narrowing is lossless because the option's range check has already held the number to
  // 1..255.
  if (args.bank) read.banks = {static_cast<std::uint8_t>(*args.bank)};
  // The gear's banks in one work: the gear is checked once.
  read.read = ReadMemoryBanks(bus.address, args.shortAddress, read.banks, control);
  return read;
}

// data: every gear that answers on the line, its D4i banks.
struct LineGear {
  std::uint8_t shortAddress = 0;
  std::optional<MemoryBanksResult> read;  // none: several gear answer here, not read
};
struct LineBanks {
  InventoryResult present;
  // In the inventory's order, up to the gear where the work stopped.
  std::vector<LineGear> gear;
  // The inventory's work and each gear's banks', as AddWork and AddBanks sum them.
  WorkReport whole;
};

// Takes the inventory first, then reads the banks of each gear found in turn. An address marked
// duplicate keeps its entry but gets no read, so that Form can still give it a row with a note.
LineBanks ReadLine(const OpenedBus& bus, const WorkControl& control) {
  LineBanks line;
  line.present = TakeInventory(bus.address, InventoryDepth::kQuick, control);
  AddWork(line.whole, line.present);
  // Progress over the whole line: banks read of all the gear's banks.
  WorkControl perBank = control;
  unsigned banksDone = 0;
  const auto banksTotal = static_cast<unsigned>(line.present.gear.size() * std::size(kD4iBanks));
  if (control.progress) {
    // The lambda captures `banksDone` and `control` by reference, so perBank must not outlive this
    // call. The count moves on only after a gear's read returns: with three gear and seven banks
    // each, the total is 21 and the calls made during the reads show 0, then 7, then 14.
    perBank.progress = [&](const WorkProgress& progress) {
      WorkProgress whole = progress;
      whole.done = banksDone;
      whole.total = banksTotal;
      control.progress(whole);
    };
  }
  for (const GearRecord& gear : line.present.gear) {
    // Tested before each gear, the first included, so once the summed work counts as stopped no
    // further bank is asked for.
    if (Stopped(line.whole)) break;
    LineGear one{gear.shortAddress, std::nullopt};
    if (!gear.duplicate) {
      one.read = ReadMemoryBanks(bus.address, gear.shortAddress, kD4iBanks, perBank);
      banksDone += static_cast<unsigned>(std::size(kD4iBanks));
      // Has to come before the push_back below, which moves `one` away.
      AddBanks(line.whole, *one.read);
    }
    line.gear.push_back(std::move(one));
  }
  return line;
}

// data --short A --set NAME=VALUE...: bank 1's or 207's fields written.
struct WriteArgs {
  std::uint8_t shortAddress = 0;
  std::uint8_t bank = kBankLuminaire;
  std::vector<BankFieldWrite> writes;
};
struct FieldsWritten {
  WriteArgs asked;
  BankWriteResult written;
};

FieldsWritten WriteFields(const WriteArgs& args, const OpenedBus& bus, const WorkControl& control) {
  return {args, WriteMemoryBankFields(bus.address, args.shortAddress, args.bank, args.writes, control)};
}

CommandOutcome Form(const GearBanks& gear, Json result) {
  const unsigned address = gear.asked.shortAddress;
  const std::optional<unsigned>& bank = gear.asked.bank;
  result["shortAddress"] = address;
  WorkReport whole;
  Json rows = Json::array();
  bool allRead = true, anyPresent = false;
  AddBanks(whole, gear.read);
  for (std::size_t index = 0; index < gear.banks.size(); ++index) {
    const std::uint8_t one = gear.banks[index];
    const MemoryBankResult read = BankOf(gear.read, index, one);
    // The bank at which the work ended gets no row, nor do those after it; how the work ended is
    // told by the summed report in `whole`.
    if (Stopped(read) || read.end == WorkEnd::kRefused) break;
    const BankLayout* layout = FindMemoryBankLayout(one);
    const std::string bankName = layout ? layout->name : "bank " + std::to_string(one);
    allRead = allRead && read.presence != BankPresence::kNotRead && BankUnread(read).empty();
    anyPresent = anyPresent || read.presence == BankPresence::kPresent;
    if (bank) {
      // The raw bank: its head and every byte.
      result["bank"] = one;
      result["bankName"] = bankName;
      result["presence"] = read.presence == BankPresence::kPresent  ? "present"
                           : read.presence == BankPresence::kAbsent ? kNoSuchBank
                                                                    : kNotRead;
      if (read.presence == BankPresence::kPresent) {
        result["lastLocation"] = ByteText(read.LastLocation());
        result["lockByte"] = ByteText(read.LockByte());
        result["version"] = ByteText(read.Version());
        Json bytes = Json::array();
        for (const auto& byte : read.bytes) bytes.push_back(ByteText(byte));
        result["bytes"] = bytes;
      }
    }
    if (read.presence != BankPresence::kPresent) {
      // With --bank the absence is already told by "presence", so a filler row is added only when
      // the D4i banks were asked for.
      if (!bank) rows.push_back({{"bank", one}, {"bankName", bankName}, {"field", ""}, {"value", BankAbsentValue(read)},
                                 {"unit", ""}});
      continue;
    }
    for (const DecodedField& decoded : DecodeMemoryBank(read)) {
      rows.push_back({{"bank", one}, {"bankName", bankName}, {"field", decoded.field->name},
                      {"value", FieldValue(decoded, read)}, {"unit", decoded.field->unit}});
    }
  }
  AddReport(result, whole);
  result["fields"] = rows;
  int code = ExitCodeOf(whole);
  // The code from the work itself goes first, and these cases apply only when it is kExitDone. A
  // bank not fully read changes the code; a gear that simply lacks the banks gets a message but
  // still ends as done.
  if (code == kExitDone && !allRead) {
    result["message"] = "not every bank of short address " + std::to_string(address) + " could be read";
    code = kExitNotEverything;
  } else if (code == kExitDone && !anyPresent) {
    result["message"] = "the gear at short address " + std::to_string(address) +
                        (bank ? " has no bank " + std::to_string(*bank) : std::string(" has none of the D4i banks"));
  }
  return {result, "fields", code};
}

// Builds one flat row per gear, with a column for each field, rather than one row per field as for
// a single gear.
CommandOutcome Form(const LineBanks& line, Json result) {
  WorkReport whole = line.whole;
  Json rows = Json::array();
  bool allRead = true;
  for (const LineGear& gear : line.gear) {
    Json row = {{"shortAddress", gear.shortAddress}};
    if (!gear.read) {
      row["note"] = "several gear answer here: not read";
      allRead = false;
      rows.push_back(row);
      continue;
    }
    for (std::size_t index = 0; index < std::size(kD4iBanks); ++index) {
      const std::uint8_t one = kD4iBanks[index];
      const MemoryBankResult read = BankOf(*gear.read, index, one);
      // Dereferenced unchecked, so a bank added to kD4iBanks must also have a layout.
      const BankLayout& layout = *FindMemoryBankLayout(one);
      if (Stopped(read)) {
        // Banks not reached, or left part way, when the work stopped.
        for (const BankField& field : layout.fields) row[FieldColumn(layout, field)] = NotRead(kUnreadStopped);
        continue;
      }
      allRead = allRead && read.end == WorkEnd::kDone && read.presence != BankPresence::kNotRead && BankUnread(read).empty();
      if (read.presence != BankPresence::kPresent) {
        for (const BankField& field : layout.fields) row[FieldColumn(layout, field)] = BankAbsentValue(read);
        continue;
      }
      for (const DecodedField& decoded : DecodeMemoryBank(read)) {
        row[FieldColumn(layout, *decoded.field)] = FieldValue(decoded, read);
      }
    }
    rows.push_back(row);
  }
  // A refusal of one gear (it stopped answering) is a value not read, not
  // the line's ending.
  if (whole.end == WorkEnd::kRefused && line.present.end == WorkEnd::kDone) {
    whole.end = WorkEnd::kDone;
    whole.message.clear();
    allRead = false;
  }
  AddReport(result, whole);
  result["gear"] = rows;
  int code = ExitCodeOf(whole);
  if (code == kExitDone && line.present.gear.empty()) {
    result["message"] = "no gear answers on the line";
    code = kExitNothingFound;
  } else if (code == kExitDone && !allRead) {
    result["message"] = "not every bank of every gear could be read";
    code = kExitNotEverything;
  }
  return {result, "gear", code};
}

CommandOutcome Form(const FieldsWritten& done, Json result) {
  const unsigned address = done.asked.shortAddress;
  const std::uint8_t which = done.asked.bank;
  const BankWriteResult& written = done.written;
  result["shortAddress"] = address;
  result["bank"] = which;
  AddReport(result, written);
  // A lock state that could not be read counts as not relocked for the exit code, though the JSON
  // still tells "no" from "not read".
  const bool relocked = written.relocked.HasValue() && written.relocked.value();
  result["relocked"] = written.relocked.HasValue() ? Json(relocked ? "yes" : "no") : Json(kNotRead);
  Json rows = Json::array();
  bool allWritten = true;
  for (const BankFieldWriteOutcome& field : written.fields) {
    rows.push_back({{"field", field.name}, {"outcome", OutcomeWords(field.outcome)}});
    allWritten = allWritten && field.outcome == BankWriteOutcome::kWritten;
  }
  result["fields"] = rows;
  int code = ExitCodeOf(written);
  if (code == kExitDone && (!allWritten || !relocked)) {
    // A bank not seen locked again takes the one message, even if fields failed as well; those
    // still show in the rows' outcomes.
    result["message"] = !relocked ? "bank " + std::to_string(which) + " of short address " + std::to_string(address) +
                                        " was not seen locked again"
                                  : std::string("not every field was written");
    code = kExitNotEverything;
  }
  return {result, "fields", code};
}

}  // namespace

// The optionals tell an option not given from a given 0, which is a valid short address.
struct DataCommands::State {
  CLI::App* data = nullptr;
  std::optional<unsigned> shortAddress;
  std::optional<unsigned> bank;
  std::vector<std::string> sets;
  // Worked out by Prepare.
  std::vector<BankFieldWrite> writes;
};

// CLI11 keeps references to these members and fills them when it parses, so State must stay at one
// address; holding it by unique_ptr ensures that. `data` points to a subcommand owned by `app`,
// which must therefore outlive any use of it.
DataCommands::DataCommands(CLI::App& app) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.data = app.add_subcommand("data", "a D4i luminaire's data: luminaire data, energy, diagnostics, maintenance");
  s.data->add_option("--short", s.shortAddress, "short address A (none: every gear that answers)")
      ->check(CLI::Range(0u, kMaxShort));
  s.data->add_option("--bank", s.bank, "read (or with --set write) bank N only, with its raw bytes")
      ->check(CLI::Range(kFirstBank, kLastBank));
  s.data->add_option("--set", s.sets, "write a field of bank 1 (or --bank 207): \"NAME=VALUE\" (repeatable)");
}

// Defined here because unique_ptr needs the complete State to delete it.
DataCommands::~DataCommands() = default;

bool DataCommands::Chosen() const { return state_->data->parsed(); }

// Returns the first refusal found. Accepted writes are appended to State, so a second call would
// queue them twice, and after a refusal those before the bad one remain.
std::optional<std::string> DataCommands::Prepare() {
  State& s = *state_;
  if (s.sets.empty()) {
    // A read of the whole line always takes the D4i banks, so a bank number without an address
    // would have no effect there.
    if (s.bank && !s.shortAddress) return "data --bank: name the gear with --short";
    return std::nullopt;
  }
  if (!s.shortAddress) return "data --set: name the gear with --short";
  const unsigned bank = s.bank.value_or(kBankLuminaire);
  if (bank != kBankLuminaire && bank != kBankLuminaireMaintenance) {
    return "data --set: only banks 1 (luminaire data) and 207 (luminaire maintenance) are written";
  }
  const BankLayout* layout = FindMemoryBankLayout(static_cast<std::uint8_t>(bank));
  for (const std::string& assignment : s.sets) {
    std::string why;
    const auto write = ParseFieldWrite(*layout, assignment, why);
    if (!write) return "data --set " + assignment + ": " + why;
    s.writes.push_back(*write);
  }
  return std::nullopt;
}

// The address is tested first, then the writes. Without a prior Prepare the writes are empty and a
// --set with an address would end up as a read.
CommandOutcome DataCommands::Run(const OpenedBus& bus, const WorkControl& control, Json result) {
  const State& s = *state_;
  if (!s.shortAddress) return Form(ReadLine(bus, control), std::move(result));
  const auto address = static_cast<std::uint8_t>(*s.shortAddress);
  if (s.writes.empty()) return Form(ReadGear({address, s.bank}, bus, control), std::move(result));
  const auto bank = static_cast<std::uint8_t>(s.bank.value_or(kBankLuminaire));
  return Form(WriteFields({address, bank, s.writes}, bus, control), std::move(result));
}

}  // namespace quendal::cli
