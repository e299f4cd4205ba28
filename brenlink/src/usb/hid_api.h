// The Windows functions the USB backend reaches HID devices with, gathered in
// one table: the real ones in the DLL, a scripted set of HID devices in
// tests. The backend calls nothing of SetupAPI, the configuration manager,
// HID or device file I/O except through this table.
#pragma once

#include <windows.h>
// clang-format off: setupapi.h and the HID headers need windows.h first.
#include <setupapi.h>
#include <cfgmgr32.h>
// MinGW's HID headers declare C functions without saying so.
extern "C" {
#include <hidsdi.h>
#include <hidpi.h>
}
// clang-format on

namespace brenlink::usb {

struct HidApi {
  // Listing the HID device interfaces and finding the USB device each
  // belongs to.
  decltype(&::HidD_GetHidGuid) GetHidGuid;
  decltype(&::SetupDiGetClassDevsW) SetupDiGetClassDevsW;
  decltype(&::SetupDiEnumDeviceInterfaces) SetupDiEnumDeviceInterfaces;
  decltype(&::SetupDiGetDeviceInterfaceDetailW) SetupDiGetDeviceInterfaceDetailW;
  decltype(&::SetupDiGetDeviceInstanceIdW) SetupDiGetDeviceInstanceIdW;
  decltype(&::SetupDiDestroyDeviceInfoList) SetupDiDestroyDeviceInfoList;
  decltype(&::CM_Get_Parent) CM_Get_Parent;
  decltype(&::CM_Get_Device_IDW) CM_Get_Device_IDW;

  // One opened HID interface: what it is, and its reports.
  decltype(&::CreateFileW) CreateFileW;
  decltype(&::CloseHandle) CloseHandle;  // device handles only
  decltype(&::HidD_GetAttributes) HidD_GetAttributes;
  decltype(&::HidD_GetSerialNumberString) HidD_GetSerialNumberString;
  decltype(&::HidD_GetPreparsedData) HidD_GetPreparsedData;
  decltype(&::HidD_FreePreparsedData) HidD_FreePreparsedData;
  decltype(&::HidP_GetCaps) HidP_GetCaps;
  decltype(&::HidD_FlushQueue) HidD_FlushQueue;
  decltype(&::WriteFile) WriteFile;
  decltype(&::ReadFile) ReadFile;
  decltype(&::WaitForSingleObject) WaitForSingleObject;  // on an I/O's event
  decltype(&::GetOverlappedResult) GetOverlappedResult;
  decltype(&::CancelIoEx) CancelIoEx;
};

// Windows' own functions.
const HidApi& SystemHidApi();

// The table the next OpenAll of the USB backend opens devices with; bridges
// keep the table they were opened with until CloseAll. Tests put their
// scripted devices here and give null to return to the system's.
void UseHidApi(const HidApi* api);
const HidApi& CurrentHidApi();

}  // namespace brenlink::usb
