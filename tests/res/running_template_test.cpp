// The console's template brought to life by the platform's dialog manager,
// with no code of the console's own: which controls it creates, which take
// input, how the tab key moves, and which lists sort.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console_layout.h"
#include "inspected_module.h"

namespace quendal::testing {
namespace {

// FALSE leaves every message to the dialog manager, so what the tests see comes from the template
// alone.
INT_PTR CALLBACK IdleDialogProcedure(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

// Creates a fresh dialog from the inspected module's template for each test, so a test may enable,
// hide or fill controls without affecting the next.
class RunningTemplate : public ::testing::Test {
 protected:
  void SetUp() override {
    // The common control classes must be registered before the dialog is created, since the
    // template uses the progress bar's class and creation fails on an unknown one.
    const INITCOMMONCONTROLSEX classes{sizeof(INITCOMMONCONTROLSEX), ICC_WIN95_CLASSES};
    InitCommonControlsEx(&classes);
    const auto bytes =
        ResourceBytes(RT_DIALOG, MAKEINTRESOURCEW(IDD_QUENDAL_DIALOG), kLanguageGermany);
    ASSERT_FALSE(bytes.empty());
    // A modeless dialog returns at once, which lets the tests question it without running a
    // message loop.
    dialog_ = CreateDialogIndirectParamW(GetModuleHandleW(nullptr),
                                         reinterpret_cast<LPCDLGTEMPLATEW>(bytes.data()), nullptr,
                                         IdleDialogProcedure, 0);
    ASSERT_NE(dialog_, nullptr) << "the dialog manager refused the template";
  }
  void TearDown() override {
    // TearDown also runs after SetUp has failed, when there may be no dialog to destroy.
    if (dialog_) DestroyWindow(dialog_);
  }

  HWND Control(DWORD id) const { return GetDlgItem(dialog_, static_cast<int>(id)); }

  // The controls the tab key visits from the first tab stop until it comes
  // back round.
  std::vector<DWORD> TabCycle() const {
    std::vector<DWORD> cycle;
    HWND first = GetNextDlgTabItem(dialog_, nullptr, FALSE);
    // Normally ends at the break, when the walk is back at the first stop. The size limit ends it
    // even if the walk enters a loop that never includes that stop.
    for (HWND at = first; at != nullptr && cycle.size() <= kConsoleControls.size();) {
      cycle.push_back(static_cast<DWORD>(GetDlgCtrlID(at)));
      at = GetNextDlgTabItem(dialog_, at, FALSE);
      if (at == first) break;
    }
    return cycle;
  }

  HWND dialog_ = nullptr;
};

std::wstring ClassName(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, static_cast<int>(std::size(name)));
  return name;
}

// Checks the state straight after creation, before anything has touched the controls. Class names
// are compared without regard to case, as the platform itself matches them.
TEST_F(RunningTemplate, CreatesEveryNamedControlWithItsClassAndState) {
  const struct {
    DWORD id;
    const wchar_t* window_class;
  } classes[] = {{IDC_BRIDGE, WC_COMBOBOXW},     {IDC_SEARCH, WC_BUTTONW},
                 {IDC_DEVICE_TYPE, WC_COMBOBOXW}, {IDC_ADDRESS, WC_COMBOBOXW},
                 {IDC_COMMAND_TYPE, WC_COMBOBOXW}, {IDC_LEVEL, WC_EDITW},
                 {IDC_COMMAND, WC_COMBOBOXW},     {IDC_SEND, WC_BUTTONW},
                 {IDC_I2C_ADDRESS, WC_COMBOBOXW}, {IDC_SCAN_PROGRESS, PROGRESS_CLASSW}};
  for (const auto& c : classes) {
    HWND control = Control(c.id);
    ASSERT_NE(control, nullptr) << "no control " << c.id;
    EXPECT_EQ(CompareStringOrdinal(ClassName(control).c_str(), -1, c.window_class, -1, TRUE), CSTR_EQUAL)
        << "control " << c.id << " is of class " << std::string(ClassName(control).begin(), ClassName(control).end());
    EXPECT_TRUE(IsWindowVisible(control)) << "control " << c.id;
  }
  // Before any Search only the device-link row takes input.
  for (DWORD id : {IDC_BRIDGE, IDC_SEARCH, IDC_I2C_ADDRESS}) {
    EXPECT_TRUE(IsWindowEnabled(Control(id))) << "control " << id;
  }
  for (DWORD id : {IDC_DEVICE_TYPE, IDC_ADDRESS, IDC_COMMAND_TYPE, IDC_LEVEL, IDC_COMMAND, IDC_SEND}) {
    EXPECT_FALSE(IsWindowEnabled(Control(id))) << "control " << id;
  }
  // The window cannot be resized.
  EXPECT_EQ(GetWindowLongW(dialog_, GWL_STYLE) & WS_THICKFRAME, 0);
}

TEST_F(RunningTemplate, TabKeyPassesOverDisabledAndHiddenControls) {
  EXPECT_EQ(TabCycle(), (std::vector<DWORD>{IDC_BRIDGE, IDC_SEARCH, IDC_I2C_ADDRESS}));

  // Once all of them are enabled, only visibility can take a control out of the cycle, so each
  // check below shows the effect of hiding one.
  for (DWORD id : kTabOrder) EnableWindow(Control(id), TRUE);
  // The console shows either the command list or the level field.
  ShowWindow(Control(IDC_LEVEL), SW_HIDE);
  EXPECT_EQ(TabCycle(), (std::vector<DWORD>{IDC_BRIDGE, IDC_SEARCH, IDC_DEVICE_TYPE, IDC_ADDRESS,
                                            IDC_COMMAND_TYPE, IDC_COMMAND, IDC_SEND, IDC_I2C_ADDRESS}));
  // The swapped case: the level field takes the place of the command list between the command type
  // and Send, and the rest of the cycle stays the same.
  ShowWindow(Control(IDC_LEVEL), SW_SHOW);
  ShowWindow(Control(IDC_COMMAND), SW_HIDE);
  EXPECT_EQ(TabCycle(), (std::vector<DWORD>{IDC_BRIDGE, IDC_SEARCH, IDC_DEVICE_TYPE, IDC_ADDRESS,
                                            IDC_COMMAND_TYPE, IDC_LEVEL, IDC_SEND, IDC_I2C_ADDRESS}));
}

TEST_F(RunningTemplate, OnlyTheChipAddressListSortsItsEntries) {
  // Deliberately out of order: a sorting list returns 0x04, 0x22, 0x40, while any other keeps the
  // order of adding, so the two kinds cannot be confused.
  const wchar_t* added[] = {L"0x40", L"0x04", L"0x22"};
  for (DWORD id : {IDC_BRIDGE, IDC_DEVICE_TYPE, IDC_ADDRESS, IDC_COMMAND_TYPE, IDC_COMMAND, IDC_I2C_ADDRESS}) {
    // The texts are added after whatever the list holds on creation, and reading indices 0 to 2
    // relies on it starting empty.
    for (const wchar_t* text : added) {
      SendMessageW(Control(id), CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    }
    std::vector<std::wstring> listed;
    for (int i = 0; i < 3; ++i) {
      // Room for the four characters and the terminating zero; CB_GETLBTEXT is not told the size
      // of the buffer.
      wchar_t text[16] = {};
      SendMessageW(Control(id), CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
      listed.emplace_back(text);
    }
    const std::vector<std::wstring> want =
        id == IDC_I2C_ADDRESS ? std::vector<std::wstring>{L"0x04", L"0x22", L"0x40"}
                              : std::vector<std::wstring>{L"0x40", L"0x04", L"0x22"};
    EXPECT_EQ(listed, want) << "control " << id;
  }
}

}  // namespace
}  // namespace quendal::testing
