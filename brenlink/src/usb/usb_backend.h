// Real Brennik bridges over USB HID (Windows only).
//
// Which devices are bridges: the HID interfaces whose USB vendor id is the
// one BRENLINK_USB_VENDOR_ID names; the vendor is read from the device's
// instance id before anything is opened, so a device of another vendor is
// never opened, let alone written to. Without that setting nothing is
// listed at all.
//
// One bridge is one USB device: its HID interfaces (the "MI_xx" of the
// instance id; a device without it has interface 0) are grouped by the USB
// device they hang from. Interface 1 carries the I2C reports. Windows puts a
// report-id byte before every HID report; this backend adds it (0, the
// device numbers no reports) to every report written and strips it from
// every report read, so callers see exactly the bridge's 8- or 64-byte
// reports, the sizes that the interface's HID capabilities give.
//
// Every transfer is overlapped and bounded: a read waits for the bridge's
// timeout, a write too. One that gives up is cancelled and waited for until
// the cancellation is done, so nothing stays pending that could swallow the
// next reply; and every write first drops input reports nobody read, as the
// bridge itself drops an unread reply when the next report comes, so a reply
// that came too late never passes for the reply to the next request.
//
// A bridge whose device is gone (unplugged) fails every transfer at once
// from then on, and the next OpenAll no longer lists it.
//
// Transfers on one bridge take turns: a second one, from another thread,
// waits until the first is over, so no two are ever pending on the
// interface's one event; and no transfer returns while its I/O may still be
// pending (its buffer and OVERLAPPED live on its stack): whatever ends the
// wait other than the transfer's own completion, it is cancelled and waited
// for.
#pragma once

#include <windows.h>

#include <chrono>
#include <memory>
#include <vector>

#include "backend.h"
#include "bridge_turns.h"
#include "hid_api.h"
#include "trace.h"

namespace brenlink::usb {

class UsbBackend final : public Backend {
 public:
  explicit UsbBackend(Trace& trace);
  ~UsbBackend() override;

  std::string OpenAll(const Settings& settings) override;
  void CloseAll() override;
  unsigned Count() const override { return static_cast<unsigned>(numbering_.size()); }
  BridgeSlot ByNumber(unsigned number) const override { return numbering_[number - 1]; }
  std::uint32_t ProductId(BridgeSlot slot) const override;
  std::u16string Serial(BridgeSlot slot) const override;
  bool SetTimeout(BridgeSlot slot, unsigned milliseconds) override;
  Transfer WriteReport(BridgeSlot slot, unsigned iface, const std::uint8_t* report, unsigned length,
                       std::unique_lock<std::mutex>& lock) override;
  Transfer ReadReport(BridgeSlot slot, unsigned iface, std::uint8_t* buffer, unsigned length,
                      std::unique_lock<std::mutex>& lock) override;
  std::string TraceName(BridgeSlot slot) const override;
  Microseconds Now() const override;

  // One opened HID interface of a bridge. Shared, so that a transfer waiting
  // with the lock released keeps its handles even if CloseAll comes.
  struct Interface {
    Interface(const HidApi& api, HANDLE device, HANDLE event);
    ~Interface();
    Interface(const Interface&) = delete;
    Interface& operator=(const Interface&) = delete;
    const HidApi& api;
    HANDLE device;
    HANDLE event;  // for the one transfer at a time
    unsigned inputReportBytes = 0;   // as HID counts them: the report-id byte included
    unsigned outputReportBytes = 0;
  };

  // Grouped by the USB device's instance id (bridge_turns.h).
  using Bridge = BridgeRecord<std::wstring, Interface>;

 private:
  void Note(const std::string& text);
  void CloseEverything();
  std::shared_ptr<Bridge> OpenBridge(const HidApi& api, std::uint16_t vendorId, const std::wstring& usbDevice,
                                     const std::vector<std::pair<unsigned, std::wstring>>& interfaces);
  std::shared_ptr<Interface> OpenInterface(const HidApi& api, std::uint16_t vendorId, const std::wstring& path,
                                           HIDD_ATTRIBUTES& attributes, std::u16string& serial);
  bool StillThere(const Bridge& bridge);

  Trace& trace_;
  std::chrono::steady_clock::time_point origin_;
  // By slot; null for a slot whose bridge left. Slots are only freed by CloseAll.
  std::vector<std::shared_ptr<Bridge>> slots_;
  std::vector<BridgeSlot> numbering_;
};

}  // namespace brenlink::usb
