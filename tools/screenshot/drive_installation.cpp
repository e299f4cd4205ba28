// Drives a running console from outside to the Installation window after
// addressing a new floor, as an operator would, for the README's
// screenshot. Runs under the same Wine prefix as Quendal.exe.
//
//   drive_installation address   Search (and its scan), "Installation..." in
//                                the system menu, "Address new gear"; waits
//                                for the work's end and prints where the
//                                window is and what its status line says.
//   drive_installation close     closes the window and the console.
//
// Prints "window <left> <top> <right> <bottom>" and "text <the status line>"
// on standard output; a failure is one line on standard error and exit code 1.
#include <windows.h>

#include <commctrl.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "drive_common.h"
#include "resource.h"

namespace {
using drive::Ask;
using drive::kConsoleCaption;
using drive::kDialogClass;
using drive::Narrow;
constexpr std::wstring_view kWindowCaptionStart = L"Installation";

// Waiting: the console starting under Wine, the scan, the window opening,
// and the addressing itself on the wall clock (about two minutes of bus
// time for 64 gear). Generous, since machines are noisy.
constexpr DWORD kConsoleStartTimeoutMs = 30000;
constexpr DWORD kWindowTimeoutMs = 15000;
constexpr DWORD kWorkStartTimeoutMs = 10000;
constexpr DWORD kWorkTimeoutMs = 600000;
constexpr DWORD kCloseTimeoutMs = 30000;
constexpr DWORD kPollMs = 100;
constexpr DWORD kSettleMs = 500;
constexpr std::size_t kTextRoom = 512;

// Where the picture wants the window: a little off the screen's corner, a
// little larger than it opens, so the columns show whole.
constexpr int kWindowLeft = 24;
constexpr int kWindowTop = 24;
constexpr int kWindowWidth = 860;
constexpr int kWindowHeight = 560;
// The row selected in the picture, so the gear buttons show as usable.
constexpr int kSelectedRow = 5;

using Failure = std::optional<std::string>;

std::wstring WindowText(HWND window) {
  wchar_t text[kTextRoom] = {};
  Ask(window, WM_GETTEXT, kTextRoom, reinterpret_cast<LPARAM>(text));
  return text;
}

BOOL CALLBACK FindInstallation(HWND window, LPARAM found) {
  wchar_t className[64] = {};
  ::GetClassNameW(window, className, 64);
  wchar_t caption[kTextRoom] = {};
  ::GetWindowTextW(window, caption, kTextRoom);
  if (std::wstring_view(className) == kDialogClass && ::IsWindowVisible(window) &&
      std::wstring_view(caption).substr(0, kWindowCaptionStart.size()) == kWindowCaptionStart) {
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
  }
  return TRUE;
}

HWND InstallationWindow() {
  HWND found = nullptr;
  ::EnumWindows(&FindInstallation, reinterpret_cast<LPARAM>(&found));
  return found;
}

template <typename Condition>
bool WaitFor(Condition condition, DWORD timeoutMs) {
  const DWORD start = ::GetTickCount();
  while (!condition()) {
    if (::GetTickCount() - start >= timeoutMs) return false;
    ::Sleep(kPollMs);
  }
  return true;
}

Failure Address() {
  HWND console = nullptr;
  if (!WaitFor([&] { return (console = ::FindWindowW(kDialogClass, kConsoleCaption)) != nullptr; },
               kConsoleStartTimeoutMs)) {
    return std::string("no console window captioned \"Quendal\" appeared");
  }
  // Sent: Search's handler, its scan included, has run when it returns.
  if (!Ask(::GetDlgItem(console, IDC_SEARCH), BM_CLICK, 0, 0)) return std::string("Search did not finish");
  if (Ask(::GetDlgItem(console, IDC_I2C_ADDRESS), CB_GETCURSEL, 0, 0).value_or(CB_ERR) == CB_ERR) {
    return std::string("Search selected no interface chip (no bridge, or the scan found none)");
  }

  // Posted: the menu's command runs the window modally.
  ::PostMessageW(console, WM_SYSCOMMAND, IDM_INSTALLATION, 0);
  HWND window = nullptr;
  if (!WaitFor([&] { return (window = InstallationWindow()) != nullptr; }, kWindowTimeoutMs)) {
    return std::string("no Installation window after the system menu's item");
  }
  ::SetWindowPos(window, nullptr, kWindowLeft, kWindowTop, kWindowWidth, kWindowHeight,
                 SWP_NOZORDER | SWP_NOACTIVATE);

  HWND read = ::GetDlgItem(window, IDC_READ_INSTALLATION);
  ::PostMessageW(::GetDlgItem(window, IDC_ADDRESS_NEW), BM_CLICK, 0, 0);
  if (!WaitFor([&] { return !::IsWindowEnabled(read); }, kWorkStartTimeoutMs)) {
    return std::string("Address new gear started no work");
  }
  if (!WaitFor([&] { return ::IsWindowEnabled(read) != FALSE; }, kWorkTimeoutMs)) {
    return std::string("the addressing did not end in time");
  }

  HWND list = ::GetDlgItem(window, IDC_GEAR_LIST);
  // Selected by the keyboard, as a user would (a list item's state cannot
  // be handed to another process's list).
  ::PostMessageW(list, WM_SETFOCUS, 0, 0);
  for (int row = 0; row <= kSelectedRow; ++row) {
    ::PostMessageW(list, WM_KEYDOWN, VK_DOWN, 0);
    ::PostMessageW(list, WM_KEYUP, VK_DOWN, 0);
  }
  ::Sleep(kSettleMs);
  Ask(window, WM_NULL, 0, 0);

  RECT rect{};
  ::GetWindowRect(window, &rect);
  std::printf("window %ld %ld %ld %ld\n", rect.left, rect.top, rect.right, rect.bottom);
  std::printf("text %s\n", Narrow(WindowText(::GetDlgItem(window, IDC_WORK_STATUS))).c_str());
  return std::nullopt;
}

Failure Close() {
  if (HWND window = InstallationWindow()) {
    ::PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
    if (!WaitFor([&] { return !::IsWindow(window); }, kCloseTimeoutMs)) {
      return std::string("the Installation window did not close");
    }
  }
  HWND console = ::FindWindowW(kDialogClass, kConsoleCaption);
  if (!console) return std::string("no console window captioned \"Quendal\" to close");
  ::PostMessageW(console, WM_CLOSE, 0, 0);
  if (!WaitFor([&] { return !::IsWindow(console); }, kCloseTimeoutMs)) return std::string("the console did not close");
  return std::nullopt;
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring_view action = argc == 2 ? argv[1] : L"";
  Failure failed;
  if (action == L"address") {
    failed = Address();
  } else if (action == L"close") {
    failed = Close();
  } else {
    failed = std::string("usage: drive_installation address|close");
  }
  if (failed) {
    std::fprintf(stderr, "drive_installation: %s.\n", failed->c_str());
    return 1;
  }
  return 0;
}
