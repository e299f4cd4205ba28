// The Installation window, driven as an operator would on the virtual
// installation, on its virtual clock: opened from the console's system
// menu, its buttons, its dialogs and the system's save dialog are the real
// ones. What the window says is checked against what the gear hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "GearTable.h"
#include "InstallationText.h"
#include "WindowSettings.h"
#include "brenlink.h"
#include "brenlink_sim.h"
#include "gear_settings.h"
#include "installation_file.h"
#include "commissioning_frames.h"
#include "console_harness.h"
#include "installation_driver.h"
#include "pause.h"
#include "timelines.h"
#include "virtual_installation.h"
#include "utf8.h"

namespace quendal::testing {
namespace {

constexpr int kAddressColumn = static_cast<int>(GearColumn::kAddress);
constexpr int kLineColumn = static_cast<int>(GearColumn::kLine);
constexpr int kLabelColumn = static_cast<int>(GearColumn::kLabel);
constexpr int kLevelColumn = static_cast<int>(GearColumn::kLevel);
constexpr int kStatusColumn = static_cast<int>(GearColumn::kStatus);
constexpr int kEmergencyColumn = static_cast<int>(GearColumn::kEmergency);
constexpr int kGroupsColumn = static_cast<int>(GearColumn::kGroups);
constexpr int kRandomAddressColumn = static_cast<int>(GearColumn::kRandomAddress);
constexpr DWORD kGateLimitMs = 60000;

std::string Example(const std::string& name) {
  std::ifstream file(std::string(QUENDAL_EXAMPLES) + name, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Short addresses of the gear that have one, sorted, as the installation holds them.
std::vector<unsigned> AddressesOnTheBus() {
  std::vector<unsigned> addresses;
  for (const brenlink::GearState& gear : brenlink::ChipGear(0, 0)) {
    if (gear.shortAddress) addresses.push_back(*gear.shortAddress);
  }
  std::sort(addresses.begin(), addresses.end());
  return addresses;
}

// Each listed gear's Random address shows what that gear holds now (the
// final check of addressing has new gear draw anew).
void ExpectRandomAddressesAsTheGearHold(InstallationDriver& window) {
  std::map<std::wstring, std::wstring> held;
  for (const brenlink::GearState& gear : brenlink::ChipGear(0, 0)) {
    if (!gear.shortAddress) continue;
    wchar_t text[16] = {};
    std::swprintf(text, std::size(text), L"0x%06lX", gear.randomAddress);
    held[std::to_wstring(*gear.shortAddress)] = text;
  }
  const auto addresses = window.Column(kAddressColumn);
  const auto randoms = window.Column(kRandomAddressColumn);
  ASSERT_EQ(addresses.size(), randoms.size());
  for (std::size_t row = 0; row < addresses.size(); ++row) {
    EXPECT_EQ(randoms[row], held[addresses[row]]) << "the row of gear " << addresses[row];
  }
}

std::vector<std::wstring> Numbers(const std::vector<unsigned>& numbers) {
  std::vector<std::wstring> texts;
  for (unsigned number : numbers) texts.push_back(std::to_wstring(number));
  return texts;
}

bool StartsWith(const std::wstring& text, const std::wstring& start) { return text.rfind(start, 0) == 0; }

// The first quotation ("...") in the README after `marker`, its line breaks
// read as spaces and its closing "..." left out; "" when there is none.
std::wstring ReadmeQuoteAfter(const std::string& marker) {
  std::ifstream file(QUENDAL_README, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  const std::string readme = text.str();
  const std::size_t at = readme.find(marker);
  const std::size_t open = at == std::string::npos ? at : readme.find("(\"", at);
  const std::size_t close = open == std::string::npos ? open : readme.find('"', open + 2);
  if (close == std::string::npos) return {};
  std::string quote;
  for (std::size_t i = open + 2; i < close; ++i) {
    if (readme[i] == '\n') {
      while (i + 1 < close && readme[i + 1] == ' ') ++i;
      quote += ' ';
    } else {
      quote += readme[i];
    }
  }
  const std::string ellipsis = "...";
  if (quote.size() >= ellipsis.size() && quote.compare(quote.size() - ellipsis.size(), ellipsis.size(), ellipsis) == 0) {
    quote.erase(quote.size() - ellipsis.size());
  }
  return std::wstring(quote.begin(), quote.end());
}

// Holds the work on its thread, once, at the first pause at which `ready`
// holds, until the test lets it go: a point halfway through a piece of work
// that the test can act at, on every run the same.
class WorkGate {
 public:
  explicit WorkGate(std::function<bool()> ready)
      : ready_(std::move(ready)),
        held_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
        released_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    SetPauseFunction([this](unsigned milliseconds) {
      brenlink::AdvanceVirtualClock(milliseconds);
      if (!holding_ && ready_()) {
        holding_ = true;
        ::SetEvent(held_);
        ::WaitForSingleObject(released_, kGateLimitMs);
      }
    });
  }
  WorkGate(const WorkGate&) = delete;
  WorkGate& operator=(const WorkGate&) = delete;
  ~WorkGate() {
    Release();
    SetPauseFunction([](unsigned milliseconds) { brenlink::AdvanceVirtualClock(milliseconds); });
    ::CloseHandle(held_);
    ::CloseHandle(released_);
  }
  bool WaitUntilHeld() { return ::WaitForSingleObject(held_, kGateLimitMs) == WAIT_OBJECT_0; }
  void Release() { ::SetEvent(released_); }

 private:
  std::function<bool()> ready_;
  HANDLE held_;
  HANDLE released_;
  bool holding_ = false;  // the worker's thread alone reads and writes it
};

std::function<bool()> AddressedAtLeast(std::size_t count) {
  return [count] { return AddressesOnTheBus().size() >= count; };
}

struct InstallationWindowTest : ::testing::Test {
  // Every test opens the window as on a first start: nothing kept from another.
  void SetUp() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, kInstallationSettingsKey); }
  void Install(const std::string& example) { ASSERT_EQ(UseVirtualInstallation(Example(example)), ""); }
  void TearDown() override { SetPauseFunction({}); }

  static void SearchAndOpen(ConsoleHarness& c, InstallationDriver& window) {
    ASSERT_TRUE(c.Click(IDC_SEARCH));
    ASSERT_TRUE(window.Open()) << "no Installation window after the system menu's item";
  }
  static void ReadInstallation(InstallationDriver& window, bool full) {
    window.OnUi([&] {
      ::CheckDlgButton(window.Window(), IDC_READ_FULL, full ? BST_CHECKED : BST_UNCHECKED);
    });
    ASSERT_TRUE(window.Work(IDC_READ_INSTALLATION));
  }
};

TEST_F(InstallationWindowTest, OpensFromTheSystemMenuForTheChosenBridgeAndChip) {
  Install("new-floor-64.json");
  ConsoleHarness harness;
  harness.Run([](ConsoleHarness& c) {
    // The item stands last in the system menu, below a separator.
    c.OnUi([&] {
      HMENU menu = ::GetSystemMenu(c.Window(), FALSE);
      const int count = ::GetMenuItemCount(menu);
      ASSERT_GE(count, 2);
      EXPECT_TRUE(::GetMenuState(menu, static_cast<UINT>(count - 2), MF_BYPOSITION) & MF_SEPARATOR);
      EXPECT_EQ(::GetMenuItemID(menu, count - 1), static_cast<UINT>(IDM_INSTALLATION));
      wchar_t text[64] = {};
      ::GetMenuStringW(menu, static_cast<UINT>(count - 1), text, 64, MF_BYPOSITION);
      EXPECT_EQ(std::wstring(text), L"&Installation...");
    });

    // Before Search there is no bridge to work on: the console says what to choose.
    c.OnUi([&] { ::PostMessageW(c.Window(), WM_SYSCOMMAND, IDM_INSTALLATION, 0); });
    c.Settle();
    ASSERT_EQ(c.Boxes().size(), 1u);
    EXPECT_EQ(c.Boxes()[0].text, L"No Dimmora is selected. Please choose a bridge in the Brennik list.");

    InstallationDriver window(c);
    SearchAndOpen(c, window);
    c.OnUi([&] {
      wchar_t caption[256] = {};
      ::GetWindowTextW(window.Window(), caption, 256);
      EXPECT_EQ(std::wstring(caption), L"Installation \u2013 Brennik-B SN: SIM00064, I2C-Address 20 (8bit: 40)");
      // Modal: the console waits while the window is open.
      EXPECT_FALSE(::IsWindowEnabled(c.Window()));
    });
    EXPECT_TRUE(window.Rows().empty());
    EXPECT_FALSE(window.Enabled(IDC_STOP_WORK));
    EXPECT_FALSE(window.Enabled(IDC_IDENTIFY));

    ASSERT_TRUE(window.Press(IDCANCEL));
    EXPECT_FALSE(window.Showing());
    EXPECT_TRUE(c.Enabled(IDC_SEARCH));
  });
}

TEST_F(InstallationWindowTest, AddressingTheNewFloorFillsTheListAsGearAreFound) {
  Install("new-floor-64.json");
  WorkGate gate(AddressedAtLeast(16));
  ConsoleHarness harness;
  harness.Run([&](ConsoleHarness& c) {
    InstallationDriver window(c);
    SearchAndOpen(c, window);
    ASSERT_TRUE(window.Press(IDC_ADDRESS_NEW));

    // Halfway: the window answers, says what runs, and lists each gear found
    // with the short address it has just taken.
    ASSERT_TRUE(gate.WaitUntilHeld());
    EXPECT_TRUE(StartsWith(window.Status(), L"Addressing new gear: ")) << window.Status();
    EXPECT_TRUE(window.Enabled(IDC_STOP_WORK));
    EXPECT_FALSE(window.Enabled(IDC_READ_INSTALLATION));
    const auto found = window.Column(kStatusColumn);
    EXPECT_GE(found.size(), 15u);
    EXPECT_TRUE(std::all_of(found.begin(), found.end(), [](auto& s) { return s == L"newly addressed"; }));
    std::vector<unsigned> soFar(found.size());
    for (unsigned address = 0; address < soFar.size(); ++address) soFar[address] = address;
    EXPECT_EQ(window.Column(kAddressColumn), Numbers(soFar));
    gate.Release();

    ASSERT_TRUE(window.WaitUntilIdle());
    std::vector<unsigned> all(64);
    for (unsigned address = 0; address < 64; ++address) all[address] = address;
    EXPECT_EQ(AddressesOnTheBus(), all);
    EXPECT_EQ(window.Column(kAddressColumn), Numbers(all));
    EXPECT_EQ(window.Status(), L"64 new gear addressed: 0 to 63");
    EXPECT_TRUE(window.Enabled(IDC_EXPORT));
    ExpectRandomAddressesAsTheGearHold(window);
  });
}

TEST_F(InstallationWindowTest, CancellingHalfwayLeavesATrueSummaryAndABusToGoOnWith) {
  Install("new-floor-64.json");
  WorkGate gate(AddressedAtLeast(32));
  ConsoleHarness harness;
  harness.Run([&](ConsoleHarness& c) {
    InstallationDriver window(c);
    SearchAndOpen(c, window);
    ASSERT_TRUE(window.Press(IDC_ADDRESS_NEW));
    ASSERT_TRUE(gate.WaitUntilHeld());
    ASSERT_TRUE(window.Press(IDC_STOP_WORK));
    EXPECT_FALSE(window.Enabled(IDC_STOP_WORK)) << "Cancel stays on after it was pressed";
    gate.Release();
    ASSERT_TRUE(window.WaitUntilIdle());

    const std::vector<unsigned> addressed = AddressesOnTheBus();
    ASSERT_GE(addressed.size(), 32u);
    ASSERT_LT(addressed.size(), 64u);
    std::vector<std::uint8_t> bytes(addressed.begin(), addressed.end());
    EXPECT_EQ(window.Status(), L"Addressing cancelled; the bus is left clean. " + std::to_wstring(addressed.size()) +
                                   L" new gear addressed: " + AddressRuns(bytes));
    EXPECT_EQ(window.Column(kAddressColumn), Numbers(addressed));
    ExpectRandomAddressesAsTheGearHold(window);

    // The rest follow on a second run, and nobody is addressed twice.
    ASSERT_TRUE(window.Work(IDC_ADDRESS_NEW));
    EXPECT_EQ(AddressesOnTheBus().size(), 64u);
    EXPECT_EQ(window.Column(kAddressColumn).size(), 64u);
    ExpectRandomAddressesAsTheGearHold(window);
    const auto unique = AddressesOnTheBus();
    EXPECT_EQ(std::adjacent_find(unique.begin(), unique.end()), unique.end());
  });
}

TEST_F(InstallationWindowTest, ClosingWhileWorkRunsClosesOnceTheWorkHasStopped) {
  Install("new-floor-64.json");
  WorkGate gate(AddressedAtLeast(8));
  ConsoleHarness harness;
  harness.Run([&](ConsoleHarness& c) {
    InstallationDriver window(c);
    SearchAndOpen(c, window);
    ASSERT_TRUE(window.Press(IDC_ADDRESS_NEW));
    ASSERT_TRUE(gate.WaitUntilHeld());
    ASSERT_TRUE(window.Press(IDCANCEL));
    // The work is in the middle of a frame: the window waits for it.
    EXPECT_TRUE(window.Showing());
    EXPECT_TRUE(StartsWith(window.Status(), L"Closing: ")) << window.Status();
    gate.Release();
    for (int wait = 0; wait < 1000 && window.Showing(); ++wait) ::Sleep(10);
    EXPECT_FALSE(window.Showing());
    EXPECT_TRUE(c.Enabled(IDC_SEARCH));
  });
  // Stopped between gear: every gear it addressed has an address of its own.
  const auto addressed = AddressesOnTheBus();
  EXPECT_GE(addressed.size(), 8u);
  EXPECT_LT(addressed.size(), 64u);
  EXPECT_EQ(std::adjacent_find(addressed.begin(), addressed.end()), addressed.end());
}

TEST_F(InstallationWindowTest, CheckAndRepairGivesTheDuplicateANewAddress) {
  Install("half-addressed-floor.json");
  ConsoleHarness harness;
  harness.Run([&](ConsoleHarness& c) {
    InstallationDriver window(c);
    SearchAndOpen(c, window);
    ReadInstallation(window, false);
    const auto rows = window.Rows();
    auto at4 = std::find_if(rows.begin(), rows.end(), [](auto& row) { return row[kAddressColumn] == L"4"; });
    ASSERT_NE(at4, rows.end());
    EXPECT_EQ((*at4)[kStatusColumn], L"several gear share this address");

    ASSERT_TRUE(window.Work(IDC_CHECK_REPAIR));
    // The eight old gear now answer at eight addresses.
    const auto addresses = AddressesOnTheBus();
    EXPECT_EQ(addresses.size(), 8u);
    EXPECT_EQ(std::adjacent_find(addresses.begin(), addresses.end()), addresses.end());
    const std::vector<unsigned> held = {0, 1, 2, 3, 4, 6, 7};
    const auto given = std::find_if(addresses.begin(), addresses.end(), [&](unsigned a) {
      return std::find(held.begin(), held.end(), a) == held.end();
    });
    ASSERT_NE(given, addresses.end());
    // Eight addresses answer once the repair is done (4 among them, once);
    // the gear that kept 4 is not new there, the one given a free address is.
    const std::wstring moved = std::to_wstring(*given);
    EXPECT_EQ(window.Status(), L"8 short addresses answer; 1 duplicate at 4 repaired; 2 gear shared short address 4, now at " +
                                   AddressRuns({4, static_cast<std::uint8_t>(*given)}) +
                                   L"; gear without a short address answer: use Address new gear");
    EXPECT_EQ(window.Rows().size(), 8u);
    for (const auto& row : window.Rows()) {
      EXPECT_EQ(row[kStatusColumn] == L"newly addressed", row[kAddressColumn] == moved) << "at " << std::string(row[kAddressColumn].begin(), row[kAddressColumn].end());
    }
    // The README quotes the start of this summary.
    const std::wstring quoted = ReadmeQuoteAfter("On a floor that was commissioned before");
    ASSERT_FALSE(quoted.empty());
    EXPECT_TRUE(StartsWith(window.Status(), quoted)) << "the README quotes \"" << std::string(quoted.begin(), quoted.end())
                                                      << "...\"";
    EXPECT_EQ(window.Column(kAddressColumn), Numbers(addresses));
  });
}

// Two gear that draw the same random address at every RANDOMISE and whose
// alike answers read as one clean byte: neither Check and repair nor Address
// new gear can tell them apart. The window names their address and why, calls
// nothing repaired, and lists the address as shared.
TEST_F(InstallationWindowTest, APairThatCannotBeToldApartIsNamedNotRepaired) {
  const auto twin = [](unsigned identification, const std::string& more) {
    return R"({"fixedRandomAddress": "0x400000", "identity": {"identificationNumber": )" +
           std::to_string(identification) + "}" + more + "}";
  };
  struct Case {
    const char* work;
    int button;
    std::string gear;
  };
  const Case cases[] = {
      {"check and repair", IDC_CHECK_REPAIR,
       twin(8193, R"(, "shortAddress": 3)") + R"(, {"shortAddress": 1}, )" + twin(8194, R"(, "shortAddress": 3)")},
      {"address new gear", IDC_ADDRESS_NEW, twin(4097, "") + ", {}, " + twin(4098, "") + ", {}"},
  };
  for (const Case& each : cases) {
    SCOPED_TRACE(each.work);
    ASSERT_EQ(UseVirtualInstallation(R"({"seed": 1, "bridges": [{"model": "Brennik-B", "serial": "T1", "chips": [)"
                                     R"({"address": 32, "faults": {"collisionsAsCleanByte": 1}, "gear": [)" +
                                     each.gear + "]}]}]}"),
              "");
    ConsoleHarness harness;
    harness.Run([&](ConsoleHarness& c) {
      InstallationDriver window(c);
      SearchAndOpen(c, window);
      ASSERT_TRUE(window.Work(each.button));
      // The address the pair holds: the one the bus has twice.
      const auto held = AddressesOnTheBus();
      ASSERT_EQ(held.size(), each.button == IDC_CHECK_REPAIR ? 3u : 4u);
      const auto twice = std::adjacent_find(held.begin(), held.end());
      ASSERT_NE(twice, held.end());
      const std::wstring shared = std::to_wstring(*twice);
      const std::wstring status = window.Status();
      const std::string words(status.begin(), status.end());
      EXPECT_EQ(status.find(L"repaired"), std::wstring::npos) << words;
      EXPECT_NE(status.find(L"; still held by several gear: " + shared + L";"), std::wstring::npos) << words;
      EXPECT_NE(status.find(L"; short address " + shared +
                            L" not settled: gear that kept drawing the same random address 0x400000 share it"),
                std::wstring::npos)
          << words;
      // One row for each address held, the shared one marked as such.
      std::map<std::wstring, std::wstring> statusAt;
      for (const auto& row : window.Rows()) statusAt[row[kAddressColumn]] += row[kStatusColumn];
      EXPECT_EQ(statusAt.size(), held.size() - 1);
      EXPECT_EQ(statusAt[shared], L"several gear share this address");
    });
  }
}

TEST_F(InstallationWindowTest, ChangeAddressMovesToAFreeAddressAndSwapsTwo) {
  Install("half-addressed-floor.json");
  ConsoleHarness harness;
  harness.Run([&](ConsoleHarness& c) {
    InstallationDriver window(c);
    SearchAndOpen(c, window);
    ReadInstallation(window, true);

    struct Case {
      unsigned from;
      bool swap;
      unsigned to;
      std::wstring summary;
    };
    const Case cases[] = {
        {7, false, 20, L"Gear 7 moved to short address 20"},
        {0, true, 1, L"Gear at 0 and 1 swapped"},
    };
    for (const Case& change : cases) {
      SCOPED_TRACE(change.summary);
      // A swap is offered with every other listed gear, never with itself.
      std::vector<std::wstring> others;
      for (const std::wstring& address : window.Column(kAddressColumn)) {
        if (!address.empty() && address != std::to_wstring(change.from)) others.push_back(address);
      }
      ASSERT_TRUE(window.Select(change.from));
      ASSERT_TRUE(window.Press(IDC_CHANGE_ADDRESS));
      HWND dialog = window.WaitForDialog(L"Change address");
      ASSERT_NE(dialog, nullptr);
      window.OnUi([&] {
        const int choice = change.swap ? IDC_SWAP : IDC_MOVE;
        ::SendDlgItemMessageW(dialog, choice, BM_CLICK, 0, 0);
        HWND targets = ::GetDlgItem(dialog, IDC_TARGET_ADDRESS);
        if (change.swap) {
          std::vector<std::wstring> offered;
          const auto count = ::SendMessageW(targets, CB_GETCOUNT, 0, 0);
          for (LRESULT item = 0; item < count; ++item) {
            wchar_t text[8] = {};
            ::SendMessageW(targets, CB_GETLBTEXT, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(text));
            offered.push_back(text);
          }
          EXPECT_EQ(offered, others);
        }
        const std::wstring target = std::to_wstring(change.to);
        ::SendMessageW(targets, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(target.c_str()));
        ::PostMessageW(dialog, WM_COMMAND, IDOK, 0);
      });
      ASSERT_TRUE(window.WaitUntilIdle());
      EXPECT_EQ(window.Status(), change.summary);
    }
    // Gear 0 was at 254 and gear 1 at 200.
    EXPECT_EQ(brenlink::GearActualLevel(0, 0, 0), 200);
    EXPECT_EQ(brenlink::GearActualLevel(0, 0, 1), 254);
    const auto addresses = AddressesOnTheBus();
    EXPECT_EQ(std::count(addresses.begin(), addresses.end(), 7u), 0);
    EXPECT_EQ(std::count(addresses.begin(), addresses.end(), 20u), 1);
    const auto listed = window.Column(kAddressColumn);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), L"7"), 0);
    EXPECT_EQ(std::count(listed.begin(), listed.end(), L"20"), 1);
  });
}

