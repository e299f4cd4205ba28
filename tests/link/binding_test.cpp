// Binding the bridge library at run time, by ordinal, with the system's own
// loader.
#include <gtest/gtest.h>

#include "bridge_library.h"

namespace quendal {
namespace {

struct BindingTest : ::testing::Test {
  void SetUp() override { UseBridgeLibrary({}); }
  void TearDown() override { UseBridgeLibrary({}); }
};

TEST_F(BindingTest, AMissingLibraryIsNamedAndNothingIsBound) {
  const std::wstring problem = BindBridgeLibraryDll(L"no_such_bridge_library.dll");
  EXPECT_NE(problem.find(L"no_such_bridge_library.dll could not be loaded"), std::wstring::npos) << problem;
  EXPECT_FALSE(IsComplete(BoundBridgeLibrary()));
  EXPECT_EQ(BoundBridgeLibrary().OpenAll, nullptr);
}

TEST_F(BindingTest, MissingOrdinalsAreNamedAndNothingIsBound) {
  const std::wstring problem = BindBridgeLibraryDll(L"partial_bridge.dll");
  EXPECT_NE(problem.find(L"lacks the operation(s) with ordinal 8, 9, 11, 12, 13"), std::wstring::npos) << problem;
  EXPECT_EQ(BoundBridgeLibrary().OpenAll, nullptr);
}

// A library built for the other architecture cannot be loaded; the operator
// is told that, not just an error number. The file here is the header of
// such a library, written beside the test program where the loader looks.
TEST_F(BindingTest, ALibraryOfTheOtherArchitectureIsNamedAsSuch) {
#ifdef _WIN64
  constexpr WORD kOtherMachine = IMAGE_FILE_MACHINE_I386;
  const std::wstring want = L"is a 32-bit library; this 64-bit program needs the 64-bit other_arch_bridge.dll";
#else
  constexpr WORD kOtherMachine = IMAGE_FILE_MACHINE_AMD64;
  const std::wstring want = L"is a 64-bit library; this 32-bit program needs the 32-bit other_arch_bridge.dll";
#endif
  wchar_t program[MAX_PATH] = {};
  std::wstring path(program, GetModuleFileNameW(nullptr, program, MAX_PATH));
  path.erase(path.find_last_of(L"\\/") + 1);
  path += L"other_arch_bridge.dll";

  IMAGE_DOS_HEADER dos{};
  dos.e_magic = IMAGE_DOS_SIGNATURE;
  dos.e_lfanew = sizeof dos;
  IMAGE_FILE_HEADER file_header{};
  file_header.Machine = kOtherMachine;
  file_header.Characteristics = IMAGE_FILE_DLL | IMAGE_FILE_EXECUTABLE_IMAGE;
  const DWORD signature = IMAGE_NT_SIGNATURE;
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(file, &dos, sizeof dos, &written, nullptr);
  WriteFile(file, &signature, sizeof signature, &written, nullptr);
  WriteFile(file, &file_header, sizeof file_header, &written, nullptr);
  CloseHandle(file);

  const std::wstring problem = BindBridgeLibraryDll(L"other_arch_bridge.dll");
  DeleteFileW(path.c_str());
  EXPECT_NE(problem.find(want), std::wstring::npos) << problem;
  EXPECT_EQ(BoundBridgeLibrary().OpenAll, nullptr);
}

}  // namespace
}  // namespace quendal
