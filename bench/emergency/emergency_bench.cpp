// Emergency gear on the virtual installation, on its virtual clock.
// First a status sweep of 64 emergency gear: frames per gear and bus time
// beside their floor (the scan's query and the device type's query, then
// each of the twelve status queries behind its ENABLE DEVICE TYPE 1, all
// answered first time, back to back). Then a 3-hour duration test of one
// half of 64 gear (32 at once) at several poll intervals: the bus time the
// polls take against the test's length (the goal: at most 5 %), and the
// same for all 64 at once. Then the whole staggered run of 64 gear (two
// halves, the recharge between): its length, the polling's share and the
// CPU time it took. Prints tables; fails only when the work itself fails,
// never on a figure.
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "bench_bus.h"
#include "bench_transfers.h"
#include "brenlink.h"
#include "brenlink_sim.h"
#include "emergency.h"
#include "i2c.h"
#include "interface_chip.h"
#include "virtual_installation.h"

namespace {

using quendal::bench::kMicrosecondsPerSecond;
using quendal::bench::kSilentTransfer;
using quendal::bench::kAnsweredTransfer;
using quendal::bench::OpenVirtualBus;

constexpr unsigned kGear = 64;
constexpr double kMillisecondsPerSecond = 1e3;
constexpr double kMillisecondsPerHour = 3.6e6;
constexpr double kPollingGoalPercent = 5.0;
constexpr unsigned kPollIntervalsSeconds[] = {30, 60, 90, 120};
// The sweep's floor per gear: presence and device type, then the status
// queries, each behind its enable.
constexpr unsigned kPlainQueriesPerGear = 2;
constexpr unsigned kStatusQueriesPerGear = 12;


std::string Installation(unsigned gear) {
  std::string list;
  for (unsigned i = 0; i < gear; ++i) {
    list += (i ? ", " : "") + ("{\"shortAddress\": " + std::to_string(i) + R"(, "deviceTypes": [1], "emergency": {}})");
  }
  return R"({"bridges": [{"model": "Brennik-B", "serial": "BENCH", "chips": [{"address": 32, "gear": [)" + list +
         "]}]}]}";
}

double CpuSeconds(std::clock_t since) { return static_cast<double>(std::clock() - since) / CLOCKS_PER_SEC; }

bool Sweep() {
  const quendal::DaliBusAddress bus = OpenVirtualBus(Installation(kGear));
  const unsigned long long start = brenlink::ClockMicroseconds();
  const quendal::EmergencySweepResult sweep = quendal::SweepEmergencyGear(bus);
  const double seconds = static_cast<double>(brenlink::ClockMicroseconds() - start) / kMicrosecondsPerSecond;
  if (sweep.end != quendal::WorkEnd::kDone || sweep.gear.size() != kGear) {
    std::printf("the sweep failed: %zu gear found\n", sweep.gear.size());
    return false;
  }
  const double floorFrames = kPlainQueriesPerGear + 2.0 * kStatusQueriesPerGear;
  const double floorSeconds =
      kGear * (kPlainQueriesPerGear * kAnsweredTransfer + kStatusQueriesPerGear * (kSilentTransfer + kAnsweredTransfer));
  std::printf("status sweep of %u emergency gear\n", kGear);
  std::printf("  %-28s %10s %10s\n", "", "measured", "floor");
  std::printf("  %-28s %10.1f %10.1f\n", "frames per gear", static_cast<double>(sweep.tally.frames) / kGear,
              floorFrames);
  std::printf("  %-28s %10.1f %10.1f   (%.2f of the floor)\n", "bus time, seconds", seconds, floorSeconds,
              seconds / floorSeconds);
  return true;
}

struct Run {
  quendal::EmergencyTestResult result;
  double cpuSeconds = 0;
  // On the virtual clock: the run's length, and the time the bus carried
  // frames (the run's length less the pauses between polls). The polls are
  // nearly all of those frames; the starts and the reads at the end are the rest.
  double hours = 0;
  double busSeconds = 0;
  double Share() const { return 100.0 * busSeconds / (hours * kMillisecondsPerHour / kMillisecondsPerSecond); }
};

Run Test(const std::vector<std::vector<std::uint8_t>>& batches, unsigned pollSeconds) {
  const quendal::DaliBusAddress bus = OpenVirtualBus(Installation(kGear));
  quendal::EmergencyTestRequest request;
  request.kind = quendal::EmergencyTestKind::kDuration;
  request.batches = batches;
  request.pollMilliseconds = static_cast<unsigned>(pollSeconds * kMillisecondsPerSecond);
  const std::clock_t cpu = std::clock();
  const unsigned long long start = brenlink::ClockMicroseconds();
  Run run;
  run.result = quendal::RunEmergencyTests(bus, request);
  run.cpuSeconds = CpuSeconds(cpu);
  const double seconds = static_cast<double>(brenlink::ClockMicroseconds() - start) / kMicrosecondsPerSecond;
  run.hours = seconds * kMillisecondsPerSecond / kMillisecondsPerHour;
  run.busSeconds = seconds - static_cast<double>(run.result.tally.gearWaitMilliseconds) / kMillisecondsPerSecond;
  return run;
}

bool AllPassed(const quendal::EmergencyTestResult& result) {
  if (result.end != quendal::WorkEnd::kDone) return false;
  for (const auto& gear : result.gear) {
    if (gear.outcome != quendal::EmergencyTestOutcome::kPassed) return false;
  }
  return true;
}

bool Polling() {
  std::vector<std::uint8_t> walk;
  for (unsigned i = 0; i < kGear; ++i) walk.push_back(static_cast<std::uint8_t>(i));
  const auto halves = quendal::StaggerByPosition(walk);
  std::printf("3-hour duration test: bus time of the polls against the test's length (goal: at most %.0f %%)\n",
              kPollingGoalPercent);
  std::printf("  %-8s %-13s %12s %14s %14s %8s %8s\n", "poll", "gear at once", "test, hours", "bus busy, s",
              "queries", "share", "CPU, s");
  for (const unsigned poll : kPollIntervalsSeconds) {
    for (const bool all : {false, true}) {
      using Batches = std::vector<std::vector<std::uint8_t>>;
      const Run run = Test(all ? Batches{walk} : Batches{halves[0]}, poll);
      if (!AllPassed(run.result)) {
        std::printf("the test run failed: %ls\n", run.result.message.c_str());
        return false;
      }
      std::printf("  %-8s %-13u %12.2f %14.1f %14u %7.1f%% %8.3f%s\n", (std::to_string(poll) + " s").c_str(),
                  all ? kGear : kGear / 2, run.hours, run.busSeconds, run.result.pollQueries, run.Share(),
                  run.cpuSeconds, run.Share() > kPollingGoalPercent ? "   over the goal" : "");
    }
  }
  const unsigned poll = quendal::kDefaultEmergencyPollMilliseconds / 1000;
  const Run staggered = Test(halves, poll);
  if (!AllPassed(staggered.result)) {
    std::printf("the staggered run failed: %ls\n", staggered.result.message.c_str());
    return false;
  }
  std::printf("staggered duration test of %u gear (two halves, the recharge between), poll %u s (the default):\n",
              kGear, poll);
  std::printf("  %.1f hours, the bus busy %.1f s (%.2f %% of the run) with %u polling queries and %u frames in all;"
              " CPU %.3f s\n",
              staggered.hours, staggered.busSeconds, staggered.Share(), staggered.result.pollQueries,
              staggered.result.tally.frames, staggered.cpuSeconds);
  return true;
}

}  // namespace

int main() {
  brenlink::UseVirtualClock();
  if (!Sweep()) return 1;
  if (!Polling()) return 1;
  return 0;
}