TEST_F(InstallationWindowTest, GroupsAreReadChangedWithCheckBoxesAndReadBack) {
  Install("half-addressed-floor.json");
  ConsoleHarness harness;
  harness.Run([&](ConsoleHarness& c) {
    InstallationDriver window(c);
    SearchAndOpen(c, window);
    // A quick read knows no groups: the window reads them before it asks.
    ReadInstallation(window, false);
    ASSERT_TRUE(window.Select(6));
    ASSERT_TRUE(window.Press(IDC_GROUPS));
    HWND dialog = window.WaitForDialog(L"Groups");
    ASSERT_NE(dialog, nullptr);
    window.OnUi([&] {
      for (int group = 0; group < 16; ++group) {
        EXPECT_EQ(::IsDlgButtonChecked(dialog, IDC_GROUP_FIRST + group), group == 2 ? BST_CHECKED : BST_UNCHECKED)
            << "group " << group;
      }
      ::SendDlgItemMessageW(dialog, IDC_GROUP_FIRST + 2, BM_CLICK, 0, 0);
      ::SendDlgItemMessageW(dialog, IDC_GROUP_FIRST + 5, BM_CLICK, 0, 0);
      ::SendDlgItemMessageW(dialog, IDC_GROUP_FIRST + 15, BM_CLICK, 0, 0);
      ::PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    });
    ASSERT_TRUE(window.WaitUntilIdle());
    EXPECT_EQ(window.Status(), L"Gear 6 is in groups 5, 15");

    // What a new full read finds on the gear.
    ReadInstallation(window, true);
    const auto rows = window.Rows();
    auto at6 = std::find_if(rows.begin(), rows.end(), [](auto& row) { return row[kAddressColumn] == L"6"; });
    ASSERT_NE(at6, rows.end());
    EXPECT_EQ((*at6)[kGroupsColumn], L"5, 15");
  });
}

