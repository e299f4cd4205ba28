// The Emergency dialog, driven as an operator would from the Installation
// window on the virtual installation's emergency floor, on its virtual
// clock: a 3-hour duration test and a day's recharge pass in seconds. What
// the dialog says is checked against what the gear hold and the log book.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cwchar>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "EmergencyDlg.h"
#include "GearTable.h"
#include "WindowSettings.h"
#include "brenlink.h"
#include "brenlink_sim.h"
#include "console_harness.h"
#include "emergency.h"
#include "installation_driver.h"
#include "log_book.h"
#include "pause.h"
#include "virtual_installation.h"
#include "work_dialog.h"

namespace quendal::testing {
namespace {

constexpr DWORD kGateLimitMs = 60000;
constexpr DWORD kDialogWorkLimitMs = 240000;
constexpr const wchar_t* kCaption = L"Emergency lighting";
// The emergency floor: emergency gear at 0 to 11, LED downlights at 12 to 14.
constexpr std::size_t kEmergencyGear = 12;
constexpr unsigned long long kMicrosecondsPerMinute = 60'000'000;

// The dialog's list columns.
constexpr int kLabelColumn = 0;
constexpr int kAddressColumn = 1;
constexpr int kModeColumn = 2;
constexpr int kBatteryColumn = 3;
constexpr int kFailuresColumn = 5;
constexpr int kTestColumn = 6;

std::string Example(const std::string& name) {
  std::ifstream file(std::string(QUENDAL_EXAMPLES) + name, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::wstring TempPath(const std::wstring& name) {
  wchar_t folder[MAX_PATH] = {};
  ::GetTempPathW(MAX_PATH, folder);
  return std::wstring(folder) + name;
}

bool StartsWith(const std::wstring& text, const std::wstring& start) { return text.rfind(start, 0) == 0; }

// Set while the test itself asks the gear (between holds): its own pauses are never held.
thread_local bool tTestAsks = false;

// Holds the work on its thread at the first pause at which the condition
// given holds, until the test lets it go or sets the next condition: points
// in the middle of a test run that the test can act at, on every run the same.
class WorkGate {
 public:
  WorkGate() {
    SetPauseFunction([this](unsigned milliseconds) {
      brenlink::AdvanceVirtualClock(milliseconds);
      if (tTestAsks) return;
      std::unique_lock lock(mutex_);
      if (!ready_ || !ready_()) return;
      ready_ = {};
      held_ = true;
      const unsigned generation = generation_;
      changed_.notify_all();
      changed_.wait_for(lock, kGateLimit, [&] { return generation_ != generation; });
    });
  }
  WorkGate(const WorkGate&) = delete;
  WorkGate& operator=(const WorkGate&) = delete;
  ~WorkGate() {
    Release();
    SetPauseFunction([](unsigned milliseconds) { brenlink::AdvanceVirtualClock(milliseconds); });
  }
  // Lets a held work go on; it is held again at the first pause at which `ready` holds.
  void HoldWhen(std::function<bool()> ready) {
    std::lock_guard lock(mutex_);
    ready_ = std::move(ready);
    held_ = false;
    ++generation_;
    changed_.notify_all();
  }
  bool WaitUntilHeld() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kGateLimit, [&] { return held_; });
  }
  void Release() { HoldWhen({}); }

 private:
  static constexpr std::chrono::milliseconds kGateLimit{kGateLimitMs};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<bool()> ready_;
  bool held_ = false;
  unsigned generation_ = 0;
};

// Ready once the virtual clock has gone this many minutes past now.
std::function<bool()> MinutesFromNow(unsigned minutes) {
  const unsigned long long at = brenlink::ClockMicroseconds() + minutes * kMicrosecondsPerMinute;
  return [at] { return brenlink::ClockMicroseconds() >= at; };
}

// The Emergency dialog opened from the window, and what it shows.
class EmergencyDialog : public WorkDialog<CEmergencyDlg> {
 public:
  // Idle: Refresh status is on again once the work has ended.
  explicit EmergencyDialog(InstallationDriver& window) : WorkDialog(window, IDC_REFRESH_STATUS, kDialogWorkLimitMs) {}

