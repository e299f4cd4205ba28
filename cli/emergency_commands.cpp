#include "emergency_commands.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>

#include "emergency.h"
#include "emergency_log.h"
#include "emergency_report.h"
#include "installation_file.h"
#include "log_book.h"
#include "output.h"

namespace quendal::cli {

namespace {

using Json = nlohmann::ordered_json;

inline constexpr double kMillisecondsPerSecond = 1000;
inline constexpr double kMaxPollSeconds = 24 * 60 * 60;
inline constexpr double kMinPollSeconds = 0.001;
inline constexpr std::uint16_t kMaxTestDelayQuarterHours = 0xFFFF;
inline constexpr std::uint8_t kMaxByte = 0xFF;
// A byte of a count or a time that reads 255 means "that or more".
inline constexpr std::uint8_t kSaturated = 0xFF;
// A battery charge read as not set: the gear does not know it.
inline constexpr const char* kChargeNotKnownWords = "not known to the gear";
// The identification number in hex as the installation file writes it:
// 4 bytes in the first edition's bank 0, 8 in the second's.
inline constexpr int kIdentificationDigitsFirstEdition = 8;
inline constexpr int kIdentificationDigitsSecondEdition = 16;
// The report's period when none is given: the 12 months up to today.
inline constexpr int kReportPeriodYears = 1;
inline constexpr const char* kCsvExtension = ".csv";
// A value the gear was asked for and could not give, as output.h shows it.

std::string DateText(std::chrono::sys_days when) {
  const std::chrono::year_month_day day{when};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                static_cast<unsigned>(day.day()));
  return text;
}

std::chrono::sys_days TodayUtc() { return std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()); }

// The day after the same day a year before `today` (2026-11-05 gives
// 2025-11-06), so the period holds twelve months exactly; 29 February
// counts from the 28th.
std::chrono::sys_days YearBefore(std::chrono::sys_days today) {
  std::chrono::year_month_day then = std::chrono::year_month_day{today} - std::chrono::years{kReportPeriodYears};
  if (!then.ok()) then = then.year() / then.month() / std::chrono::last;
  return std::chrono::sys_days{then} + std::chrono::days{1};
}

std::string NowForLog() { return LogTime(std::chrono::system_clock::now()); }

// A report or the run file, replaced whole (installation_file.h).
std::string WriteWhole(const std::filesystem::path& path, const std::string& text) {
  const std::string problem = WriteFileWhole(path, text);
  return problem.empty() ? problem : TextOf(path) + ": " + problem;
}

// A gear as the installation file knows it.
struct FileGear {
  std::string label;
  std::string identity;  // "GTIN 4012345000017, number 0x0000000000000401", or ""
  std::optional<std::uint16_t> groups;
};

std::string IdentityText(const std::optional<GearIdentity>& identity) {
  if (!identity) return {};
  std::string text;
  if (identity->gtin) text = "GTIN " + std::to_string(*identity->gtin);
  if (identity->identificationNumber) {
    const int digits = identity->edition == StandardEdition::kFirst ? kIdentificationDigitsFirstEdition
                                                                    : kIdentificationDigitsSecondEdition;
    text += (text.empty() ? "" : ", ") + std::string("number ") + Hex64(*identity->identificationNumber, digits);
  }
  return text;
}

// Emergency gear in the file: device type 1 listed, or device types not
// read (such a gear may be one, so it is never left out).
bool MayBeEmergencyGear(const InstalledGear& gear) {
  return HasDeviceType(gear, kDeviceTypeEmergency) || (gear.deviceTypes.IsNotRead() && !gear.deviceTypes.NotAsked());
}

// Whether the run got as far as asking `reading`: a value the run never
// asked, or did not get to ask before it stopped, says nothing of the gear
// and is left out of a row.
template <class T>
bool Asked(const Reading<T>& reading) {
  return !reading.IsNotRead() || (reading.why() != kUnreadNotAsked && reading.why() != kUnreadStopped);
}

// A reading as a row shows it: its value through `shown`, `notSet` where the
// gear answered MASK, {"unknown": why} where it was not read.
template <class T, class Shown>
Json ReadingJson(const Reading<T>& reading, Shown shown, const Json& notSet = Json()) {
  switch (reading.state()) {
    case Reading<T>::State::kValue: return shown(reading.value());
    case Reading<T>::State::kNotSet: return notSet;
    case Reading<T>::State::kNotRead: break;
  }
  return NotRead(reading.why());
}

// Minutes of a 2-minute-unit time in words where it saturates.
Json DurationMinutes(std::uint8_t units) {
  const unsigned minutes = EmergencyDurationMinutes(units);
  if (units == kSaturated) return std::to_string(minutes) + " or more";
  return minutes;
}

Json SaturatingCount(std::uint8_t value, unsigned unit) {
  if (value == kSaturated) return std::to_string(value * unit) + " or more";
  return value * unit;
}

// The last test of one kind as the gear tells it, from its mode, status and
// failure status.
struct TestBits {
  std::uint8_t runningMode;
  std::uint8_t pendingStatus;
  std::uint8_t doneStatus;
  std::uint8_t failedFailure;
  std::uint8_t lateFailure;
};
constexpr TestBits kFunctionTestBits{kModeFunctionTest, kStatusFunctionTestPending, kStatusFunctionTestDone,
                                     kFailureFunctionTestFailed, kFailureFunctionTestMaxDelayExceeded};
constexpr TestBits kDurationTestBits{kModeDurationTest, kStatusDurationTestPending, kStatusDurationTestDone,
                                     kFailureDurationTestFailed, kFailureDurationTestMaxDelayExceeded};

Json LastTest(const EmergencyStatus& gear, const TestBits& bits) {
  if (ShowsAny(gear.mode, bits.runningMode)) return "running";
  if (!gear.emergencyStatus.HasValue()) return NotRead(gear.emergencyStatus.why());
  const std::uint8_t status = gear.emergencyStatus.value();
  if (status & bits.pendingStatus) return "pending";
  if (!gear.failureStatus.HasValue()) return NotRead(gear.failureStatus.why());
  const std::uint8_t failure = gear.failureStatus.value();
  if (failure & bits.lateFailure) return "not done in time";
  if (!(status & bits.doneStatus)) return "no result";
  return (failure & bits.failedFailure) ? "failed" : "passed";
}

bool DurationResultValid(const EmergencyStatus& gear) { return ShowsAny(gear.emergencyStatus, kStatusDurationTestDone); }

// Several pieces of work on one line as one report: frames and bus time
// summed, the first ending that is not "done" kept with its message.
struct Combined : WorkReport {
  void Add(const WorkReport& report) {
    tally.frames += report.tally.frames;
    tally.waitedMilliseconds += report.tally.waitedMilliseconds;
    if (end == WorkEnd::kDone && report.end != WorkEnd::kDone) {
      end = report.end;
      message = report.message;
      status = report.status;
    }
  }
  bool Stopped() const { return end == WorkEnd::kCancelled || end == WorkEnd::kLinkFailed; }
};

std::vector<std::uint8_t> Bytes(const std::vector<unsigned>& values) {
  std::vector<std::uint8_t> bytes;
  for (unsigned value : values) {
    if (std::find(bytes.begin(), bytes.end(), value) == bytes.end()) bytes.push_back(static_cast<std::uint8_t>(value));
  }
  return bytes;
}

Json ListOf(const std::vector<std::uint8_t>& values) {
  Json list = Json::array();
  for (auto value : values) list.push_back(value);
  return list;
}

// The gear the installation file knows on a line, by short address.
using FileGearByAddress = std::map<std::uint8_t, FileGear>;

// The short address and, with a file (`known` given), the label first in every row.
Json RowStart(std::uint8_t shortAddress, const FileGearByAddress* known) {
  Json row;
  row["short"] = shortAddress;
  if (known) {
    const auto found = known->find(shortAddress);
    row["label"] = found == known->end() ? std::string() : found->second.label;
  }
  return row;
}

// ---- status ------------------------------------------------------------------

// The gear `shorts` names (taken as emergency gear), else every emergency
// gear a sweep of the line finds, each with its status.
EmergencySweepResult ReadStatus(const DaliBusAddress& bus, const std::vector<std::uint8_t>& shorts,
                                const WorkControl& control) {
  return shorts.empty() ? SweepEmergencyGear(bus, control) : ReadEmergencyStatus(bus, shorts, control);
}

// Whether the work reached every field of `gear` (none left for the work stopping first).
bool ReachedInFull(const EmergencyStatus& gear) {
  const UnreadFields unread = UnreadOf(gear);
  return std::none_of(unread.begin(), unread.end(), [](const Unread& one) { return one.why == kUnreadStopped; });
}

Json ModeJson(const EmergencyStatus& gear) {
  return ReadingJson(gear.mode, [&](std::uint8_t mode) {
    return Json(Narrow(DescribeEmergencyMode(mode, gear.emergencyStatus.Known())));
  });
}

