// Bridge discovery: opens every bridge the library reaches, labels the ones
// of the four known models, gives them the read timeout and switches them
// into I2C mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bridge_library.h"

namespace quendal {

// No real installation comes near this many bridges; a larger count (a -1
// from a failing library, say) is not believed, and only this many are asked.
inline constexpr std::uint32_t kMaxBelievedBridgeCount = 1024;
// Every report read gives up after this long without a report.
inline constexpr ULONG kBridgeReadTimeout = 1000;

struct FoundBridge {
  BridgeHandle handle = nullptr;
  std::wstring label;  // "Brennik-B SN: 1234567"
};

struct Discovery {
  // What OpenAll gave: null means no bridge; CloseAll takes exactly this.
  BridgeHandle openAll = nullptr;
  // What DeviceCount gave.
  std::uint32_t count = 0;
  // True when the count was above kMaxBelievedBridgeCount, so only the
  // bridges numbered up to that were asked.
  bool countNotBelieved = false;
  // Bridges of the known models, in the library's numbering order, at most
  // the caller's room; each was switched into I2C mode.
  std::vector<FoundBridge> listed;
  // Known bridges beyond the room, left out (neither listed nor switched).
  std::size_t leftOut = 0;
};

// Model name for a USB product id, or null for a model we do not know.
const wchar_t* ModelName(std::uint32_t productId);
// "<model> SN: <serial>", the serial taken up to its terminator or the end
// of the buffer.
std::wstring BridgeLabel(const wchar_t* model, const WCHAR (&serial)[BRENLINK_SERIAL_UNITS]);

// OpenAll, DeviceCount, and for each bridge numbered 1..count (at most
// kMaxBelievedBridgeCount): DeviceByNumber, ProductId, SerialNumber,
// SetTimeout(1000), and for a listed bridge EnableI2c. Lists at most `room`
// bridges, the room of the caller's bridge table. With a null OpenAll
// nothing follows DeviceCount.
Discovery DiscoverBridges(std::size_t room);

// Releases every bridge that the OpenAll which gave `openAll` opened; nothing
// for null.
void CloseBridges(BridgeHandle openAll);

}  // namespace quendal