  // Emergency... in the window; waits for the dialog and its first read.
  bool Open() {
    if (!window_.Press(IDC_EMERGENCY)) return false;
    return Shown(window_.WaitForDialog(kCaption), true);
  }
  std::wstring Progress() { return Text(IDC_TEST_PROGRESS_TEXT); }
  // The list's rows by short address.
  std::map<unsigned, std::vector<std::wstring>> Rows() {
    std::map<unsigned, std::vector<std::wstring>> rows;
    window_.OnUi([&] {
      CEmergencyDlg* dialog = Object();
      if (!dialog) return;
      const int columns = dialog->m_gearList.GetColumnCount();
      for (int item = 0; item < dialog->m_gearList.GetItemCount(); ++item) {
        std::vector<std::wstring> cells;
        for (int column = 0; column < columns; ++column) cells.push_back(dialog->m_gearList.GetItemText(item, column));
        rows[std::stoul(cells.at(kAddressColumn))] = cells;
      }
    });
    return rows;
  }
  // Waits until `test` holds of the progress line; gives the line.
  std::wstring WaitForProgress(const std::function<bool(const std::wstring&)>& test) {
    std::wstring text;
    for (int wait = 0; wait < 2000; ++wait) {
      text = Progress();
      if (test(text)) break;
      ::Sleep(kDialogPollMs);
    }
    return text;
  }
};

// How much room a button's label lacks (0: none) when the system's font
// draws it a fifth wider than here, with its margins (and a check box's box).
int RoomLacking(HWND button) {
  constexpr double kWiderFont = 1.2;
  constexpr int kMarginEachSide = 4;
  wchar_t label[64] = {};
  ::GetWindowTextW(button, label, 64);
  HDC dc = ::GetDC(button);
  HGDIOBJ before = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(button, WM_GETFONT, 0, 0)));
  SIZE text{};
  ::GetTextExtentPoint32W(dc, label, static_cast<int>(std::wcslen(label)), &text);
  ::SelectObject(dc, before);
  ::ReleaseDC(button, dc);
  RECT inside{};
  ::GetClientRect(button, &inside);
  const bool checkBox = (::GetWindowLongW(button, GWL_STYLE) & BS_TYPEMASK) == BS_AUTOCHECKBOX;
  const int box = checkBox ? ::GetSystemMetrics(SM_CXMENUCHECK) + kMarginEachSide : 0;
  const int needed = static_cast<int>(text.cx * kWiderFont) + box + 2 * kMarginEachSide;
  return std::max(0, needed - static_cast<int>(inside.right - inside.left));
}

struct EmergencyWindowTest : ::testing::Test {
  void SetUp() override {
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kInstallationSettingsKey);
    ASSERT_EQ(UseVirtualInstallation(Example("emergency-floor.json")), "");
  }
  void TearDown() override { SetPauseFunction({}); }

  static void SearchAndOpen(ConsoleHarness& c, InstallationDriver& window) {
    ASSERT_TRUE(c.Click(IDC_SEARCH));
    ASSERT_TRUE(window.Open()) << "no Installation window after the system menu's item";
  }
  // What a gear holds now, asked of it directly.
  static EmergencyStatus Held(std::uint8_t shortAddress) {
    tTestAsks = true;
    const EmergencySweepResult read =
        ReadEmergencyStatus(DaliBusAddress{BrenlinkDeviceByNumber(1), 0x40}, {shortAddress});
    tTestAsks = false;
    return read.gear.empty() ? EmergencyStatus{} : read.gear.front();
  }
  // Saves the installation through the system's save dialog.
  static void Save(InstallationDriver& window, const std::wstring& path) {
    ASSERT_TRUE(window.Press(IDC_SAVE_FILE));
    HWND save = window.WaitForDialog(L"Save");
    ASSERT_NE(save, nullptr) << "no save dialog";
    window.OnUi([&] {
      // The file-name field: a combo box (cmb13) in the explorer-style
      // dialog, an edit field (edt1) in others.
      constexpr int kFileNameCombo = 0x47C;
      constexpr int kFileNameEdit = 0x480;
      ::SetDlgItemTextW(save, kFileNameCombo, path.c_str());
      ::SetDlgItemTextW(save, kFileNameEdit, path.c_str());
      ::PostMessageW(save, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    });
    for (int wait = 0; wait < 500 && ::IsWindow(save); ++wait) ::Sleep(10);
    ASSERT_TRUE(window.WaitUntilIdle());
    ASSERT_TRUE(StartsWith(window.Status(), L"Saved 15 gear to ")) << std::string(window.Status().begin(), window.Status().end());
  }
};