Json StatusRow(const EmergencyStatus& gear, const FileGearByAddress* known) {
  Json row = RowStart(gear.shortAddress, known);
  row["mode"] = ModeJson(gear);
  row["status"] = ReadingJson(gear.emergencyStatus,
                              [](std::uint8_t bits) { return Json(Joined(DescribeEmergencyStatusBits(bits))); });
  row["failures"] = ReadingJson(gear.failureStatus, [](std::uint8_t bits) {
    return Json(bits == 0 ? std::string("none") : Joined(DescribeEmergencyFailures(bits)));
  });
  row["batteryCharge"] =
      ReadingJson(gear.batteryCharge, [](std::uint8_t charge) { return Json(charge); }, Json(kChargeNotKnownWords));
  row["functionTest"] = LastTest(gear, kFunctionTestBits);
  row["durationTest"] = LastTest(gear, kDurationTestBits);
  // The duration reached means something only beside the done flag.
  if (DurationResultValid(gear)) row["reachedMinutes"] = ReadingJson(gear.durationTestResult, DurationMinutes);
  row["ratedMinutes"] = ReadingJson(gear.ratedDuration, DurationMinutes);
  row["lampEmergencyHours"] = ReadingJson(gear.lampEmergencyTime, [](std::uint8_t hours) {
    return SaturatingCount(hours, kLampEmergencyTimeUnitHours);
  });
  row["lampTotalHours"] = ReadingJson(gear.lampTotalOperationTime, [](std::uint8_t units) {
    return SaturatingCount(units, kLampOperationTimeUnitHours);
  });
  return row;
}

// One line's status: a row per gear, the sweep's findings where `sweep` (no
// short address named), the message of what was not read or fails, and the
// exit code.
CommandOutcome StatusOutcome(const EmergencySweepResult& read, bool sweep, const FileGearByAddress* known, Json result) {
  CommandOutcome outcome{std::move(result), "gear", kExitDone};
  Json& out = outcome.result;
  AddReport(out, read);
  Json rows = Json::array();
  std::vector<std::string> notRead, failing;
  for (const EmergencyStatus& gear : read.gear) {
    rows.push_back(StatusRow(gear, known));
    if (!UnreadOf(gear).empty()) notRead.push_back(std::to_string(gear.shortAddress));
    if (gear.failureStatus.HasValue() && gear.failureStatus.value() != 0) failing.push_back(std::to_string(gear.shortAddress));
  }
  out["gear"] = rows;
  if (sweep) {
    Json untyped = Json::array();
    for (const GearNotTyped& gear : read.typesNotRead) {
      untyped.push_back(std::to_string(gear.shortAddress) + " (" + gear.why + ")");
    }
    out["typesNotRead"] = untyped;
    out["duplicates"] = ListOf(read.duplicates);
    out["otherGear"] = ListOf(read.others);
  }
  outcome.code = ExitCodeOf(read);
  if (read.end != WorkEnd::kDone) return outcome;
  std::string message;
  if (!notRead.empty()) message = "not every value was read (gear " + Joined(notRead, ", ") + ")";
  if (!failing.empty()) {
    message += (message.empty() ? "" : "; ") + std::string("gear ") + Joined(failing, ", ") + " report a failure";
  }
  if (!read.typesNotRead.empty()) {
    message += (message.empty() ? "" : "; ") + std::to_string(read.typesNotRead.size()) +
               " gear whose device types could not be read may be emergency gear";
  }
  if (!read.duplicates.empty()) {
    message += (message.empty() ? "" : "; ") + std::string("several gear share a short address (check --repair first)");
  }
  if (!message.empty()) {
    out["message"] = message;
    outcome.code = kExitNotEverything;
  } else if (read.gear.empty()) {
    out["message"] = "no emergency gear on this line";
    outcome.code = kExitNothingFound;
  }
  return outcome;
}

// ---- stop ----------------------------------------------------------------------

struct LineStopped {
  Combined whole;  // the choice of the gear (a sweep, without a file) and the stop as one report
  std::optional<EmergencyStopResult> stopped;  // none where no STOP TEST went out
};

// STOP TEST to `addresses`, the gear `chosen` found, unless that choice
// lost the link or ended with none. The stop goes out also after a cancel:
// a stop is what a cancel asks for.
LineStopped StopGear(const DaliBusAddress& bus, const std::vector<std::uint8_t>& addresses, const Combined& chosen,
                     const WorkControl& control) {
  LineStopped line{chosen, std::nullopt};
  if (line.whole.end == WorkEnd::kLinkFailed || addresses.empty()) return line;
  line.stopped = StopEmergencyTests(bus, addresses, control);
  line.whole.Add(*line.stopped);
  return line;
}

// One line's stop: a row per gear with its mode after the stop, the exit code.
CommandOutcome StopOutcome(const LineStopped& line, const FileGearByAddress* known, Json result) {
  CommandOutcome outcome{std::move(result), "gear", kExitDone};
  Json& out = outcome.result;
  AddReport(out, line.whole);
  if (!line.stopped) {
    out["gear"] = Json::array();
    const bool nothingFound = line.whole.end == WorkEnd::kDone;
    if (nothingFound) out["message"] = "no emergency gear on this line";
    outcome.code = nothingFound ? kExitNothingFound : ExitCodeOf(line.whole);
    return outcome;
  }
  Json rows = Json::array();
  for (const GearAfterStop& gear : line.stopped->gear) {
    Json row = RowStart(gear.shortAddress, known);
    // A mode not read says why in the words of the stop, which name each read lost.
    row["mode"] = gear.mode.HasValue()
                      ? Json(Narrow(DescribeEmergencyMode(gear.mode.value(), gear.emergencyStatus.Known())))
                      : Json{{kUnknown, Narrow(gear.why)}};
    row["stillTesting"] = gear.stillTesting;
    row["why"] = Narrow(gear.why);
    rows.push_back(row);
  }
  out["gear"] = rows;
  outcome.code = ExitCodeOf(line.whole);
  return outcome;
}

// ---- schedule ------------------------------------------------------------------

Json ScheduleRow(std::uint8_t address, const EmergencySchedule& schedule, const FileGearByAddress* known) {
  const auto same = [](auto value) { return Json(value); };
  const Json noTest = "no automatic test";
  Json row = RowStart(address, known);
  row["functionIntervalDays"] = ReadingJson(schedule.functionTestIntervalDays, same);
  row["durationIntervalWeeks"] = ReadingJson(schedule.durationTestIntervalWeeks, same);
  row["timeoutDays"] = ReadingJson(schedule.executionTimeoutDays, same);
  row["prolongHalfMinutes"] = ReadingJson(schedule.prolongHalfMinutes, same);
  row["nextFunctionTestQuarterHours"] = ReadingJson(schedule.nextFunctionTestQuarterHours, same, noTest);
  row["nextDurationTestQuarterHours"] = ReadingJson(schedule.nextDurationTestQuarterHours, same, noTest);
  return row;
}

const char* SettingOutcomeWord(SettingOutcome outcome) {
  switch (outcome) {
    case SettingOutcome::kUnchanged: return "unchanged";
    case SettingOutcome::kWritten: return "written";
    case SettingOutcome::kClipped: return "clipped";
    case SettingOutcome::kRefused: return "refused";
    case SettingOutcome::kNotDone: return "not done";
  }
  return "not done";
}

// The changes asked of one gear in words: "functionTestIntervalDays 7 -> 9
// (written)"; `allTaken` tells whether each was written or held already.
std::string ChangesText(const std::vector<EmergencyScheduleChange>& changes, bool* allTaken) {
  std::string text;
  *allTaken = true;
  for (const EmergencyScheduleChange& change : changes) {
    std::string field = change.field;
    const std::string prefix = "emergency.";
    if (field.rfind(prefix, 0) == 0) field = field.substr(prefix.size());
    text += (text.empty() ? "" : "; ") + field + " " + (change.before.HasValue() ? std::to_string(change.before.value()) : "?") +
            " -> " + std::to_string(change.asked) + " (" + SettingOutcomeWord(change.outcome) +
            (change.why.empty() ? "" : ": " + Narrow(change.why)) + ")";
    *allTaken = *allTaken && (change.outcome == SettingOutcome::kWritten || change.outcome == SettingOutcome::kUnchanged);
  }
  return text;
}

// One gear's schedule: as read, or as written and read back.
struct GearSchedule {
  std::uint8_t shortAddress = 0;
  std::optional<EmergencyScheduleReadResult> read;
  std::optional<EmergencyScheduleWriteResult> written;
};
struct LineSchedules {
  Combined whole;       // the choice of the gear (a sweep, without a file) and each gear's work as one report
  bool noGear = false;  // the choice ended with no gear: nothing asked
  bool writing = false;
  std::vector<GearSchedule> gear;  // in the order of the addresses, up to the one where the work stopped
};