TEST_F(InstallationWindowTest, ExportWritesTheListAsCsvThroughTheSaveDialog) {
  Install("half-addressed-floor.json");
  wchar_t folder[MAX_PATH] = {};
  ::GetTempPathW(MAX_PATH, folder);
  const std::wstring path = std::wstring(folder) + L"quendal-export-test.csv";
  ::DeleteFileW(path.c_str());
  ConsoleHarness harness;
  harness.Run([&](ConsoleHarness& c) {
    InstallationDriver window(c);
    SearchAndOpen(c, window);
    ReadInstallation(window, true);
    ASSERT_TRUE(window.Press(IDC_EXPORT));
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
    for (int wait = 0; wait < 500 && !StartsWith(window.Status(), L"Exported"); ++wait) ::Sleep(10);
    const auto rows = window.Rows();
    EXPECT_EQ(window.Status(), L"Exported " + std::to_wstring(rows.size()) + L" rows to " + path + L".");

    std::ifstream file(std::filesystem::path(path), std::ios::binary);
    ASSERT_TRUE(file) << "nothing written";
    std::stringstream text;
    text << file.rdbuf();
    std::string expected =
        "Address,Line,Label,Status,Emergency,File,Device type,Level,Groups,Random address,GTIN,Serial,Firmware,"
        "Colour temperature,Energy,Operating hours,Failure conditions\r\n";
    for (const auto& row : rows) {
      std::string line;
      for (const auto& cell : row) {
        std::string field(cell.begin(), cell.end());  // the cells are plain ASCII here
        if (field.find_first_of(",\"") != std::string::npos) field = "\"" + field + "\"";
        line += (line.empty() ? "" : ",") + field;
      }
      expected += line + "\r\n";
    }
    EXPECT_EQ(text.str(), expected);
  });
  ::DeleteFileW(path.c_str());
}

TEST_F(InstallationWindowTest, ReaddressAllAsksFirstAndOnlyYesChangesAddresses) {
  Install("half-addressed-floor.json");
  ConsoleHarness harness;
  harness.Run([&](ConsoleHarness& c) {
    InstallationDriver window(c);
    SearchAndOpen(c, window);
    const auto before = AddressesOnTheBus();
    const std::wstring status = window.Status();

    c.AnswerNextBox(IDNO);
    ASSERT_TRUE(window.Work(IDC_READDRESS_ALL));
    ASSERT_EQ(c.Boxes().size(), 1u);
    EXPECT_EQ(c.Boxes()[0].flags, static_cast<UINT>(MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2));
    EXPECT_NE(c.Boxes()[0].text.find(L"Every short address on the bus will change"), std::wstring::npos);
    EXPECT_EQ(AddressesOnTheBus(), before);
    EXPECT_EQ(window.Status(), status);

    c.AnswerNextBox(IDYES);
    ASSERT_TRUE(window.Work(IDC_READDRESS_ALL));
    std::vector<unsigned> all(12);
    for (unsigned address = 0; address < all.size(); ++address) all[address] = address;
    EXPECT_EQ(AddressesOnTheBus(), all);
    EXPECT_EQ(window.Column(kAddressColumn), Numbers(all));
    // Two new gear had picked the same random address: told apart in the same run.
    EXPECT_TRUE(StartsWith(window.Status(), L"12 gear addressed anew: 0 to 11; 2 gear had picked random address"))
        << window.Status();
    ExpectRandomAddressesAsTheGearHold(window);
  });
}

TEST_F(InstallationWindowTest, ReaddressingAllLeavesOnlyTheNewAddressesInTheList) {
  // Three gear, one of them high up: readdressed, they take 0 to 2, and the
  // row of 40 read before must go.
  ASSERT_EQ(UseVirtualInstallation(R"({"bridges": [{"model": "Brennik-B", "serial": "SIM00040", "chips": [
      {"address": "0x20", "gear": [{"shortAddress": 0}, {"shortAddress": 40}, {"shortAddress": 1}]}]}]})"),
            "");
  ConsoleHarness harness;
  harness.Run([&](ConsoleHarness& c) {
    InstallationDriver window(c);
    SearchAndOpen(c, window);
    ReadInstallation(window, false);
    ASSERT_EQ(window.Column(kAddressColumn), Numbers({0, 1, 40}));
    c.AnswerNextBox(IDYES);
    ASSERT_TRUE(window.Work(IDC_READDRESS_ALL));
    EXPECT_EQ(AddressesOnTheBus(), (std::vector<unsigned>{0, 1, 2}));
    EXPECT_EQ(window.Column(kAddressColumn), Numbers({0, 1, 2}));
    EXPECT_EQ(window.Status(), L"3 gear addressed anew: 0 to 2");
    ExpectRandomAddressesAsTheGearHold(window);
  });
}

TEST_F(InstallationWindowTest, EnterInTheListNeverClosesTheWindow) {
  Install("new-floor-64.json");
  WorkGate gate(AddressedAtLeast(4));
  ConsoleHarness harness;
  harness.Run([&](ConsoleHarness& c) {
    InstallationDriver window(c);
    SearchAndOpen(c, window);
    auto enterInTheList = [&] {
      window.OnUi([&] { ::SetFocus(::GetDlgItem(window.Window(), IDC_GEAR_LIST)); });
      c.PressKey(VK_RETURN);
    };
    ASSERT_TRUE(window.Press(IDC_ADDRESS_NEW));
    ASSERT_TRUE(gate.WaitUntilHeld());
    enterInTheList();  // while the work runs
    EXPECT_TRUE(window.Showing());
    EXPECT_TRUE(window.Enabled(IDC_STOP_WORK)) << "the work goes on";
    gate.Release();
    ASSERT_TRUE(window.WaitUntilIdle());
    EXPECT_EQ(window.Status(), L"64 new gear addressed: 0 to 63");
    enterInTheList();  // and with the work done
    EXPECT_TRUE(window.Showing());
    EXPECT_EQ(window.Status(), L"64 new gear addressed: 0 to 63");
  });
}

TEST_F(InstallationWindowTest, AGearWithNoFreeAddressIsListedOnceHoweverOftenAddressingRuns) {
  // Every short address taken, and one new gear.
  std::string gear;
  for (int address = 0; address < 64; ++address) gear += R"({"shortAddress": )" + std::to_string(address) + "}, ";
  ASSERT_EQ(UseVirtualInstallation(R"({"bridges": [{"model": "Brennik-B", "serial": "SIM00065", "chips": [
      {"address": "0x20", "gear": [)" + gear + R"({"comment": "new"}]}]}]})"),
            "");
  ConsoleHarness harness;
  harness.Run([&](ConsoleHarness& c) {
    InstallationDriver window(c);
    SearchAndOpen(c, window);
    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      c.ClearRecords();
      ASSERT_TRUE(window.Work(IDC_ADDRESS_NEW));
      const auto statuses = window.Column(kStatusColumn);
      EXPECT_EQ(std::count(statuses.begin(), statuses.end(), L"no short address: none was free"), 1);
    }
  });
}

// A stop while addressing: the summary tells what the gear hold, read back
// from the bus, after a link failure as after a cancel; and gear that held
// their addresses before are never called newly addressed.
TEST_F(InstallationWindowTest, ALinkFailureJustAfterAGearTookItsAddressStillNamesThatGear) {
  Install("new-floor-64.json");
  // The first pause after gear 0 holds its address: the link fails at the
  // next operation, so that gear never confirms it.
  std::atomic<bool> failed{false};
  SetPauseFunction([&](unsigned milliseconds) {
    brenlink::AdvanceVirtualClock(milliseconds);
    if (!failed && !AddressesOnTheBus().empty()) {
      failed = true;
      brenlink::ThrowInNextOperation();
    }
  });
  ConsoleHarness harness;
  harness.Run([&](ConsoleHarness& c) {
    InstallationDriver window(c);
    SearchAndOpen(c, window);
    c.ClearRecords();
    ASSERT_TRUE(window.Work(IDC_ADDRESS_NEW));
    ASSERT_TRUE(failed);
    ASSERT_EQ(c.Boxes().size(), 1u) << "the failure has its box";
    EXPECT_EQ(c.Boxes()[0].flags, static_cast<UINT>(MB_OK | MB_ICONERROR));
    const auto addressed = AddressesOnTheBus();
    ASSERT_FALSE(addressed.empty());
    std::vector<std::uint8_t> bytes(addressed.begin(), addressed.end());
    const std::wstring status = window.Status();
    EXPECT_TRUE(StartsWith(status, L"Addressing stopped: ")) << status;
    // What the bus holds, read back: the gear that holds its address alone
    // is named, and not also called unsettled.
    const std::wstring told = L". " + std::to_wstring(addressed.size()) + L" new gear addressed: " + AddressRuns(bytes);
    const std::size_t at = status.find(told);
    EXPECT_TRUE(at != std::wstring::npos && at + told.size() == status.size()) << status;
    EXPECT_EQ(window.Column(kAddressColumn), Numbers(addressed));
  });
}

TEST_F(InstallationWindowTest, ACancelDuringTheScanCallsNoGearNewlyAddressed) {
  Install("half-addressed-floor.json");
  // Held in the middle of the scan of short addresses: after some pauses of
  // the addressing's own (not of the console's bus scan).
  std::atomic<bool> armed{false};
  int pauses = 0;  // the work's thread alone
  constexpr int kPausesIntoTheScan = 40;
  WorkGate gate([&] { return armed && ++pauses >= kPausesIntoTheScan; });
  ConsoleHarness harness;
  harness.Run([&](ConsoleHarness& c) {
    InstallationDriver window(c);
    SearchAndOpen(c, window);
    const auto before = AddressesOnTheBus();
    armed = true;
    ASSERT_TRUE(window.Press(IDC_ADDRESS_NEW));
    ASSERT_TRUE(gate.WaitUntilHeld());
    for (int wait = 0; wait < 200 && !StartsWith(window.Status(), L"Addressing new gear: asking short addresses"); ++wait) ::Sleep(10);
    EXPECT_TRUE(StartsWith(window.Status(), L"Addressing new gear: asking short addresses")) << window.Status();
    ASSERT_TRUE(window.Press(IDC_STOP_WORK));
    gate.Release();
    ASSERT_TRUE(window.WaitUntilIdle());

    EXPECT_EQ(AddressesOnTheBus(), before);
    EXPECT_EQ(window.Status(), L"Addressing cancelled; the bus is left clean. No new gear addressed");
    for (const std::wstring& status : window.Column(kStatusColumn)) EXPECT_NE(status, L"newly addressed");
  });
}

TEST_F(InstallationWindowTest, AHeaderClickSortsByThatColumnAndASecondTurnsTheOrder) {
  Install("half-addressed-floor.json");
  ConsoleHarness harness;
  harness.Run([&](ConsoleHarness& c) {
    InstallationDriver window(c);
    SearchAndOpen(c, window);
    ReadInstallation(window, true);
    auto levels = [&] {
      std::vector<int> numbers;
      for (const auto& cell : window.Column(kLevelColumn)) numbers.push_back(cell.empty() ? 999 : std::stoi(cell));
      return numbers;
    };
    window.ClickHeader(kLevelColumn);
    auto ascending = levels();
    EXPECT_TRUE(std::is_sorted(ascending.begin(), ascending.end()));
    window.ClickHeader(kLevelColumn);
    auto descending = levels();
    EXPECT_TRUE(std::is_sorted(descending.rbegin(), descending.rend()));
    // From another column's order, the Address header sorts rising, and a
    // second click on it falling.
    const std::vector<std::wstring> rising = Numbers({0, 1, 2, 3, 4, 6, 7});
    window.ClickHeader(kAddressColumn);
    EXPECT_EQ(window.Column(kAddressColumn), rising);
    window.ClickHeader(kAddressColumn);
    EXPECT_EQ(window.Column(kAddressColumn), std::vector<std::wstring>(rising.rbegin(), rising.rend()));
  });
}

