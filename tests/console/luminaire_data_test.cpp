// The Luminaire data dialog and the gear list's D4i columns, driven as an
// operator would from the Installation window on a virtual floor of one D4i
// luminaire and one plain LED driver, on the virtual clock. What they show
// is checked against what the gear hold, a lost answer among them.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "GearTable.h"
#include "InstallationDlg.h"
#include "LuminaireDataDlg.h"
#include "WindowSettings.h"
#include "brenlink.h"
#include "brenlink_sim.h"
#include "console_harness.h"
#include "installation_driver.h"
#include "pause.h"
#include "settings_frames.h"
#include "virtual_installation.h"
#include "work_dialog.h"
#include "work_gate.h"

namespace quendal::testing {
namespace {

constexpr DWORD kDialogWorkLimitMs = 120000;
constexpr int kAddressColumn = static_cast<int>(GearColumn::kAddress);
constexpr int kEnergyColumn = static_cast<int>(GearColumn::kEnergy);
constexpr int kHoursColumn = static_cast<int>(GearColumn::kOperatingHours);
constexpr int kFailuresColumn = static_cast<int>(GearColumn::kFailureConditions);
// The dialog's list columns.
constexpr int kBankColumn = 0;
constexpr int kFieldColumn = 1;
constexpr int kValueColumn = 2;
constexpr int kUnitColumn = 3;
// Gear 0's queries (the selector bit set): where its answers are lost.
constexpr std::uint8_t kGear0Query = 0x01;

// Gear 0: a D4i luminaire, off and drawing nothing, so its energy stays as
// given while the test runs; gear 1: an LED driver without memory banks.
const std::string kFloor = R"({"bridges": [{"model": "Brennik-B", "serial": "D4I-0001", "chips": [{"address": 32, "gear": [
  {"shortAddress": 0, "level": 0, "d4i": {
     "luminaire": {"gtin": 4012345000017, "year": 24, "week": 11, "inputPower": 42, "colour": "RAL 9006"},
     "fullPowerWatts": 40, "standbyPowerWatts": 0, "energyScale": 0, "activeEnergyWh": 12345,
     "operatingSeconds": 4442400, "failures": {"thermalDerating": true, "openCircuit": true},
     "lightCelsius": null}},
  {"shortAddress": 1, "level": 254}
]}]}]})";

// The Luminaire data dialog opened from the window, and what it shows.
class LuminaireDialog : public WorkDialog<CLuminaireDataDlg> {
 public:
  // Idle: Refresh is on again once the work has ended.
  explicit LuminaireDialog(InstallationDriver& window)
      : WorkDialog(window, IDC_LUMINAIRE_REFRESH, kDialogWorkLimitMs) {}

  // Luminaire data... for the selected gear; waits for the dialog (and, unless told not to, its first read).
  bool Open(unsigned shortAddress, bool waitForRead = true) {
    if (!window_.Press(IDC_LUMINAIRE_DATA)) return false;
    return Shown(window_.WaitForDialog(L"Luminaire data " + std::to_wstring(shortAddress)), waitForRead);
  }
  std::wstring Status() { return Text(IDC_LUMINAIRE_STATUS); }
  // The list's lines: field (or bank, for a whole bank's line) -> {value, unit}.
  std::map<std::wstring, std::pair<std::wstring, std::wstring>> Fields() {
    std::map<std::wstring, std::pair<std::wstring, std::wstring>> fields;
    window_.OnUi([&] {
      CLuminaireDataDlg* dialog = Object();
      if (!dialog) return;
      for (int item = 0; item < dialog->m_fieldList.GetItemCount(); ++item) {
        std::wstring field = dialog->m_fieldList.GetItemText(item, kFieldColumn);
        if (field.empty()) field = dialog->m_fieldList.GetItemText(item, kBankColumn);
        fields[field] = {dialog->m_fieldList.GetItemText(item, kValueColumn),
                         dialog->m_fieldList.GetItemText(item, kUnitColumn)};
      }
    });
    return fields;
  }
  // Selects the line of that field, as a click would.
  bool Choose(const std::wstring& field) {
    bool found = false;
    window_.OnUi([&] {
      CLuminaireDataDlg* dialog = Object();
      for (int item = 0; dialog && item < dialog->m_fieldList.GetItemCount(); ++item) {
        if (dialog->m_fieldList.GetItemText(item, kFieldColumn) != field) continue;
        dialog->m_fieldList.SetItemState(item, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        found = true;
      }
    });
    return found;
  }
  void TypeValue(const std::wstring& text) { SetText(IDC_LUMINAIRE_VALUE, text); }
  std::wstring Value() { return Text(IDC_LUMINAIRE_VALUE); }
};

std::wstring ClipboardText() {
  std::wstring text;
  if (!::OpenClipboard(nullptr)) return L"(the clipboard would not open)";
  if (HANDLE data = ::GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* at = static_cast<const wchar_t*>(::GlobalLock(data))) {
      text = at;
      ::GlobalUnlock(data);
    }
  }
  ::CloseClipboard();
  return text;
}

