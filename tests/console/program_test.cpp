// Quendal.exe itself: it starts, shows the console and ends with it.
#include <gtest/gtest.h>

#include <windows.h>

#include <cwchar>
#include <string>

#include "process_dialog.h"
#include "resource.h"

namespace quendal::testing {
namespace {

// The waiting loops count only their own pauses: 20000 / 50 gives at most 400 looks.
constexpr DWORD kStartLimitMs = 20000;
constexpr DWORD kEndLimitMs = 10000;
constexpr DWORD kLookEveryMs = 50;

// Starts the program and gives its console window, or null.
HWND StartProgram(PROCESS_INFORMATION& started) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  // The quotes keep a path with spaces in one piece. The string has to be writable, because
  // CreateProcessW may change its command line in place.
  std::wstring commandLine = std::wstring(L"\"") + QUENDAL_EXE + L"\"";
  // The null environment hands the child a copy of this process's own, which the installation file
  // test relies on.
  if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &started)) {
    return nullptr;
  }
  HWND console = nullptr;
  for (DWORD waited = 0; !console && waited < kStartLimitMs; waited += kLookEveryMs) {
    ::Sleep(kLookEveryMs);
    console = VisibleDialogOf(started.dwProcessId);
  }
  // Null can also mean that the program runs but showed no window in time. `started` then holds
  // live handles, and the caller has to end the process.
  return console;
}

struct ProgramEnding {
  const char* name;
  UINT message;
  WPARAM wParam;
};

class ProgramEnds : public ::testing::TestWithParam<ProgramEnding> {};

TEST_P(ProgramEnds, WithItsConsole) {
  // Zeroed, so that a null hProcess afterwards tells a failed start from a console that never
  // appeared.
  PROCESS_INFORMATION started{};
  HWND console = StartProgram(started);
  ASSERT_NE(started.hProcess, nullptr) << "Quendal.exe did not start";
  // Ended before the assertion, which returns from the test at once and would leave the program
  // running.
  if (!console) ::TerminateProcess(started.hProcess, 1);
  ASSERT_NE(console, nullptr) << "Quendal.exe showed no console";

  wchar_t caption[32] = {};
  ::GetWindowTextW(console, caption, 32);
  EXPECT_STREQ(caption, L"Quendal");
  EXPECT_NE(::GetDlgItem(console, IDC_SEARCH), nullptr);

  ::PostMessageW(console, GetParam().message, GetParam().wParam, 1);
  DWORD waited = ::WaitForSingleObject(started.hProcess, kEndLimitMs);
  // A program that hangs is ended with code 1, so it cannot reach the expected exit code 0 either.
  if (waited != WAIT_OBJECT_0) ::TerminateProcess(started.hProcess, 1);
  EXPECT_EQ(waited, WAIT_OBJECT_0) << "the program outlived its console";
  // Starts at 1 so that a failed GetExitCodeProcess does not look like a clean end.
  DWORD exitCode = 1;
  ::GetExitCodeProcess(started.hProcess, &exitCode);
  EXPECT_EQ(exitCode, 0u);
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
}

// Keys and close box alike must end the process with exit code 0, whatever result the dialog
// itself gives.
INSTANTIATE_TEST_SUITE_P(Ways, ProgramEnds,
                         ::testing::Values(ProgramEnding{"Escape", WM_KEYDOWN, VK_ESCAPE},
                                           ProgramEnding{"Enter", WM_KEYDOWN, VK_RETURN},
                                           ProgramEnding{"CloseBox", WM_SYSCOMMAND, SC_CLOSE}),
                         [](const auto& info) { return std::string(info.param.name); });

// The dialog windows of `process` other than `except`: its message boxes.
struct BoxSearch {
  DWORD process;
  HWND except;
  HWND found;
};

