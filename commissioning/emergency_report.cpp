// The inspector's report: the log book's records of a period as a printable
// page and as CSV, with the overdue rule of emergency_report.h.
#include "emergency_report.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <tuple>
#include <type_traits>

#include "emergency_frames.h"

namespace quendal {

namespace {

// Positions in a record's time such as "2026-10-02T09:30:00Z": the date fills 0 to 9, the "T" is
// at 10, and the hours and minutes are 11 to 15.
constexpr std::size_t kDateLength = 10;  // "2026-10-02"
constexpr std::size_t kTimeOfDayStart = 11;
constexpr std::size_t kHoursAndMinutes = 5;  // "09:30"
constexpr unsigned kPercent = 100;

// The page's own styles: A4, black on white so it prints the same in
// black and white, header rows repeated on every page.
constexpr const char* kStyle = R"(@page { size: A4; margin: 15mm }
body { font-family: "DejaVu Sans", "Liberation Sans", Arial, sans-serif; font-size: 9pt; color: #000; background: #fff; margin: 0 }
h1 { font-size: 15pt; margin: 0 0 2mm }
h2 { font-size: 11pt; margin: 6mm 0 2mm; break-after: avoid; page-break-after: avoid }
p { margin: 1mm 0 }
table { width: 100%; border-collapse: collapse; margin-bottom: 4mm }
thead { display: table-header-group }
tr { break-inside: avoid; page-break-inside: avoid }
th, td { border: 0.5pt solid #000; padding: 1mm 1.5mm; text-align: left; vertical-align: top }
th { background: #e6e6e6 }
.fault td { font-weight: bold }
.fault td:first-child, .action td:first-child { border-left: 2.5pt solid #000 }
.mark { border: 1pt solid #000; padding: 0 1mm; font-weight: bold; white-space: nowrap }
.overdue td { font-weight: bold }
.none { font-style: italic }
.when { white-space: nowrap }
.records th:nth-child(7) { width: 27% }
.signature th { width: 30% }
.signature td { height: 12mm }
)";

// Identifies one gear across the log book and the installation file. The defaulted comparison goes
// by bridge, then chip, then short address, so a map with this key keeps the gear of one line
// together, in address order.
struct GearKey {
  std::string bridge;
  std::uint8_t chip = 0;
  std::uint8_t shortAddress = 0;
  friend auto operator<=>(const GearKey&, const GearKey&) = default;
};
using LineKey = std::pair<std::string, std::uint8_t>;

// A record that lacks any of the three parts is about a line or the whole installation, not one
// gear. It gets no key and so counts towards no luminaire's tests.
std::optional<GearKey> KeyOf(const LogRecord& record) {
  if (!record.bridge || !record.chip || !record.shortAddress) return std::nullopt;
  return GearKey{*record.bridge, *record.chip, *record.shortAddress};
}

GearKey KeyOf(const ReportLuminaire& luminaire) {
  return GearKey{luminaire.bridge, luminaire.chip, luminaire.shortAddress};
}

// Accepts exactly YYYY-MM-DD, with no spaces, signs or trailing text. The length is tested first,
// so the fixed positions read after it exist.
std::optional<std::chrono::sys_days> ParseDate(std::string_view text) {
  if (text.size() != kDateLength || text[4] != '-' || text[7] != '-') return std::nullopt;
  int parts[3] = {0, 0, 0};
  const std::size_t starts[3] = {0, 5, 8};
  const std::size_t lengths[3] = {4, 2, 2};
  for (int p = 0; p < 3; ++p) {
    for (std::size_t i = starts[p]; i < starts[p] + lengths[p]; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      parts[p] = parts[p] * 10 + (text[i] - '0');
    }
  }
  // Digits alone are not enough: "2026-02-30" gets this far as 2026, 2 and 30, and ok() then turns
  // it down because February has no such day.
  const std::chrono::year_month_day date{std::chrono::year{parts[0]}, std::chrono::month{unsigned(parts[1])},
                                         std::chrono::day{unsigned(parts[2])}};
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days{date};
}

std::string DateText(std::chrono::sys_days day) {
  const std::chrono::year_month_day date{day};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", int(date.year()), unsigned(date.month()), unsigned(date.day()));
  return text;
}

// A time shorter than a date, even an empty one, comes back whole and does not throw, since substr
// starts at 0. ParseDate and the period filter then leave such a record out.
std::string DayOf(const LogRecord& record) { return record.time.substr(0, kDateLength); }

// "2026-10-02 09:30"
std::string WhenText(const LogRecord& record) {
  // substr throws when its start lies past the end, so a time too short to hold hours and minutes
  // is shown as it stands.
  if (record.time.size() < kTimeOfDayStart + kHoursAndMinutes) return record.time;
  return DayOf(record) + " " + record.time.substr(kTimeOfDayStart, kHoursAndMinutes);
}

// A failed test did run, so it restarts the due period just as a passed one does. A record without
// an outcome equals neither value and does not count.
bool TestRan(const LogRecord& record) {
  return record.outcome == LogOutcome::kPassed || record.outcome == LogOutcome::kFailed;
}

// Not the plain opposite of TestRan: a record with no outcome at all is false in both, so records
// that are not about a test are not marked as tests that did not run.
bool NotRun(const LogRecord& record) {
  return record.outcome && *record.outcome != LogOutcome::kPassed && *record.outcome != LogOutcome::kFailed;
}

// A passed test that still lists failures counts as a fault too, so its row stands out although
// its result reads as passed.
bool IsFault(const LogRecord& record) {
  return record.outcome == LogOutcome::kFailed || NotRun(record) || (record.failures && !record.failures->empty());
}

// The days of the last function test (a duration test counts) and of the
// last duration test that ran, up to the report's date.
struct LastTests {
  std::optional<std::chrono::sys_days> function;
  std::optional<std::chrono::sys_days> duration;
};

// Callers pass the whole book, not just the period, because the last test may lie before the
// period starts. Records dated after the report day are skipped, so a report for an earlier day
// shows what was due on that day. A gear without a test that ran has no entry in the map.
std::map<GearKey, LastTests> LastTestsByGear(const std::vector<LogRecord>& records, std::chrono::sys_days reportDay) {
  std::map<GearKey, LastTests> last;
  for (const LogRecord& record : records) {
    if (!TestRan(record)) continue;
    const bool function = record.kind == LogKind::kFunctionTest;
    const bool duration = record.kind == LogKind::kDurationTest;
    if (!function && !duration) continue;
    const auto key = KeyOf(record);
    const auto day = ParseDate(DayOf(record));
    if (!key || !day || *day > reportDay) continue;
    LastTests& tests = last[*key];
    // value_or(*day) lets the first test seen stand as its own maximum, and max makes the order of
    // the records irrelevant. A function test on 1 September and a duration test on 20 September
    // leave both fields at 20 September; a function test on 5 October then moves only the function
    // day.
    tests.function = std::max(tests.function.value_or(*day), *day);
    if (duration) tests.duration = std::max(tests.duration.value_or(*day), *day);
  }
  return last;
}

// Returns no entry when nothing is overdue, and up to two, since the function and the duration
// test are judged separately.
std::vector<std::string> OverdueWords(const LastTests& last, std::chrono::sys_days reportDay) {
  std::vector<std::string> what;
  const std::string monthly = "due monthly (at most " + std::to_string(kFunctionTestDueDays) + " days apart)";
  if (!last.function) {
    what.push_back("no function test on record, due monthly");
  } else if (reportDay - *last.function > std::chrono::days{kFunctionTestDueDays}) {
    what.push_back("function test overdue: last on " + DateText(*last.function) + ", " + monthly);
  }
  if (!last.duration) {
    what.push_back("no duration test on record, due yearly");
  } else if (reportDay - *last.duration > std::chrono::days{kDurationTestDueDays}) {
    what.push_back("no duration test in the last 12 months: last on " + DateText(*last.duration));
  }
  return what;
}

// Text from the book, the installation file or the user goes through here before it enters the
// page. Both kinds of quote are replaced as well, so the result also fits inside an attribute.
// Escape a text once only: a second pass would turn "&lt;" into "&amp;lt;", which prints as
// "&lt;".
std::string Escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string ChipText(std::uint8_t chip) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", chip);
  return text;
}

std::string LineName(const std::string& bridge, std::uint8_t chip) {
  return "Line " + bridge + ", chip " + ChipText(chip);
}

std::string LuminaireName(const std::string& label, std::uint8_t shortAddress) {
  return label.empty() ? "address " + std::to_string(shortAddress) : label;
}

// The words go in unescaped, so pass fixed text only. The result is markup and must not go through
// Escape afterwards.
std::string Mark(const char* words) { return std::string("<span class=\"mark\">") + words + "</span> "; }

// "182 min (rated 180 min), charge 100%"
std::string BatteryText(const LogRecord& record) {
  std::string text;
  if (record.batteryMinutes) text = std::to_string(*record.batteryMinutes) + " min";
  if (record.ratedMinutes) text += (text.empty() ? "" : " ") + ("(rated " + std::to_string(*record.ratedMinutes) + " min)");
  if (record.batteryCharge) {
    // Adding half the divisor rounds to the nearest whole percent, where plain integer division
    // would round down. With F for kBatteryFullyCharged, a full charge gives (100F + F/2) / F =
    // 100, so the rounding cannot lift a full battery above 100%.
    const unsigned percent = (*record.batteryCharge * kPercent + kBatteryFullyCharged / 2) / kBatteryFullyCharged;
    text += (text.empty() ? "" : ", ") + ("charge " + std::to_string(percent) + "%");
  }
  return text;
}

// Returns markup with the words already escaped. The order of the tests matters: kNotRead also
// satisfies NotRun, so it must be caught first to get its own mark.
std::string ResultCell(const LogRecord& record) {
  if (!record.outcome) return {};
  const std::string words = Escape(LogOutcomeName(*record.outcome));
  if (*record.outcome == LogOutcome::kFailed) return Mark("FAILED") + words;
  if (*record.outcome == LogOutcome::kNotRead) return Mark("NOT READ") + words;
  if (NotRun(record)) return Mark("NOT RUN") + words;
  return words;
}

// Each part is escaped as it is added and the parts are joined with "<br>", so the cell is
// finished markup and escaping it again would show the tags.
std::string DetailsCell(const LogRecord& record) {
  std::vector<std::string> parts;
  if (record.why) parts.push_back("why: " + Escape(*record.why));
  // Three cases: no list means the failures were not read and adds nothing, an empty list says "no
  // failure", and a filled one is marked and listed.
  if (record.failures) {
    if (record.failures->empty()) {
      parts.push_back("no failure");
    } else {
      std::string failures;
      for (const std::string& failure : *record.failures) failures += (failures.empty() ? "" : ", ") + Escape(failure);
      parts.push_back(Mark("FAILURE") + failures);
    }
  }
  if (record.action) parts.push_back(Mark("ACTION") + Escape(*record.action));
  if (record.note) parts.push_back("note: " + Escape(*record.note));
  std::string cell;
  for (const std::string& part : parts) cell += (cell.empty() ? "" : "<br>") + part;
  return cell;
}

// A fault outranks an action: a row with both gets the fault class, and its action still shows by
// the mark in the details cell.
std::string RowClass(const LogRecord& record) {
  if (IsFault(record)) return " class=\"fault\"";
  if (record.action) return " class=\"action\"";
  return {};
}

// Seven columns, which RecordRow must fill in this order. The width rule for column 7 in kStyle
// and the colspan of 5 in the "no record" row (2 + 5 = 7) depend on the same count.
constexpr const char* kRecordHead =
    "<thead><tr><th>Luminaire</th><th>Location</th><th>Date (UTC)</th><th>Kind</th><th>Result</th>"
    "<th>Battery</th><th>Failures, action, note</th></tr></thead>\n";

std::string LocationText(const std::string& bridge, std::uint8_t chip, std::uint8_t shortAddress) {
  return Escape(bridge) + " " + ChipText(chip) + ", address " + std::to_string(shortAddress);
}

// `luminaire` and `location` are put in as markup, so the caller must have escaped them; a name
// can hold a "<br>" before the identity. The time and `who` are escaped here.
std::string RecordRow(const std::string& luminaire, const std::string& location, const LogRecord& record) {
  return "<tr" + RowClass(record) + "><td>" + luminaire + "</td><td>" + location + "</td><td class=\"when\">" +
         Escape(WhenText(record)) + "</td><td>" + std::string(LogKindName(record.kind)) + "<br>by " + Escape(record.who) + "</td><td>" +
         ResultCell(record) + "</td><td>" + BatteryText(record) + "</td><td>" + DetailsCell(record) + "</td></tr>\n";
}

// The names must stay in step with the 17 cells WriteEmergencyReportCsv builds for each record.
constexpr const char* kCsvHeader =
    "sequence,time,who,kind,bridge,chip,short address,label,identity,outcome,why,battery minutes,rated minutes,"
    "battery charge,failures,action,note";
constexpr const char* kCsvLineEnd = "\r\n";

// One CSV cell: a formula's first character defused, then quoted if needed.
std::string CsvCell(std::string text) {
  // A spreadsheet may run a cell that starts with one of these as a formula; the apostrophe makes
  // it text. This must come before the quoting, or the apostrophe would land outside the quotes:
  // =A1,"x" becomes '=A1,"x" here and leaves as "'=A1,""x""".
  if (!text.empty() && (text[0] == '=' || text[0] == '+' || text[0] == '-' || text[0] == '@' || text[0] == '\t' ||
                        text[0] == '\r')) {
    text.insert(text.begin(), '\'');
  }
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

// An absent value becomes an empty cell. The branch has to be `if constexpr`, because
// std::to_string does not compile for a std::string.
template <typename T>
std::string OptionalText(const std::optional<T>& value) {
  if (!value) return {};
  if constexpr (std::is_same_v<T, std::string>) return *value;
  else return std::to_string(*value);
}

}  // namespace

// Stops at the first date that does not parse and names it; an empty error means all three are
// valid and the period is in order. Both writers call this before anything else and return its
// error with no text.
ReportDates CheckReportDates(const EmergencyReportInput& input) {
  ReportDates dates;
  const std::array<std::pair<const char*, const std::string*>, 3> named = {{
      {"report date", &input.reportDate}, {"period start", &input.from}, {"period end", &input.to}}};
  for (const auto& [name, text] : named) {
    if (!ParseDate(*text)) {
      dates.error = std::string(name) + " \"" + *text + "\" is not a date (YYYY-MM-DD)";
      return dates;
    }
  }
  // Comparing as text works because both have passed ParseDate: with fixed width and year first,
  // the order of the text is the order of the dates. A period of a single day is accepted.
  if (input.to < input.from) {
    dates.error = "the period ends (" + input.to + ") before it starts (" + input.from + ")";
  }
  return dates;
}

// Both end days belong to the period. The bounds are compared as text, so they must be valid
// YYYY-MM-DD dates. The records are copied and keep the order of the book.
std::vector<LogRecord> RecordsInPeriod(const std::vector<LogRecord>& records, const std::string& from,
                                       const std::string& to) {
  std::vector<LogRecord> period;
  for (const LogRecord& record : records) {
    const std::string day = DayOf(record);
    if (day >= from && day <= to) period.push_back(record);
  }
  return period;
}

// Goes by the installation file: gear that is only in the book is never listed here, while a
// luminaire the book does not mention is listed for both tests. A report date that does not parse
// gives an empty list, so check the dates first if that must differ from "nothing overdue".
std::vector<Overdue> OverdueTests(const EmergencyReportInput& input) {
  std::vector<Overdue> overdue;
  const auto reportDay = ParseDate(input.reportDate);
  if (!reportDay) return overdue;
  const auto last = LastTestsByGear(input.records, *reportDay);
  for (const ReportLuminaire& luminaire : input.luminaires) {
    const auto found = last.find(KeyOf(luminaire));
    std::vector<std::string> what = OverdueWords(found == last.end() ? LastTests{} : found->second, *reportDay);
    if (!what.empty()) overdue.push_back({luminaire, std::move(what)});
  }
  return overdue;
}

// Builds the page from top to bottom: heading and rule, overdue tests, one table per line, gear
// missing from the installation file, records about no single gear, and the signature block. Only
// the record tables are limited to the period; the overdue list and the next due dates look at the
// whole book up to the report date.
ReportText WriteEmergencyReportHtml(const EmergencyReportInput& input) {
  ReportText report;
  if (report.error = CheckReportDates(input).error; !report.error.empty()) return report;
  // CheckReportDates has parsed this same text, so the optional holds a day here.
  const std::chrono::sys_days reportDay = *ParseDate(input.reportDate);
  const std::vector<LogRecord> period = RecordsInPeriod(input.records, input.from, input.to);
  const std::vector<Overdue> overdue = OverdueTests(input);
  const auto last = LastTestsByGear(input.records, reportDay);

  std::string& page = report.text;
  page.reserve(period.size() * 400 + 8192);
  page += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Emergency lighting log book: " +
          Escape(input.title) + "</title>\n<style>\n" + kStyle + "</style>\n</head>\n<body>\n";
  page += "<h1>Emergency lighting log book: " + Escape(input.title) + "</h1>\n";
  page += "<p>Period: " + Escape(input.from) + " to " + Escape(input.to) + ". Report date: " + Escape(input.reportDate) +
          ". " + std::to_string(input.luminaires.size()) + " luminaires, " + std::to_string(period.size()) +
          " records in the period.</p>\n";
  if (!input.bookState.empty()) page += "<p>" + Escape(input.bookState) + "</p>\n";
  page += "<p>Rule: a function test is due monthly, at most " + std::to_string(kFunctionTestDueDays) +
          " days after the last that ran (a duration test counts as one); a duration test is due yearly, at most " +
          std::to_string(kDurationTestDueDays) +
          " days after the last that ran. A test that did not run (not started, never finished, cut short by mains "
          "failure, stopped, not read) does not count.</p>\n";

  page += "<h2>Tests overdue on " + Escape(input.reportDate) + "</h2>\n";
  if (overdue.empty()) {
    page += "<p class=\"none\">None: every luminaire was tested in time.</p>\n";
  } else {
    page += "<table>\n<thead><tr><th>Luminaire</th><th>Location</th><th>Overdue</th></tr></thead>\n<tbody>\n";
    for (const Overdue& one : overdue) {
      std::string what;
      for (const std::string& words : one.what) what += (what.empty() ? "" : "<br>") + Mark("OVERDUE") + Escape(words);
      page += "<tr class=\"overdue\"><td>" + Escape(LuminaireName(one.luminaire.label, one.luminaire.shortAddress)) +
              "</td><td>" + LocationText(one.luminaire.bridge, one.luminaire.chip, one.luminaire.shortAddress) +
              "</td><td>" + what + "</td></tr>\n";
    }
    page += "</tbody>\n</table>\n";
  }

  // The period's records by gear, in the book's order.
  std::map<GearKey, std::vector<const LogRecord*>> byGear;
  std::vector<const LogRecord*> aboutNoGear;
  for (const LogRecord& record : period) {
    // The maps hold pointers into `period`, which must therefore stay unchanged until the page is
    // done.
    if (const auto key = KeyOf(record)) byGear[*key].push_back(&record);
    else aboutNoGear.push_back(&record);
  }
  // Each luminaire's records by time, whatever order they were written in.
  for (auto& [key, records] : byGear) {
    // Times in the book's fixed form sort correctly as text. The sort is stable, so records with
    // the same time stay in the order they were written.
    std::stable_sort(records.begin(), records.end(),
                     [](const LogRecord* a, const LogRecord* b) { return a->time < b->time; });
  }
  // The lines in the order the installation file first names them. Each appears once, so a line
  // gets a single table even if its luminaires are scattered through the file.
  std::vector<LineKey> lines;
  for (const ReportLuminaire& luminaire : input.luminaires) {
    const LineKey line{luminaire.bridge, luminaire.chip};
    if (std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(line);
  }
  // Filled while the line tables are written and read afterwards to find the gear left over, so
  // the line tables must come first.
  std::map<GearKey, bool> installed;
  for (const LineKey& line : lines) {
    page += "<h2>" + Escape(LineName(line.first, line.second)) + "</h2>\n<table class=\"records\">\n" + kRecordHead + "<tbody>\n";
    for (const ReportLuminaire& luminaire : input.luminaires) {
      if (luminaire.bridge != line.first || luminaire.chip != line.second) continue;
      const GearKey key = KeyOf(luminaire);
      installed[key] = true;
      std::string name = Escape(LuminaireName(luminaire.label, luminaire.shortAddress));
      if (!luminaire.identity.empty()) name += "<br>" + Escape(luminaire.identity);
      const std::string location = LocationText(luminaire.bridge, luminaire.chip, luminaire.shortAddress);
      const auto found = byGear.find(key);
      // An installed luminaire without records still gets a row, so the page shows that it was not
      // forgotten.
      if (found == byGear.end()) {
        page += "<tr><td>" + name + "</td><td>" + location +
                "</td><td colspan=\"5\" class=\"none\">no record in the period</td></tr>\n";
        continue;
      }
      for (const LogRecord* record : found->second) page += RecordRow(name, location, *record);
    }
    page += "</tbody>\n</table>\n";
  }

  // The rows are gathered before the heading is written, so the section is left out when there are
  // none.
  std::string others;
  for (const auto& [key, records] : byGear) {
    if (installed.contains(key)) continue;
    for (const LogRecord* record : records) {
      // With no entry in the installation file, the label can only come from the record itself;
      // without one the name falls back to, for example, "address 5".
      const std::string name = Escape(LuminaireName(record->label.value_or(""), key.shortAddress));
      others += RecordRow(name, LocationText(key.bridge, key.chip, key.shortAddress), *record);
    }
  }
  if (!others.empty()) {
    page += "<h2>Gear not in the installation file</h2>\n<table class=\"records\">\n" + std::string(kRecordHead) + "<tbody>\n" + others +
            "</tbody>\n</table>\n";
  }
  if (!aboutNoGear.empty()) {
    page += "<h2>Records about a line or the whole installation</h2>\n<table class=\"records\">\n" + std::string(kRecordHead) +
            "<tbody>\n";
    for (const LogRecord* record : aboutNoGear) {
      const std::string location =
          record->bridge && record->chip ? Escape(*record->bridge) + " " + ChipText(*record->chip) : "installation";
      page += RecordRow("", location, *record);
    }
    page += "</tbody>\n</table>\n";
  }

  // The next tests due: the earliest over every luminaire, or now.
  std::optional<std::chrono::sys_days> nextFunction, nextDuration;
  // A luminaire either adds to these counts or offers a date, for each kind of test, never both.
  unsigned functionNow = 0, durationNow = 0;
  for (const ReportLuminaire& luminaire : input.luminaires) {
    const auto found = last.find(KeyOf(luminaire));
    const LastTests tests = found == last.end() ? LastTests{} : found->second;
    const auto dueBy = [&](const std::optional<std::chrono::sys_days>& lastDay, unsigned days,
                           std::optional<std::chrono::sys_days>& next, unsigned& now) {
      // The same limit as in OverdueWords, put as a date. With a limit of 10 days and a last test
      // on the 1st, a report on the 11th still says due by the 11th, and one on the 12th counts
      // the luminaire as overdue.
      if (!lastDay || *lastDay + std::chrono::days{days} < reportDay) {
        ++now;
        return;
      }
      const auto due = *lastDay + std::chrono::days{days};
      next = std::min(next.value_or(due), due);
    };
    dueBy(tests.function, kFunctionTestDueDays, nextFunction, functionNow);
    dueBy(tests.duration, kDurationTestDueDays, nextDuration, durationNow);
  }
  const auto dueText = [](const char* test, const std::optional<std::chrono::sys_days>& next, unsigned now) {
    // One overdue luminaire is enough to print "now" in place of a date, even if others have a
    // later one.
    if (now > 0) {
      return std::string(test) + " now (" + std::to_string(now) + (now == 1 ? " luminaire" : " luminaires") + " overdue)";
    }
    // With nobody overdue, a missing date means that no luminaire was looked at, that is, the
    // installation file lists none.
    if (!next) return std::string(test) + ": no luminaire";
    return std::string(test) + " by " + DateText(*next);
  };
  page += "<h2>Signature</h2>\n<table class=\"signature\">\n<tbody>\n";
  page += "<tr><th>Name</th><td>" + Escape(input.inspector) + "</td></tr>\n";
  page += "<tr><th>Signature</th><td></td></tr>\n";
  page += "<tr><th>Date</th><td></td></tr>\n";
  page += "<tr><th>Next tests due</th><td>" + dueText("function test", nextFunction, functionNow) + "<br>" +
          dueText("duration test", nextDuration, durationNow) + "</td></tr>\n";
  page += "</tbody>\n</table>\n</body>\n</html>\n";
  return report;
}

// One row per record of the period, in the book's order, not sorted by time as in the page. Unlike
// the page it adds no rows for luminaires without records. The texts go through CsvCell, not
// Escape.
ReportText WriteEmergencyReportCsv(const EmergencyReportInput& input) {
  ReportText report;
  if (report.error = CheckReportDates(input).error; !report.error.empty()) return report;
  std::map<GearKey, const ReportLuminaire*> labels;
  // Points into `input`, with no copies. If two luminaires share a key, the later one in the list
  // is used.
  for (const ReportLuminaire& luminaire : input.luminaires) labels[KeyOf(luminaire)] = &luminaire;
  std::string& csv = report.text;
  csv += kCsvHeader;
  csv += kCsvLineEnd;
  for (const LogRecord& record : RecordsInPeriod(input.records, input.from, input.to)) {
    // What the record does not name, the installation file does.
    std::optional<std::string> label = record.label, identity = record.identity;
    if (const auto key = KeyOf(record)) {
      if (const auto found = labels.find(*key); found != labels.end()) {
        // The record's own label wins, so a luminaire renamed since keeps the name it was booked
        // under. An empty label in the file fills nothing in.
        if (!label && !found->second->label.empty()) label = found->second->label;
        if (!identity && !found->second->identity.empty()) identity = found->second->identity;
      }
    }
    std::string failures;
    if (record.failures) {
      // Read and none apart from not read (an empty cell).
      if (record.failures->empty()) failures = "none";
      for (const std::string& failure : *record.failures) failures += (failures.empty() ? "" : "; ") + failure;
    }
    const std::vector<std::string> cells = {
        std::to_string(record.sequence),
        record.time,
        record.who,
        std::string(LogKindName(record.kind)),
        OptionalText(record.bridge),
        record.chip ? ChipText(*record.chip) : std::string(),
        OptionalText(record.shortAddress ? std::optional<unsigned>(*record.shortAddress) : std::nullopt),
        OptionalText(label),
        OptionalText(identity),
        record.outcome ? std::string(LogOutcomeName(*record.outcome)) : std::string(),
        OptionalText(record.why),
        OptionalText(record.batteryMinutes),
        OptionalText(record.ratedMinutes),
        OptionalText(record.batteryCharge ? std::optional<unsigned>(*record.batteryCharge) : std::nullopt),
        failures,
        OptionalText(record.action),
        OptionalText(record.note),
    };
    // Each cell passes through CsvCell by itself, so a comma within a text cannot shift the
    // columns after it.
    for (std::size_t i = 0; i < cells.size(); ++i) csv += (i ? "," : "") + CsvCell(cells[i]);
    csv += kCsvLineEnd;
  }
  return report;
}

}  // namespace quendal
