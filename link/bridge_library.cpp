#include "bridge_library.h"

#include <cstdint>

#ifdef _WIN32
#include <string>
#endif

namespace quendal {

namespace {
BridgeLibrary& Bound() {
  static BridgeLibrary library;
  return library;
}
}  // namespace

void UseBridgeLibrary(const BridgeLibrary& library) { Bound() = library; }

const BridgeLibrary& BoundBridgeLibrary() { return Bound(); }

bool IsComplete(const BridgeLibrary& library) {
  return library.OpenAll && library.CloseAll && library.ReadReport && library.WriteReport && library.DeviceCount &&
         library.DeviceByNumber && library.ProductId && library.SerialNumber && library.SetTimeout;
}

#ifdef _WIN32
namespace {
template <typename Function>
bool Fill(HMODULE module, int ordinal, Function& slot, std::wstring& missing) {
  FARPROC address = GetProcAddress(module, MAKEINTRESOURCEA(ordinal));
  if (!address) {
    missing += (missing.empty() ? L"" : L", ") + std::to_wstring(ordinal);
    return false;
  }
  slot = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
  return true;
}
// The machine a PE file is built for, read from its header; 0 when the file
// cannot be read as one.
WORD MachineOfFile(const std::wstring& path) {
  constexpr LONG kNtHeadersOffsetField = 0x3C;  // where the DOS header keeps it
  constexpr DWORD kSignatureSize = 4;           // "PE\0\0" before the machine
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  auto read_at = [file](LONG offset, void* into, DWORD size) {
    DWORD got = 0;
    return SetFilePointer(file, offset, nullptr, FILE_BEGIN) != INVALID_SET_FILE_POINTER &&
           ReadFile(file, into, size, &got, nullptr) && got == size;
  };
  DWORD nt_headers = 0;
  WORD machine = 0;
  const bool read = read_at(kNtHeadersOffsetField, &nt_headers, sizeof nt_headers) &&
                    read_at(static_cast<LONG>(nt_headers + kSignatureSize), &machine, sizeof machine);
  CloseHandle(file);
  return read ? machine : 0;
}

#ifdef _WIN64
constexpr WORD kOtherMachine = IMAGE_FILE_MACHINE_I386;
constexpr const wchar_t* kOwnBits = L"64";
constexpr const wchar_t* kOtherBits = L"32";
#else
constexpr WORD kOtherMachine = IMAGE_FILE_MACHINE_AMD64;
constexpr const wchar_t* kOwnBits = L"32";
constexpr const wchar_t* kOtherBits = L"64";
#endif

// Why the library beside the program would not load, when the reason is the
// commonest one: it was built for the other architecture. Empty otherwise.
std::wstring ArchitectureMismatch(const wchar_t* dllName) {
  wchar_t program[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  std::wstring path(program, length);
  path.erase(path.find_last_of(L"\\/") + 1);
  path += dllName;
  const WORD machine = MachineOfFile(path);
  if (machine != kOtherMachine) return {};
  return std::wstring(L"The bridge library ") + dllName + L" beside the program is a " + kOtherBits +
         L"-bit library; this " + kOwnBits + L"-bit program needs the " + kOwnBits + L"-bit " + dllName + L".";
}
}  // namespace

std::wstring BindBridgeLibraryDll(const wchar_t* dllName) {
  // Only from the program's own folder (or the system's): never a library
  // of that name that happens to lie in the working folder or on the PATH.
  HMODULE module = LoadLibraryExW(dllName, nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module) {
    const DWORD error = GetLastError();
    if (std::wstring mismatch = ArchitectureMismatch(dllName); !mismatch.empty()) return mismatch;
    return std::wstring(L"The bridge library ") + dllName + L" could not be loaded (error " +
           std::to_wstring(error) + L").";
  }
  BridgeLibrary library;
  std::wstring missing;
  Fill(module, BRENLINK_ORDINAL_OPEN_ALL, library.OpenAll, missing);
  Fill(module, BRENLINK_ORDINAL_CLOSE_ALL, library.CloseAll, missing);
  Fill(module, BRENLINK_ORDINAL_READ_REPORT, library.ReadReport, missing);
  Fill(module, BRENLINK_ORDINAL_WRITE_REPORT, library.WriteReport, missing);
  Fill(module, BRENLINK_ORDINAL_DEVICE_COUNT, library.DeviceCount, missing);
  Fill(module, BRENLINK_ORDINAL_DEVICE_BY_NUMBER, library.DeviceByNumber, missing);
  Fill(module, BRENLINK_ORDINAL_PRODUCT_ID, library.ProductId, missing);
  Fill(module, BRENLINK_ORDINAL_SERIAL_NUMBER, library.SerialNumber, missing);
  Fill(module, BRENLINK_ORDINAL_SET_TIMEOUT, library.SetTimeout, missing);
  if (!missing.empty()) {
    FreeLibrary(module);
    return std::wstring(L"The bridge library ") + dllName + L" lacks the operation(s) with ordinal " + missing +
           L".";
  }
  // The module stays loaded for the life of the program: the handles it gives
  // out live in it.
  UseBridgeLibrary(library);
  return {};
}
#endif

}  // namespace quendal
