/*
 * Turns what a run found of one gear into the fields of a log book record. FillTestRecord works on
 * a record the caller owns and leaves fields such as bridge and label as it finds them. LoggedOf
 * first narrows the run's outcomes to the book's smaller set, with a phrase where the book's word
 * alone would lose the difference. Join then builds the reason and the note from parts that may be
 * empty. No state is kept between calls.
 */
#include "emergency_log.h"

#include <chrono>
#include <optional>

#include "utf8.h"

namespace quendal {

namespace {

struct LoggedOutcome {
  LogOutcome outcome;
  const char* why;  // "" where the book's word says it all
};

LoggedOutcome LoggedOf(EmergencyTestOutcome outcome) {
  switch (outcome) {
    case EmergencyTestOutcome::kPassed: return {LogOutcome::kPassed, ""};
    case EmergencyTestOutcome::kFailed: return {LogOutcome::kFailed, ""};
    case EmergencyTestOutcome::kNotStarted: return {LogOutcome::kNotStarted, ""};
    case EmergencyTestOutcome::kNotDoneInTime: return {LogOutcome::kNotStarted, "not done in time"};
    case EmergencyTestOutcome::kNeverFinished: return {LogOutcome::kNeverFinished, ""};
    case EmergencyTestOutcome::kCutByMains: return {LogOutcome::kCutByMainsFailure, ""};
    case EmergencyTestOutcome::kStopped: return {LogOutcome::kStopped, ""};
    case EmergencyTestOutcome::kNotRead: return {LogOutcome::kNotRead, ""};
    case EmergencyTestOutcome::kEndedWithoutResult: return {LogOutcome::kNotRead, "ended without a result"};
    case EmergencyTestOutcome::kRunning: return {LogOutcome::kNotRead, "still running when the run ended"};
    case EmergencyTestOutcome::kPending: return {LogOutcome::kNotStarted, "still pending when the run ended"};
    case EmergencyTestOutcome::kNotReached: return {LogOutcome::kNotStarted, "not reached: the run ended before its batch"};
  }
  // Reached only by a value that is none of the enumerators above; it is booked as not read, so it
  // never counts as a test that ran.
  return {LogOutcome::kNotRead, ""};
}

// An empty part adds neither text nor separator, so callers need not check their parts first.
void Join(std::string& text, const std::string& more, const char* separator) {
  if (more.empty()) return;
  if (!text.empty()) text += separator;
  text += more;
}

}  // namespace

std::string LogTimeOfUnixSeconds(std::int64_t seconds) {
  return LogTime(std::chrono::system_clock::time_point(std::chrono::seconds(seconds)));
}

void FillTestRecord(LogRecord& record, EmergencyTestKind kind, const GearTestResult& gear) {
  record.kind = kind == EmergencyTestKind::kDuration ? LogKind::kDurationTest : LogKind::kFunctionTest;
  record.shortAddress = gear.shortAddress;
  if (const auto when = gear.endedAt ? gear.endedAt : gear.startedAt) record.time = LogTimeOfUnixSeconds(*when);
  const LoggedOutcome logged = LoggedOf(gear.outcome);
  record.outcome = logged.outcome;
  // For kNotDoneInTime with a gear reason "no answer" this gives "not done in time: no answer";
  // for kFailed, whose phrase is empty, just "no answer".
  std::string why = logged.why;
  Join(why, Utf8FromWide(gear.why), ": ");
  if (!why.empty()) record.why = why;
  if (kind == EmergencyTestKind::kDuration) {
    record.batteryMinutes = gear.batteryDurationMinutes.Known();
    if (gear.ratedDuration.HasValue()) record.ratedMinutes = EmergencyDurationMinutes(gear.ratedDuration.value());
  }
  // A charge the gear does not know is left out.
  if (gear.batteryChargeAtStart.HasValue() && gear.batteryChargeAtStart.value() <= kBatteryFullyCharged) {
    record.batteryCharge = gear.batteryChargeAtStart.value();
  }
  // Left unset when the status was not read: the report prints an empty list as "no failure" but
  // shows nothing for an absent one.
  if (gear.failureStatus.HasValue()) record.failures = FailureWords(gear.failureStatus.value());
  std::string note;
  if (gear.startedPartlyCharged) Join(note, "started on a battery not fully charged", "; ");
  if (gear.resumed) Join(note, "followed a test already running", "; ");
  if (!note.empty()) record.note = note;
}

}  // namespace quendal
