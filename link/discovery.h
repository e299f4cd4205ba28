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

// Room of the console's bridge table.
inline constexpr std::size_t kBridgeListRoom = 16;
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
  // Bridges of the known models, in the library's numbering order, at most
  // kBridgeListRoom; each was switched into I2C mode.
  std::vector<FoundBridge> listed;
  // Known bridges beyond the room, left out (neither listed nor switched).
  std::size_t leftOut = 0;
};

// Model name for a USB product id, or null for a model we do not know.
const wchar_t* ModelName(std::uint32_t productId);
// "<model> SN: <serial>", the serial taken up to its terminator or the end
// of the buffer.
std::wstring BridgeLabel(const wchar_t* model, const WCHAR (&serial)[BRENLINK_SERIAL_UNITS]);

// OpenAll, DeviceCount, and for each bridge numbered 1..count: DeviceByNumber,
// ProductId, SerialNumber, SetTimeout(1000), and for a listed bridge EnableI2c.
// With a null OpenAll nothing follows DeviceCount.
Discovery DiscoverBridges();

// Releases every bridge that the OpenAll which gave `openAll` opened; nothing
// for null.
void CloseBridges(BridgeHandle openAll);

}  // namespace quendal
