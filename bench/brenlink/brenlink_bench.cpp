// What the virtual installation costs the console: one report exchange (a
// write and its reply), and the 127 probes of a full bus scan on the virtual
// clock (the scan's 10 ms pauses cost no wall time there, so the figure is
// the CPU time of the reports alone). Targets: under 5 us an exchange, under
// 50 ms a scan.
#include <benchmark/benchmark.h>


#include "brenlink.h"
#include "brenlink_sim.h"
#include "bridge_library.h"
#include "chip.h"
#include "i2c.h"
#include "pause.h"
#include "virtual_installation.h"

namespace {

constexpr unsigned kScanPause = 10;
constexpr std::uint8_t kFirstProbe = 1;
constexpr std::uint8_t kPastLastProbe = 0x80;

quendal::BridgeHandle OpenVirtualInstallation() {
  quendal::testing::ChooseVirtualInstallation();
  brenlink::UseVirtualClock();
  brenlink::UseBuiltInInstallation();
  quendal::UseBridgeLibrary(quendal::testing::BrenlinkCoreLibrary());
  quendal::SetPauseFunction([](unsigned ms) { brenlink::AdvanceVirtualClock(ms); });
  quendal::BridgeHandle bridge = BrenlinkOpenAll();
  BrenlinkSetTimeout(bridge, 1000);
  quendal::EnableI2c(bridge);
  return bridge;
}

// A status read's second half: I2C read of one byte from the chip at 0x20.
void ReportExchange(benchmark::State& state) {
  quendal::BridgeHandle bridge = OpenVirtualInstallation();
  char report[8] = {0x03, 0x01, 0x41};
  char reply[8];
  for (auto _ : state) {
    BrenlinkWriteReport(bridge, 1, report, sizeof report);
    benchmark::DoNotOptimize(BrenlinkReadReport(bridge, 1, reply, sizeof reply));
  }
  BrenlinkCloseAll(bridge);
}
BENCHMARK(ReportExchange);

// The console's scan: every 7-bit address probed, a pause after each.
void BusScan(benchmark::State& state) {
  quendal::BridgeHandle bridge = OpenVirtualInstallation();
  for (auto _ : state) {
    unsigned found = 0;
    for (std::uint8_t address = kFirstProbe; address != kPastLastProbe; ++address) {
      if (quendal::ProbeAddress(bridge, static_cast<std::uint8_t>(address << 1 | 1))) ++found;
      quendal::Pause(kScanPause);
    }
    benchmark::DoNotOptimize(found);
  }
  BrenlinkCloseAll(bridge);
}
BENCHMARK(BusScan)->Unit(benchmark::kMillisecond);

// A query to a gear, with its status polls and answer pause on the virtual clock.
void Query(benchmark::State& state) {
  quendal::BridgeHandle bridge = OpenVirtualInstallation();
  for (auto _ : state) {
    std::uint8_t level = 0;
    benchmark::DoNotOptimize(quendal::SendQuery(bridge, 0x40, 1, 0xA0, level));
  }
  BrenlinkCloseAll(bridge);
}
BENCHMARK(Query)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
