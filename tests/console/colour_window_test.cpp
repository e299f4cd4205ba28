// The colour of every type in the Settings dialog's Colour..., driven as an
// operator would from the Installation window on a virtual floor of colour
// gear (every type with known primaries; xy alone without them) and a plain
// LED driver, on the virtual clock. What it shows and writes is checked
// against what the gear hold, a lost answer among them.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "GearSettingsDlg.h"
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
constexpr std::uint8_t kGear0Query = 0x01;  // short address 0, a query (selector bit)
constexpr int kPowerOn = static_cast<int>(CGearColourDlg::Target::kPowerOn);
constexpr int kSystemFailure = static_cast<int>(CGearColourDlg::Target::kSystemFailure);
constexpr int kFirstScene = static_cast<int>(CGearColourDlg::Target::kFirstScene);

// Gear 0 has every type, its primaries known (their triangle is its gamut);
// gear 1 has xy alone; gear 2 no colour at all.
const std::string kFloor = R"({"bridges": [{"model": "Brennik-B", "serial": "DT8-0001", "chips": [{"address": 32, "gear": [
  {"shortAddress": 0, "deviceTypes": [6, 8], "scenes": {"1": 100, "2": 150},
   "colourTemperature": {"physicalCoolest": 153, "physicalWarmest": 370},
   "colour": {"types": ["xy", "tc", "primaryN", "rgbwaf"], "rgbwafChannels": 4,
              "primaries": [{"x": 45000, "y": 20000, "ty": 800}, {"x": 19000, "y": 46000, "ty": 1600},
                            {"x": 10000, "y": 5000}],
              "actual": {"xy": [21000, 22000]},
              "powerOn": {"primaryN": [100, 200, 300]},
              "systemFailure": {"rgbwaf": [254, 0, 10, 20], "control": 79},
              "scenes": {"2": {"xy": [20000, 21000]}}}},
  {"shortAddress": 1, "deviceTypes": [6, 8], "colour": {"types": ["xy"]}},
  {"shortAddress": 2, "level": 254}
]}]}]})";

// The Colour dialog, opened from a gear's Settings.
class ColourDialog : public WorkDialog<CGearColourDlg> {
 public:
  explicit ColourDialog(InstallationDriver& window) : WorkDialog(window, IDC_COLOUR_REFRESH, kDialogWorkLimitMs) {}
  ~ColourDialog() {
    // A test that stops early leaves neither dialog open behind it.
    window_.OnUi([&] {
      if (::IsWindow(Window())) ::PostMessageW(Window(), WM_COMMAND, IDCANCEL, 0);
    });
    WaitUntilClosed();
    window_.OnUi([&] {
      if (::IsWindow(settings_)) ::PostMessageW(settings_, WM_COMMAND, IDCANCEL, 0);
    });
    WaitUntil([&] { return !Exists(settings_); });
  }

