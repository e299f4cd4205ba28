#include "hidapi_backend.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>

#include "bridge_reports.h"

namespace brenlink::hidapi {

namespace {

// hidapi takes the report id before every report written; a device that
// numbers no reports takes 0 there, and gives its reports without it.
inline constexpr std::uint8_t kUnnumberedReportId = 0;
inline constexpr unsigned kReportIdBytes = 1;
// hidapi's "interface unknown".
inline constexpr int kUnknownInterface = -1;
// Replies nobody read that a write drops at most; a bridge holds one.
inline constexpr unsigned kMaxFlushedReports = 64;
inline constexpr int kDoNotWait = 0;
// hidapi counts its timeout in an int.
inline constexpr unsigned kMaxTimeoutMs = INT_MAX;

// The Brennik models and the size of their reports (brenlink.h).
struct Model {
  std::uint16_t productId;
  unsigned reportBytes;
};
constexpr Model kModels[] = {
    {0x1500, kSmallReport},  // Brennik-A
    {0x1501, kSmallReport},  // Brennik-B
    {0x158A, kSmallReport},  // Brennik-BX
    {0x1503, kLargeReport},  // Brennik-C
};

std::optional<unsigned> ReportBytesOf(std::uint16_t productId) {
  for (const Model& model : kModels) {
    if (model.productId == productId) return model.reportBytes;
  }
  return std::nullopt;
}

std::string Hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value & 0xFFFF);
  return text;
}

// hidapi's wide strings hold UTF-32 here; the serial goes out as UTF-16.
std::u16string Utf16(const wchar_t* text) {
  std::u16string units;
  for (; text && *text; ++text) {
    const auto code = static_cast<std::uint32_t>(*text);
    if (code < 0x10000) {
      units.push_back(static_cast<char16_t>(code));
    } else if (code <= 0x10FFFF) {
      units.push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
      units.push_back(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
    }
  }
  return units;
}

std::string Narrow(const std::u16string& text) {
  std::string narrow;
  for (char16_t unit : text) narrow.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
  return narrow;
}

std::string Narrow(const wchar_t* text) { return Narrow(Utf16(text)); }

bool MeansGone(int error) { return error == ENOENT || error == ENODEV || error == ENXIO; }
bool MeansNoPermission(int error) { return error == EACCES || error == EPERM; }

// A HID interface as listed, before anything is opened.
struct Listed {
  std::string path;
  unsigned number = 0;
  std::uint16_t productId = 0;
  std::u16string serial;
};

// The device a node belongs to as OpenAll groups nodes: its USB device, or
// the node alone where sysfs does not tell.
std::string DeviceOfNode(const HidapiCalls& calls, const std::string& path) {
  std::string device = calls.usbDeviceOf(path.c_str());
  return device.empty() ? path : device;
}

// Whether the node no longer leads to the bridge's device: gone, or taken
// by another device (the bridge plugged in again under the old node name
// is a new device with a new address).
bool NodeLeft(const HidapiBackend::Bridge& bridge, const HidapiBackend::Interface& hid) {
  return MeansGone(hid.calls.accessError(hid.path.c_str())) || DeviceOfNode(hid.calls, hid.path) != bridge.usbDevice;
}

// Why a transfer failed, and whether that is the device leaving.
std::string FailureOf(HidapiBackend::Bridge& bridge, const HidapiBackend::Interface& hid, const char* what) {
  if (NodeLeft(bridge, hid)) {
    bridge.gone = true;
    return "the bridge is gone (unplugged): " + hid.path + " no longer leads to it";
  }
  return std::string(what) + " failed: " + Narrow(hid.calls.error(hid.device));
}

// A bridge kept from an earlier OpenAll is kept only while each of its
// nodes still leads to the device it was opened on. Nothing is read or
// written: a reply waiting for the read of another call stays where it is.
bool StillThere(const HidapiBackend::Bridge& bridge) {
  if (bridge.gone) return false;
  return std::none_of(bridge.interfaces.begin(), bridge.interfaces.end(),
                      [&](const auto& entry) { return NodeLeft(bridge, *entry.second); });
}

std::string ModelProducts() {
  std::string products;
  for (std::size_t i = 0; i < std::size(kModels); ++i) {
    products += (i == 0 ? "" : i + 1 == std::size(kModels) ? " or " : ", ") + Hex4(kModels[i].productId);
  }
  return products;
}

// With a vendor set and no bridge found: what was looked for, the hidraw
// nodes there are, and the devices of that vendor that have none (a kernel
// driver other than HID's holds them).
std::string NothingFound(const HidapiCalls& calls, std::uint16_t vendorId, const std::vector<std::string>& withNode) {
  std::string nodes;
  hid_device_info* all = calls.enumerate(0, 0);
  for (const hid_device_info* device = all; device; device = device->next) {
    if (!device->path) continue;
    nodes += (nodes.empty() ? "" : ", ") + std::string(device->path) + " (" + Hex4(device->vendor_id) + ":" +
             Hex4(device->product_id) + ")";
  }
  calls.freeEnumeration(all);
  std::string said = "no bridge found: looked for the hidraw nodes of USB vendor " + Hex4(vendorId) + ", product " +
                     ModelProducts() + "; " + (nodes.empty() ? "there is no hidraw node at all" : "nodes seen: " + nodes);
  std::string without;
  for (const std::string& device : calls.usbDevicesOf(vendorId)) {
    if (std::find(withNode.begin(), withNode.end(), device) != withNode.end()) continue;
    without += (without.empty() ? "" : ", ") + device;
  }
  if (!without.empty()) {
    said += "; USB devices of vendor " + Hex4(vendorId) + " with no hidraw node: " + without +
            " (another kernel driver holds them, or the HID driver is not loaded)";
  }
  return said + ".";
}

}  // namespace

