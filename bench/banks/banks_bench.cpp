// The D4i banks of 64 luminaires on the virtual installation, on its
// virtual clock: bank 1 and banks 202 to 207 of each gear read as one work
// (ReadMemoryBanks), on a quiet bus and on one that loses 1 % of the
// answers and garbles another 1 %. Frames per gear and bus time beside the
// floor: one READ MEMORY LOCATION per location, answered, and DTR1 and DTR0
// set once per bank, back to back (the goal: within 1.1 times it). Then
// the same banks read one work per bank, as ReadMemoryBank reads them.
// The floor's bus time is given twice: the DALI transfers alone, back to
// back, and the floor's own frames sent bare on the same link (its reports
// to the bridge included, as in the measured figures).
// Prints a table; fails only when the work itself fails, never on a figure.
#include <cstdio>
#include <string>
#include <vector>

#include "bench_bus.h"
#include "bench_transfers.h"
#include "bank_reader.h"
#include "brenlink.h"
#include "commissioning_frames.h"
#include "frame_transaction.h"
#include "settings_frames.h"
#include "brenlink_sim.h"
#include "i2c.h"
#include "interface_chip.h"
#include "virtual_installation.h"

namespace {

using quendal::bench::kMicrosecondsPerSecond;
using quendal::bench::kSilentTransfer;
using quendal::bench::kAnsweredTransfer;
using quendal::bench::OpenVirtualBus;

constexpr unsigned kGear = 64;
constexpr std::uint8_t kBanks[] = {1, 202, 203, 204, 205, 206, 207};
// Each bank's floor beside its locations: the sets of DTR1 and DTR0.
constexpr unsigned kSetsPerBank = 2;
// The least an answer missed costs: DTR0 set back and the read again.
constexpr unsigned kFramesPerMissedAnswer = 2;
constexpr double kGoal = 1.1;


constexpr const char* kLuminaire = R"("level": 254, "d4i": {
    "luminaire": {"gtin": 4012345000017, "year": 24, "week": 11, "inputPower": 42, "lightOutput": 5200,
                  "colourTemperature": 3000, "colour": "RAL 9006", "identification": "Hall 3 north"},
    "fullPowerWatts": 40, "energyScale": -1, "powerScale": -2, "activeEnergyWh": 1234.5,
    "operatingSeconds": 7200, "gearStarts": 12, "ratedLifeKiloHours": 50})";

std::string Installation(const std::string& chipFields) {
  std::string list;
  for (unsigned i = 0; i < kGear; ++i) {
    list += (i ? ", " : "") + ("{\"shortAddress\": " + std::to_string(i) + ", " + kLuminaire + "}");
  }
  return R"({"bridges": [{"model": "Brennik-B", "serial": "BENCH", "chips": [{"address": 32, )" + chipFields +
         R"("gear": [)" + list + "]}]}]}";
}

struct Run {
  bool ok = true;
  unsigned frames = 0;
  unsigned locations = 0;  // of the banks as read
  unsigned notRead = 0;
  // Queries without a clean answer: every query here expects one.
  unsigned missed = 0;
  double seconds = 0;
};

// Every gear's banks, one work per gear, or one work per bank.
Run Read(const std::string& chipFields, bool workPerBank) {
  const quendal::DaliBusAddress bus = OpenVirtualBus(Installation(chipFields));
  Run run;
  const unsigned long long start = brenlink::ClockMicroseconds();
  for (unsigned gear = 0; gear < kGear; ++gear) {
    const auto address = static_cast<std::uint8_t>(gear);
    std::vector<quendal::MemoryBankResult> banks;
    if (workPerBank) {
      for (const std::uint8_t bank : kBanks) {
        banks.push_back(quendal::ReadMemoryBank(bus, address, bank));
        run.frames += banks.back().tally.frames;
        run.missed += banks.back().tally.Of(quendal::FrameKind::kQuery) - banks.back().tally.answered;
      }
    } else {
      const quendal::MemoryBanksResult all = quendal::ReadMemoryBanks(bus, address, kBanks);
      banks = all.banks;
      run.frames += all.tally.frames;  // the check of the gear too
      run.missed += all.tally.Of(quendal::FrameKind::kQuery) - all.tally.answered;
    }
    if (banks.size() != std::size(kBanks)) {
      std::printf("gear %u: the work was refused\n", gear);
      run.ok = false;
      return run;
    }
    for (const quendal::MemoryBankResult& bank : banks) {
      if (bank.end != quendal::WorkEnd::kDone && bank.end != quendal::WorkEnd::kUnverified) {
        std::printf("gear %u bank %u: %ls\n", gear, unsigned{bank.bank}, bank.message.c_str());
        run.ok = false;
        return run;
      }
      run.locations += static_cast<unsigned>(bank.bytes.size());
      run.notRead += static_cast<unsigned>(quendal::BankUnread(bank).size());
    }
  }
  run.seconds = static_cast<double>(brenlink::ClockMicroseconds() - start) / kMicrosecondsPerSecond;
  return run;
}