TEST_F(InstallationWindowTest, ALinkFailureSaysWhatFailed) {
  Install("half-addressed-floor.json");
  ConsoleHarness harness;
  harness.Run([&](ConsoleHarness& c) {
    InstallationDriver window(c);
    SearchAndOpen(c, window);
    brenlink::RemoveBridge(0);
    c.ClearRecords();
    ASSERT_TRUE(window.Work(IDC_READ_INSTALLATION));
    ASSERT_EQ(c.Boxes().size(), 1u);
    EXPECT_EQ(c.Boxes()[0].caption, L"Installation");
    EXPECT_EQ(c.Boxes()[0].flags, static_cast<UINT>(MB_OK | MB_ICONERROR));
    EXPECT_NE(c.Boxes()[0].text.find(L"(status 0x"), std::wstring::npos) << c.Boxes()[0].text;
    EXPECT_TRUE(StartsWith(window.Status(), L"Reading stopped: ")) << window.Status();
  });
}

TEST_F(InstallationWindowTest, TheListAndButtonsFollowTheWindowsSize) {
  Install("half-addressed-floor.json");
  ConsoleHarness harness;
  harness.Run([&](ConsoleHarness& c) {
    InstallationDriver window(c);
    SearchAndOpen(c, window);
    window.OnUi([&] {
      HWND list = ::GetDlgItem(window.Window(), IDC_GEAR_LIST);
      HWND close = ::GetDlgItem(window.Window(), IDCANCEL);
      RECT listBefore{}, closeBefore{}, frame{};
      ::GetWindowRect(list, &listBefore);
      ::GetWindowRect(close, &closeBefore);
      ::GetWindowRect(window.Window(), &frame);
      constexpr int kWider = -60, kTaller = 80;  // narrower: the window opens nearly as wide as the test screen
      ::SetWindowPos(window.Window(), nullptr, 0, 0, frame.right - frame.left + kWider,
                     frame.bottom - frame.top + kTaller, SWP_NOMOVE | SWP_NOZORDER);
      RECT listAfter{}, closeAfter{}, moved{};
      ::GetWindowRect(list, &listAfter);
      ::GetWindowRect(close, &closeAfter);
      ::GetWindowRect(window.Window(), &moved);
      const int grownX = (moved.right - moved.left) - (frame.right - frame.left);
      const int grownY = (moved.bottom - moved.top) - (frame.bottom - frame.top);
      EXPECT_EQ(grownX, kWider);
      EXPECT_EQ(listAfter.right - listAfter.left, listBefore.right - listBefore.left + grownX);
      EXPECT_EQ(listAfter.bottom - listAfter.top, listBefore.bottom - listBefore.top + grownY);
      EXPECT_EQ(closeAfter.left - moved.left, closeBefore.left - frame.left + grownX);
      EXPECT_EQ(closeAfter.top - moved.top, closeBefore.top - frame.top + grownY);
    });
  });
}

TEST_F(InstallationWindowTest, ButtonLabelsLeaveRoomForAWiderFont) {
  // A label must still fit with its margins when the system's font draws it
  // a fifth wider than here (another UI font, a larger text setting).
  constexpr double kWiderFont = 1.2;
  constexpr int kMarginEachSide = 4;  // pixels between the button's edge and its label
  Install("half-addressed-floor.json");
  ConsoleHarness harness;
  harness.Run([&](ConsoleHarness& c) {
    InstallationDriver window(c);
    SearchAndOpen(c, window);
    window.OnUi([&] {
      for (int id : {IDC_READ_INSTALLATION, IDC_READ_FULL, IDC_ADDRESS_NEW, IDC_READDRESS_ALL, IDC_CHECK_REPAIR,
                     IDC_IDENTIFY, IDC_SETTINGS, IDC_CHANGE_ADDRESS, IDC_GROUPS, IDC_WALK, IDC_EMERGENCY, IDC_SAVE_FILE,
                     IDC_COMPARE_FILE, IDC_RESTORE_FILE, IDC_REPLACE_GEAR, IDC_EXPORT, IDC_STOP_WORK, IDCANCEL}) {
        HWND button = ::GetDlgItem(window.Window(), id);
        ASSERT_NE(button, nullptr) << id;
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
        const double needed = text.cx * kWiderFont + box + 2 * kMarginEachSide;
        EXPECT_LE(needed, inside.right - inside.left)
            << std::string(label, label + std::wcslen(label)) << ": text " << text.cx << " px";
      }
    });
  });
}

// The list's column widths and the width of its inside, and each cell's text
// width in the list's font (headings too), as the operator sees them.
struct ListLooks {
  std::vector<int> widths;
  int inside = 0;
  std::vector<int> widestText;  // per column: heading or widest cell
};
ListLooks LooksOf(InstallationDriver& window) {
  ListLooks looks;
  window.OnUi([&] {
    HWND list = ::GetDlgItem(window.Window(), IDC_GEAR_LIST);
    RECT inside{};
    ::GetClientRect(list, &inside);
    looks.inside = inside.right - inside.left;
    const int items = static_cast<int>(::SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    for (int column = 0; column < kGearColumnCount; ++column) {
      looks.widths.push_back(static_cast<int>(::SendMessageW(list, LVM_GETCOLUMNWIDTH, column, 0)));
      auto width = [&](const wchar_t* text) {
        return static_cast<int>(::SendMessageW(list, LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(text)));
      };
      int widest = width(ColumnHeading(static_cast<GearColumn>(column)));
      for (int item = 0; item < items; ++item) {
        wchar_t text[256] = {};
        LVITEMW cell{};
        cell.iSubItem = column;
        cell.pszText = text;
        cell.cchTextMax = 256;
        ::SendMessageW(list, LVM_GETITEMTEXTW, item, reinterpret_cast<LPARAM>(&cell));
        widest = std::max(widest, width(text));
      }
      looks.widestText.push_back(widest);
    }
  });
  return looks;
}

TEST_F(InstallationWindowTest, OpensWideEnoughForEveryColumnAndSizesEachToItsContent) {
  Install("half-addressed-floor.json");
  ConsoleHarness harness;
  harness.Run([&](ConsoleHarness& c) {
    InstallationDriver window(c);
    SearchAndOpen(c, window);
    // At its opening size every column fits beside the list's scroll bar,
    // each heading whole.
    ListLooks opening = LooksOf(window);
    int all = 0;
    for (int width : opening.widths) all += width;
    EXPECT_LE(all + ::GetSystemMetrics(SM_CXVSCROLL), opening.inside);
    for (int column = 0; column < kGearColumnCount; ++column) {
      // On the console's line alone the caption names the line: no Line
      // column; and no Emergency column on a floor without emergency gear.
      if (column == kLineColumn || column == kEmergencyColumn || IsLuminaireColumn(static_cast<GearColumn>(column))) {
        EXPECT_EQ(opening.widths[column], 0);
        continue;
      }
      EXPECT_GT(opening.widths[column], opening.widestText[column]) << "heading cut: column " << column;
    }
    // Filled, each column is as wide as its widest cell (the random
    // address and the status in words whole).
    ReadInstallation(window, true);
    ListLooks filled = LooksOf(window);
    for (int column = 0; column < kGearColumnCount; ++column) {
      if (column == kLineColumn || column == kEmergencyColumn || IsLuminaireColumn(static_cast<GearColumn>(column))) continue;
      EXPECT_GT(filled.widths[column], filled.widestText[column]) << "cells cut: column " << column;
    }
  });
}

TEST_F(InstallationWindowTest, KeepsItsSizeAndTheWidthsSetByHandInTheUsersSettings) {
  Install("half-addressed-floor.json");
  constexpr int kWider = -50, kTaller = 70, kHandWidth = 260;
  SIZE left{};
  int statusWidth = 0;
  ConsoleHarness harness;
  harness.Run([&](ConsoleHarness& c) {
    {
      InstallationDriver window(c);
      SearchAndOpen(c, window);
      statusWidth = LooksOf(window).widths[kStatusColumn];
      window.OnUi([&] {
        RECT frame{};
        ::GetWindowRect(window.Window(), &frame);
        left = {frame.right - frame.left + kWider, frame.bottom - frame.top + kTaller};
        ::SetWindowPos(window.Window(), nullptr, 0, 0, left.cx, left.cy, SWP_NOMOVE | SWP_NOZORDER);
        // As a drag of the heading's divider leaves it.
        ::SendDlgItemMessageW(window.Window(), IDC_GEAR_LIST, LVM_SETCOLUMNWIDTH, kLabelColumn, kHandWidth);
      });
      ASSERT_TRUE(window.Press(IDCANCEL));
      ASSERT_FALSE(window.Showing());
    }
    // In the user's settings.
    HKEY key = nullptr;
    ASSERT_EQ(::RegOpenKeyExW(HKEY_CURRENT_USER, kInstallationSettingsKey, 0, KEY_READ, &key), ERROR_SUCCESS);
    ::RegCloseKey(key);

    InstallationDriver again(c);
    ASSERT_TRUE(again.Open());
    again.OnUi([&] {
      RECT frame{};
      ::GetWindowRect(again.Window(), &frame);
      EXPECT_EQ(frame.right - frame.left, left.cx);
      EXPECT_EQ(frame.bottom - frame.top, left.cy);
    });
    ListLooks looks = LooksOf(again);
    EXPECT_EQ(looks.widths[kLabelColumn], kHandWidth);
    EXPECT_EQ(looks.widths[kStatusColumn], statusWidth) << "a column not set by hand is sized to its content";
    // A read does not undo the width set by hand.
    ReadInstallation(again, true);
    EXPECT_EQ(LooksOf(again).widths[kLabelColumn], kHandWidth);
  });
}

// ---- The settings of one gear ----------------------------------------------------

std::wstring FieldOf(InstallationDriver& window, HWND dialog, int id) {
  std::wstring text;
  window.OnUi([&] {
    wchar_t buffer[512] = {};
    ::GetDlgItemTextW(dialog, id, buffer, 512);
    text = buffer;
  });
  return text;
}

void SetField(InstallationDriver& window, HWND dialog, int id, const std::wstring& text) {
  window.OnUi([&] { ::SetDlgItemTextW(dialog, id, text.c_str()); });
}

// Clicks a button of a dialog and waits until the work it started has ended
// (its status line no longer ends in "..."); gives the status line.
std::wstring ClickAndWait(InstallationDriver& window, HWND dialog, int button, int status) {
  window.OnUi([&] { ::PostMessageW(::GetDlgItem(dialog, button), BM_CLICK, 0, 0); });
  std::wstring text;
  for (int wait = 0; wait < 2000; ++wait) {
    ::Sleep(10);
    text = FieldOf(window, dialog, status);
    if (!text.empty() && text.find(L"...") == std::wstring::npos) break;
  }
  return text;
}

HWND OpenSettings(InstallationDriver& window, unsigned shortAddress) {
  if (!window.Select(shortAddress) || !window.Press(IDC_SETTINGS)) return nullptr;
  return window.WaitForDialog(L"Settings of gear");
}

void CloseDialog(InstallationDriver& window, HWND dialog) {
  window.OnUi([&] { ::PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0); });
  for (int wait = 0; wait < 500 && ::IsWindow(dialog); ++wait) ::Sleep(10);
  window.WaitUntilIdle();
}