HidapiBackend::Interface::Interface(const HidapiCalls& calls, hid_device* device, std::string path)
    : calls(calls), device(device), path(std::move(path)) {}

HidapiBackend::Interface::~Interface() { calls.close(device); }

HidapiBackend::HidapiBackend(Trace& trace) : trace_(trace), origin_(std::chrono::steady_clock::now()) {}

HidapiBackend::~HidapiBackend() { CloseEverything(); }

Microseconds HidapiBackend::Now() const {
  return static_cast<Microseconds>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - origin_).count());
}

void HidapiBackend::Note(const std::string& text) {
  if (trace_.On()) trace_.Line(Now(), "usb: " + text);
}

std::string HidapiBackend::TraceName(BridgeSlot slot) const {
  const std::shared_ptr<Bridge> bridge = slot < slots_.size() ? slots_[slot] : nullptr;
  if (!bridge || bridge->serial.empty()) return "bridge in slot " + std::to_string(slot + 1);
  return "bridge " + Narrow(bridge->serial);
}

std::string HidapiBackend::OpenAll(const Settings& settings) {
  std::optional<std::uint16_t> vendorId;
  std::string problem;
  if (!settings.usbVendorId) {
    problem = std::string("no USB bridges: ") + kUsbVendorIdSetting +
              " is not set, so no USB device is taken for a bridge; set it to your bridges' USB vendor id "
              "(hexadecimal, like 0x1234) in the environment or in " +
              SettingsFilePlaces() + ".";
  } else if (!(vendorId = ParseVendorId(settings.usbVendorId->value))) {
    problem = std::string("no USB bridges: ") + kUsbVendorIdSetting + "=\"" + settings.usbVendorId->value +
              "\" (from " + settings.usbVendorId->source + ") is no USB vendor id; " + kVendorIdForm + ".";
  }
  const HidapiCalls& calls = CurrentHidapiCalls();
  if (problem.empty() && !started_) {
    if (calls.init() != 0) {
      problem = "no USB bridges: hidapi could not start: " + Narrow(calls.error(nullptr));
    } else {
      started_ = true;
    }
  }
  std::vector<Listed> listed;
  unsigned others = 0;
  std::vector<std::string> vendorDevices;  // of every node of the vendor listed
  if (problem.empty()) {
    hid_device_info* devices = calls.enumerate(*vendorId, 0);
    for (const hid_device_info* device = devices; device; device = device->next) {
      // Asked for our vendor; the list has the last word before anything
      // is opened.
      if (device->vendor_id != *vendorId || !device->path) continue;
      vendorDevices.push_back(DeviceOfNode(calls, device->path));
      if (!ReportBytesOf(device->product_id)) {
        ++others;
        Note(std::string(device->path) + " is product " + Hex4(device->product_id) + ", no Brennik model; left alone");
        continue;
      }
      Listed entry;
      entry.path = device->path;
      entry.number = device->interface_number == kUnknownInterface ? 0 : static_cast<unsigned>(device->interface_number);
      entry.productId = device->product_id;
      entry.serial = Utf16(device->serial_number);
      listed.push_back(std::move(entry));
    }
    calls.freeEnumeration(devices);
  }
  if (!problem.empty()) {
    // The bridges of an earlier call leave the numbering; their slots stay
    // taken until CloseAll.
    for (std::shared_ptr<Bridge>& bridge : slots_) bridge.reset();
    numbering_.clear();
    return problem;
  }

  // Grouped by USB device, in the order listed.
  std::vector<std::pair<std::string, std::vector<const Listed*>>> devices;
  for (const Listed& entry : listed) {
    const std::string usbDevice = DeviceOfNode(calls, entry.path);
    auto found = std::find_if(devices.begin(), devices.end(), [&](const auto& d) { return d.first == usbDevice; });
    if (found == devices.end()) {
      devices.push_back({usbDevice, {}});
      found = devices.end() - 1;
    }
    found->second.push_back(&entry);
  }

  std::vector<std::string> denied;
  std::vector<bool> seen(slots_.size(), false);
  for (const auto& [usbDevice, interfaces] : devices) {
    auto kept = std::find_if(slots_.begin(), slots_.end(),
                             [&](const std::shared_ptr<Bridge>& b) { return b && b->usbDevice == usbDevice; });
    if (kept != slots_.end() && StillThere(**kept)) {
      seen[static_cast<std::size_t>(kept - slots_.begin())] = true;
      continue;
    }
    if (kept != slots_.end()) kept->reset();
    if (slots_.size() >= kMaxBridgeSlots) {
      Note("no room for another bridge before CloseAll; " + usbDevice + " is left out");
      continue;
    }
    auto bridge = std::make_shared<Bridge>();
    bridge->usbDevice = usbDevice;
    for (const Listed* entry : interfaces) {
      // A USB interface with several HID collections lists several nodes;
      // the first that opens serves.
      if (bridge->interfaces.count(entry->number)) continue;
      hid_device* device = calls.openPath(entry->path.c_str());
      if (!device) {
        const int error = calls.accessError(entry->path.c_str());
        if (MeansNoPermission(error)) denied.push_back(entry->path);
        Note(entry->path + " could not be opened: " + (error ? std::strerror(error) : Narrow(calls.error(nullptr))));
        continue;
      }
      if (bridge->interfaces.empty()) {
        bridge->productId = entry->productId;
        bridge->reportBytes = *ReportBytesOf(entry->productId);
      }
      if (bridge->serial.empty()) bridge->serial = entry->serial;
      bridge->interfaces.emplace(entry->number, std::make_shared<Interface>(calls, device, entry->path));
    }
    if (bridge->interfaces.empty()) continue;
    slots_.push_back(std::move(bridge));
    seen.push_back(true);
  }
  numbering_.clear();
  for (BridgeSlot slot = 0; slot < slots_.size(); ++slot) {
    if (seen[slot]) {
      numbering_.push_back(slot);
    } else {
      slots_[slot].reset();
    }
  }
  Note("found " + std::to_string(numbering_.size()) + (numbering_.size() == 1 ? " bridge" : " bridges") +
       " of vendor " + Hex4(*vendorId) + " among " + std::to_string(listed.size() + others) + " HID interfaces");
  if (denied.empty()) return numbering_.empty() ? NothingFound(calls, *vendorId, vendorDevices) : std::string();
  std::string nodes;
  for (const std::string& node : denied) nodes += (nodes.empty() ? "" : ", ") + node;
  return "a bridge is present but this user may not open it (permission denied on " + nodes + "); the udev rule " +
         kUdevRuleName + " gives the bridges' nodes to the " + kUdevGroup + " group once " + kUdevVendorFile +
         " names vendor " + Hex4(*vendorId) + " (see \"The udev rule\" in the README); be in that group and plug "
         "the bridge in again.";
}

