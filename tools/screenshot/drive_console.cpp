// Drives a running console from outside, as an operator would, for the
// README's screenshot. Runs under the same Wine prefix as Quendal.exe.
//
//   drive_console query   Search (and its scan), "Short", address 0, "Query",
//                         "Query: Actual Level", Send; waits for the answer
//                         box and prints where the console and the box are.
//   drive_console close   dismisses the answer box and closes the console.
//
// Prints "console <left> <top> <right> <bottom>", "box ..." and
// "text <the box's text>" lines on standard output; a failure is one line on
// standard error and exit code 1.
#include <windows.h>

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
constexpr const wchar_t* kAnswerCaption = L"Query";
// The text of a message box is the static control with this identifier.
constexpr int kMessageBoxTextId = 0xFFFF;

// The rows of the lists on the operator's road.
constexpr int kShortAddressing = 2;
constexpr int kFirstShortAddress = 0;
constexpr int kQueryCommandType = 2;
constexpr int kActualLevelQueryRow = 14;
constexpr std::wstring_view kActualLevelQueryLabel = L"Query: Actual Level";
// "Short" offers every short address.
constexpr LRESULT kShortAddressCount = 64;

// Waiting: the console starting under Wine, the scan (about 1.3 s on the
// wall clock), the query's round trip. Generous, since machines are noisy.
constexpr DWORD kConsoleStartTimeoutMs = 30000;
constexpr DWORD kAnswerTimeoutMs = 15000;
constexpr DWORD kCloseTimeoutMs = 10000;
constexpr DWORD kPollMs = 50;
constexpr DWORD kSettleMs = 300;
constexpr std::size_t kTextRoom = 256;

// Where the picture wants the windows: the console a little off the screen's
// corner, so the crop has room around it, and the answer box over the
// console's lower right corner, below Send, so that it hides no control.
constexpr int kConsoleLeft = 24;
constexpr int kConsoleTop = 24;
constexpr int kBoxOverlapX = 24;
constexpr int kBoxOverlapY = 14;

// A step that failed says what, in words; empty on success.
using Failure = std::optional<std::string>;

HWND WaitForWindow(const wchar_t* caption, DWORD timeoutMs) {
  const DWORD start = ::GetTickCount();
  for (;;) {
    HWND window = ::FindWindowW(kDialogClass, caption);
    if (window && ::IsWindowVisible(window)) return window;
    if (::GetTickCount() - start >= timeoutMs) return nullptr;
    ::Sleep(kPollMs);
  }
}

std::wstring ListItemText(HWND list, int row) {
  // Across processes only the wide form gives the whole string.
  const std::optional<LRESULT> length = Ask(list, CB_GETLBTEXTLEN, static_cast<WPARAM>(row), 0);
  if (!length || *length == CB_ERR || *length >= static_cast<LRESULT>(kTextRoom)) return {};
  wchar_t text[kTextRoom] = {};
  Ask(list, CB_GETLBTEXT, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(text));
  return text;
}

std::wstring WindowText(HWND window) {
  wchar_t text[kTextRoom] = {};
  Ask(window, WM_GETTEXT, kTextRoom, reinterpret_cast<LPARAM>(text));
  return text;
}

Failure Click(HWND console, int id, const char* name) {
  HWND button = ::GetDlgItem(console, id);
  if (!button || !::IsWindowEnabled(button)) return std::string(name) + " is not there or not enabled";
  // Sent: the click's handler has run (Search's scan included) when it returns.
  if (!Ask(button, BM_CLICK, 0, 0)) return std::string("the console did not finish handling ") + name;
  return std::nullopt;
}

// Picks a row of a drop-down list as the user does: the list selects it and
// the console hears of the change.
Failure Choose(HWND console, int id, int row, const char* name) {
  HWND list = ::GetDlgItem(console, id);
  if (!list || !::IsWindowEnabled(list)) return std::string("the ") + name + " list is not there or not enabled";
  const std::optional<LRESULT> chosen = Ask(list, CB_SETCURSEL, static_cast<WPARAM>(row), 0);
  if (!chosen || *chosen != row) return std::string("the ") + name + " list has no row " + std::to_string(row);
  if (!Ask(console, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(list))) {
    return std::string("the console did not finish handling the ") + name + " choice";
  }
  return std::nullopt;
}

