#include "virtual_installation.h"

#include "brenlink_sim.h"
#include "pause.h"

namespace quendal::testing {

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
  brenlink::UseVirtualClock();
  std::string problem;
  if (json.empty()) {
    brenlink::UseBuiltInInstallation();
  } else {
    problem = brenlink::LoadInstallationFromJsonText(json);
  }
  UseBridgeLibrary(BrenlinkCoreLibrary());
  SetPauseFunction([](unsigned milliseconds) { brenlink::AdvanceVirtualClock(milliseconds); });
  return problem;
}

}  // namespace quendal::testing