// Reads the schedule of each of `addresses`, the gear `chosen` found; with
// `write`, writes it and reads it back. Gear after one where the work
// stopped are not asked.
LineSchedules ScheduleGear(const DaliBusAddress& bus, const std::vector<std::uint8_t>& addresses, const Combined& chosen,
                           const std::optional<EmergencyScheduleWrite>& write, const WorkControl& control) {
  LineSchedules line{chosen, !chosen.Stopped() && addresses.empty(), write.has_value(), {}};
  if (line.noGear) return line;
  for (std::uint8_t address : addresses) {
    if (line.whole.Stopped()) break;
    GearSchedule gear{address, std::nullopt, std::nullopt};
    if (write) {
      gear.written = WriteEmergencySchedule(bus, address, *write, control);
      line.whole.Add(*gear.written);
    } else {
      gear.read = ReadEmergencySchedule(bus, address, control);
      line.whole.Add(*gear.read);
    }
    line.gear.push_back(std::move(gear));
  }
  return line;
}

// One line's schedules: a row per gear (with its changes where written),
// the message of what was not read or not taken, the exit code.
CommandOutcome ScheduleOutcome(const LineSchedules& line, const FileGearByAddress* known, Json result) {
  CommandOutcome outcome{std::move(result), "gear", kExitDone};
  Json& out = outcome.result;
  if (line.noGear) {
    AddReport(out, line.whole);
    out["gear"] = Json::array();
    out["message"] = "no emergency gear on this line";
    outcome.code = kExitNothingFound;
    return outcome;
  }
  Json rows = Json::array();
  std::vector<std::string> notAll;
  int code = kExitDone;
  for (const GearSchedule& gear : line.gear) {
    if (gear.read) {
      rows.push_back(ScheduleRow(gear.shortAddress, gear.read->schedule, known));
      if (!UnreadOf(gear.read->schedule).empty()) notAll.push_back(std::to_string(gear.shortAddress));
      if (code == kExitDone) code = ExitCodeOf(*gear.read);
      continue;
    }
    const EmergencyScheduleWriteResult& written = *gear.written;
    Json row = ScheduleRow(gear.shortAddress, written.schedule, known);
    bool allTaken = true;
    row["changes"] = ChangesText(written.changes, &allTaken);
    rows.push_back(row);
    if (!allTaken || !UnreadOf(written.schedule).empty()) notAll.push_back(std::to_string(gear.shortAddress));
    if (code == kExitDone) code = ExitCodeOf(written);
  }
  AddReport(out, line.whole);
  out["gear"] = rows;
  outcome.code = line.whole.end == WorkEnd::kDone ? code : ExitCodeOf(line.whole);
  if (line.whole.end == WorkEnd::kDone && !notAll.empty()) {
    out["message"] = std::string(line.writing ? "not every value was taken and read back" : "not every value was read") +
                     " (gear " + Joined(notAll, ", ") + ")";
    if (outcome.code == kExitDone) outcome.code = kExitNotEverything;
  }
  return outcome;
}

// ---- the run file ----------------------------------------------------------------

// One line's state in the run file.
struct RunLine {
  std::string bridge;
  std::uint8_t chip = 0;
  std::vector<std::vector<std::uint8_t>> batches;
  std::size_t batchesDone = 0;
  bool Ended() const { return batchesDone >= batches.size(); }
};

std::string KindWord(EmergencyTestKind kind) { return Narrow(EmergencyTestKindName(kind)); }

// The run file of `lines`, a run of `kind` over the installation file named `installation`.
std::string RunFileText(const std::vector<RunLine>& lines, EmergencyTestKind kind, const std::string& installation) {
  Json kept = Json::array();
  for (const RunLine& line : lines) {
    Json batches = Json::array();
    for (const auto& batch : line.batches) batches.push_back(ListOf(batch));
    kept.push_back({{"bridge", line.bridge}, {"chip", Hex(line.chip, 2)}, {"batches", batches},
                    {"batchesDone", line.batchesDone}});
  }
  const Json run = {{"format", kRunFileFormat}, {"version", kRunFileVersion},
                    {"installation", installation}, {"kind", KindWord(kind)}, {"lines", kept}};
  return run.dump() + "\n";
}

struct RunFileRead {
  std::vector<RunLine> lines;  // none where there is no run file
  std::string problem;         // what is wrong with it, or ""
};

// Reads the run file at `path` for a run of `kind`: a file of another kind,
// version or shape is a problem with its remedy in words.
RunFileRead ReadRunFile(const std::filesystem::path& path, EmergencyTestKind kind) {
  RunFileRead read;
  std::error_code missing;
  if (!std::filesystem::exists(path, missing)) return read;
  const std::string name = TextOf(path);
  const auto wrong = [&](std::string problem) {
    read.lines.clear();
    read.problem = std::move(problem);
    return read;
  };
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const Json run = Json::parse(text.str(), nullptr, false);
  const std::string remedy = "; remove it to start a new run";
  if (run.is_discarded() || !run.is_object()) return wrong(name + ": not a run file (not JSON)" + remedy);
  if (run.value("format", "") != kRunFileFormat || run.value("version", 0u) != kRunFileVersion) {
    return wrong(name + ": not a run file of this version" + remedy);
  }
  const std::string runKind = run.value("kind", "");
  if (runKind != KindWord(kind)) {
    return wrong(name + " holds an unfinished " + runKind + " run; resume it with that kind, or remove the file");
  }
  if (!run.contains("lines") || !run["lines"].is_array()) return wrong(name + ": no lines" + remedy);
  for (const Json& line : run["lines"]) {
    RunLine one;
    const auto chip = line.contains("chip") && line["chip"].is_string() ? ParseChip(line["chip"].get<std::string>())
                                                                         : std::nullopt;
    if (!line.contains("bridge") || !line["bridge"].is_string() || !chip || !line.contains("batches") ||
        !line["batches"].is_array() || !line.contains("batchesDone") || !line["batchesDone"].is_number_unsigned()) {
      return wrong(name + ": a line is not bridge, chip, batches and batchesDone" + remedy);
    }
    one.bridge = line["bridge"].get<std::string>();
    one.chip = static_cast<std::uint8_t>(*chip);
    std::set<unsigned> seen;
    for (const Json& batch : line["batches"]) {
      if (!batch.is_array()) return wrong(name + ": a batch is not a list of short addresses" + remedy);
      std::vector<std::uint8_t> addresses;
      for (const Json& address : batch) {
        if (!address.is_number_unsigned() || address.get<unsigned>() > kMaxShort ||
            !seen.insert(address.get<unsigned>()).second) {
          return wrong(name + ": a batch holds a short address out of range or twice" + remedy);
        }
        addresses.push_back(static_cast<std::uint8_t>(address.get<unsigned>()));
      }
      one.batches.push_back(addresses);
    }
    one.batchesDone = line["batchesDone"].get<std::size_t>();
    if (one.batchesDone > one.batches.size()) return wrong(name + ": more batches done than it holds" + remedy);
    read.lines.push_back(one);
  }
  return read;
}

// A test run before the bus: with --resume and a file, the run kept to go
// on with; a new staggered run with a file is refused over a kept run not
// yet ended, which it would write over. `problem` is a refusal (exit 2).
RunFileRead StartTestRun(const std::filesystem::path& runFile, EmergencyTestKind kind, bool resume, bool staggered,
                         bool logging) {
  if (!logging || (!resume && !staggered)) return {};
  RunFileRead read = ReadRunFile(runFile, kind);
  if (resume || !read.problem.empty()) return read;
  const bool unfinished =
      std::any_of(read.lines.begin(), read.lines.end(), [](const RunLine& line) { return !line.Ended(); });
  if (unfinished) {
    return {{}, TextOf(runFile) + " holds an unfinished " + KindWord(kind) +
                    " run: go on with it with --resume, or remove the file to start a new run"};
  }
  return {};
}

// ---- test ----------------------------------------------------------------------

// What a test run takes from the command line, alike on every line.
struct TestSettings {
  EmergencyTestKind kind = EmergencyTestKind::kFunction;
  unsigned pollMilliseconds = 0;
  double gearTimeScale = 1;
  bool resume = false;       // --resume
  bool groupsAsked = false;  // --group
};

// One line's test run before any test starts: the gear chosen, in their
// batches, fresh or from where a run kept in the run file stopped.
struct TestPlan {
  enum class Start {
    kRun,           // `batches` to test from `resumeFrom` on
    kEndedBefore,   // the run kept in the run file had ended on this line: nothing asked
    kStopped,       // the choice of the gear was cancelled or lost the link
    kNothingFound,  // no gear to test (with --resume: none running or pending)
  };
  Start start = Start::kRun;
  Combined chosen;  // the bus work of the choice (sweep, groups, status read)
  std::vector<std::string> groupsNotRead;  // short addresses whose groups could not be read
  std::vector<std::vector<std::uint8_t>> batches;
  std::size_t resumeFrom = 0;
  bool fromRunFile = false;  // the batches are those of the run file
  bool keepRun = false;      // the batches go into the run file while they run
};

struct LineTested {
  TestPlan plan;
  std::optional<EmergencyTestResult> tested;  // none where the plan does not start a run
};

