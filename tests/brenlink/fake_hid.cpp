/*
 * Stands in for the Windows HID functions in tests by routing a table of plain function pointers
 * to whichever FakeHid is current. Constructing a FakeHid fills its table and makes it current;
 * Plug then builds the nodes and paths that the listing functions give out, and CreateFile turns
 * such a path into a handle. A write takes the next scripted answer and leaves its effect on the
 * interface, where later reads, waits and cancellations find it. Transfers stay in a map keyed by
 * their OVERLAPPED until GetOverlappedResult collects them, and closing a handle before that fails
 * the test.
 */
#include "fake_hid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

namespace brenlink::testing {

namespace {

// The table's functions carry no context argument, so they find their fake through this pointer.
FakeHid* current = nullptr;

wchar_t HexDigit(unsigned value) { return L"0123456789ABCDEF"[value & 0xF]; }

// Fixed width, upper case, highest digit first: Hex(0x4D8, 4) gives "04D8". A value too wide for
// the width loses its upper digits, so Hex(0x12, 1) gives "2".
std::wstring Hex(unsigned value, unsigned digits) {
  std::wstring text;
  for (unsigned i = digits; i-- > 0;) text += HexDigit(value >> (4 * i));
  return text;
}

FakeHid& Fake() { return *FakeHid::Current(); }

void WINAPI FakeGetHidGuid(LPGUID guid) {
  // Any GUID serves; the fake lists HID interfaces whatever is asked.
  *guid = GUID{0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
}
HDEVINFO WINAPI FakeGetClassDevs(const GUID* guid, PCWSTR, HWND, DWORD flags) {
  return Fake().GetClassDevs(guid, flags);
}
WINBOOL WINAPI FakeEnumDeviceInterfaces(HDEVINFO set, PSP_DEVINFO_DATA, const GUID* guid, DWORD index,
                                        PSP_DEVICE_INTERFACE_DATA data) {
  return Fake().EnumDeviceInterfaces(set, guid, index, data);
}
WINBOOL WINAPI FakeGetDeviceInterfaceDetail(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                                            PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD size, PDWORD required,
                                            PSP_DEVINFO_DATA deviceData) {
  return Fake().GetDeviceInterfaceDetail(set, data, detail, size, required, deviceData);
}
WINBOOL WINAPI FakeGetDeviceInstanceId(HDEVINFO set, PSP_DEVINFO_DATA deviceData, PWSTR id, DWORD size,
                                       PDWORD required) {
  return Fake().GetDeviceInstanceId(set, deviceData, id, size, required);
}
WINBOOL WINAPI FakeDestroyDeviceInfoList(HDEVINFO set) { return Fake().DestroyDeviceInfoList(set); }
CONFIGRET WINAPI FakeGetParent(PDEVINST parent, DEVINST node, ULONG) { return Fake().GetParent(parent, node); }
CONFIGRET WINAPI FakeGetDeviceId(DEVINST node, PWCHAR buffer, ULONG length, ULONG) {
  return Fake().GetDeviceId(node, buffer, length);
}
// Share mode, security attributes and creation disposition are dropped here, so a test cannot see
// what the backend passed for them.
HANDLE WINAPI FakeCreateFile(LPCWSTR path, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD flags, HANDLE) {
  return Fake().CreateFile(path, access, flags);
}
WINBOOL WINAPI FakeCloseHandle(HANDLE handle) { return Fake().CloseHandle(handle); }
BOOLEAN NTAPI FakeGetAttributes(HANDLE handle, PHIDD_ATTRIBUTES attributes) {
  return Fake().GetAttributes(handle, attributes);
}
BOOLEAN NTAPI FakeGetSerialNumberString(HANDLE handle, PVOID buffer, ULONG length) {
  return Fake().GetSerialNumberString(handle, buffer, length);
}
BOOLEAN NTAPI FakeGetPreparsedData(HANDLE handle, PHIDP_PREPARSED_DATA* data) {
  return Fake().GetPreparsedData(handle, data);
}
BOOLEAN NTAPI FakeFreePreparsedData(PHIDP_PREPARSED_DATA data) { return Fake().FreePreparsedData(data); }
NTSTATUS NTAPI FakeGetCaps(PHIDP_PREPARSED_DATA data, PHIDP_CAPS caps) { return Fake().GetCaps(data, caps); }
BOOLEAN NTAPI FakeFlushQueue(HANDLE handle) { return Fake().FlushQueue(handle); }
// The byte count pointer is dropped and never written; the count comes from GetOverlappedResult
// alone. FakeReadFile does the same.
WINBOOL WINAPI FakeWriteFile(HANDLE handle, LPCVOID buffer, DWORD size, LPDWORD, LPOVERLAPPED overlapped) {
  return Fake().WriteFile(handle, buffer, size, overlapped);
}
WINBOOL WINAPI FakeReadFile(HANDLE handle, LPVOID buffer, DWORD size, LPDWORD, LPOVERLAPPED overlapped) {
  return Fake().ReadFile(handle, buffer, size, overlapped);
}
DWORD WINAPI FakeWait(HANDLE event, DWORD milliseconds) { return Fake().Wait(event, milliseconds); }
WINBOOL WINAPI FakeGetOverlappedResult(HANDLE handle, LPOVERLAPPED overlapped, LPDWORD bytes, WINBOOL wait) {
  return Fake().GetOverlappedResult(handle, overlapped, bytes, wait);
}
WINBOOL WINAPI FakeCancelIoEx(HANDLE handle, LPOVERLAPPED overlapped) {
  return Fake().CancelIoEx(handle, overlapped);
}

// Sets the last error and hands back the failure value in one expression, so a fake function can
// fail the way a Windows one does. It is a template because that value is FALSE for some callers
// and INVALID_HANDLE_VALUE for others.
template <typename Result>
Result Fail(DWORD error, Result result) {
  SetLastError(error);
  return result;
}

}  // namespace

FakeHid* FakeHid::Current() {
  if (!current) ADD_FAILURE() << "a HID function was called with no fake in place";
  return current;
}

FakeHid::FakeHid() {
  // The functions go in by position, so this order has to follow that of the table's members.
  api_ = usb::HidApi{FakeGetHidGuid,
                     FakeGetClassDevs,
                     FakeEnumDeviceInterfaces,
                     FakeGetDeviceInterfaceDetail,
                     FakeGetDeviceInstanceId,
                     FakeDestroyDeviceInfoList,
                     FakeGetParent,
                     FakeGetDeviceId,
                     FakeCreateFile,
                     FakeCloseHandle,
                     FakeGetAttributes,
                     FakeGetSerialNumberString,
                     FakeGetPreparsedData,
                     FakeFreePreparsedData,
                     FakeGetCaps,
                     FakeFlushQueue,
                     FakeWriteFile,
                     FakeReadFile,
                     FakeWait,
                     FakeGetOverlappedResult,
                     FakeCancelIoEx};
  // Fakes nest: the newest one takes the calls and its destructor puts the one before back. They
  // must therefore be destroyed in the reverse order of their construction.
  previous_ = current;
  current = this;
}

FakeHid::~FakeHid() {
  EXPECT_TRUE(handles_.empty()) << handles_.size() << " device handles left open";
  current = previous_;
}

// Device trees as Windows builds them: a composite device's HID interfaces
// hang from one USB interface node each, which hangs from the USB device; a
// device of one interface hangs its HID node straight from the USB device.
std::size_t FakeHid::Plug(FakeDevice device) {
  // The index a device gets here stays its name in every later call, since devices are not taken
  // out of the list, only marked as not present.
  const std::size_t index = devices_.size();
  const std::wstring ids = L"VID_" + Hex(device.vendorId, 4) + L"&PID_" + Hex(device.productId, 4);
  device.usbNode = nextNode_++;
  // A device without a serial number gets a made-up instance id instead, ending in its index:
  // "5&1A2B3C&0&00" for the first device plugged.
  device.usbInstanceId = L"USB\\" + ids + L"\\" + (device.serial.empty() ? L"5&1A2B3C&0&" + Hex(index, 2) : device.serial);
  // Parent 0 marks the top of the tree; GetParent answers CR_NO_SUCH_DEVNODE there.
  nodes_[device.usbNode] = {0, device.usbInstanceId};
  const bool composite = device.interfaces.size() > 1;
  for (FakeInterface& hid : device.interfaces) {
    const std::wstring interfacePart = composite ? L"&MI_" + Hex(hid.number, 2) : L"";
    DEVINST parent = device.usbNode;
    // Node numbers start at 100, so a first device with two interfaces gets 100 for the USB
    // device, 101 and 102 for the first interface's USB and HID nodes, and 103 and 104 for the
    // second's. The way up from 102 is then 101, then 100. With a single interface the HID node is
    // 101 and its parent is 100.
    if (composite) {
      parent = nextNode_++;
      nodes_[parent] = {device.usbNode, L"USB\\" + ids + interfacePart + L"\\6&2C3A1B9&0&000" + Hex(hid.number, 1)};
    }
    hid.node = nextNode_++;
    hid.instanceId = L"HID\\" + ids + interfacePart + L"\\7&3F2E1D&0&0000";
    nodes_[hid.node] = {parent, hid.instanceId};
    // The device index in the path keeps two devices with the same ids apart, and the MI_ part
    // does so for the interfaces of one device. CreateFile looks for the first exact match, so
    // paths have to be unique.
    hid.path = L"\\\\?\\hid#" + ids + interfacePart + L"#7&3f2e1d&0&0000#" + Hex(index, 2) +
               L"{4d1e55b2-f16f-11cf-88cb-001111000030}";
  }
  devices_.push_back(std::move(device));
  return index;
}

void FakeHid::ListInOrder(std::vector<std::pair<std::size_t, std::size_t>> order) { order_ = std::move(order); }

// Handles on the device stay in the table and must still be closed, but reads, writes and
// attribute queries on them now fail with ERROR_DEVICE_NOT_CONNECTED.
void FakeHid::Unplug(std::size_t device) {
  devices_[device].present = false;
  // Pending transfers of the device break off.
  for (auto& [overlapped, transfer] : transfers_) {
    const Opened* opened = Find(transfer.handle);
    // A transfer that has already finished keeps its result, which can still be collected after
    // the device has left.
    if (opened && opened->device == device && transfer.state == PendingTransfer::State::kPending) {
      transfer.state = PendingTransfer::State::kFailed;
      transfer.error = ERROR_DEVICE_NOT_CONNECTED;
    }
  }
}

// Looks up by USB interface number, not by position in the vector. An unknown number fails the
// test and gives the first interface, so the caller still has a reference to work with; the device
// needs at least one interface for that.
FakeInterface& FakeHid::Interface(std::size_t device, unsigned number) {
  for (FakeInterface& hid : devices_[device].interfaces) {
    if (hid.number == number) return hid;
  }
  ADD_FAILURE() << "device " << device << " has no interface " << number;
  return devices_[device].interfaces.front();
}

unsigned FakeHid::CallsOn(std::size_t device) const {
  auto found = callsOn_.find(device);
  return found == callsOn_.end() ? 0 : found->second;
}

// Forgets what was recorded but leaves the state of the devices alone: scripted answers, waiting
// input, open handles and transfers all stay, and Reads() goes on counting.
void FakeHid::ClearRecords() {
  opened_.clear();
  waits_.clear();
  cancellations_ = 0;
  listings_ = 0;
  callsOn_.clear();
  for (FakeDevice& device : devices_) {
    for (FakeInterface& hid : device.interfaces) {
      hid.written.clear();
      hid.flushes = 0;
    }
  }
}

// Besides looking the handle up, this counts the call for CallsOn, whether or not the device is
// still present. An unknown handle gives null and is left to the caller to report. The pointer is
// into a map, so it holds until that handle is closed, even if others are opened meanwhile.
const FakeHid::Opened* FakeHid::Find(HANDLE handle) {
  auto found = handles_.find(handle);
  if (found == handles_.end()) return nullptr;
  ++callsOn_[found->second.device];
  return &found->second;
}

Bytes FakeHid::WithReportId(const FakeInterface& hid, const Bytes& report) const {
  // The buffer starts as all zeros, which gives report id 0 in front and pads a short report. With
  // reportBytes 64, a 4-byte report becomes 65 bytes: the id, the 4 bytes and 60 zeros. A report
  // longer than 64 bytes is cut to fit.
  Bytes hidReport(hid.reportBytes + 1, 0);
  std::copy_n(report.begin(), std::min<std::size_t>(report.size(), hid.reportBytes), hidReport.begin() + 1);
  return hidReport;
}

// --- SetupAPI and the configuration manager -------------------------------

HDEVINFO FakeHid::GetClassDevs(const GUID*, DWORD flags) {
  ++listings_;
  // Without DIGCF_PRESENT the backend would be asking for devices that have left as well, which
  // this listing does not give.
  EXPECT_EQ(flags, static_cast<DWORD>(DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
  std::vector<std::pair<std::size_t, std::size_t>> listed;
  if (order_) {
    listed = *order_;
  } else {
    for (std::size_t d = 0; d < devices_.size(); ++d) {
      for (std::size_t i = 0; i < devices_[d].interfaces.size(); ++i) listed.emplace_back(d, i);
    }
  }
  // Runs after either way of ordering, so a device that has left drops out of an order set by
  // ListInOrder too.
  std::erase_if(listed, [&](const auto& entry) { return !devices_[entry.first].present; });
  // Listings and file handles draw on the same counter, so a set passed where a handle belongs, or
  // the other way round, is not found.
  auto set = reinterpret_cast<HDEVINFO>(nextToken_++);
  // The set keeps its own copy of the list. A device unplugged after this is still enumerated from
  // the open set, and opening its path then fails with ERROR_FILE_NOT_FOUND.
  listings_open_[set] = listed;
  return set;
}

BOOL FakeHid::EnumDeviceInterfaces(HDEVINFO set, const GUID*, DWORD index, PSP_DEVICE_INTERFACE_DATA data) {
  auto found = listings_open_.find(set);
  if (found == listings_open_.end()) return Fail(ERROR_INVALID_HANDLE, FALSE);
  // SetupAPI has the caller fill in cbSize before the call; checking it here makes a test notice
  // when the backend leaves that out.
  if (data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) return Fail(ERROR_INVALID_USER_BUFFER, FALSE);
  if (index >= found->second.size()) return Fail(ERROR_NO_MORE_ITEMS, FALSE);
  // Carries the position in the set over to GetDeviceInterfaceDetail, which has no index argument
  // of its own.
  data->Reserved = index;
  return TRUE;
}

BOOL FakeHid::GetDeviceInterfaceDetail(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data,
                                       PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD size, PDWORD required,
                                       PSP_DEVINFO_DATA deviceData) {
  auto found = listings_open_.find(set);
  if (found == listings_open_.end() || data->Reserved >= found->second.size()) return Fail(ERROR_INVALID_HANDLE, FALSE);
  const auto [d, i] = found->second[data->Reserved];
  const FakeInterface& hid = devices_[d].interfaces[i];
  // Counted in bytes, with the terminating null: a path of 60 characters needs the offset of
  // DevicePath plus 61 * 2 = 122 bytes.
  const DWORD needed =
      static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) + (hid.path.size() + 1) * sizeof(wchar_t));
  // Set before the size is checked, so a first call with no buffer fails with
  // ERROR_INSUFFICIENT_BUFFER yet tells the caller how much to allocate for the second.
  if (required) *required = needed;
  if (!detail || size < needed) return Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
  // cbSize is the fixed size of the structure, not that of the buffer allocated for the path.
  if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) return Fail(ERROR_INVALID_USER_BUFFER, FALSE);
  std::memcpy(detail->DevicePath, hid.path.c_str(), (hid.path.size() + 1) * sizeof(wchar_t));
  if (deviceData) {
    if (deviceData->cbSize != sizeof(SP_DEVINFO_DATA)) return Fail(ERROR_INVALID_USER_BUFFER, FALSE);
    // The node is what leads on from a listed interface to GetDeviceInstanceId and GetParent. It
    // is filled in by a successful call only, not by the one that asks for the size.
    deviceData->DevInst = hid.node;
  }
  return TRUE;
}

BOOL FakeHid::GetDeviceInstanceId(HDEVINFO set, PSP_DEVINFO_DATA deviceData, PWSTR id, DWORD size, PDWORD required) {
  if (!listings_open_.count(set)) return Fail(ERROR_INVALID_HANDLE, FALSE);
  auto node = nodes_.find(deviceData->DevInst);
  if (node == nodes_.end()) return Fail(ERROR_NO_SUCH_DEVINST, FALSE);
  const std::wstring& text = node->second.second;
  // Counted in characters with the terminating null, unlike the byte count of
  // GetDeviceInterfaceDetail.
  const DWORD needed = static_cast<DWORD>(text.size() + 1);
  if (required) *required = needed;
  if (!id || size < needed) return Fail(ERROR_INSUFFICIENT_BUFFER, FALSE);
  std::memcpy(id, text.c_str(), needed * sizeof(wchar_t));
  return TRUE;
}

BOOL FakeHid::DestroyDeviceInfoList(HDEVINFO set) {
  // A set is gone after its first destruction, so a second one fails with ERROR_INVALID_HANDLE.
  return listings_open_.erase(set) ? TRUE : Fail(ERROR_INVALID_HANDLE, FALSE);
}

CONFIGRET FakeHid::GetParent(PDEVINST parent, DEVINST node) {
  auto found = nodes_.find(node);
  if (found == nodes_.end() || found->second.first == 0) return CR_NO_SUCH_DEVNODE;
  *parent = found->second.first;
  return CR_SUCCESS;
}

CONFIGRET FakeHid::GetDeviceId(DEVINST node, PWCHAR buffer, ULONG length) {
  auto found = nodes_.find(node);
  if (found == nodes_.end()) return CR_NO_SUCH_DEVNODE;
  const std::wstring& text = found->second.second;
  // The length is in characters, and one that just fits the text succeeds without a terminating
  // null. For an id of 20 characters, 19 gives CR_BUFFER_SMALL, 20 copies the text alone and 21
  // adds the null.
  if (length < text.size()) return CR_BUFFER_SMALL;
  std::memcpy(buffer, text.c_str(), text.size() * sizeof(wchar_t));
  if (length > text.size()) buffer[text.size()] = 0;
  return CR_SUCCESS;
}

// --- One opened interface -------------------------------------------------

HANDLE FakeHid::CreateFile(LPCWSTR path, DWORD, DWORD flags) {
  // Recorded before the lookup, so OpenedPaths holds failed attempts as well.
  opened_.push_back(path);
  EXPECT_TRUE(flags & FILE_FLAG_OVERLAPPED) << "a HID interface opened for blocking transfers";
  for (std::size_t d = 0; d < devices_.size(); ++d) {
    for (std::size_t i = 0; i < devices_[d].interfaces.size(); ++i) {
      if (devices_[d].interfaces[i].path != path) continue;
      if (!devices_[d].present) return Fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
      // Each opening gets a fresh token, so two openings of one path are separate handles that
      // share the interface's answers and input.
      auto handle = reinterpret_cast<HANDLE>(nextToken_++);
      handles_[handle] = {d, i};
      return handle;
    }
  }
  return Fail(ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
}

BOOL FakeHid::CloseHandle(HANDLE handle) {
  if (!Find(handle)) {
    ADD_FAILURE() << "a handle closed that is not open";
    return Fail(ERROR_INVALID_HANDLE, FALSE);
  }
  // A transfer counts as pending here until GetOverlappedResult has collected it, even one that
  // finished or was cancelled. Such entries are dropped so that none is left pointing to a closed
  // handle.
  std::erase_if(transfers_, [&](const auto& entry) {
    if (entry.second.handle != handle) return false;
    ADD_FAILURE() << "a handle closed with a transfer still pending";
    return true;
  });
  handles_.erase(handle);
  return TRUE;
}

BOOLEAN FakeHid::GetAttributes(HANDLE handle, PHIDD_ATTRIBUTES attributes) {
  const Opened* opened = Find(handle);
  if (!opened) return Fail(ERROR_INVALID_HANDLE, FALSE);
  const FakeDevice& device = devices_[opened->device];
  if (!device.present) return Fail(ERROR_DEVICE_NOT_CONNECTED, FALSE);
  attributes->VendorID = device.vendorId;
  attributes->ProductID = device.productId;
  attributes->VersionNumber = 0x0100;
  return TRUE;
}

BOOLEAN FakeHid::GetSerialNumberString(HANDLE handle, PVOID buffer, ULONG length) {
  const Opened* opened = Find(handle);
  if (!opened) return Fail(ERROR_INVALID_HANDLE, FALSE);
  const FakeDevice& device = devices_[opened->device];
  if (!device.present) return Fail(ERROR_DEVICE_NOT_CONNECTED, FALSE);
  // The length is in bytes and must cover the terminating null: a serial of 8 characters needs 9 *
  // 2 = 18.
  const std::size_t units = device.serial.size() + 1;
  if (length < units * sizeof(wchar_t)) return Fail(ERROR_INVALID_USER_BUFFER, FALSE);
  std::memcpy(buffer, device.serial.c_str(), units * sizeof(wchar_t));
  return TRUE;
}

BOOLEAN FakeHid::GetPreparsedData(HANDLE handle, PHIDP_PREPARSED_DATA* data) {
  const Opened* opened = Find(handle);
  if (!opened) return Fail(ERROR_INVALID_HANDLE, FALSE);
  *data = reinterpret_cast<PHIDP_PREPARSED_DATA>(&InterfaceOf(*opened));
  return TRUE;
}

// The preparsed data is a pointer to the FakeInterface itself, which GetCaps casts back, so there
// is nothing to release.
BOOLEAN FakeHid::FreePreparsedData(PHIDP_PREPARSED_DATA) { return TRUE; }

NTSTATUS FakeHid::GetCaps(PHIDP_PREPARSED_DATA data, PHIDP_CAPS caps) {
  const auto* hid = reinterpret_cast<const FakeInterface*>(data);
  *caps = HIDP_CAPS{};
  // HID lengths include the report id byte: 64 bytes of report are announced as 65.
  caps->InputReportByteLength = static_cast<USHORT>(hid->reportBytes + 1);
  caps->OutputReportByteLength = static_cast<USHORT>(hid->reportBytes + 1);
  return HIDP_STATUS_SUCCESS;
}

BOOLEAN FakeHid::FlushQueue(HANDLE handle) {
  const Opened* opened = Find(handle);
  if (!opened) return Fail(ERROR_INVALID_HANDLE, FALSE);
  FakeInterface& hid = InterfaceOf(*opened);
  ++hid.flushes;
  // Drops the replies already waiting, such as one that came in after its read was cancelled.
  // Answers not yet used and a late reply not yet handed to a read stay.
  hid.input.clear();
  return TRUE;
}

// Writes are taken at once but, as HID writes do, complete through the
// overlapped result.
BOOL FakeHid::WriteFile(HANDLE handle, LPCVOID buffer, DWORD size, LPOVERLAPPED overlapped) {
  const Opened* opened = Find(handle);
  if (!opened) return Fail(ERROR_INVALID_HANDLE, FALSE);
  EXPECT_NE(overlapped, nullptr);
  if (!devices_[opened->device].present) return Fail(ERROR_DEVICE_NOT_CONNECTED, FALSE);
  FakeInterface& hid = InterfaceOf(*opened);
  // The size must include the id byte. A refused write returns before the report is recorded and
  // before an answer is taken, so the script stays in step with the reports that were accepted.
  if (size != hid.reportBytes + 1) return Fail(ERROR_INVALID_USER_BUFFER, FALSE);
  const auto* bytes = static_cast<const std::uint8_t*>(buffer);
  hid.written.emplace_back(bytes, bytes + size);
  // Once the script has run out, writes still succeed but bring no reply.
  if (!hid.answers.empty()) {
    Answer answer = hid.answers.front();
    hid.answers.pop_front();
    // A reply can be read straight away, and silence leaves the next read pending. The other two
    // only set a mark that takes effect in ReadFile, when a read finds no input.
    switch (answer.kind) {
      case Answer::Kind::kReply: hid.input.push_back(WithReportId(hid, answer.report)); break;
      case Answer::Kind::kSilence: break;
      case Answer::Kind::kLate: hid.lateReply = WithReportId(hid, answer.report); break;
      case Answer::Kind::kVanish: hid.vanishAtRead = true; break;
    }
  }
  PendingTransfer transfer;
  transfer.handle = handle;
  transfer.event = overlapped->hEvent;
  transfer.read = false;
  transfer.state = PendingTransfer::State::kDone;
  transfer.bytes = size;
  // Already done, but reported as pending below, so the backend has to collect it with
  // GetOverlappedResult like any other transfer. The address of the OVERLAPPED is the key, so it
  // can carry one transfer at a time.
  transfers_[overlapped] = transfer;
  return Fail(ERROR_IO_PENDING, FALSE);
}

// Needs a report in hid.input. It takes the oldest one, and whatever exceeds the read's size is
// lost with it.
void FakeHid::Complete(PendingTransfer& transfer, FakeInterface& hid) {
  const Bytes report = hid.input.front();
  hid.input.pop_front();
  transfer.bytes = std::min<DWORD>(transfer.size, static_cast<DWORD>(report.size()));
  std::memcpy(transfer.buffer, report.data(), transfer.bytes);
  transfer.state = PendingTransfer::State::kDone;
}

BOOL FakeHid::ReadFile(HANDLE handle, LPVOID buffer, DWORD size, LPOVERLAPPED overlapped) {
  ++reads_;
  const Opened* opened = Find(handle);
  if (!opened) return Fail(ERROR_INVALID_HANDLE, FALSE);
  EXPECT_NE(overlapped, nullptr);
  if (!devices_[opened->device].present) return Fail(ERROR_DEVICE_NOT_CONNECTED, FALSE);
  FakeInterface& hid = InterfaceOf(*opened);
  EXPECT_EQ(size, hid.reportBytes + 1) << "a read of another size than the input report";
  PendingTransfer transfer;
  transfer.handle = handle;
  transfer.event = overlapped->hEvent;
  transfer.read = true;
  transfer.buffer = static_cast<std::uint8_t*>(buffer);
  transfer.size = size;
  if (!hid.input.empty()) {
    // A report was waiting: the read completes at once.
    Complete(transfer, hid);
    // Although the read is complete, it stays in the map: the byte count still has to be collected
    // through GetOverlappedResult.
    transfers_[overlapped] = transfer;
    return TRUE;
  }
  if (hid.vanishAtRead) {
    hid.vanishAtRead = false;
    // Stored before Unplug, which goes through the map and marks this read as failed. The backend
    // sees a pending read first and gets ERROR_DEVICE_NOT_CONNECTED when it collects the result.
    transfers_[overlapped] = transfer;
    Unplug(opened->device);
    return Fail(ERROR_IO_PENDING, FALSE);
  }
  // The late reply now belongs to this read and reaches the input queue if CancelIoEx gives the
  // read up. A moved-from optional still holds a value, hence the reset; without it the next read
  // would take a late reply again.
  transfer.late = std::move(hid.lateReply);
  hid.lateReply.reset();
  transfers_[overlapped] = transfer;
  return Fail(ERROR_IO_PENDING, FALSE);
}

// Time passes only as the backend waits: a transfer still pending when it
// waits is one that does not complete within the wait.
DWORD FakeHid::Wait(HANDLE event, DWORD milliseconds) {
  waits_.push_back(milliseconds);
  // The action is taken out before it runs, so it happens once and may itself set one for the
  // following wait. It runs before the transfers are looked at, so if it unplugs the device, this
  // same wait ends with WAIT_OBJECT_0.
  if (duringWait_) std::exchange(duringWait_, nullptr)();
  for (auto& [overlapped, transfer] : transfers_) {
    if (transfer.event != event) continue;
    // The transfer is left as it is, so GetOverlappedResult then answers ERROR_IO_INCOMPLETE and
    // the backend has to wait again.
    if (std::exchange(wakeEarly_, false)) return WAIT_OBJECT_0;
    return transfer.state == PendingTransfer::State::kPending ? WAIT_TIMEOUT : WAIT_OBJECT_0;
  }
  ADD_FAILURE() << "a wait on an event of no transfer";
  return WAIT_FAILED;
}

BOOL FakeHid::GetOverlappedResult(HANDLE handle, LPOVERLAPPED overlapped, LPDWORD bytes, BOOL wait) {
  auto found = transfers_.find(overlapped);
  if (found == transfers_.end() || found->second.handle != handle) return Fail(ERROR_INVALID_PARAMETER, FALSE);
  PendingTransfer& transfer = found->second;
  if (transfer.state == PendingTransfer::State::kPending) {
    // Real Windows would block here. Nothing in the fake could end that wait, so the test fails
    // instead of hanging.
    if (wait) ADD_FAILURE() << "waits for ever on a transfer that never completes";
    return Fail(ERROR_IO_INCOMPLETE, FALSE);
  }
  const bool done = transfer.state == PendingTransfer::State::kDone;
  // Copied because erasing the entry ends the life of the transfer that the reference names.
  const DWORD error = transfer.error;
  *bytes = done ? transfer.bytes : 0;
  transfers_.erase(found);
  return done ? TRUE : Fail(error, FALSE);
}

BOOL FakeHid::CancelIoEx(HANDLE handle, LPOVERLAPPED overlapped) {
  const Opened* opened = Find(handle);
  if (!opened) return Fail(ERROR_INVALID_HANDLE, FALSE);
  bool cancelled = false;
  for (auto& [key, transfer] : transfers_) {
    // A null overlapped cancels all pending transfers of the handle, otherwise just the one named.
    if (transfer.handle != handle || (overlapped && key != overlapped)) continue;
    if (transfer.state != PendingTransfer::State::kPending) continue;
    // The cancelled transfer stays in the map until its result is collected as
    // ERROR_OPERATION_ABORTED; closing the handle before that fails the test. The changed state
    // also keeps a second cancel from delivering the late reply twice.
    transfer.state = PendingTransfer::State::kFailed;
    transfer.error = ERROR_OPERATION_ABORTED;
    cancelled = true;
    ++cancellations_;
    // The reply the read waited for arrives now, too late.
    if (transfer.late) InterfaceOf(*opened).input.push_back(*transfer.late);
  }
  // Nothing pending is a failure, as when the transfer finished just before the cancel; its result
  // can still be collected.
  return cancelled ? TRUE : Fail(ERROR_NOT_FOUND, FALSE);
}

}  // namespace brenlink::testing
