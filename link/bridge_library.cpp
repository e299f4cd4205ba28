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
}  // namespace

std::wstring BindBridgeLibraryDll(const wchar_t* dllName) {
  // Only from the program's own folder (or the system's): never a library
  // of that name that happens to lie in the working folder or on the PATH.
  HMODULE module = LoadLibraryExW(dllName, nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module) {
    return std::wstring(L"The bridge library ") + dllName + L" could not be loaded (error " +
           std::to_wstring(GetLastError()) + L").";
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