void HidapiBackend::CloseEverything() {
  // A transfer still under way keeps its node open by its share, and ends
  // at its timeout.
  for (const std::shared_ptr<Bridge>& bridge : slots_) {
    if (bridge) bridge->closed = true;
  }
  slots_.clear();
  numbering_.clear();
}

void HidapiBackend::CloseAll() { CloseEverything(); }

std::uint32_t HidapiBackend::ProductId(BridgeSlot slot) const { return slots_[slot] ? slots_[slot]->productId : 0; }

std::u16string HidapiBackend::Serial(BridgeSlot slot) const {
  return slots_[slot] ? slots_[slot]->serial : std::u16string();
}

bool HidapiBackend::SetTimeout(BridgeSlot slot, unsigned milliseconds) {
  const std::shared_ptr<Bridge>& bridge = slots_[slot];
  if (!bridge || bridge->gone) return false;
  bridge->timeoutMs = milliseconds;
  return true;
}

Transfer HidapiBackend::WriteReport(BridgeSlot slot, unsigned iface, const std::uint8_t* report, unsigned length,
                                    std::unique_lock<std::mutex>& lock) {
  const std::shared_ptr<Bridge> bridge = slots_[slot];
  const Turn turn(bridge.get(), lock);
  std::string failure;
  const std::shared_ptr<Interface> hid = InterfaceFor(bridge, iface, failure);
  if (!hid) return {0, failure};
  if (length != bridge->reportBytes) {
    return {0, "the report size is " + std::to_string(bridge->reportBytes) + ", not " + std::to_string(length)};
  }
  const unsigned size = bridge->reportBytes;
  std::vector<std::uint8_t> out(std::size_t{kReportIdBytes} + size, kUnnumberedReportId);
  std::copy_n(report, size, out.begin() + kReportIdBytes);
  std::vector<std::uint8_t> stale(out.size());
  lock.unlock();
  // Replies nobody read go first; they answer no request of this one.
  int result = 0;
  for (unsigned flushed = 0; flushed < kMaxFlushedReports; ++flushed) {
    result = hid->calls.readTimeout(hid->device, stale.data(), stale.size(), kDoNotWait);
    if (result <= 0) break;
  }
  if (result >= 0) result = hid->calls.write(hid->device, out.data(), out.size());
  lock.lock();
  if (result < 0) return {0, FailureOf(*bridge, *hid, "the write")};
  if (static_cast<unsigned>(result) != out.size()) {
    return {result > static_cast<int>(kReportIdBytes) ? result - kReportIdBytes : 0,
            "only part of the report was taken"};
  }
  return {length, {}};
}

