// Keeping an installation of 64 gear, each with every setting, 16 scenes
// set and its identity in memory bank 0, on the virtual clock: save (the
// bus read in full), diff of the unchanged floor, restore of the unchanged
// floor (which must send no writing frame), and the replacement of one
// driver. Prints frames and bus time beside the goals, and the frames per
// gear of a full read; fails only when the work itself fails.
#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench_bus.h"
#include "brenlink.h"
#include "brenlink_sim.h"
#include "i2c.h"
#include "installation_work.h"
#include "virtual_installation.h"

namespace {

using quendal::bench::OpenVirtualBus;

constexpr unsigned kGear = 64;
constexpr unsigned kReplaced = 17;
constexpr unsigned kSeeds = 100;
constexpr double kSaveGoalSeconds = 120.0;
constexpr double kReplaceGoalSeconds = 15.0;
constexpr double kMillisecondsPerSecond = 1e3;

std::string GearJson(unsigned address, bool replaced, const std::string& extra = {}) {
  std::string scenes;
  for (unsigned s = 0; s < 16; ++s) scenes += (s ? ", " : "") + ("\"" + std::to_string(s) + "\": " + std::to_string(40 + 10 * s));
  const std::string identity = R"("identity": {"gtin": 4012345000017, "identificationNumber": )" +
                               std::to_string(10000 + address + (replaced ? 500 : 0)) + "}";
  if (replaced) return "{" + identity + "}";
  return "{\"shortAddress\": " + std::to_string(address) + R"(, "groups": [)" + std::to_string(address % 16) +
         R"(], "minLevel": 20, "maxLevel": 240, "powerOnLevel": 200, "systemFailureLevel": 100, "fadeTime": 3,
           "fadeRate": 5, "extendedFadeTime": 17, "scenes": {)" + scenes + "}, " + identity + extra + "}";
}

// `chipFields` (e.g. "faults") and `firstGearFields` (e.g. "missesFrames")
// make a noisy bus of the same floor, drawn from `seed`.
std::string Floor(bool replaced, unsigned seed = 1, const std::string& chipFields = {},
                  const std::string& firstGearFields = {}) {
  std::string gear;
  for (unsigned i = 0; i < kGear; ++i) {
    gear += (i ? ", " : "") + GearJson(i, replaced && i == kReplaced, i == 0 ? firstGearFields : std::string());
  }
  return "{\"seed\": " + std::to_string(seed) +
         R"(, "bridges": [{"model": "Brennik-B", "serial": "BENCH", "chips": [{"address": 32, )" + chipFields +
         R"("gear": [)" + gear + "]}]}]}";
}

// Each gear a D4i luminaire of every colour type (xy, Tc, three primaries,
// four RGBWAF channels) with a colour stored at power-on, system failure and
// three scenes, and its bank 1 filled in part.
constexpr const char* kD4iColourFields = R"(, "deviceTypes": [6, 8],
    "colourTemperature": {"physicalCoolest": 153, "physicalWarmest": 370, "coolest": 160, "warmest": 350},
    "colour": {"types": ["xy", "tc", "primaryN", "rgbwaf"], "rgbwafChannels": 4,
               "primaries": [{"x": 45000, "y": 20000, "ty": 800}, {"x": 19000, "y": 46000, "ty": 1600},
                             {"x": 10000, "y": 5000}],
               "powerOn": {"primaryN": [100, 200, 300]}, "systemFailure": {"rgbwaf": [254, 0, 10, 20], "control": 79},
               "scenes": {"1": {"tc": 300}, "2": {"xy": [20000, 21000]}, "3": {"tc": 250}}},
    "d4i": {"luminaire": {"gtin": 4012345999995, "year": 24, "week": 11, "inputPower": 42, "colour": "RAL 9006",
                          "identification": "bench luminaire"}})";

std::string D4iColourFloor() {
  std::string gear;
  for (unsigned i = 0; i < kGear; ++i) gear += (i ? ", " : "") + GearJson(i, false, kD4iColourFields);
  return R"({"seed": 1, "bridges": [{"model": "Brennik-B", "serial": "BENCH", "chips": [{"address": 32, "gear": [)" +
         gear + "]}]}]}";
}

// The virtual clock's time since `start`: the frames' bus time and what the
// reports cost on the USB link.
double SecondsSince(unsigned long long start) {
  return (brenlink::ClockMicroseconds() - start) / (kMillisecondsPerSecond * kMillisecondsPerSecond);
}

void Row(const char* what, const quendal::WorkReport& report, unsigned long long start, const char* goal) {
  std::printf("%-34s %7u %9.1f   %s\n", what, report.tally.frames, SecondsSince(start), goal);
}

// Values of `noisy` that differ from `clean` (random addresses apart, and
// values written as not read, which `lost` counts).
unsigned Misread(const nlohmann::ordered_json& clean, const nlohmann::ordered_json& noisy, unsigned& lost) {
  if (noisy.is_object() && noisy.size() == 1 && noisy.contains("unknown") && !clean.contains("unknown")) {
    ++lost;
    return 0;
  }
  if (clean.type() != noisy.type()) return 1;
  unsigned wrong = 0;
  if (clean.is_object()) {
    for (const auto& [key, value] : clean.items()) {
      if (key == "randomAddress") continue;
      wrong += noisy.contains(key) ? Misread(value, noisy.at(key), lost) : 1;
    }
    for (const auto& [key, value] : noisy.items()) wrong += clean.contains(key) ? 0 : 1;
    return wrong;
  }
  if (clean.is_array()) {
    if (clean.size() != noisy.size()) return 1;
    for (std::size_t i = 0; i < clean.size(); ++i) wrong += Misread(clean[i], noisy[i], lost);
    return wrong;
  }
  return clean == noisy ? 0 : 1;
}