// Runs `plan`'s batches as `settings` asks. `keep`, where the plan keeps
// the run, is told the batches done before the run and after it ends.
LineTested TestGear(const DaliBusAddress& bus, TestPlan plan, const TestSettings& settings,
                    const std::function<void(const TestPlan&, std::size_t)>& keep, const WorkControl& control) {
  LineTested line{std::move(plan), std::nullopt};
  if (line.plan.start != TestPlan::Start::kRun) return line;
  if (line.plan.keepRun) keep(line.plan, line.plan.resumeFrom);
  EmergencyTestRequest request;
  request.kind = settings.kind;
  request.batches = line.plan.batches;
  request.pollMilliseconds = settings.pollMilliseconds;
  request.gearTimeScale = settings.gearTimeScale;
  request.resumeFromBatch = line.plan.resumeFrom;
  line.tested = RunEmergencyTests(bus, request, control);
  if (line.plan.keepRun) keep(line.plan, line.tested->batchesDone);
  return line;
}

Json TestRow(const GearTestResult& gear, EmergencyTestKind kind, const FileGearByAddress* known) {
  Json row = RowStart(gear.shortAddress, known);
  row["batch"] = gear.batch + 1;
  row["outcome"] = Narrow(EmergencyTestOutcomeName(gear.outcome));
  if (kind == EmergencyTestKind::kDuration) {
    if (Asked(gear.batteryDurationMinutes)) {
      row["batteryMinutes"] = ReadingJson(gear.batteryDurationMinutes, [](unsigned minutes) { return Json(minutes); });
    }
    if (Asked(gear.ratedDuration)) row["ratedMinutes"] = ReadingJson(gear.ratedDuration, DurationMinutes);
  }
  if (Asked(gear.batteryChargeAtStart)) {
    row["chargeAtStart"] = ReadingJson(
        gear.batteryChargeAtStart, [](std::uint8_t charge) { return Json(charge); }, Json(kChargeNotKnownWords));
  }
  if (Asked(gear.failureStatus)) {
    row["failures"] = ReadingJson(gear.failureStatus, [](std::uint8_t bits) {
      return Json(bits == 0 ? std::string("none") : Joined(DescribeEmergencyFailures(bits)));
    });
  }
  std::string why = Narrow(gear.why);
  if (gear.startedPartlyCharged) why += (why.empty() ? "" : "; ") + std::string("started on a battery not fully charged");
  if (gear.resumed) why += (why.empty() ? "" : "; ") + std::string("was running already: followed");
  row["why"] = why;
  return row;
}

// One line's test run: the batches and polls, a row per gear tested, the
// message of the gear that did not pass and the groups not read, the exit
// code. `runFile` names the run file for a run that had ended before.
CommandOutcome TestOutcome(const LineTested& line, const TestSettings& settings, const std::string& runFile,
                           const FileGearByAddress* known, Json result) {
  CommandOutcome outcome{std::move(result), "gear", kExitDone};
  Json& out = outcome.result;
  const TestPlan& plan = line.plan;
  const std::string kind = KindWord(settings.kind);
  out["kind"] = kind;
  if (plan.start == TestPlan::Start::kEndedBefore) {
    out["result"] = "done";
    out["message"] = "the " + kind + " run kept in " + runFile + " had ended on this line already";
    out["gear"] = Json::array();
    return outcome;
  }
  if (!plan.groupsNotRead.empty()) out["groupsNotRead"] = plan.groupsNotRead;
  if (plan.start == TestPlan::Start::kStopped) {
    AddReport(out, plan.chosen);
    out["gear"] = Json::array();
    outcome.code = ExitCodeOf(plan.chosen);
    return outcome;
  }
  if (plan.start == TestPlan::Start::kNothingFound) {
    AddReport(out, plan.chosen);
    out["gear"] = Json::array();
    out["message"] = settings.resume ? "no " + kind + " is running or pending on this line"
                     : settings.groupsAsked ? std::string("no emergency gear of the groups asked on this line")
                                            : std::string("no emergency gear on this line");
    outcome.code = kExitNothingFound;
    return outcome;
  }
  const EmergencyTestResult& tested = *line.tested;
  if (plan.fromRunFile) out["resumedFromBatch"] = plan.resumeFrom + 1;
  AddReport(out, tested);
  out["frames"] = out["frames"].get<unsigned>() + plan.chosen.tally.frames;
  out["busSeconds"] = out["busSeconds"].get<double>() + plan.chosen.tally.waitedMilliseconds / kMillisecondsPerSecond;
  out["batches"] = plan.batches.size();
  out["batchesDone"] = tested.batchesDone;
  out["pollSeconds"] = settings.pollMilliseconds / kMillisecondsPerSecond;
  out["pollQueries"] = tested.pollQueries;
  out["pollingBusSeconds"] = tested.pollingBusMilliseconds / kMillisecondsPerSecond;
  out["runSeconds"] = tested.runMilliseconds / kMillisecondsPerSecond;
  Json rows = Json::array();
  std::vector<std::string> notPassed;
  for (const GearTestResult& gear : tested.gear) {
    rows.push_back(TestRow(gear, settings.kind, known));
    if (gear.outcome != EmergencyTestOutcome::kPassed) {
      notPassed.push_back(std::to_string(gear.shortAddress) + " " + Narrow(EmergencyTestOutcomeName(gear.outcome)));
    }
  }
  out["gear"] = rows;
  outcome.code = ExitCodeOf(tested);
  if (tested.end == WorkEnd::kDone && (!notPassed.empty() || !plan.groupsNotRead.empty())) {
    std::string message;
    if (!notPassed.empty()) {
      message = std::to_string(notPassed.size()) + " of " + std::to_string(tested.gear.size()) +
                " gear did not pass the " + kind + ": " + Joined(notPassed, ", ");
    }
    if (!plan.groupsNotRead.empty()) {
      message += (message.empty() ? "" : "; ") + std::string("the groups of gear ") + Joined(plan.groupsNotRead, ", ") +
                 " could not be read";
    }
    out["message"] = message;
    outcome.code = kExitNotEverything;
  }
  return outcome;
}


// "report.csv", "REPORT.CSV": the report as CSV.
bool EndsWithCsv(const std::string& path) {
  const std::string extension = kCsvExtension;
  if (path.size() < extension.size()) return false;
  std::string end = path.substr(path.size() - extension.size());
  for (char& c : end) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return end == extension;
}

// ---- note, report, verify (no bus) ------------------------------------------------

struct NoteTarget {
  const InstalledBus* bus = nullptr;  // none where `refusal` says why
  std::string refusal;
};

// The bus of the installation file `read` (named `file`) a note on
// `shortAddress` goes to: the one bus holding that address among those
// `bridge` and `chip` name (each where given). A refusal where `chip` is
// no chip address, or no bus or several hold the address.
NoteTarget NoteBusOf(const InstallationFile& read, const std::string& file, const std::string& bridge,
                     const std::string& chip, unsigned shortAddress) {
  const std::optional<unsigned> chipNamed = chip.empty() ? std::nullopt : ParseChip(chip);
  if (!chip.empty() && !chipNamed) return {nullptr, "--chip " + chip + ": " + kChipAsked};
  NoteTarget target;
  for (const InstalledBus& bus : read.buses) {
    if (!bridge.empty() && bus.bridge != bridge) continue;
    if (chipNamed && bus.chip != *chipNamed) continue;
    const bool holds = std::any_of(bus.gear.begin(), bus.gear.end(),
                                   [&](const InstalledGear& gear) { return gear.shortAddress == shortAddress; });
    if (!holds) continue;
    if (target.bus) {
      return {nullptr, file + " holds short address " + std::to_string(shortAddress) +
                           " on several buses; choose one with --bridge and --chip"};
    }
    target.bus = &bus;
  }
  if (!target.bus) {
    target.refusal = file + " holds no gear at short address " + std::to_string(shortAddress) + " on the bus chosen";
  }
  return target;
}

// A note's outcome: the record appended to `book` (its sequence number),
// or not written (exit 5, why).
CommandOutcome NoteOutcome(const std::filesystem::path& book, const InstalledBus& bus, unsigned shortAddress,
                           const LogRecord& record, const LogBookAppend& appended) {
  CommandOutcome outcome{Json::object(), "", kExitDone};
  Json& out = outcome.result;
  out["book"] = TextOf(book);
  out["bridge"] = bus.bridge;
  out["chip"] = Hex(bus.chip, 2);
  out["shortAddress"] = shortAddress;
  if (record.label) out["label"] = *record.label;
  out["kind"] = std::string(LogKindName(record.kind));
  if (!appended.error.empty()) {
    out["result"] = "not written";
    out["message"] = appended.error;
    outcome.code = kExitNotEverything;
    return outcome;
  }
  out["result"] = "done";
  out["record"] = appended.sequences.empty() ? Json() : Json(appended.sequences.front());
  if (!appended.movedAside.empty()) out["message"] = appended.movedAside;
  return outcome;
}

