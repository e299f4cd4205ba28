// The control gear on its own: frames in, levels and answers out.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "control_gear.h"

namespace brenlink {
namespace {

// Drives a ControlGear with two-byte frames and checks what comes back: the optional answer from
// Receive, the level from ActualLevel and the bits of StatusByte. Gear() builds the settings that
// most tests start from, and two tables run many cases through one body each, first for levels and
// then for queries. Time is an argument in microseconds, so fades are tested without waiting, and
// each test passes times that never go backwards. The last test needs no gear, as it checks only
// the text DescribeForwardFrame gives for a frame.
struct Frame {
  std::uint8_t address;
  std::uint8_t data;
};

GearSettings Gear(std::uint8_t level) {
  GearSettings settings;
  settings.shortAddress = 3;
  // Group n is bit n of the mask. Bit 2 answers to address byte 0x80 + 2 * 2 = 0x84, so 0x86,
  // group 3, must leave this gear alone.
  settings.groups = 1u << 2;
  settings.actualLevel = level;
  settings.minLevel = 50;
  settings.maxLevel = 200;
  // Scenes 0, 2 and 4 cover a level in range, off, and a level above the maximum. Scene 1 must
  // stay unset: one case recalls it and expects no change, and a query for it expects 0xFF.
  settings.scenes[0] = 77;
  // 0 lies below the minimum of 50 but means off, so recalling it gives 0 and no limit error,
  // where a level of 10 would be held at 50 with one.
  settings.scenes[2] = 0;
  settings.scenes[4] = 240;
  return settings;
}

struct LevelCase {
  // Becomes part of the test's name, so it must be unique in its table and hold only letters,
  // digits and underscores.
  const char* name;
  std::uint8_t startLevel;
  std::vector<Frame> frames;
  int level;
  // The bit as it stands after the last frame: 230 followed by 120 ends with false, though the
  // first frame raised it.
  bool limitError;
};

class GearLevel : public ::testing::TestWithParam<LevelCase> {};

TEST_P(GearLevel, FramesLeaveTheLevel) {
  const LevelCase& c = GetParam();
  ControlGear gear(Gear(c.startLevel));
  Microseconds now = 1000;
  for (const Frame& frame : c.frames) {
    EXPECT_FALSE(gear.Receive(frame.address, frame.data, now).has_value()) << "a command answered";
    // Frames are 50 ms apart and the level is read 50 ms after the last one, so these cases need
    // changes that are complete by then.
    now += 50000;
  }
  EXPECT_EQ(gear.ActualLevel(now), c.level);
  EXPECT_EQ((gear.StatusByte(now) & kGearStatusLimitError) != 0, c.limitError);
}

// Short address 3 is the address byte 0x06 (level) / 0x07 (command);
// group 2 is 0x84 / 0x85; broadcast 0xFE / 0xFF.
INSTANTIATE_TEST_SUITE_P(
    Commands, GearLevel,
    ::testing::Values(
        LevelCase{"DirectLevel", 100, {{0x06, 120}}, 120, false},
        LevelCase{"DirectLevelNoChange", 100, {{0x06, 255}}, 100, false},
        LevelCase{"DirectLevelZeroSwitchesOff", 100, {{0x06, 0}}, 0, false},
        LevelCase{"DirectLevelAboveMaximumIsHeld", 100, {{0x06, 230}}, 200, true},
        LevelCase{"DirectLevelBelowMinimumIsHeld", 100, {{0x06, 10}}, 50, true},
        LevelCase{"LimitErrorClearsOnALevelInRange", 100, {{0x06, 230}, {0x06, 120}}, 120, false},
        LevelCase{"Off", 100, {{0x07, 0x00}}, 0, false},
        LevelCase{"RecallMax", 100, {{0x07, 0x05}}, 200, false},
        LevelCase{"RecallMinSwitchesOn", 0, {{0x07, 0x06}}, 50, false},
        LevelCase{"StepUp", 100, {{0x07, 0x03}}, 101, false},
        LevelCase{"StepUpStopsAtMaximum", 200, {{0x07, 0x03}}, 200, false},
        LevelCase{"StepUpLeavesOffOff", 0, {{0x07, 0x03}}, 0, false},
        LevelCase{"StepDownStopsAtMinimum", 50, {{0x07, 0x04}}, 50, false},
        LevelCase{"StepDownAndOffAtMinimum", 50, {{0x07, 0x07}}, 0, false},
        LevelCase{"StepDownAndOffAboveMinimum", 60, {{0x07, 0x07}}, 59, false},
        LevelCase{"OnAndStepUpFromOff", 0, {{0x07, 0x08}}, 50, false},
        LevelCase{"OnAndStepUpWhenOn", 60, {{0x07, 0x08}}, 61, false},
        LevelCase{"UpLeavesOffOff", 0, {{0x07, 0x01}}, 0, false},
        LevelCase{"GoToScene0", 100, {{0x07, 0x10}}, 77, false},
        LevelCase{"GoToSceneAboveMaximumIsHeld", 100, {{0x07, 0x14}}, 200, true},
        LevelCase{"GoToSceneZeroSwitchesOff", 100, {{0x07, 0x12}}, 0, false},
        LevelCase{"GoToUnsetSceneChangesNothing", 100, {{0x07, 0x11}}, 100, false},
        LevelCase{"GroupOfTheGear", 100, {{0x84, 150}}, 150, false},
        LevelCase{"OtherGroup", 100, {{0x86, 150}}, 100, false},
        LevelCase{"OtherShortAddress", 100, {{0x08, 150}}, 100, false},
        LevelCase{"Broadcast", 100, {{0xFE, 150}}, 150, false},
        LevelCase{"BroadcastUnaddressedSkipsAddressedGear", 100, {{0xFC, 150}}, 100, false},
        LevelCase{"SpecialCommandIsNoGroupCommand", 100, {{0xA3, 150}}, 100, false}),
    [](const auto& info) { return info.param.name; });

struct QueryCase {
  const char* name;
  std::uint8_t opcode;
  // No value means the gear stays silent, which is also how it says no; an answer of 0 would be
  // something else.
  std::optional<std::uint8_t> answer;
};

class GearQuery : public ::testing::TestWithParam<QueryCase> {};

TEST_P(GearQuery, Answers) {
  GearSettings settings = Gear(100);
  // Bits 2 and 9 put one group in each half of the mask: the low byte reads 0x04, and bit 9 reads
  // as bit 1 of the high byte, 0x02.
  settings.groups = (1u << 2) | (1u << 9);
  settings.physicalMinimum = 20;
  // Time and rate differ so that a swap would show: they share one answer, time in the high four
  // bits, giving 0x35.
  settings.fadeTime = 3;
  settings.fadeRate = 5;
  // The failed lamp makes the lamp-on query silent, while the level query still answers 100.
  settings.lampFailure = true;
  settings.powerOnLevel = 180;
  ControlGear gear(settings);
  // Here 0xA3 is the address byte and loads a register; as the opcode after 0x07 it asks for the
  // power-on level. Three different values show that each query reads its own register.
  gear.Receive(0xA3, 0x42, 0);  // DTR0
  gear.Receive(0xC3, 0x43, 0);  // DTR1
  gear.Receive(0xC5, 0x44, 0);  // DTR2
  EXPECT_EQ(gear.Receive(0x07, GetParam().opcode, 0), GetParam().answer);
}

constexpr std::optional<std::uint8_t> kNo = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Queries, GearQuery,
    ::testing::Values(
        // lamp failure, power failure; not on (failed lamp), no limit error
        QueryCase{"Status", 0x90, 0x82}, QueryCase{"ControlGear", 0x91, 0xFF},
        QueryCase{"LampFailure", 0x92, 0xFF}, QueryCase{"LampPowerOn", 0x93, kNo},
        QueryCase{"LimitError", 0x94, kNo}, QueryCase{"ResetState", 0x95, kNo},
        QueryCase{"MissingShortAddress", 0x96, kNo}, QueryCase{"VersionNumber", 0x97, 8},
        QueryCase{"Dtr0", 0x98, 0x42}, QueryCase{"DeviceType", 0x99, 6},
        QueryCase{"PhysicalMinimum", 0x9A, 20}, QueryCase{"PowerFailure", 0x9B, 0xFF},
        QueryCase{"Dtr1", 0x9C, 0x43}, QueryCase{"Dtr2", 0x9D, 0x44}, QueryCase{"Opcode9E", 0x9E, kNo},
        QueryCase{"ActualLevel", 0xA0, 100}, QueryCase{"MaxLevel", 0xA1, 200}, QueryCase{"MinLevel", 0xA2, 50},
        QueryCase{"PowerOnLevel", 0xA3, 180}, QueryCase{"SystemFailureLevel", 0xA4, 254},
        QueryCase{"FadeTimeRate", 0xA5, 0x35}, QueryCase{"OpcodeA6", 0xA6, kNo},
        QueryCase{"SceneLevel0", 0xB0, 77}, QueryCase{"SceneLevelUnset", 0xB1, 0xFF},
        QueryCase{"SceneLevel15", 0xBF, 0xFF}, QueryCase{"Groups0To7", 0xC0, 0x04},
        QueryCase{"Groups8To15", 0xC1, 0x02}, QueryCase{"RandomAddressHAtItsResetValue", 0xC2, 0xFF},
        QueryCase{"OpcodeC6", 0xC6, kNo}),
    [](const auto& info) { return info.param.name; });

TEST(Gear, ResetValuesShowAsResetStateUntilChanged) {
  GearSettings settings;
  settings.shortAddress = 0;
  ControlGear gear(settings);
  EXPECT_EQ(gear.Receive(0x01, 0x95, 0), kYes);
  EXPECT_EQ(gear.Receive(0x01, 0x90, 0), kGearStatusLampOn | kGearStatusResetState | kGearStatusPowerFailure);
  // Clears both the reset state and the power failure, so the queries that expect them set have to
  // come first.
  gear.Receive(0x00, 100, 0);
  EXPECT_EQ(gear.Receive(0x01, 0x95, 0), std::nullopt);
  // An arc power command clears the power failure.
  EXPECT_EQ(gear.Receive(0x01, 0x9B, 0), std::nullopt);
}

TEST(Gear, GearWithoutShortAddressHearsOnlyBroadcasts) {
  GearSettings settings;
  ControlGear gear(settings);
  // 0xFD is the command form of 0xFC, the broadcast that gear with a short address ignores. The
  // next frame asks the same of short address 0 and gets silence.
  EXPECT_EQ(gear.Receive(0xFD, 0x96, 0), kYes);
  EXPECT_EQ(gear.Receive(0x01, 0x96, 0), std::nullopt);
  gear.Receive(0xFE, 30, 0);
  EXPECT_EQ(gear.ActualLevel(0), 30);
}

TEST(Gear, DirectLevelFadesOverTheFadeTime) {
  GearSettings settings = Gear(100);
  settings.fadeTime = 4;  // 0.5 s * sqrt(2^4) = 2 s
  ControlGear gear(settings);
  // Every time below is reckoned from this 2 s, so the test stops here if the duration differs.
  ASSERT_EQ(FadeTimeDuration(4), 2000000u);
  gear.Receive(0x06, 200, 0);
  EXPECT_EQ(gear.ActualLevel(1000000), 150);
  EXPECT_TRUE(gear.StatusByte(1000000) & kGearStatusFadeRunning);
  EXPECT_EQ(gear.ActualLevel(2000000), 200);
  EXPECT_FALSE(gear.StatusByte(2000000) & kGearStatusFadeRunning);
  // Fading to 0 goes down to the minimum, then off at the end.
  gear.Receive(0x06, 0, 2000000);
  // Halfway from 200 to the minimum of 50 is 125; a fade aimed straight at 0 would read 100 here.
  EXPECT_EQ(gear.ActualLevel(3000000), 125);
  EXPECT_EQ(gear.ActualLevel(4000000), 0);
  // 255 stops a running fade where it stands.
  gear.Receive(0x06, 200, 4000000);  // from off: ignites at the minimum, 50
  // One second into the fade from 50 to 200 the level is 125. The check at 9 s lies well past the
  // fade's planned end at 6 s, so a fade still running would read 200.
  gear.Receive(0x06, 255, 5000000);
  EXPECT_EQ(gear.ActualLevel(9000000), 125);
}

TEST(Gear, UpFadesTwoHundredMillisecondsAtTheFadeRate) {
  ControlGear gear(Gear(100));  // rate 7: 506 / sqrt(2^7) = 44.7 steps/s, 8 steps in 200 ms
  gear.Receive(0x07, 0x01, 0);
  // Read 100 ms after the 200 ms are over: a fade that did not end by itself would have gone about
  // 13 steps, to 113.
  EXPECT_EQ(gear.ActualLevel(300000), 108);
  gear.Receive(0x07, 0x02, 300000);
  EXPECT_EQ(gear.ActualLevel(600000), 100);
}

TEST(Gear, DescribesFrames) {
  EXPECT_EQ(DescribeForwardFrame(0xFF, 0x05), "broadcast, recall max level");
  EXPECT_EQ(DescribeForwardFrame(0x0B, 0xA0), "short 5, query actual level");
  // An even address byte makes the data a level, so 0x80 reads as 128 and not as an opcode; 0x86
  // is 0x80 + 2 * 3, group 3.
  EXPECT_EQ(DescribeForwardFrame(0x86, 0x80), "group 3, direct arc power 128");
  EXPECT_EQ(DescribeForwardFrame(0x15, 0x10), "short 10, go to scene 0");
  EXPECT_EQ(DescribeForwardFrame(0xA3, 0x07), "set DTR0 to 7");
}

}  // namespace
}  // namespace brenlink
