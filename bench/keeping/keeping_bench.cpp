// Keeping an installation of 64 gear, each with every setting, 16 scenes
// set and its identity in memory bank 0, on the virtual clock: save (the
// bus read in full), diff of the unchanged floor, restore of the unchanged
// floor (which must send no writing frame), and the replacement of one
// driver. Prints frames and bus time beside the goals, and the frames per
// gear of a full read; fails only when the work itself fails.
#include <cstdio>
#include <string>

#include "brenlink.h"
#include "brenlink_sim.h"
#include "i2c.h"
#include "installation_work.h"
#include "virtual_installation.h"

namespace {

constexpr std::uint8_t kChipWriteAddress = 0x40;  // 7-bit 0x20
constexpr unsigned kGear = 64;
constexpr unsigned kReplaced = 17;
constexpr double kSaveGoalSeconds = 120.0;
constexpr double kReplaceGoalSeconds = 15.0;
constexpr double kMillisecondsPerSecond = 1e3;

std::string GearJson(unsigned address, bool replaced) {
  std::string scenes;
  for (unsigned s = 0; s < 16; ++s) scenes += (s ? ", " : "") + ("\"" + std::to_string(s) + "\": " + std::to_string(40 + 10 * s));
  const std::string identity = R"("identity": {"gtin": 4012345000017, "identificationNumber": )" +
                               std::to_string(10000 + address + (replaced ? 500 : 0)) + "}";
  if (replaced) return "{" + identity + "}";
  return "{\"shortAddress\": " + std::to_string(address) + R"(, "groups": [)" + std::to_string(address % 16) +
         R"(], "minLevel": 20, "maxLevel": 240, "powerOnLevel": 200, "systemFailureLevel": 100, "fadeTime": 3,
           "fadeRate": 5, "extendedFadeTime": 17, "scenes": {)" + scenes + "}, " + identity + "}";
}

std::string Floor(bool replaced) {
  std::string gear;
  for (unsigned i = 0; i < kGear; ++i) gear += (i ? ", " : "") + GearJson(i, replaced && i == kReplaced);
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

// The virtual clock's time since `start`: the frames' bus time and what the
// reports cost on the USB link.
double SecondsSince(unsigned long long start) {
  return (brenlink::ClockMicroseconds() - start) / (kMillisecondsPerSecond * kMillisecondsPerSecond);
}

void Row(const char* what, const quendal::WorkReport& report, unsigned long long start, const char* goal) {
  std::printf("%-34s %7u %9.1f   %s\n", what, report.tally.frames, SecondsSince(start), goal);
}

}  // namespace

int main() {
  std::printf("Keeping an installation of %u gear (full settings, 16 scenes, bank 0), virtual clock\n", kGear);
  std::printf("%-34s %7s %9s   %s\n", "work", "frames", "bus s", "goal");
  quendal::DaliBusAddress bus = Open(Floor(false));
  unsigned long long start = brenlink::ClockMicroseconds();
  const quendal::BusReadResult saved = quendal::ReadInstalledBus(bus, "BENCH", 0x20);
  if (saved.end != quendal::WorkEnd::kDone || saved.bus.gear.size() != kGear) {
    std::printf("save failed\n");
    return 1;
  }
  char goal[64];
  std::snprintf(goal, sizeof goal, "within %.0f s", kSaveGoalSeconds);
  Row("save (the bus read in full)", saved, start, goal);
  start = brenlink::ClockMicroseconds();
  const quendal::BusReadResult again = quendal::ReadInstalledBus(bus, "BENCH", 0x20);
  const auto differences = quendal::CompareInstalledBus(saved.bus, again.bus);
  if (again.end != quendal::WorkEnd::kDone || !differences.empty()) {
    std::printf("diff of the unchanged floor failed or found differences\n");
    return 1;
  }
  Row("diff of the unchanged floor", again, start, goal);
  start = brenlink::ClockMicroseconds();
  const quendal::RestoreResult restored = quendal::RestoreInstalledBus(bus, saved.bus, {});
  if (restored.end != quendal::WorkEnd::kDone) {
    std::printf("restore failed\n");
    return 1;
  }
  Row("restore of the unchanged floor", restored, start, "no writing frame");
  std::printf("%-34s %7u\n", "  of which writing frames", restored.writingFrames);
  std::printf("%-34s %7.1f\n", "frames per gear of a full read",
              double(saved.tally.frames - kGear - 1) / kGear);

  BrenlinkCloseAll(bus.bridge);
  bus = Open(Floor(true));
  start = brenlink::ClockMicroseconds();
  const quendal::ReplaceResult replaced = quendal::ReplaceGear(bus, saved.bus, kReplaced);
  if (replaced.end != quendal::WorkEnd::kDone) {
    std::printf("replace failed\n");
    return 1;
  }
  std::snprintf(goal, sizeof goal, "within %.0f s", kReplaceGoalSeconds);
  Row("replace one gear", replaced, start, goal);
  return 0;
}