  // Settings of the gear, then Colour...; waits for its read unless told not to.
  // `beforeColour` runs once the Settings dialog shows, before Colour... is pressed.
  bool Open(unsigned shortAddress, bool waitForRead = true, const std::function<void()>& beforeColour = {}) {
    if (!window_.Select(shortAddress) || !window_.Press(IDC_SETTINGS)) return false;
    settings_ = window_.WaitForDialog(L"Settings of gear " + std::to_wstring(shortAddress));
    if (!settings_) return false;
    if (beforeColour) beforeColour();
    window_.OnUi([&] { ::PostMessageW(::GetDlgItem(settings_, IDC_COLOURS), BM_CLICK, 0, 0); });
    return Shown(window_.WaitForDialog(L"Colour of gear " + std::to_wstring(shortAddress)), waitForRead);
  }
  // Enter with the focus in that field, as the keyboard gives it.
  void Enter(int id) {
    window_.OnUi([&] {
      ::SetFocus(::GetDlgItem(Window(), id));
      ::SendMessageW(Window(), WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    });
  }
  // Picks an item of a drop-down list as the user does: the dialog is told.
  void Choose(int id, int item) {
    window_.OnUi([&] {
      HWND box = ::GetDlgItem(Window(), id);
      ::SendMessageW(box, CB_SETCURSEL, static_cast<WPARAM>(item), 0);
      ::SendMessageW(Window(), WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(box));
    });
  }
  // Picks the type named so in the Type box.
  bool ChooseType(const std::wstring& name) {
    int found = -1;
    window_.OnUi([&] {
      found = static_cast<int>(::SendDlgItemMessageW(Window(), IDC_COLOUR_TYPE, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                                     reinterpret_cast<LPARAM>(name.c_str())));
    });
    if (found < 0) return false;
    Choose(IDC_COLOUR_TYPE, found);
    return true;
  }
  std::vector<std::wstring> Values(int count) {
    std::vector<std::wstring> values;
    for (int slot = 0; slot < count; ++slot) values.push_back(Text(IDC_COLOUR_VALUE_FIRST + slot));
    return values;
  }
  // The system's colour dialog answers `chosen`.
  void ChooseColourWillGive(COLORREF chosen) {
    window_.OnUi([&] {
      Object()->m_chooseColour = [chosen](HWND, COLORREF) -> std::optional<COLORREF> { return chosen; };
    });
  }

 private:
  HWND settings_ = nullptr;
};

struct ColourWindowTest : ::testing::Test {
  void SetUp() override {
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kInstallationSettingsKey);
    ASSERT_EQ(UseVirtualInstallation(kFloor), "");
  }
  void TearDown() override {
    brenlink::LoseAnswers(0, 0, {});
    SetPauseFunction({});
  }
  static void OpenAndRead(ConsoleHarness& c, InstallationDriver& window) {
    OpenWindowAndRead(c, window, {L"0", L"1", L"2"});
  }
  // The gear's stored colour as the installation holds it.
  static nlohmann::json Held(unsigned shortAddress, const char* which) {
    for (const auto& gear : nlohmann::json::parse(brenlink::ChipGearJson(0, 0))) {
      if (gear.value("shortAddress", -1) == static_cast<int>(shortAddress)) return gear["colour"][which];
    }
    return {};
  }
};

