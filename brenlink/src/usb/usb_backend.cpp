#include "usb_backend.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <optional>

namespace brenlink::usb {

namespace {

// Windows precedes every HID report with its report id; a device that
// numbers no reports takes and gives 0 there.
inline constexpr std::uint8_t kUnnumberedReportId = 0;
inline constexpr unsigned kReportIdBytes = 1;
// A USB string descriptor holds at most 126 UTF-16 units; room for them and a terminator.
inline constexpr unsigned kSerialBufferUnits = 127;
// HID interface -> USB interface -> USB device: how far up the device tree
// the USB device may be found.
inline constexpr unsigned kMaxAncestors = 4;
inline constexpr unsigned kVendorIdDigits = 4;
inline constexpr unsigned kInterfaceDigits = 2;
inline constexpr int kHexadecimal = 16;

const wchar_t* const kVendorMarker = L"VID_";
const wchar_t* const kInterfaceMarker = L"&MI_";
const wchar_t* const kUsbEnumerator = L"USB\\";

std::wstring Upper(std::wstring text) {
  for (wchar_t& c : text) c = static_cast<wchar_t>(std::towupper(c));
  return text;
}

std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), bytes, nullptr, nullptr);
  return text;
}

std::string Hex4(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", value & 0xFFFF);
  return text;
}

// "error 1167 (The device is not connected.)"
std::string ErrorText(DWORD error) {
  char* message = nullptr;
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
      reinterpret_cast<LPSTR>(&message), 0, nullptr);
  std::string text = "error " + std::to_string(error);
  if (length && message) {
    std::string words(message, length);
    while (!words.empty() && (words.back() == '\r' || words.back() == '\n' || words.back() == ' ')) words.pop_back();
    if (!words.empty()) text += " (" + words + ")";
  }
  if (message) LocalFree(message);
  return text;
}

// The errors with which Windows says that a device has left.
bool MeansGone(DWORD error) {
  return error == ERROR_DEVICE_NOT_CONNECTED || error == ERROR_DEV_NOT_EXIST || error == ERROR_FILE_NOT_FOUND;
}

// The hexadecimal number of `digits` digits after `marker` in `id`.
std::optional<unsigned> NumberAfter(const std::wstring& id, const wchar_t* marker, unsigned digits) {
  const std::size_t at = id.find(marker);
  if (at == std::wstring::npos) return std::nullopt;
  const std::size_t start = at + std::wcslen(marker);
  if (start + digits > id.size()) return std::nullopt;
  const std::wstring number = id.substr(start, digits);
  if (!std::all_of(number.begin(), number.end(), [](wchar_t c) { return std::iswxdigit(c) != 0; })) {
    return std::nullopt;
  }
  return static_cast<unsigned>(std::wcstoul(number.c_str(), nullptr, kHexadecimal));
}

// A HID interface as listed, before anything is opened.
struct Listed {
  std::wstring path;
  std::wstring instanceId;  // upper case: "HID\VID_1234&PID_1501&MI_01\7&..."
  DEVINST node = 0;
};

// What SetupAPI lists as HID device interfaces present now. Gives "" or why
// it could not list them.
std::string ListHidInterfaces(const HidApi& api, std::vector<Listed>& listed) {
  GUID hidGuid;
  api.GetHidGuid(&hidGuid);
  HDEVINFO set = api.SetupDiGetClassDevsW(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return "the HID devices could not be listed: " + ErrorText(GetLastError());
  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA interfaceData{};
    interfaceData.cbSize = sizeof interfaceData;
    if (!api.SetupDiEnumDeviceInterfaces(set, nullptr, &hidGuid, index, &interfaceData)) break;
    DWORD required = 0;
    api.SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, nullptr, 0, &required, nullptr);
    if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue;
    // DWORD-aligned storage for the variable-sized detail record.
    std::vector<DWORD> storage(required / sizeof(DWORD) + 1);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    SP_DEVINFO_DATA deviceData{};
    deviceData.cbSize = sizeof deviceData;
    if (!api.SetupDiGetDeviceInterfaceDetailW(set, &interfaceData, detail, required, nullptr, &deviceData)) continue;
    Listed entry;
    entry.path = detail->DevicePath;
    entry.node = deviceData.DevInst;
    DWORD idUnits = 0;
    api.SetupDiGetDeviceInstanceIdW(set, &deviceData, nullptr, 0, &idUnits);
    if (idUnits == 0) continue;
    std::wstring id(idUnits, L'\0');
    if (!api.SetupDiGetDeviceInstanceIdW(set, &deviceData, id.data(), idUnits, nullptr)) continue;
    id.resize(std::wcslen(id.c_str()));
    entry.instanceId = Upper(id);
    listed.push_back(std::move(entry));
  }
  api.SetupDiDestroyDeviceInfoList(set);
  return {};
}