TEST_F(EmergencyWindowTest, TheListShowsEachEmergencyGearAsItIsAndTheWindowTakesIt) {
  ConsoleHarness harness;
  harness.Run([&](ConsoleHarness& c) {
    InstallationDriver window(c);
    SearchAndOpen(c, window);
    // A full read sweeps the emergency gear: the column says each one's state, and nothing for the downlights.
    window.OnUi([&] { ::CheckDlgButton(window.Window(), IDC_READ_FULL, BST_CHECKED); });
    ASSERT_TRUE(window.Work(IDC_READ_INSTALLATION));
    std::map<std::wstring, std::wstring> column;
    for (const auto& row : window.Rows()) {
      column[row[static_cast<int>(GearColumn::kAddress)]] = row[static_cast<int>(GearColumn::kEmergency)];
    }
    ASSERT_EQ(column.size(), 15u);
    EXPECT_EQ(column[L"0"], L"normal \u00b7 no function result \u00b7 no duration result \u00b7 battery 100 %");
    EXPECT_EQ(column[L"11"], L"normal \u00b7 no function result \u00b7 no duration result \u00b7 battery 4 %");
    EXPECT_EQ(column[L"12"], L"");
    EXPECT_NE(window.Status().find(L"emergency gear read: 12"), std::wstring::npos);

    EmergencyDialog dialog(window);
    ASSERT_TRUE(dialog.Open());
    auto rows = dialog.Rows();
    ASSERT_EQ(rows.size(), kEmergencyGear) << "the downlights are no emergency gear";
    EXPECT_EQ(dialog.Progress(), L"12 emergency gear read on SIMEM001 chip 0x20. Not kept in a log book: the "
                                 L"Installation window has no installation file.");
    EXPECT_EQ(rows[0][kModeColumn], L"normal");
    EXPECT_EQ(rows[0][kBatteryColumn], L"100 %");
    EXPECT_EQ(rows[0][kFailuresColumn], L"none");
    EXPECT_EQ(rows[11][kBatteryColumn], L"4 %");
    window.OnUi([&] {
      for (int id : {IDC_FUNCTION_TEST, IDC_DURATION_TEST, IDC_STAGGERED, IDC_STOP_TESTS, IDC_REFRESH_STATUS,
                     IDC_OPEN_REPORT, IDCANCEL}) {
        EXPECT_EQ(RoomLacking(::GetDlgItem(dialog.Window(), id)), 0) << "the label of " << id;
      }
    });

    // A value the bus does not give is not read, and says why; the rest of the gear as before.
    constexpr std::uint8_t kGear5 = 0x0B;  // short address 5, a query (selector bit)
    brenlink::LoseAnswers(0, 0, [](std::uint8_t address, std::uint8_t data) {
      return address == kGear5 && data == kEmergencyQueryBatteryCharge;
    });
    ASSERT_TRUE(dialog.Press(IDC_REFRESH_STATUS));
    ASSERT_TRUE(dialog.WaitUntilIdle());
    brenlink::LoseAnswers(0, 0, {});
    rows = dialog.Rows();
    ASSERT_EQ(rows.size(), kEmergencyGear);
    EXPECT_EQ(rows[5][kBatteryColumn], L"not read (no answer)");
    EXPECT_EQ(rows[5][kModeColumn], L"normal");
    EXPECT_EQ(rows[4][kBatteryColumn], L"100 %");

    // Without an installation file the report says what to do.
    c.ClearRecords();
    ASSERT_TRUE(dialog.Press(IDC_OPEN_REPORT));
    ASSERT_EQ(c.Boxes().size(), 1u);
    EXPECT_TRUE(StartsWith(c.Boxes()[0].text, L"The report is made from the log book")) << c.Boxes()[0].text.size();
    EXPECT_EQ(c.Boxes()[0].flags, static_cast<UINT>(MB_OK | MB_ICONINFORMATION));

    ASSERT_TRUE(dialog.Press(IDCANCEL));
    ASSERT_TRUE(dialog.WaitUntilClosed());
    for (const auto& row : window.Rows()) {
      if (row[static_cast<int>(GearColumn::kAddress)] == L"0") {
        EXPECT_EQ(row[static_cast<int>(GearColumn::kEmergency)],
                  L"normal \u00b7 no function result \u00b7 no duration result \u00b7 battery 100 %");
      }
    }
  });
}