TEST_F(ColourWindowTest, EveryTypeIsShownAsHeldAndAPickedColourIsClippedToThePrimariesAndWritten) {
  ConsoleHarness harness;
  harness.Run([&](ConsoleHarness& c) {
    InstallationDriver window(c);
    OpenAndRead(c, window);
    ColourDialog dialog(window);
    ASSERT_TRUE(dialog.Open(0));
    EXPECT_EQ(dialog.Text(IDC_COLOUR_FEATURES),
              L"Colour types: xy, colour temperature, 3 primaries, RGBWAF (4 channels). Colour temperature from 2703 K "
              L"to 6536 K (physically 2703 K to 6536 K). The picker keeps to the triangle of its primaries.");
    // Each place holds its colour in its own type, the fields filled from it.
    EXPECT_EQ(dialog.Text(IDC_COLOUR_HELD), L"The gear holds: primaries 100, 200, 300");
    EXPECT_EQ(dialog.Values(3), (std::vector<std::wstring>{L"100", L"200", L"300"}));
    dialog.Choose(IDC_COLOUR_WHERE, kSystemFailure);
    EXPECT_EQ(dialog.Text(IDC_COLOUR_HELD),
              L"The gear holds: RGBWAF red 254, green 0, blue 10, white 20, control 0x4F");
    EXPECT_EQ(dialog.Values(5), (std::vector<std::wstring>{L"254", L"0", L"10", L"20", L"79"}));
    dialog.Choose(IDC_COLOUR_WHERE, kFirstScene + 2);
    EXPECT_EQ(dialog.Text(IDC_COLOUR_HELD), L"The gear holds: x 0.3052, y 0.3204");
    dialog.Choose(IDC_COLOUR_WHERE, kFirstScene + 1);
    EXPECT_EQ(dialog.Text(IDC_COLOUR_HELD), L"The gear holds: not set");

    // A deep blue lies beyond the gear's bluest primary: the picker gives that primary's corner.
    dialog.Choose(IDC_COLOUR_WHERE, kPowerOn);
    ASSERT_TRUE(dialog.ChooseType(L"xy"));
    dialog.ChooseColourWillGive(RGB(0, 0, 255));
    ASSERT_TRUE(dialog.Press(IDC_COLOUR_PICK));
    EXPECT_EQ(dialog.Values(2), (std::vector<std::wstring>{L"0.1526", L"0.0763"}));
    EXPECT_EQ(dialog.Text(IDC_COLOUR_STATUS).rfind(L"The chosen colour lies outside what the gear can make", 0), 0u);
    ASSERT_TRUE(dialog.Press(IDC_COLOUR_SET));
    ASSERT_TRUE(dialog.WaitUntilIdle());
    EXPECT_EQ(dialog.Text(IDC_COLOUR_STATUS),
              L"Power-on colour: set and read back (the gear holds x 0.1526, y 0.0763). ");
    // The fields' four decimals in the gear's steps of 1/65536: 0.1526 and 0.0763.
    EXPECT_EQ(Held(0, "powerOn"), nlohmann::json({{"xy", {10001, 5000}}})) << Held(0, "powerOn").dump();
    EXPECT_EQ(dialog.Text(IDC_COLOUR_HELD), L"The gear holds: x 0.1526, y 0.0763");

    // A value out of range is refused before anything is sent; a colour temperature past the gear's limits too.
    ASSERT_TRUE(dialog.ChooseType(L"Colour temperature"));
    dialog.SetText(IDC_COLOUR_VALUE_FIRST, L"9000");
    c.ClearRecords();
    ASSERT_TRUE(dialog.Press(IDC_COLOUR_SET));
    ASSERT_EQ(c.Boxes().size(), 1u);
    EXPECT_EQ(c.Boxes()[0].text, L"The colour temperature must lie from 2703 K to 6536 K (the gear's physical limits); "
                                 L"9000 K does not.\r\n\r\nNothing was sent to the gear.");
    EXPECT_EQ(Held(0, "powerOn"), nlohmann::json({{"xy", {10001, 5000}}}));

    // Every colour value's answer lost: what the gear holds is not read, and says so.
    brenlink::LoseAnswers(0, 0, [](std::uint8_t address, std::uint8_t data) {
      return address == kGear0Query && data == kColourQueryColourValue;
    });
    ASSERT_TRUE(dialog.Press(IDC_COLOUR_REFRESH));
    ASSERT_TRUE(dialog.WaitUntilIdle());
    brenlink::LoseAnswers(0, 0, {});
    const std::wstring held = dialog.Text(IDC_COLOUR_HELD);
    EXPECT_EQ(held.rfind(L"The gear holds: not read (", 0), 0u) << std::string(held.begin(), held.end());
  });
}

TEST_F(ColourWindowTest, WithoutKnownPrimariesThePickerKeepsToTheSpectrumLocusAndPlainGearHaveNoColour) {
  ConsoleHarness harness;
  harness.Run([&](ConsoleHarness& c) {
    InstallationDriver window(c);
    OpenAndRead(c, window);
    {
      ColourDialog dialog(window);
      ASSERT_TRUE(dialog.Open(1));
      EXPECT_EQ(dialog.Text(IDC_COLOUR_FEATURES),
                L"Colour types: xy. Its primaries are not known: the picker keeps to the spectrum locus.");
      // sRGB red lies well within the locus: its coordinates as they are.
      dialog.ChooseColourWillGive(RGB(255, 0, 0));
      ASSERT_TRUE(dialog.Press(IDC_COLOUR_PICK));
      EXPECT_EQ(dialog.Values(2), (std::vector<std::wstring>{L"0.6401", L"0.3300"}));
      ASSERT_TRUE(dialog.Press(IDC_COLOUR_SET));
      ASSERT_TRUE(dialog.WaitUntilIdle());
      EXPECT_EQ(Held(1, "powerOn"), nlohmann::json({{"xy", {41950, 21627}}})) << Held(1, "powerOn").dump();
    }
    ColourDialog plain(window);
    ASSERT_TRUE(plain.Open(2));
    EXPECT_EQ(plain.Text(IDC_COLOUR_FEATURES),
              L"Colour types not read (no answer): the gear has no colour control (device type 8), or its answer was lost.");
    EXPECT_FALSE(plain.Enabled(IDC_COLOUR_SET));
  });
}

