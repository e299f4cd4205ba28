// The emergency log book: every test of the emergency luminaires of one
// installation, and what was done about them, as an inspector reads it.
//
// One file beside the installation file (floor.json: floor.logbook), UTF-8,
// one JSON object per line, append-only. The first line is the header
// (record 0), then record N on line N + 1:
//
//   {"format":"quendal-logbook","version":1,"installation":"floor.json","previous":"0000...0000"}
//   {"seq":1,"time":"2026-10-02T09:30:00Z","who":"A. Smith","kind":"function test",
//    "bridge":"SIMEM001","chip":"0x20","shortAddress":5,"label":"stair 2, exit",
//    "identity":"GTIN 4012345000017, number 0x0000000000000401","outcome":"passed",
//    "batteryMinutes":182,"ratedMinutes":180,"batteryCharge":254,"failures":[],
//    "previous":"9f86d0...0f00a08"}
//
// (one line each, shown wrapped here). Every field but seq, time, who, kind
// and previous is absent when it is not known: never 0 or "" on a guess.
// "failures" absent means the failure status was not read; [] means it was
// read and showed none.
//
// Tamper-evident: "previous" is the SHA-256 (lower-case hex) of the line
// before as it stands in the file, its '\n' included, so
// `sed -n 5p floor.logbook | sha256sum` gives the previous of line 6. The
// header's is 64 zeros. A change by hand breaks the chain at the next line;
// the last line is covered by no later one, which is why a verification
// gives its hash (to print on a report and so pin the book as it was).
//
// Survives a power cut: a record is one write of one whole line ending in
// '\n', flushed to the disk (fsync; FlushFileBuffers on Windows; a new
// book's folder too) before the append returns. A last line without its '\n', or one that does not parse,
// is a cut record: reading names it, and the next append moves its bytes
// aside into floor.logbook.cut (appended there, with a '\n' if they had
// none), truncates the book back to its last whole line and then appends.
// An append reads only the tail of the book (backwards from the end to the
// last newline), so it costs the same in a book of years.
//
// Every function: returns its outcome as a value (an error in words naming
// the file, never an exception); may run on any thread. Appends to one book
// take turns through a lock on the file, so two programs appending at once
// never fork the chain; reading and verifying take no lock and see the
// book as it was when they read it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quendal {

inline constexpr const char* kLogBookFormat = "quendal-logbook";
inline constexpr unsigned kLogBookVersion = 1;
inline constexpr const char* kLogBookExtension = ".logbook";
inline constexpr const char* kLogBookCutSuffix = ".cut";
// A record line (its JSON, without the '\n') is refused beyond this size: a
// note is a few sentences, and a tail read stays small.
inline constexpr std::size_t kMaxLogRecordBytes = 16 * 1024;

// What a record is about. Stable names in the file: "function test",
// "duration test", "status", "stop test", "schedule", "action", "note".
enum class LogKind { kFunctionTest, kDurationTest, kStatus, kStopTest, kSchedule, kAction, kNote };

// How a test (or a status read) ended. Names in the file: "passed",
// "failed", "not started", "never finished", "cut short by mains failure",
// "stopped", "not read".
enum class LogOutcome { kPassed, kFailed, kNotStarted, kNeverFinished, kCutByMainsFailure, kStopped, kNotRead };

std::string_view LogKindName(LogKind kind);
std::optional<LogKind> LogKindFromName(std::string_view name);  // none: no such kind
std::string_view LogOutcomeName(LogOutcome outcome);
std::optional<LogOutcome> LogOutcomeFromName(std::string_view name);

// The failure status bits (QUERY FAILURE STATUS) in words, lowest bit
// first: "circuit failure", "battery duration failure", "battery failure",
// "emergency lamp failure", "function test not done in time", "duration
// test not done in time", "function test failed", "duration test failed".
// 0 gives an empty list.
std::vector<std::string> FailureWords(std::uint8_t failureStatus);

// One record. `sequence` and `previous` are given by the append (what the
// caller puts there is ignored) and filled in by a read.
struct LogRecord {
  std::uint64_t sequence = 0;
  std::string time;  // UTC, ISO 8601 with seconds: "2026-10-02T09:30:00Z"
  std::string who;   // the operator, or the program that ran on its own
  LogKind kind = LogKind::kNote;
  // The line: bridge serial and the chip's 7-bit address. Absent for a
  // record about the whole installation.
  std::optional<std::string> bridge;
  std::optional<std::uint8_t> chip;
  // The gear on that line; absent for a record about the whole line.
  std::optional<std::uint8_t> shortAddress;  // 0 to 63
  std::optional<std::string> label;
  std::optional<std::string> identity;       // GTIN and identification number, as text
  std::optional<LogOutcome> outcome;
  std::optional<std::string> why;            // why that outcome, when known: "no answer"
  std::optional<unsigned> batteryMinutes;    // battery duration reached
  std::optional<unsigned> ratedMinutes;      // the gear's rated duration
  std::optional<std::uint8_t> batteryCharge; // 0 (deep discharge) to 254 (full), as the gear tells it
  std::optional<std::vector<std::string>> failures;  // words, as FailureWords gives them
  std::optional<std::string> action;         // remedial action noted
  std::optional<std::string> note;
  std::string previous;                      // hex SHA-256 of the line before
  friend bool operator==(const LogRecord&, const LogRecord&) = default;
};