nlohmann::ordered_json FileJson(const quendal::InstalledBus& bus) {
  quendal::InstallationFile file;
  file.buses.push_back(bus);
  return quendal::InstallationFileJson(file);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

// Save and restore of the unchanged floor on a noisy bus, over seeds,
// against the clean run: runs whose file or result disagreed with the bus,
// writing frames of the restores, fields lost (saved as not read), and the
// median of frames against the clean run.
void NoisyRuns(const char* name, const std::string& chipFields, const std::string& firstGearFields,
               const quendal::BusReadResult& clean, const quendal::RestoreResult& cleanRestore) {
  const nlohmann::ordered_json cleanFile = FileJson(clean.bus);
  unsigned wrongRuns = 0, writing = 0, lost = 0;
  std::vector<double> saveRatio, restoreRatio;
  for (unsigned seed = 1; seed <= kSeeds; ++seed) {
    const quendal::DaliBusAddress bus = OpenVirtualBus(Floor(false, seed, chipFields, firstGearFields));
    const quendal::BusReadResult saved = quendal::ReadInstalledBus(bus, "BENCH", 0x20);
    unsigned wrong = saved.end == quendal::WorkEnd::kDone && saved.duplicates.empty() ? 0 : 1;
    wrong += Misread(cleanFile, FileJson(saved.bus), lost);
    const quendal::RestoreResult restored = quendal::RestoreInstalledBus(bus, clean.bus, {});
    for (const quendal::GearRestore& gear : restored.gear) {
      wrong += gear.outcome == quendal::GearRestoreOutcome::kRestored ||
               gear.outcome == quendal::GearRestoreOutcome::kSkippedIdentity ||
               gear.outcome == quendal::GearRestoreOutcome::kMissing;
    }
    writing += restored.writingFrames;
    wrongRuns += wrong > 0;
    saveRatio.push_back(double(saved.tally.frames) / clean.tally.frames);
    restoreRatio.push_back(double(restored.tally.frames) / cleanRestore.tally.frames);
    BrenlinkCloseAll(bus.bridge);
  }
  std::printf("%-44s %5u %7u %6u %9.3f %9.3f\n", name, wrongRuns, writing, lost, Median(saveRatio),
              Median(restoreRatio));
}

}  // namespace

int main() {
  std::printf("Keeping an installation of %u gear (full settings, 16 scenes, bank 0), virtual clock\n", kGear);
  std::printf("%-34s %7s %9s   %s\n", "work", "frames", "bus s", "goal");
  quendal::DaliBusAddress bus = OpenVirtualBus(Floor(false));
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

  // The same floor of D4i luminaires with colours of every type: what the
  // colours and bank 1 add to a save, and that the restore of the unchanged
  // floor still writes nothing.
  BrenlinkCloseAll(bus.bridge);
  bus = OpenVirtualBus(D4iColourFloor());
  start = brenlink::ClockMicroseconds();
  const quendal::BusReadResult d4iSaved = quendal::ReadInstalledBus(bus, "BENCH", 0x20);
  if (d4iSaved.end != quendal::WorkEnd::kDone || d4iSaved.bus.gear.size() != kGear ||
      !quendal::UnreadList(d4iSaved.bus).empty() || !d4iSaved.bus.gear[0].colours || !d4iSaved.bus.gear[0].luminaire) {
    std::printf("save of the D4i floor with colours failed\n");
    return 1;
  }
  std::snprintf(goal, sizeof goal, "within %.0f s", kSaveGoalSeconds);
  std::printf("\n%u D4i gear, each with colours of every type and bank 1\n", kGear);
  Row("save (the bus read in full)", d4iSaved, start, goal);
  start = brenlink::ClockMicroseconds();
  const quendal::RestoreResult d4iRestored = quendal::RestoreInstalledBus(bus, d4iSaved.bus, {});
  if (d4iRestored.end != quendal::WorkEnd::kDone) {
    std::printf("restore of the D4i floor failed\n");
    return 1;
  }
  Row("restore of the unchanged floor", d4iRestored, start, "no writing frame");
  std::printf("%-34s %7u\n", "  of which writing frames", d4iRestored.writingFrames);
  std::printf("%-34s %7.1f\n", "frames per gear of a full read",
              double(d4iSaved.tally.frames - kGear - 1) / kGear);
  BrenlinkCloseAll(bus.bridge);
  bus = OpenVirtualBus(Floor(false));

  std::printf("\nThe same floor on a noisy bus, %u seeds: save, then restore of the file of the clean save\n", kSeeds);
  std::printf("%-44s %5s %7s %6s %9s %9s\n", "bus", "wrong", "writing", "lost", "save x", "restore x");
  std::printf("%-44s %5s %7s %6s %9s %9s\n", "goal", "0", "0", "0", "<= 1.1", "<= 1.1");
  BrenlinkCloseAll(bus.bridge);
  NoisyRuns("1 % lost + 1 % corrupted answers", R"("faults": {"lostAnswers": 0.01, "corruptedAnswers": 0.01}, )", "",
            saved, restored);
  NoisyRuns("one gear misses 5 % of frames", "", R"(, "missesFrames": 0.05)", saved, restored);
  NoisyRuns("one gear misses 3 % of frames", "", R"(, "missesFrames": 0.03)", saved, restored);
  std::printf("(wrong: runs whose file or result disagreed with the bus; writing: frames written by the restores;\n"
              " lost: fields saved as not read; x: median of frames against the clean run)\n\n");
  bus = OpenVirtualBus(Floor(true));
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