// The instance id of the USB device a HID interface hangs from: the first
// ancestor enumerated by USB that is not one interface of a composite
// device. Empty when there is none.
std::wstring UsbDeviceOf(const HidApi& api, DEVINST node) {
  for (unsigned step = 0; step < kMaxAncestors; ++step) {
    DEVINST parent = 0;
    if (api.CM_Get_Parent(&parent, node, 0) != CR_SUCCESS) return {};
    wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
    if (api.CM_Get_Device_IDW(parent, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) return {};
    const std::wstring upper = Upper(id);
    if (upper.rfind(kUsbEnumerator, 0) == 0 && upper.find(kInterfaceMarker) == std::wstring::npos) return upper;
    node = parent;
  }
  return {};
}

struct Exchanged {
  DWORD bytes = 0;
  std::string failure;
  bool gone = false;
};

Exchanged Failed(DWORD error, const char* what) {
  Exchanged outcome;
  outcome.gone = MeansGone(error);
  outcome.failure = outcome.gone ? std::string("the bridge is gone (unplugged): ") + ErrorText(error)
                                 : std::string(what) + " failed: " + ErrorText(error);
  return outcome;
}

// One overlapped transfer, bounded by `timeoutMs`. The shell's lock is
// released while it waits; `hid` is kept alive by the caller's share.
Exchanged Exchange(UsbBackend::Interface& hid, bool write, std::uint8_t* data, DWORD size, unsigned timeoutMs,
                   std::unique_lock<std::mutex>& lock) {
  const HidApi& api = hid.api;
  const char* what = write ? "the write" : "the read";
  OVERLAPPED overlapped{};
  overlapped.hEvent = hid.event;
  ResetEvent(hid.event);
  const BOOL done = write ? api.WriteFile(hid.device, data, size, nullptr, &overlapped)
                          : api.ReadFile(hid.device, data, size, nullptr, &overlapped);
  if (!done) {
    const DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) return Failed(error, what);
  }
  lock.unlock();
  const DWORD waited = api.WaitForSingleObject(hid.event, timeoutMs);
  lock.lock();
  DWORD bytes = 0;
  if (waited == WAIT_OBJECT_0) {
    if (api.GetOverlappedResult(hid.device, &overlapped, &bytes, FALSE)) return {bytes, {}, false};
    const DWORD error = GetLastError();
    // Broken off by no one here: the device left, or CloseAll came.
    if (error == ERROR_OPERATION_ABORTED) return {0, "the bridge is gone (unplugged, or closed meanwhile)", true};
    // The event was set, but not by this transfer, which is still under
    // way: it must not be left pending on a buffer about to be freed.
    if (error != ERROR_IO_INCOMPLETE) return Failed(error, what);
  }
  // Given up (or woken by something else): cancel, and wait until the
  // cancellation is through, so the transfer is over before the next one
  // starts and before its buffer goes.
  api.CancelIoEx(hid.device, &overlapped);
  if (api.GetOverlappedResult(hid.device, &overlapped, &bytes, TRUE)) return {bytes, {}, false};
  const DWORD error = GetLastError();
  if (error == ERROR_OPERATION_ABORTED) {
    return {0,
            std::string(write ? "not taken" : "no reply") + " within " + std::to_string(timeoutMs) + " ms; " + what +
                " was cancelled",
            false};
  }
  return Failed(error, what);
}

}  // namespace

