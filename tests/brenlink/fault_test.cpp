// The fault switches of an installation file, through the device link on the
// virtual clock: a chip stuck busy, a chip that goes quiet, answers early and
// late, collisions read as a clean byte, lost replies, an unplugged bridge.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "brenlink.h"
#include "brenlink_sim.h"
#include "chip.h"
#include "dali.h"
#include "discovery.h"
#include "i2c.h"
#include "interface_chip.h"
#include "pause.h"
#include "recorded_pauses.h"
#include "virtual_installation.h"

namespace quendal {
namespace {

constexpr std::uint8_t kChip = 0x40;  // 7-bit 0x20, write form
constexpr std::uint8_t kQueryActualLevel = 0xA0;
constexpr std::uint8_t kRecallMax = 0x05;

// One Brennik-B with one chip at 0x20: gear at short 0 (level 200) and two
// at short 5 (100 and 150); `bridgeFaults` and `chipFaults` are JSON objects.
std::string Installation(const std::string& bridgeFaults, const std::string& chipFaults) {
  return R"({"bridges": [{"model": "Brennik-B", "serial": "F1", "faults": )" + bridgeFaults +
         R"(, "chips": [{"address": 32, "faults": )" + chipFaults + R"(, "gear": [
           {"shortAddress": 0, "level": 200}, {"shortAddress": 5, "level": 100}, {"shortAddress": 5, "level": 150}]}]}]})";
}

class Faults : public ::testing::Test {
 protected:
  void TearDown() override {
    SetPauseFunction({});
    brenlink::UseBuiltInInstallation();
  }
  BridgeHandle Open(const std::string& bridgeFaults, const std::string& chipFaults) {
    EXPECT_EQ(testing::UseVirtualInstallation(Installation(bridgeFaults, chipFaults)), "");
    const Discovery found = DiscoverBridges(1);
    return found.listed.empty() ? nullptr : found.listed[0].handle;
  }
  static LinkStatus Query(BridgeHandle bridge, unsigned shortAddress, std::uint8_t& answer) {
    return SendQuery(bridge, kChip, shortAddress, kQueryActualLevel, answer);
  }
};

// The wait gives up after about one second; the query goes on and reads the
// answer register, which holds no answer yet.
TEST_F(Faults, AChipStuckBusyEndsTheWaitAfterItsBound) {
  const BridgeHandle bridge = Open("{}", R"({"busyForever": true})");
  ASSERT_TRUE(ProbeAddress(bridge, 0x41));
  testing::RecordedPauses pauses([](unsigned ms) { brenlink::AdvanceVirtualClock(ms); });
  std::uint8_t answer = 0x33;
  EXPECT_EQ(Query(bridge, 0, answer), kLinkOk);
  EXPECT_EQ(answer, 0x00);
  EXPECT_EQ(pauses.Total(), kMaxTotalPolls * kStatusPollPause + kAnswerPause);
  EXPECT_EQ(brenlink::GearActualLevel(0, 0, 0), 200) << "a lost frame reached the gear";
}

// After its frames the chip acknowledges nothing: the status read of the
// query whose frame it took fails (0x90, marked once), the next frame is not
// acknowledged, and a probe no longer finds it.
TEST_F(Faults, AChipThatGoesQuietFailsTheQueryAtTheStepAfterItsLastFrame) {
  const BridgeHandle bridge = Open("{}", R"({"stopsAcknowledgingAfterFrames": 2})");
  EXPECT_EQ(SendCommand(bridge, kChip, MakeAddressByte(AddressingMode::Short, 0), kRecallMax), kLinkOk);
  Pause(100);
  std::uint8_t answer = 0x33;
  EXPECT_EQ(Query(bridge, 0, answer), 0x90);
  EXPECT_EQ(Query(bridge, 0, answer), 0x90);
  EXPECT_EQ(SendCommand(bridge, kChip, 0xFE, kRecallMax), kLinkNotAcknowledged);
  EXPECT_FALSE(ProbeAddress(bridge, 0x41));
  EXPECT_EQ(answer, 0x33);
}

