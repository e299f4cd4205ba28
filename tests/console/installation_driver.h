// Drives the Installation window as an operator would, from the script of a
// console harness: opens it from the console's system menu, clicks its
// buttons and column headers, answers its dialogs (the real ones, from the
// dialog manager and the system's save dialog), reads its list and status.
//
//   harness.Run([](ConsoleHarness& c) {
//     ASSERT_TRUE(c.Click(IDC_SEARCH));
//     InstallationDriver window(c);
//     ASSERT_TRUE(window.Open());
//     ASSERT_TRUE(window.Work(IDC_ADDRESS_NEW));
//     EXPECT_EQ(window.Column(kAddressColumn).size(), 64u);
//   });
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "console_harness.h"

namespace quendal::testing {

class InstallationDriver {
 public:
  explicit InstallationDriver(ConsoleHarness& console) : console_(console) {}
  // A test that stops early leaves no window behind that would hold the
  // console's modal run (and with it the test program).
  ~InstallationDriver();
  InstallationDriver(const InstallationDriver&) = delete;
  InstallationDriver& operator=(const InstallationDriver&) = delete;

  // Chooses "Installation..." in the console's system menu and waits for
  // the window. False when none came.
  bool Open();
  HWND Window() const { return window_; }
  // True while the window exists.
  bool Showing();

  // Clicks a button that starts work and waits until the work has ended.
  // False when the button was disabled or the work did not end in time.
  bool Work(int id);
  // Clicks a button without waiting for what follows (a dialog, say).
  bool Press(int id);
  // Waits until no work runs; false when it still runs after the limit.
  bool WaitUntilIdle();
  bool Enabled(int id);
  std::wstring Status();

  // The list's cells, row by row in the list's order.
  std::vector<std::vector<std::wstring>> Rows();
  std::vector<std::wstring> Column(int column);
  // Selects the row whose address cell reads `shortAddress`, as a click on it would.
  bool Select(unsigned shortAddress);
  // The same among the rows whose cell in `column` reads `text` (a line, say).
  bool Select(unsigned shortAddress, int column, const std::wstring& text);
  // Clicks a column's header with the mouse.
  void ClickHeader(int column);

  // A modal dialog of the console's thread with this caption, once it shows;
  // null after the limit.
  HWND WaitForDialog(const std::wstring& caption);
  // Runs `work` on the window's thread.
  void OnUi(const std::function<void()>& work) { console_.OnUi(work); }

 private:
  ConsoleHarness& console_;
  HWND window_ = nullptr;
};

}  // namespace quendal::testing