void PrintRect(const char* name, HWND window) {
  RECT rect{};
  ::GetWindowRect(window, &rect);
  std::printf("%s %ld %ld %ld %ld\n", name, rect.left, rect.top, rect.right, rect.bottom);
}

Failure Query() {
  HWND console = WaitForWindow(kConsoleCaption, kConsoleStartTimeoutMs);
  if (!console) return std::string("no console window captioned \"Quendal\" appeared");
  ::SetWindowPos(console, nullptr, kConsoleLeft, kConsoleTop, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);

  if (Failure failed = Click(console, IDC_SEARCH, "Search")) return failed;
  HWND chips = ::GetDlgItem(console, IDC_I2C_ADDRESS);
  if (Ask(chips, CB_GETCURSEL, 0, 0).value_or(CB_ERR) == CB_ERR) {
    return std::string("Search selected no interface chip (no bridge, or the scan found none)");
  }
  if (Failure failed = Choose(console, IDC_DEVICE_TYPE, kShortAddressing, "device type")) return failed;
  if (Ask(::GetDlgItem(console, IDC_ADDRESS), CB_GETCOUNT, 0, 0).value_or(0) != kShortAddressCount) {
    return std::string("\"Short\" did not fill the address list");
  }
  if (Failure failed = Choose(console, IDC_ADDRESS, kFirstShortAddress, "address")) return failed;
  if (Failure failed = Choose(console, IDC_COMMAND_TYPE, kQueryCommandType, "command type")) return failed;
  HWND commands = ::GetDlgItem(console, IDC_COMMAND);
  if (ListItemText(commands, kActualLevelQueryRow) != kActualLevelQueryLabel) {
    return std::string("the command list's row 14 is not \"Query: Actual Level\"");
  }
  if (Failure failed = Choose(console, IDC_COMMAND, kActualLevelQueryRow, "command")) return failed;

  // Posted: Send shows a modal box, and its handler returns only when the
  // box is gone.
  HWND send = ::GetDlgItem(console, IDC_SEND);
  if (!::IsWindowEnabled(send)) return std::string("Send is not enabled");
  ::PostMessageW(send, BM_CLICK, 0, 0);
  HWND box = WaitForWindow(kAnswerCaption, kAnswerTimeoutMs);
  if (!box) return std::string("no answer box captioned \"Query\" appeared after Send");
  RECT consoleRect{};
  ::GetWindowRect(console, &consoleRect);
  ::SetWindowPos(box, nullptr, consoleRect.right - kBoxOverlapX, consoleRect.bottom - kBoxOverlapY, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  // Let the box and the console behind it finish painting.
  ::Sleep(kSettleMs);
  Ask(box, WM_NULL, 0, 0);
  Ask(console, WM_NULL, 0, 0);

  PrintRect("console", console);
  PrintRect("box", box);
  std::printf("text %s\n", Narrow(WindowText(::GetDlgItem(box, kMessageBoxTextId))).c_str());
  return std::nullopt;
}

Failure Close() {
  if (HWND box = ::FindWindowW(kDialogClass, kAnswerCaption)) {
    ::PostMessageW(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  }
  HWND console = ::FindWindowW(kDialogClass, kConsoleCaption);
  if (!console) return std::string("no console window captioned \"Quendal\" to close");
  // The box goes first, so the console ends by its own close request with no box open.
  const DWORD start = ::GetTickCount();
  while (::FindWindowW(kDialogClass, kAnswerCaption)) {
    if (::GetTickCount() - start >= kCloseTimeoutMs) return std::string("the answer box did not go");
    ::Sleep(kPollMs);
  }
  ::PostMessageW(console, WM_CLOSE, 0, 0);
  while (::IsWindow(console)) {
    if (::GetTickCount() - start >= kCloseTimeoutMs) return std::string("the console did not close");
    ::Sleep(kPollMs);
  }
  return std::nullopt;
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring_view action = argc == 2 ? argv[1] : L"";
  Failure failed;
  if (action == L"query") {
    failed = Query();
  } else if (action == L"close") {
    failed = Close();
  } else {
    failed = std::string("usage: drive_console query|close");
  }
  if (failed) {
    std::fprintf(stderr, "drive_console: %s.\n", failed->c_str());
    return 1;
  }
  return 0;
}
