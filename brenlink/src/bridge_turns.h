// What the two real-bridge backends (usb/ on Windows, hidapi/ on Linux) keep
// alike for each bridge: its record (the USB device it is, its product id,
// serial and opened HID interfaces, its timeout, whether it is gone or
// closed), the turns its transfers take, and the lookup of the interface a
// transfer goes to. How a bridge is found, opened and talked to stays in each
// backend.
//
// Threads: everything here is used with the shell's lock held (backend.h);
// a Turn lets that lock go only while it waits for the bridge.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "backend.h"

namespace brenlink {

// The part of a bridge's record that its transfers take turns on and check
// before they start.
struct BridgeTurns {
  unsigned timeoutMs = kDefaultReadTimeoutMs;
  bool gone = false;    // unplugged: every transfer fails at once from then on
  bool closed = false;  // by CloseAll, while a transfer still held it
  bool busy = false;    // a transfer is under way; the others wait on `idle`
  std::condition_variable idle;
};

// One bridge of a backend: `DeviceId` is what groups its HID interfaces into
// one USB device (the backend's own form of it), `Interface` the backend's
// opened HID interface, shared so that a transfer waiting with the lock let
// go keeps it open even if CloseAll comes.
template <typename DeviceId, typename Interface>
struct BridgeRecord : BridgeTurns {
  using InterfaceType = Interface;
  DeviceId usbDevice;
  std::uint32_t productId = 0;
  std::u16string serial;
  std::map<unsigned, std::shared_ptr<Interface>> interfaces;  // by interface number
};

// A bridge's turn for one transfer: waits (with the shell's lock, which the
// wait lets go) until no other transfer is under way on the bridge, and
// gives the turn back when it goes, the lock held again. A null bridge (a
// slot whose bridge left) takes no turn.
class Turn {
 public:
  Turn(BridgeTurns* bridge, std::unique_lock<std::mutex>& lock) : bridge_(bridge) {
    if (!bridge_) return;
    bridge_->idle.wait(lock, [this] { return !bridge_->busy; });
    bridge_->busy = true;
  }
  ~Turn() {
    if (!bridge_) return;
    bridge_->busy = false;
    bridge_->idle.notify_all();
  }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;

 private:
  BridgeTurns* bridge_;
};

// The interface `iface` of `bridge` that a transfer goes to. On success the
// interface, `failure` untouched; null, with `failure` saying why in words
// for the trace, when the bridge is null or gone, was closed meanwhile, or
// has no such interface.
// `Bridge` is a BridgeRecord or derives from one.
template <typename Bridge>
std::shared_ptr<typename Bridge::InterfaceType> InterfaceFor(const std::shared_ptr<Bridge>& bridge, unsigned iface,
                                                             std::string& failure) {
  if (!bridge || bridge->gone) {
    failure = "the bridge is gone (unplugged)";
    return nullptr;
  }
  if (bridge->closed) {
    failure = "the bridges were closed meanwhile";
    return nullptr;
  }
  auto found = bridge->interfaces.find(iface);
  if (found == bridge->interfaces.end()) {
    failure = "the bridge has no interface " + std::to_string(iface);
    return nullptr;
  }
  return found->second;
}

}  // namespace brenlink
