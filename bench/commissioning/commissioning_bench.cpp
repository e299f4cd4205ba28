// Commissioning on the virtual installation, on its virtual clock: for 1, 16
// and 64 new gear, the compares per gear of the search (the information
// bound for 64 gear is about 19.4), the frames in all, and the bus time
// beside its floor, the transfers of those same frames back to back plus the
// waits the gear ask for. Then the inventory: the quick form over 64
// addresses and the full form of 64 gear. Prints a table; fails only when
// the work itself fails, never on a figure.
#include <cmath>
#include <cstdio>
#include <string>

#include "brenlink.h"
#include "brenlink_sim.h"
#include "commissioning.h"
#include "i2c.h"
#include "interface_chip.h"
#include "virtual_installation.h"

namespace {

constexpr std::uint8_t kChipWriteAddress = 0x40;  // 7-bit 0x20
constexpr unsigned kGearCounts[] = {1, 16, 64};
constexpr unsigned kInventoryGear = 64;
constexpr double kCompareTarget = 22.0;
constexpr double kFloorTarget = 1.1;
constexpr double kAddressingTargetSeconds = 150.0;
constexpr double kQuickInventoryTargetSeconds = 5.0;
constexpr double kFullInventoryTargetSeconds = 40.0;
constexpr double kMicrosecondsPerSecond = 1e6;
constexpr double kMillisecondsPerSecond = 1e3;

// A transfer without an answer: the forward frame, then the quiet before the
// next; with an answer (clean or collided), the backward frame too.
constexpr double kSilentTransfer = (brenlink::kForwardFrameDuration + brenlink::kSettlingAfterForward) /
                                   kMicrosecondsPerSecond;
constexpr double kAnsweredTransfer = (brenlink::kForwardFrameDuration + brenlink::kGearAnswerDelay +
                                      brenlink::kBackwardFrameDuration + brenlink::kSettlingAfterBackward) /
                                     kMicrosecondsPerSecond;

std::string Installation(unsigned newGear, bool addressed) {
  std::string gear;
  for (unsigned i = 0; i < newGear; ++i) {
    gear += (i ? ", " : "") + (addressed ? "{\"shortAddress\": " + std::to_string(i) + "}" : std::string("{}"));
  }
  return R"({"bridges": [{"model": "Brennik-B", "serial": "BENCH", "chips": [{"address": 32, "gear": [)" + gear +
         "]}]}]}";
}

quendal::DaliBusAddress Open(const std::string& json) {
  if (!quendal::testing::UseVirtualInstallation(json).empty()) return {};
  BrenlinkOpenAll();
  quendal::DaliBusAddress bus{BrenlinkDeviceByNumber(1), kChipWriteAddress};
  quendal::EnableI2c(bus.bridge);
  return bus;
}

double Floor(const quendal::BusTally& tally) {
  const unsigned answered = tally.answered + tally.collided;
  return answered * kAnsweredTransfer + (tally.frames - answered) * kSilentTransfer +
         tally.gearWaitMilliseconds / kMillisecondsPerSecond;
}

}  // namespace

int main() {
  std::printf("Addressing new gear on the virtual installation (virtual clock)\n");
  std::printf("%6s %10s %8s %10s %10s %7s\n", "gear", "compares", "frames", "bus s", "floor s", "ratio");
  for (const unsigned count : kGearCounts) {
    const quendal::DaliBusAddress bus = Open(Installation(count, false));
    const unsigned long long start = brenlink::ClockMicroseconds();
    const quendal::AddressingResult result = quendal::AddressGear(bus, {});
    const double seconds = (brenlink::ClockMicroseconds() - start) / kMicrosecondsPerSecond;
    if (result.end != quendal::WorkEnd::kDone || result.addressed.size() != count) {
      std::printf("addressing %u gear failed\n", count);
      return 1;
    }
    const double floor = Floor(result.tally);
    std::printf("%6u %10.2f %8u %10.2f %10.2f %7.3f\n", count, double(result.tally.compares) / count,
                result.tally.frames, seconds, floor, seconds / floor);
    if (count == 64) {
      std::printf("  targets for 64: compares/gear <= %.0f (bound 19.4), ratio <= %.1f, bus time <= %.0f s\n",
                  kCompareTarget, kFloorTarget, kAddressingTargetSeconds);
    }
  }

  std::printf("\nInventory of %u gear at short addresses 0 to %u\n", kInventoryGear, kInventoryGear - 1);
  std::printf("%6s %8s %10s %10s %7s %10s\n", "form", "frames", "bus s", "floor s", "ratio", "target s");
  for (const auto depth : {quendal::InventoryDepth::kQuick, quendal::InventoryDepth::kFull}) {
    const quendal::DaliBusAddress bus = Open(Installation(kInventoryGear, true));
    const unsigned long long start = brenlink::ClockMicroseconds();
    const quendal::InventoryResult result = quendal::TakeInventory(bus, depth);
    const double seconds = (brenlink::ClockMicroseconds() - start) / kMicrosecondsPerSecond;
    if (result.end != quendal::WorkEnd::kDone || result.gear.size() != kInventoryGear) {
      std::printf("inventory failed\n");
      return 1;
    }
    const bool quick = depth == quendal::InventoryDepth::kQuick;
    const double floor = Floor(result.tally);
    std::printf("%6s %8u %10.2f %10.2f %7.3f %10.0f\n", quick ? "quick" : "full", result.tally.frames, seconds,
                floor, seconds / floor, quick ? kQuickInventoryTargetSeconds : kFullInventoryTargetSeconds);
  }
  return 0;
}