TEST_F(ColourWindowTest, TcsPhysicalLimitsAreWrittenInKelvinAndRefusedBeforeAnythingIsSentOutOfRangeOrCrossed) {
  ConsoleHarness harness;
  harness.Run([&](ConsoleHarness& c) {
    InstallationDriver window(c);
    OpenAndRead(c, window);
    ColourDialog dialog(window);
    ASSERT_TRUE(dialog.Open(0));
    // Gear 0's colour temperature as the installation holds it.
    const auto tc = [] {
      for (const auto& gear : nlohmann::json::parse(brenlink::ChipGearJson(0, 0))) {
        if (gear.value("shortAddress", -1) == 0) return gear.value("colourTemperature", nlohmann::json::object());
      }
      return nlohmann::json::object();
    };
    const auto physical = [&] {
      const nlohmann::json held = tc();
      return std::pair{held.value("physicalCoolest", 0), held.value("physicalWarmest", 0)};
    };
    // 153 and 370 mirek, as the gear holds them.
    EXPECT_EQ(dialog.Text(IDC_COLOUR_PHYSICAL_COOLEST), L"6536");
    EXPECT_EQ(dialog.Text(IDC_COLOUR_PHYSICAL_WARMEST), L"2703");
    ASSERT_TRUE(dialog.Press(IDC_COLOUR_PHYSICAL_SET));
    EXPECT_EQ(dialog.Text(IDC_COLOUR_STATUS), L"The gear holds those physical limits already: nothing was sent.");

    const struct {
      const wchar_t* coolest;
      const wchar_t* warmest;
      const wchar_t* box;
    } refused[] = {
        {L"15", L"2703", L"Physical coolest limit must be a colour temperature from 16 K to 99999 K; \"15\" is not"},
        {L"6536", L"0", L"Physical warmest limit must be a colour temperature from 16 K to 99999 K; \"0\" is not"},
        {L"warm", L"2703", L"Physical coolest limit must be a colour temperature from 16 K to 99999 K; \"warm\" is not"},
        {L"2000", L"2703",
         L"The physical coolest limit (2000 K) must not be warmer than the physical warmest limit (2703 K)"},
    };
    for (const auto& each : refused) {
      dialog.SetText(IDC_COLOUR_PHYSICAL_COOLEST, each.coolest);
      dialog.SetText(IDC_COLOUR_PHYSICAL_WARMEST, each.warmest);
      c.ClearRecords();
      ASSERT_TRUE(dialog.Press(IDC_COLOUR_PHYSICAL_SET));
      ASSERT_EQ(c.Boxes().size(), 1u) << std::wstring(each.coolest).size();
      EXPECT_EQ(c.Boxes()[0].text, std::wstring(each.box) + L".\r\n\r\nNothing was sent to the gear.");
      EXPECT_EQ(physical(), (std::pair{153, 370}));
    }

    // Both written, warmest and coolest widened, each read back and told;
    // Enter in a limit's field sets the limits, not the colour.
    dialog.SetText(IDC_COLOUR_PHYSICAL_COOLEST, L"8000");
    dialog.SetText(IDC_COLOUR_PHYSICAL_WARMEST, L"2500");
    c.ClearRecords();
    dialog.Enter(IDC_COLOUR_PHYSICAL_WARMEST);
    ASSERT_TRUE(dialog.WaitUntilIdle());
    EXPECT_TRUE(c.Boxes().empty());
    EXPECT_EQ(physical(), (std::pair{125, 400}));
    EXPECT_EQ(dialog.Text(IDC_COLOUR_STATUS),
              L"Physical warmest limit: set and read back (the gear holds 2500 K). "
              L"Physical coolest limit: set and read back (the gear holds 8000 K). ");
    // A colour temperature now goes as far as the new limits.
    ASSERT_TRUE(dialog.ChooseType(L"Colour temperature"));
    dialog.SetText(IDC_COLOUR_VALUE_FIRST, L"7500");
    ASSERT_TRUE(dialog.Press(IDC_COLOUR_SET));
    ASSERT_TRUE(dialog.WaitUntilIdle());
    EXPECT_TRUE(c.Boxes().empty());
    EXPECT_EQ(tc().value("powerOn", 0), 133) << tc().dump();
  });
}

