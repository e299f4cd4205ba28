// What the Linux backend reaches bridges with, gathered in one table: hidapi
// (its hidraw flavour) and the two questions it does not answer, which USB
// device a hidraw node belongs to and why a node could not be opened. The
// real functions in the library, scripted devices in tests. The backend
// calls nothing of hidapi, sysfs or the device nodes except through this
// table.
#pragma once

#include <hidapi/hidapi.h>

#include <string>
#include <vector>

namespace brenlink::hidapi {

struct HidapiCalls {
  // hidapi's own, with its contracts (hidapi.h).
  int (*init)();
  hid_device_info* (*enumerate)(unsigned short vendorId, unsigned short productId);
  void (*freeEnumeration)(hid_device_info* devices);
  hid_device* (*openPath)(const char* path);
  void (*close)(hid_device* device);
  int (*write)(hid_device* device, const unsigned char* data, size_t length);
  int (*readTimeout)(hid_device* device, unsigned char* data, size_t length, int milliseconds);
  const wchar_t* (*error)(hid_device* device);
  // The USB device a hidraw node hangs from, as its path in sysfs and its
  // address on the bus ("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2
  // address 7"), found from the node's name alone; "" when it cannot be
  // found. What groups the interfaces of one bridge, and what tells a device
  // plugged in again (a new address, its node perhaps under the old name)
  // from the one that was opened.
  std::string (*usbDeviceOf)(const char* path);
  // The USB devices of that vendor, in the form usbDeviceOf gives, whether
  // or not they have a hidraw node: what tells "no such device" from "a
  // device no HID driver took".
  std::vector<std::string> (*usbDevicesOf)(unsigned short vendorId);
  // 0 when the node can be opened for reading and writing now, else the
  // errno that says why not (EACCES: this user may not; ENOENT: it is gone).
  int (*accessError)(const char* path);
};

// hidapi, sysfs and the device nodes themselves.
const HidapiCalls& SystemHidapiCalls();

// The table the next OpenAll of the backend opens bridges with; bridges
// keep the table they were opened with until CloseAll. Tests put their
// scripted devices here and give null to return to the system's.
void UseHidapiCalls(const HidapiCalls* calls);
const HidapiCalls& CurrentHidapiCalls();

}  // namespace brenlink::hidapi
