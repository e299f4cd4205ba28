/*
 * Chooses the table of Windows functions in use: the one given to UseHidApi, or the system's while
 * that is null.
 */
#include "hid_api.h"

namespace brenlink::usb {

const HidApi& SystemHidApi() {
  // Filled by position, so the order must match HidApi's members.
  static const HidApi api{
      ::HidD_GetHidGuid,
      ::SetupDiGetClassDevsW,
      ::SetupDiEnumDeviceInterfaces,
      ::SetupDiGetDeviceInterfaceDetailW,
      ::SetupDiGetDeviceInstanceIdW,
      ::SetupDiDestroyDeviceInfoList,
      ::CM_Get_Parent,
      ::CM_Get_Device_IDW,
      ::CreateFileW,
      ::CloseHandle,
      ::HidD_GetAttributes,
      ::HidD_GetSerialNumberString,
      ::HidD_GetPreparsedData,
      ::HidD_FreePreparsedData,
      ::HidP_GetCaps,
      ::HidD_FlushQueue,
      ::WriteFile,
      ::ReadFile,
      ::WaitForSingleObject,
      ::GetOverlappedResult,
      ::CancelIoEx,
  };
  return api;
}

namespace {
// Not owned or copied: the table must outlive its use here and by opened bridges.
const HidApi* chosen = nullptr;
}  // namespace

void UseHidApi(const HidApi* api) { chosen = api; }

const HidApi& CurrentHidApi() { return chosen ? *chosen : SystemHidApi(); }

}  // namespace brenlink::usb