TEST_F(EmergencyWindowTest, AStaggeredDurationTestRunsBothHalvesToTheirEndOnTheVirtualClock) {
  WorkGate gate;
  ConsoleHarness harness;
  harness.Run([&](ConsoleHarness& c) {
    InstallationDriver window(c);
    SearchAndOpen(c, window);
    EmergencyDialog dialog(window);
    ASSERT_TRUE(dialog.Open());
    ASSERT_EQ(dialog.Rows().size(), kEmergencyGear);
    c.ClearRecords();
    c.AnswerNextBox(IDYES);
    // Held once the first half's 3-hour tests are well under way, then again
    // while its batteries recharge (the day after).
    gate.HoldWhen(MinutesFromNow(90));
    ASSERT_TRUE(dialog.Press(IDC_DURATION_TEST));
    ASSERT_EQ(c.Boxes().size(), 1u);
    EXPECT_EQ(c.Boxes()[0].flags, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2));
    EXPECT_TRUE(StartsWith(c.Boxes()[0].text, L"Start a duration test of 12 emergency gear in 2 batches?"));

    // The first half (positions 1, 3, 5, ...) tests; the second waits.
    ASSERT_TRUE(gate.WaitUntilHeld());
    const std::wstring testing = dialog.WaitForProgress([](const std::wstring& text) {
      return StartsWith(text, L"Duration test: batch 1 of 2 testing");
    });
    EXPECT_TRUE(StartsWith(testing, L"Duration test: batch 1 of 2 testing, ")) << std::string(testing.begin(), testing.end());
    EXPECT_NE(testing.find(L" gear done, elapsed "), std::wstring::npos);
    auto rows = dialog.Rows();
    EXPECT_EQ(rows[0][kTestColumn], L"in batch 1 of 2");
    EXPECT_EQ(rows[1][kTestColumn], L"in batch 2 of 2");
    EXPECT_EQ(rows[10][kTestColumn], L"in batch 1 of 2");
    EXPECT_FALSE(dialog.Enabled(IDC_FUNCTION_TEST));
    EXPECT_TRUE(dialog.Enabled(IDC_STOP_TESTS));
    EXPECT_EQ(Held(0).mode, Reading<std::uint8_t>(kModeDurationTest));
    EXPECT_EQ(Held(1).mode, Reading<std::uint8_t>(kModeNormal)) << "neighbours are never tested at once";
    gate.HoldWhen(MinutesFromNow(6 * 60));
    ASSERT_TRUE(gate.WaitUntilHeld());
    const std::wstring charging = dialog.WaitForProgress([](const std::wstring& text) {
      return StartsWith(text, L"Duration test: recharging");
    });
    EXPECT_TRUE(StartsWith(charging, L"Duration test: recharging the batteries of batch 1 before batch 2 of 2, "))
        << std::string(charging.begin(), charging.end());
    gate.Release();

    ASSERT_TRUE(dialog.WaitUntilIdle());
    rows = dialog.Rows();
    for (unsigned address : {0u, 1u, 2u, 4u, 5u}) {
      EXPECT_TRUE(StartsWith(rows[address][kTestColumn], L"duration test passed, battery ")) << address;
    }
    for (unsigned address : {6u, 8u, 9u, 11u}) {
      EXPECT_TRUE(StartsWith(rows[address][kTestColumn], L"duration test passed, battery ")) << address;
    }
    EXPECT_TRUE(StartsWith(rows[3][kTestColumn], L"duration test failed, battery 40 min")) << "its battery empties early";
    EXPECT_TRUE(StartsWith(rows[7][kTestColumn], L"duration test failed")) << "its lamp has failed";
    EXPECT_TRUE(StartsWith(rows[10][kTestColumn], L"duration test not started")) << "it ignores START";
    EXPECT_NE(rows[7][kFailuresColumn].find(L"emergency lamp failure"), std::wstring::npos);
    EXPECT_EQ(rows[0][kModeColumn], L"normal");
    const std::wstring summary = dialog.Progress();
    EXPECT_TRUE(StartsWith(summary, L"Duration test of 12 gear in 2 batches: passed 0 to 2, 4 to 6, 8 to 9, 11; "
                                    L"failed 3, 7; not started 10."))
        << std::string(summary.begin(), summary.end());
    ASSERT_TRUE(dialog.Press(IDCANCEL));
    ASSERT_TRUE(dialog.WaitUntilClosed());
  });
}