TEST_F(InstallationWindowTest, SettingsOfAGearAreReadChangedAppliedAndReadBack) {
  Install("tunable-white-floor.json");
  ConsoleHarness harness;
  harness.Run([&](ConsoleHarness& c) {
    InstallationDriver window(c);
    SearchAndOpen(c, window);
    ReadInstallation(window, false);
    HWND dialog = OpenSettings(window, 0);
    ASSERT_NE(dialog, nullptr) << "no settings dialog";
    // As the gear holds them: levels, fades in seconds and steps per second,
    // scenes, and the colour at power on in kelvin within its limits.
    EXPECT_EQ(FieldOf(window, dialog, IDC_MAX_LEVEL), L"254");
    EXPECT_EQ(FieldOf(window, dialog, IDC_SCENE_FIRST + 1), L"120");
    EXPECT_EQ(FieldOf(window, dialog, IDC_SCENE_FIRST + 3), L"not in scene");
    EXPECT_EQ(FieldOf(window, dialog, IDC_FADE_TIME), L"0: no fade");
    EXPECT_EQ(FieldOf(window, dialog, IDC_FADE_RATE), L"7: 45 steps/s");
    EXPECT_EQ(FieldOf(window, dialog, IDC_COLOUR_KELVIN), L"4000");
    EXPECT_EQ(FieldOf(window, dialog, IDC_COLOUR_LIMITS), L"From 2703 K to 6536 K");

    SetField(window, dialog, IDC_SCENE_FIRST + 3, L"120");
    SetField(window, dialog, IDC_POWER_ON_LEVEL, L"200");
    EXPECT_EQ(ClickAndWait(window, dialog, IDC_APPLY, IDC_SETTINGS_STATUS),
              L"Written and read back: power-on level 200, scene 3 120");
    // Test shows a colour for a moment; the list tells it.
    SetField(window, dialog, IDC_COLOUR_KELVIN, L"3000");
    EXPECT_EQ(ClickAndWait(window, dialog, IDC_COLOUR_TEST, IDC_SETTINGS_STATUS),
              L"The gear shows 3003 K now (333 mirek), until its level changes; nothing is stored until Apply.");
    CloseDialog(window, dialog);
    const auto rows = window.Rows();
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0][static_cast<int>(GearColumn::kColour)], L"3003 K (2703 K to 6536 K)");

    // Read back from the gear.
    dialog = OpenSettings(window, 0);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(FieldOf(window, dialog, IDC_POWER_ON_LEVEL), L"200");
    EXPECT_EQ(FieldOf(window, dialog, IDC_SCENE_FIRST + 3), L"120");
    EXPECT_EQ(FieldOf(window, dialog, IDC_COLOUR_KELVIN), L"4000") << "a test stores no colour";
    // Nothing changed: nothing written.
    EXPECT_EQ(ClickAndWait(window, dialog, IDC_APPLY, IDC_SETTINGS_STATUS),
              L"Nothing to write: the gear holds these values already");

    // 255 at power on and at system failure (MASK: the level before), and
    // the fade rate as chosen in its list; the scenes stay as they are.
    SetField(window, dialog, IDC_POWER_ON_LEVEL, L"255");
    SetField(window, dialog, IDC_FAILURE_LEVEL, L"255");
    const std::wstring rate = L"10: " + FadeRateText(10);
    window.OnUi([&] {
      ::SendDlgItemMessageW(dialog, IDC_FADE_RATE, CB_SELECTSTRING, static_cast<WPARAM>(-1),
                            reinterpret_cast<LPARAM>(rate.c_str()));
    });
    EXPECT_EQ(ClickAndWait(window, dialog, IDC_APPLY, IDC_SETTINGS_STATUS),
              L"Written and read back: power-on level 255, system failure level 255, fade rate 10");
    CloseDialog(window, dialog);
    dialog = OpenSettings(window, 0);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(FieldOf(window, dialog, IDC_POWER_ON_LEVEL), L"255");
    EXPECT_EQ(FieldOf(window, dialog, IDC_FAILURE_LEVEL), L"255");
    EXPECT_EQ(FieldOf(window, dialog, IDC_FADE_RATE), rate);
    EXPECT_EQ(FieldOf(window, dialog, IDC_SCENE_FIRST + 0), L"254");
    EXPECT_EQ(FieldOf(window, dialog, IDC_SCENE_FIRST + 1), L"120");
    EXPECT_EQ(FieldOf(window, dialog, IDC_COLOUR_KELVIN), L"4000");
    CloseDialog(window, dialog);
  });
}

// A value the dialog could not read showed as an empty field: Apply then
// refused a level it took for no number, and wrote an empty scene as "not in
// scene". Shown as not read, it is left alone unless a value is typed in it.
TEST_F(InstallationWindowTest, SettingsNotReadSayWhyAndApplyLeavesThemAlone) {
  Install("tunable-white-floor.json");
  ConsoleHarness harness;
  harness.Run([&](ConsoleHarness& c) {
    InstallationDriver window(c);
    SearchAndOpen(c, window);
    ReadInstallation(window, false);
    constexpr std::uint8_t kQueryGear0 = 0x01;  // short address 0, a query
    brenlink::LoseAnswers(0, 0, [](std::uint8_t address, std::uint8_t data) {
      return address == kQueryGear0 && (data == kQueryMaxLevel || data == kQuerySceneLevel + 1);
    });
    HWND dialog = OpenSettings(window, 0);
    ASSERT_NE(dialog, nullptr) << "no settings dialog";
    brenlink::LoseAnswers(0, 0, {});
    EXPECT_EQ(FieldOf(window, dialog, IDC_MAX_LEVEL), L"not read (no answer)");
    EXPECT_EQ(FieldOf(window, dialog, IDC_SCENE_FIRST + 1), L"not read (no answer)");
    SetField(window, dialog, IDC_POWER_ON_LEVEL, L"200");
    SetField(window, dialog, IDC_SCENE_FIRST + 2, L"90");
    EXPECT_EQ(ClickAndWait(window, dialog, IDC_APPLY, IDC_SETTINGS_STATUS),
              L"Written and read back: power-on level 200, scene 2 90");
    EXPECT_EQ(FieldOf(window, dialog, IDC_MAX_LEVEL), L"not read (no answer)");
    CloseDialog(window, dialog);

    dialog = OpenSettings(window, 0);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(FieldOf(window, dialog, IDC_MAX_LEVEL), L"254") << "left as it was";
    EXPECT_EQ(FieldOf(window, dialog, IDC_SCENE_FIRST + 1), L"120") << "left as it was";
    EXPECT_EQ(FieldOf(window, dialog, IDC_POWER_ON_LEVEL), L"200");
    CloseDialog(window, dialog);
  });
}

TEST_F(InstallationWindowTest, SettingsOutsideTheGearsLimitsAreRefusedBeforeAnythingIsSent) {
  // Gear 3: physical minimum 20, minimum 30, colour from 2000 K to 6024 K.
  Install("tunable-white-floor.json");
  struct Case {
    int field;
    std::wstring typed;
    std::wstring says;
  };
  const Case cases[] = {
      {IDC_MIN_LEVEL, L"10", L"The minimum level must lie from 20 (the gear's physical minimum) to 254 (the maximum level); 10 does not"},
      {IDC_MAX_LEVEL, L"300", L"The maximum level must be a number from 0 to 254; \"300\" is not"},
      {IDC_SCENE_FIRST + 4, L"bright", L"Scene 4 must be a level from 0 to 254, or \"not in scene\"; \"bright\" is not"},
      {IDC_COLOUR_KELVIN, L"9000", L"The colour temperature must lie from 2000 K to 6024 K (the gear's limits); 9000 K does not"},
  };
  ConsoleHarness harness;
  harness.Run([&](ConsoleHarness& c) {
    InstallationDriver window(c);
    SearchAndOpen(c, window);
    ReadInstallation(window, false);
    for (const Case& refused : cases) {
      SCOPED_TRACE(std::string(refused.typed.begin(), refused.typed.end()));
      HWND dialog = OpenSettings(window, 3);
      ASSERT_NE(dialog, nullptr);
      ASSERT_EQ(FieldOf(window, dialog, IDC_MIN_LEVEL), L"30");
      // A good value beside the bad one: not sent either.
      SetField(window, dialog, IDC_POWER_ON_LEVEL, L"100");
      SetField(window, dialog, refused.field, refused.typed);
      c.ClearRecords();
      window.OnUi([&] { ::PostMessageW(::GetDlgItem(dialog, IDC_APPLY), BM_CLICK, 0, 0); });
      c.Settle();
      for (int wait = 0; wait < 200 && c.Boxes().empty(); ++wait) ::Sleep(10);
      ASSERT_EQ(c.Boxes().size(), 1u);
      EXPECT_EQ(c.Boxes()[0].text, refused.says + L".\r\n\r\nNothing was sent to the gear.");
      CloseDialog(window, dialog);
      dialog = OpenSettings(window, 3);
      ASSERT_NE(dialog, nullptr);
      EXPECT_EQ(FieldOf(window, dialog, IDC_POWER_ON_LEVEL), L"254");
      CloseDialog(window, dialog);
    }
  });
}

// ---- Walking the floor ----------------------------------------------------------

TEST_F(InstallationWindowTest, WalkingTheFloorLabelsGearOneAfterAnotherWithTheKeyboardOnly) {
  Install("half-addressed-floor.json");
  ConsoleHarness harness;
  harness.Run([&](ConsoleHarness& c) {
    InstallationDriver window(c);
    SearchAndOpen(c, window);
    ReadInstallation(window, false);
    ASSERT_TRUE(window.Select(1));
    ASSERT_TRUE(window.Press(IDC_WALK));
    HWND walk = window.WaitForDialog(L"Walk the floor");
    ASSERT_NE(walk, nullptr);
    // From the gear selected, in the list's order; each typed, then Enter.
    const std::pair<unsigned, std::wstring> walked[] = {{1, L"room 1.02, door"}, {2, L"room 1.02, window"},
                                                        {3, L"corridor \u00e9st"}};
    for (const auto& [address, label] : walked) {
      SCOPED_TRACE(address);
      EXPECT_NE(FieldOf(window, walk, IDC_WALK_GEAR).find(L"short address " + std::to_wstring(address)), std::wstring::npos);
      EXPECT_EQ(c.FocusedId(), IDC_WALK_LABEL) << "the focus waits in the label field";
      window.OnUi([&] {
        for (wchar_t character : label) ::PostMessageW(::GetFocus(), WM_CHAR, character, 1);
      });
      c.Settle();
      c.PressKey(VK_RETURN);
    }
    // The next gear shows itself now (4 is held by several gear: no gear of
    // its own to walk to); Esc ends the walk and keeps the labels.
    EXPECT_NE(FieldOf(window, walk, IDC_WALK_GEAR).find(L"short address 6"), std::wstring::npos);
    c.PressKey(VK_ESCAPE);
    for (int wait = 0; wait < 500 && ::IsWindow(walk); ++wait) ::Sleep(10);
    ASSERT_FALSE(::IsWindow(walk));
    EXPECT_TRUE(window.Showing()) << "Esc ends the walk, not the window";
    std::map<std::wstring, std::wstring> labels;
    for (const auto& row : window.Rows()) labels[row[kAddressColumn]] = row[kLabelColumn];
    EXPECT_EQ(labels[L"0"], L"");
    EXPECT_EQ(labels[L"1"], L"room 1.02, door");
    EXPECT_EQ(labels[L"2"], L"room 1.02, window");
    EXPECT_EQ(labels[L"3"], L"corridor \u00e9st");
    EXPECT_EQ(window.Status(), L"3 labels typed; Save installation... keeps them in the installation file.");
  });
}

