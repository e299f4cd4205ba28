// A scripted set of HID devices behind the USB backend's table of Windows
// functions: SetupAPI lists them, the configuration manager knows the USB
// device each hangs from, and each opened interface takes reports and gives
// the replies its script names, with Windows' report-id byte in front, in
// overlapped transfers that complete, never complete, or break off because
// the device left. It records what the backend did: every device opened,
// every report written, every wait and every cancellation.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "scripted_answer.h"
#include "usb/hid_api.h"

namespace brenlink::testing {

struct FakeInterface {
  unsigned number = 0;            // the USB interface (MI_xx)
  unsigned reportBytes = 0;       // the bridge's report size; HID adds the id byte
  std::deque<Answer> answers;     // one per report written, in order
  // What happened to it.
  std::vector<Bytes> written;     // as Windows got them, id byte included
  std::deque<Bytes> input;        // reports waiting to be read, id byte included
  unsigned flushes = 0;
  std::optional<Bytes> lateReply;  // for the next read, from a kLate answer
  bool vanishAtRead = false;        // from a kVanish answer
  // Set up by FakeHid.
  std::wstring path;
  std::wstring instanceId;
  DEVINST node = 0;
};

struct FakeDevice {
  std::uint16_t vendorId = 0;
  std::uint16_t productId = 0;
  std::wstring serial;
  std::vector<FakeInterface> interfaces;
  bool present = true;
  // Set up by FakeHid.
  std::wstring usbInstanceId;
  DEVINST usbNode = 0;
};

class FakeHid {
 public:
  FakeHid();
  ~FakeHid();
  FakeHid(const FakeHid&) = delete;
  FakeHid& operator=(const FakeHid&) = delete;

  // Plugs a device in; its interfaces are listed in `listOrder` among all
  // (interleaved with other devices' by the caller's choice of order).
  // Gives its index.
  std::size_t Plug(FakeDevice device);
  // Lists the interfaces in this order of (device, interface index) pairs;
  // without it, device by device.
  void ListInOrder(std::vector<std::pair<std::size_t, std::size_t>> order);
  void Unplug(std::size_t device);
  FakeDevice& Device(std::size_t index) { return devices_[index]; }
  FakeInterface& Interface(std::size_t device, unsigned number);

  // The table to give the backend.
  const usb::HidApi& Api() const { return api_; }

  // Runs once at the start of the next wait on a transfer, while the
  // backend has let go of the library's lock: what another thread might do
  // meanwhile.
  void DuringNextWait(std::function<void()> action) { duringWait_ = std::move(action); }
  // The next wait ends as if its event were set, though the transfer is
  // still under way: what an event shared with another transfer does.
  void WakeNextWaitEarly() { wakeEarly_ = true; }
  unsigned Reads() const { return reads_; }

  // --- What the backend did ----------------------------------------------
  std::vector<std::wstring> OpenedPaths() const { return opened_; }
  unsigned OpenHandles() const { return static_cast<unsigned>(handles_.size()); }
  unsigned PendingTransfers() const { return static_cast<unsigned>(transfers_.size()); }
  std::vector<DWORD> Waits() const { return waits_; }
  unsigned Cancellations() const { return cancellations_; }
  unsigned Listings() const { return listings_; }
  // Calls of any kind on the handles of one device.
  unsigned CallsOn(std::size_t device) const;
  void ClearRecords();

  // --- The functions of the table (through the current fake) -------------
  HDEVINFO GetClassDevs(const GUID* guid, DWORD flags);
  BOOL EnumDeviceInterfaces(HDEVINFO set, const GUID* guid, DWORD index, PSP_DEVICE_INTERFACE_DATA data);
  BOOL GetDeviceInterfaceDetail(HDEVINFO set, PSP_DEVICE_INTERFACE_DATA data, PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail,
                                DWORD size, PDWORD required, PSP_DEVINFO_DATA deviceData);
  BOOL GetDeviceInstanceId(HDEVINFO set, PSP_DEVINFO_DATA deviceData, PWSTR id, DWORD size, PDWORD required);
  BOOL DestroyDeviceInfoList(HDEVINFO set);
  CONFIGRET GetParent(PDEVINST parent, DEVINST node);
  CONFIGRET GetDeviceId(DEVINST node, PWCHAR buffer, ULONG length);
  HANDLE CreateFile(LPCWSTR path, DWORD access, DWORD flags);
  BOOL CloseHandle(HANDLE handle);
  BOOLEAN GetAttributes(HANDLE handle, PHIDD_ATTRIBUTES attributes);
  BOOLEAN GetSerialNumberString(HANDLE handle, PVOID buffer, ULONG length);
  BOOLEAN GetPreparsedData(HANDLE handle, PHIDP_PREPARSED_DATA* data);
  BOOLEAN FreePreparsedData(PHIDP_PREPARSED_DATA data);
  NTSTATUS GetCaps(PHIDP_PREPARSED_DATA data, PHIDP_CAPS caps);
  BOOLEAN FlushQueue(HANDLE handle);
  BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD size, LPOVERLAPPED overlapped);
  BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD size, LPOVERLAPPED overlapped);
  DWORD Wait(HANDLE event, DWORD milliseconds);
  BOOL GetOverlappedResult(HANDLE handle, LPOVERLAPPED overlapped, LPDWORD bytes, BOOL wait);
  BOOL CancelIoEx(HANDLE handle, LPOVERLAPPED overlapped);

  static FakeHid* Current();

 private:
  struct Opened {
    std::size_t device;
    std::size_t interfaceIndex;
  };
  struct PendingTransfer {
    HANDLE handle = nullptr;
    HANDLE event = nullptr;
    bool read = false;
    Bytes* destination = nullptr;
    std::uint8_t* buffer = nullptr;
    DWORD size = 0;
    enum class State { kPending, kDone, kFailed } state = State::kPending;
    DWORD bytes = 0;
    DWORD error = 0;
    std::optional<Bytes> late;  // comes once this read gives up
  };

  const Opened* Find(HANDLE handle);
  FakeInterface& InterfaceOf(const Opened& opened) { return devices_[opened.device].interfaces[opened.interfaceIndex]; }
  Bytes WithReportId(const FakeInterface& hid, const Bytes& report) const;
  void Complete(PendingTransfer& transfer, FakeInterface& hid);

  usb::HidApi api_;
  std::vector<FakeDevice> devices_;
  std::optional<std::vector<std::pair<std::size_t, std::size_t>>> order_;
  std::map<HDEVINFO, std::vector<std::pair<std::size_t, std::size_t>>> listings_open_;
  std::map<HANDLE, Opened> handles_;
  std::map<LPOVERLAPPED, PendingTransfer> transfers_;
  std::map<std::size_t, unsigned> callsOn_;
  std::map<DEVINST, std::pair<DEVINST, std::wstring>> nodes_;  // node -> (parent, instance id)
  std::vector<std::wstring> opened_;
  std::vector<DWORD> waits_;
  unsigned cancellations_ = 0;
  unsigned listings_ = 0;
  std::uintptr_t nextToken_ = 0x5000;
  DEVINST nextNode_ = 100;
  FakeHid* previous_ = nullptr;
  std::function<void()> duringWait_;
  bool wakeEarly_ = false;
  unsigned reads_ = 0;
};

}  // namespace brenlink::testing