TEST_F(EmergencyWindowTest, StopDuringATestSendsStopTestAndTheListSaysStopped) {
  WorkGate gate;
  ConsoleHarness harness;
  harness.Run([&](ConsoleHarness& c) {
    InstallationDriver window(c);
    SearchAndOpen(c, window);
    EmergencyDialog dialog(window);
    ASSERT_TRUE(dialog.Open());
    // Not staggered: every gear at once.
    window.OnUi([&] { ::CheckDlgButton(dialog.Window(), IDC_STAGGERED, BST_UNCHECKED); });
    c.AnswerNextBox(IDYES);
    gate.HoldWhen(MinutesFromNow(30));
    ASSERT_TRUE(dialog.Press(IDC_DURATION_TEST));
    ASSERT_TRUE(gate.WaitUntilHeld());
    ASSERT_TRUE(dialog.Press(IDC_STOP_TESTS));
    EXPECT_FALSE(dialog.Enabled(IDC_STOP_TESTS)) << "Stop is pressed once";
    gate.Release();
    ASSERT_TRUE(dialog.WaitUntilIdle());
    auto rows = dialog.Rows();
    // 3 fails only 40 minutes in, 11 waits for its battery: stopped too.
    for (unsigned address : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 8u, 9u, 11u}) {
      EXPECT_TRUE(StartsWith(rows[address][kTestColumn], L"duration test stopped")) << address;
      EXPECT_EQ(rows[address][kModeColumn], L"normal") << address;
      // The gear itself runs no test any more: STOP TEST reached it.
      EXPECT_EQ(Held(static_cast<std::uint8_t>(address)).mode, Reading<std::uint8_t>(kModeNormal)) << address;
    }
    EXPECT_TRUE(StartsWith(dialog.Progress(), L"Duration test of 12 gear: ")) << dialog.Progress().size();
    EXPECT_NE(dialog.Progress().find(L"cancelled: STOP TEST was sent to "), std::wstring::npos);

    // Esc during a run asks first; No leaves the tests running, Yes stops them and closes.
    c.AnswerNextBox(IDYES);
    gate.HoldWhen(MinutesFromNow(30));
    ASSERT_TRUE(dialog.Press(IDC_DURATION_TEST));
    ASSERT_TRUE(gate.WaitUntilHeld());
    c.ClearRecords();
    c.AnswerNextBox(IDNO);
    ASSERT_TRUE(dialog.Press(IDCANCEL));
    ASSERT_EQ(c.Boxes().size(), 1u);
    EXPECT_EQ(c.Boxes()[0].text,
              L"A duration test is running. Stop the tests (STOP TEST to every gear still testing) and close?");
    EXPECT_TRUE(dialog.Showing());
    EXPECT_TRUE(dialog.Enabled(IDC_STOP_TESTS)) << "still running";
    c.AnswerNextBox(IDYES);
    ASSERT_TRUE(dialog.Press(IDCANCEL));
    EXPECT_TRUE(dialog.Showing()) << "it closes once the bus is left clean";
    gate.Release();
    ASSERT_TRUE(dialog.WaitUntilClosed());
    ASSERT_TRUE(window.WaitUntilIdle());
    EXPECT_EQ(Held(0).mode, Reading<std::uint8_t>(kModeNormal));
  });
}