// A verification in the words printed under a report's title.
std::string BookState(const LogBookVerification& verified) {
  if (!verified.error.empty()) return verified.error;
  std::string state = verified.intact ? "log book intact: " + std::to_string(verified.records) +
                                            " records, last line's SHA-256 " + verified.lastLineHash
                                      : verified.finding;
  if (!verified.cut.empty()) state += "; " + verified.cut;
  return state;
}

struct ReportOptions {
  std::string from, to, site, inspector;  // each "" where not given
};

// What a report shows, from the installation file and its log book.
struct ReportBasis {
  EmergencyReportInput input;
  std::string error;    // the dates make no period: nothing is written
  bool broken = false;  // the book not read whole, or not intact: exit 7
  std::string problem;  // its words, under the title and in the outcome's message
};

// The report on `today` of the installation file `read` (named `file`):
// its emergency gear, the whole log book beside it and what its
// verification found. The period runs up to --to (default today) from
// --from (default twelve months before today).
ReportBasis ReportBasisOf(const InstallationFile& read, const std::string& file, const ReportOptions& options,
                          std::chrono::sys_days today) {
  ReportBasis basis;
  EmergencyReportInput& input = basis.input;
  input.title = options.site.empty() ? TextOf(PathOf(file).filename()) : options.site;
  input.reportDate = DateText(today);
  input.to = options.to.empty() ? input.reportDate : options.to;
  input.from = options.from.empty() ? DateText(YearBefore(today)) : options.from;
  input.inspector = options.inspector;
  const ReportDates dates = CheckReportDates(input);
  if (!dates.error.empty()) {
    basis.error = dates.error;
    return basis;
  }
  for (const InstalledBus& bus : read.buses) {
    for (const InstalledGear& gear : bus.gear) {
      if (MayBeEmergencyGear(gear)) {
        input.luminaires.push_back({bus.bridge, bus.chip, gear.shortAddress, gear.label, IdentityText(gear.identity.Known())});
      }
    }
  }
  const std::filesystem::path book = LogBookPathFor(PathOf(file));
  std::error_code missing;
  if (!std::filesystem::exists(book, missing)) {
    input.bookState = "no log book yet (" + TextOf(book) + ")";
    return basis;
  }
  const LogBookRead records = ReadLogBook(book);
  input.records = records.records;
  const LogBookVerification verified = VerifyLogBook(book);
  input.bookState = BookState(verified);
  if (!records.error.empty() || !verified.intact) {
    basis.broken = true;
    basis.problem = !records.error.empty() ? records.error : verified.finding.empty() ? verified.error : verified.finding;
  }
  return basis;
}

// A report's outcome: written to `output` (its form, period, records and
// the gear overdue), or, with no `output`, to standard output apart.
CommandOutcome ReportOutcome(const ReportBasis& basis, const std::string& output, bool csv) {
  CommandOutcome outcome{Json::object(), "overdue", basis.broken ? kExitLogBookBroken : kExitDone};
  Json& out = outcome.result;
  const EmergencyReportInput& input = basis.input;
  out["result"] = "done";
  if (output.empty()) {
    if (!basis.problem.empty()) out["message"] = basis.problem;
    return outcome;
  }
  out["file"] = output;
  out["form"] = csv ? "csv" : "html";
  out["from"] = input.from;
  out["to"] = input.to;
  out["reportDate"] = input.reportDate;
  out["records"] = RecordsInPeriod(input.records, input.from, input.to).size();
  out["bookState"] = input.bookState;
  if (!basis.problem.empty()) out["message"] = basis.problem;
  Json rows = Json::array();
  for (const Overdue& overdue : OverdueTests(input)) {
    rows.push_back({{"bridge", overdue.luminaire.bridge},
                    {"chip", Hex(overdue.luminaire.chip, 2)},
                    {"short", overdue.luminaire.shortAddress},
                    {"label", overdue.luminaire.label},
                    {"overdue", Joined(overdue.what)}});
  }
  out["overdue"] = rows;
  return outcome;
}

// verify's outcome: the book beside `file` intact, or changed or not read
// (exit 7, where and why); no book there (`verified` none) is exit 4.
CommandOutcome VerifyOutcome(const std::string& file, const std::filesystem::path& book,
                             const std::optional<LogBookVerification>& verified) {
  CommandOutcome outcome{Json::object(), "", kExitDone};
  Json& out = outcome.result;
  out["book"] = TextOf(book);
  if (!verified) {
    out["result"] = "no log book";
    out["message"] = "no log book beside " + file + " (" + TextOf(book) + ")";
    outcome.code = kExitNothingFound;
    return outcome;
  }
  out["result"] = !verified->error.empty() ? "not read" : verified->intact ? "intact" : "changed";
  out["records"] = verified->records;
  if (!verified->lastLineHash.empty()) out["lastLineHash"] = verified->lastLineHash;
  if (verified->brokenRecord) out["brokenRecord"] = *verified->brokenRecord;
  if (verified->brokenLine) out["brokenLine"] = *verified->brokenLine;
  if (!verified->cut.empty()) out["cut"] = verified->cut;
  if (!verified->intact) {
    out["message"] = verified->error.empty() ? verified->finding : verified->error;
    outcome.code = kExitLogBookBroken;
  }
  return outcome;
}

}  // namespace

bool NaturalLess(const std::string& a, const std::string& b) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      std::size_t endA = i, endB = j;
      while (endA < a.size() && digit(a[endA])) ++endA;
      while (endB < b.size() && digit(b[endB])) ++endB;
      // Leading zeros do not make a number larger.
      while (i + 1 < endA && a[i] == '0') ++i;
      while (j + 1 < endB && b[j] == '0') ++j;
      if (endA - i != endB - j) return endA - i < endB - j;
      const int order = a.compare(i, endA - i, b, j, endB - j);
      if (order != 0) return order < 0;
      i = endA;
      j = endB;
      continue;
    }
    const char ca = lower(a[i]), cb = lower(b[j]);
    if (ca != cb) return static_cast<unsigned char>(ca) < static_cast<unsigned char>(cb);
    ++i;
    ++j;
  }
  return i == a.size() && j < b.size();
}

// The poll interval: --poll-seconds, else the default in the gear's time.
unsigned PollMilliseconds(std::optional<double> seconds, double timeScale) {
  if (!seconds) return EmergencyPollMilliseconds(timeScale);
  const double milliseconds = *seconds * kMillisecondsPerSecond;
  return milliseconds < 1 ? 1u : static_cast<unsigned>(milliseconds);
}

struct EmergencyCommands::State {
  CLI::App* emergency = nullptr;
  CLI::App* status = nullptr;
  CLI::App* test = nullptr;
  CLI::App* stop = nullptr;
  CLI::App* schedule = nullptr;
  CLI::App* note = nullptr;
  CLI::App* report = nullptr;
  CLI::App* verify = nullptr;
  // Options.
  std::string file;
  std::vector<unsigned> shorts;
  std::vector<unsigned> groups;
  bool stagger = false;
  std::vector<unsigned> byGroups;
  std::string operatorName;
  std::optional<double> pollSeconds;
  bool resume = false;
  std::string kindName;
  std::optional<unsigned> functionInterval, durationInterval, timeout, prolong, delay;
  unsigned noteShort = 0;
  std::string action, noteText;
  std::string from, to, output, site, inspector;
  // Worked out by Prepare.
  std::optional<InstallationFile> read;
  std::string who;
  EmergencyTestKind kind = EmergencyTestKind::kFunction;
  unsigned pollMilliseconds = 0;
  double timeScale = 1;
  EmergencyScheduleWrite write;
  bool writing = false;
  std::optional<CommandOutcome> finished;
  std::string raw;
  // The run file: the run found there by --resume, and this run's lines.
  std::vector<RunLine> previousRun;
  std::mutex runLock;
  std::vector<RunLine> runLines;
  bool runFileWritten = false;
  std::string runFileError;  // of the last write

  bool Logging() const { return !file.empty(); }
  std::filesystem::path RunPath() const {
    std::filesystem::path path = PathOf(file);
    path.replace_extension(kRunFileExtension);
    return path;
  }

  std::map<std::uint8_t, FileGear> GearOfFile(const OpenedBus& bus) {
    std::map<std::uint8_t, FileGear> known;
    if (!read) return known;
    const InstalledBus* stored = read->Find(bus.bridgeSerial, bus.chip);
    if (!stored) return known;
    for (const InstalledGear& gear : stored->gear) {
      known[gear.shortAddress] = {gear.label, IdentityText(gear.identity.Known()), gear.groups.Known()};
    }
    return known;
  }

  LogRecord Record(LogKind recordKind, const OpenedBus& bus, std::uint8_t shortAddress,
                   const std::map<std::uint8_t, FileGear>& known) const {
    LogRecord record;
    record.time = NowForLog();
    record.who = who;
    record.kind = recordKind;
    record.bridge = bus.bridgeSerial;
    record.chip = bus.chip;
    record.shortAddress = shortAddress;
    const auto found = known.find(shortAddress);
    if (found != known.end()) {
      if (!found->second.label.empty()) record.label = found->second.label;
      if (!found->second.identity.empty()) record.identity = found->second.identity;
    }
    return record;
  }

