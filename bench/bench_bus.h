// What the benchmarks on the virtual installation share: one line opened on
// it (and, in bench_transfers.h, how long a DALI transfer lasts there).
#pragma once

#include <cstdint>
#include <string>

#include "brenlink.h"
#include "frame_transaction.h"
#include "i2c.h"
#include "virtual_installation.h"

namespace quendal::bench {

// The example floors' chip: 7-bit address 0x20.
inline constexpr std::uint8_t kChipWriteAddress = 0x40;
inline constexpr double kMicrosecondsPerSecond = 1e6;

// The installation `json` on the virtual clock, its first bridge opened with
// I2C on and its chip at 0x20; a null bridge when `json` was refused.
inline DaliBusAddress OpenVirtualBus(const std::string& json) {
  if (!testing::UseVirtualInstallation(json).empty()) return {};
  BrenlinkOpenAll();
  DaliBusAddress bus{BrenlinkDeviceByNumber(1), kChipWriteAddress};
  EnableI2c(bus.bridge);
  return bus;
}

}  // namespace quendal::bench
