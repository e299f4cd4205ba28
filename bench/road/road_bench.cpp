// The operator's road in wall time, on the built-in virtual installation with
// the device link's own pause (the thread's sleep): a full bus scan beside
// its floor of 127 pauses, and a query's round trip beside the DALI bus time
// of its frames plus the answer pause. Prints a table; fails only when the
// road itself breaks (no bridge, a query that goes wrong), never on a figure.
//
//   road_bench [scan runs] [query runs]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "brenlink.h"
#include "brenlink_sim.h"
#include "chip.h"
#include "discovery.h"
#include "link_status.h"
#include "pause.h"
#include "scan.h"
#include "virtual_installation.h"

namespace {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::duration<double, std::milli>;

constexpr unsigned kDefaultScanRuns = 3;
constexpr unsigned kDefaultQueryRuns = 21;
// Pauses of each length timed to show the sleep's granularity.
constexpr unsigned kSleepSamples = 20;

constexpr double kScanTarget = 1.03;
constexpr double kQueryTarget = 1.15;

// The query of the road: "Query: Actual Level" to short address 0 through the
// built-in installation's chip (7-bit 0x20, so 0x40 in 8-bit write form).
constexpr std::uint8_t kChipWriteAddress = 0x40;
constexpr unsigned kQueriedShortAddress = 0;
constexpr std::uint8_t kQueryActualLevel = 0xA0;
constexpr unsigned kBuiltInBridge = 0;
constexpr unsigned kBuiltInChip = 0;
// The built-in installation has one chip, so a scan finds one device.
constexpr unsigned kBuiltInDevices = 1;

// DALI at 1200 bit/s. A forward frame is a start bit, 16 data bits (address
// byte, data byte) and the stop condition, which lasts 2 bit times; a
// backward frame the same with 8 data bits.
constexpr double kBitsPerSecond = 1200.0;
constexpr double kBitTimeMs = 1000.0 / kBitsPerSecond;  // 0.8333 ms
constexpr unsigned kStartBits = 1;
constexpr unsigned kForwardDataBits = 16;
constexpr unsigned kBackwardDataBits = 8;
constexpr unsigned kStopConditionBits = 2;
constexpr unsigned kForwardFrameBits = kStartBits + kForwardDataBits + kStopConditionBits;    // 19
constexpr unsigned kBackwardFrameBits = kStartBits + kBackwardDataBits + kStopConditionBits;  // 11
constexpr double kForwardFrameMs = kForwardFrameBits * kBitTimeMs;                             // 15.83 ms
constexpr double kBackwardFrameMs = kBackwardFrameBits * kBitTimeMs;                           // 9.17 ms
// What the virtual installation models (its README): the forward frame a
// little longer than the bit count gives, the gear's answer 7 ms after it
// (the standard allows 5.5 to 10.5 ms).
constexpr double kInstallationForwardMs = 16.6;
constexpr double kInstallationAnswerDelayMs = 7.0;
constexpr double kInstallationBackwardMs = 9.2;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double Since(Clock::time_point start) { return Milliseconds(Clock::now() - start).count(); }

const char* Verdict(double ratio, double target) { return ratio <= target ? "within target" : "MISSES target"; }

// One line of the table: a label, a figure in milliseconds, a note.
void Row(const std::string& label, double milliseconds, const std::string& note = {}) {
  std::printf("  %-46s %9.3f ms%s%s\n", label.c_str(), milliseconds, note.empty() ? "" : "  ", note.c_str());
}

void RatioRow(const std::string& label, double ratio, double target) {
  char note[64];
  std::snprintf(note, sizeof note, "target %.2f: %s", target, Verdict(ratio, target));
  std::printf("  %-46s %9.4f     %s\n", label.c_str(), ratio, note);
}

template <typename... Values>
std::string Format(const char* format, Values... values) {
  char text[128];
  std::snprintf(text, sizeof text, format, values...);
  return text;
}

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

unsigned RunsFromArgument(int argc, char** argv, int index, unsigned fallback) {
  if (argc <= index) return fallback;
  const long runs = std::strtol(argv[index], nullptr, 10);
  return runs > 0 ? static_cast<unsigned>(runs) : fallback;
}

void PrintSleepGranularity() {
  std::printf("Sleep granularity (the link's pause, median of %u)\n", kSleepSamples);
  for (unsigned asked : {quendal::kStatusPollPause, quendal::kScanPause, quendal::kAnswerPause}) {
    std::vector<double> slept;
    for (unsigned sample = 0; sample < kSleepSamples; ++sample) {
      const auto start = Clock::now();
      quendal::Pause(asked);
      slept.push_back(Since(start));
    }
    Row(Format("Pause(%u)", asked), Median(slept));
  }
  std::printf("\n");
}

void BenchScan(quendal::BridgeHandle bridge, unsigned runs) {
  const unsigned probes = quendal::kScanEndAddress - quendal::kFirstScanAddress;
  const double floor = probes * static_cast<double>(quendal::kScanPause);
  std::vector<double> times;
  unsigned found = 0;
  for (unsigned run = 0; run < runs; ++run) {
    const auto start = Clock::now();
    found = quendal::ScanI2cAddresses(bridge, nullptr);
    times.push_back(Since(start));
  }
  const double measured = Median(times);
  const double ratio = measured / floor;
  std::printf("Full bus scan (addresses %u to %u, median of %u runs; %u device%s found, %u expected)\n",
              quendal::kFirstScanAddress, quendal::kScanEndAddress - 1, runs, found, found == 1 ? "" : "s",
              kBuiltInDevices);
  Row(Format("floor: %u pauses of %u ms", probes, quendal::kScanPause), floor);
  Row("measured", measured,
      Format("(fastest %.3f, slowest %.3f)", *std::min_element(times.begin(), times.end()),
             *std::max_element(times.begin(), times.end())));
  RatioRow("ratio", ratio, kScanTarget);
  std::printf("\n");
}

// One query with a pause that counts and times itself around the thread's
// sleep, to show where the round trip goes.
void ExplainQuery(quendal::BridgeHandle bridge) {
  const quendal::PauseFunction sleep = quendal::SetPauseFunction({});
  std::vector<std::pair<unsigned, double>> pauses;  // asked, slept
  quendal::SetPauseFunction([&](unsigned asked) {
    const auto start = Clock::now();
    sleep(asked);
    pauses.emplace_back(asked, Since(start));
  });
  std::uint8_t answer = 0;
  const auto start = Clock::now();
  quendal::SendQuery(bridge, kChipWriteAddress, kQueriedShortAddress, kQueryActualLevel, answer);
  const double total = Since(start);
  quendal::SetPauseFunction({});

  unsigned polls = 0;
  double pollsSlept = 0, answerSlept = 0;
  for (const auto& [asked, slept] : pauses) {
    if (asked == quendal::kStatusPollPause) {
      ++polls;
      pollsSlept += slept;
    } else {
      answerSlept += slept;
    }
  }
  const double installationBus = kInstallationForwardMs + kInstallationAnswerDelayMs + kInstallationBackwardMs;
  std::printf("  one query taken apart:\n");
  Row(Format("  installation's bus: %.1f + %.1f + %.1f", kInstallationForwardMs, kInstallationAnswerDelayMs,
             kInstallationBackwardMs),
      installationBus);
  Row(Format("  status polls: %u of %u ms", polls, quendal::kStatusPollPause), pollsSlept,
      Format("(asked %u)", polls * quendal::kStatusPollPause));
  Row("  answer pause", answerSlept, Format("(asked %u)", quendal::kAnswerPause));
  Row("  reports and the rest", total - pollsSlept - answerSlept);
  Row("  round trip", total);
}

bool BenchQuery(quendal::BridgeHandle bridge, unsigned runs) {
  const int expected = brenlink::GearActualLevel(kBuiltInBridge, kBuiltInChip, kQueriedShortAddress);
  std::vector<double> times;
  for (unsigned run = 0; run < runs; ++run) {
    std::uint8_t answer = 0;
    const auto start = Clock::now();
    const quendal::LinkStatus status =
        quendal::SendQuery(bridge, kChipWriteAddress, kQueriedShortAddress, kQueryActualLevel, answer);
    times.push_back(Since(start));
    if (status != quendal::kLinkOk || answer != expected) {
      std::printf("The query went wrong: %s (answer %u, the gear's level %d).\n",
                  Narrow(quendal::DescribeLinkStatus(status)).c_str(), answer, expected);
      return false;
    }
  }
  const double answerPause = quendal::kAnswerPause;
  // No gear may answer sooner than 5.5 ms after the forward frame, so the
  // answer delay is bus time no query can save; the figures are given with it
  // and without it.
  const double withoutDelay = kForwardFrameMs + kBackwardFrameMs + answerPause;
  const double withDelay = withoutDelay + kInstallationAnswerDelayMs;
  // The wait looks at the chip every 5 ms, so it cannot end before the first
  // poll after the installation's bus falls quiet.
  const double installationBus = kInstallationForwardMs + kInstallationAnswerDelayMs + kInstallationBackwardMs;
  const double pollBound =
      std::ceil(installationBus / quendal::kStatusPollPause) * quendal::kStatusPollPause + answerPause;
  const double measured = Median(times);

  std::printf("Query round trip (\"Query: Actual Level\" to short address %u, chip 0x%02X; answer %d;\n"
              "median of %u runs)\n",
              kQueriedShortAddress, kChipWriteAddress, expected, runs);
  Row(Format("bit time (1/%.0f s)", kBitsPerSecond), kBitTimeMs);
  Row(Format("forward frame (%u + %u + stop %u = %u bit times)", kStartBits, kForwardDataBits, kStopConditionBits,
             kForwardFrameBits),
      kForwardFrameMs, Format("(installation models %.1f)", kInstallationForwardMs));
  Row("gear's answer delay (5.5 to 10.5 allowed)", kInstallationAnswerDelayMs, "(installation's)");
  Row(Format("backward frame (%u + %u + stop %u = %u bit times)", kStartBits, kBackwardDataBits, kStopConditionBits,
             kBackwardFrameBits),
      kBackwardFrameMs, Format("(installation models %.1f)", kInstallationBackwardMs));
  Row("answer pause", answerPause);
  Row("floor: frames + pause", withoutDelay);
  Row("floor: frames + answer delay + pause", withDelay);
  Row(Format("link's own floor: polls of %u ms + pause", quendal::kStatusPollPause), pollBound);
  Row("measured", measured,
      Format("(fastest %.3f, slowest %.3f)", *std::min_element(times.begin(), times.end()),
             *std::max_element(times.begin(), times.end())));
  RatioRow("ratio to frames + pause", measured / withoutDelay, kQueryTarget);
  RatioRow("ratio to frames + answer delay + pause", measured / withDelay, kQueryTarget);
  std::printf("  %-46s %9.4f\n", "ratio to the link's own floor", measured / pollBound);
  ExplainQuery(bridge);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const unsigned scanRuns = RunsFromArgument(argc, argv, 1, kDefaultScanRuns);
  const unsigned queryRuns = RunsFromArgument(argc, argv, 2, kDefaultQueryRuns);

  // The installation on the wall clock and the link's own sleep, as the
  // console meets them.
  quendal::testing::ChooseVirtualInstallation();
  brenlink::UseWallClock();
  brenlink::UseBuiltInInstallation();
  quendal::UseBridgeLibrary(quendal::testing::BrenlinkCoreLibrary());
  quendal::SetPauseFunction({});

  // Room for one bridge: the built-in installation has exactly one.
  const quendal::Discovery found = quendal::DiscoverBridges(1);
  if (found.listed.empty()) {
    std::printf("No bridge found on the built-in installation.\n");
    return EXIT_FAILURE;
  }
  const quendal::BridgeHandle bridge = found.listed.front().handle;

  std::printf("Quendal's road on the virtual installation, wall time\n\n");
  PrintSleepGranularity();
  BenchScan(bridge, scanRuns);
  const bool queried = BenchQuery(bridge, queryRuns);
  quendal::BoundBridgeLibrary().CloseAll(found.openAll);
  return queried ? EXIT_SUCCESS : EXIT_FAILURE;
}
