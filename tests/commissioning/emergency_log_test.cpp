// What a test run tells the log book, the same from every front end: every
// outcome of a run gets a record in the book's words, with what the book
// has no word for named in `why`, and nothing it was not told.
#include <gtest/gtest.h>

#include <string>

#include "emergency_frames.h"
#include "emergency_log.h"
#include "utf8.h"

namespace quendal::testing {
namespace {

struct OutcomeCase {
  EmergencyTestOutcome outcome;
  LogOutcome logged;
  const char* why;  // "": none
};

TEST(EmergencyLog, EveryTestOutcomeIsRecordedInTheBooksWords) {
  const OutcomeCase cases[] = {
      {EmergencyTestOutcome::kPassed, LogOutcome::kPassed, ""},
      {EmergencyTestOutcome::kFailed, LogOutcome::kFailed, ""},
      {EmergencyTestOutcome::kNotStarted, LogOutcome::kNotStarted, ""},
      {EmergencyTestOutcome::kNotDoneInTime, LogOutcome::kNotStarted, "not done in time"},
      {EmergencyTestOutcome::kNeverFinished, LogOutcome::kNeverFinished, ""},
      {EmergencyTestOutcome::kCutByMains, LogOutcome::kCutByMainsFailure, ""},
      {EmergencyTestOutcome::kStopped, LogOutcome::kStopped, ""},
      {EmergencyTestOutcome::kNotRead, LogOutcome::kNotRead, ""},
      {EmergencyTestOutcome::kEndedWithoutResult, LogOutcome::kNotRead, "ended without a result"},
      {EmergencyTestOutcome::kRunning, LogOutcome::kNotRead, "still running when the run ended"},
      {EmergencyTestOutcome::kPending, LogOutcome::kNotStarted, "still pending when the run ended"},
      {EmergencyTestOutcome::kNotReached, LogOutcome::kNotStarted, "not reached: the run ended before its batch"},
  };
  for (const OutcomeCase& one : cases) {
    SCOPED_TRACE(static_cast<int>(one.outcome));
    GearTestResult gear;
    gear.shortAddress = 7;
    gear.outcome = one.outcome;
    LogRecord record;
    record.time = "2026-10-02T09:30:00Z";
    FillTestRecord(record, EmergencyTestKind::kFunction, gear);
    EXPECT_EQ(record.kind, LogKind::kFunctionTest);
    EXPECT_EQ(record.shortAddress, 7);
    EXPECT_EQ(record.outcome, one.logged);
    EXPECT_EQ(record.why.value_or(""), one.why);
    // Not seen to start or end: the front end's time stands.
    EXPECT_EQ(record.time, "2026-10-02T09:30:00Z");
    // Nothing was read, so nothing is claimed.
    EXPECT_FALSE(record.batteryMinutes || record.ratedMinutes || record.batteryCharge || record.failures ||
                 record.note);
  }
}

TEST(EmergencyLog, ADurationTestKeepsWhatWasReadAndWhatWasSeen) {
  GearTestResult gear;
  gear.outcome = EmergencyTestOutcome::kFailed;
  gear.why = L"battery failure";
  gear.batteryDurationMinutes = 42;
  gear.ratedDuration = 90;  // 2-minute units: 180 minutes
  gear.batteryChargeAtStart = 200;
  gear.failureStatus = kFailureBattery;
  gear.startedPartlyCharged = true;
  gear.resumed = true;
  gear.startedAt = 1790000000;
  gear.endedAt = 1790003600;
  LogRecord record;
  FillTestRecord(record, EmergencyTestKind::kDuration, gear);
  EXPECT_EQ(record.kind, LogKind::kDurationTest);
  EXPECT_EQ(record.time, LogTimeOfUnixSeconds(1790003600));
  EXPECT_EQ(record.why, "battery failure");
  EXPECT_EQ(record.batteryMinutes, 42u);
  EXPECT_EQ(record.ratedMinutes, 180u);
  EXPECT_EQ(record.batteryCharge, 200);
  EXPECT_EQ(record.failures, FailureWords(kFailureBattery));
  EXPECT_EQ(record.note, "started on a battery not fully charged; followed a test already running");

  // A charge the gear does not know is no charge; a test seen only to start is timed by its start.
  gear.batteryChargeAtStart = Reading<std::uint8_t>::NotSet();
  gear.endedAt.reset();
  LogRecord second;
  FillTestRecord(second, EmergencyTestKind::kDuration, gear);
  EXPECT_FALSE(second.batteryCharge);
  EXPECT_EQ(second.time, LogTimeOfUnixSeconds(1790000000));
  // A function test has no battery duration to tell.
  LogRecord function;
  FillTestRecord(function, EmergencyTestKind::kFunction, gear);
  EXPECT_FALSE(function.batteryMinutes || function.ratedMinutes);
}

TEST(Utf8, WideTextEncodesAndDecodesTheSame) {
  for (const std::wstring& text : {std::wstring(L""), std::wstring(L"Corridor 2"), std::wstring(L"K\u00fcche \u20ac"),
                                   std::wstring(L"lamp \U0001F4A1")}) {
    EXPECT_EQ(WideFromUtf8(Utf8FromWide(text)), text);
    EXPECT_TRUE(IsUtf8(Utf8FromWide(text)));
  }
  EXPECT_EQ(Utf8FromWide(L"\u00e9"), "\xC3\xA9");
  EXPECT_EQ(Utf8FromWide(L"\U0001F4A1"), "\xF0\x9F\x92\xA1");
  // Half a surrogate pair is no character: the text stays UTF-8.
  std::wstring half = L"a";
  half += static_cast<wchar_t>(0xD800);
  EXPECT_EQ(Utf8FromWide(half), "a\xEF\xBF\xBD");
}

}  // namespace
}  // namespace quendal::testing
