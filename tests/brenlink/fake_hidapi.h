// A scripted set of hidraw devices behind the Linux backend's table of
// hidapi calls: hidapi lists them (by vendor, as udev's records say), sysfs
// knows the USB device each node hangs from, a node may be closed to this
// user, and each opened node takes reports and gives the replies its
// script names (scripted_answer.h): at once, never, too late, or the device
// leaves meanwhile. It records what the backend did: every listing, every
// node opened, every report written and every read with its timeout.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hidapi/hidapi_calls.h"
#include "scripted_answer.h"

namespace brenlink::testing {

struct FakeNode {
  unsigned number = 0;         // the USB interface
  std::deque<Answer> answers;  // one per report written, in order
  // What happened to it.
  std::vector<Bytes> written;  // as hidapi got them, report-id byte included
  std::deque<Bytes> input;     // reports waiting to be read
  std::optional<Bytes> lateReply;
  bool vanishAtRead = false;
  // Set up by FakeHidapi.
  std::string path;  // "/dev/hidrawN"
};

struct FakeUsbDevice {
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::wstring serial;
  std::vector<FakeNode> interfaces;  // none: no HID driver took the device
  bool present = true;
  bool permissionDenied = false;  // the nodes are not this user's to open
  // Set up by FakeHidapi.
  std::string port;       // its folder in sysfs
  std::string usbDevice;  // that and its address, new at every plug
};

class FakeHidapi {
 public:
  FakeHidapi();
  ~FakeHidapi();
  FakeHidapi(const FakeHidapi&) = delete;
  FakeHidapi& operator=(const FakeHidapi&) = delete;

  // Plugs a device in and gives its index; its nodes are numbered on from
  // the last.
  std::size_t Plug(FakeUsbDevice device);
  // The device leaves: its nodes go, and every call on them fails.
  void Unplug(std::size_t device);
  // It comes back into the same port, its nodes under the same names but
  // at a new address; what was opened before it left stays dead.
  void Replug(std::size_t device);
  FakeUsbDevice& Device(std::size_t index) { return devices_[index]; }
  FakeNode& Interface(std::size_t device, unsigned number);
  // hidapi lists every device whatever vendor is asked for: the backend's
  // own check must still open none of another vendor.
  void ListEveryVendor() { listEveryVendor_ = true; }

  // The table to give the backend.
  const hidapi::HidapiCalls& Calls() const { return calls_; }

  // --- What the backend did ----------------------------------------------
  const std::vector<std::string>& OpenedPaths() const { return opened_; }
  unsigned OpenHandles() const { return static_cast<unsigned>(handles_.size()); }
  const std::vector<unsigned short>& ListedVendors() const { return listedVendors_; }
  // The timeouts of the reads that may wait (a read of timeout 0 only
  // takes what is there: a flush).
  const std::vector<int>& ReadTimeouts() const { return readTimeouts_; }
  unsigned Flushes() const { return flushes_; }
  unsigned CallsOn(std::size_t device) const;
  void ClearRecords();

  // --- The calls of the table (through the current fake) -----------------
  hid_device_info* Enumerate(unsigned short vendorId, unsigned short productId);
  void FreeEnumeration(hid_device_info* devices);
  hid_device* OpenPath(const char* path);
  void Close(hid_device* device);
  int Write(hid_device* device, const unsigned char* data, size_t length);
  int ReadTimeout(hid_device* device, unsigned char* data, size_t length, int milliseconds);
  std::string UsbDeviceOf(const char* path);
  std::vector<std::string> UsbDevicesOf(unsigned short vendorId);
  int AccessError(const char* path);

  static FakeHidapi* Current();

 private:
  struct Opened {
    std::size_t device;
    std::size_t interfaceIndex;
  };
  const Opened* Find(hid_device* handle);
  std::optional<Opened> Node(const char* path) const;

  hidapi::HidapiCalls calls_;
  std::vector<FakeUsbDevice> devices_;
  std::map<hid_device*, Opened> handles_;
  std::set<hid_device*> dead_;
  std::map<std::size_t, unsigned> callsOn_;
  std::vector<std::string> opened_;
  std::vector<unsigned short> listedVendors_;
  std::vector<int> readTimeouts_;
  unsigned flushes_ = 0;
  unsigned nextNode_ = 0;
  unsigned nextAddress_ = 2;
  std::uintptr_t nextToken_ = 0x5000;
  bool listEveryVendor_ = false;
  FakeHidapi* previous_ = nullptr;
};

}  // namespace brenlink::testing
