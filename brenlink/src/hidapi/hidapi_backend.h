// Real Brennik bridges on Linux, over hidapi's hidraw flavour.
//
// Which devices are bridges: those hidapi lists for the USB vendor id that
// BRENLINK_USB_VENDOR_ID names (hidapi lists them from udev's records,
// opening nothing), and of them only those whose listed vendor is that one
// and whose product id is a Brennik model's; nothing else is ever opened.
// Without that setting nothing is listed at all.
//
// One bridge is one USB device: its HID interfaces (hidraw nodes; the
// listed interface number, 0 when unknown) are grouped by the USB device
// they hang from in sysfs. Interface 1 carries the I2C reports. hidapi
// takes a report-id byte before every report written (0: the device numbers
// no reports) and gives reports read without it; callers see exactly the
// bridge's 8- or 64-byte reports, the size its product id gives
// (brenlink.h).
//
// Every read is bounded by the bridge's timeout; a read that gives up has
// taken nothing, and a reply that comes later is dropped before the next
// write, as every write first reads away what nobody read (the bridge
// itself drops an unread reply when the next report comes), so a late reply
// never passes for the reply to the next request. hidapi has no timeout for
// a write; hidraw bounds it with the kernel's own limit of a USB transfer
// (5 s), and a bridge takes its reports at once.
//
// A bridge whose device is gone (unplugged: a transfer fails and its node
// is no longer there, or leads to a device plugged in since, which has a new
// address on the bus) fails every transfer at once from then on, and the
// next OpenAll no longer lists it. A search keeps a bridge opened before
// while its nodes lead to the same device; it reads nothing, so a reply
// waiting for its read stays. With the vendor set and no bridge found,
// OpenAll says what it looked for and where: the hidraw nodes there are,
// and the devices of that vendor without one (held by another driver). A bridge present whose node this user
// may not open is said in the line OpenAll gives, naming the node and the
// udev rule that gives the nodes to the plugdev group.
//
// Transfers on one bridge take turns (a second one from another thread
// waits until the first is over); the shell's lock is let go while a
// transfer waits on the device, and the device is kept open by the
// transfer's share even if CloseAll comes meanwhile.
#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "backend.h"
#include "bridge_turns.h"
#include "hidapi_calls.h"
#include "trace.h"

namespace brenlink::hidapi {

// The udev rule shipped with quendal-cli (packaging/linux/), the settings
// file it takes the vendor from, and the group it gives the nodes to.
inline constexpr const char* kUdevRuleName = "60-brenlink.rules";
inline constexpr const char* kUdevVendorFile = "/etc/quendal/brenlink.ini";
inline constexpr const char* kUdevGroup = "plugdev";

class HidapiBackend final : public Backend {
 public:
  explicit HidapiBackend(Trace& trace);
  ~HidapiBackend() override;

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

  // One opened hidraw node. Shared, so that a transfer waiting with the
  // lock let go keeps it open even if CloseAll comes.
  struct Interface {
    Interface(const HidapiCalls& calls, hid_device* device, std::string path);
    ~Interface();
    Interface(const Interface&) = delete;
    Interface& operator=(const Interface&) = delete;
    const HidapiCalls& calls;
    hid_device* device;
    std::string path;
  };

  // The bookkeeping shared with the Windows backend (bridge_turns.h), and the
  // size of the reports its product id gives.
  struct Bridge : BridgeRecord<std::string, Interface> {
    unsigned reportBytes = 0;
  };

 private:
  void Note(const std::string& text);
  void CloseEverything();

  Trace& trace_;
  std::chrono::steady_clock::time_point origin_;
  bool started_ = false;  // hid_init done
  // By slot; null for a slot whose bridge left. Slots are only freed by CloseAll.
  std::vector<std::shared_ptr<Bridge>> slots_;
  std::vector<BridgeSlot> numbering_;
};

}  // namespace brenlink::hidapi