TEST_F(ColourWindowTest, CloseDuringTheReadAsksAndClosesOnceTheWorkHasStopped) {
  WorkGate gate;
  ConsoleHarness harness;
  harness.Run([&](ConsoleHarness& c) {
    InstallationDriver window(c);
    OpenAndRead(c, window);
    ColourDialog dialog(window);
    ASSERT_TRUE(dialog.Open(0, false, [&] { gate.Arm(); }));
    ASSERT_TRUE(gate.WaitUntilHeld());
    c.ClearRecords();
    c.AnswerNextBox(IDNO);
    ASSERT_TRUE(dialog.Press(IDCANCEL));
    ASSERT_EQ(c.Boxes().size(), 1u);
    EXPECT_EQ(c.Boxes()[0].flags, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
    EXPECT_TRUE(dialog.Showing()) << "No keeps the dialog and its work";
    c.AnswerNextBox(IDYES);
    ASSERT_TRUE(dialog.Press(IDCANCEL));
    EXPECT_TRUE(dialog.Showing()) << "closes only once the work has stopped";
    gate.Release();
    ASSERT_TRUE(dialog.WaitUntilClosed());
    bool bound = true;
    window.OnUi([&] { bound = dialog.Object() != nullptr; });
    EXPECT_FALSE(bound) << "the dialog's object outlived its window";
  });
}

// The Settings dialog that Colour... is opened from closes the same way,
// without asking: its writing stops after its frame, then it closes.
TEST_F(ColourWindowTest, SettingsCloseDuringApplyClosesOnceTheWorkHasStoppedAndTheBusIsLeftClean) {
  WorkGate gate;
  ConsoleHarness harness;
  harness.Run([&](ConsoleHarness& c) {
    InstallationDriver window(c);
    OpenAndRead(c, window);
    ASSERT_TRUE(window.Select(2));
    ASSERT_TRUE(window.Press(IDC_SETTINGS));
    const HWND settings = window.WaitForDialog(L"Settings of gear 2");
    ASSERT_NE(settings, nullptr);
    const auto showing = [&] {
      bool shown = false;
      window.OnUi([&] { shown = ::IsWindow(settings); });
      return shown;
    };
    window.OnUi([&] { ::SetDlgItemTextW(settings, IDC_MAX_LEVEL, L"200"); });
    gate.Arm();
    window.OnUi([&] { ::PostMessageW(::GetDlgItem(settings, IDC_APPLY), BM_CLICK, 0, 0); });
    ASSERT_TRUE(gate.WaitUntilHeld());
    c.ClearRecords();
    window.OnUi([&] { ::PostMessageW(settings, WM_COMMAND, IDCANCEL, 0); });
    window.OnUi([] {});
    EXPECT_TRUE(c.Boxes().empty());
    EXPECT_TRUE(showing()) << "closes only once the work has stopped";
    gate.Release();
    const DWORD start = ::GetTickCount();
    while (showing() && ::GetTickCount() - start < kDialogWorkLimitMs) ::Sleep(kDialogPollMs);
    ASSERT_FALSE(showing());
    // The next work on the line finds every gear: no frame was left half sent.
    ASSERT_TRUE(window.Work(IDC_READ_INSTALLATION));
    EXPECT_EQ(window.Column(static_cast<int>(GearColumn::kAddress)), (std::vector<std::wstring>{L"0", L"1", L"2"}));
  });
}

}  // namespace
}  // namespace quendal::testing
