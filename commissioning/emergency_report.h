// The inspector's report of the emergency log book: a printable HTML page
// (A4) and a CSV of the same records for a spreadsheet.
//
// Overdue rule, checked at the report's date for every luminaire of the
// installation:
//  - a function test is due monthly: at most kFunctionTestDueDays days
//    after the last function test that ran (passed or failed). A duration
//    test that ran counts as a function test too: it tests the same and
//    more. A test that did not run (not started, never finished, cut short
//    by mains failure, stopped, not read) does not count.
//  - a duration test is due yearly: at most kDurationTestDueDays days after
//    the last duration test that ran (passed or failed).
// A luminaire is matched to its records by line (bridge and chip) and short
// address. Records after the report's date are left out of the rule.
//
// Both writers are pure text work: no file, no clock; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "log_book.h"

namespace quendal {

inline constexpr unsigned kFunctionTestDueDays = 31;
inline constexpr unsigned kDurationTestDueDays = 366;

// One luminaire of the installation, as the installation file holds it.
struct ReportLuminaire {
  std::string bridge;
  std::uint8_t chip = 0;  // 7-bit
  std::uint8_t shortAddress = 0;
  std::string label;     // may be empty: the report then names the address alone
  std::string identity;  // GTIN and identification number as text, or empty
};

struct EmergencyReportInput {
  std::string title;       // the site: "Harbour House, floor 2"
  std::string reportDate;  // "2026-11-05": the overdue rule is checked on that day
  // The period whose records are listed, both days included ("2026-01-01",
  // "2026-12-31", UTC days of the records' times).
  std::string from;
  std::string to;
  std::vector<ReportLuminaire> luminaires;
  // The whole book, not only the period: a test before it still counts for
  // the overdue rule.
  std::vector<LogRecord> records;
  // What a verification of the book found ("log book intact: 1204 records,
  // last line's SHA-256 3a7f...", or its finding), printed under the title;
  // empty: nothing printed.
  std::string bookState;
  std::string inspector;  // printed in the signature block; empty: a blank to fill
};

// A luminaire's tests overdue at the report's date, in words:
// "function test overdue: last on 2026-10-02, due monthly (at most 31 days
// apart)", "no function test on record, due monthly", "no duration test in
// the last 12 months: last on 2025-03-01", "no duration test on record, due
// yearly". Empty when nothing is overdue.
struct Overdue {
  ReportLuminaire luminaire;
  std::vector<std::string> what;
};

struct ReportDates {
  // Empty, or what is wrong: "report date "2026-13-01" is not a date
  // (YYYY-MM-DD)", "the period ends (2026-01-01) before it starts (2026-12-31)".
  std::string error;
};
// Checks the report's date and period.
ReportDates CheckReportDates(const EmergencyReportInput& input);

// Every luminaire with a test overdue at input.reportDate, in the
// installation's order. Requires CheckReportDates to pass (none otherwise).
std::vector<Overdue> OverdueTests(const EmergencyReportInput& input);

// The records of the period (input.from to input.to, by their UTC day), in
// the book's order.
std::vector<LogRecord> RecordsInPeriod(const std::vector<LogRecord>& records, const std::string& from,
                                       const std::string& to);

struct ReportText {
  std::string text;   // the page or the CSV
  std::string error;  // as CheckReportDates; then text is empty
};

// The page: A4 (`@page { size: A4; margin: 15mm }`), self-contained (inline
// CSS, no script, nothing fetched), every user text escaped (& < > " ').
// Under the title the period, the report's date and the rule; then the
// overdue tests; then one table per line (bridge and chip), each luminaire
// by label and location (line and short address) with every record of the
// period by time (date, kind and who, result, battery duration, failures,
// action, note) and "no record in the period" where it has none; records of
// gear not in the installation, and about no gear, in their own tables.
// Failures, failed tests and tests that did not run carry the class "fault"
// and a visible mark ("FAILURE", "FAILED", "NOT RUN", "NOT READ"), remedial
// actions the class "action" and "ACTION", so they show in black and white
// too. Table headers
// repeat on every printed page. Last the signature block (name, signature,
// date, next tests due).
ReportText WriteEmergencyReportHtml(const EmergencyReportInput& input);

// One row per record of the period, after a header row: sequence, time,
// who, kind, bridge, chip, short address, label, identity, outcome, why,
// battery minutes, rated minutes, battery charge, failures ("; " between),
// action, note; a label or identity the record lacks is the installation
// file's. RFC 4180: CRLF line ends; a field holding a comma, a quote,
// CR or LF is quoted, its quotes doubled. A cell that a spreadsheet would
// take for a formula (starting with = + - @, a tab or CR) gets a leading
// apostrophe, so opening the file runs nothing.
ReportText WriteEmergencyReportCsv(const EmergencyReportInput& input);

}  // namespace quendal