// A time as records hold it: "2026-10-02T09:30:00Z" (UTC, whole seconds).
std::string LogTime(std::chrono::system_clock::time_point when);
// True when `text` has exactly that form and is a real date and time.
bool IsLogTime(std::string_view text);

// floor.json: floor.logbook, beside it.
std::filesystem::path LogBookPathFor(const std::filesystem::path& installationPath);
// floor.logbook: floor.logbook.cut, where cut records are moved aside.
std::filesystem::path LogBookCutPathFor(const std::filesystem::path& bookPath);

struct LogBookAppend {
  // The sequence numbers given, in order (the records appended, all of them
  // on success; on failure those written before it).
  std::vector<std::uint64_t> sequences;
  // Empty, or what a cut last record became: "the last record (line 812)
  // was cut off mid-write: its 97 bytes were moved to floor.logbook.cut".
  std::string movedAside;
  // Empty on success; else in words, naming the file: "floor.logbook:
  // cannot append: No space left on device". A record refused before any
  // writing is named too: "record 2: time "yesterday" is not UTC ISO 8601
  // ("2026-10-02T09:30:00Z")".
  std::string error;
};

// Appends `records` to the book at `bookPath`, each one line written and
// flushed on its own, in order; makes the book with its header first when
// there is none (`installationName`, e.g. "floor.json", is named in the
// header; unused otherwise). Every record is checked before anything is
// written (time, who not empty, chip up to 0x7F, short address up to 63,
// battery charge up to 254, text valid UTF-8, a line under
// kMaxLogRecordBytes), so a refused batch writes nothing. The book's last
// whole line must be a record (or its header); otherwise nothing is written
// and the error says to verify the book.
LogBookAppend AppendLogRecords(const std::filesystem::path& bookPath, const std::string& installationName,
                               std::span<const LogRecord> records);
LogBookAppend AppendLogRecord(const std::filesystem::path& bookPath, const std::string& installationName,
                              const LogRecord& record);

struct LogBookHeader {
  unsigned version = kLogBookVersion;
  std::string installation;  // the installation file's name, as written
};

struct LogBookRead {
  std::optional<LogBookHeader> header;
  // Every whole record, in the file's order (after the header). On an error
  // those before the line that failed.
  std::vector<LogRecord> records;
  // Empty, or the cut last record: "the last record (line 812) was cut off
  // mid-write: 97 bytes kept aside" (they stay in the file until the next
  // append moves them into the .cut file). Not an error.
  std::string cut;
  // Empty on success; else the file and what failed: "floor.logbook:
  // cannot open: No such file or directory", "floor.logbook: line 57: not a
  // log record: "outcome": "fine" is no outcome".
  std::string error;
};

// Reads the whole book. Checks the form of every line, not the chain of
// hashes (VerifyLogBook does). A large book is parsed on a few helper
// threads, joined before the call returns.
LogBookRead ReadLogBook(const std::filesystem::path& bookPath);

struct LogBookVerification {
  // Every whole line parses, holds its record number in order and carries
  // the hash of the line before. A cut last record does not break it (see
  // `cut`).
  bool intact = false;
  std::uint64_t records = 0;  // whole records checked, the header not counted
  // Where the chain first breaks: the record number expected on that line,
  // and the line (from 1).
  std::optional<std::uint64_t> brokenRecord;
  std::optional<std::uint64_t> brokenLine;
  // Empty when intact; else what: "record 1234 (line 1235) was changed or
  // removed: its previous hash does not match line 1234".
  std::string finding;
  std::string cut;  // as LogBookRead::cut
  // The hash of the last whole line: the next record's "previous".
  std::string lastLineHash;
  // Empty, or why the book could not be read at all (then intact is false
  // and finding empty).
  std::string error;
};

// Reads the whole book and follows the chain from the header to the last
// whole line (parsing and hashing a large book on helper threads, as
// ReadLogBook does).
LogBookVerification VerifyLogBook(const std::filesystem::path& bookPath);

}  // namespace quendal
