// The I2C bus scan: every 7-bit address from 1 to 127 is probed with a read
// request, with a pause after each probe.
#pragma once

#include <cstdint>
#include <functional>

#include "bridge_library.h"

namespace quendal {

inline constexpr std::uint8_t kFirstScanAddress = 1;
inline constexpr std::uint8_t kScanEndAddress = 0x80;  // one past 127
inline constexpr unsigned kScanPause = 10;             // milliseconds after every probe

// Told of every probe, before its pause: the 7-bit address and whether a
// device answered.
using ProbeObserver = std::function<void(std::uint8_t address, bool answered)>;

// A null bridge probes nothing. Gives the number of devices that answered.
unsigned ScanI2cAddresses(BridgeHandle bridge, const ProbeObserver& observer);

}  // namespace quendal
