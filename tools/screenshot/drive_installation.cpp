// Drives a running console from outside to the Installation window, as an
// operator would, for the README's screenshots. Runs under the same Wine
// prefix as Quendal.exe.
//
//   drive_installation address   Search (and its scan), "Installation..." in
//                                the system menu, "Address new gear"; waits
//                                for the work's end and prints where the
//                                window is and what its status line says.
//   drive_installation settings  Search, the window, Read installation, the
//                                first gear's Settings...; prints where the
//                                settings dialog is.
//   drive_installation compare FILE
//                                Search, the window, Read installation, Save
//                                installation... to FILE, a change of the
//                                sixth gear's maximum level and scene 0 in its
//                                settings, then Compare with file... FILE;
//                                prints where the window is.
//   drive_installation close     closes the dialogs, the window and the console.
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
constexpr std::wstring_view kSettingsCaptionStart = L"Settings of gear";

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

// Where the picture wants the window: a little off the screen's corner, at
// the size it opens at (wide enough for every column).
constexpr int kWindowLeft = 8;
constexpr int kWindowTop = 8;
// The row selected in the picture, so the gear buttons show as usable.
constexpr int kSelectedRow = 5;
// The change made in the settings before the compare.
constexpr const wchar_t* kChangedMaxLevel = L"180";
constexpr const wchar_t* kChangedScene0 = L"120";
// The file dialog's name field: a combo box (cmb13) in the explorer-style
// dialog, an edit field (edt1) in others.
constexpr int kFileNameCombo = 0x47C;
constexpr int kFileNameEdit = 0x480;

using Failure = std::optional<std::string>;

std::wstring WindowText(HWND window) {
  wchar_t text[kTextRoom] = {};
  Ask(window, WM_GETTEXT, kTextRoom, reinterpret_cast<LPARAM>(text));
  return text;
}

struct Search {
  std::wstring_view captionStart;
  HWND found = nullptr;
};

