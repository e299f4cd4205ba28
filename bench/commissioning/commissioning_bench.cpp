// Commissioning on the virtual installation, on its virtual clock: for 1, 16
// and 64 new gear, the compares per gear of the search (the information
// bound for 64 gear is about 19.4), the frames in all, and the bus time
// beside its floor, the transfers of those same frames back to back plus the
// waits the gear ask for; for 64 gear also the frames per gear by kind
// (COMPARE, SEARCHADDRH/M/L, PROGRAM, VERIFY, WITHDRAW, queries, others).
// Then the inventory: the quick form over 64
// addresses and the full form of 64 gear. Then the fault campaign: 64 new
// gear over 100 seeds on a noisy bus (1 % of the answers lost, 1 %
// corrupted), with clean collisions of a pair that shares a random address,
// and with two gear that always draw the same one: the runs whose result
// disagreed with the gear's real state, duplicates and unaddressed gear
// left, frames and bus time beside the clean run, and the frames per gear
// by kind on the noisy bus. Then check --repair on 64 gear (two on one
// short address) over 100 seeds, on a noisy bus and with gear that miss
// frames: the runs whose result disagreed with the gear and the frames
// beside the clean run. Prints tables; fails
// only when the clean work itself fails, never on a figure.
// To look into a campaign run: QUENDAL_BENCH_SEED=N runs that seed only,
// QUENDAL_BENCH_TELL=1 prints what a disagreeing run's result and gear
// hold, QUENDAL_BENCH_TRACE=file traces the noisy bus's run.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench_bus.h"
#include "bench_transfers.h"
#include "brenlink.h"
#include "brenlink_sim.h"
#include "commissioning.h"
#include "i2c.h"
#include "interface_chip.h"
#include "virtual_installation.h"

namespace {

using quendal::bench::kMicrosecondsPerSecond;
using quendal::bench::kSilentTransfer;
using quendal::bench::kAnsweredTransfer;
using quendal::bench::OpenVirtualBus;

constexpr unsigned kGearCounts[] = {1, 16, 64};
constexpr unsigned kInventoryGear = 64;
constexpr double kCompareTarget = 22.0;
constexpr double kFloorTarget = 1.1;
constexpr double kAddressingTargetSeconds = 75.0;
constexpr double kFramesPerGearTarget = 35.0;
constexpr double kQuickInventoryTargetSeconds = 5.0;
constexpr double kFullInventoryTargetSeconds = 40.0;
constexpr double kMillisecondsPerSecond = 1e3;


std::string Installation(unsigned newGear, bool addressed) {
  std::string gear;
  for (unsigned i = 0; i < newGear; ++i) {
    gear += (i ? ", " : "") + (addressed ? "{\"shortAddress\": " + std::to_string(i) + "}" : std::string("{}"));
  }
  return R"({"bridges": [{"model": "Brennik-B", "serial": "BENCH", "chips": [{"address": 32, "gear": [)" + gear +
         "]}]}]}";
}

// What the result says against what the gear hold (all gear new): each gear
// named as addressed holds its address alone (and the random address read
// back, where read); every address held is named; several gear on one are
// named a duplicate left or unsettled; a run done names every gear left
// without an address. Counts what it finds.
struct Outcome {
  bool disagrees = false;
  unsigned duplicatesLeft = 0;  // addresses several gear hold
  unsigned unaddressed = 0;     // gear without a short address
};

Outcome Judge(const quendal::AddressingResult& result) {
  Outcome outcome;
  std::map<unsigned, std::vector<unsigned long>> holders;
  for (const brenlink::GearState& gear : brenlink::ChipGear(0, 0)) {
    if (gear.shortAddress) {
      holders[*gear.shortAddress].push_back(gear.randomAddress);
    } else {
      ++outcome.unaddressed;
    }
  }
  std::vector<unsigned> named;
  for (const quendal::AddressedGear& gear : result.addressed) {
    named.push_back(gear.shortAddress);
    const auto& at = holders[gear.shortAddress];
    if (at.size() != 1 || (gear.randomAddressNow && at[0] != *gear.randomAddressNow)) outcome.disagrees = true;
  }
  std::vector<unsigned> open;
  for (const quendal::UnsettledAddress& one : result.unsettled) open.push_back(one.shortAddress);
  for (const std::uint8_t left : result.duplicatesLeft) open.push_back(left);
  const auto has = [](const std::vector<unsigned>& list, unsigned value) {
    return std::find(list.begin(), list.end(), value) != list.end();
  };
  for (const auto& [address, randoms] : holders) {
    if (randoms.size() > 1) ++outcome.duplicatesLeft;
    if (!has(named, address) && !has(open, address)) outcome.disagrees = true;
    if (randoms.size() > 1 && !has(open, address)) outcome.disagrees = true;
  }
  if (result.end == quendal::WorkEnd::kDone && outcome.unaddressed != result.unaddressed.size()) {
    outcome.disagrees = true;
  }
  return outcome;
}

constexpr unsigned kCampaignGear = 64;
constexpr unsigned kCampaignSeeds = 100;
constexpr double kMedianTarget = 1.15;
constexpr double kWorstTarget = 1.5;

struct Condition {
  const char* name;
  std::string chipFields;                // beside the gear
  std::vector<std::string> specialGear;  // in place of the first new gear
};

std::string CampaignInstallation(const Condition& condition, unsigned seed, bool clean) {
  std::string gear;
  for (unsigned i = 0; i < kCampaignGear; ++i) {
    const bool special = !clean && i < condition.specialGear.size();
    gear += (i ? ", " : "") + (special ? condition.specialGear[i] : std::string("{}"));
  }
  return "{\"seed\": " + std::to_string(seed) +
         R"(, "bridges": [{"model": "Brennik-B", "serial": "BENCH", "chips": [{"address": 32, )" +
         (clean || condition.chipFields.empty() ? "" : condition.chipFields + ", ") + "\"gear\": [" + gear +
         "]}]}]}";
}

// Frames per gear by kind, summed over runs of `gear` new gear each.
struct KindSums {
  std::array<double, quendal::kFrameKinds> frames{};
  double gear = 0;
  void Add(const quendal::BusTally& tally, unsigned count) {
    for (std::size_t kind = 0; kind < quendal::kFrameKinds; ++kind) frames[kind] += tally.byKind[kind];
    gear += count;
  }
};

// Column heads, in the order of quendal::FrameKind (ADDR H: SEARCHADDRH).
constexpr const char* kKindHeads[quendal::kFrameKinds] = {"COMPARE", "ADDR H", "ADDR M",  "ADDR L", "PROGRAM",
                                                         "VERIFY",  "WITHDRAW", "queries", "others"};

void PrintKindsHeader() {
  std::printf("%-27s", "frames per gear");
  for (const char* head : kKindHeads) std::printf(" %8s", head);
  std::printf(" %8s\n", "all");
}

void PrintKinds(const char* name, const KindSums& sums) {
  std::printf("%-27s", name);
  double all = 0;
  for (const double frames : sums.frames) {
    std::printf(" %8.2f", frames / sums.gear);
    all += frames;
  }
  std::printf(" %8.2f\n", all / sums.gear);
}

double Quantile(std::vector<double> values, double q) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1) + 0.5)];
}