// ---- The installation file in the window ---------------------------------------

// Answers the system's file dialog with `path` once it shows.
bool ChooseFile(InstallationDriver& window, const std::wstring& caption, const std::wstring& path) {
  HWND dialog = window.WaitForDialog(caption);
  if (!dialog) return false;
  window.OnUi([&] {
    // The file-name field: a combo box (cmb13) in the explorer-style
    // dialog, an edit field (edt1) in others.
    constexpr int kFileNameCombo = 0x47C;
    constexpr int kFileNameEdit = 0x480;
    ::SetDlgItemTextW(dialog, kFileNameCombo, path.c_str());
    ::SetDlgItemTextW(dialog, kFileNameEdit, path.c_str());
    ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  });
  for (int wait = 0; wait < 500 && ::IsWindow(dialog); ++wait) ::Sleep(10);
  return true;
}

std::wstring TempPath(const std::wstring& name) {
  wchar_t folder[MAX_PATH] = {};
  ::GetTempPathW(MAX_PATH, folder);
  return std::wstring(folder) + name;
}

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

std::map<std::wstring, std::vector<std::wstring>> RowsByAddress(InstallationDriver& window) {
  std::map<std::wstring, std::vector<std::wstring>> rows;
  for (const auto& row : window.Rows()) rows[row[kAddressColumn]] = row;
  return rows;
}

constexpr int kFileColumn = static_cast<int>(GearColumn::kFile);

TEST_F(InstallationWindowTest, SaveCompareAndRestoreTheInstallationFileFromTheWindow) {
  Install("tunable-white-floor.json");
  const std::wstring path = TempPath(L"quendal-window-installation.json");
  ::DeleteFileW(path.c_str());
  ConsoleHarness harness;
  harness.Run([&](ConsoleHarness& c) {
    InstallationDriver window(c);
    SearchAndOpen(c, window);
    ReadInstallation(window, false);
    // A label learnt on the floor goes into the file.
    ASSERT_TRUE(window.Select(0));
    ASSERT_TRUE(window.Press(IDC_WALK));
    HWND walk = window.WaitForDialog(L"Walk the floor");
    ASSERT_NE(walk, nullptr);
    window.OnUi([&] {
      for (wchar_t character : std::wstring(L"door")) ::PostMessageW(::GetFocus(), WM_CHAR, character, 1);
    });
    c.Settle();
    c.PressKey(VK_ESCAPE);
    for (int wait = 0; wait < 500 && ::IsWindow(walk); ++wait) ::Sleep(10);

    ASSERT_TRUE(window.Press(IDC_SAVE_FILE));
    ASSERT_TRUE(ChooseFile(window, L"Save", path));
    ASSERT_TRUE(window.WaitUntilIdle());
    EXPECT_EQ(window.Status(), L"Saved 6 gear to " + path);
    const InstallationFileRead saved = ReadInstallationFile(std::filesystem::path(path));
    ASSERT_TRUE(saved.file) << saved.error;
    ASSERT_EQ(saved.file->buses.size(), 1u);
    EXPECT_EQ(saved.file->buses[0].gear.at(0).label, "door");
    // Bank 0 and the colour limits are in the list now.
    auto rows = RowsByAddress(window);
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows[L"0"][static_cast<int>(GearColumn::kGtin)], L"4012345100015");
    EXPECT_EQ(rows[L"0"][static_cast<int>(GearColumn::kSerial)], L"81001");
    EXPECT_EQ(rows[L"0"][static_cast<int>(GearColumn::kFirmware)], L"2.3");
    EXPECT_EQ(rows[L"3"][static_cast<int>(GearColumn::kColour)], L"2000 K to 6024 K");

    // Gear 5 changed from outside the window, as quendal-cli settings does it
    // (it was in no scene 0).
    GearSettingsWanted changed;
    changed.maxLevel = 180;
    changed.scenes[0] = 120;
    const SettingsWriteResult written =
        WriteGearSettings(DaliBusAddress{BrenlinkDeviceByNumber(1), 0x40}, 5, changed);
    ASSERT_EQ(written.end, WorkEnd::kDone);

    ASSERT_TRUE(window.Press(IDC_COMPARE_FILE));
    ASSERT_TRUE(ChooseFile(window, L"Open", path));
    ASSERT_TRUE(window.WaitUntilIdle());
    EXPECT_EQ(window.Status(), L"2 differences between the bus and " + path + L": gear 5");
    rows = RowsByAddress(window);
    EXPECT_EQ(rows[L"5"][kFileColumn], L"maxLevel: 220 in the file, 180 on the bus; scene 0: not set in the file, 120 on the bus");
    EXPECT_EQ(rows[L"4"][kFileColumn], L"same as the file");

    // Restore asks first, with what will be written in view, then tells each gear.
    c.ClearRecords();
    c.AnswerNextBox(IDYES);
    ASSERT_TRUE(window.Press(IDC_RESTORE_FILE));
    ASSERT_TRUE(ChooseFile(window, L"Open", path));
    ASSERT_TRUE(window.WaitUntilIdle());
    ASSERT_EQ(c.Boxes().size(), 1u);
    EXPECT_EQ(c.Boxes()[0].flags, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2));
    EXPECT_EQ(c.Boxes()[0].text, L"Restore the gear on this bus from " + path +
                                     L"?\r\n\r\nThis will be written, each read back:\r\n"
                                     L"gear 5: max level 180 -> 220; scene 0 120 -> not in scene\r\n");
    EXPECT_EQ(window.Status(), L"Restored 1 gear from " + path + L"; 5 unchanged");
    rows = RowsByAddress(window);
    EXPECT_EQ(rows[L"5"][kFileColumn], L"restored: max level 180 -> 220 (written); scene 0 120 -> not in scene (written)");
    EXPECT_EQ(rows[L"4"][kFileColumn], L"unchanged: holds what the file holds");

    ASSERT_TRUE(window.Press(IDC_COMPARE_FILE));
    ASSERT_TRUE(ChooseFile(window, L"Open", path));
    ASSERT_TRUE(window.WaitUntilIdle());
    EXPECT_EQ(window.Status(), L"The bus and " + path + L" agree: nothing differs");
  });
  ::DeleteFileW(path.c_str());
}

TEST_F(InstallationWindowTest, ReplacingAFailedDriverSaysWhichConditionFailsAndThenReplacesIt) {
  Install("replaced-driver-floor.json");
  // In Windows' own form: the file dialog takes no forward slashes.
  std::wstring file = L"" QUENDAL_INSTALLATIONS L"replaced-driver-installation.json";
  std::replace(file.begin(), file.end(), L'/', L'\\');
  ConsoleHarness harness;
  harness.Run([&](ConsoleHarness& c) {
    InstallationDriver window(c);
    SearchAndOpen(c, window);
    ASSERT_TRUE(window.Press(IDC_COMPARE_FILE));
    ASSERT_TRUE(ChooseFile(window, L"Open", file));
    ASSERT_TRUE(window.WaitUntilIdle());
    auto rows = RowsByAddress(window);
    ASSERT_EQ(rows.count(L"3"), 1u) << Narrow(window.Status());
    EXPECT_EQ(rows[L"3"][kStatusColumn], L"missing: in the file, not on the bus");
    EXPECT_EQ(rows[L"3"][kLabelColumn], L"corridor, third from the stairs");

    struct Case {
      std::wstring chosen;
      bool replaces;
    };
    for (const Case& replace : {Case{L"Short address 2", false}, Case{L"", true}}) {
      SCOPED_TRACE(replace.replaces);
      c.ClearRecords();
      ASSERT_TRUE(window.Press(IDC_REPLACE_GEAR));
      ASSERT_TRUE(ChooseFile(window, L"Open", file));
      HWND dialog = window.WaitForDialog(L"Replace failed gear");
      ASSERT_NE(dialog, nullptr);
      EXPECT_NE(FieldOf(window, dialog, IDC_REPLACE_TEXT).find(L"Exactly one gear of the installation file must be missing"),
                std::wstring::npos);
      // The gear the compare found missing is chosen already.
      EXPECT_EQ(FieldOf(window, dialog, IDC_REPLACE_ADDRESS), L"Short address 3: corridor, third from the stairs");
      window.OnUi([&] {
        if (!replace.chosen.empty()) {
          ::SendDlgItemMessageW(dialog, IDC_REPLACE_ADDRESS, CB_SELECTSTRING, static_cast<WPARAM>(-1),
                                reinterpret_cast<LPARAM>(replace.chosen.c_str()));
        }
        ::PostMessageW(dialog, WM_COMMAND, IDOK, 0);
      });
      for (int wait = 0; wait < 500 && ::IsWindow(dialog); ++wait) ::Sleep(10);
      ASSERT_TRUE(window.WaitUntilIdle());
      if (!replace.replaces) {
        ASSERT_EQ(c.Boxes().size(), 1u);
        EXPECT_EQ(c.Boxes()[0].text, L"The gear missing from the bus is the one at short address 3, not at 2.");
        EXPECT_EQ(window.Status(), L"Gear 2 not replaced: The gear missing from the bus is the one at short address 3, not at 2.");
        EXPECT_EQ(AddressesOnTheBus(), (std::vector<unsigned>{0, 1, 2, 4, 5}));
        continue;
      }
      EXPECT_TRUE(c.Boxes().empty());
      EXPECT_TRUE(StartsWith(window.Status(), L"The new gear took short address 3 of the failed one; restored: "))
          << Narrow(window.Status());
      EXPECT_EQ(AddressesOnTheBus(), (std::vector<unsigned>{0, 1, 2, 3, 4, 5}));
      rows = RowsByAddress(window);
      ASSERT_EQ(rows.count(L"3"), 1u);
      EXPECT_EQ(rows[L"3"][kStatusColumn], L"newly addressed");
      EXPECT_EQ(rows[L"3"][kLabelColumn], L"corridor, third from the stairs");
    }
  });
}

TEST_F(InstallationWindowTest, ReplaceTakesTheShortAddressChosenNotItsPlaceInTheList) {
  // The file holds gear at 10, 20 and 30; 20 failed and a new gear is on the bus.
  ASSERT_EQ(UseVirtualInstallation(R"({"bridges": [{"model": "Brennik-B", "serial": "SIMRP001", "chips": [
      {"address": "0x20", "gear": [{"shortAddress": 10}, {}, {"shortAddress": 30}]}]}]})"),
            "");
  const std::wstring path = TempPath(L"quendal-window-replace.json");
  {
    std::ofstream file(std::filesystem::path(path), std::ios::binary);
    file << R"({"format": "quendal-installation", "version": "1.0", "buses": [{"bridge": "SIMRP001", "chip": "0x20",
        "gear": [{"shortAddress": 10, "deviceTypes": [6]}, {"shortAddress": 20, "deviceTypes": [6]},
                 {"shortAddress": 30, "deviceTypes": [6]}]}]})";
  }
  ConsoleHarness harness;
  harness.Run([&](ConsoleHarness& c) {
    InstallationDriver window(c);
    SearchAndOpen(c, window);
    ASSERT_TRUE(window.Press(IDC_REPLACE_GEAR));
    ASSERT_TRUE(ChooseFile(window, L"Open", path));
    HWND dialog = window.WaitForDialog(L"Replace failed gear");
    ASSERT_NE(dialog, nullptr);
    window.OnUi([&] {
      ::SendDlgItemMessageW(dialog, IDC_REPLACE_ADDRESS, CB_SELECTSTRING, static_cast<WPARAM>(-1),
                            reinterpret_cast<LPARAM>(L"Short address 20"));
      ::PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    });
    for (int wait = 0; wait < 500 && ::IsWindow(dialog); ++wait) ::Sleep(10);
    ASSERT_TRUE(window.WaitUntilIdle());
    EXPECT_TRUE(c.Boxes().empty()) << Narrow(c.Boxes().empty() ? L"" : c.Boxes()[0].text);
    EXPECT_TRUE(StartsWith(window.Status(), L"The new gear took short address 20 of the failed one"))
        << Narrow(window.Status());
    EXPECT_EQ(AddressesOnTheBus(), (std::vector<unsigned>{10, 20, 30}));
  });
  ::DeleteFileW(path.c_str());
}

