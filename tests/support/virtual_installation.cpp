/*
 * Routes the device link's bridge calls to the brenlink core through a filled-in function table,
 * and turns its pauses into steps of the virtual clock.
 */
#include "virtual_installation.h"

#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#endif

#include "brenlink_sim.h"
#include "pause.h"

namespace quendal::testing {

void ChooseVirtualInstallation() {
#ifdef _WIN32
  SetEnvironmentVariableW(L"BRENLINK_BACKEND", L"sim");
#else
  // The 1 replaces a value inherited from the calling environment; with 0 that value would stay.
  setenv("BRENLINK_BACKEND", "sim", 1);
#endif
}

BridgeLibrary BrenlinkCoreLibrary() {
  BridgeLibrary library;
  library.OpenAll = BrenlinkOpenAll;
  library.CloseAll = BrenlinkCloseAll;
  library.ReadReport = BrenlinkReadReport;
  library.WriteReport = BrenlinkWriteReport;
  library.DeviceCount = BrenlinkDeviceCount;
  library.DeviceByNumber = BrenlinkDeviceByNumber;
  library.ProductId = BrenlinkProductId;
  library.SerialNumber = BrenlinkSerialNumber;
  library.SetTimeout = BrenlinkSetTimeout;
  return library;
}

std::string UseVirtualInstallation(const std::string& json) {
  ChooseVirtualInstallation();
  brenlink::UseVirtualClock();
  std::string problem;
  if (json.empty()) {
    brenlink::UseBuiltInInstallation();
  } else {
    problem = brenlink::LoadInstallationFromJsonText(json);
  }
  // Reached even when the JSON had a problem, so library and pause are bound either way and only
  // the returned text tells.
  UseBridgeLibrary(BrenlinkCoreLibrary());
  SetPauseFunction([](unsigned milliseconds) { brenlink::AdvanceVirtualClock(milliseconds); });
  return problem;
}

}  // namespace quendal::testing
