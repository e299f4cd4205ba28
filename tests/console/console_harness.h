// Runs the real console in-process, under the real dialog manager, and
// drives it as an operator would.
//
// The console runs modally on the test's thread, exactly as the program runs
// it; the test's script runs on a second thread once the console is shown.
// Every action goes to the console's thread and waits there until it is
// done: clicks and selection changes run the console's handlers, typed
// characters and keys are posted and pass through the dialog manager's own
// modal loop (so Tab, Enter and Esc behave as they do for a user). Message
// boxes are answered by the harness without a window, and recorded with the
// debug-output lines.
//
//   quendal::testing::ConsoleHarness console;
//   console.Run([](quendal::testing::ConsoleHarness& c) {
//     EXPECT_TRUE(c.Click(IDC_SEARCH));
//     ASSERT_EQ(c.Boxes().size(), 1u);
//     EXPECT_EQ(c.Boxes()[0].caption, L"Error: No device");
//     c.PressKey(VK_ESCAPE);
//   });
//   EXPECT_EQ(console.Result(), IDCANCEL);
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QuendalDlg.h"
#include "hooks.h"
#include "resource.h"

namespace quendal::testing {

class ConsoleHarness {
 public:
  using Script = std::function<void(ConsoleHarness&)>;

  // Puts the message-box and debug-output hooks in place; the destructor
  // puts back what was there.
  ConsoleHarness();
  ~ConsoleHarness();
  ConsoleHarness(const ConsoleHarness&) = delete;
  ConsoleHarness& operator=(const ConsoleHarness&) = delete;

  // Runs a new console modally and `script` while it is shown. If the
  // script leaves the console open, the harness ends it (Result() is then
  // kEndedByHarness). Gives what the modal run gave.
  INT_PTR Run(const Script& script);
  // Runs `program` (the application's start-up, say), which must show the
  // console, and `script` while it is shown.
  void RunProgram(const std::function<void()>& program, const Script& script);
  static constexpr INT_PTR kEndedByHarness = 0x7EAD;

  // --- While the console runs (from the script) ---------------------------
  CQuendalDlg& Console();
  HWND Window() const { return window_; }
  HWND Control(int id) const { return ::GetDlgItem(window_, id); }
  // Runs `work` on the console's thread between two of its messages and
  // waits for it; runs it at once when called on that thread (from a pause
  // callback during a scan, say).
  void OnUi(const std::function<void()>& work);
  // Waits until every message posted to the console so far has been handled.
  void Settle();

  // A click on a push button. False, and nothing happens, when the button
  // is disabled or hidden, as for a user.
  bool Click(int id);
  // Picks item `index` of a drop-down list as the user does: the list
  // selects it and tells the console, so the selection-change handler runs.
  // False when the list is disabled, hidden, or has no such item.
  bool Choose(int id, int index);
  // Moves the focus to a control, as Tab or a click would.
  void Focus(int id);
  // Types characters into a control: the focus goes there, and each one
  // arrives as WM_CHAR through the modal loop. False when the control is
  // disabled or hidden.
  bool Type(int id, std::wstring_view characters);
  // Presses a key (VK_ESCAPE, VK_RETURN, VK_TAB, ...) on the focused control.
  void PressKey(UINT virtualKey);
  // Closes the console with its caption's close box (Close in the system menu).
  void CloseBox();

  std::vector<std::wstring> Items(int id);
  int Selection(int id);
  std::wstring Text(int id);
  bool Enabled(int id);
  bool Visible(int id);
  int FocusedId();
  int ProgressPosition();
  std::pair<int, int> ProgressRange();
  // True while the console's window exists.
  bool Running();

  // --- Message boxes and debug lines (any time) ---------------------------
  // The answer to the next box; once the queue is empty boxes get IDOK.
  void AnswerNextBox(int button);
  std::vector<MessageBoxRequest> Boxes() const;
  std::vector<std::wstring> DebugLines() const;
  void ClearRecords();

  // What the modal run gave, once it has ended.
  std::optional<INT_PTR> Result() const { return result_; }

 private:
  void Drive(const std::function<void()>& runConsole, const Script& script);
  static LRESULT CALLBACK TaskWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  bool Usable(HWND control) const;

  mutable std::mutex mutex_;
  std::vector<MessageBoxRequest> boxes_;
  std::deque<int> answers_;
  std::vector<std::wstring> lines_;
  MessageBoxHook previousBoxHook_;
  DebugOutputHook previousLineHook_;
  DialogShownHook previousShownHook_;

  DWORD uiThread_ = 0;
  HWND taskWindow_ = nullptr;
  HWND window_ = nullptr;
  CDialog* dialog_ = nullptr;
  std::optional<INT_PTR> result_;
};

}  // namespace quendal::testing