struct LuminaireDataTest : ::testing::Test {
  void SetUp() override {
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kInstallationSettingsKey);
    ASSERT_EQ(UseVirtualInstallation(kFloor), "");
  }
  void TearDown() override {
    brenlink::LoseAnswers(0, 0, {});
    SetPauseFunction({});
  }
  static void OpenAndRead(ConsoleHarness& c, InstallationDriver& window) { OpenWindowAndRead(c, window, {L"0", L"1"}); }
  // The D4i cells of each gear: energy, hours, failures.
  static std::map<std::wstring, std::vector<std::wstring>> D4iCells(InstallationDriver& window) {
    std::map<std::wstring, std::vector<std::wstring>> cells;
    for (const auto& row : window.Rows()) {
      cells[row[kAddressColumn]] = {row[kEnergyColumn], row[kHoursColumn], row[kFailuresColumn]};
    }
    return cells;
  }
  static std::string Csv(InstallationDriver& window) {
    std::string csv;
    window.OnUi([&] {
      auto* dialog = dynamic_cast<CInstallationDlg*>(CWnd::FromHandlePermanent(window.Window()));
      if (dialog) csv = CsvOf(dialog->m_rows);
    });
    return csv;
  }
};

TEST_F(LuminaireDataTest, TheLinesReadFillsTheD4iColumnsAndALostAnswerReadsAsNotRead) {
  ConsoleHarness harness;
  harness.Run([&](ConsoleHarness& c) {
    InstallationDriver window(c);
    OpenAndRead(c, window);
    // Before any luminaire data is read the columns are blank.
    EXPECT_EQ(D4iCells(window)[L"0"], (std::vector<std::wstring>{L"", L"", L""}));

    ASSERT_TRUE(window.Work(IDC_READ_LUMINAIRES));
    EXPECT_EQ(window.Status(), L"Luminaire data read of 2 of 2 gear on D4I-0001 chip 0x20: 1 with D4i banks.");
    auto cells = D4iCells(window);
    // 4442400 s is 1234 hours; the gear without banks shows nothing at all.
    EXPECT_EQ(cells[L"0"], (std::vector<std::wstring>{L"12.345 kWh", L"1234 h", L"thermal derating, open circuit"}));
    EXPECT_EQ(cells[L"1"], (std::vector<std::wstring>{L"", L"", L""}));
    const std::string csv = Csv(window);
    EXPECT_NE(csv.find(",Energy,Operating hours,Failure conditions\r\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find(",12.345 kWh,1234 h,\"thermal derating, open circuit\"\r\n"), std::string::npos) << csv;

    // Every memory answer of the luminaire lost: its banks are not read, never "not present" or empty.
    brenlink::LoseAnswers(0, 0, [](std::uint8_t address, std::uint8_t data) {
      return address == kGear0Query && data == kQueryReadMemoryLocation;
    });
    ASSERT_TRUE(window.Work(IDC_READ_LUMINAIRES));
    brenlink::LoseAnswers(0, 0, {});
    cells = D4iCells(window);
    EXPECT_EQ(cells[L"0"], (std::vector<std::wstring>{L"not read", L"not read", L"not read"}));
    EXPECT_EQ(cells[L"1"], (std::vector<std::wstring>{L"", L"", L""}));
  });
}