// Answers start anywhere from 3 to 10.5 ms after the forward frame, drawn
// from the seed: the same seed gives the same times, and every answer reaches
// the console.
TEST_F(Faults, AnswersEarlyAndLateAreSeededAndAllArrive) {
  brenlink::ChipFaults faults;
  faults.answerDelay = std::pair{brenlink::Microseconds{3000}, brenlink::Microseconds{10500}};
  faults.seed = 11;
  const auto answerStarts = [&] {
    std::vector<brenlink::GearSettings> settings(1);
    settings[0].shortAddress = 1;
    brenlink::InterfaceChip chip(0x20, {brenlink::ControlGear(settings[0])}, nullptr, "chip", faults);
    std::vector<brenlink::Microseconds> starts;
    brenlink::Microseconds t = 0;
    for (int transfer = 0; transfer < 200; ++transfer, t += 100000) {
      const std::uint8_t frame[] = {brenlink::kChipFrameRegister, 0x03, kQueryActualLevel};
      chip.Write(frame, 3, t);
      brenlink::Microseconds at = t + brenlink::kForwardFrameDuration;
      while (chip.Status(at) != brenlink::kChipReceiving) at += 100;
      starts.push_back(at - t - brenlink::kForwardFrameDuration);
    }
    return starts;
  };
  const std::vector<brenlink::Microseconds> starts = answerStarts();
  EXPECT_EQ(answerStarts(), starts);
  const auto [earliest, latest] = std::minmax_element(starts.begin(), starts.end());
  EXPECT_GE(*earliest, 3000u);
  EXPECT_LT(*earliest, 3500u);
  EXPECT_LE(*latest, 10500u);
  EXPECT_GT(*latest, 10000u);

  const BridgeHandle bridge = Open("{}", R"({"answerDelayMs": [3, 10.5], "seed": 11})");
  for (int query = 0; query < 20; ++query) {
    std::uint8_t answer = 0;
    ASSERT_EQ(Query(bridge, 0, answer), kLinkOk) << query;
    EXPECT_EQ(answer, 200);
  }
}

// Two gear answering one query: a framing error (no answer) by default; with
// the switch, seeded, alike answers now and then read as that clean byte.
TEST_F(Faults, CollisionsAreAFramingErrorOrSeededACleanByte) {
  const auto outcomes = [&](const std::string& chipFaults, std::uint8_t query) {
    const BridgeHandle bridge = Open("{}", chipFaults);
    std::vector<int> seen;
    for (int ask = 0; ask < 40; ++ask) {
      std::uint8_t answer = 0;
      const LinkStatus status = SendQuery(bridge, kChip, 5, query, answer);
      EXPECT_TRUE(status == kLinkOk || status == kLinkNoAnswer) << status;
      seen.push_back(status == kLinkOk ? answer : -1);
    }
    return seen;
  };
  constexpr std::uint8_t kQueryMaxLevel = 0xA1;  // both gear: 254
  EXPECT_EQ(outcomes("{}", kQueryMaxLevel), std::vector<int>(40, -1));
  EXPECT_EQ(outcomes(R"({"collisionsAsCleanByte": 1})", kQueryMaxLevel), std::vector<int>(40, 254));
  const std::vector<int> half = outcomes(R"({"collisionsAsCleanByte": 0.5, "seed": 3})", kQueryMaxLevel);
  EXPECT_EQ(std::set<int>(half.begin(), half.end()), (std::set<int>{-1, 254}));
  EXPECT_EQ(outcomes(R"({"collisionsAsCleanByte": 0.5, "seed": 3})", kQueryMaxLevel), half);
  // Different answers (levels 100 and 150) garble each other, always.
  EXPECT_EQ(outcomes(R"({"collisionsAsCleanByte": 1})", kQueryActualLevel), std::vector<int>(40, -1));
}

// Every third reply is never sent: the read waits out the timeout and gives 0.
TEST_F(Faults, ABridgeDropsEveryNthReply) {
  const BridgeHandle bridge = Open(R"({"dropsEveryNthReply": 3})", "{}");
  std::vector<bool> probed;
  for (int probe = 0; probe < 6; ++probe) probed.push_back(ProbeAddress(bridge, 0x41));
  EXPECT_EQ(probed, (std::vector<bool>{true, true, false, true, true, false}));
  const auto before = brenlink::ClockMicroseconds();
  EXPECT_FALSE(ProbeAddress(bridge, 0x41) && ProbeAddress(bridge, 0x41) && ProbeAddress(bridge, 0x41));
  // Two whole exchanges of 1 ms each way on the USB link, the third probe's
  // report, and its read timing out.
  EXPECT_EQ(brenlink::ClockMicroseconds() - before, 5000u + 1000000u) << "one timeout";
}

