// Writes a small log book into a folder, the way the console's work does
// (appended record by record), reads it back and verifies it, and writes
// the inspector's page from it as report.html: the page the browser check
// prints.
//
// report_fixture <folder>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "emergency_frames.h"
#include "emergency_report.h"
#include "log_book.h"

namespace {

using namespace quendal;

constexpr std::uint8_t kChip = 0x20;
// Both duration tests are rated against this: 184 minutes for the one recorded as passed, 62 for
// the failed one.
constexpr unsigned kRatedMinutes = 180;

// Fills only the fields that the records share; callers add minutes, failures or an action. `day`
// must be a bare date, since the time is appended: "2026-03-10" becomes "2026-03-10T09:30:00Z".
LogRecord Test(LogKind kind, const std::string& day, std::uint8_t address, LogOutcome outcome) {
  LogRecord record;
  record.time = day + "T09:30:00Z";
  record.who = "A. Smith";
  record.kind = kind;
  record.bridge = "SIMEM001";
  record.chip = kChip;
  record.shortAddress = address;
  record.outcome = outcome;
  return record;
}

// Gives 24 records: 20 monthly function tests, two duration tests, one action and one late
// function test. They are not in date order, as March's duration tests follow October's function
// tests.
std::vector<LogRecord> Year() {
  std::vector<LogRecord> records;
  for (unsigned month = 1; month <= 10; ++month) {
    // Room for the ten characters of a date and its terminator; month 1 gives "2026-01-20".
    char day[16];
    std::snprintf(day, sizeof day, "2026-%02u-20", month);
    for (std::uint8_t address : {1, 2}) records.push_back(Test(LogKind::kFunctionTest, day, address, LogOutcome::kPassed));
  }
  LogRecord passed = Test(LogKind::kDurationTest, "2026-03-10", 1, LogOutcome::kPassed);
  passed.batteryMinutes = 184;
  passed.ratedMinutes = kRatedMinutes;
  records.push_back(passed);
  LogRecord failed = Test(LogKind::kDurationTest, "2026-03-10", 2, LogOutcome::kFailed);
  failed.batteryMinutes = 62;
  failed.ratedMinutes = kRatedMinutes;
  failed.failures = FailureWords(kFailureBatteryDuration | kFailureDurationTestFailed);
  records.push_back(failed);
  LogRecord action = Test(LogKind::kAction, "2026-03-12", 2, LogOutcome::kPassed);
  // Test() sets an outcome on every record, but a repair neither passes nor fails, so it is
  // cleared here.
  action.outcome.reset();
  action.action = "battery replaced";
  records.push_back(action);
  records.push_back(Test(LogKind::kFunctionTest, "2026-08-01", 3, LogOutcome::kPassed));
  return records;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: report_fixture <folder>\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  const std::filesystem::path book = LogBookPathFor(folder / "floor.json");
  for (const LogRecord& record : Year()) {
    const LogBookAppend appended = AppendLogRecord(book, "floor.json", record);
    if (!appended.error.empty()) {
      std::fprintf(stderr, "%s\n", appended.error.c_str());
      return 1;
    }
  }
  const LogBookRead read = ReadLogBook(book);
  const LogBookVerification verified = VerifyLogBook(book);
  // Checked before the page is written, so a book that can't be read or verified leaves no new
  // report.
  if (!read.error.empty() || !verified.intact) {
    std::fprintf(stderr, "%s%s\n", read.error.c_str(), verified.finding.c_str());
    return 1;
  }
  EmergencyReportInput input;
  input.title = "Harbour House, floor 2";
  input.reportDate = "2026-11-05";
  input.from = "2026-01-01";
  input.to = "2026-12-31";
  // Bridge, chip and short addresses 1 to 3 repeat those in the records.
  input.luminaires = {{"SIMEM001", kChip, 1, "stair 1, exit", "GTIN 4012345000017"},
                      {"SIMEM001", kChip, 2, "corridor A", ""},
                      {"SIMEM001", kChip, 3, "plant room", ""}};
  // Taken from the file rather than from Year(), so the page shows what was really stored.
  input.records = read.records;
  input.bookState = "log book intact: " + std::to_string(verified.records) + " records";
  const ReportText page = WriteEmergencyReportHtml(input);
  if (!page.error.empty()) {
    std::fprintf(stderr, "%s\n", page.error.c_str());
    return 1;
  }
  // Binary mode keeps the page's line ends as they are; the temporary stream closes at the end of
  // this statement.
  std::ofstream(folder / "report.html", std::ios::binary) << page.text;
  return 0;
}
