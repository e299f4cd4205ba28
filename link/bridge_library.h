// The bridge library as the rest of the device link calls it: one table of
// the nine operations. The Windows program fills it from brenlink.dll by
// ordinal; tests fill it with a scripted fake or the virtual installation.
#pragma once

#include <string>

#include "brenlink.h"

namespace quendal {

using BridgeHandle = BRENLINK_HANDLE;

struct BridgeLibrary {
  BRENLINK_HANDLE(WINAPI* OpenAll)(void) = nullptr;
  void(WINAPI* CloseAll)(BRENLINK_HANDLE first) = nullptr;
  ULONG(WINAPI* ReadReport)(BRENLINK_HANDLE bridge, ULONG iface, PCHAR buffer, ULONG length) = nullptr;
  ULONG(WINAPI* WriteReport)(BRENLINK_HANDLE bridge, ULONG iface, PCHAR buffer, ULONG length) = nullptr;
  ULONG(WINAPI* DeviceCount)(void) = nullptr;
  BRENLINK_HANDLE(WINAPI* DeviceByNumber)(ULONG number) = nullptr;
  ULONG(WINAPI* ProductId)(BRENLINK_HANDLE bridge) = nullptr;
  BOOL(WINAPI* SerialNumber)(BRENLINK_HANDLE bridge, PWCHAR serial) = nullptr;
  BOOL(WINAPI* SetTimeout)(BRENLINK_HANDLE bridge, ULONG milliseconds) = nullptr;
};

// Makes `library` the table that every device-link operation calls.
void UseBridgeLibrary(const BridgeLibrary& library);
const BridgeLibrary& BoundBridgeLibrary();
// True once every one of the nine entries is filled.
bool IsComplete(const BridgeLibrary& library);

#ifdef _WIN32
// Loads `dllName` and fills a table by ordinal. On success binds it and gives
// an empty text; otherwise binds nothing and says what is missing.
std::wstring BindBridgeLibraryDll(const wchar_t* dllName = L"brenlink.dll");
#endif

}  // namespace quendal
