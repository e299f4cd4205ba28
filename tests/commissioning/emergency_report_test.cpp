// The inspector's report: the page holds what the book holds (names, dates,
// results, failures, actions, overdue tests), by the rule it names; user
// text cannot break out of the page or run as a spreadsheet formula; only
// the period's records are listed.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "emergency_report.h"

namespace quendal::testing {
namespace {

// The expected texts below spell this out as "0x20" in headings, addresses and CSV cells, so a new
// value here means new literals there.
constexpr std::uint8_t kChip = 0x20;

// Sets bridge, chip and short address whatever the kind, so a record about the whole installation
// can't be built with it; Floor() fills that one by hand. The sequence is left for the caller, and
// `outcome` is nullopt for actions, notes and status records that have none.
LogRecord Record(LogKind kind, const std::string& time, std::uint8_t address, std::optional<LogOutcome> outcome) {
  LogRecord record;
  record.time = time;
  record.who = "A. Smith";
  record.kind = kind;
  record.bridge = "SIMEM001";
  record.chip = kChip;
  record.shortAddress = address;
  record.outcome = outcome;
  return record;
}

// Plain, case-sensitive substring search with no sense of place: a hit says that the text is
// somewhere in the output, not in which row or section.
bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Steps on by one character after a hit, so overlapping hits count: "aa" is found twice in "aaa".
// The markers counted below can't overlap themselves, so for them this is the plain number of
// occurrences.
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A small floor: three luminaires on one line, one on another; a year of
// tests with one failure and its remedy, one test that never ran, a record
// of gear not in the file and a note about the whole installation.
EmergencyReportInput Floor() {
  EmergencyReportInput input;
  // The angle brackets here, and the quotes and ampersand in the second label, must reach the page
  // as entities.
  input.title = "Harbour House <floor 2>";
  input.reportDate = "2026-11-05";
  input.from = "2026-01-01";
  input.to = "2026-12-31";
  input.inspector = "J. O'Neill";
  // Each entry sets up a case. The comma in the first label forces quoting in the CSV, the empty
  // third label makes the page fall back to "address 3", and the plant room shares address 1 with
  // the stair but is on another bridge, so matching records by address alone would give it the
  // stair's tests.
  input.luminaires = {
      {"SIMEM001", kChip, 1, "stair 1, exit", "GTIN 4012345000017, number 0x401"},
      {"SIMEM001", kChip, 2, "corridor \"A\" & <lobby>", ""},
      {"SIMEM001", kChip, 3, "", ""},
      {"SIMEM002", kChip, 1, "plant room", ""},
  };
  // Measured 184 minutes against 180 rated. The charge is a raw level: 254 is shown as 100% on the
  // page but stays 254 in the CSV.
  LogRecord duration = Record(LogKind::kDurationTest, "2026-03-10T22:15:00Z", 1, LogOutcome::kPassed);
  duration.batteryMinutes = 184;
  duration.ratedMinutes = 180;
  duration.batteryCharge = 254;
  LogRecord failed = Record(LogKind::kDurationTest, "2026-03-10T22:20:00Z", 2, LogOutcome::kFailed);
  failed.batteryMinutes = 62;
  failed.ratedMinutes = 180;
  // Two entries, so that the joining shows: a comma and a space on the page, a semicolon and a
  // space in the CSV.
  failed.failures = std::vector<std::string>{"battery duration failure", "duration test failed"};
  LogRecord remedy = Record(LogKind::kAction, "2026-03-12T08:00:00Z", 2, std::nullopt);
  remedy.action = "battery replaced <new pack>";
  LogRecord notStarted = Record(LogKind::kFunctionTest, "2026-10-30T09:00:00Z", 3, LogOutcome::kNotStarted);
  notStarted.why = "no answer";
  // No luminaire above has address 40, so this record goes under the gear not in the installation
  // file, named by the label it carries itself.
  LogRecord stranger = Record(LogKind::kFunctionTest, "2026-10-30T09:05:00Z", 40, LogOutcome::kPassed);
  stranger.label = "found on the bus";
  // Built without Record() so that bridge, chip and address stay unset; that is what makes it a
  // record about the whole installation.
  LogRecord note;
  note.time = "2026-10-30T10:00:00Z";
  note.who = "A. Smith";
  note.kind = LogKind::kNote;
  note.note = "=HYPERLINK(\"http://x\") round done";
  // Other tests change these by position: 1 is the October function test, 2 the duration test, 4
  // the remedy, 7 the gear not in the file. Put a new record at the end, and adjust the row counts
  // in the CSV test if it falls within 2026.
  input.records = {
      Record(LogKind::kFunctionTest, "2025-12-20T09:00:00Z", 1, LogOutcome::kPassed),  // before the period
      Record(LogKind::kFunctionTest, "2026-10-02T09:30:00Z", 1, LogOutcome::kPassed),
      duration,
      failed,
      remedy,
      Record(LogKind::kFunctionTest, "2026-10-20T09:30:00Z", 2, LogOutcome::kPassed),
      notStarted,
      stranger,
      note,
      Record(LogKind::kFunctionTest, "2027-01-02T09:30:00Z", 1, LogOutcome::kPassed),  // after it
  };
  // Numbered from 1 in book order, so the duration test at index 2 has sequence 3, the number its
  // CSV row starts with.
  for (std::size_t i = 0; i < input.records.size(); ++i) input.records[i].sequence = i + 1;
  return input;
}

TEST(EmergencyReportHtml, HoldsWhatTheBookHoldsOnAPrintableSelfContainedPage) {
  const ReportText page = WriteEmergencyReportHtml(Floor());
  // A refused report has an empty text, so without this stop every search below would fail and
  // bury the reason.
  ASSERT_EQ(page.error, "");
  const std::string& html = page.text;
  for (const char* part : {
           "@page { size: A4; margin: 15mm }", "<thead>", "Harbour House &lt;floor 2&gt;",
           "Period: 2026-01-01 to 2026-12-31. Report date: 2026-11-05.",
           "<h2>Line SIMEM001, chip 0x20</h2>", "<h2>Line SIMEM002, chip 0x20</h2>",
           "stair 1, exit", "GTIN 4012345000017, number 0x401", "SIMEM001 0x20, address 1",
           "2026-03-10 22:15", "duration test<br>by A. Smith", "184 min (rated 180 min), charge 100%", "2026-10-02 09:30",
           "<span class=\"mark\">FAILURE</span> battery duration failure, duration test failed",
           "<span class=\"mark\">ACTION</span> battery replaced &lt;new pack&gt;",
           "<span class=\"mark\">NOT RUN</span> not started", "why: no answer",
           "<h2>Gear not in the installation file</h2>", "found on the bus",
           "<h2>Records about a line or the whole installation</h2>",
           "a function test is due monthly, at most 31 days after the last that ran",
           "a duration test is due yearly, at most 366 days after the last that ran",
           "J. O&#39;Neill", "<th>Signature</th>", "<th>Next tests due</th>",
       }) {
    EXPECT_TRUE(Holds(html, part)) << part;
  }
  // Plant room: nothing in the period; address 3 is named by its address.
  EXPECT_TRUE(Holds(html, "plant room</td><td>SIMEM002 0x20, address 1</td><td colspan=\"5\" class=\"none\">no record in the period"));
  EXPECT_TRUE(Holds(html, "<td>address 3</td>"));
  // The failed test and the test that never ran are marked as faults; the
  // remedy as an action.
  EXPECT_EQ(Count(html, "<tr class=\"fault\">"), 2u);
  EXPECT_EQ(Count(html, "<tr class=\"action\">"), 1u);
  // A luminaire's records by time, though the book holds address 1's
  // October test before a duration test written late.
  EXPECT_LT(html.find("2026-03-10 22:15"), html.find("2026-10-02 09:30"));
  // Only the period's records: not the test of 2025-12-20 nor of 2027-01-02.
  EXPECT_FALSE(Holds(html, "2025-12-20"));
  EXPECT_FALSE(Holds(html, "2027-01-02"));
  // Self-contained: nothing fetched, nothing run.
  EXPECT_FALSE(Holds(html, "<script"));
  // Floor()'s note holds a web address as plain text, so these checks look for the tags and
  // attributes that would load something rather than for "http".
  EXPECT_FALSE(Holds(html, "<link"));
  EXPECT_FALSE(Holds(html, "src="));
  EXPECT_FALSE(Holds(html, "url("));
}

TEST(EmergencyReportHtml, EscapesEveryUserText) {
  EmergencyReportInput input = Floor();
  // Holds all five characters that need an entity: <, >, ', & and ". The count at the end expects
  // them as &lt;, &gt;, &#39;, &amp; and &quot;.
  const std::string hostile = "<script>alert('x')</script> & \"quoted\"";
  input.title = hostile;
  input.inspector = hostile;
  input.bookState = hostile;
  input.luminaires[0].label = hostile;
  input.luminaires[0].identity = hostile;
  // Index 1 and not 0: record 0 lies before the period, so nothing put in it would be listed.
  input.records[1].note = hostile;
  input.records[1].why = hostile;
  input.records[1].who = hostile;
  input.records[4].action = hostile;
  input.records[7].label = hostile;
  input.records[7].bridge = hostile;
  // Puts the hostile bridge into a line heading too. The record at index 7 now has the same
  // bridge, but its address is 40 and not 9, so it still counts as gear not in the file.
  input.luminaires.push_back({hostile, kChip, 9, "x", ""});
  const std::string html = WriteEmergencyReportHtml(input).text;
  EXPECT_FALSE(Holds(html, "<script")) << html;
  // Searched with the word between the quotes, because the page's own attributes, such as
  // class="mark", rightly contain bare quotes.
  EXPECT_FALSE(Holds(html, "\"quoted\""));
  EXPECT_FALSE(Holds(html, "alert('x')"));
  // A lower bound, so a text that the page repeats in several places does not upset the test.
  EXPECT_GE(Count(html, "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt; &amp; &quot;quoted&quot;"), 9u);
}

// Address 2 is missing from the overdue tests: its function test of 2026-10-20 is 16 days old, and
// its failed duration test of March still counts as run. Address 1's test of 2027-01-02 is in the
// book but after the report date, so it does not make up for the late one.
TEST(EmergencyReportHtml, NamesTheOverdueTestsAndTheNextDue) {
  const std::string html = WriteEmergencyReportHtml(Floor()).text;
  // Address 1: function on 2026-10-02 (34 days before), duration in March.
  EXPECT_TRUE(Holds(html, "function test overdue: last on 2026-10-02, due monthly (at most 31 days apart)"));
  // Address 3 never ran a test; the plant room has no record at all.
  EXPECT_EQ(Count(html, "no function test on record, due monthly"), 2u);
  EXPECT_EQ(Count(html, "no duration test on record, due yearly"), 2u);
  // Three are address 1, which is late, and address 3 and the plant room, which have no test that
  // ran. For the duration test address 1 drops out, as March is well within 366 days, which leaves
  // two.
  EXPECT_TRUE(Holds(html, "function test now (3 luminaires overdue)"));
  EXPECT_TRUE(Holds(html, "duration test now (2 luminaires overdue)"));
}

TEST(EmergencyReportHtml, SaysWhenNothingIsOverdueAndWhenTheNextTestsAreDue) {
  EmergencyReportInput input;
  input.title = "Kiosk";
  input.reportDate = "2026-11-05";
  input.from = "2026-01-01";
  input.to = "2026-12-31";
  input.luminaires = {{"SIMEM001", kChip, 1, "till", ""}, {"SIMEM001", kChip, 2, "door", ""}};
  input.records = {Record(LogKind::kDurationTest, "2026-04-01T09:00:00Z", 1, LogOutcome::kPassed),
                   Record(LogKind::kFunctionTest, "2026-10-20T09:00:00Z", 1, LogOutcome::kPassed),
                   Record(LogKind::kDurationTest, "2026-10-25T09:00:00Z", 2, LogOutcome::kFailed)};
  const std::string html = WriteEmergencyReportHtml(input).text;
  EXPECT_TRUE(Holds(html, "None: every luminaire was tested in time."));
  // The earliest due date among the luminaires counts. Function: address 1 gives 2026-10-20 + 31
  // days = 2026-11-20, before address 2, whose duration test also serves as a function test and
  // gives 2026-11-25. Duration: address 1 gives 2026-04-01 + 366 days = 2027-04-02, before address
  // 2 in October 2027.
  EXPECT_TRUE(Holds(html, "function test by 2026-11-20<br>duration test by 2027-04-02"));
  // This failed test has no list of failures, so the mark is FAILED followed by the outcome's
  // word; where failures are listed, the mark is FAILURE followed by their names.
  EXPECT_TRUE(Holds(html, "<span class=\"mark\">FAILED</span> failed"));
}

// `overdue` holds the exact sentences in order, the function test before the duration test; an
// empty list means that the luminaire must not be reported at all.
struct OverdueCase {
  // Becomes part of the GoogleTest name, so it must be unique among the cases and made of letters
  // and digits, without spaces or hyphens.
  const char* name;
  std::vector<LogRecord> records;
  std::vector<std::string> overdue;
};
// Test names, not bytes, in the lists of tests.
void PrintTo(const OverdueCase& one, std::ostream* out) { *out << one.name; }

class OverdueRule : public ::testing::TestWithParam<OverdueCase> {};

// Report date 2026-11-05, one luminaire at address 1.
TEST_P(OverdueRule, CountsOnlyTestsThatRan) {
  EmergencyReportInput input;
  // The period does not limit the search for the last test: a case below has its duration test on
  // 2025-11-04, before this start, and is still in time.
  input.reportDate = "2026-11-05";
  input.from = "2026-01-01";
  input.to = "2026-12-31";
  input.luminaires = {{"SIMEM001", kChip, 1, "exit", ""}};
  input.records = GetParam().records;
  const std::vector<Overdue> overdue = OverdueTests(input);
  if (GetParam().overdue.empty()) {
    EXPECT_TRUE(overdue.empty());
  } else {
    // One entry per luminaire, even when both kinds of test are overdue; the two sentences then
    // stand together in `what`. Stopping here also protects the reads of overdue[0].
    ASSERT_EQ(overdue.size(), 1u);
    EXPECT_EQ(overdue[0].luminaire.label, "exit");
    EXPECT_EQ(overdue[0].what, GetParam().overdue);
  }
}

// 157 days before the report date: recent enough to keep the yearly test out of a case, too old to
// stand in for the monthly one.
const LogRecord kYearly = Record(LogKind::kDurationTest, "2026-06-01T09:00:00Z", 1, LogOutcome::kPassed);

// Days are counted between calendar dates, the time of day left out: 2026-10-05 to 2026-11-05 is
// 31 days, in time even at 23:59:59, and 2026-10-04 makes 32. For the yearly test, 2025-11-04 is
// 366 days back and 2025-11-03 is 367. In the case of tests that did not run, the later records
// must all be passed over, among them a status record marked passed, since its kind is no test, so
// the last date stays 2026-10-01.
INSTANTIATE_TEST_SUITE_P(
    Cases, OverdueRule,
    ::testing::Values(
        OverdueCase{"ThirtyOneDaysIsInTime",
                    {kYearly, Record(LogKind::kFunctionTest, "2026-10-05T23:59:59Z", 1, LogOutcome::kPassed)},
                    {}},
        OverdueCase{"ThirtyTwoDaysIsLate",
                    {kYearly, Record(LogKind::kFunctionTest, "2026-10-04T09:00:00Z", 1, LogOutcome::kPassed)},
                    {"function test overdue: last on 2026-10-04, due monthly (at most 31 days apart)"}},
        OverdueCase{"AFailedTestRan",
                    {kYearly, Record(LogKind::kFunctionTest, "2026-10-30T09:00:00Z", 1, LogOutcome::kFailed)},
                    {}},
        OverdueCase{"TestsThatDidNotRunDoNotCount",
                    {kYearly, Record(LogKind::kFunctionTest, "2026-10-01T09:00:00Z", 1, LogOutcome::kPassed),
                     Record(LogKind::kFunctionTest, "2026-10-30T09:00:00Z", 1, LogOutcome::kNotStarted),
                     Record(LogKind::kFunctionTest, "2026-10-31T09:00:00Z", 1, LogOutcome::kStopped),
                     Record(LogKind::kDurationTest, "2026-11-01T09:00:00Z", 1, LogOutcome::kCutByMainsFailure),
                     Record(LogKind::kFunctionTest, "2026-11-02T09:00:00Z", 1, LogOutcome::kNeverFinished),
                     Record(LogKind::kFunctionTest, "2026-11-03T09:00:00Z", 1, LogOutcome::kNotRead),
                     Record(LogKind::kStatus, "2026-11-04T09:00:00Z", 1, LogOutcome::kPassed)},
                    {"function test overdue: last on 2026-10-01, due monthly (at most 31 days apart)"}},
        OverdueCase{"ADurationTestIsAFunctionTestToo",
                    {Record(LogKind::kDurationTest, "2026-10-30T09:00:00Z", 1, LogOutcome::kPassed)},
                    {}},
        OverdueCase{"DurationTest366DaysIsInTime",
                    {Record(LogKind::kDurationTest, "2025-11-04T09:00:00Z", 1, LogOutcome::kPassed),
                     Record(LogKind::kFunctionTest, "2026-10-30T09:00:00Z", 1, LogOutcome::kPassed)},
                    {}},
        OverdueCase{"DurationTest367DaysIsLate",
                    {Record(LogKind::kDurationTest, "2025-11-03T09:00:00Z", 1, LogOutcome::kPassed),
                     Record(LogKind::kFunctionTest, "2026-10-30T09:00:00Z", 1, LogOutcome::kPassed)},
                    {"no duration test in the last 12 months: last on 2025-11-03"}},
        OverdueCase{"TestsAfterTheReportDateDoNotCount",
                    {Record(LogKind::kDurationTest, "2026-11-06T09:00:00Z", 1, LogOutcome::kPassed)},
                    {"no function test on record, due monthly", "no duration test on record, due yearly"}},
        OverdueCase{"AnotherLineOrAddressIsAnotherLuminaire",
                    {Record(LogKind::kDurationTest, "2026-10-30T09:00:00Z", 2, LogOutcome::kPassed),
                     [] {
                       // Same address, chip and date as a test that would count, with the bridge
                       // alone changed, so it fails to match for that reason and no other.
                       LogRecord other = Record(LogKind::kDurationTest, "2026-10-30T09:00:00Z", 1, LogOutcome::kPassed);
                       other.bridge = "SIMEM002";
                       return other;
                     }()},
                    {"no function test on record, due monthly", "no duration test on record, due yearly"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RecordsInPeriod, TakesBothEndDaysWhole) {
  const std::vector<LogRecord> records = {
      Record(LogKind::kFunctionTest, "2025-12-31T23:59:59Z", 1, LogOutcome::kPassed),
      Record(LogKind::kFunctionTest, "2026-01-01T00:00:00Z", 1, LogOutcome::kPassed),
      Record(LogKind::kFunctionTest, "2026-12-31T23:59:59Z", 1, LogOutcome::kPassed),
      Record(LogKind::kFunctionTest, "2027-01-01T00:00:00Z", 1, LogOutcome::kPassed)};
  // The bounds are bare dates while the records carry times. Compared as whole strings,
  // "2026-12-31T23:59:59Z" sorts after "2026-12-31" and the last day would be lost, so the date
  // part has to decide.
  const std::vector<LogRecord> period = RecordsInPeriod(records, "2026-01-01", "2026-12-31");
  ASSERT_EQ(period.size(), 2u);
  EXPECT_EQ(period[0].time, "2026-01-01T00:00:00Z");
  EXPECT_EQ(period[1].time, "2026-12-31T23:59:59Z");
}

TEST(EmergencyReportCsv, OneQuotedRowPerRecordOfThePeriod) {
  EmergencyReportInput input = Floor();
  // A line feed, a comma and quotes in one cell: the cell must be quoted, its inner quotes
  // doubled, and the line feed kept as it is.
  input.records[2].note = "line one\nline two, \"quoted\"";
  const ReportText csv = WriteEmergencyReportCsv(input);
  ASSERT_EQ(csv.error, "");
  EXPECT_EQ(csv.text.substr(0, csv.text.find("\r\n")),
            "sequence,time,who,kind,bridge,chip,short address,label,identity,outcome,why,battery minutes,rated minutes,"
            "battery charge,failures,action,note");
  // The header and the 8 records of 2026: CRLF ends each row, and the one
  // LF inside the quoted note is no row's end.
  EXPECT_EQ(Count(csv.text, "\r\n"), 9u);
  // Nine of these are the second halves of the CRLFs counted above, and the tenth is the one in
  // the note.
  EXPECT_EQ(Count(csv.text, "\n"), 10u);
  // The record has no label of its own, so label and identity come from the luminaire with its
  // bridge, chip and address. Cells with nothing to tell, here why, failures and action, stay
  // empty but keep their commas.
  EXPECT_TRUE(Holds(csv.text,
                    "3,2026-03-10T22:15:00Z,A. Smith,duration test,SIMEM001,0x20,1,\"stair 1, exit\",\"GTIN 4012345000017, "
                    "number 0x401\",passed,,184,180,254,,,\"line one\nline two, \"\"quoted\"\"\"\r\n"));
  EXPECT_TRUE(Holds(csv.text, ",failed,,62,180,,battery duration failure; duration test failed,,\r\n"));
  EXPECT_FALSE(Holds(csv.text, "2025-12-20"));
  EXPECT_FALSE(Holds(csv.text, "2027-01-02"));
}

// `cell` is the text as it stands in the file, including any quotes around it.
struct FormulaCase {
  const char* note;
  const char* cell;
};

// A spreadsheet opening the file must run nothing a label or note holds.
TEST(EmergencyReportCsv, DefusesFormulasInUserText) {
  // A leading =, +, -, @ or tab gets an apostrophe in front, while "a=b" stays as it is because
  // its sign is not at the start. With "=A1,B1" the apostrophe goes inside the quotes that the
  // comma calls for, so it is still the cell's first character once the file is opened.
  for (const FormulaCase& one : {FormulaCase{"=1+1", "'=1+1"}, FormulaCase{"+SUM(A1)", "'+SUM(A1)"},
                                 FormulaCase{"-2+3", "'-2+3"}, FormulaCase{"@cmd", "'@cmd"},
                                 FormulaCase{"\tx", "'\tx"}, FormulaCase{"=A1,B1", "\"'=A1,B1\""},
                                 FormulaCase{"a=b", "a=b"}}) {
    EmergencyReportInput input = Floor();
    input.records = {Record(LogKind::kNote, "2026-05-01T09:00:00Z", 1, std::nullopt)};
    input.records[0].note = one.note;
    // The record's own label has to win over "stair 1, exit", which the installation file gives
    // address 1; otherwise the label search below finds nothing.
    input.records[0].label = one.note;
    const std::string csv = WriteEmergencyReportCsv(input).text;
    // What follows the cell tells the two apart: the label is in mid-row and is followed by a
    // comma, the note is the last column and is followed by CRLF.
    EXPECT_TRUE(Holds(csv, std::string(",") + one.cell + ",")) << one.note;  // the label
    EXPECT_TRUE(Holds(csv, std::string(",") + one.cell + "\r\n")) << one.note;  // the note
  }
}

TEST(EmergencyReportCsv, KeepsFailuresReadAsNoneApartFromNotRead) {
  EmergencyReportInput input = Floor();
  input.records = {Record(LogKind::kStatus, "2026-05-01T09:00:00Z", 1, std::nullopt),
                   Record(LogKind::kStatus, "2026-05-01T09:00:00Z", 2, std::nullopt)};
  // Set but empty: the failures were read and there were none. The second record leaves the
  // optional unset, which means not read.
  input.records[0].failures = std::vector<std::string>{};
  const std::string csv = WriteEmergencyReportCsv(input).text;
  EXPECT_TRUE(Holds(csv, ",,,,none,,\r\n"));
  // Matches the second record's row alone: in the first, "none" stands two commas before the row's
  // end, so six commas in a row can't come there.
  EXPECT_TRUE(Holds(csv, ",,,,,,\r\n"));
}

struct DatesCase {
  const char* reportDate;
  const char* from;
  const char* to;
  const char* error;
};

// Each case breaks one thing: a month that doesn't exist, another date format, a day that February
// lacks, and two good dates in the wrong order. The message quotes the offending value, and the
// text stays empty so that no partial page can be taken for a report.
TEST(EmergencyReportDates, BadDatesAreRefusedInWords) {
  for (const DatesCase& one :
       {DatesCase{"2026-13-01", "2026-01-01", "2026-12-31", "report date \"2026-13-01\" is not a date (YYYY-MM-DD)"},
        DatesCase{"2026-11-05", "1.1.2026", "2026-12-31", "period start \"1.1.2026\" is not a date (YYYY-MM-DD)"},
        DatesCase{"2026-11-05", "2026-01-01", "2026-02-30", "period end \"2026-02-30\" is not a date (YYYY-MM-DD)"},
        DatesCase{"2026-11-05", "2026-12-31", "2026-01-01",
                  "the period ends (2026-01-01) before it starts (2026-12-31)"}}) {
    EmergencyReportInput input = Floor();
    input.reportDate = one.reportDate;
    input.from = one.from;
    input.to = one.to;
    const ReportText html = WriteEmergencyReportHtml(input);
    EXPECT_EQ(html.error, one.error);
    EXPECT_EQ(html.text, "");
    // Both writers must refuse the same input in the same words.
    EXPECT_EQ(WriteEmergencyReportCsv(input).error, one.error);
  }
}

}  // namespace
}  // namespace quendal::testing