// The floor's frames sent bare on a quiet bus, each bank's DTR1 and DTR0
// set and then one READ MEMORY LOCATION for each of `locations` locations:
// the floor's time on this link.
double FloorOnTheLink(const std::vector<unsigned>& locations) {
  const quendal::DaliBusAddress bus = OpenVirtualBus(Installation(""));
  const unsigned long long start = brenlink::ClockMicroseconds();
  for (unsigned gear = 0; gear < kGear; ++gear) {
    for (std::size_t i = 0; i < std::size(kBanks); ++i) {
      quendal::SendFrame(bus, quendal::MakeSpecialFrame(quendal::kSpecialDtr1, kBanks[i]));
      quendal::SendFrame(bus, quendal::MakeSpecialFrame(quendal::kSpecialDtr0, 0));
      for (unsigned at = 0; at < locations[i]; ++at) {
        quendal::SendFrame(bus, quendal::MakeQueryFrame(static_cast<std::uint8_t>(gear), quendal::kQueryReadMemoryLocation));
      }
    }
  }
  return static_cast<double>(brenlink::ClockMicroseconds() - start) / kMicrosecondsPerSecond;
}

void Row(const char* what, double measured, double floor) {
  const double ratio = measured / floor;
  std::printf("  %-40s %10.1f %10.1f   (%.3f of the floor%s)\n", what, measured, floor, ratio,
              ratio > kGoal ? ", over the goal" : "");
}

}  // namespace

int main() {
  brenlink::UseVirtualClock();
  const struct {
    const char* name;
    std::string chipFields;
  } kBuses[] = {
      {"quiet bus", ""},
      {"1 % lost + 1 % garbled answers", R"("faults": {"lostAnswers": 0.01, "corruptedAnswers": 0.01, "seed": 7}, )"},
  };
  const Run quiet = Read(kBuses[0].chipFields, false);
  if (!quiet.ok) return 1;
  // The floor from the banks as the quiet bus read them.
  const double locationsPerGear = static_cast<double>(quiet.locations) / kGear;
  const double setsPerGear = kSetsPerBank * std::size(kBanks);
  const double floorFrames = locationsPerGear + setsPerGear;
  const double floorSeconds = kGear * (locationsPerGear * kAnsweredTransfer + setsPerGear * kSilentTransfer);
  std::vector<unsigned> locations;
  {
    const quendal::DaliBusAddress bus = OpenVirtualBus(Installation(""));
    for (const quendal::MemoryBankResult& bank : quendal::ReadMemoryBanks(bus, 0, kBanks).banks) {
      locations.push_back(static_cast<unsigned>(bank.bytes.size()));
    }
  }
  const double floorOnTheLink = FloorOnTheLink(locations);
  std::printf("D4i banks 1 and 202 to 207 (%.0f locations) of %u gear, one work per gear (goal: within %.1f of the floor)\n",
              locationsPerGear, kGear, kGoal);
  std::printf("  %-40s %10s %10s\n", "", "measured", "floor");
  for (const auto& bus : kBuses) {
    const Run run = &bus == &kBuses[0] ? quiet : Read(bus.chipFields, false);
    if (!run.ok) return 1;
    std::printf("  %s (%.1f answers missed a gear, %u locations not read)\n", bus.name,
                static_cast<double>(run.missed) / kGear, run.notRead);
    Row("frames per gear", static_cast<double>(run.frames) / kGear, floorFrames);
    if (run.missed > 0) {
      Row("  beside the floor and 2 a miss", static_cast<double>(run.frames) / kGear,
          floorFrames + static_cast<double>(kFramesPerMissedAnswer * run.missed) / kGear);
    }
    Row("bus time of the 64, seconds", run.seconds, floorSeconds);
    Row("  beside the floor's frames on the link", run.seconds, floorOnTheLink);
  }
  std::printf("the same banks, one work per bank (ReadMemoryBank)\n");
  for (const auto& bus : kBuses) {
    const Run run = Read(bus.chipFields, true);
    if (!run.ok) return 1;
    std::printf("  %s (%.1f answers missed a gear, %u locations not read)\n", bus.name,
                static_cast<double>(run.missed) / kGear, run.notRead);
    Row("frames per gear", static_cast<double>(run.frames) / kGear, floorFrames);
    if (run.missed > 0) {
      Row("  beside the floor and 2 a miss", static_cast<double>(run.frames) / kGear,
          floorFrames + static_cast<double>(kFramesPerMissedAnswer * run.missed) / kGear);
    }
    Row("bus time of the 64, seconds", run.seconds, floorSeconds);
    Row("  beside the floor's frames on the link", run.seconds, floorOnTheLink);
  }
  return 0;
}