void Campaign() {
  const std::string pair = R"({"randomAddresses": ["0x654321"]})";
  const std::string same = R"({"fixedRandomAddress": "0x400000"})";
  const std::string missing = R"({"missesFrames": 0.03})";
  const Condition conditions[] = {
      {"1 % lost, 1 % corrupted", R"("faults": {"lostAnswers": 0.01, "corruptedAnswers": 0.01})", {}},
      {"clean collisions (a pair)", R"("faults": {"collisionsAsCleanByte": 1})", {pair, pair}},
      {"persistent clash (a pair)", "", {same, same}},
      // Told apart by nothing but their identification numbers: named.
      {"same draw, answers as one", R"("faults": {"collisionsAsCleanByte": 1})",
       {R"({"fixedRandomAddress": "0x400000", "identity": {"identificationNumber": 1}})",
        R"({"fixedRandomAddress": "0x400000", "identity": {"identificationNumber": 2}})"}},
      {"gear miss 3 % of frames", "", std::vector<std::string>(kCampaignGear, missing)},
  };
  std::printf("\nFault campaign: %u new gear, %u seeds each; frames and bus time beside the clean run "
              "(below)\n",
              kCampaignGear, kCampaignSeeds);
  std::array<KindSums, std::size(conditions)> kinds{};
  std::printf("%-27s %9s %6s %6s %6s %9s %9s %9s %9s\n", "bus", "disagree", "dupl.", "unaddr", "ended",
              "frames md", "frames mx", "time md", "time mx");
  for (const Condition& condition : conditions) {
    unsigned disagreeing = 0, duplicates = 0, unaddressed = 0, notDone = 0;
    std::vector<double> frameRatios, timeRatios;
    KindSums& sums = kinds[static_cast<std::size_t>(&condition - conditions)];
    for (unsigned seed = 1; seed <= kCampaignSeeds; ++seed) {
      if (std::getenv("QUENDAL_BENCH_SEED") && seed != std::stoul(std::getenv("QUENDAL_BENCH_SEED"))) continue;
      double cleanFrames = 0, cleanSeconds = 0;
      for (const bool clean : {true, false}) {
        const quendal::DaliBusAddress bus = OpenVirtualBus(CampaignInstallation(condition, seed, clean));
        if (!clean && &condition == &conditions[0] && std::getenv("QUENDAL_BENCH_TRACE")) brenlink::TraceTo(std::getenv("QUENDAL_BENCH_TRACE"));
        const unsigned long long start = brenlink::ClockMicroseconds();
        const quendal::AddressingResult result = quendal::AddressGear(bus, {});
        const double seconds = (brenlink::ClockMicroseconds() - start) / kMicrosecondsPerSecond;
        brenlink::TraceTo("");
        if (clean) {
          cleanFrames = result.tally.frames;
          cleanSeconds = seconds;
          continue;
        }
        const Outcome outcome = Judge(result);
        disagreeing += outcome.disagrees ? 1 : 0;
        if (outcome.disagrees && std::getenv("QUENDAL_BENCH_TELL")) {
          std::printf("  seed %u disagrees: %ls\n", seed, result.message.c_str());
          for (const auto& g : result.addressed) std::printf("   A %u %06X now %06X\n", g.shortAddress, g.randomAddress, g.randomAddressNow.value_or(0));
          for (const auto& g : result.unsettled) std::printf("   U %u %ls\n", g.shortAddress, g.why.c_str());
          for (const auto& g : brenlink::ChipGear(0, 0)) std::printf("   G %d %06lX\n", g.shortAddress ? int(*g.shortAddress) : -1, g.randomAddress);
        }
        duplicates += outcome.duplicatesLeft;
        unaddressed += outcome.unaddressed;
        notDone += result.end == quendal::WorkEnd::kDone ? 0 : 1;
        sums.Add(result.tally, kCampaignGear);
        frameRatios.push_back(result.tally.frames / cleanFrames);
        timeRatios.push_back(seconds / cleanSeconds);
      }
    }
    std::printf("%-27s %9u %6u %6u %6u %9.3f %9.3f %9.3f %9.3f\n", condition.name, disagreeing, duplicates,
                unaddressed, notDone, Quantile(frameRatios, 0.5), Quantile(frameRatios, 1.0),
                Quantile(timeRatios, 0.5), Quantile(timeRatios, 1.0));
  }
  std::printf("  goals: disagree 0, duplicates 0, unaddressed 0; frames and time median <= %.2fx, worst <= %.1fx\n"
              "  (dupl.: addresses several gear hold at the end; ended: runs not done; the clean run: 64 new\n"
              "  gear of the same seed without faults; a pair that always draws the same random address\n"
              "  cannot be told apart by any means, so it is left on one address and named)\n",
              kMedianTarget, kWorstTarget);
  std::printf("\n");
  PrintKindsHeader();
  for (std::size_t index = 0; index < std::size(conditions); ++index) PrintKinds(conditions[index].name, kinds[index]);
  std::printf("  (mean over the seeds; target: at most %.0f frames per gear and %.0f s on a clean bus)\n",
              kFramesPerGearTarget, kAddressingTargetSeconds);
}

