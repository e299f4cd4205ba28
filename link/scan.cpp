/*
 * Probes one address after another, counting the answers and reporting each result on the calling
 * thread.
 */
#include "scan.h"

#include "i2c.h"
#include "pause.h"

namespace quendal {

unsigned ScanI2cAddresses(BridgeHandle bridge, const ProbeObserver& observer) {
  if (!bridge) return 0;
  unsigned answered = 0;
  for (std::uint8_t address = kFirstScanAddress; address < kScanEndAddress; ++address) {
    // 7-bit 0x20 becomes 0x41: shifted to 0x40, read bit set.
    const bool found = ProbeAddress(bridge, static_cast<std::uint8_t>((address << 1) | kI2cReadBit));
    answered += found;
    if (observer) observer(address, found);
    Pause(kScanPause);
  }
  return answered;
}

}  // namespace quendal