  const std::map<std::uint8_t, FileGear>* Labels(const std::map<std::uint8_t, FileGear>& known) const {
    return read ? &known : nullptr;
  }

  // ---- status -------------------------------------------------------------

  LogRecord StatusRecord(const EmergencyStatus& gear, const OpenedBus& bus,
                         const std::map<std::uint8_t, FileGear>& known) const {
    LogRecord record = Record(LogKind::kStatus, bus, gear.shortAddress, known);
    if (gear.failureStatus.HasValue()) record.failures = FailureWords(gear.failureStatus.value());
    if (gear.batteryCharge.HasValue()) record.batteryCharge = gear.batteryCharge.value();
    if (gear.ratedDuration.HasValue()) record.ratedMinutes = EmergencyDurationMinutes(gear.ratedDuration.value());
    if (DurationResultValid(gear) && gear.durationTestResult.HasValue()) {
      record.batteryMinutes = EmergencyDurationMinutes(gear.durationTestResult.value());
    }
    // In the words of the row: a value or "not read (why)".
    const auto said = [](const Json& value) {
      return value.is_string() ? value.get<std::string>() : "not read (" + value.at(kUnknown).get<std::string>() + ")";
    };
    record.note = "mode " + said(ModeJson(gear)) + "; function test " + said(LastTest(gear, kFunctionTestBits)) +
                  "; duration test " + said(LastTest(gear, kDurationTestBits));
    const UnreadFields unread = UnreadOf(gear);
    if (!unread.empty()) {
      record.outcome = LogOutcome::kNotRead;
      std::string why;
      for (const Unread& one : unread) why += (why.empty() ? "" : ", ") + one.field + " (" + one.why + ")";
      record.why = "not read: " + why;
    }
    return record;
  }

  struct LineWork {
    CommandOutcome outcome;
    std::vector<LogRecord> records;
  };

  LineWork Status(const OpenedBus& bus, const WorkControl& control, Json result) {
    const EmergencySweepResult read = ReadStatus(bus.address, Bytes(shorts), control);
    const auto known = GearOfFile(bus);
    LineWork work{StatusOutcome(read, shorts.empty(), Labels(known), std::move(result)), {}};
    if (!Logging()) return work;
    for (const EmergencyStatus& gear : read.gear) {
      // A gear the work did not reach in full is no record of its state.
      if (ReachedInFull(gear)) work.records.push_back(StatusRecord(gear, bus, known));
    }
    return work;
  }

  // ---- the gear to work on ---------------------------------------------

  // Every emergency gear of the line: those the installation file holds
  // for it (a gear of the file missing from the bus then shows as not
  // answering), else those a sweep finds. The sweep's report joins `work`.
  std::vector<std::uint8_t> LineGear(const OpenedBus& bus, const WorkControl& control, Combined& work) {
    std::vector<std::uint8_t> addresses;
    const InstalledBus* stored = read ? read->Find(bus.bridgeSerial, bus.chip) : nullptr;
    if (stored) {
      for (const InstalledGear& gear : stored->gear) {
        if (MayBeEmergencyGear(gear)) addresses.push_back(gear.shortAddress);
      }
      return addresses;
    }
    const EmergencySweepResult swept = SweepEmergencyGear(bus.address, control);
    work.Add(swept);
    for (const EmergencyStatus& gear : swept.gear) addresses.push_back(gear.shortAddress);
    return addresses;
  }
  // The gear --short names, else every emergency gear of the line.
  std::vector<std::uint8_t> ChosenGear(const OpenedBus& bus, const WorkControl& control, Combined& work) {
    return shorts.empty() ? LineGear(bus, control, work) : Bytes(shorts);
  }

  // A gear's groups, from the file where it holds them, else asked.
  std::optional<std::uint16_t> GroupsOf(const OpenedBus& bus, std::uint8_t address,
                                        const std::map<std::uint8_t, FileGear>& known, const WorkControl& control,
                                        Combined& work) {
    const auto found = known.find(address);
    if (found != known.end() && found->second.groups) return found->second.groups;
    const GroupResult asked = ChangeGroups(bus.address, address, GroupChange{}, control);
    work.Add(asked);
    if (asked.end != WorkEnd::kDone) return std::nullopt;
    return asked.groups;
  }

  // Walk order: the file's labels in natural order, gear without a label
  // after them by short address.
  static std::vector<std::uint8_t> WalkOrder(std::vector<std::uint8_t> addresses,
                                             const std::map<std::uint8_t, FileGear>& known) {
    const auto label = [&](std::uint8_t address) {
      const auto found = known.find(address);
      return found == known.end() ? std::string() : found->second.label;
    };
    std::stable_sort(addresses.begin(), addresses.end(), [&](std::uint8_t a, std::uint8_t b) {
      const std::string la = label(a), lb = label(b);
      if (la.empty() != lb.empty()) return !la.empty();
      if (NaturalLess(la, lb)) return true;
      if (NaturalLess(lb, la)) return false;
      return a < b;
    });
    return addresses;
  }

  const RunLine* PreviousRunOf(const OpenedBus& bus) const {
    for (const RunLine& line : previousRun) {
      if (line.bridge == bus.bridgeSerial && line.chip == bus.chip) return &line;
    }
    return nullptr;
  }

  // ---- the run file ---------------------------------------------------------

  // Under runLock.
  void WriteRunFile() {
    runFileError = WriteWhole(RunPath(), RunFileText(runLines, kind, TextOf(PathOf(file).filename())));
    runFileWritten = true;
  }

  void KeepRun(const OpenedBus& bus, const std::vector<std::vector<std::uint8_t>>& batches, std::size_t done) {
    const std::lock_guard<std::mutex> hold(runLock);
    auto line = std::find_if(runLines.begin(), runLines.end(), [&](const RunLine& one) {
      return one.bridge == bus.bridgeSerial && one.chip == bus.chip;
    });
    if (line == runLines.end()) line = runLines.insert(runLines.end(), RunLine{bus.bridgeSerial, bus.chip, {}, 0});
    line->batches = batches;
    line->batchesDone = done;
    WriteRunFile();
  }

  // Once every line's work has ended: the run file goes once every line's
  // run is over, and stays (as last written) otherwise.
  std::optional<std::string> FinishRun() {
    const std::lock_guard<std::mutex> hold(runLock);
    if (!runFileWritten) return std::nullopt;
    const bool ended = std::all_of(runLines.begin(), runLines.end(), [](const RunLine& one) { return one.Ended(); });
    if (!ended) return runFileError.empty() ? TextOf(RunPath()) : runFileError;
    std::error_code error;
    std::filesystem::remove(RunPath(), error);
    return std::nullopt;
  }

  // ---- test ------------------------------------------------------------------

  TestSettings Settings() const { return {kind, pollMilliseconds, timeScale, resume, !groups.empty()}; }