UsbBackend::Interface::Interface(const HidApi& api, HANDLE device, HANDLE event)
    : api(api), device(device), event(event) {}

UsbBackend::Interface::~Interface() {
  api.CloseHandle(device);
  if (event) ::CloseHandle(event);
}

UsbBackend::UsbBackend(Trace& trace) : trace_(trace), origin_(std::chrono::steady_clock::now()) {}

UsbBackend::~UsbBackend() { CloseEverything(); }

Microseconds UsbBackend::Now() const {
  return static_cast<Microseconds>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - origin_).count());
}

void UsbBackend::Note(const std::string& text) {
  if (trace_.On()) trace_.Line(Now(), "usb: " + text);
}

std::string UsbBackend::TraceName(BridgeSlot slot) const {
  const std::shared_ptr<Bridge>& bridge = slots_[slot];
  if (!bridge || bridge->serial.empty()) return "bridge in slot " + std::to_string(slot + 1);
  return "bridge " + Utf8(std::wstring(bridge->serial.begin(), bridge->serial.end()));
}

std::shared_ptr<UsbBackend::Interface> UsbBackend::OpenInterface(const HidApi& api, std::uint16_t vendorId,
                                                                 const std::wstring& path,
                                                                 HIDD_ATTRIBUTES& attributes, std::u16string& serial) {
  HANDLE device = api.CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (device == INVALID_HANDLE_VALUE) {
    Note(Utf8(path) + " could not be opened: " + ErrorText(GetLastError()));
    return nullptr;
  }
  auto hid = std::make_shared<Interface>(api, device, CreateEventW(nullptr, TRUE, FALSE, nullptr));
  attributes = HIDD_ATTRIBUTES{};
  attributes.Size = sizeof attributes;
  if (!hid->event || !api.HidD_GetAttributes(device, &attributes)) {
    Note(Utf8(path) + " does not say what it is: " + ErrorText(GetLastError()));
    return nullptr;
  }
  // The instance id said our vendor; the device has the last word.
  if (attributes.VendorID != vendorId) {
    Note(Utf8(path) + " is of vendor " + Hex4(attributes.VendorID) + "; left alone");
    return nullptr;
  }
  PHIDP_PREPARSED_DATA preparsed = nullptr;
  if (!api.HidD_GetPreparsedData(device, &preparsed)) {
    Note(Utf8(path) + " gives no report description: " + ErrorText(GetLastError()));
    return nullptr;
  }
  HIDP_CAPS caps{};
  const NTSTATUS status = api.HidP_GetCaps(preparsed, &caps);
  api.HidD_FreePreparsedData(preparsed);
  if (status != HIDP_STATUS_SUCCESS) {
    Note(Utf8(path) + " gives no report sizes");
    return nullptr;
  }
  hid->inputReportBytes = caps.InputReportByteLength;
  hid->outputReportBytes = caps.OutputReportByteLength;
  wchar_t text[kSerialBufferUnits + 1] = {};
  if (api.HidD_GetSerialNumberString(device, text, kSerialBufferUnits * sizeof(wchar_t))) {
    text[kSerialBufferUnits] = 0;
    serial.assign(text, text + std::wcslen(text));
  }
  return hid;
}

std::shared_ptr<UsbBackend::Bridge> UsbBackend::OpenBridge(
    const HidApi& api, std::uint16_t vendorId, const std::wstring& usbDevice,
    const std::vector<std::pair<unsigned, std::wstring>>& interfaces) {
  auto bridge = std::make_shared<Bridge>();
  bridge->usbDevice = usbDevice;
  for (const auto& [number, path] : interfaces) {
    // A USB interface with several HID collections lists several HID
    // interfaces; the first that opens serves.
    if (bridge->interfaces.count(number)) continue;
    HIDD_ATTRIBUTES attributes{};
    std::u16string serial;
    std::shared_ptr<Interface> hid = OpenInterface(api, vendorId, path, attributes, serial);
    if (!hid) continue;
    if (bridge->interfaces.empty()) bridge->productId = attributes.ProductID;
    if (bridge->serial.empty()) bridge->serial = serial;
    bridge->interfaces.emplace(number, std::move(hid));
  }
  if (bridge->interfaces.empty()) return nullptr;
  return bridge;
}