// Unplugged after its reports: the next fails at once, and a search no longer
// finds the bridge.
TEST_F(Faults, ABridgeGoesAwayAfterItsReports) {
  // Search's I2C-enable report is the first; two probes follow.
  const BridgeHandle bridge = Open(R"({"goneAfterReports": 3})", "{}");
  EXPECT_TRUE(ProbeAddress(bridge, 0x41));
  EXPECT_TRUE(ProbeAddress(bridge, 0x41));
  const auto before = brenlink::ClockMicroseconds();
  EXPECT_FALSE(ProbeAddress(bridge, 0x41));
  std::uint8_t answer = 0;
  EXPECT_EQ(Query(bridge, 0, answer), 0x84);
  EXPECT_EQ(brenlink::ClockMicroseconds(), before) << "a report to an unplugged bridge waits for nothing";
  EXPECT_EQ(BrenlinkOpenAll(), nullptr);
}

// A noisy bus, seeded: a share of the answers lost or corrupted into a
// framing error, answers that start too early or after the answer window,
// and a gear that misses a share of the frames. Each switch shows in the
// chip's status as it should, in about its share, the same for one seed.
struct NoisyBus {
  const char* name;
  brenlink::ChipFaults faults;
  double missesFrames;
  double answered, noAnswer, framingError;  // expected shares
};

class NoisyBusShares : public ::testing::TestWithParam<NoisyBus> {};

TEST_P(NoisyBusShares, ShowAsTheirShareOfOutcomes) {
  constexpr int kTransfers = 2000;
  constexpr double kTolerance = 0.03;
  const auto outcomes = [&](std::uint64_t seed) {
    brenlink::ChipFaults faults = GetParam().faults;
    faults.seed = seed;
    brenlink::GearSettings settings;
    settings.shortAddress = 1;
    settings.missesFrames = GetParam().missesFrames;
    settings.randomSeed = seed;
    brenlink::InterfaceChip chip(0x20, {brenlink::ControlGear(settings)}, nullptr, "chip", faults);
    std::vector<int> seen;
    brenlink::Microseconds t = 0;
    for (int transfer = 0; transfer < kTransfers; ++transfer, t += 100000) {
      const std::uint8_t frame[] = {brenlink::kChipFrameRegister, 0x03, kQueryActualLevel};
      chip.Write(frame, 3, t);
      const std::uint8_t status = chip.Status(t + 90000);
      seen.push_back(status & (brenlink::kChipAnswerReady | brenlink::kChipNoAnswer | brenlink::kChipFramingError));
    }
    return seen;
  };
  for (const std::uint64_t seed : {1u, 2u, 3u}) {
    const std::vector<int> seen = outcomes(seed);
    EXPECT_EQ(outcomes(seed), seen) << "seed " << seed << " does not repeat";
    const auto share = [&](int bits) {
      return static_cast<double>(std::count(seen.begin(), seen.end(), bits)) / kTransfers;
    };
    EXPECT_NEAR(share(brenlink::kChipAnswerReady), GetParam().answered, kTolerance) << "seed " << seed;
    EXPECT_NEAR(share(brenlink::kChipNoAnswer), GetParam().noAnswer, kTolerance) << "seed " << seed;
    EXPECT_NEAR(share(brenlink::kChipNoAnswer | brenlink::kChipFramingError), GetParam().framingError, kTolerance)
        << "seed " << seed;
  }
}

brenlink::ChipFaults Noise(double lost, double corrupted, brenlink::Microseconds earliest = brenlink::kGearAnswerDelay,
                           brenlink::Microseconds latest = brenlink::kGearAnswerDelay) {
  brenlink::ChipFaults faults;
  faults.lostAnswers = lost;
  faults.corruptedAnswers = corrupted;
  faults.answerDelay = std::pair{earliest, latest};
  return faults;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, NoisyBusShares,
    ::testing::Values(NoisyBus{"Clean", Noise(0, 0), 0, 1, 0, 0},
                      NoisyBus{"TenPercentLost", Noise(0.1, 0), 0, 0.9, 0.1, 0},
                      NoisyBus{"TenPercentCorrupted", Noise(0, 0.1), 0, 0.9, 0, 0.1},
                      NoisyBus{"LostAndCorrupted", Noise(0.2, 0.2), 0, 0.64, 0.2, 0.16},
                      NoisyBus{"WithinTheWindows", Noise(0, 0, 5500, 12300), 0, 1, 0, 0},
                      NoisyBus{"AfterTheAnswerWindow", Noise(0, 0, 12500, 20000), 0, 0, 1, 0},
                      NoisyBus{"TooEarly", Noise(0, 0, 0, 2000), 0, 0, 0, 1},
                      NoisyBus{"AGearMissesFrames", Noise(0, 0), 0.1, 0.9, 0.1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quendal