TEST_F(EmergencyWindowTest, EveryReadAndTestGoesIntoTheLogBookBesideTheInstallationFile) {
  const std::wstring path = TempPath(L"quendal-emergency-floor.json");
  const std::filesystem::path book = LogBookPathFor(std::filesystem::path(path));
  ::DeleteFileW(path.c_str());
  ::DeleteFileW(book.wstring().c_str());
  ConsoleHarness harness;
  harness.Run([&](ConsoleHarness& c) {
    InstallationDriver window(c);
    SearchAndOpen(c, window);
    Save(window, path);
    EmergencyDialog dialog(window);
    ASSERT_TRUE(dialog.Open());
    EXPECT_EQ(dialog.Progress(), L"12 emergency gear read on SIMEM001 chip 0x20. 12 records added to "
                                 L"quendal-emergency-floor.logbook.");
    ASSERT_TRUE(dialog.Press(IDC_FUNCTION_TEST));
    ASSERT_TRUE(dialog.WaitUntilIdle());
    auto rows = dialog.Rows();
    EXPECT_EQ(rows[0][kTestColumn], L"function test passed");
    EXPECT_TRUE(StartsWith(rows[7][kTestColumn], L"function test failed"));

    // The report of the last 12 months, written beside the file and opened.
    std::wstring opened;
    window.OnUi([&] {
      dialog.Object()->m_openDocument = [&](const std::wstring& report) {
        opened = report;
        return true;
      };
      dialog.Object()->m_today = [] { return std::string("2026-11-05"); };
    });
    ASSERT_TRUE(dialog.Press(IDC_OPEN_REPORT));
    const std::filesystem::path report =
        std::filesystem::path(path).parent_path() / L"quendal-emergency-floor-emergency-report-2026-11-05.html";
    EXPECT_EQ(opened, report.wstring());
    std::ifstream page(report, std::ios::binary);
    std::stringstream html;
    html << page.rdbuf();
    EXPECT_NE(html.str().find("2025-11-06"), std::string::npos) << "the period starts 12 months back";
    EXPECT_NE(html.str().find("log book intact: 24 records"), std::string::npos);
    ASSERT_TRUE(dialog.Press(IDCANCEL));
    ASSERT_TRUE(dialog.WaitUntilClosed());
    ::DeleteFileW(report.wstring().c_str());
  });

  const LogBookRead read = ReadLogBook(book);
  ASSERT_EQ(read.error, "");
  ASSERT_EQ(read.records.size(), 24u) << "12 status reads, then 12 function tests";
  EXPECT_TRUE(VerifyLogBook(book).intact);
  const std::string who = OperatorName();
  std::map<unsigned, LogRecord> tests;
  for (std::size_t index = 0; index < read.records.size(); ++index) {
    const LogRecord& record = read.records[index];
    EXPECT_EQ(record.who, who);
    EXPECT_EQ(record.bridge, std::optional<std::string>("SIMEM001"));
    EXPECT_EQ(record.chip, std::optional<std::uint8_t>(0x20));
    EXPECT_EQ(record.kind, index < kEmergencyGear ? LogKind::kStatus : LogKind::kFunctionTest) << index;
    if (record.kind == LogKind::kFunctionTest) tests[*record.shortAddress] = record;
  }
  ASSERT_EQ(tests.size(), kEmergencyGear);
  EXPECT_EQ(tests[0].outcome, std::optional<LogOutcome>(LogOutcome::kPassed));
  EXPECT_EQ(tests[0].failures, std::optional<std::vector<std::string>>(std::vector<std::string>{}));
  EXPECT_EQ(tests[0].identity, std::optional<std::string>("GTIN 4012345300010, number 0x0000000000011171"));
  EXPECT_EQ(tests[7].outcome, std::optional<LogOutcome>(LogOutcome::kFailed));
  ASSERT_TRUE(tests[7].failures);
  EXPECT_NE(std::find(tests[7].failures->begin(), tests[7].failures->end(), "emergency lamp failure"),
            tests[7].failures->end());
  EXPECT_EQ(tests[10].outcome, std::optional<LogOutcome>(LogOutcome::kNotStarted));
  ::DeleteFileW(path.c_str());
  ::DeleteFileW(book.wstring().c_str());
}

}  // namespace
}  // namespace quendal::testing