// A bridge kept from an earlier OpenAll is kept only if its device still
// answers: one unplugged and plugged in again is a new device to open.
bool UsbBackend::StillThere(const Bridge& bridge) {
  if (bridge.gone) return false;
  for (const auto& [number, hid] : bridge.interfaces) {
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    if (!hid->api.HidD_GetAttributes(hid->device, &attributes)) return false;
  }
  return true;
}

std::string UsbBackend::OpenAll(const Settings& settings) {
  std::optional<std::uint16_t> vendorId;
  std::string problem;
  if (!settings.usbVendorId) {
    problem = std::string("no USB bridges: ") + kUsbVendorIdSetting +
              " is not set, so no USB device is taken for a bridge; set it to your bridges' USB vendor id "
              "(hexadecimal, like 0x1234) in the environment or in " +
              kSettingsFileName + " beside brenlink.dll.";
  } else if (!(vendorId = ParseVendorId(settings.usbVendorId->value))) {
    problem = std::string("no USB bridges: ") + kUsbVendorIdSetting + "=\"" + settings.usbVendorId->value +
              "\" (from " + settings.usbVendorId->source +
              ") is no USB vendor id; " + kVendorIdForm + ".";
  }
  const HidApi& api = CurrentHidApi();
  std::vector<Listed> listed;
  if (problem.empty()) problem = ListHidInterfaces(api, listed);
  if (!problem.empty()) {
    // The bridges of an earlier call leave the numbering; their slots stay
    // taken until CloseAll.
    for (std::shared_ptr<Bridge>& bridge : slots_) bridge.reset();
    numbering_.clear();
    return problem;
  }

  // Ours by the instance id alone; nothing else is opened. Grouped by USB
  // device, in the order listed.
  std::vector<std::pair<std::wstring, std::vector<std::pair<unsigned, std::wstring>>>> devices;
  for (const Listed& entry : listed) {
    if (NumberAfter(entry.instanceId, kVendorMarker, kVendorIdDigits) != *vendorId) continue;
    const unsigned number = NumberAfter(entry.instanceId, kInterfaceMarker, kInterfaceDigits).value_or(0);
    std::wstring usbDevice = UsbDeviceOf(api, entry.node);
    // Not found under a USB device: a device of its own.
    if (usbDevice.empty()) usbDevice = entry.instanceId;
    auto found = std::find_if(devices.begin(), devices.end(), [&](const auto& d) { return d.first == usbDevice; });
    if (found == devices.end()) {
      devices.push_back({usbDevice, {}});
      found = devices.end() - 1;
    }
    found->second.emplace_back(number, entry.path);
  }

  std::vector<bool> seen(slots_.size(), false);
  numbering_.clear();
  for (const auto& [usbDevice, interfaces] : devices) {
    auto kept = std::find_if(slots_.begin(), slots_.end(),
                             [&](const std::shared_ptr<Bridge>& b) { return b && b->usbDevice == usbDevice; });
    if (kept != slots_.end() && StillThere(**kept)) {
      seen[static_cast<std::size_t>(kept - slots_.begin())] = true;
      continue;
    }
    if (kept != slots_.end()) kept->reset();
    if (slots_.size() >= kMaxBridgeSlots) {
      Note("no room for another bridge before CloseAll; " + Utf8(usbDevice) + " is left out");
      continue;
    }
    std::shared_ptr<Bridge> bridge = OpenBridge(api, *vendorId, usbDevice, interfaces);
    if (!bridge) continue;
    slots_.push_back(std::move(bridge));
    seen.push_back(true);
  }
  for (BridgeSlot slot = 0; slot < slots_.size(); ++slot) {
    if (seen[slot]) {
      numbering_.push_back(slot);
    } else {
      slots_[slot].reset();
    }
  }
  Note("found " + std::to_string(numbering_.size()) + (numbering_.size() == 1 ? " bridge" : " bridges") +
       " of vendor " + Hex4(*vendorId) + " among " + std::to_string(listed.size()) + " HID interfaces");
  return {};
}

