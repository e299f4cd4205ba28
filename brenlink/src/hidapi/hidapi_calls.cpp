#include "hidapi_calls.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace brenlink::hidapi {

namespace {

inline constexpr const char* kHidrawClass = "/sys/class/hidraw/";
// hidrawN/device is the HID device; above it the USB interface, above that
// the USB device.
inline constexpr unsigned kLevelsToUsbDevice = 2;

inline constexpr const char* kUsbDevices = "/sys/bus/usb/devices/";
inline constexpr const char* kVendorFile = "idVendor";
inline constexpr const char* kAddressFile = "devnum";
inline constexpr unsigned kVendorDigits = 4;

std::string FirstLineOf(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// A USB device's folder and its address on the bus, which a device plugged
// in again never keeps (the bus hands addresses out in turn).
std::string UsbDeviceName(const std::filesystem::path& folder) {
  return folder.string() + " address " + FirstLineOf(folder / kAddressFile);
}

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
  if (!std::filesystem::exists(usb / kVendorFile, error)) return device.string();
  return UsbDeviceName(usb);
}

std::vector<std::string> UsbDevicesOfVendor(unsigned short vendorId) {
  char wanted[kVendorDigits + 1];
  std::snprintf(wanted, sizeof wanted, "%04x", static_cast<unsigned>(vendorId));
  std::vector<std::string> devices;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(kUsbDevices, error)) {
    // Interfaces ("1-2:1.0") have no idVendor; hubs and devices do.
    if (FirstLineOf(entry.path() / kVendorFile) != wanted) continue;
    const std::filesystem::path folder = std::filesystem::canonical(entry.path(), error);
    if (!error) devices.push_back(UsbDeviceName(folder));
  }
  return devices;
}

int AccessError(const char* path) {
  if (::access(path, R_OK | W_OK) == 0) return 0;
  return errno;
}

}  // namespace

const HidapiCalls& SystemHidapiCalls() {
  static const HidapiCalls calls{
      ::hid_init, ::hid_enumerate, ::hid_free_enumeration, ::hid_open_path, ::hid_close, ::hid_write,
      ::hid_read_timeout, ::hid_error, UsbDeviceInSysfs, UsbDevicesOfVendor, AccessError,
  };
  return calls;
}

namespace {
const HidapiCalls* chosen = nullptr;
}  // namespace

void UseHidapiCalls(const HidapiCalls* calls) { chosen = calls; }

const HidapiCalls& CurrentHidapiCalls() { return chosen ? *chosen : SystemHidapiCalls(); }

}  // namespace brenlink::hidapi
