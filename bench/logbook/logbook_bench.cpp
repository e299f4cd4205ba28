// The emergency log book at the size of years of tests: 800 luminaires on
// 16 lines, a function test each month and a duration test each year, for
// 100,000 records. Prints the time of one append in that book (each flushed
// to the disk: median and worst of 200), of reading the book and making a
// one-year report from it, and of verifying the whole chain, beside the
// goals. Prints figures only; fails only when the work itself fails.
//
// logbook_bench [folder]: the book is measured in that folder (default: the
// system's temporary folder), on its disk. It is built in memory first
// (/dev/shm where there is one) so that 100,000 flushes do not slow the
// building.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "emergency_frames.h"
#include "emergency_report.h"
#include "log_book.h"

namespace {

using namespace quendal;
using Clock = std::chrono::steady_clock;

constexpr unsigned kRecords = 100000;
constexpr unsigned kBridges = 4;
constexpr unsigned kChipsPerBridge = 4;
constexpr std::uint8_t kFirstChip = 0x20;
constexpr unsigned kLuminairesPerLine = 50;
constexpr unsigned kFirstYear = 2016;
constexpr unsigned kMonths = 12;
constexpr unsigned kDurationMonth = 3;
constexpr unsigned kRatedMinutes = 180;
constexpr unsigned kAppends = 200;
constexpr unsigned kBatch = 5000;
constexpr unsigned kFailureOneIn = 97;  // now and then a failed test, with its remedy
constexpr double kAppendGoalMilliseconds = 1.0;
constexpr double kReportGoalMilliseconds = 1000.0;

struct Luminaire {
  std::string bridge;
  std::uint8_t chip;
  std::uint8_t address;
};

std::vector<Luminaire> Luminaires() {
  std::vector<Luminaire> all;
  for (unsigned b = 0; b < kBridges; ++b) {
    for (unsigned c = 0; c < kChipsPerBridge; ++c) {
      for (unsigned a = 0; a < kLuminairesPerLine; ++a) {
        all.push_back({"BENCH00" + std::to_string(b + 1), static_cast<std::uint8_t>(kFirstChip + c),
                       static_cast<std::uint8_t>(a)});
      }
    }
  }
  return all;
}

LogRecord Test(const Luminaire& luminaire, bool duration, const std::string& time, std::mt19937& random) {
  LogRecord record;
  record.time = time;
  record.who = "quendal-cli (monthly round)";
  record.kind = duration ? LogKind::kDurationTest : LogKind::kFunctionTest;
  record.bridge = luminaire.bridge;
  record.chip = luminaire.chip;
  record.shortAddress = luminaire.address;
  record.label = "floor " + std::to_string(luminaire.chip - kFirstChip) + ", luminaire " + std::to_string(luminaire.address);
  record.identity = "GTIN 4012345000017, number 0x" + std::to_string(100000 + luminaire.address);
  const bool failed = random() % kFailureOneIn == 0;
  record.outcome = failed ? LogOutcome::kFailed : LogOutcome::kPassed;
  record.failures = FailureWords(failed ? (duration ? kFailureBatteryDuration | kFailureDurationTestFailed
                                                    : kFailureEmergencyLamp | kFailureFunctionTestFailed)
                                        : 0);
  record.batteryCharge = kBatteryFullyCharged;
  if (duration) {
    record.ratedMinutes = kRatedMinutes;
    record.batteryMinutes = failed ? kRatedMinutes / 3 : kRatedMinutes + 4;
  }
  if (failed) record.action = "lamp and battery to be replaced; retest booked";
  return record;
}

std::string Time(unsigned year, unsigned month, unsigned day, unsigned minute) {
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:00Z", year, month, day, 8 + minute / 60, minute % 60);
  return text;
}

double Milliseconds(Clock::duration span) { return std::chrono::duration<double, std::milli>(span).count(); }

void Fail(const std::string& what) {
  std::fprintf(stderr, "logbook_bench: %s\n", what.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path folder =
      (argc > 1 ? std::filesystem::path(argv[1]) : std::filesystem::temp_directory_path()) /
      ("quendal-logbook-bench-" + std::to_string(std::random_device{}()));
  const std::filesystem::path memory =
      std::filesystem::is_directory("/dev/shm") ? std::filesystem::path("/dev/shm") / folder.filename() : folder;
  std::filesystem::create_directories(folder);
  std::filesystem::create_directories(memory);
  const std::filesystem::path built = LogBookPathFor(memory / "floor.json");
  const std::filesystem::path book = LogBookPathFor(folder / "floor.json");

  // Month by month, every luminaire; March's round is the duration test.
  const std::vector<Luminaire> luminaires = Luminaires();
  std::mt19937 random(1);
  std::vector<LogRecord> batch;
  unsigned written = 0;
  std::string lastDay;
  const auto start = Clock::now();
  for (unsigned year = kFirstYear; written < kRecords; ++year) {
    for (unsigned month = 1; month <= kMonths && written < kRecords; ++month) {
      for (unsigned i = 0; i < luminaires.size() && written < kRecords; ++i, ++written) {
        const std::string time = Time(year, month, 1 + i / 60 % 28, i % 60);
        batch.push_back(Test(luminaires[i], month == kDurationMonth, time, random));
        lastDay = time.substr(0, 10);
        if (batch.size() == kBatch || written + 1 == kRecords) {
          const LogBookAppend appended = AppendLogRecords(built, "floor.json", batch);
          if (!appended.error.empty()) Fail(appended.error);
          batch.clear();
        }
      }
    }
  }
  std::filesystem::copy_file(built, book, std::filesystem::copy_options::overwrite_existing);
  const double buildSeconds = Milliseconds(Clock::now() - start) / 1000;
  const auto bytes = std::filesystem::file_size(book);
  std::printf("book: %u records of %zu luminaires, %.1f MB, up to %s (built in %.1f s)\n", kRecords,
              luminaires.size(), bytes / 1e6, lastDay.c_str(), buildSeconds);

  // One record appended, flushed, each time anew: the cost of one test written.
  std::vector<double> appends;
  for (unsigned i = 0; i < kAppends; ++i) {
    LogRecord note;
    note.time = lastDay + "T18:00:00Z";
    note.who = "A. Smith";
    note.kind = LogKind::kStatus;
    note.bridge = luminaires[i].bridge;
    note.chip = luminaires[i].chip;
    note.shortAddress = luminaires[i].address;
    note.outcome = LogOutcome::kPassed;
    note.failures = std::vector<std::string>{};
    const auto before = Clock::now();
    const LogBookAppend appended = AppendLogRecord(book, "floor.json", note);
    appends.push_back(Milliseconds(Clock::now() - before));
    if (!appended.error.empty()) Fail(appended.error);
  }
  std::sort(appends.begin(), appends.end());
  const double median = appends[appends.size() / 2];
  const double worst = appends.back();
  std::printf("append one record (flushed) in a book of %u: median %.3f ms, worst %.3f ms of %u (goal: under %.0f ms)%s\n",
              kRecords, median, worst, kAppends, kAppendGoalMilliseconds,
              median < kAppendGoalMilliseconds ? "" : "  [beyond the goal]");

  // Read the whole book and make the last year's report.
  const auto readStart = Clock::now();
  const LogBookRead read = ReadLogBook(book);
  if (!read.error.empty()) Fail(read.error);
  const auto readEnd = Clock::now();
  EmergencyReportInput input;
  input.title = "Bench Tower";
  // The book's last year, up to its last day.
  input.reportDate = lastDay;
  input.from = std::to_string(std::stoi(lastDay.substr(0, 4)) - 1) + lastDay.substr(4);
  input.to = lastDay;
  for (const Luminaire& luminaire : luminaires) {
    input.luminaires.push_back({luminaire.bridge, luminaire.chip, luminaire.address,
                                "luminaire " + std::to_string(luminaire.address), ""});
  }
  input.records = read.records;
  const ReportText page = WriteEmergencyReportHtml(input);
  if (!page.error.empty()) Fail(page.error);
  const auto reportEnd = Clock::now();
  const double readMs = Milliseconds(readEnd - readStart);
  const double reportMs = Milliseconds(reportEnd - readStart);
  std::printf("read the book and make a one-year report (%s to %s): %.0f ms (read %.0f ms, page %.0f ms, %.1f MB, %zu "
              "records listed, %zu luminaires overdue) (goal: under %.0f ms)%s\n",
              input.from.c_str(), input.to.c_str(), reportMs, readMs, reportMs - readMs, page.text.size() / 1e6,
              RecordsInPeriod(read.records, input.from, input.to).size(), OverdueTests(input).size(),
              kReportGoalMilliseconds,
              reportMs < kReportGoalMilliseconds ? "" : "  [beyond the goal]");

  const auto verifyStart = Clock::now();
  const LogBookVerification verified = VerifyLogBook(book);
  const double verifyMs = Milliseconds(Clock::now() - verifyStart);
  if (!verified.intact) Fail(verified.error + verified.finding);
  std::printf("verify the whole chain of %llu records: %.0f ms\n", static_cast<unsigned long long>(verified.records),
              verifyMs);

  std::filesystem::remove_all(folder);
  std::filesystem::remove_all(memory);
  return 0;
}
