/*
 * Gives the resource tests one module to read and the means to read it. main picks the module,
 * stores its handle in g_module and its path in g_path, and only then starts the tests, because
 * the accessors rely on both. ResourceBytes hands out spans that point straight into the loaded
 * module, and ResourceCursor walks such a span while remembering whether a read went past its end.
 * The architecture is taken from the file on disk instead, opened through g_path.
 */
#include "inspected_module.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace quendal::testing {
namespace {

HMODULE g_module = nullptr;
std::wstring g_path;

// Where a PE file keeps the offset of its NT headers, and where the machine
// field sits after the "PE\0\0" signature.
constexpr LONG kNtHeadersOffsetField = 0x3C;
constexpr DWORD kSignatureSize = 4;

}  // namespace

HMODULE InspectedModule() { return g_module; }

std::wstring InspectedArchitecture() {
  HANDLE file = CreateFileW(g_path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  auto read_at = [file](LONG offset, void* into, DWORD size) {
    DWORD got = 0;
    return SetFilePointer(file, offset, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
           ReadFile(file, into, size, &got, nullptr) && got == size;
  };
  DWORD nt_headers = 0;
  WORD machine = 0;
  // The second read depends on the offset found by the first, so && also keeps a failed first read
  // from steering the second. With nt_headers at 0xF0, the machine field is read at 0xF4.
  const bool read = read_at(kNtHeadersOffsetField, &nt_headers, sizeof nt_headers) &&
                    read_at(static_cast<LONG>(nt_headers + kSignatureSize), &machine, sizeof machine);
  CloseHandle(file);
  if (!read) return {};
  if (machine == IMAGE_FILE_MACHINE_I386) return L"x86";
  if (machine == IMAGE_FILE_MACHINE_AMD64) return L"amd64";
  return {};
}

// The span is a view and not a copy; it stays valid because main never unloads g_module.
std::span<const std::uint8_t> ResourceBytes(LPCWSTR type, LPCWSTR name, WORD language) {
  HRSRC found = FindResourceExW(g_module, type, name, language);
  if (found == nullptr) return {};
  HGLOBAL loaded = LoadResource(g_module, found);
  if (loaded == nullptr) return {};
  const void* data = LockResource(loaded);
  if (data == nullptr) return {};
  return {static_cast<const std::uint8_t*>(data), SizeofResource(g_module, found)};
}

std::uint8_t ResourceCursor::Byte() {
  if (position_ >= bytes_.size()) {
    overrun_ = true;
    return 0;
  }
  return bytes_[position_++];
}

std::uint16_t ResourceCursor::Word() {
  const std::uint16_t low = Byte();
  return static_cast<std::uint16_t>(low | (Byte() << 8));
}

std::uint32_t ResourceCursor::Dword() {
  const std::uint32_t low = Word();
  // The cast must come before the shift: a Word() promoted to int could not hold a high half of
  // 0x8000 or more once shifted by 16.
  return low | (static_cast<std::uint32_t>(Word()) << 16);
}

std::wstring ResourceCursor::WideString() {
  std::wstring text;
  while (!overrun_) {
    const wchar_t c = Word();
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

std::string ResourceCursor::NarrowString(std::size_t limit) {
  std::string text;
  for (std::size_t i = 0; i < limit && !overrun_; ++i) {
    const char c = static_cast<char>(Byte());
    if (c == 0) break;
    text.push_back(c);
  }
  return text;
}

ResourceCursor::NameOrOrdinal ResourceCursor::NameOrOrdinalField() {
  constexpr std::uint16_t kOrdinalMarker = 0xFFFF;
  NameOrOrdinal field;
  const std::uint16_t first = Word();
  if (first == 0) return field;
  if (first == kOrdinalMarker) {
    field.is_ordinal = true;
    field.ordinal = Word();
    return field;
  }
  field.name.push_back(static_cast<wchar_t>(first));
  field.name += WideString();
  return field;
}

void ResourceCursor::Skip(std::size_t count) {
  // AlignToDword can leave position_ beyond the end, and min keeps the subtraction from wrapping.
  // With 10 bytes and position 12 nothing is left, so Skip(1) is an overrun and Skip(0) is not.
  if (count > bytes_.size() - std::min(position_, bytes_.size())) overrun_ = true;
  position_ += count;
}

}  // namespace quendal::testing

// Usage: res_test [gtest flags] [module]. Without a module, the test program
// inspects its own resources.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // InitGoogleTest has already removed its own flags from argv, so what is left at index 1 is the
  // module.
  if (argc > 1) {
    // This call only counts, and the length of -1 makes the count include the terminating zero.
    std::vector<wchar_t> path(MultiByteToWideChar(CP_ACP, 0, argv[1], -1, nullptr, 0));
    MultiByteToWideChar(CP_ACP, 0, argv[1], -1, path.data(), static_cast<int>(path.size()));
    quendal::testing::g_module = LoadLibraryExW(
        path.data(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (quendal::testing::g_module == nullptr) {
      std::fprintf(stderr, "Cannot open %s to read its resources (error %lu).\n", argv[1],
                   GetLastError());
      return 2;
    }
    std::printf("Inspecting the resources of %s\n", argv[1]);
    quendal::testing::g_path = path.data();
  } else {
    quendal::testing::g_module = GetModuleHandleW(nullptr);
    wchar_t own[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, own, MAX_PATH);
    quendal::testing::g_path = own;
  }
  return RUN_ALL_TESTS();
}