void UsbBackend::CloseEverything() {
  for (const std::shared_ptr<Bridge>& bridge : slots_) {
    if (!bridge) continue;
    bridge->closed = true;
    // Wakes a transfer that waits on another thread; it ends with 0.
    for (const auto& [number, hid] : bridge->interfaces) hid->api.CancelIoEx(hid->device, nullptr);
  }
  slots_.clear();
  numbering_.clear();
}

void UsbBackend::CloseAll() { CloseEverything(); }

std::uint32_t UsbBackend::ProductId(BridgeSlot slot) const {
  return slots_[slot] ? slots_[slot]->productId : 0;
}

std::u16string UsbBackend::Serial(BridgeSlot slot) const {
  return slots_[slot] ? slots_[slot]->serial : std::u16string();
}

bool UsbBackend::SetTimeout(BridgeSlot slot, unsigned milliseconds) {
  const std::shared_ptr<Bridge>& bridge = slots_[slot];
  if (!bridge || bridge->gone) return false;
  bridge->timeoutMs = milliseconds;
  return true;
}

Transfer UsbBackend::WriteReport(BridgeSlot slot, unsigned iface, const std::uint8_t* report, unsigned length,
                                 std::unique_lock<std::mutex>& lock) {
  const std::shared_ptr<Bridge> bridge = slots_[slot];
  const Turn turn(bridge.get(), lock);
  std::string failure;
  const std::shared_ptr<Interface> hid = InterfaceFor(bridge, iface, failure);
  if (!hid) return {0, failure};
  if (hid->outputReportBytes <= kReportIdBytes) return {0, "interface " + std::to_string(iface) + " takes no reports"};
  const unsigned size = hid->outputReportBytes - kReportIdBytes;
  if (length != size) return {0, "the report size is " + std::to_string(size) + ", not " + std::to_string(length)};
  hid->api.HidD_FlushQueue(hid->device);
  std::vector<std::uint8_t> out(hid->outputReportBytes);
  out[0] = kUnnumberedReportId;
  std::memcpy(out.data() + kReportIdBytes, report, length);
  const Exchanged outcome = Exchange(*hid, true, out.data(), hid->outputReportBytes, bridge->timeoutMs, lock);
  if (outcome.gone) bridge->gone = true;
  if (outcome.bytes != hid->outputReportBytes) {
    return {outcome.bytes > kReportIdBytes ? outcome.bytes - kReportIdBytes : 0,
            outcome.failure.empty() ? "only part of the report was taken" : outcome.failure};
  }
  return {length, {}};
}

Transfer UsbBackend::ReadReport(BridgeSlot slot, unsigned iface, std::uint8_t* buffer, unsigned length,
                                std::unique_lock<std::mutex>& lock) {
  const std::shared_ptr<Bridge> bridge = slots_[slot];
  const Turn turn(bridge.get(), lock);
  std::string failure;
  const std::shared_ptr<Interface> hid = InterfaceFor(bridge, iface, failure);
  if (!hid) return {0, failure};
  if (hid->inputReportBytes <= kReportIdBytes) return {0, "interface " + std::to_string(iface) + " sends no reports"};
  std::vector<std::uint8_t> in(hid->inputReportBytes);
  const Exchanged outcome = Exchange(*hid, false, in.data(), hid->inputReportBytes, bridge->timeoutMs, lock);
  if (outcome.gone) bridge->gone = true;
  if (outcome.bytes <= kReportIdBytes) return {0, outcome.failure.empty() ? "an empty report came" : outcome.failure};
  const unsigned count = std::min<unsigned>(outcome.bytes - kReportIdBytes, length);
  std::memcpy(buffer, in.data() + kReportIdBytes, count);
  return {count, {}};
}

}  // namespace brenlink::usb