BOOL CALLBACK FindCaption(HWND window, LPARAM lParam) {
  auto* search = reinterpret_cast<Search*>(lParam);
  wchar_t className[64] = {};
  ::GetClassNameW(window, className, 64);
  wchar_t caption[kTextRoom] = {};
  ::GetWindowTextW(window, caption, kTextRoom);
  if (std::wstring_view(className) == kDialogClass && ::IsWindowVisible(window) &&
      std::wstring_view(caption).substr(0, search->captionStart.size()) == search->captionStart) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

HWND DialogCaptioned(std::wstring_view captionStart) {
  Search search{captionStart};
  ::EnumWindows(&FindCaption, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND InstallationWindow() { return DialogCaptioned(kWindowCaptionStart); }

template <typename Condition>
bool WaitFor(Condition condition, DWORD timeoutMs) {
  const DWORD start = ::GetTickCount();
  while (!condition()) {
    if (::GetTickCount() - start >= timeoutMs) return false;
    ::Sleep(kPollMs);
  }
  return true;
}

// The console, Search, and the window from the system menu.
Failure OpenWindow(HWND& window) {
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
  if (!WaitFor([&] { return (window = InstallationWindow()) != nullptr; }, kWindowTimeoutMs)) {
    return std::string("no Installation window after the system menu's item");
  }
  ::SetWindowPos(window, nullptr, kWindowLeft, kWindowTop, 0, 0, SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOSIZE);
  return std::nullopt;
}

// Clicks a button that starts work and waits for the work's end.
Failure Work(HWND window, int button, const char* what) {
  HWND read = ::GetDlgItem(window, IDC_READ_INSTALLATION);
  ::PostMessageW(::GetDlgItem(window, button), BM_CLICK, 0, 0);
  if (!WaitFor([&] { return !::IsWindowEnabled(read); }, kWorkStartTimeoutMs)) {
    return std::string(what) + " started no work";
  }
  if (!WaitFor([&] { return ::IsWindowEnabled(read) != FALSE; }, kWorkTimeoutMs)) {
    return std::string(what) + " did not end in time";
  }
  return std::nullopt;
}

// Selected by the keyboard, as a user would (a list item's state cannot
// be handed to another process's list): `row` + 1 presses of Down.
void SelectRow(HWND window, int row) {
  HWND list = ::GetDlgItem(window, IDC_GEAR_LIST);
  ::PostMessageW(list, WM_SETFOCUS, 0, 0);
  for (int down = 0; down <= row; ++down) {
    ::PostMessageW(list, WM_KEYDOWN, VK_DOWN, 0);
    ::PostMessageW(list, WM_KEYUP, VK_DOWN, 0);
  }
  ::Sleep(kSettleMs);
  Ask(window, WM_NULL, 0, 0);
}

// Answers the system's file dialog with `path`.
Failure ChooseFile(std::wstring_view caption, const std::wstring& path) {
  HWND dialog = nullptr;
  if (!WaitFor([&] { return (dialog = DialogCaptioned(caption)) != nullptr; }, kWindowTimeoutMs)) {
    return std::string("no file dialog came");
  }
  Ask(::GetDlgItem(dialog, kFileNameCombo), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
  Ask(::GetDlgItem(dialog, kFileNameEdit), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(path.c_str()));
  ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  return std::nullopt;
}

Failure OpenSettings(HWND window, int row, HWND& dialog) {
  SelectRow(window, row);
  ::PostMessageW(::GetDlgItem(window, IDC_SETTINGS), BM_CLICK, 0, 0);
  if (!WaitFor([&] { return (dialog = DialogCaptioned(kSettingsCaptionStart)) != nullptr; }, kWorkTimeoutMs)) {
    return std::string("no settings dialog came");
  }
  ::Sleep(kSettleMs);
  return std::nullopt;
}

bool TextStartsWith(HWND control, std::wstring_view start) {
  const std::wstring text = WindowText(control);
  return std::wstring_view(text).substr(0, start.size()) == start;
}

void Report(HWND shown, HWND status) {
  RECT rect{};
  ::GetWindowRect(shown, &rect);
  std::printf("window %ld %ld %ld %ld\n", rect.left, rect.top, rect.right, rect.bottom);
  std::printf("text %s\n", Narrow(WindowText(status)).c_str());
}

Failure Address() {
  HWND window = nullptr;
  if (Failure failed = OpenWindow(window)) return failed;
  if (Failure failed = Work(window, IDC_ADDRESS_NEW, "Address new gear")) return failed;
  SelectRow(window, kSelectedRow);
  Report(window, ::GetDlgItem(window, IDC_WORK_STATUS));
  return std::nullopt;
}

Failure Settings() {
  HWND window = nullptr, dialog = nullptr;
  if (Failure failed = OpenWindow(window)) return failed;
  if (Failure failed = Work(window, IDC_READ_INSTALLATION, "Read installation")) return failed;
  if (Failure failed = OpenSettings(window, 0, dialog)) return failed;
  Report(dialog, ::GetDlgItem(dialog, IDC_SETTINGS_GEAR));
  return std::nullopt;
}

Failure Compare(const std::wstring& file) {
  HWND window = nullptr, dialog = nullptr;
  if (Failure failed = OpenWindow(window)) return failed;
  if (Failure failed = Work(window, IDC_READ_INSTALLATION, "Read installation")) return failed;
  HWND status = ::GetDlgItem(window, IDC_WORK_STATUS);
  ::PostMessageW(::GetDlgItem(window, IDC_SAVE_FILE), BM_CLICK, 0, 0);
  if (Failure failed = ChooseFile(L"Save", file)) return failed;
  if (!WaitFor([&] { return TextStartsWith(status, L"Saved "); }, kWorkTimeoutMs)) {
    return std::string("Save installation did not end");
  }
  if (Failure failed = OpenSettings(window, kSelectedRow, dialog)) return failed;
  Ask(::GetDlgItem(dialog, IDC_MAX_LEVEL), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(kChangedMaxLevel));
  Ask(::GetDlgItem(dialog, IDC_SCENE_FIRST), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(kChangedScene0));
  HWND applied = ::GetDlgItem(dialog, IDC_SETTINGS_STATUS);
  ::PostMessageW(::GetDlgItem(dialog, IDC_APPLY), BM_CLICK, 0, 0);
  if (!WaitFor([&] { return TextStartsWith(applied, L"Written"); }, kWorkTimeoutMs)) {
    return std::string("Apply did not write");
  }
  ::PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
  if (!WaitFor([&] { return !::IsWindow(dialog); }, kCloseTimeoutMs)) return std::string("the settings stayed open");
  ::PostMessageW(::GetDlgItem(window, IDC_COMPARE_FILE), BM_CLICK, 0, 0);
  if (Failure failed = ChooseFile(L"Open", file)) return failed;
  if (!WaitFor([&] { return TextStartsWith(status, L"2 differences"); }, kWorkTimeoutMs)) {
    return std::string("Compare with file did not end");
  }
  ::Sleep(kSettleMs);
  Report(window, status);
  return std::nullopt;
}

Failure Close() {
  if (HWND dialog = DialogCaptioned(kSettingsCaptionStart)) {
    ::PostMessageW(dialog, WM_COMMAND, IDCANCEL, 0);
    if (!WaitFor([&] { return !::IsWindow(dialog); }, kCloseTimeoutMs)) return std::string("the settings did not close");
  }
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
  const std::wstring_view action = argc >= 2 ? argv[1] : L"";
  Failure failed;
  if (action == L"address" && argc == 2) {
    failed = Address();
  } else if (action == L"settings" && argc == 2) {
    failed = Settings();
  } else if (action == L"compare" && argc == 3) {
    failed = Compare(argv[2]);
  } else if (action == L"close" && argc == 2) {
    failed = Close();
  } else {
    failed = std::string("usage: drive_installation address|settings|compare FILE|close");
  }
  if (failed) {
    std::fprintf(stderr, "drive_installation: %s.\n", failed->c_str());
    return 1;
  }
  return 0;
}