  // The line's plan: the batches of the run kept for it with --resume, else
  // the gear chosen (--short, --group, else every emergency gear of the
  // line) in batches by --stagger or --by-groups, or with --resume those
  // still running or pending a test of the kind.
  TestPlan PlanTest(const OpenedBus& bus, const std::map<std::uint8_t, FileGear>& known, const WorkControl& control) {
    TestPlan plan;
    const RunLine* previous = resume ? PreviousRunOf(bus) : nullptr;
    if (previous && previous->Ended()) {
      plan.start = TestPlan::Start::kEndedBefore;
      return plan;
    }
    Combined& before = plan.chosen;
    std::vector<std::uint8_t> addresses;
    std::vector<GearInGroups> inGroups;
    if (previous) {
      for (const auto& batch : previous->batches) addresses.insert(addresses.end(), batch.begin(), batch.end());
    } else {
      // --group: the gear of those groups among the line's emergency gear,
      // beside those --short names.
      addresses = groups.empty() ? ChosenGear(bus, control, before) : Bytes(shorts);
      std::map<std::uint8_t, std::optional<std::uint16_t>> membership;
      const auto groupsOf = [&](std::uint8_t address) {
        const auto found = membership.find(address);
        if (found != membership.end()) return found->second;
        const auto member = GroupsOf(bus, address, known, control, before);
        if (!member && !before.Stopped()) plan.groupsNotRead.push_back(std::to_string(address));
        return membership[address] = member;
      };
      std::uint16_t asked = 0, batchGroups = 0;
      for (unsigned g : groups) asked = static_cast<std::uint16_t>(asked | 1u << g);
      for (unsigned g : byGroups) batchGroups = static_cast<std::uint16_t>(batchGroups | 1u << g);
      if (!groups.empty()) {
        for (std::uint8_t address : LineGear(bus, control, before)) {
          if (before.Stopped()) break;
          const auto member = groupsOf(address);
          const bool listed = std::find(addresses.begin(), addresses.end(), address) != addresses.end();
          if (member && (*member & asked) && !listed) addresses.push_back(address);
        }
      }
      if (!byGroups.empty()) {
        // A gear whose groups were not read goes with the gear of no group
        // listed, in the last batch.
        for (std::uint8_t address : addresses) {
          if (before.Stopped()) break;
          inGroups.push_back({address, static_cast<std::uint16_t>(groupsOf(address).value_or(0) & batchGroups)});
        }
      }
    }
    // --resume without a run kept: the tests of this kind still running
    // or pending, as the gear tell.
    EmergencySweepResult running;
    if (resume && !previous && !before.Stopped() && !addresses.empty()) {
      running = ReadEmergencyStatus(bus.address, addresses, control);
      before.Add(running);
    }
    if (before.Stopped()) {
      plan.start = TestPlan::Start::kStopped;
      return plan;
    }
    const std::uint8_t runningMode = kind == EmergencyTestKind::kDuration ? kModeDurationTest : kModeFunctionTest;
    const std::uint8_t pendingStatus =
        kind == EmergencyTestKind::kDuration ? kStatusDurationTestPending : kStatusFunctionTestPending;
    if (previous) {
      plan.batches = previous->batches;
      plan.resumeFrom = previous->batchesDone;
      plan.fromRunFile = true;
    } else if (resume) {
      std::vector<std::uint8_t> testing;
      for (const EmergencyStatus& gear : running.gear) {
        if (ShowsAny(gear.mode, runningMode) || ShowsAny(gear.emergencyStatus, pendingStatus)) {
          testing.push_back(gear.shortAddress);
        }
      }
      if (!testing.empty()) plan.batches.push_back(testing);
    } else if (stagger) {
      plan.batches = StaggerByPosition(WalkOrder(addresses, known));
    } else if (!byGroups.empty()) {
      plan.batches = StaggerByGroups(inGroups);
    } else if (!addresses.empty()) {
      plan.batches.push_back(addresses);
    }
    if (plan.batches.empty()) {
      plan.start = TestPlan::Start::kNothingFound;
      return plan;
    }
    // A staggered run with a file is kept in the run file, so a Ctrl+C can
    // be picked up with --resume.
    plan.keepRun = Logging() && plan.batches.size() > 1;
    return plan;
  }

  LineWork Test(const OpenedBus& bus, const WorkControl& control, Json result) {
    const auto known = GearOfFile(bus);
    const TestSettings settings = Settings();
    const LineTested line = TestGear(
        bus.address, PlanTest(bus, known, control), settings,
        [&](const TestPlan& plan, std::size_t done) { KeepRun(bus, plan.batches, done); }, control);
    LineWork work{TestOutcome(line, settings, TextOf(RunPath()), Labels(known), std::move(result)), {}};
    if (!Logging() || !line.tested) return work;
    for (const GearTestResult& gear : line.tested->gear) {
      LogRecord record = Record(LogKind::kFunctionTest, bus, gear.shortAddress, known);
      FillTestRecord(record, kind, gear);
      work.records.push_back(record);
    }
    return work;
  }

  // ---- stop ------------------------------------------------------------------

  LineWork Stop(const OpenedBus& bus, const WorkControl& control, Json result) {
    Combined chosen;
    const std::vector<std::uint8_t> addresses = ChosenGear(bus, control, chosen);
    const LineStopped line = StopGear(bus.address, addresses, chosen, control);
    const auto known = GearOfFile(bus);
    LineWork work{StopOutcome(line, Labels(known), std::move(result)), {}};
    if (!Logging() || !line.stopped) return work;
    for (const GearAfterStop& gear : line.stopped->gear) {
      LogRecord record = Record(LogKind::kStopTest, bus, gear.shortAddress, known);
      if (!gear.stillTesting) record.outcome = LogOutcome::kStopped;
      if (!gear.why.empty()) record.why = Narrow(gear.why);
      work.records.push_back(record);
    }
    return work;
  }

  // ---- schedule -------------------------------------------------------------

  LineWork Schedule(const OpenedBus& bus, const WorkControl& control, Json result) {
    Combined chosen;
    const std::vector<std::uint8_t> addresses = ChosenGear(bus, control, chosen);
    const LineSchedules line =
        ScheduleGear(bus.address, addresses, chosen, writing ? std::optional(write) : std::nullopt, control);
    const auto known = GearOfFile(bus);
    LineWork work{ScheduleOutcome(line, Labels(known), std::move(result)), {}};
    if (!Logging()) return work;
    for (const GearSchedule& gear : line.gear) {
      if (!gear.written || gear.written->changes.empty()) continue;
      bool allTaken = true;
      LogRecord record = Record(LogKind::kSchedule, bus, gear.shortAddress, known);
      record.note = ChangesText(gear.written->changes, &allTaken);
      if (gear.written->end != WorkEnd::kDone) record.why = Narrow(gear.written->message);
      work.records.push_back(record);
    }
    return work;
  }

  LineWork Work(const OpenedBus& bus, const WorkControl& control, Json result) {
    if (status->parsed()) return Status(bus, control, std::move(result));
    if (test->parsed()) return Test(bus, control, std::move(result));
    if (stop->parsed()) return Stop(bus, control, std::move(result));
    return Schedule(bus, control, std::move(result));
  }

  // Appends the line's records to the log book and says so in its outcome.
  CommandOutcome Logged(LineWork work) {
    CommandOutcome& outcome = work.outcome;
    if (!Logging() || work.records.empty()) return outcome;
    const std::filesystem::path book = LogBookPathFor(PathOf(file));
    const LogBookAppend appended = AppendLogRecords(book, TextOf(PathOf(file).filename()), work.records);
    if (!appended.movedAside.empty()) outcome.result["logBookNote"] = appended.movedAside;
    if (!appended.error.empty()) {
      outcome.result["logBook"] = "not written: " + appended.error;
      const std::string before = outcome.result.value("message", std::string());
      outcome.result["message"] = before + (before.empty() ? "" : "; ") + "the log book was not written: " + appended.error;
      if (outcome.code == kExitDone) outcome.code = kExitNotEverything;
      return outcome;
    }
    outcome.result["logBook"] = TextOf(book) + ": " + std::to_string(appended.sequences.size()) + " record" +
                                (appended.sequences.size() == 1 ? "" : "s") + " added";
    return outcome;
  }

  // ---- note, report, verify (no bus) ---------------------------------------

  std::optional<std::string> Note(const std::string& bridge, const std::string& chip) {
    const NoteTarget target = NoteBusOf(*read, file, bridge, chip, noteShort);
    if (!target.bus) return target.refusal;
    const OpenedBus bus{{}, target.bus->bridge, target.bus->chip};
    LogRecord record = Record(action.empty() ? LogKind::kNote : LogKind::kAction, bus,
                              static_cast<std::uint8_t>(noteShort), GearOfFile(bus));
    if (!action.empty()) record.action = action;
    if (!noteText.empty()) record.note = noteText;
    const std::filesystem::path book = LogBookPathFor(PathOf(file));
    const LogBookAppend appended = AppendLogRecord(book, TextOf(PathOf(file).filename()), record);
    finished = NoteOutcome(book, *target.bus, noteShort, record, appended);
    return std::nullopt;
  }

  std::optional<std::string> Report(const std::string& format) {
    const ReportBasis basis = ReportBasisOf(*read, file, {from, to, site, inspector}, TodayUtc());
    if (!basis.error.empty()) return "report: " + basis.error;
    const bool csv = format == "csv" || EndsWithCsv(output);
    const ReportText page = csv ? WriteEmergencyReportCsv(basis.input) : WriteEmergencyReportHtml(basis.input);
    if (!page.error.empty()) return "report: " + page.error;
    if (output.empty()) {
      raw = page.text;
    } else {
      const std::string error = WriteWhole(PathOf(output), page.text);
      if (!error.empty()) return error;
    }
    finished = ReportOutcome(basis, output, csv);
    return std::nullopt;
  }

  std::optional<std::string> Verify() {
    const std::filesystem::path book = LogBookPathFor(PathOf(file));
    std::error_code missing;
    std::optional<LogBookVerification> verified;
    if (std::filesystem::exists(book, missing)) verified = VerifyLogBook(book);
    finished = VerifyOutcome(file, book, verified);
    return std::nullopt;
  }
};

