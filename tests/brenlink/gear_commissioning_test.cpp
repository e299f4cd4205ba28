// The control gear's side of commissioning: frames in (each at its own
// time), short address, answers and state out.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "control_gear.h"

namespace brenlink {
namespace {

// Each test plays the bus to a single ControlGear: it hands frames to Receive with a time it
// advances itself, and reads the answer as an optional byte, where empty means the gear stays
// silent. No chip, link or real clock takes part, so pair windows, the randomising time and the
// fifteen-minute limit are tested to the exact microsecond. Time must run forward from frame to
// frame, since the gear judges each frame by its distance from earlier ones. The search tests
// share CompareAfter, which brings a gear into the initialisation state and leaves the clock at
// its COMPARE.
constexpr Microseconds kMs = kMicrosecondsPerMillisecond;
constexpr Microseconds kFrameGap = 30 * kMs;  // one transfer after another

struct Heard {
  std::uint8_t address;
  std::uint8_t data;
  Microseconds gap = kFrameGap;  // since the frame before
};

// Frames of IEC 62386-102, spelt out here rather than taken from the
// console's code.
constexpr Heard kDtr0To9{0xA3, 0x13};           // DTR0 = 0AAA AAA1 for address 9
// Broadcast, because the gear under test starts without a short address. The new address comes
// from DTR0: 0x13 is 9 << 1 | 1.
constexpr Heard kSetShortAddress{0xFF, 0x80};   // broadcast SET SHORT ADDRESS
constexpr Heard kQueryControlGear{0x13, 0x91};  // short 9: QUERY CONTROL GEAR PRESENT

struct PairCase {
  const char* name;
  std::vector<Heard> frames;
  bool accepted;
};

class SendTwice : public ::testing::TestWithParam<PairCase> {};

TEST_P(SendTwice, TheGearTakesAConfigurationCommandOnlyAsAPair) {
  ControlGear gear(GearSettings{});
  Microseconds now = 0;
  // The gap is added before the frame is delivered, so it separates this frame from the one
  // before.
  for (const Heard& frame : GetParam().frames) {
    now += frame.gap;
    gear.Receive(frame.address, frame.data, now);
  }
  EXPECT_EQ(gear.ShortAddress().has_value(), GetParam().accepted);
  if (GetParam().accepted) {
    EXPECT_EQ(*gear.ShortAddress(), 9);
  }
}

// The pair window includes its bound: 100 ms passes, 101 ms fails. A frame between the two breaks
// the pair even when it is for other gear, such as 0x41, which is short address 32.
INSTANTIATE_TEST_SUITE_P(
    Pairs, SendTwice,
    ::testing::Values(
        PairCase{"TwiceInARow", {kDtr0To9, kSetShortAddress, kSetShortAddress}, true},
        PairCase{"Once", {kDtr0To9, kSetShortAddress}, false},
        PairCase{"AnotherFrameBetween", {kDtr0To9, kSetShortAddress, kQueryControlGear, kSetShortAddress}, false},
        PairCase{"AFrameToOtherGearBetween", {kDtr0To9, kSetShortAddress, {0x41, 0x05}, kSetShortAddress}, false},
        PairCase{"SecondTooLate", {kDtr0To9, kSetShortAddress, {0xFF, 0x80, 101 * kMs}}, false},
        PairCase{"SecondJustInTime", {kDtr0To9, kSetShortAddress, {0xFF, 0x80, 100 * kMs}}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// INITIALISE (gear without short address), RANDOMISE, both twice; the search
// address set to `search`; COMPARE `wait` after RANDOMISE.
std::optional<std::uint8_t> CompareAfter(ControlGear& gear, Microseconds& now, std::uint32_t search,
                                         Microseconds wait) {
  for (const Heard& frame : std::vector<Heard>{{0xA5, 0xFF}, {0xA5, 0xFF}, {0xA7, 0x00}, {0xA7, 0x00}}) {
    now += kFrameGap;
    gear.Receive(frame.address, frame.data, now);
  }
  // High, middle and low byte, 1 microsecond apart, so that `wait` counts almost exactly from the
  // second RANDOMISE: 50 ms gives 50.003 ms.
  gear.Receive(0xB1, static_cast<std::uint8_t>(search >> 16), now += 1);
  gear.Receive(0xB3, static_cast<std::uint8_t>(search >> 8), now += 1);
  gear.Receive(0xB5, static_cast<std::uint8_t>(search), now += 1);
  now += wait;
  return gear.Receive(0xA9, 0x00, now);
}

TEST(GearSearch, ComparesOnlyOnceRandomiseIsOverAndOnlyWithinTheWindow) {
  GearSettings settings;
  settings.fixedRandomAddress = 0x123456;
  ControlGear gear(settings);
  Microseconds now = 0;
  // 0xFFFFFF lies at or above every 24-bit random address, so silence here can't come from the
  // comparison itself.
  EXPECT_FALSE(CompareAfter(gear, now, 0xFFFFFF, 50 * kMs).has_value()) << "still randomising";
  EXPECT_EQ(gear.Receive(0xA9, 0x00, now += 60 * kMs), kYes);
  EXPECT_EQ(gear.RandomAddress(), 0x123456u);
  // Below its random address: NO.
  gear.Receive(0xB1, 0x12, now += kFrameGap);
  gear.Receive(0xB3, 0x34, now += kFrameGap);
  // The search address is now 0x123455, one below the gear's own 0x123456.
  gear.Receive(0xB5, 0x55, now += kFrameGap);
  EXPECT_FALSE(gear.Receive(0xA9, 0x00, now += kFrameGap).has_value());
  // Exactly at it: YES; then PROGRAM SHORT ADDRESS, VERIFY and QUERY SHORT ADDRESS reach it.
  gear.Receive(0xB5, 0x56, now += kFrameGap);
  // Just the low byte was sent again; the gear keeps the other two from before.
  EXPECT_EQ(gear.Receive(0xA9, 0x00, now += kFrameGap), kYes);
  gear.Receive(0xB7, 0x0B, now += kFrameGap);  // program short address 5
  EXPECT_EQ(gear.ShortAddress(), 5);
  EXPECT_EQ(gear.Receive(0xB9, 0x0B, now += kFrameGap), kYes);
  // 0x0D is short address 6 (6 << 1 | 1), so a gear at 5 stays silent.
  EXPECT_FALSE(gear.Receive(0xB9, 0x0D, now += kFrameGap).has_value());
  // The answer has the form of an address byte, 0x0B, not the bare number 5.
  EXPECT_EQ(gear.Receive(0xBB, 0x00, now += kFrameGap), 0x0B);
  // Withdrawn: no longer compares, still verifies.
  gear.Receive(0xAB, 0x00, now += kFrameGap);
  EXPECT_FALSE(gear.Receive(0xA9, 0x00, now += kFrameGap).has_value());
  EXPECT_EQ(gear.Receive(0xB9, 0x0B, now += kFrameGap), kYes);
  // TERMINATE: deaf to all of it.
  gear.Receive(0xA1, 0x00, now += kFrameGap);
  EXPECT_FALSE(gear.Receive(0xB9, 0x0B, now += kFrameGap).has_value());
}

TEST(GearSearch, TheInitialisationStateEndsAfterFifteenMinutes) {
  ControlGear gear(GearSettings{});
  Microseconds now = 0;
  ASSERT_EQ(CompareAfter(gear, now, 0xFFFFFF, 100 * kMs), kYes);
  // This COMPARE must not restart the timer: 14 minutes and then 61 seconds make 15:01 since
  // INITIALISE, past the limit.
  EXPECT_EQ(gear.Receive(0xA9, 0x00, now += 14 * 60 * 1000 * kMs), kYes);
  EXPECT_FALSE(gear.Receive(0xA9, 0x00, now += 61 * 1000 * kMs).has_value());
}

TEST(GearSearch, SeededGearDrawTheSameAddressesOnEveryRunAndDifferByPlace) {
  auto draw = [](std::uint64_t place) {
    GearSettings settings;
    settings.randomSeed = 1;
    ControlGear gear(settings);
    gear.MixIntoSeed(place);
    Microseconds now = 0;
    // The answer is dropped; the call is here to let RANDOMISE finish before the address is read.
    // The place has to be mixed in before that, as the seed decides the draw.
    CompareAfter(gear, now, 0xFFFFFF, 100 * kMs);
    return gear.RandomAddress();
  };
  EXPECT_EQ(draw(3), draw(3));
  EXPECT_NE(draw(3), draw(4));
  EXPECT_LE(draw(3), 0xFFFFFFu);
}

TEST(GearConfiguration, ResetClearsGroupsAndLeavesTheGearDeafForAWhile) {
  GearSettings settings;
  settings.shortAddress = 9;
  settings.groups = 0x0005;
  settings.actualLevel = 100;
  ControlGear gear(settings);
  Microseconds now = 0;
  gear.Receive(0x13, 0x20, now += kFrameGap);  // RESET, twice
  gear.Receive(0x13, 0x20, now += kFrameGap);
  EXPECT_FALSE(gear.Receive(0x13, 0xC0, now += 100 * kMs).has_value()) << "deaf after RESET";
  // 400 ms after the second RESET the gear hears again. Groups 0 to 7 read 0x00, where 0x0005
  // would have given 0x05.
  EXPECT_EQ(gear.Receive(0x13, 0xC0, now += 300 * kMs), 0x00);
  EXPECT_EQ(gear.Receive(0x13, 0xA0, now += kFrameGap), 254);
  EXPECT_EQ(gear.ShortAddress(), 9) << "RESET keeps the short address";
}

TEST(GearConfiguration, IdentifyDeviceShowsForTenSecondsOnNewerGearOnly) {
  GearSettings settings;
  settings.shortAddress = 9;
  ControlGear newer(settings);
  settings.version = 4;  // 1.0
  ControlGear older(settings);
  for (ControlGear* gear : {&newer, &older}) {
    gear->Receive(0x13, 0x25, kFrameGap);
    gear->Receive(0x13, 0x25, 2 * kFrameGap);
  }
  EXPECT_TRUE(newer.Identifying(3 * kFrameGap));
  // The ten seconds run from the second frame of the pair, and at exactly ten seconds the gear has
  // stopped.
  EXPECT_FALSE(newer.Identifying(2 * kFrameGap + 10000 * kMs));
  EXPECT_FALSE(older.Identifying(3 * kFrameGap));
  // A level command ends it at once.
  newer.Receive(0x12, 100, 4 * kFrameGap);
  // At 150 ms the ten seconds are far from over, so it is the level command (0x12, short 9 with
  // the low bit clear) that ended it.
  EXPECT_FALSE(newer.Identifying(5 * kFrameGap));
}

TEST(GearQueries, SeveralDeviceTypesAreListedOneByOne) {
  GearSettings settings;
  settings.shortAddress = 9;
  settings.deviceTypes = {6, 8};
  ControlGear gear(settings);
  std::vector<std::optional<std::uint8_t>> answers;
  Microseconds now = 0;
  // 0x99 answers 0xFF for "more than one type" and starts the list; each 0xA7 then gives the next
  // type, and 0xFE says that none is left. The order of the four frames therefore matters.
  for (std::uint8_t opcode : {0x99, 0xA7, 0xA7, 0xA7}) answers.push_back(gear.Receive(0x13, opcode, now += kFrameGap));
  EXPECT_EQ(answers, (std::vector<std::optional<std::uint8_t>>{0xFF, 6, 8, 0xFE}));
}

}  // namespace
}  // namespace brenlink