// ---- The window's words, from the work's results --------------------------------

// A building of two bridges with two lines each (HALL0001 chips 0x20 and
// 0x21, WING0002 chips 0x20 and 0x22), new gear on every line.
struct BuildingLine {
  unsigned bridge, chip;  // indexes in the installation's description
  std::wstring name;
};
const std::vector<BuildingLine> kBuilding = {{0, 0, L"HALL0001 chip 0x20"},
                                             {0, 1, L"HALL0001 chip 0x21"},
                                             {1, 0, L"WING0002 chip 0x20"},
                                             {1, 1, L"WING0002 chip 0x22"}};
constexpr int kThisBridgeChoice = 1;
constexpr int kAllBridgesChoice = 2;

// Each listed gear as "line address", sorted.
std::vector<std::wstring> ListedGear(InstallationDriver& window) {
  std::vector<std::wstring> gear;
  for (const auto& row : window.Rows()) gear.push_back(row[kLineColumn] + L" " + row[kAddressColumn]);
  std::sort(gear.begin(), gear.end());
  return gear;
}
// The same from what the lines' gear hold.
std::vector<std::wstring> GearHeld(const std::vector<BuildingLine>& lines) {
  std::vector<std::wstring> gear;
  for (const BuildingLine& line : lines) {
    for (const brenlink::GearState& each : brenlink::ChipGear(line.bridge, line.chip)) {
      if (each.shortAddress) gear.push_back(line.name + L" " + std::to_wstring(*each.shortAddress));
    }
  }
  std::sort(gear.begin(), gear.end());
  return gear;
}
bool EveryGearAddressed(const std::vector<BuildingLine>& lines) {
  for (const BuildingLine& line : lines) {
    for (const brenlink::GearState& each : brenlink::ChipGear(line.bridge, line.chip)) {
      if (!each.shortAddress) return false;
    }
  }
  return true;
}

// The console opened on HALL0001's chip 0x20, then the lines chosen.
void OpenOnTheBuilding(ConsoleHarness& c, InstallationDriver& window, int choice) {
  ASSERT_TRUE(c.Click(IDC_SEARCH));
  ASSERT_TRUE(c.Choose(IDC_BRIDGE, 0));
  ASSERT_TRUE(c.Choose(IDC_I2C_ADDRESS, 0));
  ASSERT_TRUE(window.Open());
  window.OnUi([&] {
    HWND lines = ::GetDlgItem(window.Window(), IDC_LINES);
    ::SendMessageW(lines, CB_SETCURSEL, static_cast<WPARAM>(choice), 0);
    ::SendMessageW(window.Window(), WM_COMMAND, MAKEWPARAM(IDC_LINES, CBN_SELCHANGE), reinterpret_cast<LPARAM>(lines));
  });
  ASSERT_TRUE(window.WaitUntilIdle());
}

// Two bridges that report one serial: their lines get different names (the
// bridge's place), so their gear are not mixed, and the installation file,
// which names a bus by serial and chip, is refused for them.
TEST_F(InstallationWindowTest, BridgesOfOneSerialAreNamedApartAndKeptOutOfTheFile) {
  ASSERT_EQ(UseVirtualInstallation(R"({"bridges": [
      {"model": "Brennik-B", "serial": "TWIN", "chips": [{"address": "0x20", "gear": [{"shortAddress": 1}]}]},
      {"model": "Brennik-B", "serial": "TWIN", "chips": [{"address": "0x20",
                                                         "gear": [{"shortAddress": 1}, {"shortAddress": 2}]}]}]})"),
            "");
  ConsoleHarness harness;
  harness.Run([&](ConsoleHarness& c) {
    InstallationDriver window(c);
    OpenOnTheBuilding(c, window, kAllBridgesChoice);
    // The console's own line comes first, whichever of the two it is.
    for (const wchar_t* name : {L"TWIN (bridge 1) chip 0x20", L"TWIN (bridge 2) chip 0x20"}) {
      EXPECT_NE(window.Status().find(name), std::wstring::npos) << window.Status();
    }
    ASSERT_TRUE(window.Work(IDC_READ_INSTALLATION));
    EXPECT_EQ(ListedGear(window), (std::vector<std::wstring>{L"TWIN (bridge 1) chip 0x20 1", L"TWIN (bridge 2) chip 0x20 1",
                                                             L"TWIN (bridge 2) chip 0x20 2"}));
    c.ClearRecords();
    for (const int button : {IDC_SAVE_FILE, IDC_COMPARE_FILE}) {
      ASSERT_TRUE(window.Press(button));
      c.Settle();
      for (int wait = 0; wait < 200 && c.Boxes().empty(); ++wait) ::Sleep(10);
      ASSERT_EQ(c.Boxes().size(), 1u) << button;
      EXPECT_TRUE(StartsWith(c.Boxes()[0].text, L"Another bridge attached reports the serial TWIN too."))
          << c.Boxes()[0].text;
      c.ClearRecords();
    }
  });
}

TEST_F(InstallationWindowTest, ChosenLinesAreReadAndAddressedAtOnceEachGearListedOnceWithItsLine) {
  struct Case {
    int choice;
    std::vector<BuildingLine> lines;  // worked on
    std::vector<BuildingLine> others;  // left alone
    std::wstring found;               // the status once the lines are chosen
    BuildingLine moved;               // a gear at 0 of this line is moved to 40 from its row
  };
  const std::vector<Case> cases = {
      {kThisBridgeChoice,
       {kBuilding[0], kBuilding[1]},
       {kBuilding[2], kBuilding[3]},
       L"2 lines: HALL0001 chip 0x20, HALL0001 chip 0x21.",
       kBuilding[1]},
      {kAllBridgesChoice,
       kBuilding,
       {},
       L"4 lines: HALL0001 chip 0x20, HALL0001 chip 0x21, WING0002 chip 0x20, WING0002 chip 0x22.",
       kBuilding[3]},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.found);
    Install("two-bridges-two-lines.json");
    const std::vector<std::wstring> othersBefore = GearHeld(one.others);
    ConsoleHarness harness;
    harness.Run([&](ConsoleHarness& c) {
      InstallationDriver window(c);
      OpenOnTheBuilding(c, window, one.choice);
      EXPECT_EQ(window.Status(), one.found);

      ASSERT_TRUE(window.Work(IDC_ADDRESS_NEW));
      EXPECT_TRUE(EveryGearAddressed(one.lines));
      EXPECT_EQ(GearHeld(one.others), othersBefore) << "a line not chosen was worked on";
      EXPECT_TRUE(StartsWith(window.Status(), L"Addressing new gear on " + std::to_wstring(one.lines.size()) +
                                                  L" lines: " + one.lines[0].name + L": "))
          << window.Status();
      for (const BuildingLine& line : one.lines) {
        EXPECT_NE(window.Status().find(line.name + L": "), std::wstring::npos) << window.Status();
      }
      // Every gear once, with its line: the new ones as addressing found
      // them, then all of them as a read finds them.
      std::vector<std::wstring> newly;
      for (const BuildingLine& line : one.lines) {
        for (const brenlink::GearState& gear : brenlink::ChipGear(line.bridge, line.chip)) {
          if (!gear.shortAddress) continue;
          const bool before = line.bridge == 0 && line.chip == 1 ? *gear.shortAddress < 2
                                                                 : line.bridge == 1 && line.chip == 0 && *gear.shortAddress == 0;
          if (!before) newly.push_back(line.name + L" " + std::to_wstring(*gear.shortAddress));
        }
      }
      std::sort(newly.begin(), newly.end());
      EXPECT_EQ(ListedGear(window), newly);
      EXPECT_TRUE(c.Boxes().empty());

      ReadInstallation(window, false);
      EXPECT_EQ(ListedGear(window), GearHeld(one.lines));
      EXPECT_TRUE(StartsWith(window.Status(), L"Reading the installation on ")) << window.Status();
      ASSERT_TRUE(window.Work(IDC_CHECK_REPAIR));
      EXPECT_EQ(ListedGear(window), GearHeld(one.lines));
      EXPECT_TRUE(StartsWith(window.Status(), L"Checking the short addresses on ")) << window.Status();

      // A gear's own work goes to its row's line: gear 0 of that line moves,
      // the gear at 0 on every other line stays.
      const std::vector<std::wstring> before = GearHeld(kBuilding);
      ASSERT_TRUE(window.Select(0, kLineColumn, one.moved.name));
      ASSERT_TRUE(window.Press(IDC_CHANGE_ADDRESS));
      HWND dialog = window.WaitForDialog(L"Change address");
      ASSERT_NE(dialog, nullptr);
      window.OnUi([&] {
        ::SendDlgItemMessageW(dialog, IDC_MOVE, BM_CLICK, 0, 0);
        ::SendDlgItemMessageW(dialog, IDC_TARGET_ADDRESS, CB_SELECTSTRING, static_cast<WPARAM>(-1),
                              reinterpret_cast<LPARAM>(L"40"));
        ::PostMessageW(dialog, WM_COMMAND, IDOK, 0);
      });
      ASSERT_TRUE(window.WaitUntilIdle());
      EXPECT_EQ(window.Status(), L"Gear 0 moved to short address 40");
      std::vector<std::wstring> after = before;
      std::erase(after, one.moved.name + L" 0");
      after.push_back(one.moved.name + L" 40");
      std::sort(after.begin(), after.end());
      EXPECT_EQ(GearHeld(kBuilding), after);
      std::vector<std::wstring> listed = GearHeld(one.lines);
      EXPECT_EQ(ListedGear(window), listed);
    });
  }
}

