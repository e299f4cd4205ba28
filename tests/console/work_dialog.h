// Drives a dialog opened from the Installation window whose work runs on a
// thread of its own (Luminaire data, Emergency, a gear's Colour): press its
// buttons, read its fields, wait until its work has ended or it has closed.
// Every call but Object() is made from the test's script; each touches the
// dialog on the window's thread.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GearTable.h"
#include "console_harness.h"
#include "installation_driver.h"
#include "resource.h"

namespace quendal::testing {

// How often a wait looks at the dialog again.
constexpr DWORD kDialogPollMs = 5;

template <typename Dialog>
class WorkDialog {
 public:
  // `idleButton`: on again once the work has ended (Refresh, say);
  // `workLimitMs`: how long a wait lasts at the most, so a failed test cannot hang.
  WorkDialog(InstallationDriver& window, int idleButton, DWORD workLimitMs)
      : window_(window), idleButton_(idleButton), workLimitMs_(workLimitMs) {}
  WorkDialog(const WorkDialog&) = delete;
  WorkDialog& operator=(const WorkDialog&) = delete;

  HWND Window() const { return dialog_; }
  // On the window's thread only: a window's object is bound in that thread's
  // map (another thread finds none, and leaves a map of its own behind).
  Dialog* Object() { return dynamic_cast<Dialog*>(CWnd::FromHandlePermanent(dialog_)); }
  bool Showing() { return Exists(dialog_); }
  bool Enabled(int id) {
    bool enabled = false;
    window_.OnUi([&] { enabled = ::IsWindow(dialog_) && ::IsWindowEnabled(::GetDlgItem(dialog_, id)); });
    return enabled;
  }
  // Clicks a button, once it is on; false when it is off.
  bool Press(int id) {
    if (!Enabled(id)) return false;
    window_.OnUi([&] { ::PostMessageW(::GetDlgItem(dialog_, id), BM_CLICK, 0, 0); });
    window_.OnUi([] {});
    return true;
  }
  // True once the work has ended or the dialog has closed; false after the limit.
  bool WaitUntilIdle() {
    return WaitUntil([&] { return !Showing() || Enabled(idleButton_); });
  }
  bool WaitUntilClosed() {
    return WaitUntil([&] { return !Showing(); });
  }
  std::wstring Text(int id) {
    std::wstring text;
    window_.OnUi([&] {
      wchar_t buffer[1024] = {};
      ::GetDlgItemTextW(dialog_, id, buffer, 1024);
      text = buffer;
    });
    return text;
  }
  void SetText(int id, const std::wstring& text) {
    window_.OnUi([&] { ::SetDlgItemTextW(dialog_, id, text.c_str()); });
  }

 protected:
  // Takes the dialog shown (null: none came); waits for its first work unless told not to.
  bool Shown(HWND dialog, bool waitForWork) {
    dialog_ = dialog;
    return dialog_ != nullptr && (!waitForWork || WaitUntilIdle());
  }
  bool Exists(HWND dialog) {
    bool exists = false;
    window_.OnUi([&] { exists = dialog && ::IsWindow(dialog); });
    return exists;
  }
  template <typename Condition>
  bool WaitUntil(Condition condition) {
    const DWORD start = ::GetTickCount();
    while (!condition()) {
      if (::GetTickCount() - start > workLimitMs_) return false;
      ::Sleep(kDialogPollMs);
    }
    return true;
  }

  InstallationDriver& window_;

 private:
  int idleButton_;
  DWORD workLimitMs_;
  HWND dialog_ = nullptr;
};

// Search in the console, the Installation window from its system menu, then
// Read installation: the window lists the gear at `addresses`, in order.
inline void OpenWindowAndRead(ConsoleHarness& c, InstallationDriver& window, const std::vector<std::wstring>& addresses) {
  ASSERT_TRUE(c.Click(IDC_SEARCH));
  ASSERT_TRUE(window.Open()) << "no Installation window after the system menu's item";
  ASSERT_TRUE(window.Work(IDC_READ_INSTALLATION));
  ASSERT_EQ(window.Column(static_cast<int>(GearColumn::kAddress)), addresses);
}

}  // namespace quendal::testing