// check --repair on 64 gear: 63 at short addresses 0 to 62, one more on 12.
constexpr unsigned kRepairSharedAddress = 12;

std::string RepairInstallation(const std::string& chipFields, const std::string& specialGear, unsigned seed) {
  std::string gear;
  for (unsigned address = 0; address + 1 < kCampaignGear; ++address) {
    const std::string fields = address == 0 && !specialGear.empty() ? ", " + specialGear : std::string();
    gear += (address ? ", " : "") + ("{\"shortAddress\": " + std::to_string(address) + fields + "}");
  }
  gear += ", {\"shortAddress\": " + std::to_string(kRepairSharedAddress) + "}";
  return "{\"seed\": " + std::to_string(seed) +
         R"(, "bridges": [{"model": "Brennik-B", "serial": "BENCH", "chips": [{"address": 32, )" +
         (chipFields.empty() ? "" : chipFields + ", ") + "\"gear\": [" + gear + "]}]}]}";
}

// What a repair's result says against what the gear hold: every address
// held is named (present, given by the repair, or open); one several gear
// hold is open; one named as a single gear's (and not open) is held by one.
bool RepairDisagrees(const quendal::CheckResult& result) {
  std::map<unsigned, unsigned> holders;
  for (const brenlink::GearState& gear : brenlink::ChipGear(0, 0)) {
    if (gear.shortAddress) ++holders[*gear.shortAddress];
  }
  std::vector<unsigned> single(result.present.begin(), result.present.end());
  for (const quendal::Repair& repair : result.repairs) single.insert(single.end(), repair.given.begin(), repair.given.end());
  std::vector<unsigned> open(result.unrepaired.begin(), result.unrepaired.end());
  open.insert(open.end(), result.duplicatesLeft.begin(), result.duplicatesLeft.end());
  for (const quendal::UnsettledAddress& one : result.unsettled) open.push_back(one.shortAddress);
  const auto has = [](const std::vector<unsigned>& list, unsigned value) {
    return std::find(list.begin(), list.end(), value) != list.end();
  };
  for (const auto& [address, count] : holders) {
    if (!has(single, address) && !has(open, address)) return true;
    if (count > 1 && !has(open, address)) return true;
  }
  for (const unsigned address : single) {
    if (!has(open, address) && holders[address] != 1) return true;
  }
  return result.end == quendal::WorkEnd::kDone && result.duplicates.empty();
}