// Cancel stops every line, each leaves its bus to go on with and the list
// tells what each holds; a bridge unplugged fails its own lines only.
TEST_F(InstallationWindowTest, CancelStopsEveryLineAndABridgeLostFailsOnlyItsOwnLines) {
  enum class Stop { kCancel, kUnplugWing };
  for (const Stop stop : {Stop::kCancel, Stop::kUnplugWing}) {
    SCOPED_TRACE(stop == Stop::kCancel ? "cancel" : "unplug");
    Install("two-bridges-two-lines.json");
    // The four lines share one virtual clock: on one time line, one line's
    // pauses would move the clock between the two frames of another's
    // INITIALISE or RANDOMISE, which its gear then do not take. On
    // timelines of their own each line keeps its frames' timing.
    SetDefaultLineThreadHooks(Timelines());
    // Every line's thread is held at its first pause once 4 gear took new
    // addresses (the building holds 3 before), until the test lets go.
    HANDLE released = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE held = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> ready{false};
    SetPauseFunction([&](unsigned milliseconds) {
      brenlink::AdvanceVirtualClock(milliseconds);
      if (!ready && GearHeld(kBuilding).size() >= 7) {
        ready = true;
        if (stop == Stop::kUnplugWing) brenlink::RemoveBridge(1);
      }
      if (ready && stop == Stop::kCancel) {
        ::SetEvent(held);
        ::WaitForSingleObject(released, kGateLimitMs);
      }
    });
    ConsoleHarness harness;
    harness.Run([&](ConsoleHarness& c) {
      InstallationDriver window(c);
      OpenOnTheBuilding(c, window, kAllBridgesChoice);
      if (stop == Stop::kCancel) {
        ASSERT_TRUE(window.Press(IDC_ADDRESS_NEW));
        ASSERT_EQ(::WaitForSingleObject(held, kGateLimitMs), WAIT_OBJECT_0);
        // Halfway the status line tells how many lines are done and each other line's step.
        std::wstring during;
        for (int wait = 0; wait < 500 && during.find(L" lines done; ") == std::wstring::npos; ++wait) {
          during = window.Status();
          ::Sleep(10);
        }
        EXPECT_TRUE(StartsWith(during, L"Addressing new gear: ")) << during;
        EXPECT_NE(during.find(L" of 4 lines done; "), std::wstring::npos) << during;
        EXPECT_NE(during.find(L" gear found so far"), std::wstring::npos) << during;
        ASSERT_TRUE(window.Press(IDC_STOP_WORK));
        ::SetEvent(released);
        ASSERT_TRUE(window.WaitUntilIdle());
        EXPECT_FALSE(EveryGearAddressed(kBuilding));
        const std::wstring status = window.Status();
        for (const BuildingLine& line : kBuilding) {
          EXPECT_NE(status.find(line.name + L": Addressing cancelled"), std::wstring::npos) << status;
        }
        EXPECT_TRUE(c.Boxes().empty());
        // The rows tell what the buses hold; a second run gives the rest.
        ASSERT_TRUE(window.Work(IDC_ADDRESS_NEW));
        EXPECT_TRUE(EveryGearAddressed(kBuilding));
        ReadInstallation(window, false);
        EXPECT_EQ(ListedGear(window), GearHeld(kBuilding));
        return;
      }
      c.ClearRecords();
      ASSERT_TRUE(window.Work(IDC_ADDRESS_NEW));
      ASSERT_TRUE(ready);
      const std::vector<BuildingLine> hall = {kBuilding[0], kBuilding[1]};
      EXPECT_TRUE(EveryGearAddressed(hall));
      ASSERT_EQ(c.Boxes().size(), 1u) << "the lost bridge's lines have one box";
      const std::wstring box = c.Boxes()[0].text;
      EXPECT_TRUE(StartsWith(box, L"WING0002 chip 0x20: ")) << box;
      EXPECT_NE(box.find(L"\r\nWING0002 chip 0x22: "), std::wstring::npos) << box;
      EXPECT_EQ(box.find(L"HALL0001"), std::wstring::npos) << box;
      // The HALL lines' gear all listed, each once.
      std::vector<std::wstring> hallListed;
      for (const std::wstring& gear : ListedGear(window)) {
        if (StartsWith(gear, L"HALL0001")) hallListed.push_back(gear);
      }
      std::vector<std::wstring> hallNew = GearHeld(hall);
      std::erase_if(hallNew, [](const std::wstring& gear) {
        return gear == L"HALL0001 chip 0x21 0" || gear == L"HALL0001 chip 0x21 1";
      });
      EXPECT_EQ(hallListed, hallNew);
    });
    SetPauseFunction([](unsigned milliseconds) { brenlink::AdvanceVirtualClock(milliseconds); });
    SetDefaultLineThreadHooks({});
    ::CloseHandle(held);
    ::CloseHandle(released);
  }
}

TEST(GearTable, CellsSayWhatIsKnownInWords) {
  GearRow row = RowFor(GearKnown::kDetails, 5);
  row.deviceTypes = {6, 8};
  row.actualLevel = 0;
  row.status = 0x02 | 0x04;  // lamp failure, lamp on
  row.groups = 0x8005;
  row.randomAddress = 0x0012AB;
  row.label = L"room 1.02, door";
  row.gtin = 4012345000017;
  row.serial = 1001;
  row.firmware = PartVersion{2, 1};
  row.colourWarmest = 370;  // 2703 K
  row.colourCoolest = 153;  // 6536 K
  struct Case {
    GearColumn column;
    std::wstring text;
  };
  const Case cases[] = {
      {GearColumn::kAddress, L"5"},
      {GearColumn::kDeviceType, L"LED module (6), colour control (8)"},
      {GearColumn::kLevel, L"0 (off)"},
      {GearColumn::kStatus, L"lamp failure, lamp on"},
      {GearColumn::kGroups, L"0, 2, 15"},
      {GearColumn::kRandomAddress, L"0x0012AB"},
      {GearColumn::kLabel, L"room 1.02, door"},
      {GearColumn::kGtin, L"4012345000017"},
      {GearColumn::kSerial, L"1001"},
      {GearColumn::kFirmware, L"2.1"},
      {GearColumn::kColour, L"2703 K to 6536 K"},
  };
  for (const Case& c : cases) EXPECT_EQ(CellText(row, c.column), c.text) << ColumnHeading(c.column);
  row.status = 0;
  row.actualLevel = 255;
  EXPECT_EQ(CellText(row, GearColumn::kStatus), L"ok");
  EXPECT_EQ(CellText(row, GearColumn::kLevel), L"unknown");
  row.colourNow = 250;
  EXPECT_EQ(CellText(row, GearColumn::kColour), L"4000 K (2703 K to 6536 K)");
  // What a full inventory could not read says so, never empty or "none".
  GearRecord unread;
  unread.shortAddress = 6;
  unread.deviceTypes = Reading<std::vector<std::uint8_t>>::NotRead(kUnreadNoAnswer);
  unread.actualLevel = unread.status = Reading<std::uint8_t>::NotRead(kUnreadNoAnswer);
  unread.groups = Reading<std::uint16_t>::NotRead(kUnreadNoAnswer);
  unread.randomAddress = Reading<std::uint32_t>::NotRead(kUnreadNoAnswer);
  for (GearColumn column : {GearColumn::kDeviceType, GearColumn::kLevel, GearColumn::kStatus, GearColumn::kGroups,
                            GearColumn::kRandomAddress}) {
    EXPECT_EQ(CellText(RowOf(unread, InventoryDepth::kFull), column), L"not read (no answer)") << ColumnHeading(column);
  }
  // Labels go to the file as UTF-8 and come back whole, beyond the basic plane too.
  const std::wstring label = L"Flur \u00e9 \u20ac \U0001F4A1";
  EXPECT_EQ(Utf8FromWide(label), "Flur \xc3\xa9 \xe2\x82\xac \xf0\x9f\x92\xa1");
  EXPECT_EQ(WideFromUtf8(Utf8FromWide(label)), label);
  EXPECT_EQ(Utf8FromWide(std::wstring(L"a") + wchar_t(0xD83D) + L"b"), "a\xef\xbf\xbd" "b") << "half a pair";
  EXPECT_EQ(CellText(RowFor(GearKnown::kPresent, 3), GearColumn::kGroups), L"");
}

// The window's compare took the differences of the gear alone and added
// duplicates and gear without an address from the read on its own; with
// the whole bus read compared, as the command line's diff does, each is
// said once, not counted as gear differences, and named in its row.
TEST(InstallationText, ACompareNamesSharedAddressesAndGearWithoutOneOnce) {
  InstalledBus file;
  for (std::uint8_t address : {2, 3, 5}) {
    file.gear.emplace_back();
    file.gear.back().shortAddress = address;
  }
  BusReadResult read;
  read.bus = file;
  read.bus.gear.erase(read.bus.gear.begin() + 1);  // gear 3: several answer there, none read
  read.bus.gear.back().settings.maxLevel = 180;
  file.gear.back().settings.maxLevel = 220;
  read.duplicates = {3};
  read.unaddressedGearPresent = true;
  const std::vector<Difference> differences = CompareInstalledBus(file, read);
  EXPECT_EQ(CompareSummary(read, differences, L"F"),
            L"1 difference between the bus and F: gear 5; several gear share 3: not compared; "
            L"gear without a short address answer");
  std::vector<Difference> atThree;
  for (const Difference& difference : differences) {
    if (difference.shortAddress == 3) atThree.push_back(difference);
  }
  EXPECT_EQ(DifferencesText(atThree), L"several gear answer here: not compared");
  read.duplicates.clear();
  read.unaddressedGearPresent = false;
  read.bus = file;
  EXPECT_EQ(CompareSummary(read, CompareInstalledBus(file, read), L"F"), L"The bus and F agree: nothing differs");
}

TEST(InstallationText, FadesInSecondsAndStepsPerSecondAsTheStandardsTables) {
  const std::pair<unsigned, std::wstring> times[] = {{0, L"no fade"}, {1, L"0.7 s"}, {4, L"2.0 s"}, {15, L"90.5 s"}};
  for (const auto& [step, text] : times) EXPECT_EQ(FadeTimeText(step), text) << step;
  const std::pair<unsigned, std::wstring> rates[] = {{1, L"358 steps/s"}, {7, L"45 steps/s"}, {12, L"7.9 steps/s"},
                                                     {15, L"2.8 steps/s"}};
  for (const auto& [step, text] : rates) EXPECT_EQ(FadeRateText(step), text) << step;
}

TEST(InstallationText, TheChecksCountHasEveryAddressThatAnswersRepairedOrNot) {
  // Gear at 0 to 2, and two at 4 that could not be told apart.
  CheckResult unrepaired;
  unrepaired.present = {0, 1, 2};
  unrepaired.duplicates = {4};
  unrepaired.unrepaired = {4};
  EXPECT_EQ(CheckSummary(unrepaired),
            L"4 short addresses answer; 1 duplicate at 4 found; not repaired: 4");
  // Repaired: the one of them that kept 4, and the other now at 3.
  CheckResult repaired = unrepaired;
  repaired.unrepaired.clear();
  repaired.repairs = {{L"two gear shared short address 4", {4, 3}}};
  EXPECT_TRUE(CheckSummary(repaired).starts_with(L"5 short addresses answer; 1 duplicate at 4 repaired"))
      << Narrow(CheckSummary(repaired));
}

TEST(GearTable, SortsNumbersAsNumbersWithTheUnknownLast) {
  std::vector<GearRow> rows;
  for (auto [address, level] : std::vector<std::pair<int, int>>{{10, 100}, {2, -1}, {9, 20}, {30, 100}}) {
    GearRow row = RowFor(GearKnown::kDetails, static_cast<std::uint8_t>(address));
    if (level >= 0) row.actualLevel = static_cast<std::uint8_t>(level);
    rows.push_back(row);
  }
  rows.push_back(RowFor(GearKnown::kBeingAddressed));
  auto addresses = [&] {
    std::vector<std::wstring> cells;
    for (const GearRow& row : rows) cells.push_back(CellText(row, GearColumn::kAddress));
    return cells;
  };
  SortRows(rows, GearColumn::kAddress, true);
  EXPECT_EQ(addresses(), (std::vector<std::wstring>{L"2", L"9", L"10", L"30", L""}));
  SortRows(rows, GearColumn::kLevel, true);
  EXPECT_EQ(addresses(), (std::vector<std::wstring>{L"9", L"10", L"30", L"2", L""}));
  SortRows(rows, GearColumn::kLevel, false);
  EXPECT_EQ(addresses(), (std::vector<std::wstring>{L"2", L"", L"10", L"30", L"9"}));
}

TEST(GearTable, AddressRunsAndCsvQuoting) {
  EXPECT_EQ(AddressRuns({}), L"");
  EXPECT_EQ(AddressRuns({7}), L"7");
  EXPECT_EQ(AddressRuns({12, 0, 1, 2, 14, 13, 20, 2}), L"0 to 2, 12 to 14, 20");
  GearRow row = RowFor(GearKnown::kDetails, 1);
  row.status = 0x01 | 0x02;
  row.label = L"hall, \"north\" \u00e9";
  EXPECT_EQ(CsvOf({row}),
            "Address,Line,Label,Status,Emergency,File,Device type,Level,Groups,Random address,GTIN,Serial,Firmware,"
            "Colour temperature,Energy,Operating hours,Failure conditions\r\n"
            "1,,\"hall, \"\"north\"\" \xc3\xa9\",\"control gear failure, lamp failure\",,,,,,,,,,,,,\r\n");
}

}  // namespace
}  // namespace quendal::testing