Transfer HidapiBackend::ReadReport(BridgeSlot slot, unsigned iface, std::uint8_t* buffer, unsigned length,
                                   std::unique_lock<std::mutex>& lock) {
  const std::shared_ptr<Bridge> bridge = slots_[slot];
  const Turn turn(bridge.get(), lock);
  std::string failure;
  const std::shared_ptr<Interface> hid = InterfaceFor(bridge, iface, failure);
  if (!hid) return {0, failure};
  const unsigned timeoutMs = std::min(bridge->timeoutMs, kMaxTimeoutMs);
  // Room for a report id byte, should the device send one after all.
  std::vector<std::uint8_t> in(std::size_t{bridge->reportBytes} + kReportIdBytes);
  lock.unlock();
  const int result = hid->calls.readTimeout(hid->device, in.data(), in.size(), static_cast<int>(timeoutMs));
  lock.lock();
  if (result < 0) return {0, FailureOf(*bridge, *hid, "the read")};
  if (result == 0) return {0, "no reply within " + std::to_string(timeoutMs) + " ms"};
  const std::size_t count = std::min({static_cast<std::size_t>(result), std::size_t{length}, in.size()});
  std::copy_n(in.begin(), count, buffer);
  return {static_cast<unsigned>(count), {}};
}

}  // namespace brenlink::hidapi