// EnumWindows goes on while this returns TRUE and stops at FALSE, so `found` is the first match.
// "#32770" is the system's dialog class, which the console shares with its message boxes; hence
// `except`.
BOOL CALLBACK TakeBox(HWND window, LPARAM lParam) {
  auto* search = reinterpret_cast<BoxSearch*>(lParam);
  DWORD owner = 0;
  ::GetWindowThreadProcessId(window, &owner);
  // A longer class name is cut to 15 characters, which still cannot equal the six of "#32770".
  wchar_t className[16] = {};
  ::GetClassNameW(window, className, 16);
  if (owner != search->process || window == search->except || std::wcscmp(className, L"#32770") != 0 ||
      !::IsWindowVisible(window)) {
    return TRUE;
  }
  search->found = window;
  return FALSE;
}

// An installation file the JSON reader cannot hold (a number too large for a
// double) once ended the program at Search. Now the bridge library finds no
// bridges, and the console says so and runs on.
TEST(Program, SearchWithAnUnreadableInstallationFileSaysNoDeviceAndRunsOn) {
  wchar_t folder[MAX_PATH] = {};
  ::GetTempPathW(MAX_PATH, folder);
  const std::wstring file = std::wstring(folder) + L"quendal-overflow.json";
  // CREATE_ALWAYS replaces a file left by an earlier run. The handle shares nothing, so it must be
  // closed before the program can read the file.
  HANDLE written = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(written, INVALID_HANDLE_VALUE);
  // The largest double is about 1.8e308, so 1e400 overflows. The terminating zero is not written
  // to the file.
  const char text[] = R"({"bridges": [1e400]})";
  DWORD count = 0;
  ::WriteFile(written, text, sizeof text - 1, &count, nullptr);
  ::CloseHandle(written);
  ::SetEnvironmentVariableW(L"BRENLINK_SIM_FILE", file.c_str());
  // The child copies the environment when it is created, so the variable is set just before and
  // cleared right after, ahead of any assertion that could return and leave it set for later
  // tests.
  PROCESS_INFORMATION started{};
  HWND console = StartProgram(started);
  ::SetEnvironmentVariableW(L"BRENLINK_SIM_FILE", nullptr);
  ASSERT_NE(started.hProcess, nullptr) << "Quendal.exe did not start";
  if (!console) ::TerminateProcess(started.hProcess, 1);
  ASSERT_NE(console, nullptr) << "Quendal.exe showed no console";

  ::PostMessageW(console, WM_COMMAND, MAKEWPARAM(IDC_SEARCH, BN_CLICKED),
                 reinterpret_cast<LPARAM>(::GetDlgItem(console, IDC_SEARCH)));
  BoxSearch search{started.dwProcessId, console, nullptr};
  for (DWORD waited = 0; !search.found && waited < kStartLimitMs; waited += kLookEveryMs) {
    // The wait is both the pause between looks and the watch for a program that has ended, which
    // would never show a box.
    if (::WaitForSingleObject(started.hProcess, kLookEveryMs) == WAIT_OBJECT_0) break;
    ::EnumWindows(&TakeBox, reinterpret_cast<LPARAM>(&search));
  }
  // A wait of 0 ms only asks: WAIT_TIMEOUT means the process is still running.
  EXPECT_EQ(::WaitForSingleObject(started.hProcess, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "Search ended the program";
  ASSERT_NE(search.found, nullptr) << "no message box";
  // 0xFFFF is the control id of the text inside a system message box.
  wchar_t boxText[128] = {};
  ::GetDlgItemTextW(search.found, 0xFFFF, boxText, 128);
  EXPECT_STREQ(boxText, L"No Dimmora found on USB. Please check your device.");

  ::PostMessageW(search.found, WM_COMMAND, IDOK, 0);
  ::PostMessageW(console, WM_SYSCOMMAND, SC_CLOSE, 0);
  // The box is answered before the console is told to close, because a modal box keeps its owner
  // disabled.
  const DWORD ended = ::WaitForSingleObject(started.hProcess, kEndLimitMs);
  if (ended != WAIT_OBJECT_0) ::TerminateProcess(started.hProcess, 1);
  EXPECT_EQ(ended, WAIT_OBJECT_0);
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  ::DeleteFileW(file.c_str());
}

}  // namespace
}  // namespace quendal::testing
