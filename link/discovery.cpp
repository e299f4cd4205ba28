/*
 * Turns the bound library's answers into a list of labelled bridges ready for I2C. Each numbered
 * bridge is asked for its model and serial and given a timeout, and only then filtered by model
 * and by room. The bridge library must be bound first, and the handle kept in the result goes back
 * through CloseBridges.
 */
#include "discovery.h"

#include "i2c.h"

namespace quendal {

const wchar_t* ModelName(std::uint32_t productId) {
  switch (productId) {
    case kProductBrennikA: return L"Brennik-A";
    case kProductBrennikB: return L"Brennik-B";
    case kProductBrennikBX: return L"Brennik-BX";
    case kProductBrennikC: return L"Brennik-C";
    default: return nullptr;
  }
}

std::wstring BridgeLabel(const wchar_t* model, const WCHAR (&serial)[BRENLINK_SERIAL_UNITS]) {
  std::wstring label = std::wstring(model) + L" SN: ";
  for (WCHAR unit : serial) {
    if (unit == 0) break;
    label += static_cast<wchar_t>(unit);
  }
  return label;
}

Discovery DiscoverBridges(std::size_t room) {
  const BridgeLibrary& library = BoundBridgeLibrary();
  Discovery found;
  found.openAll = library.OpenAll();
  found.count = library.DeviceCount();
  if (!found.openAll) return found;

  found.countNotBelieved = found.count > kMaxBelievedBridgeCount;
  // A count of -1 arrives as 4294967295, so numbers 1 to 1024 are asked.
  const std::uint32_t asked = found.countNotBelieved ? kMaxBelievedBridgeCount : found.count;
  for (std::uint32_t number = 1; number <= asked; ++number) {
    const BridgeHandle bridge = library.DeviceByNumber(number);
    const std::uint32_t productId = library.ProductId(bridge);
    // Zeroed first, and the label stops at the buffer's end, so a library
    // that writes no terminator (or nothing) cannot run the label past it.
    WCHAR serial[BRENLINK_SERIAL_UNITS] = {};
    library.SerialNumber(bridge, serial);
    library.SetTimeout(bridge, kBridgeReadTimeout);

    const wchar_t* model = ModelName(productId);
    // Unknown models use no room and do not count as left out.
    if (!model) continue;
    // The loop goes on when full, to count the rest: room 16 with 20 known bridges gives leftOut
    // 4.
    if (found.listed.size() >= room) {
      ++found.leftOut;
      continue;
    }
    found.listed.push_back({bridge, BridgeLabel(model, serial)});
    EnableI2c(bridge);
  }
  return found;
}

void CloseBridges(BridgeHandle openAll) {
  if (openAll) BoundBridgeLibrary().CloseAll(openAll);
}

}  // namespace quendal
