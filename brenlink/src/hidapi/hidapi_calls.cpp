#include "hidapi_calls.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace brenlink::hidapi {

namespace {

inline constexpr const char* kHidrawClass = "/sys/class/hidraw/";
// hidrawN/device is the HID device; above it the USB interface, above that
// the USB device.
inline constexpr unsigned kLevelsToUsbDevice = 2;

std::string UsbDeviceInSysfs(const char* path) {
  std::error_code error;
  const std::filesystem::path node(path ? path : "");
  const std::filesystem::path device =
      std::filesystem::canonical(std::filesystem::path(kHidrawClass) / node.filename() / "device", error);
  if (error) return {};
  std::filesystem::path usb = device;
  for (unsigned level = 0; level < kLevelsToUsbDevice; ++level) usb = usb.parent_path();
  // A USB device's folder holds its idVendor; anything else (a HID device
  // on another bus) is a device of its own.
  if (!std::filesystem::exists(usb / "idVendor", error)) return device.string();
  return usb.string();
}

int AccessError(const char* path) {
  if (::access(path, R_OK | W_OK) == 0) return 0;
  return errno;
}

}  // namespace

const HidapiCalls& SystemHidapiCalls() {
  static const HidapiCalls calls{
      ::hid_init, ::hid_enumerate, ::hid_free_enumeration, ::hid_open_path, ::hid_close, ::hid_write,
      ::hid_read_timeout, ::hid_error, UsbDeviceInSysfs, AccessError,
  };
  return calls;
}

namespace {
const HidapiCalls* chosen = nullptr;
}  // namespace

void UseHidapiCalls(const HidapiCalls* calls) { chosen = calls; }

const HidapiCalls& CurrentHidapiCalls() { return chosen ? *chosen : SystemHidapiCalls(); }

}  // namespace brenlink::hidapi
