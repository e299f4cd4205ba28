// The running console: what it shows after start, how it ends, its keyboard
// handling and its minimised icon.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "QuendalApp.h"
#include "QuendalDlg.h"
#include "bridge_library.h"
#include "bridge_library_check.h"
#include "console_harness.h"
#include "dali.h"
#include "resource.h"

namespace quendal::testing {
namespace {

using Items = std::vector<std::wstring>;

TEST(Console, AfterStartOnlyTheDeviceLinkRowsTakeInputAndTheListsHoldTheTemplateItems) {
  ConsoleHarness harness;
  harness.Run([](ConsoleHarness& c) {
    for (int id : {IDC_BRIDGE, IDC_SEARCH, IDC_I2C_ADDRESS, IDC_SCAN_PROGRESS}) {
      EXPECT_TRUE(c.Enabled(id)) << id;
      EXPECT_TRUE(c.Visible(id)) << id;
    }
    // These controls are disabled from the start; the other tests that need one enable it by hand
    // first.
    for (int id : {IDC_DEVICE_TYPE, IDC_ADDRESS, IDC_COMMAND_TYPE, IDC_LEVEL, IDC_COMMAND, IDC_SEND}) {
      EXPECT_FALSE(c.Enabled(id)) << id;
    }
    EXPECT_FALSE(c.Visible(IDC_LEVEL));
    EXPECT_TRUE(c.Visible(IDC_COMMAND));

    EXPECT_EQ(c.Items(IDC_DEVICE_TYPE), (Items{L"Broadcast", L"Group", L"Short"}));
    EXPECT_EQ(c.Selection(IDC_DEVICE_TYPE), 0);
    EXPECT_EQ(c.Items(IDC_COMMAND_TYPE), (Items{L"Command", L"DACP"}));
    EXPECT_EQ(c.Selection(IDC_COMMAND_TYPE), 0);
    for (int id : {IDC_BRIDGE, IDC_ADDRESS, IDC_COMMAND, IDC_I2C_ADDRESS}) {
      EXPECT_TRUE(c.Items(id).empty()) << id;
      EXPECT_EQ(c.Selection(id), CB_ERR) << id;
    }
    EXPECT_EQ(c.ProgressRange(), std::make_pair(0, 128));
    EXPECT_EQ(c.ProgressPosition(), 0);
    EXPECT_EQ(c.FocusedId(), IDC_BRIDGE);

    // MFC keeps its window-to-object maps per thread, so FromHandlePermanent() finds the members
    // only on the console's own thread. The members are therefore read inside one task.
    c.OnUi([&] {
      CQuendalDlg& console = c.Console();
      EXPECT_EQ(console.m_levelEdit.GetLimitText(), 3u);
      EXPECT_EQ(console.m_levelEdit.m_bFilterOn, 1);
      // A failed ASSERT leaves just this task's lambda; the rest of the script still runs.
      ASSERT_NE(console.m_hIcon, nullptr);
      EXPECT_EQ(reinterpret_cast<HICON>(console.SendMessage(WM_GETICON, ICON_BIG)), console.m_hIcon);
      EXPECT_EQ(reinterpret_cast<HICON>(console.SendMessage(WM_GETICON, ICON_SMALL)), console.m_hIcon);
      EXPECT_EQ(reinterpret_cast<HICON>(console.SendMessage(WM_QUERYDRAGICON)), console.m_hIcon);
      EXPECT_EQ(console.m_hOpenAll, nullptr);
      // A freshly constructed console has empty tables, as the next test checks, so these rows
      // were filled in between construction and the console being shown.
      for (std::size_t row = 0; row < kCommandTableRows; ++row) {
        EXPECT_EQ(console.m_commandTable[row].opcode, DaliCommands()[row].opcode);
        EXPECT_EQ(console.m_commandTable[row].label, DaliCommands()[row].label);
      }
      for (std::size_t row = 0; row < kQueryTableRows; ++row) {
        EXPECT_EQ(console.m_queryTable[row].opcode, DaliQueries()[row].opcode);
        EXPECT_EQ(console.m_queryTable[row].label, DaliQueries()[row].label);
      }
      // Each control member is bound to its own control.
      const std::pair<int, CWnd*> bindings[] = {
          {IDC_ADDRESS, &console.m_addressCombo},         {IDC_COMMAND_TYPE, &console.m_commandTypeCombo},
          {IDC_COMMAND, &console.m_commandCombo},         {IDC_BRIDGE, &console.m_bridgeCombo},
          {IDC_DEVICE_TYPE, &console.m_deviceTypeCombo},  {IDC_LEVEL, &console.m_levelEdit},
          {IDC_I2C_ADDRESS, &console.m_i2cAddressCombo},  {IDC_SCAN_PROGRESS, &console.m_scanProgress}};
      for (auto [id, member] : bindings) {
        // The binding is checked in both directions: the member knows the control's handle, and
        // MFC's permanent map leads from that handle back to the same member.
        EXPECT_EQ(member->m_hWnd, c.Control(id)) << id;
        EXPECT_EQ(CWnd::FromHandlePermanent(c.Control(id)), member) << id;
      }
      // A second exchange, as OK runs it, keeps every binding.
      console.UpdateData(TRUE);
      EXPECT_EQ(console.m_levelEdit.m_hWnd, c.Control(IDC_LEVEL));
    });
    EXPECT_TRUE(c.Boxes().empty());
  });
}

TEST(Console, PlainMembersAreZeroWhateverTheStorageHeldBefore) {
  alignas(CQuendalDlg) unsigned char storage[sizeof(CQuendalDlg)];
  // The filler makes a forgotten initialiser visible: a byte the constructor does not set reads
  // 0xA5 here, whereas fresh memory could happen to be zero and hide it.
  std::memset(storage, 0xA5, sizeof storage);
  auto* console = new (storage) CQuendalDlg;
  // The icon is there without any window, so the constructor sets it.
  EXPECT_NE(console->m_hIcon, nullptr);
  EXPECT_EQ(console->m_hOpenAll, nullptr);
  for (BridgeHandle handle : console->m_bridgeList) EXPECT_EQ(handle, nullptr);
  EXPECT_EQ(console->m_daliAddress, 0);
  for (std::uint8_t address : console->m_chipAddressList) EXPECT_EQ(address, 0);
  // The tables start with zero opcodes and empty labels; a running console holds the rows of
  // DaliCommands() and DaliQueries() instead.
  for (const DaliCommandEntry& row : console->m_commandTable) {
    EXPECT_EQ(row.opcode, 0);
    EXPECT_TRUE(row.label.empty());
  }
  for (const DaliCommandEntry& row : console->m_queryTable) {
    EXPECT_EQ(row.opcode, 0);
    EXPECT_TRUE(row.label.empty());
  }
  EXPECT_EQ(console->m_levelEdit.m_bFilterOn, 0);
  // No window has been created, so the control members are not attached to anything yet.
  EXPECT_EQ(console->m_levelEdit.m_hWnd, nullptr);
  EXPECT_EQ(console->m_scanProgress.m_hWnd, nullptr);
  // Placement new leaves the storage to the caller, so the destructor has to be called by hand and
  // nothing is deleted.
  console->~CQuendalDlg();
}

// How the console ends, and with what the modal run ends.
struct Ending {
  const char* name;
  int focus;  // 0: leave the focus where the start put it
  UINT key;   // 0: close the window through its system menu instead
  INT_PTR result;
};

class ConsoleEnding : public ::testing::TestWithParam<Ending> {};

TEST_P(ConsoleEnding, EndsTheModalRun) {
  const Ending& ending = GetParam();
  ConsoleHarness harness;
  harness.Run([&](ConsoleHarness& c) {
    // The level field starts disabled and hidden, so it must be enabled and shown before it can
    // sensibly take the focus.
    if (ending.focus == IDC_LEVEL) {
      c.OnUi([&] {
        c.Console().m_levelEdit.EnableWindow(TRUE);
        c.Console().m_levelEdit.ShowWindow(SW_SHOW);
      });
    }
    // With focus 0 the key goes to the bridge list, which has the focus after start.
    if (ending.focus) c.Focus(ending.focus);
    if (ending.key) {
      c.PressKey(ending.key);
    } else {
      c.CloseBox();
    }
    // PressKey() and CloseBox() settle before they return, so the closing has been handled by now.
    // The question itself still gets an answer, because Drive() goes on taking tasks after the
    // console ends.
    EXPECT_FALSE(c.Running());
  });
  // Read after Run() returns, when the result is stored. A console that had ignored the key would
  // have been ended by the harness and would give kEndedByHarness here.
  EXPECT_EQ(harness.Result(), ending.result);
  EXPECT_TRUE(harness.Boxes().empty());
}

// The last argument turns each case's name into the test's suffix, as in
// Keys/ConsoleEnding.EndsTheModalRun/Escape. GoogleTest requires these names to be unique and made
// of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Keys, ConsoleEnding,
                         ::testing::Values(Ending{"Escape", 0, VK_ESCAPE, IDCANCEL},
                                           Ending{"EnterInTheBridgeList", 0, VK_RETURN, IDOK},
                                           Ending{"EnterInTheLevelField", IDC_LEVEL, VK_RETURN, IDOK},
                                           Ending{"CloseBox", 0, 0, IDCANCEL}),
                         [](const auto& info) { return std::string(info.param.name); });

// Records the commands sent to one window, through a hook on its thread.
class CommandSpy {
 public:
  // Must be constructed on the console's thread, because the hook is installed for the calling
  // thread. That is why the tests create it inside OnUi().
  explicit CommandSpy(HWND window) {
    target = window;
    seen.clear();
    hook_ = ::SetWindowsHookExW(WH_CALLWNDPROC, &Record, nullptr, ::GetCurrentThreadId());
  }
  ~CommandSpy() { ::UnhookWindowsHookEx(hook_); }
  // Static because a Windows hook procedure gets no user pointer. Two spies at once would share,
  // and clear, the same record, so use one at a time.
  static inline HWND target = nullptr;
  static inline std::vector<WPARAM> seen;