void RepairCampaign() {
  struct RepairCondition {
    const char* name;
    std::string chipFields;
    std::string specialGear;  // fields of the gear at short address 0
  };
  const RepairCondition conditions[] = {
      {"1 % lost, 1 % corrupted", R"("faults": {"lostAnswers": 0.01, "corruptedAnswers": 0.01})", ""},
      {"a gear misses 5 % of frames", "", R"("missesFrames": 0.05)"},
      {"gear miss 3 % of frames", "", "*"},
  };
  std::printf("\ncheck --repair: %u gear (two share short address %u), %u seeds each; frames beside the clean "
              "run\n",
              kCampaignGear, kRepairSharedAddress, kCampaignSeeds);
  std::printf("%-27s %9s %6s %9s %9s %9s\n", "bus", "disagree", "ended", "frames", "frames md", "frames mx");
  for (const RepairCondition& condition : conditions) {
    unsigned disagreeing = 0, notDone = 0;
    std::vector<double> frameRatios;
    double frames = 0;
    for (unsigned seed = 1; seed <= kCampaignSeeds; ++seed) {
      double cleanFrames = 0;
      for (const bool clean : {true, false}) {
        std::string json = RepairInstallation(clean ? "" : condition.chipFields,
                                              clean || condition.specialGear == "*" ? "" : condition.specialGear, seed);
        if (!clean && condition.specialGear == "*") {
          // Every gear misses frames.
          std::string::size_type at = 0;
          while ((at = json.find("{\"shortAddress\"", at)) != std::string::npos) {
            json.insert(at + 1, "\"missesFrames\": 0.03, ");
            at += 2;
          }
        }
        const quendal::DaliBusAddress bus = OpenVirtualBus(json);
        const quendal::CheckResult result = quendal::CheckAddresses(bus, true);
        if (clean) {
          cleanFrames = result.tally.frames;
          continue;
        }
        disagreeing += RepairDisagrees(result) ? 1 : 0;
        notDone += result.end == quendal::WorkEnd::kDone ? 0 : 1;
        frames += result.tally.frames;
        frameRatios.push_back(result.tally.frames / cleanFrames);
      }
    }
    std::printf("%-27s %9u %6u %9.0f %9.3f %9.3f\n", condition.name, disagreeing, notDone, frames / kCampaignSeeds,
                Quantile(frameRatios, 0.5), Quantile(frameRatios, 1.0));
  }
  std::printf("  goals: disagree 0 (a result that misses the duplicate counts too), frames median <= 1.1x\n"
              "  (frames: mean per run; ended: runs not done)\n");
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
  KindSums cleanKinds;
  for (const unsigned count : kGearCounts) {
    const quendal::DaliBusAddress bus = OpenVirtualBus(Installation(count, false));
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
      const double perGear = double(result.tally.frames) / count;
      std::printf("  64 gear: %.1f s of bus time (target <= %.0f s: %s), %.2f frames per gear (target <= %.0f: %s)\n",
                  seconds, kAddressingTargetSeconds, seconds <= kAddressingTargetSeconds ? "met" : "MISSED", perGear,
                  kFramesPerGearTarget, perGear <= kFramesPerGearTarget ? "met" : "MISSED");
      std::printf("  targets for 64: compares/gear <= %.0f (bound 19.4), ratio <= %.1f\n", kCompareTarget,
                  kFloorTarget);
      cleanKinds.Add(result.tally, count);
    }
  }

  std::printf("\n");
  PrintKindsHeader();
  PrintKinds("64 new gear, clean bus", cleanKinds);
  std::printf("  (ADDR H/M/L: SEARCHADDRH/M/L; queries: the scan, QUERY SHORT ADDRESS and the final check's\n"
              "  QUERY RANDOM ADDRESS H/M/L among them; target: at most %.0f frames per gear, %.0f s)\n",
              kFramesPerGearTarget, kAddressingTargetSeconds);
  std::printf("\nInventory of %u gear at short addresses 0 to %u\n", kInventoryGear, kInventoryGear - 1);
  std::printf("%6s %8s %10s %10s %7s %10s\n", "form", "frames", "bus s", "floor s", "ratio", "target s");
  for (const auto depth : {quendal::InventoryDepth::kQuick, quendal::InventoryDepth::kFull}) {
    const quendal::DaliBusAddress bus = OpenVirtualBus(Installation(kInventoryGear, true));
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
  Campaign();
  RepairCampaign();
  return 0;
}
