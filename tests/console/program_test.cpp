// Quendal.exe itself: it starts, shows the console and ends with it.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "process_dialog.h"
#include "resource.h"

namespace quendal::testing {
namespace {

constexpr DWORD kStartLimitMs = 20000;
constexpr DWORD kEndLimitMs = 10000;
constexpr DWORD kLookEveryMs = 50;

// Starts the program and gives its console window, or null.
HWND StartProgram(PROCESS_INFORMATION& started) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  std::wstring commandLine = std::wstring(L"\"") + QUENDAL_EXE + L"\"";
  if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &started)) {
    return nullptr;
  }
  HWND console = nullptr;
  for (DWORD waited = 0; !console && waited < kStartLimitMs; waited += kLookEveryMs) {
    ::Sleep(kLookEveryMs);
    console = VisibleDialogOf(started.dwProcessId);
  }
  return console;
}

struct ProgramEnding {
  const char* name;
  UINT message;
  WPARAM wParam;
};

class ProgramEnds : public ::testing::TestWithParam<ProgramEnding> {};

TEST_P(ProgramEnds, WithItsConsole) {
  PROCESS_INFORMATION started{};
  HWND console = StartProgram(started);
  ASSERT_NE(started.hProcess, nullptr) << "Quendal.exe did not start";
  if (!console) ::TerminateProcess(started.hProcess, 1);
  ASSERT_NE(console, nullptr) << "Quendal.exe showed no console";

  wchar_t caption[32] = {};
  ::GetWindowTextW(console, caption, 32);
  EXPECT_STREQ(caption, L"Quendal");
  EXPECT_NE(::GetDlgItem(console, IDC_SEARCH), nullptr);

  ::PostMessageW(console, GetParam().message, GetParam().wParam, 1);
  DWORD waited = ::WaitForSingleObject(started.hProcess, kEndLimitMs);
  if (waited != WAIT_OBJECT_0) ::TerminateProcess(started.hProcess, 1);
  EXPECT_EQ(waited, WAIT_OBJECT_0) << "the program outlived its console";
  DWORD exitCode = 1;
  ::GetExitCodeProcess(started.hProcess, &exitCode);
  EXPECT_EQ(exitCode, 0u);
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
}

INSTANTIATE_TEST_SUITE_P(Ways, ProgramEnds,
                         ::testing::Values(ProgramEnding{"Escape", WM_KEYDOWN, VK_ESCAPE},
                                           ProgramEnding{"Enter", WM_KEYDOWN, VK_RETURN},
                                           ProgramEnding{"CloseBox", WM_SYSCOMMAND, SC_CLOSE}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quendal::testing