 private:
  static LRESULT CALLBACK Record(int code, WPARAM wParam, LPARAM lParam) {
    auto* sent = reinterpret_cast<CWPSTRUCT*>(lParam);
    // WH_CALLWNDPROC reports sent messages, not posted ones, before the window procedure gets
    // them. The code is tested first, so `sent` is not read unless the hook has a message to
    // report.
    if (code == HC_ACTION && sent->hwnd == target && sent->message == WM_COMMAND) seen.push_back(sent->wParam);
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
  }
  HHOOK hook_;
};

TEST(Console, EnterOnAFocusedPushButtonPressesItAndTheConsoleStays) {
  for (int button : {IDC_SEARCH, IDC_SEND}) {
    ConsoleHarness harness;
    harness.Run([&](ConsoleHarness& c) {
      // Send starts disabled, so both buttons are enabled here to put them through the same steps.
      c.OnUi([&] { ::EnableWindow(c.Control(button), TRUE); });
      c.Focus(button);
      // Held by pointer because the spy must outlive the task that creates it: it watches during
      // the key press and is removed in a later task. Creating it after Focus() keeps the focus
      // change out of the record.
      std::unique_ptr<CommandSpy> spy;
      c.OnUi([&] { spy = std::make_unique<CommandSpy>(c.Window()); });
      c.PressKey(VK_RETURN);
      std::vector<WPARAM> commands;
      c.OnUi([&] {
        // Copied on the console's thread, where the hook also writes, so the two cannot overlap.
        commands = CommandSpy::seen;
        spy.reset();
      });
      EXPECT_TRUE(c.Running()) << button;
      // Comparing the whole list also shows that Enter sent no IDOK command alongside the button's
      // click.
      EXPECT_EQ(commands, (std::vector<WPARAM>{MAKEWPARAM(button, BN_CLICKED)})) << button;
    });
    // This value means the console was still open when the script ended, so Enter did not close
    // it.
    EXPECT_EQ(harness.Result(), ConsoleHarness::kEndedByHarness) << button;
  }
}

TEST(Console, TheOperatorReachesOnlyEnabledControlsAndTheirNotificationsReachTheConsole) {
  ConsoleHarness harness;
  harness.Run([](ConsoleHarness& c) {
    // All three controls are still disabled, so each call gives up before sending anything; the
    // unchanged selection below confirms it for the list.
    EXPECT_FALSE(c.Click(IDC_SEND));
    EXPECT_FALSE(c.Choose(IDC_DEVICE_TYPE, 1));
    EXPECT_FALSE(c.Type(IDC_LEVEL, L"1"));
    EXPECT_EQ(c.Selection(IDC_DEVICE_TYPE), 0);

    c.OnUi([&] { ::EnableWindow(c.Control(IDC_DEVICE_TYPE), TRUE); });
    std::unique_ptr<CommandSpy> spy;
    c.OnUi([&] { spy = std::make_unique<CommandSpy>(c.Window()); });
    EXPECT_TRUE(c.Choose(IDC_DEVICE_TYPE, 2));
    // The list has three items, so 2 is the last valid index. Index 3 is refused, which is why one
    // selection change, not two, is expected below and the selection stays at 2.
    EXPECT_FALSE(c.Choose(IDC_DEVICE_TYPE, 3));
    EXPECT_TRUE(c.Click(IDC_SEARCH));
    std::vector<WPARAM> commands;
    c.OnUi([&] {
      // The click also takes the focus from the bridge list, which says so.
      for (WPARAM command : CommandSpy::seen) {
        // The low word of the command's wParam is the control id and the high word the
        // notification code.
        if (LOWORD(command) != IDC_BRIDGE) commands.push_back(command);
      }
      spy.reset();
    });
    // The order matters too: the selection change must come before the click, as the script did
    // them.
    EXPECT_EQ(commands, (std::vector<WPARAM>{MAKEWPARAM(IDC_DEVICE_TYPE, CBN_SELCHANGE),
                                            MAKEWPARAM(IDC_SEARCH, BN_CLICKED)}));
    EXPECT_EQ(c.Selection(IDC_DEVICE_TYPE), 2);
  });
}

TEST(Console, TabPassesOverDisabledAndHiddenControlsInTemplateOrder) {
  ConsoleHarness harness;
  harness.Run([](ConsoleHarness& c) {
    // Starts with the control that has the focus now and presses Tab count - 1 times. A count one
    // larger than the number of stops therefore shows the wrap back to the first.
    auto tabOrder = [&](int count) {
      std::vector<int> order{c.FocusedId()};
      while (static_cast<int>(order.size()) < count) {
        c.PressKey(VK_TAB);
        order.push_back(c.FocusedId());
      }
      return order;
    };
    // Three stops and three presses of Tab end on the bridge list again, which is also where the
    // second walk begins.
    EXPECT_EQ(tabOrder(4), (std::vector<int>{IDC_BRIDGE, IDC_SEARCH, IDC_I2C_ADDRESS, IDC_BRIDGE}));
    c.OnUi([&] {
      for (int id : {IDC_DEVICE_TYPE, IDC_ADDRESS, IDC_COMMAND_TYPE, IDC_LEVEL, IDC_COMMAND, IDC_SEND}) {
        ::EnableWindow(c.Control(id), TRUE);
      }
      ::ShowWindow(c.Control(IDC_LEVEL), SW_SHOW);
    });
    // With everything enabled there are nine stops, so nine presses produce ten entries, the last
    // being the bridge list again.
    EXPECT_EQ(tabOrder(10), (std::vector<int>{IDC_BRIDGE, IDC_SEARCH, IDC_DEVICE_TYPE, IDC_ADDRESS, IDC_COMMAND_TYPE,
                                              IDC_LEVEL, IDC_COMMAND, IDC_SEND, IDC_I2C_ADDRESS, IDC_BRIDGE}));
  });
}

TEST(Console, HelpBecomesTheHelpCommandAndShowsNoBox) {
  CQuendalApp app;  // the Help command goes on to the application
  ConsoleHarness harness;
  harness.Run([](ConsoleHarness& c) {
    // The real key comes first and is judged by its effects: the console must stay open and show
    // no box. The command itself is recorded from the WM_HELP sent below.
    c.PressKey(VK_F1);
    std::vector<WPARAM> commands;
    c.OnUi([&] {
      // A local spy is enough here, because WM_HELP is sent and has been handled when
      // SendMessageW() returns, all within this one task.
      CommandSpy spy(c.Window());
      // What F1 becomes in the focused control.
      HELPINFO help{sizeof help, HELPINFO_WINDOW, IDC_BRIDGE, c.Control(IDC_BRIDGE), 0, {0, 0}};
      ::SendMessageW(c.Control(IDC_BRIDGE), WM_HELP, 0, reinterpret_cast<LPARAM>(&help));
      commands = CommandSpy::seen;
    });
    EXPECT_EQ(commands, (std::vector<WPARAM>{ID_HELP}));
    EXPECT_TRUE(c.Running());
    EXPECT_TRUE(c.Boxes().empty());
  });
}

TEST(Console, MinimisedIconIsCentredWithHalvesTruncatedTowardZero) {
  struct Case {
    RECT client;
    int iconWidth, iconHeight;
    POINT origin;
  };
  // In the first case the width gives (48 - 32 + 1) / 2 = 17 / 2 = 8 and the height (40 - 32 + 1)
  // / 2 = 9 / 2 = 4. The last case measures 58 - 10 = 48 by 45 - 5 = 40 and so has the same
  // origin; its left and top are not added.
  const Case cases[] = {
      {{0, 0, 48, 40}, 32, 32, {8, 4}},
      {{0, 0, 30, 40}, 32, 32, {0, 4}},     // (30 - 32 + 1) / 2 is 0, not -1
      {{0, 0, 48, 20}, 32, 32, {8, -5}},    // (20 - 32 + 1) / 2 is -5, not -6
      {{10, 5, 58, 45}, 32, 32, {8, 4}},    // only the size counts
  };
  for (const Case& each : cases) {
    POINT origin = MinimisedIconOrigin(each.client, each.iconWidth, each.iconHeight);
    EXPECT_EQ(origin.x, each.origin.x);
    EXPECT_EQ(origin.y, each.origin.y);
  }
}

// A smoke test: the minimised paint path runs without harm; where the icon
// goes is the arithmetic tested above.
TEST(Console, PaintsWhileMinimisedAndComesBack) {
  ConsoleHarness harness;
  harness.Run([](ConsoleHarness& c) {
    // One task covers the whole sequence, so no queued message is handled between these steps.
    // RDW_UPDATENOW paints before RedrawWindow() returns, while the window is still minimised.
    c.OnUi([&] {
      ::ShowWindow(c.Window(), SW_MINIMIZE);
      ::RedrawWindow(c.Window(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE);
      EXPECT_TRUE(::IsIconic(c.Window()));
      ::ShowWindow(c.Window(), SW_RESTORE);
      ::UpdateWindow(c.Window());
    });
    EXPECT_TRUE(c.Running());
  });
}

TEST(Console, TraceLineIsThePrefixAndTwoUpperCaseHexDigits) {
  // The using-declaration makes the method publicly callable from the test without changing the
  // dialog class.
  struct TracingConsole : CQuendalDlg {
    using CQuendalDlg::TraceHexByte;
  };
  ConsoleHarness harness;  // catches the debug output
  // The console is never shown; tracing a byte needs no window.
  TracingConsole console;
  console.TraceHexByte(L"I2C-Address: ", 0x40);
  // A value below 0x10 must keep its leading zero: 0x0A is written as 0A, not A.
  console.TraceHexByte(L"I2C-Address: ", 0x0A);
  console.TraceHexByte(L"", 0xFE);
  EXPECT_EQ(harness.DebugLines(),
            (std::vector<std::wstring>{L"I2C-Address: 40\r\n", L"I2C-Address: 0A\r\n", L"FE\r\n"}));
}

TEST(Console, WithoutTheBridgeLibrarySearchIsToldWhyAndNothingIsCalled) {
  // The bound library is shared by the whole test program, so the previous one is kept here and
  // put back at the end for the tests that follow.
  BridgeLibrary bound = BoundBridgeLibrary();
  UseBridgeLibrary(BridgeLibrary{});
  RememberBridgeLibraryProblem(L"The bridge library brenlink.dll could not be loaded (error 126).");
  ConsoleHarness harness;
  harness.Run([](ConsoleHarness& c) {
    bool usable = true;
    // Runs on the console's thread, as the Search handler would, and the harness answers the box
    // at once, so the task does not block.
    c.OnUi([&] { usable = BridgeLibraryUsable(c.Console()); });
    EXPECT_FALSE(usable);
    std::vector<MessageBoxRequest> boxes = c.Boxes();
    // A failure here leaves the script but not the test function, so the restoring calls after
    // Run() are still made.
    ASSERT_EQ(boxes.size(), 1u);
    // The box must be owned by the console, which is what makes a real one modal to it.
    EXPECT_EQ(boxes[0].owner, c.Window());
    EXPECT_EQ(boxes[0].caption, L"Error: No device");
    EXPECT_EQ(boxes[0].flags, static_cast<UINT>(MB_OK | MB_ICONERROR));
    EXPECT_NE(boxes[0].text.find(L"brenlink.dll could not be loaded (error 126)"), std::wstring::npos);
  });
  RememberBridgeLibraryProblem(L"");
  UseBridgeLibrary(bound);
}

TEST(Console, TheBridgeLibraryIsBoundOnceAtTheFirstSearchNotBefore) {
  const BridgeLibrary bound = BoundBridgeLibrary();
  UseBridgeLibrary(BridgeLibrary{});
  int binds = 0;
  // Stands in for the real binding: it counts its calls and returns the text of a failure, so the
  // test needs no missing DLL.
  BindBridgeLibraryAtFirstUse([&] {
    ++binds;
    return std::wstring(L"The bridge library brenlink.dll could not be loaded (error 126).");
  });
  ConsoleHarness harness;
  harness.Run([&](ConsoleHarness& c) {
    EXPECT_EQ(binds, 0) << "bound before the first Search";
    // Click() returns after the search handler has finished, so `binds` is not being changed on
    // the console's thread while the script reads it.
    EXPECT_TRUE(c.Click(IDC_SEARCH));
    EXPECT_TRUE(c.Click(IDC_SEARCH));
    EXPECT_EQ(binds, 1);
    // What binding said reaches the operator at each Search.
    const std::vector<MessageBoxRequest> boxes = c.Boxes();
    // One box for each Search although binding ran once: the second box repeats the remembered
    // failure instead of trying again.
    ASSERT_EQ(boxes.size(), 2u);
    for (const MessageBoxRequest& box : boxes) {
      EXPECT_NE(box.text.find(L"brenlink.dll could not be loaded (error 126)"), std::wstring::npos) << std::string(box.text.begin(), box.text.end());
    }
  });
  RememberBridgeLibraryProblem(L"");
  UseBridgeLibrary(bound);
}

// The operator's first Search on a machine with no bridge, through the real
// brenlink.dll over Wine's own SetupAPI and HID: the no-device box comes at
// once, with no wait on any bridge.
TEST(Console, SearchForRealBridgesWithNoneAttachedSaysNoDeviceAtOnce) {
  constexpr ULONGLONG kAtOnceMs = 500;
  const BridgeLibrary bound = BoundBridgeLibrary();
  ::SetEnvironmentVariableW(L"BRENLINK_BACKEND", L"usb");
  ::SetEnvironmentVariableW(L"BRENLINK_USB_VENDOR_ID", L"0x1234");
  ASSERT_EQ(BindBridgeLibraryDll(L"brenlink.dll"), L"");
  ConsoleHarness harness;
  harness.Run([&](ConsoleHarness& c) {
    // The click is sent and waited for, so the measured time covers the whole search, including
    // the box, which the harness answers without delay.
    const ULONGLONG before = ::GetTickCount64();
    EXPECT_TRUE(c.Click(IDC_SEARCH));
    const ULONGLONG took = ::GetTickCount64() - before;
    // The tick counter moves in steps of roughly 10 to 16 ms, small against the 500 ms limit.
    EXPECT_LT(took, kAtOnceMs);
    const std::vector<MessageBoxRequest> boxes = c.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, L"No Dimmora found on USB. Please check your device.");
    EXPECT_EQ(boxes[0].caption, L"Error: No device");
    EXPECT_FALSE(c.Enabled(IDC_SEND));
    EXPECT_TRUE(c.Items(IDC_BRIDGE).empty());
  });
  ::SetEnvironmentVariableW(L"BRENLINK_USB_VENDOR_ID", nullptr);
  ::SetEnvironmentVariableW(L"BRENLINK_BACKEND", L"sim");
  UseBridgeLibrary(bound);
}

TEST(Console, ApplicationStartUpRunsTheConsoleOnceAndEndsWithIt) {
  CQuendalApp app;
  EXPECT_EQ(app.m_dwRestartManagerSupportFlags, AFX_RESTART_MANAGER_SUPPORT_RESTART);
  // Starts as TRUE so that the FALSE expected below can come only from InitInstance(), which tells
  // MFC to end the program instead of entering its main message loop.
  BOOL carryOn = TRUE;
  int shown = 0;
  ConsoleHarness harness;
  harness.RunProgram([&] { carryOn = app.InitInstance(); },
                     [&](ConsoleHarness& c) {
                       ++shown;
                       // Checked while the console is shown, because the application's main window
                       // pointer must be null again once InitInstance() has returned.
                       c.OnUi([&] { EXPECT_EQ(app.m_pMainWnd, &c.Console()); });
                       // Ends the console from inside; InitInstance() can then return, and
                       // RunProgram() after it.
                       c.PressKey(VK_ESCAPE);
                     });
  EXPECT_FALSE(carryOn);
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(app.m_pMainWnd, nullptr);
  EXPECT_EQ(app.m_hrRestartRegistration, S_OK);
  EXPECT_NE(AfxGetControlContainer(), nullptr);
  EXPECT_EQ(CMFCVisualManager::GetDefaultManagerClass(), RUNTIME_CLASS(CMFCVisualManagerWindows));
  EXPECT_EQ(app.m_strRegistryKey, L"Vom lokalen Anwendungs-Assistenten generierte Anwendungen");
}

}  // namespace
}  // namespace quendal::testing
