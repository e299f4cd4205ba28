/*
 * Plays the part of hidapi, and of the sysfs lookups beside it, by sending a table of plain
 * functions to the current FakeHidapi. Plug gives each interface a hidraw path, which Enumerate
 * lists and OpenPath turns into a handle. A write takes the next scripted answer, and ReadTimeout
 * then gives the reply, times out or makes the device leave. Handles open when a device is
 * unplugged are remembered as dead, so they keep failing after Replug until the backend closes
 * them and opens the path again.
 */
#include "fake_hidapi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace brenlink::testing {

namespace {

FakeHidapi* current = nullptr;

FakeHidapi& Fake() { return *FakeHidapi::Current(); }

int FakeInit() { return 0; }
hid_device_info* FakeEnumerate(unsigned short vendorId, unsigned short productId) {
  return Fake().Enumerate(vendorId, productId);
}
void FakeFreeEnumeration(hid_device_info* devices) { Fake().FreeEnumeration(devices); }
hid_device* FakeOpenPath(const char* path) { return Fake().OpenPath(path); }
void FakeClose(hid_device* device) { Fake().Close(device); }
int FakeWrite(hid_device* device, const unsigned char* data, size_t length) {
  return Fake().Write(device, data, length);
}
int FakeReadTimeout(hid_device* device, unsigned char* data, size_t length, int milliseconds) {
  return Fake().ReadTimeout(device, data, length, milliseconds);
}
// The same text for any handle, null included; it does not tell what went wrong.
const wchar_t* FakeError(hid_device*) { return L"Input/output error"; }
std::string FakeUsbDeviceOf(const char* path) { return Fake().UsbDeviceOf(path); }
std::vector<std::string> FakeUsbDevicesOf(unsigned short vendorId) { return Fake().UsbDevicesOf(vendorId); }
int FakeAccessError(const char* path) { return Fake().AccessError(path); }

// Both Copy functions allocate with new[], which FreeEnumeration matches with delete[].
wchar_t* Copy(const std::wstring& text) {
  auto* copy = new wchar_t[text.size() + 1];
  std::copy(text.begin(), text.end(), copy);
  copy[text.size()] = 0;
  return copy;
}

char* Copy(const std::string& text) {
  auto* copy = new char[text.size() + 1];
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

}  // namespace

FakeHidapi* FakeHidapi::Current() {
  if (!current) ADD_FAILURE() << "a hidapi call was made with no fake in place";
  return current;
}

FakeHidapi::FakeHidapi()
    : calls_{FakeInit,  FakeEnumerate,   FakeFreeEnumeration, FakeOpenPath,    FakeClose,
             FakeWrite, FakeReadTimeout, FakeError,           FakeUsbDeviceOf, FakeUsbDevicesOf,
             FakeAccessError} {
  // The newest fake takes the calls until its destructor restores the one before, so fakes must go
  // in the reverse order of their construction.
  previous_ = current;
  current = this;
}

FakeHidapi::~FakeHidapi() {
  EXPECT_TRUE(handles_.empty()) << handles_.size() << " hidraw nodes left open";
  current = previous_;
}

std::size_t FakeHidapi::Plug(FakeUsbDevice device) {
  const std::size_t index = devices_.size();
  device.port = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(index + 1);
  // The port stays with the device for good, while the address is new each time it is plugged in.
  // The first device sits at port 1-1, the second at 1-2.
  device.usbDevice = device.port + " address " + std::to_string(nextAddress_++);
  // Node numbers run on across devices: two interfaces on one device and one on the next get three
  // consecutive hidraw numbers.
  for (FakeNode& node : device.interfaces) node.path = "/dev/hidraw" + std::to_string(nextNode_++);
  devices_.push_back(std::move(device));
  return index;
}

void FakeHidapi::Unplug(std::size_t device) {
  devices_[device].present = false;
  for (const auto& [handle, opened] : handles_) {
    // Marking the handles, and not just the device, is what keeps them failing once Replug makes
    // the device present again.
    if (opened.device == device) dead_.insert(handle);
  }
}

void FakeHidapi::Replug(std::size_t device) {
  devices_[device].present = true;
  // The hidraw paths stay the same, so the changed address is how the backend can tell that this
  // is a new connection.
  devices_[device].usbDevice = devices_[device].port + " address " + std::to_string(nextAddress_++);
}

FakeNode& FakeHidapi::Interface(std::size_t device, unsigned number) {
  for (FakeNode& node : devices_[device].interfaces) {
    if (node.number == number) return node;
  }
  ADD_FAILURE() << "device " << device << " has no interface " << number;
  return devices_[device].interfaces.front();
}

unsigned FakeHidapi::CallsOn(std::size_t device) const {
  auto found = callsOn_.find(device);
  return found == callsOn_.end() ? 0 : found->second;
}

void FakeHidapi::ClearRecords() {
  opened_.clear();
  listedVendors_.clear();
  readTimeouts_.clear();
  flushes_ = 0;
  callsOn_.clear();
  for (FakeUsbDevice& device : devices_) {
    for (FakeNode& node : device.interfaces) node.written.clear();
  }
}

const FakeHidapi::Opened* FakeHidapi::Find(hid_device* handle) {
  auto found = handles_.find(handle);
  // A handle that is not open fails the test at once, as the backend should never use one; the
  // caller still gets null and answers -1.
  if (found == handles_.end()) {
    ADD_FAILURE() << "a call on a hidraw node that is not open";
    return nullptr;
  }
  ++callsOn_[found->second.device];
  return &found->second;
}

// Finds a path whether or not its device is present; the callers check that themselves.
std::optional<FakeHidapi::Opened> FakeHidapi::Node(const char* path) const {
  for (std::size_t d = 0; d < devices_.size(); ++d) {
    for (std::size_t i = 0; i < devices_[d].interfaces.size(); ++i) {
      if (devices_[d].interfaces[i].path == path) return Opened{d, i};
    }
  }
  return std::nullopt;
}

// --- Listing, sysfs, the nodes ---------------------------------------------

hid_device_info* FakeHidapi::Enumerate(unsigned short vendorId, unsigned short productId) {
  listedVendors_.push_back(vendorId);
  hid_device_info* first = nullptr;
  // Points to the link to be filled next, first the head and then the last entry's next, so the
  // list keeps the order of plugging without a special case for its first entry.
  hid_device_info** next = &first;
  for (const FakeUsbDevice& device : devices_) {
    if (!device.present) continue;
    // An id of 0 matches any device, as in hidapi. With listEveryVendor_ set, both filters are off
    // and the caller gets devices it did not ask for.
    if (!listEveryVendor_ && vendorId && device.vendorId != vendorId) continue;
    if (!listEveryVendor_ && productId && device.productId != productId) continue;
    for (const FakeNode& node : device.interfaces) {
      // The braces zero the structure, so the last entry's next is null and ends the list.
      auto* info = new hid_device_info{};
      info->path = Copy(node.path);
      info->vendor_id = device.vendorId;
      info->product_id = device.productId;
      info->serial_number = Copy(device.serial);
      info->manufacturer_string = Copy(std::wstring(L"Brennik"));
      info->product_string = Copy(std::wstring(L"USB-I2C"));
      info->interface_number = static_cast<int>(node.number);
      info->bus_type = HID_API_BUS_USB;
      *next = info;
      next = &info->next;
    }
  }
  return first;
}

void FakeHidapi::FreeEnumeration(hid_device_info* devices) {
  while (devices) {
    // Read before the entry is deleted. An empty list is null and skips the loop.
    hid_device_info* next = devices->next;
    delete[] devices->path;
    delete[] devices->serial_number;
    delete[] devices->manufacturer_string;
    delete[] devices->product_string;
    delete devices;
    devices = next;
  }
}

std::string FakeHidapi::UsbDeviceOf(const char* path) {
  const auto node = Node(path);
  // An unknown path and a device that has left both give an empty string.
  return node && devices_[node->device].present ? devices_[node->device].usbDevice : std::string();
}

std::vector<std::string> FakeHidapi::UsbDevicesOf(unsigned short vendorId) {
  std::vector<std::string> found;
  for (const FakeUsbDevice& device : devices_) {
    if (device.present && device.vendorId == vendorId) found.push_back(device.usbDevice);
  }
  return found;
}

int FakeHidapi::AccessError(const char* path) {
  const auto node = Node(path);
  // Absence comes before permission, so a device that left gives ENOENT even if it was also
  // denied. OpenPath fails in these same cases, and 0 means that it would succeed.
  if (!node || !devices_[node->device].present) return ENOENT;
  return devices_[node->device].permissionDenied ? EACCES : 0;
}

hid_device* FakeHidapi::OpenPath(const char* path) {
  // Failed attempts are recorded too.
  opened_.push_back(path);
  const auto node = Node(path);
  if (!node || !devices_[node->device].present || devices_[node->device].permissionDenied) return nullptr;
  auto* handle = reinterpret_cast<hid_device*>(nextToken_++);
  handles_[handle] = *node;
  return handle;
}

void FakeHidapi::Close(hid_device* handle) {
  dead_.erase(handle);
  if (!handles_.erase(handle)) ADD_FAILURE() << "a hidraw node closed that is not open";
}

int FakeHidapi::Write(hid_device* handle, const unsigned char* data, size_t length) {
  const Opened* opened = Find(handle);
  // Here nothing is recorded and no answer is used up. The dead_ check matters after Replug, when
  // the device is present again but this handle belongs to the earlier connection.
  if (!opened || !devices_[opened->device].present || dead_.count(handle)) return -1;
  FakeNode& node = devices_[opened->device].interfaces[opened->interfaceIndex];
  node.written.emplace_back(data, data + length);
  if (!node.answers.empty()) {
    Answer answer = node.answers.front();
    node.answers.pop_front();
    switch (answer.kind) {
      // Replies go in as scripted, with no report id in front and no padding, unlike in the
      // Windows fake.
      case Answer::Kind::kReply: node.input.push_back(answer.report); break;
      case Answer::Kind::kSilence: break;
      case Answer::Kind::kLate: node.lateReply = answer.report; break;
      case Answer::Kind::kVanish: node.vanishAtRead = true; break;
    }
  }
  return static_cast<int>(length);
}

// Time passes only in a read that waits: a reply that is late comes just
// after that read gave up.
int FakeHidapi::ReadTimeout(hid_device* handle, unsigned char* data, size_t length, int milliseconds) {
  const Opened* opened = Find(handle);
  if (!opened || !devices_[opened->device].present || dead_.count(handle)) return -1;
  FakeNode& node = devices_[opened->device].interfaces[opened->interfaceIndex];
  if (milliseconds == 0) {
    // A read that does not wait is taken as part of emptying the queue. Draining two waiting
    // reports until nothing is left takes three such reads and counts 3.
    ++flushes_;
  } else {
    readTimeouts_.push_back(milliseconds);
  }
  if (!node.input.empty()) {
    const Bytes report = node.input.front();
    node.input.pop_front();
    // The report has already left the queue, so what does not fit is lost: a 64-byte report read
    // with length 4 gives 4 bytes and drops 60.
    const std::size_t count = std::min(length, report.size());
    std::copy_n(report.begin(), count, data);
    return static_cast<int>(count);
  }
  // Returning here keeps a drain from setting off a scripted departure or late reply; those wait
  // for a read with a timeout.
  if (milliseconds == 0) return 0;
  if (node.vanishAtRead) {
    node.vanishAtRead = false;
    // Marks this handle as dead too, so further reads and writes on it give -1.
    Unplug(opened->device);
    return -1;
  }
  if (node.lateReply) {
    // This read still reports a timeout. The reply waits in the queue, where the next read gets it
    // unless the backend drains it first.
    node.input.push_back(*node.lateReply);
    node.lateReply.reset();
  }
  return 0;
}

}  // namespace brenlink::testing
