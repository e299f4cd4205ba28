// The one interface between brenlink's export shell and a backend: the
// virtual installation (sim/) or real bridges over USB HID (usb/ on Windows,
// hidapi/ on Linux). The shell
// keeps the handle table, the argument checks, the trace of reports and the
// choice of backend; a backend only finds, opens and talks to bridges.
//
// A backend names each open bridge by a slot: a small number that stays the
// same bridge until CloseAll, also across repeated OpenAll calls, so a handle
// the shell made from it keeps meaning that bridge. A slot is never given to
// another bridge before CloseAll.
//
// Every call comes with the shell's lock held. Calls that may wait on the
// bridge get the lock itself and may release it while they wait, provided
// they hold it again before they touch their state or return.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "clock.h"
#include "settings.h"

namespace brenlink {

using BridgeSlot = std::size_t;

// The most slots a backend hands out between two CloseAll calls: what a
// handle has room for.
inline constexpr std::size_t kMaxBridgeSlots = 4094;

// A bridge starts with this read timeout at every open, until SetTimeout.
inline constexpr unsigned kDefaultReadTimeoutMs = 1000;

// The outcome of one report written or read: the bytes moved, and when fewer
// than asked, why, in words for the trace.
struct Transfer {
  unsigned count = 0;
  std::string failure;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Opens every bridge that can be reached now, as `settings` say; bridges
  // still open from an earlier call keep their slots, those no longer there
  // leave the numbering (their slots stay taken). Gives "" or, when it could
  // not look for bridges at all, why, in one line for the user.
  virtual std::string OpenAll(const Settings& settings) = 0;
  // Closes every bridge; every slot is free again.
  virtual void CloseAll() = 0;

  // The bridges that the last OpenAll found, numbered from 1.
  virtual unsigned Count() const = 0;
  virtual BridgeSlot ByNumber(unsigned number) const = 0;  // 1 <= number <= Count()

  // The rest take a slot that the last OpenAll numbered.
  virtual std::uint32_t ProductId(BridgeSlot slot) const = 0;
  virtual std::u16string Serial(BridgeSlot slot) const = 0;
  // False when the bridge is gone.
  virtual bool SetTimeout(BridgeSlot slot, unsigned milliseconds) = 0;
  virtual Transfer WriteReport(BridgeSlot slot, unsigned iface, const std::uint8_t* report, unsigned length,
                               std::unique_lock<std::mutex>& lock) = 0;
  virtual Transfer ReadReport(BridgeSlot slot, unsigned iface, std::uint8_t* buffer, unsigned length,
                              std::unique_lock<std::mutex>& lock) = 0;

  // How the trace names the bridge ("bridge 1", "bridge A1B2C3D4E5F6").
  virtual std::string TraceName(BridgeSlot slot) const = 0;
  // The time the trace stamps lines with.
  virtual Microseconds Now() const = 0;
};

}  // namespace brenlink