TEST_F(LuminaireDataTest, TheDialogListsTheBanksInWordsWritesBank1AndCopiesCsv) {
  ConsoleHarness harness;
  harness.Run([&](ConsoleHarness& c) {
    InstallationDriver window(c);
    OpenAndRead(c, window);
    ASSERT_TRUE(window.Select(0));
    LuminaireDialog dialog(window);
    ASSERT_TRUE(dialog.Open(0));
    EXPECT_EQ(dialog.Status(), L"Read: 7 of the banks are in the gear.");
    auto fields = dialog.Fields();
    using Shown = std::pair<std::wstring, std::wstring>;
    EXPECT_EQ(fields[L"luminaire GTIN"], Shown(L"4012345000017", L""));
    EXPECT_EQ(fields[L"nominal input power"], Shown(L"42", L"W"));
    EXPECT_EQ(fields[L"input power at minimum dim level"], Shown(L"value unknown", L""));
    EXPECT_EQ(fields[L"luminaire colour"], Shown(L"\"RAL 9006\"", L""));
    EXPECT_EQ(fields[L"active energy"], Shown(L"12345", L"Wh"));
    EXPECT_EQ(fields[L"thermal derating"], Shown(L"1", L""));
    EXPECT_EQ(fields[L"light source temperature"], Shown(L"not implemented", L""));

    // A writable field takes its value into the box; a value it cannot hold is refused before anything is sent.
    ASSERT_TRUE(dialog.Choose(L"nominal input power"));
    EXPECT_EQ(dialog.Value(), L"42");
    dialog.TypeValue(L"forty");
    c.ClearRecords();
    ASSERT_TRUE(dialog.Press(IDC_LUMINAIRE_WRITE));
    ASSERT_EQ(c.Boxes().size(), 1u);
    EXPECT_EQ(c.Boxes()[0].text, L"The nominal input power must be a whole number; \"forty\" cannot be written.\r\n\r\n"
                                 L"Nothing was sent to the gear.");
    dialog.TypeValue(L"55");
    ASSERT_TRUE(dialog.Press(IDC_LUMINAIRE_WRITE));
    ASSERT_TRUE(dialog.WaitUntilIdle());
    EXPECT_EQ(dialog.Status(), L"The nominal input power: written and read back. Read: 7 of the banks are in the gear.");
    EXPECT_EQ(dialog.Fields()[L"nominal input power"], Shown(L"55", L"W"));
    // A read-only field offers nothing to write.
    ASSERT_TRUE(dialog.Choose(L"active energy"));
    EXPECT_FALSE(dialog.Enabled(IDC_LUMINAIRE_WRITE));

    // A lost answer on Refresh: the luminaire's banks say "not read", with why.
    brenlink::LoseAnswers(0, 0, [](std::uint8_t address, std::uint8_t data) {
      return address == kGear0Query && data == kQueryReadMemoryLocation;
    });
    ASSERT_TRUE(dialog.Press(IDC_LUMINAIRE_REFRESH));
    ASSERT_TRUE(dialog.WaitUntilIdle());
    brenlink::LoseAnswers(0, 0, {});
    fields = dialog.Fields();
    EXPECT_EQ(fields.size(), 7u) << "one line per bank";
    EXPECT_EQ(dialog.Status(), L"Read: 0 of the banks are in the gear; 7 could not be read.");
    EXPECT_EQ(fields[L"202 active energy"].first.rfind(L"not read", 0), 0u) << fields[L"202 active energy"].first;

    ASSERT_TRUE(dialog.Press(IDC_LUMINAIRE_REFRESH));
    ASSERT_TRUE(dialog.WaitUntilIdle());
    ASSERT_TRUE(dialog.Press(IDC_LUMINAIRE_COPY));
    EXPECT_EQ(dialog.Status(), L"The list is on the clipboard as CSV.");
    const std::wstring csv = ClipboardText();
    EXPECT_EQ(csv.rfind(L"Bank,Field,Value,Unit\r\n1 luminaire data,luminaire GTIN,4012345000017,\r\n", 0), 0u) << csv.substr(0, 80);
    EXPECT_NE(csv.find(L"\r\n1 luminaire data,luminaire colour,\"\"\"RAL 9006\"\"\",\r\n"), std::wstring::npos);
    EXPECT_NE(csv.find(L"\r\n202 active energy,active energy,12345,Wh\r\n"), std::wstring::npos);

    // What the dialog read last goes to the gear's row.
    ASSERT_TRUE(dialog.Press(IDCANCEL));
    ASSERT_TRUE(dialog.WaitUntilClosed());
    EXPECT_EQ(D4iCells(window)[L"0"], (std::vector<std::wstring>{L"12.345 kWh", L"1234 h", L"thermal derating, open circuit"}));
  });
}

TEST_F(LuminaireDataTest, CloseDuringTheReadAsksAndClosesOnceTheBusIsLeft) {
  WorkGate gate;
  ConsoleHarness harness;
  harness.Run([&](ConsoleHarness& c) {
    InstallationDriver window(c);
    OpenAndRead(c, window);
    ASSERT_TRUE(window.Select(0));
    gate.Arm();
    LuminaireDialog dialog(window);
    ASSERT_TRUE(dialog.Open(0, false));
    ASSERT_TRUE(gate.WaitUntilHeld());
    // The dialog answers while the bus work is held, and asks before it stops the work.
    EXPECT_TRUE(dialog.Enabled(IDC_LUMINAIRE_STOP));
    c.ClearRecords();
    c.AnswerNextBox(IDNO);
    ASSERT_TRUE(dialog.Press(IDCANCEL));
    ASSERT_EQ(c.Boxes().size(), 1u);
    EXPECT_EQ(c.Boxes()[0].flags, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
    EXPECT_TRUE(dialog.Showing());
    c.AnswerNextBox(IDYES);
    ASSERT_TRUE(dialog.Press(IDCANCEL));
    EXPECT_EQ(dialog.Status(),
              L"Closing: the work stops after its current frame and leaves the bus clean, then the dialog closes.");
    EXPECT_TRUE(dialog.Showing());
    gate.Release();
    ASSERT_TRUE(dialog.WaitUntilClosed());
    // Nothing half read went to the row, and the bus takes the next work.
    EXPECT_EQ(D4iCells(window)[L"0"], (std::vector<std::wstring>{L"", L"", L""}));
    ASSERT_TRUE(window.Work(IDC_READ_LUMINAIRES));
    EXPECT_EQ(D4iCells(window)[L"0"][0], L"12.345 kWh");
  });
}

}  // namespace
}  // namespace quendal::testing
