/*
 * Runs the emergency lighting dialog for one DALI line and writes what it learns to a log book and
 * a yearly HTML report. The upper half turns status reads, tests and stops into log records and
 * builds the report from the installation file and the log book. In the dialog, a button hands the
 * worker thread a job with its own copies of what it needs; the job talks to the bus, writes the
 * log, and returns a step that shows the result in the window. One job runs at a time, and each
 * such step calls EndWork first, because a waiting close ends the dialog there.
 */
#include "EmergencyDlg.h"

#include <lmcons.h>
#include <objbase.h>
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <iterator>
#include <utility>

#include "GearTable.h"
#include "InstallationText.h"
#include "SystemLibrary.h"
#include "emergency_log.h"
#include "emergency_report.h"
#include "installation_file.h"
#include "resource.h"
#include "utf8.h"

using quendal::EmergencyStatus;
using quendal::EmergencyTestKind;

namespace quendal {

namespace {
constexpr const char* kUnknownOperator = "unknown operator";
constexpr const wchar_t* kUserNameVariable = L"USERNAME";
constexpr const char* kReportInfix = "-emergency-report-";
constexpr const char* kReportExtension = ".html";
constexpr unsigned kIdentityDigits = 16;  // the identification number in hex, as the log book shows it
// A date as the report takes it: "2026-11-05".
constexpr int kDateLength = 10;

// Log records and the report's date both take their time from here, so they follow the same clock
// and format.
std::string Now() { return LogTime(std::chrono::system_clock::now()); }


// Fills what every kind of record shares. A gear that is not in the log's map, or has an empty
// label or identity there, leaves those fields unset rather than storing empty text.
LogRecord RecordFor(const EmergencyLog& log, LogKind kind, std::uint8_t shortAddress) {
  LogRecord record;
  record.time = Now();
  record.who = log.who;
  record.kind = kind;
  record.bridge = log.bridge;
  record.chip = log.chip;
  record.shortAddress = shortAddress;
  const auto known = log.gear.find(shortAddress);
  if (known != log.gear.end()) {
    if (!known->second.label.empty()) record.label = known->second.label;
    if (!known->second.identity.empty()) record.identity = known->second.identity;
  }
  return record;
}

// The battery's charge as the log book keeps it: a charge the gear does not know is no charge.
std::optional<std::uint8_t> LoggedCharge(const Reading<std::uint8_t>& charge) {
  if (charge.HasValue() && charge.value() <= kBatteryFullyCharged) return charge.value();
  return std::nullopt;
}

// None means that the status was not read, which is a different statement from a list of failures
// taken from a status that was read.
std::optional<std::vector<std::string>> LoggedFailures(const Reading<std::uint8_t>& failureStatus) {
  if (!failureStatus.HasValue()) return std::nullopt;
  return FailureWords(failureStatus.value());
}

// Two unread fields A and B come out as "A (why), B (why)"; an empty list gives empty text.
std::string UnreadWords(const UnreadFields& unread) {
  std::string words;
  for (const Unread& one : unread) words += (words.empty() ? "" : ", ") + one.field + " (" + one.why + ")";
  return words;
}

// Whether any of the status bytes a record tells was read.
bool AnythingRead(const EmergencyStatus& status) {
  return status.mode.IsRead() || status.emergencyStatus.IsRead() || status.failureStatus.IsRead() ||
         status.batteryCharge.IsRead();
}

// A gear the work never reached before it stopped has nothing to tell the book.
bool Reached(const EmergencyStatus& status) {
  if (AnythingRead(status)) return true;
  const UnreadFields unread = UnreadOf(status);
  // With nothing read, one field marked kUnreadStopped is enough to count the gear as not reached.
  // A gear whose questions merely went unanswered does count as reached, and gets a record that
  // says so.
  return std::none_of(unread.begin(), unread.end(), [](const Unread& one) { return one.why == kUnreadStopped; });
}

LogAppended Append(const EmergencyLog& log, const std::vector<LogRecord>& records) {
  LogAppended appended;
  // With no records the book is not touched at all, and the result holds neither a count nor an
  // error.
  if (records.empty()) return appended;
  const LogBookAppend written = AppendLogRecords(log.book, log.installationName, records);
  appended.records = written.sequences.size();
  appended.error = written.error;
  return appended;
}

// Written whole or not at all (installation_file.h).
std::wstring WriteWhole(const std::filesystem::path& path, const std::string& text) {
  const std::string problem = WriteFileWhole(path, text);
  return WideFromUtf8(problem);
}

// The length, the pattern and the calendar are checked in turn: "2026-1-5" fails on its length,
// "2026/11/05" on its pattern, and "2026-02-30" gives three numbers but is no day of the calendar.
std::optional<std::chrono::year_month_day> DateOf(const std::string& text) {
  int year = 0;
  unsigned month = 0, day = 0;
  if (text.size() != kDateLength || std::sscanf(text.c_str(), "%4d-%2u-%2u", &year, &month, &day) != 3) {
    return std::nullopt;
  }
  const std::chrono::year_month_day date{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
  return date.ok() ? std::optional(date) : std::nullopt;
}

std::string DateText(std::chrono::year_month_day date) {
  char text[kDateLength + 1] = {};
  std::snprintf(text, sizeof(text), "%04d-%02u-%02u", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
  return text;
}

// The first day of the 12 months that end on `today`: 2026-11-05 gives 2025-11-06.
std::string TwelveMonthsBefore(std::chrono::year_month_day today) {
  std::chrono::year_month_day yearBefore = today - std::chrono::years{1};
  // 2028-02-29 less a year is 2027-02-29, which does not exist; the last day of that month,
  // 2027-02-28, stands in, and the period then starts on 2027-03-01.
  if (!yearBefore.ok()) yearBefore = yearBefore.year() / yearBefore.month() / std::chrono::last;  // 29 February
  return DateText(std::chrono::sys_days{yearBefore} + std::chrono::days{1});
}
}  // namespace

// Relies on the log's time text starting with the date as YYYY-MM-DD, the form that DateOf expects
// back.
std::string TodayUtc() { return Now().substr(0, kDateLength); }

// The `gear` map is left empty here; until a caller fills it, records carry addresses without
// labels or identities.
EmergencyLog EmergencyLogFor(const std::filesystem::path& installationFile, std::string bridge, std::uint8_t chip) {
  EmergencyLog log;
  log.book = LogBookPathFor(installationFile);
  log.installationName = Utf8FromWide(installationFile.filename().wstring());
  log.who = OperatorName();
  log.bridge = std::move(bridge);
  log.chip = chip;
  return log;
}

// A GTIN of 5 with number 0x2A gives "GTIN 5, number 0x000000000000002A"; with the number alone
// the text starts with "number". With neither it is empty, and RecordFor then leaves the identity
// out.
std::string IdentityText(std::optional<std::uint64_t> gtin, std::optional<std::uint64_t> number) {
  std::string text;
  if (gtin) text = "GTIN " + std::to_string(*gtin);
  if (number) {
    char hex[32] = {};
    std::snprintf(hex, sizeof(hex), "0x%0*llX", static_cast<int>(kIdentityDigits), static_cast<unsigned long long>(*number));
    text += (text.empty() ? "number " : ", number ") + std::string(hex);
  }
  return text;
}

// The account's, COM's and the shell's libraries are loaded when this dialog
// first needs them (SystemLibrary.h); a function not found is null and its
// work is done without it.
constexpr const wchar_t* kAccountLibrary = L"advapi32.dll";
constexpr const wchar_t* kComLibrary = L"ole32.dll";
constexpr const wchar_t* kShellLibrary = L"shell32.dll";

// Asks the account first, then the environment, and settles for a fixed text, so a record is never
// without a name. The function is looked up once, on the first call, and kept for later ones.
std::string OperatorName() {
  wchar_t name[UNLEN + 1] = {};
  DWORD size = static_cast<DWORD>(std::size(name));
  static const auto getUserName = SystemFunction<decltype(&::GetUserNameW)>(kAccountLibrary, "GetUserNameW");
  if (getUserName && getUserName(name, &size) && name[0] != L'\0') return Utf8FromWide(name);
  wchar_t variable[UNLEN + 1] = {};
  const DWORD length = ::GetEnvironmentVariableW(kUserNameVariable, variable, static_cast<DWORD>(std::size(variable)));
  // GetEnvironmentVariableW gives 0 when there is no value, and the size it needs when the buffer
  // is too small. Only a length below the buffer's size therefore means that the whole name was
  // copied.
  if (length > 0 && length < std::size(variable)) return Utf8FromWide(variable);
  return kUnknownOperator;
}

// Writes one record for each gear that was reached. The records are gathered first and appended in
// one call, so the returned count and error cover the whole read.
LogAppended AppendStatusRecords(const EmergencyLog& log, const std::vector<EmergencyStatus>& gear) {
  std::vector<LogRecord> records;
  for (const EmergencyStatus& status : gear) {
    if (!Reached(status)) continue;
    LogRecord record = RecordFor(log, LogKind::kStatus, status.shortAddress);
    const UnreadFields unread = UnreadOf(status);
    // A gear that was asked but gave none of its status bytes is still recorded, as not read, with
    // the reason of the first unread field standing for all of them.
    if (!AnythingRead(status)) {
      record.outcome = LogOutcome::kNotRead;
      if (!unread.empty()) record.why = unread.front().why;
      records.push_back(std::move(record));
      continue;
    }
    record.batteryCharge = LoggedCharge(status.batteryCharge);
    record.failures = LoggedFailures(status.failureStatus);
    if (status.ratedDuration.HasValue()) record.ratedMinutes = EmergencyDurationMinutes(status.ratedDuration.value());
    // The time the battery lasted means something only while the gear flags its duration test done.
    if (status.durationTestResult.HasValue() && ShowsAny(status.emergencyStatus, kStatusDurationTestDone)) {
      record.batteryMinutes = EmergencyDurationMinutes(status.durationTestResult.value());
    }
    std::string note = Utf8FromWide(EmergencyText(status));
    // Fields that were missed are named in the note, so a record with gaps does not look like a
    // complete reading.
    if (!unread.empty()) note += "; not read: " + UnreadWords(unread);
    record.note = note;
    records.push_back(std::move(record));
  }
  return Append(log, records);
}

// `ratedMinutes` holds durations read before the tests, by short address; a gear without an entry
// simply has no fallback.
LogAppended AppendTestRecords(const EmergencyLog& log, const EmergencyTestResult& result,
                              const std::map<std::uint8_t, unsigned>& ratedMinutes) {
  std::vector<LogRecord> records;
  for (const GearTestResult& gear : result.gear) {
    LogRecord record = RecordFor(log, LogKind::kFunctionTest, gear.shortAddress);
    FillTestRecord(record, result.kind, gear);
    const auto rated = ratedMinutes.find(gear.shortAddress);
    // The earlier reading only fills a gap: what FillTestRecord took from the test itself stands,
    // and a function test gets no rated time from here.
    if (!record.ratedMinutes && result.kind == EmergencyTestKind::kDuration && rated != ratedMinutes.end()) {
      record.ratedMinutes = rated->second;
    }
    records.push_back(std::move(record));
  }
  return Append(log, records);
}

LogAppended AppendStopRecords(const EmergencyLog& log, const EmergencyStopResult& result) {
  std::vector<LogRecord> records;
  for (const GearAfterStop& gear : result.gear) {
    LogRecord record = RecordFor(log, LogKind::kStopTest, gear.shortAddress);
    // A gear that is still testing, or whose state could not be read back, must not enter the book
    // as stopped.
    record.outcome = gear.stillTesting ? LogOutcome::kNotRead : LogOutcome::kStopped;
    if (!gear.why.empty()) record.why = Utf8FromWide(gear.why);
    if (gear.mode.HasValue()) {
      record.note = "mode after: " + Utf8FromWide(DescribeEmergencyMode(gear.mode.value(), gear.emergencyStatus.Known()));
    }
    records.push_back(std::move(record));
  }
  return Append(log, records);
}

// Goes from date to installation file to log book to page, and returns at the first error, so
// nothing is written unless each earlier step succeeded. `path` is set only after the file was
// written; callers test `error` first.
ReportWritten WriteEmergencyReportBeside(const std::filesystem::path& installationFile, const std::string& today) {
  ReportWritten written;
  const auto date = DateOf(today);
  if (!date) {
    written.error = L"\"" + WideFromUtf8(today) + L"\" is no date (YYYY-MM-DD)";
    return written;
  }
  const InstallationFileRead read = ReadInstallationFile(installationFile);
  if (!read.file) {
    written.error = WideFromUtf8(read.error);
    return written;
  }
  EmergencyReportInput input;
  const std::string name = Utf8FromWide(installationFile.filename().wstring());
  input.title = "Emergency lighting: " + name;
  input.reportDate = today;
  input.from = TwelveMonthsBefore(*date);
  input.to = today;
  for (const InstalledBus& bus : read.file->buses) {
    for (const InstalledGear& gear : bus.gear) {
      // Only gear listed with the emergency device type become luminaires of the report; the bus's
      // other gear are passed over.
      if (!HasDeviceType(gear, kDeviceTypeEmergency)) continue;
      ReportLuminaire luminaire;
      luminaire.bridge = bus.bridge;
      luminaire.chip = bus.chip;
      luminaire.shortAddress = gear.shortAddress;
      luminaire.label = gear.label;
      if (gear.identity.HasValue()) {
        luminaire.identity = IdentityText(gear.identity.value().gtin, gear.identity.value().identificationNumber);
      }
      input.luminaires.push_back(std::move(luminaire));
    }
  }
  const std::filesystem::path book = LogBookPathFor(installationFile);
  std::error_code missing;
  if (std::filesystem::exists(book, missing)) {
    LogBookRead records = ReadLogBook(book);
    // A book that cannot be read ends the report, while one that reads but fails its check does
    // not: the finding is printed in the report as the book's state.
    if (!records.error.empty()) {
      written.error = WideFromUtf8(records.error);
      return written;
    }
    input.records = std::move(records.records);
    const LogBookVerification verified = VerifyLogBook(book);
    // When the book is not intact, the finding is preferred; the error text is used only when
    // there is no finding.
    input.bookState = verified.intact ? "log book intact: " + std::to_string(verified.records) +
                                            " records, last line's SHA-256 " + verified.lastLineHash
                                      : (verified.finding.empty() ? verified.error : verified.finding);
  } else {
    input.bookState = "no log book yet: no test or status read has been recorded for " + name;
  }
  const ReportText page = WriteEmergencyReportHtml(input);
  if (!page.error.empty()) {
    written.error = WideFromUtf8(page.error);
    return written;
  }
  // With the stem "Hall" and the date 2026-11-05 the page is
  // "Hall-emergency-report-2026-11-05.html" in the installation file's folder. A second report on
  // the same day goes to the same path.
  const std::filesystem::path path =
      installationFile.parent_path() / (installationFile.stem().wstring() + WideFromUtf8(kReportInfix + today + kReportExtension));
  written.error = WriteWhole(path, page.text);
  if (written.error.empty()) written.path = path;
  return written;
}

}  // namespace quendal

// ---------------------------------------------------------------------------
// The dialog.

namespace {
constexpr UINT WM_EMERGENCY_WORK_POSTED = WM_APP + 4;
constexpr UINT_PTR kElapsedTimer = 1;
constexpr UINT kElapsedTimerMilliseconds = 1000;
constexpr const wchar_t* kCaption = L"Emergency lighting";
constexpr short kProgressLow = 0;
constexpr int kMarqueeInterval = 30;
// ShellExecute gives a value above this on success.
constexpr INT_PTR kShellExecuteFailedAtMost = 32;
constexpr unsigned kSecondsPerMinute = 60;
constexpr unsigned kSecondsPerHour = 3600;
constexpr unsigned long long kMillisecondsPerSecond = 1000;

constexpr const wchar_t* kNoFileText =
    L"The report is made from the log book, which lies beside the installation file, and the Installation window "
    L"has no installation file yet.\r\n\r\nSave the installation (Save installation...) or open its file (Compare "
    L"with file...) in the Installation window first; from then on every test and status read here is kept in "
    L"its log book.";
constexpr const wchar_t* kStoppingText = L"Stopping the tests: STOP TEST goes to every gear still testing...";
constexpr const wchar_t* kClosingText =
    L"Closing: the work stops after its current frame and leaves the bus clean, then the dialog closes.";

// The list's columns, in order.
enum class EmergencyColumn { kLabel, kAddress, kMode, kBattery, kResults, kFailures, kTest };
constexpr const wchar_t* kHeadings[] = {L"Label",        L"Address",  L"Mode", L"Battery",
                                        L"Last results", L"Failures", L"Test"};
constexpr int kColumnCount = static_cast<int>(std::size(kHeadings));
constexpr const wchar_t* kBatteryPrefix = L"battery ";

std::wstring Capitalised(std::wstring text) {
  if (!text.empty()) text[0] = static_cast<wchar_t>(std::towupper(text[0]));
  return text;
}

// 3,725,000 ms is 3725 s and shows as 1:02:05. Hours are not wrapped at 24, so a staggered run
// over several days keeps counting up.
std::wstring Elapsed(unsigned long long milliseconds) {
  const auto seconds = static_cast<unsigned>(milliseconds / kMillisecondsPerSecond);
  wchar_t text[32] = {};
  std::swprintf(text, std::size(text), L"%u:%02u:%02u", seconds / kSecondsPerHour,
                seconds % kSecondsPerHour / kSecondsPerMinute, seconds % kSecondsPerMinute);
  return text;
}

std::wstring CellOf(const EmergencyStatus& status, EmergencyColumn column) {
  switch (column) {
    case EmergencyColumn::kAddress:
      return std::to_wstring(status.shortAddress);
    case EmergencyColumn::kMode:
      return quendal::EmergencyModeText(status);
    case EmergencyColumn::kBattery: {
      std::wstring text = quendal::EmergencyBatteryText(status);
      // The column is already headed "Battery", so a leading "battery " is cut off; text that
      // starts otherwise is shown whole.
      return text.rfind(kBatteryPrefix, 0) == 0 ? text.substr(std::wcslen(kBatteryPrefix)) : text;
    }
    case EmergencyColumn::kResults:
      return quendal::EmergencyFunctionText(status) + quendal::kEmergencyPartSeparator +
             quendal::EmergencyDurationText(status);
    case EmergencyColumn::kFailures:
      return quendal::EmergencyFailuresText(status);
    // These two columns need the dialog's own data, the labels of the line and the last test
    // texts, so ShowList fills them in.
    case EmergencyColumn::kLabel:
    case EmergencyColumn::kTest:
      break;
  }
  return {};
}

}  // namespace

BEGIN_MESSAGE_MAP(CEmergencyDlg, CDialogEx)
  ON_BN_CLICKED(IDC_FUNCTION_TEST, &CEmergencyDlg::OnBnClickedFunctionTest)
  ON_BN_CLICKED(IDC_DURATION_TEST, &CEmergencyDlg::OnBnClickedDurationTest)
  ON_BN_CLICKED(IDC_STOP_TESTS, &CEmergencyDlg::OnBnClickedStopTests)
  ON_BN_CLICKED(IDC_REFRESH_STATUS, &CEmergencyDlg::OnBnClickedRefreshStatus)
  ON_BN_CLICKED(IDC_OPEN_REPORT, &CEmergencyDlg::OnBnClickedOpenReport)
  ON_NOTIFY(LVN_ITEMCHANGED, IDC_EMERGENCY_LIST, &CEmergencyDlg::OnLvnItemChangedGearList)
  ON_MESSAGE(WM_EMERGENCY_WORK_POSTED, &CEmergencyDlg::OnWorkPosted)
  ON_MESSAGE(WM_TIMER, &CEmergencyDlg::OnTimer)
END_MESSAGE_MAP()

CEmergencyDlg::CEmergencyDlg(Line line, std::optional<std::filesystem::path> installationFile, CWnd* pParent)
    : CDialogEx(IDD_EMERGENCY, pParent),
      m_line(std::move(line)),
      m_installationFile(std::move(installationFile)),
      m_operator(quendal::OperatorName()),
      m_worker(WM_EMERGENCY_WORK_POSTED) {
  // The page we wrote, by its full path and with no arguments: it opens in
  // whatever shows .html files and runs nothing else. Handlers that use COM
  // want it set up on the calling thread.
  m_openDocument = [this](const std::wstring& path) {
    static const auto initialize = quendal::SystemFunction<decltype(&::CoInitializeEx)>(quendal::kComLibrary, "CoInitializeEx");
    static const auto uninitialize = quendal::SystemFunction<decltype(&::CoUninitialize)>(quendal::kComLibrary, "CoUninitialize");
    static const auto execute = quendal::SystemFunction<decltype(&::ShellExecuteW)>(quendal::kShellLibrary, "ShellExecuteW");
    // Without the shell function nothing can be opened; false makes the caller tell the user where
    // the report lies.
    if (!execute) return false;
    // E_FAIL stands in when COM could not be loaded, so the SUCCEEDED test below skips the
    // uninitialize call. S_FALSE, given when the thread had COM set up already, counts as success
    // and needs its matching call too.
    const HRESULT com = initialize ? initialize(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE) : E_FAIL;
    const auto opened = reinterpret_cast<INT_PTR>(execute(m_hWnd, L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (SUCCEEDED(com) && uninitialize) uninitialize();
    return opened > kShellExecuteFailedAtMost;
  };
  m_today = [] { return quendal::TodayUtc(); };
}

// The worker's destructor waits for work still running; the dialog has
// closed only once it ended.
CEmergencyDlg::~CEmergencyDlg() = default;

void CEmergencyDlg::DoDataExchange(CDataExchange* pDX) {
  CDialogEx::DoDataExchange(pDX);
  DDX_Control(pDX, IDC_EMERGENCY_LIST, m_gearList);
  DDX_Control(pDX, IDC_STAGGERED, m_staggered);
  DDX_Control(pDX, IDC_TEST_PROGRESS, m_progress);
}

// Shows an empty list at once and then starts reading the bus by itself. The controls must be set
// up before that, since starting the work updates the buttons and the progress bar.
BOOL CEmergencyDlg::OnInitDialog() {
  CDialogEx::OnInitDialog();
  SetDlgItemText(IDC_EMERGENCY_LINE, (L"Emergency gear on " + m_line.name).c_str());
  m_gearList.SetExtendedStyle(LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
  for (int column = 0; column < kColumnCount; ++column) m_gearList.InsertColumn(column, kHeadings[column], LVCFMT_LEFT);
  m_staggered.SetCheck(BST_CHECKED);
  ShowList();
  OnBnClickedRefreshStatus();
  return TRUE;
}

// Left empty so that Enter does not close the dialog, as the base class would.
void CEmergencyDlg::OnOK() {}

void CEmergencyDlg::OnCancel() {
  // Esc, Close and the close box. Tests are never left to run unwatched
  // without asking; any other work stops after its frame.
  const auto confirm = [this] {
    // m_testKind is set only while tests run, so a status read or a lone STOP TEST is cancelled
    // without a question. Nor is one asked when the tests were already told to stop.
    if (!m_testKind || m_worker.CancelRequested()) return true;
    const std::wstring question = L"A " + std::wstring(quendal::EmergencyTestKindName(*m_testKind)) +
                                  L" is running. Stop the tests (STOP TEST to every gear still testing) and close?";
    return MessageBox(question.c_str(), kCaption, MB_YESNO | MB_ICONQUESTION) == IDYES;
  };
  switch (m_close.Request(m_worker, confirm)) {
    case CCloseAfterWork::Answer::kCloseNow: CDialogEx::OnCancel(); return;
    case CCloseAfterWork::Answer::kAfterWork:
      SetProgressText(kClosingText);
      // Disables Stop tests while the close waits, since the cancel has already been asked for.
      UpdateButtons();
      return;
    case CCloseAfterWork::Answer::kKeepOpen: return;
  }
}

// ---------------------------------------------------------------------------
// The buttons.

void CEmergencyDlg::OnBnClickedFunctionTest() {
  const std::vector<std::uint8_t> gear = ChosenGear();
  if (m_worker.IsRunning() || gear.empty()) return;
  StartTests(EmergencyTestKind::kFunction, {gear});
}

// Asks before it starts, because the test drains the batteries it measures. The text is put
// together from what is known: the number of gear, the batches and the longest rated duration.
void CEmergencyDlg::OnBnClickedDurationTest() {
  const std::vector<std::uint8_t> gear = ChosenGear();
  if (m_worker.IsRunning() || gear.empty()) return;
  const bool staggered = m_staggered.GetCheck() == BST_CHECKED;
  std::vector<std::vector<std::uint8_t>> batches = staggered ? quendal::StaggerByPosition(gear)
                                                             : std::vector<std::vector<std::uint8_t>>{gear};
  // A duration test empties the batteries: the gear protect nothing for a day after.
  unsigned longest = 0;
  // Only chosen gear whose rated duration was read count. With durations of 60 and 180 minutes the
  // question says "up to 180 minutes"; with none read it names no time.
  for (const EmergencyStatus& status : m_status) {
    if (status.ratedDuration.HasValue() && std::find(gear.begin(), gear.end(), status.shortAddress) != gear.end()) {
      longest = std::max(longest, quendal::EmergencyDurationMinutes(status.ratedDuration.value()));
    }
  }
  std::wstring question = L"Start a duration test of " + std::to_wstring(gear.size()) + L" emergency gear";
  if (batches.size() > 1) question += L" in " + std::to_wstring(batches.size()) + L" batches";
  question += L"?\r\n\r\nEach lamp runs from its battery for the battery's rated duration";
  if (longest > 0) question += L" (up to " + std::to_wstring(longest) + L" minutes)";
  question += L", and the battery then needs about a day to recharge.";
  if (batches.size() > 1) {
    question += L" The batches run one after another: each starts once the batteries of the one before are full again.";
  }
  // No is the default button, so a stray Enter does not start the test.
  if (MessageBox(question.c_str(), kCaption, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES) return;
  StartTests(EmergencyTestKind::kDuration, std::move(batches));
}

// Does one of two things: during a test run it asks that run to stop, and with no work running it
// sends STOP TEST itself to the chosen gear, for tests that this dialog is not following. During
// any other work it does nothing.
void CEmergencyDlg::OnBnClickedStopTests() {
  if (m_worker.IsRunning()) {
    // During a run: the run stops, sending STOP TEST to every gear still testing.
    if (m_testKind && !m_worker.CancelRequested()) {
      m_worker.RequestCancel();
      SetProgressText(kStoppingText);
      UpdateButtons();
    }
    return;
  }
  const std::vector<std::uint8_t> gear = ChosenGear();
  if (gear.empty()) return;
  SetProgressText(L"Sending STOP TEST to " + quendal::AddressRuns(gear) + L"...");
  // The bus, the gear and the log are copied into the job, since the window's members may change
  // while the worker runs. `this` is used only in the returned step, which touches the controls.
  StartWork([this, bus = m_line.bus, gear, log = Log()](CWorkerThread& thread) -> CWorkerThread::Step {
    quendal::WorkControl control;
    control.cancel = &thread.CancelFlag();
    const quendal::EmergencyStopResult result = quendal::StopEmergencyTests(bus, gear, control);
    // Stops are logged even when the dialog is closing, since frames that changed the gear's state
    // have gone out.
    const quendal::LogAppended logged = log ? quendal::AppendStopRecords(*log, result) : quendal::LogAppended{};
    return [this, result, logged] { ShowStopped(result, logged); };
  });
}

void CEmergencyDlg::OnBnClickedRefreshStatus() {
  // The button is disabled during work, but OnInitDialog also calls this handler directly, so it
  // checks for itself.
  if (m_worker.IsRunning()) return;
  SetProgressText(L"Reading the emergency gear of " + m_line.name + L"...");
  StartWork([this, bus = m_line.bus, log = Log(), closing = m_close.AskedFlag()](CWorkerThread& thread) -> CWorkerThread::Step {
    quendal::WorkControl control;
    control.cancel = &thread.CancelFlag();
    control.progress = [this, &thread](const quendal::WorkProgress& progress) {
      // Progress comes up on the worker's thread, so the drawing is posted to the window with its
      // own copy of the numbers.
      thread.PostToWindow([this, progress] { ShowReadProgress(progress); });
    };
    const quendal::EmergencySweepResult result = quendal::SweepEmergencyGear(bus, control);
    quendal::LogAppended logged;
    // A closing dialog's read may have been broken off by the cancel, so its statuses are not
    // entered in the log book.
    if (log && !closing->load()) logged = quendal::AppendStatusRecords(*log, result.gear);
    return [this, result, logged] { ShowSwept(result, logged); };
  });
}

void CEmergencyDlg::OnBnClickedOpenReport() {
  if (!m_installationFile) {
    MessageBox(kNoFileText, kCaption, MB_OK | MB_ICONINFORMATION);
    return;
  }
  // Runs on the dialog's own thread and needs no bus, so a report can be made while a test is
  // still going; it then holds only what has been logged so far.
  const quendal::ReportWritten written = quendal::WriteEmergencyReportBeside(*m_installationFile, m_today());
  if (!written.error.empty()) {
    const std::wstring text = L"The report was not written: " + written.error + L".";
    SetProgressText(text);
    MessageBox(text.c_str(), kCaption, MB_OK | MB_ICONERROR);
    return;
  }
  const std::wstring path = written.path.wstring();
  // The report exists at this point, so a failure to open it is shown as information with the
  // path, not as an error.
  if (!m_openDocument(path)) {
    const std::wstring text = L"The report is in " + path + L", but no program opened it: open it with a web browser.";
    SetProgressText(text);
    MessageBox(text.c_str(), kCaption, MB_OK | MB_ICONINFORMATION);
    return;
  }
  SetProgressText(L"The report of the last 12 months is in " + path + L".");
}

void CEmergencyDlg::OnLvnItemChangedGearList(NMHDR*, LRESULT* pResult) {
  UpdateButtons();
  *pResult = 0;
}

LRESULT CEmergencyDlg::OnWorkPosted(WPARAM, LPARAM) {
  m_worker.RunPosted();
  return 0;
}

LRESULT CEmergencyDlg::OnTimer(WPARAM wParam, LPARAM) {
  // Redraws the line every second even when no progress arrives, so the elapsed time keeps moving
  // through long waits.
  if (wParam == kElapsedTimer) ShowProgressLine();
  return 0;
}

// ---------------------------------------------------------------------------
// The work.

void CEmergencyDlg::StartWork(CWorkerThread::Work work) {
  // Started before the buttons are updated, because UpdateButtons asks the worker whether it is
  // running. The bar runs as a marquee until a progress message brings a total.
  m_worker.Start(this, std::move(work));
  m_progress.SetMarquee(TRUE, kMarqueeInterval);
  UpdateButtons();
}

void CEmergencyDlg::StartTests(EmergencyTestKind kind, std::vector<std::vector<std::uint8_t>> batches) {
  // Set before StartWork, which updates the buttons: Stop tests stays enabled during work only
  // while this holds a kind.
  m_testKind = kind;
  m_batches = std::move(batches);
  m_testProgress.reset();
  m_batch = 0;
  m_startedTicks = ::GetTickCount64();
  quendal::EmergencyTestRequest request;
  request.kind = kind;
  request.batches = m_batches;
  // On a virtual installation whose emergency gear run fast, the polls and
  // the limits follow the gear's time.
  request.gearTimeScale = quendal::GearTimeScale(std::getenv(quendal::kGearTimeScaleVariable));
  request.pollMilliseconds = quendal::EmergencyPollMilliseconds(request.gearTimeScale);
  // Taken from the list now, on the window's thread: `rated` fills gaps in the test records, and
  // `listed` names the gear to read again afterwards, which includes those not tested.
  std::map<std::uint8_t, unsigned> rated;
  std::vector<std::uint8_t> listed;
  for (const EmergencyStatus& status : m_status) {
    listed.push_back(status.shortAddress);
    if (status.ratedDuration.HasValue()) {
      rated[status.shortAddress] = quendal::EmergencyDurationMinutes(status.ratedDuration.value());
    }
  }
  for (std::size_t batch = 0; batch < m_batches.size(); ++batch) {
    for (std::uint8_t address : m_batches[batch]) {
      // In a run of three batches, a gear of the second shows "in batch 2 of 3" until its outcome
      // replaces that text.
      m_lastTest[address] = L"in batch " + std::to_wstring(batch + 1) + L" of " + std::to_wstring(m_batches.size());
    }
  }
  ShowList();
  ::SetTimer(m_hWnd, kElapsedTimer, kElapsedTimerMilliseconds, nullptr);
  StartWork([this, bus = m_line.bus, request, rated, listed, log = Log(),
             closing = m_close.AskedFlag()](CWorkerThread& thread) -> CWorkerThread::Step {
    quendal::WorkControl control;
    control.cancel = &thread.CancelFlag();
    control.progress = [this, &thread](const quendal::WorkProgress& progress) {
      thread.PostToWindow([this, progress] { ShowTestProgress(progress); });
    };
    const quendal::EmergencyTestResult result = quendal::RunEmergencyTests(bus, request, control);
    // What the gear hold now, for the list (not when closing, nor over a link that failed).
    std::optional<quendal::EmergencySweepResult> after;
    if (result.end != quendal::WorkEnd::kLinkFailed && result.end != quendal::WorkEnd::kRefused && !closing->load()) {
      // Called without `control`, so the cancel that ended the tests does not end this read too,
      // and the list can show the state after the stop.
      after = quendal::ReadEmergencyStatus(bus, listed);
    }
    // Written whatever way the run ended, and also while closing: `result` holds what is known of
    // each gear at that point.
    const quendal::LogAppended logged = log ? quendal::AppendTestRecords(*log, result, rated) : quendal::LogAppended{};
    return [this, result, after, logged] { ShowTested(result, after, logged); };
  });
  // Shows the line at once; the timer would first do so a second later.
  ShowProgressLine();
}

// Puts the window back to idle. True means that the dialog is ending, and the caller must return
// without showing anything more. Forgetting the test kind also silences ShowProgressLine, so a
// timer message still in the queue cannot overwrite the result text.
bool CEmergencyDlg::EndWork() {
  ::KillTimer(m_hWnd, kElapsedTimer);
  m_testKind.reset();
  m_testProgress.reset();
  m_progress.SetMarquee(FALSE, 0);
  m_progress.SetPos(kProgressLow);
  if (m_close.EndIfAsked(*this)) return true;
  UpdateButtons();
  return false;
}

void CEmergencyDlg::ShowSwept(const quendal::EmergencySweepResult& result, const quendal::LogAppended& logged) {
  if (EndWork()) return;
  // Only a complete read may drop gear that no longer answer. After a cancel or a failure the
  // earlier entries stay, and TakeStatus replaces just those that were read.
  if (result.end == quendal::WorkEnd::kDone) m_status.clear();
  TakeStatus(result.gear);
  ShowList();
  std::wstring text;
  if (result.end == quendal::WorkEnd::kDone) {
    text = result.gear.empty() ? L"No emergency gear (device type 1) answers on " + m_line.name + L"."
                               : std::to_wstring(result.gear.size()) + L" emergency gear read on " + m_line.name + L".";
  } else {
    text = L"Reading stopped: " + quendal::FailureText(result) + L".";
  }
  // Gear whose type is unknown are named rather than passed over in silence, as an emergency
  // luminaire may be among them. The reason shown is that of the first one.
  if (!result.typesNotRead.empty()) {
    std::vector<std::uint8_t> addresses;
    for (const quendal::GearNotTyped& gear : result.typesNotRead) addresses.push_back(gear.shortAddress);
    text += L" Device types not read, so perhaps emergency gear: " + quendal::AddressRuns(addresses) + L" (" +
            quendal::WideFromUtf8(result.typesNotRead.front().why) + L").";
  }
  if (!result.duplicates.empty()) {
    text += L" Several gear share " + quendal::AddressRuns(result.duplicates) + L": not read (Check and repair first).";
  }
  // LogWords may open a message box, and it is evaluated before the progress text is set.
  SetProgressText(text + LogWords(logged));
  if (result.end == quendal::WorkEnd::kLinkFailed) MessageBox(quendal::FailureText(result).c_str(), kCaption, MB_OK | MB_ICONERROR);
}

void CEmergencyDlg::ShowTested(const quendal::EmergencyTestResult& result,
                               const std::optional<quendal::EmergencySweepResult>& after,
                               const quendal::LogAppended& logged) {
  const std::size_t batches = m_batches.size();
  if (EndWork()) return;
  // Without a read after the run the list keeps its earlier statuses; only the Test column
  // changes.
  if (after) TakeStatus(after->gear);
  for (const quendal::GearTestResult& gear : result.gear) {
    m_lastTest[gear.shortAddress] = quendal::EmergencyTestOutcomeText(result.kind, gear);
  }
  ShowList();
  SetProgressText(quendal::EmergencyRunSummary(result, batches) + L"." + LogWords(logged));
  // A cancel or an unverified end is told in the summary line alone. A refusal gets a box with the
  // information sign, since the bus itself did not fail.
  if (result.end == quendal::WorkEnd::kLinkFailed || result.end == quendal::WorkEnd::kRefused) {
    MessageBox(quendal::FailureText(result).c_str(), kCaption,
               MB_OK | (result.end == quendal::WorkEnd::kLinkFailed ? MB_ICONERROR : MB_ICONINFORMATION));
  }
}

void CEmergencyDlg::ShowStopped(const quendal::EmergencyStopResult& result, const quendal::LogAppended& logged) {
  if (EndWork()) return;
  std::vector<std::uint8_t> stopped, testing;
  for (const quendal::GearAfterStop& gear : result.gear) {
    (gear.stillTesting ? testing : stopped).push_back(gear.shortAddress);
    m_lastTest[gear.shortAddress] = gear.stillTesting ? L"still testing after STOP TEST" + (gear.why.empty() ? L"" : L": " + gear.why)
                                                      : L"stopped";
    // Only gear already listed are updated; one that is missing still gets its text in m_lastTest,
    // which appears once a read adds the gear.
    auto status = std::find_if(m_status.begin(), m_status.end(),
                               [&](const EmergencyStatus& each) { return each.shortAddress == gear.shortAddress; });
    if (status == m_status.end()) continue;
    // A value that was not read back leaves the earlier one in place, so a lost answer does not
    // blank a cell.
    if (gear.mode.HasValue()) status->mode = gear.mode;
    if (gear.emergencyStatus.HasValue()) status->emergencyStatus = gear.emergencyStatus;
  }
  ShowList();
  std::wstring text = L"STOP TEST sent";
  if (!stopped.empty()) text += L"; no test runs on " + quendal::AddressRuns(stopped);
  if (!testing.empty()) text += L"; still testing, or not read back: " + quendal::AddressRuns(testing);
  if (result.end == quendal::WorkEnd::kLinkFailed) text += L"; " + quendal::FailureText(result);
  SetProgressText(text + L"." + LogWords(logged));
  if (result.end == quendal::WorkEnd::kLinkFailed) MessageBox(quendal::FailureText(result).c_str(), kCaption, MB_OK | MB_ICONERROR);
}

void CEmergencyDlg::ShowReadProgress(const quendal::WorkProgress& progress) {
  // After a cancel the stopping or closing text must stay, so late progress moves only the bar.
  if (!m_worker.CancelRequested()) SetProgressText(quendal::ProgressText(L"Reading the emergency gear", progress));
  if (progress.total == 0) return;
  m_progress.SetMarquee(FALSE, 0);
  m_progress.SetRange(kProgressLow, static_cast<short>(progress.total));
  m_progress.SetPos(static_cast<int>(progress.done));
}

void CEmergencyDlg::ShowTestProgress(const quendal::WorkProgress& progress) {
  // Each recharge stands between one batch and the next.
  const bool charging = progress.phase == quendal::WorkPhase::kCharging;
  // m_batch counts from 0 and rises when charging gives way to another phase. With three batches,
  // the first recharge reads "batch 1 before batch 2 of 3", and the test after it reads "batch 2
  // of 3".
  if (m_testProgress && m_testProgress->phase == quendal::WorkPhase::kCharging && !charging) ++m_batch;
  m_testProgress = progress;
  if (progress.total > 0) {
    m_progress.SetMarquee(FALSE, 0);
    m_progress.SetRange(kProgressLow, static_cast<short>(progress.total));
    m_progress.SetPos(static_cast<int>(progress.done));
  }
  ShowProgressLine();
}

void CEmergencyDlg::ShowProgressLine() {
  // Nothing is written unless tests run: timer ticks and late messages must leave the texts of
  // other work alone.
  if (!m_testKind) return;
  if (m_worker.CancelRequested()) {
    SetProgressText(m_close.Asked() ? kClosingText : kStoppingText);
    return;
  }
  std::wstring text = Capitalised(quendal::EmergencyTestKindName(*m_testKind));
  const std::wstring of = L" of " + std::to_wstring(m_batches.size());
  if (m_testProgress) {
    if (m_testProgress->phase == quendal::WorkPhase::kCharging) {
      text += L": recharging the batteries of batch " + std::to_wstring(m_batch + 1) + L" before batch " +
              std::to_wstring(m_batch + 2) + of + L", " + std::to_wstring(m_testProgress->done) + L" of " +
              std::to_wstring(m_testProgress->total) + L" batteries full";
    } else {
      text += L": batch " + std::to_wstring(m_batch + 1) + of + L" " + quendal::PhaseName(m_testProgress->phase);
      if (m_testProgress->total > 0) {
        text += L", " + std::to_wstring(m_testProgress->done) + L" of " + std::to_wstring(m_testProgress->total) +
                L" gear done";
      }
    }
  } else {
    text += L": starting";
  }
  text += L", elapsed " + Elapsed(::GetTickCount64() - m_startedTicks);
  SetProgressText(text);
}

// ---------------------------------------------------------------------------
// The list.

void CEmergencyDlg::TakeStatus(const std::vector<EmergencyStatus>& read) {
  for (const EmergencyStatus& status : read) {
    auto earlier = std::find_if(m_status.begin(), m_status.end(),
                                [&](const EmergencyStatus& each) { return each.shortAddress == status.shortAddress; });
    if (earlier != m_status.end()) {
      *earlier = status;
    } else {
      m_status.push_back(status);
    }
  }
  // In the window's order (the walk's), then by short address.
  const auto place = [this](const EmergencyStatus& status) {
    const auto known = std::find_if(m_line.gear.begin(), m_line.gear.end(),
                                    [&](const KnownGear& gear) { return gear.shortAddress == status.shortAddress; });
    // Gear missing from m_line.gear get its size as their position, so they follow all known gear,
    // in order of short address.
    return std::pair{static_cast<std::size_t>(known - m_line.gear.begin()), status.shortAddress};
  };
  std::stable_sort(m_status.begin(), m_status.end(),
                   [&](const EmergencyStatus& a, const EmergencyStatus& b) { return place(a) < place(b); });
}

// Builds all rows anew from m_status. The selection is kept by short address and not by row, since
// a read can add, drop or move rows.
void CEmergencyDlg::ShowList() {
  std::vector<std::uint8_t> selected;
  for (int item = m_gearList.GetNextItem(-1, LVNI_SELECTED); item >= 0; item = m_gearList.GetNextItem(item, LVNI_SELECTED)) {
    selected.push_back(static_cast<std::uint8_t>(m_gearList.GetItemData(item)));
  }
  // Drawing is off while the rows are replaced, so the list does not flicker; it must be turned on
  // again below or the changes would stay unseen.
  m_gearList.SetRedraw(FALSE);
  m_gearList.DeleteAllItems();
  for (std::size_t index = 0; index < m_status.size(); ++index) {
    const EmergencyStatus& status = m_status[index];
    const int item = m_gearList.InsertItem(static_cast<int>(index), LabelOf(status.shortAddress).c_str());
    // The short address travels with the row; ChosenGear and the selection above read it back from
    // here, not from the text.
    m_gearList.SetItemData(item, status.shortAddress);
    // Starts at 1 because InsertItem has already set the label in column 0.
    for (int column = 1; column < kColumnCount; ++column) {
      const auto which = static_cast<EmergencyColumn>(column);
      std::wstring text = CellOf(status, which);
      if (which == EmergencyColumn::kTest) {
        const auto last = m_lastTest.find(status.shortAddress);
        if (last != m_lastTest.end()) text = last->second;
      }
      m_gearList.SetItemText(item, column, text.c_str());
    }
    if (std::find(selected.begin(), selected.end(), status.shortAddress) != selected.end()) {
      m_gearList.SetItemState(item, LVIS_SELECTED, LVIS_SELECTED);
    }
  }
  for (int column = 0; column < kColumnCount; ++column) m_gearList.SetColumnWidth(column, LVSCW_AUTOSIZE_USEHEADER);
  m_gearList.SetRedraw(TRUE);
  m_gearList.Invalidate(FALSE);
  UpdateButtons();
}

// Refresh and staggering need an idle worker, and starting a test also needs gear in the list.
// Stop tests works in two states: during tests until a cancel is asked, and while idle when gear
// are listed.
void CEmergencyDlg::UpdateButtons() {
  const bool working = m_worker.IsRunning();
  const bool testing = working && m_testKind.has_value();
  const bool anyGear = !m_status.empty();
  for (int id : {IDC_FUNCTION_TEST, IDC_DURATION_TEST}) GetDlgItem(id)->EnableWindow(!working && anyGear);
  for (int id : {IDC_STAGGERED, IDC_REFRESH_STATUS}) GetDlgItem(id)->EnableWindow(!working);
  GetDlgItem(IDC_STOP_TESTS)->EnableWindow(testing ? !m_worker.CancelRequested() : !working && anyGear);
}

void CEmergencyDlg::SetProgressText(const std::wstring& text) { SetDlgItemText(IDC_TEST_PROGRESS_TEXT, text.c_str()); }

// No selection means every listed gear, so the buttons work without selecting anything first. The
// result is empty only when the list is.
std::vector<std::uint8_t> CEmergencyDlg::ChosenGear() const {
  std::vector<std::uint8_t> chosen;
  for (int item = m_gearList.GetNextItem(-1, LVNI_SELECTED); item >= 0; item = m_gearList.GetNextItem(item, LVNI_SELECTED)) {
    chosen.push_back(static_cast<std::uint8_t>(m_gearList.GetItemData(item)));
  }
  if (chosen.empty()) {
    for (const EmergencyStatus& status : m_status) chosen.push_back(status.shortAddress);
  }
  return chosen;
}

// A snapshot for one job, made on the window's thread and handed over by value; none when there is
// no installation file, and the jobs then skip logging.
std::optional<quendal::EmergencyLog> CEmergencyDlg::Log() const {
  if (!m_installationFile) return std::nullopt;
  quendal::EmergencyLog log = quendal::EmergencyLogFor(*m_installationFile, m_line.bridgeSerial, m_line.chip);
  // Replaces the name that EmergencyLogFor looked up with the one the constructor took.
  log.who = m_operator;
  for (const KnownGear& gear : m_line.gear) {
    log.gear[gear.shortAddress] = {quendal::Utf8FromWide(gear.label), quendal::IdentityText(gear.gtin, gear.serial)};
  }
  return log;
}

// A gear that answers on the bus but is not among the line's known gear has an empty label, and
// its row is told apart by the address column.
std::wstring CEmergencyDlg::LabelOf(std::uint8_t shortAddress) const {
  for (const KnownGear& gear : m_line.gear) {
    if (gear.shortAddress == shortAddress) return gear.label;
  }
  return {};
}

// Gives a sentence to append to a result, with its leading space, or nothing when no record was
// added. A write error also opens a message box, so call it once for each result.
std::wstring CEmergencyDlg::LogWords(const quendal::LogAppended& logged) {
  if (!m_installationFile) return L" Not kept in a log book: the Installation window has no installation file.";
  if (!logged.error.empty()) {
    const std::wstring text = L"The log book was not written: " + quendal::WideFromUtf8(logged.error) + L".";
    MessageBox(text.c_str(), kCaption, MB_OK | MB_ICONERROR);
    return L" " + text;
  }
  if (logged.records == 0) return {};
  return L" " + std::to_wstring(logged.records) + (logged.records == 1 ? L" record" : L" records") + L" added to " +
         quendal::LogBookPathFor(*m_installationFile).filename().wstring() + L".";
}