EmergencyCommands::EmergencyCommands(CLI::App& app) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.emergency = app.add_subcommand(
      "emergency", "emergency lighting (device type 1): status, tests, schedule, and the log book beside --file");
  s.emergency->require_subcommand(1);
  const auto shortRange = CLI::Range(0u, kMaxShort);
  const auto fileOption = [&](CLI::App* command, const char* what) { return command->add_option("--file", s.file, what); };
  const char* logged = "the installation file: labels and identities from it, records into the log book beside it";
  const auto operatorOption = [&](CLI::App* command) {
    command->add_option("--operator", s.operatorName, "who is working, for the log book (default: $USER / $USERNAME)");
  };

  s.status = s.emergency->add_subcommand("status", "every emergency gear's mode, status, failures, battery and tests");
  s.status->add_option("--short", s.shorts, "only these short addresses (may be given again)")->check(shortRange);
  fileOption(s.status, logged);
  operatorOption(s.status);

  s.test = s.emergency->add_subcommand("test", "run function or duration tests and report each gear's outcome");
  s.test->add_option("KIND", s.kindName, "function or duration")->required()->check(CLI::IsMember({"function", "duration"}));
  s.test->add_option("--short", s.shorts, "test this gear (may be given again)")->check(shortRange);
  s.test->add_option("--group", s.groups, "test the emergency gear of group G (may be given again)")
      ->check(CLI::Range(0u, kMaxGroup));
  auto* staggerFlag =
      s.test->add_flag("--stagger", s.stagger, "two interleaved halves in walk order (labels, else short address)");
  auto* byGroupsOption = s.test->add_option("--by-groups", s.byGroups, "one batch per group: G,G,...")
                             ->delimiter(',')
                             ->check(CLI::Range(0u, kMaxGroup));
  staggerFlag->excludes(byGroupsOption);
  fileOption(s.test, logged);
  operatorOption(s.test);
  s.test->add_option("--poll-seconds", s.pollSeconds, "between polls of the running tests (default 120 s, in the gear's time)")
      ->check(CLI::Range(kMinPollSeconds, kMaxPollSeconds));
  s.test->add_flag("--resume", s.resume, "follow the tests still running; with --file, go on with a staggered run's batches");

  s.stop = s.emergency->add_subcommand("stop", "STOP TEST: stop running and pending tests");
  s.stop->add_option("--short", s.shorts, "only these short addresses (may be given again)")->check(shortRange);
  fileOption(s.stop, logged);
  operatorOption(s.stop);

  s.schedule = s.emergency->add_subcommand("schedule", "read the gear's own test schedule; with values, write and read back");
  s.schedule->add_option("--short", s.shorts, "only these short addresses (may be given again)")->check(shortRange);
  s.schedule->add_option("--function-interval", s.functionInterval, "days between automatic function tests (0: none)")
      ->check(CLI::Range(0u, unsigned{kMaxByte}));
  s.schedule->add_option("--duration-interval", s.durationInterval, "weeks between automatic duration tests (0: none)")
      ->check(CLI::Range(0u, unsigned{kMaxDurationTestInterval}));
  s.schedule->add_option("--timeout", s.timeout, "days a test may wait to run (0: 15 minutes)")
      ->check(CLI::Range(0u, unsigned{kMaxByte}));
  s.schedule->add_option("--prolong", s.prolong, "half minutes of light after the mains returns")
      ->check(CLI::Range(0u, unsigned{kMaxByte}));
  s.schedule->add_option("--delay", s.delay, "quarter hours before the first automatic test")
      ->check(CLI::Range(0u, unsigned{kMaxTestDelayQuarterHours}));
  fileOption(s.schedule, logged);
  operatorOption(s.schedule);

  s.note = s.emergency->add_subcommand("note", "note a remedial action (or a remark) into the log book (the file alone)");
  fileOption(s.note, "the installation file")->required();
  s.note->add_option("--short", s.noteShort, "the gear's short address")->required()->check(shortRange);
  s.note->add_option("--action", s.action, "what was done: \"battery replaced\"");
  s.note->add_option("--note", s.noteText, "a remark");
  operatorOption(s.note);

  s.report = s.emergency->add_subcommand("report", "the log book of a period as a printable page (or CSV)");
  fileOption(s.report, "the installation file")->required();
  s.report->add_option("--from", s.from, "first day, YYYY-MM-DD (default: 12 months before --to)");
  s.report->add_option("--to", s.to, "last day, YYYY-MM-DD (default: today, UTC)");
  s.report->add_option("--output", s.output, "the page to write (.html; .csv gives CSV); default: standard output");
  s.report->add_option("--site", s.site, "the site's name for the title (default: the file's name)");
  s.report->add_option("--inspector", s.inspector, "the name for the signature block");

  s.verify = s.emergency->add_subcommand("verify", "whether the log book is intact, and where it was changed (exit 7)");
  fileOption(s.verify, "the installation file")->required();
}

EmergencyCommands::~EmergencyCommands() = default;

bool EmergencyCommands::Chosen() const { return state_->emergency->parsed(); }

const std::optional<CommandOutcome>& EmergencyCommands::Finished() const { return state_->finished; }

const std::string& EmergencyCommands::Raw() const { return state_->raw; }

bool EmergencyCommands::WorksOnLines() const {
  const State& s = *state_;
  return s.status->parsed() || s.test->parsed() || s.stop->parsed() || s.schedule->parsed();
}

std::optional<std::string> EmergencyCommands::Prepare(const std::string& bridge, const std::string& chip,
                                                      const std::string& format) {
  State& s = *state_;
  if (!s.file.empty()) {
    if (!InstallationFileExists(PathOf(s.file))) {
      return s.file + ": no such installation file (write it first with: quendal-cli save " + s.file + ")";
    }
    InstallationFileRead read = ReadInstallationFile(PathOf(s.file));
    if (!read.error.empty()) return read.error + "; nothing was sent to the bus and no record written";
    s.read = std::move(read.file);
  }
  const bool records = s.note->parsed() || (s.Logging() && (s.status->parsed() || s.test->parsed() ||
                                                             s.stop->parsed() || s.schedule->parsed()));
  if (records) {
    s.who = s.operatorName;
    for (const char* variable : {kUserVariable, kUserNameVariable}) {
      const char* value = std::getenv(variable);
      if (s.who.empty() && value) s.who = value;
    }
    if (s.who.empty()) return "the log book needs who is working: give --operator NAME";
  }
  if (s.test->parsed()) {
    s.kind = s.kindName == "duration" ? EmergencyTestKind::kDuration : EmergencyTestKind::kFunction;
    s.timeScale = GearTimeScale(std::getenv(kGearTimeScaleVariable));
    s.pollMilliseconds = PollMilliseconds(s.pollSeconds, s.timeScale);
    const RunFileRead kept =
        StartTestRun(s.RunPath(), s.kind, s.resume, s.stagger || !s.byGroups.empty(), s.Logging());
    if (!kept.problem.empty()) return kept.problem;
    s.previousRun = kept.lines;
    // A run gone on with is kept in the run file as it goes on.
    if (s.resume) s.runLines = s.previousRun;
  }
  if (s.schedule->parsed()) {
    // An option not given leaves the gear's value alone.
    const auto byte = [](const std::optional<unsigned>& value) {
      return value ? Wanted<std::uint8_t>(static_cast<std::uint8_t>(*value)) : Wanted<std::uint8_t>::Leave();
    };
    s.write.functionTestIntervalDays = byte(s.functionInterval);
    s.write.durationTestIntervalWeeks = byte(s.durationInterval);
    s.write.executionTimeoutDays = byte(s.timeout);
    s.write.prolongHalfMinutes = byte(s.prolong);
    if (s.delay) s.write.testDelayQuarterHours = static_cast<std::uint16_t>(*s.delay);
    s.writing = s.functionInterval || s.durationInterval || s.timeout || s.prolong || s.delay;
  }
  if (s.note->parsed()) {
    if (s.action.empty() && s.noteText.empty()) return "emergency note: give --action \"what was done\" or --note TEXT";
    return s.Note(bridge, chip);
  }
  if (s.report->parsed()) return s.Report(format);
  if (s.verify->parsed()) return s.Verify();
  return std::nullopt;
}

CommandOutcome EmergencyCommands::Run(const OpenedBus& bus, const WorkControl& control, nlohmann::ordered_json result) {
  State& s = *state_;
  CommandOutcome outcome = s.Logged(s.Work(bus, control, std::move(result)));
  if (const auto kept = s.FinishRun()) outcome.result["runFile"] = *kept;
  return outcome;
}

std::vector<std::pair<Line, CommandOutcome>> EmergencyCommands::RunOnLines(const std::vector<Line>& lines,
                                                                           const LinesControl& control) {
  State& s = *state_;
  struct LineOutcome : WorkReport {
    State::LineWork work;
  };
  const auto ran = quendal::RunOnLines<LineOutcome>(
      lines,
      [&](const Line& line, const WorkControl& work) {
        LineOutcome one;
        one.work = s.Work({line.bus, line.bridgeSerial, line.Chip()}, work, Json::object());
        return one;
      },
      control);
  // The records go into the book line after line, in the order of the lines.
  std::vector<std::pair<Line, CommandOutcome>> outcomes;
  for (const auto& one : ran) {
    CommandOutcome outcome = s.Logged(one.result.work);
    if (one.result.end == WorkEnd::kLinkFailed && outcome.result.is_null()) {
      outcome = {{{"result", "link failure"}, {"message", Narrow(one.result.message)}}, "", kExitLinkFailure};
    }
    outcomes.emplace_back(one.line, outcome);
  }
  if (const auto kept = s.FinishRun()) {
    for (auto& [line, outcome] : outcomes) outcome.result["runFile"] = *kept;
  }
  return outcomes;
}

}  // namespace quendal::cli
