// Emergency gear (device type 1) frame by frame with the standard's raw
// numbers, on a virtual clock moved on by hand: the battery, the tests and
// their failures, the modes, the schedule and the time scale.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <tuple>

#include "brenlink_sim.h"
#include "control_gear.h"
#include "gear_state.h"
#include "installation.h"

namespace brenlink {
namespace {

// The address byte is the short address shifted left by one, with the lowest bit set for a
// command: 5 * 2 + 1 = 0x0B. With that bit clear, 0x0A, the data byte is a light level instead,
// which the time scale test uses to start a fade.
constexpr std::uint8_t kShort5 = 0x0B;  // 0000 1011: short address 5, command
// These stand where an address would, so the second byte of the frame is the value itself: the
// content for a data register, or the device type for the enable.
constexpr std::uint8_t kDtr0 = 0xA3, kDtr1 = 0xC3, kEnable = 0xC1;
// Ordinary commands, not device type 1 ones, so the tests send them with Send and without the
// enable that Ask puts in front.
constexpr std::uint8_t kQueryContentDtr1 = 0x9C, kQueryDeviceType = 0x99, kQueryNextDeviceType = 0xA7;

// Device type 1 opcodes.
constexpr std::uint8_t kRest = 0xE0, kInhibit = 0xE1, kReLight = 0xE2, kStartFunction = 0xE3,
                       kStartDuration = 0xE4, kStopTest = 0xE5, kResetFunctionDone = 0xE6,
                       kResetDurationDone = 0xE7, kResetLampTime = 0xE8, kStoreLevel = 0xE9, kDelayHigh = 0xEA,
                       kDelayLow = 0xEB, kFunctionInterval = 0xEC, kDurationInterval = 0xED,
                       kExecutionTimeout = 0xEE, kProlong = 0xEF, kStartIdentification = 0xF0,
                       kBatteryCharge = 0xF1, kTestTiming = 0xF2, kDurationResult = 0xF3,
                       kLampEmergencyTime = 0xF4, kLampTotalTime = 0xF5, kLevel = 0xF6, kMinLevel = 0xF7,
                       kMaxLevel = 0xF8, kRatedDuration = 0xF9, kMode = 0xFA, kFeatures = 0xFB,
                       kFailure = 0xFC, kStatus = 0xFD, kPerformDtrFunction = 0xFE, kExtendedVersion = 0xFF;
// Answer bits.
constexpr std::uint8_t kModeRest = 0x01, kModeNormal = 0x02, kModeEmergency = 0x04, kModeExtended = 0x08,
                       kModeFunction = 0x10, kModeDuration = 0x20;
// The answer combines a cause with the test that met it, so the checks below OR two bits: a
// battery that runs out during a duration test gives 0x02 | 0x80. The two delay bits stand alone,
// as they report a late test and not a failed one.
constexpr std::uint8_t kFailCircuit = 0x01, kFailBatteryDuration = 0x02, kFailBattery = 0x04, kFailLamp = 0x08,
                       kFailFunctionDelay = 0x10, kFailDurationDelay = 0x20, kFailFunction = 0x40,
                       kFailDuration = 0x80;
// Some checks compare the whole status byte and others mask one bit. The charge bit is the usual
// reason to mask: it is set on a fresh gear, goes out once the battery has been used and comes
// back by itself as the battery recharges.
constexpr std::uint8_t kInhibited = 0x01, kFunctionDone = 0x02, kDurationDone = 0x04, kFull = 0x08,
                       kFunctionPending = 0x10, kDurationPending = 0x20, kIdentifying = 0x40;

constexpr Microseconds kMs = 1000;
constexpr Microseconds kSecond = 1000 * kMs;
constexpr Microseconds kMinute = 60 * kSecond;
constexpr Microseconds kHour = 60 * kMinute;
constexpr Microseconds kDay = 24 * kHour;
// Each frame moves the clock by this much, so Ask costs 50 ms. The two opcodes of Twice lie 50 ms
// apart, inside the 100 ms allowed for a pair; a gap of 50 ms or more here would make each Twice
// fail.
constexpr Microseconds kFrameGap = 25 * kMs;

// One gear with its own clock. No timer runs: the gear learns the time only from the value handed
// over with each frame, so whatever falls due during a Wait shows at the next query. A new Bus
// starts again at 1000 microseconds, whatever the others have reached.
struct Bus {
  ControlGear gear;
  Microseconds now = 1000;
  explicit Bus(const GearSettings& settings) : gear(settings) {}
  std::optional<std::uint8_t> Send(std::uint8_t address, std::uint8_t data) {
    // The clock moves before the frame is delivered, so no two frames carry the same time. Tests
    // that wait exactly up to a limit count on these milliseconds to get just past it.
    now += kFrameGap;
    return gear.Receive(address, data, now);
  }
  // ENABLE DEVICE TYPE 1 before each frame, as the console sends them.
  std::optional<std::uint8_t> Ask(std::uint8_t opcode) {
    // The same opcodes mean other things to other device types, so a gear answers them only after
    // the matching enable. Leaving it out gives no answer, which would look like a gear without
    // emergency functions.
    Send(kEnable, 1);
    return Send(kShort5, opcode);
  }
  // On the wire this is enable, opcode, enable, opcode. The enable between the halves does not
  // break the pair, although another frame, such as one that loads a data register, does. The
  // answers are dropped, so the effect has to be read with a query afterwards.
  void Twice(std::uint8_t opcode) {
    Ask(opcode);
    Ask(opcode);
  }
  void Store(std::uint8_t opcode, std::uint8_t value) {
    // The value has to be loaded ahead of the pair and not between its halves, where it would
    // break the pair and nothing would be stored.
    Send(kDtr0, value);
    Twice(opcode);
  }
  std::optional<std::uint8_t> Timing(std::uint8_t selector) {
    // The selector replaces whatever the register held, so a value meant for a store has to be
    // used up before a timing is read.
    Send(kDtr0, selector);
    return Ask(kTestTiming);
  }
  void Wait(Microseconds span) { now += span; }
};

// Describes a gear of device type 1 alone at short address 5, the address the frames above use.
// Called without an argument it gives the defaults that many tests count on: a full battery of 200
// minutes, 180 minutes rated duration, a function test each 7 days and a duration test each 52
// weeks.
GearSettings Emergency(EmergencySettings emergency = {}) {
  GearSettings settings;
  settings.shortAddress = 5;
  settings.deviceTypes = {kDeviceTypeEmergency};
  settings.emergency = emergency;
  return settings;
}

// --- Framing: ENABLE DEVICE TYPE 1, the send-twice rule, the device types ---

TEST(EmergencyFrames, OnlyComeAfterEnableDeviceType1) {
  Bus bus(Emergency());
  EXPECT_EQ(bus.Send(kShort5, kMode), std::nullopt);
  bus.Send(kEnable, 8);
  EXPECT_EQ(bus.Send(kShort5, kMode), std::nullopt);
  EXPECT_EQ(bus.Ask(kMode), kModeNormal);
  EXPECT_EQ(bus.Ask(kExtendedVersion), 1);
  // A plain LED gear does not answer device type 1 at all.
  GearSettings plain = Emergency();
  // The device type and the emergency description go together, so both are taken away to get a
  // plain gear; a description without device type 1 is refused when an installation is parsed.
  plain.deviceTypes = {6};
  plain.emergency.reset();
  Bus led(plain);
  EXPECT_EQ(led.Ask(kMode), std::nullopt);
  EXPECT_EQ(led.Ask(kExtendedVersion), std::nullopt);
}

// Tries three ways to spoil a pair: a query after the first half, a register load between the
// halves, and a gap that is too long. The mode query after each try is itself a frame in between,
// so a leftover half cannot join up with the next try.
TEST(EmergencyFrames, ASingleStartDoesNothingAndAFrameBetweenBreaksThePair) {
  Bus bus(Emergency());
  bus.Ask(kStartDuration);
  EXPECT_EQ(bus.Ask(kMode), kModeNormal);
  // Compares the whole byte: only the charge bit is set, so the single start has neither left a
  // test pending nor used the battery.
  EXPECT_EQ(bus.Ask(kStatus), kFull);
  bus.Ask(kStartDuration);
  bus.Send(kDtr0, 0);
  bus.Ask(kStartDuration);
  EXPECT_EQ(bus.Ask(kMode), kModeNormal);
  // The second half comes too late (more than 100 ms after the first).
  bus.Ask(kStartDuration);
  // With the 50 ms of the next Ask the second opcode comes 200 ms after the first, twice the time
  // allowed.
  bus.Wait(150 * kMs);
  bus.Ask(kStartDuration);
  EXPECT_EQ(bus.Ask(kMode), kModeNormal);
}

TEST(EmergencyFrames, APairIsTakenWithTheEnableOnceOrBeforeEachFrame) {
  Bus each(Emergency());
  each.Twice(kStartFunction);
  EXPECT_EQ(each.Ask(kMode), kModeFunction);
  Bus once(Emergency());
  // Here one enable covers both halves, which follow each other directly 25 ms apart. The gear has
  // to take this form as well as the one with an enable before each half.
  once.Send(kEnable, 1);
  once.Send(kShort5, kStartFunction);
  once.Send(kShort5, kStartFunction);
  EXPECT_EQ(once.Ask(kMode), kModeFunction);
  // The halves must both be meant for device type 1.
  Bus mixed(Emergency());
  // Both opcode bytes are the same and in time, and only the enabled type differs. The gear
  // therefore has to remember the type along with the first half, and not the opcode alone.
  mixed.Send(kEnable, 8);
  mixed.Send(kShort5, kStartFunction);
  mixed.Ask(kStartFunction);
  EXPECT_EQ(mixed.Ask(kMode), kModeNormal);
}

TEST(EmergencyFrames, QueryDeviceTypeNamesType1) {
  Bus alone(Emergency());
  EXPECT_EQ(alone.Send(kShort5, kQueryDeviceType), 1);
  GearSettings both = Emergency();
  both.deviceTypes = {1, 6};
  Bus bus(both);
  // With one device type the answer is the type itself. With several it is 0xFF, and the types are
  // then fetched one at a time in rising order until 0xFE ends the list: 1, 6, 0xFE.
  EXPECT_EQ(bus.Send(kShort5, kQueryDeviceType), 0xFF);
  EXPECT_EQ(bus.Send(kShort5, kQueryNextDeviceType), 1);
  EXPECT_EQ(bus.Send(kShort5, kQueryNextDeviceType), 6);
  EXPECT_EQ(bus.Send(kShort5, kQueryNextDeviceType), 0xFE);
  EXPECT_EQ(bus.Ask(kMode), kModeNormal);
}

// --- Queries and settings ---

struct QueryCase {
  const char* name;
  std::uint8_t opcode;
  std::uint8_t answer;
};

class FreshGearAnswers : public ::testing::TestWithParam<QueryCase> {};

// Each description value is chosen to show a conversion. 60 minutes in units of two give 30, 300
// lamp hours stop at 255, and 9 hours in units of four round up to 3. The timing query reads
// selector 0, as nothing has loaded the register: 7 days * 96 quarter hours = 672, whose high byte
// is 2.
TEST_P(FreshGearAnswers, AsItsDescriptionSays) {
  EmergencySettings emergency;
  emergency.ratedDurationMinutes = 60;
  // Half of the full charge of 254, which is why the expected status is 0 instead of the charge
  // bit.
  emergency.batteryCharge = 127;
  emergency.emergencyMinLevel = 40;
  emergency.emergencyMaxLevel = 240;
  emergency.emergencyLevel = 200;
  emergency.lampEmergencyHours = 300;
  emergency.lampTotalOperationHours = 9;
  Bus bus(Emergency(emergency));
  EXPECT_EQ(bus.Ask(GetParam().opcode), GetParam().answer);
}

// The last argument turns the name of a case into part of the test's name, so names must be unique
// and made of letters and digits, without spaces or hyphens.
INSTANTIATE_TEST_SUITE_P(
    Emergency, FreshGearAnswers,
    ::testing::Values(QueryCase{"BatteryCharge", kBatteryCharge, 127},
                      QueryCase{"DurationTestResultBeforeAnyTest", kDurationResult, 0},
                      QueryCase{"LampEmergencyTimeSaturates", kLampEmergencyTime, 255},
                      QueryCase{"LampTotalTimeCountsEachStartedFourHours", kLampTotalTime, 3},
                      QueryCase{"EmergencyLevel", kLevel, 200}, QueryCase{"EmergencyMinLevel", kMinLevel, 40},
                      QueryCase{"EmergencyMaxLevel", kMaxLevel, 240},
                      QueryCase{"RatedDurationInTwoMinuteUnits", kRatedDuration, 30},
                      QueryCase{"ModeNormal", kMode, kModeNormal},
                      QueryCase{"FeaturesIntegralAutoTestAdjustable", kFeatures, 0x19},
                      QueryCase{"FailureStatus", kFailure, 0},
                      QueryCase{"StatusNotFullyCharged", kStatus, 0},
                      QueryCase{"ExtendedVersion", kExtendedVersion, 1},
                      QueryCase{"TestTimingWithDtr0At0IsTheNextFunctionTestsHighByte", kTestTiming, 672 >> 8}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EmergencyQueries, RatedDurationAndResultSaturateAt510Minutes) {
  EmergencySettings emergency;
  emergency.ratedDurationMinutes = 600;
  // The battery has to outlast the 600 rated minutes, or the test would fail on duration and the
  // failure status would not be 0. The result of 600 minutes would be 300 units and is held at
  // 255, as is the rated duration.
  emergency.batteryMinutes = 700;
  Bus bus(Emergency(emergency));
  EXPECT_EQ(bus.Ask(kRatedDuration), 255);
  bus.Twice(kStartDuration);
  bus.Wait(600 * kMinute);
  EXPECT_EQ(bus.Ask(kDurationResult), 255);
  EXPECT_EQ(bus.Ask(kFailure), 0);
}

// One value stored and read back. With twice false the store is sent once, and readBack is then
// the value from before, either the level set up in the test or a default such as the interval of
// 7 days.
struct StoreCase {
  const char* name;
  std::uint8_t opcode;
  std::uint8_t value;
  bool twice;
  std::uint8_t queryOpcode;
  // Used only when queryOpcode is the timing query; the level cases leave it 0 and it is ignored.
  std::uint8_t selector;  // for QUERY TEST TIMING
  std::uint8_t readBack;
};

class EmergencyStore : public ::testing::TestWithParam<StoreCase> {};

TEST_P(EmergencyStore, TakesDtr0WhenHeardTwice) {
  const StoreCase& c = GetParam();
  EmergencySettings emergency;
  emergency.emergencyMinLevel = 40;
  emergency.emergencyMaxLevel = 240;
  // Set apart from the 100 that is stored, so that a store heard only once can be told from one
  // that was taken.
  emergency.emergencyLevel = 240;
  Bus bus(Emergency(emergency));
  bus.Send(kDtr0, c.value);
  if (c.twice) {
    bus.Twice(c.opcode);
  } else {
    bus.Ask(c.opcode);
  }
  // Reading a timing loads the selector into the same register that carried the stored value, so
  // this must come after the store is complete.
  if (c.queryOpcode == kTestTiming) {
    EXPECT_EQ(bus.Timing(c.selector), c.readBack);
  } else {
    EXPECT_EQ(bus.Ask(c.queryOpcode), c.readBack);
  }
}

// Levels and intervals treat a value out of range differently. A level is moved to the nearest
// limit, 10 to 40 and 250 to 240, except 255, which is kept as it is. A duration interval of 98 is
// not cut to 97 but ignored, so the old 52 stays.
INSTANTIATE_TEST_SUITE_P(
    Emergency, EmergencyStore,
    ::testing::Values(StoreCase{"EmergencyLevel", kStoreLevel, 100, true, kLevel, 0, 100},
                      StoreCase{"EmergencyLevelOnceIsIgnored", kStoreLevel, 100, false, kLevel, 0, 240},
                      StoreCase{"EmergencyLevelBelowMinIsMin", kStoreLevel, 10, true, kLevel, 0, 40},
                      StoreCase{"EmergencyLevelAboveMaxIsMax", kStoreLevel, 250, true, kLevel, 0, 240},
                      StoreCase{"EmergencyLevelMask", kStoreLevel, 255, true, kLevel, 0, 255},
                      StoreCase{"FunctionTestInterval", kFunctionInterval, 14, true, kTestTiming, 4, 14},
                      StoreCase{"FunctionTestIntervalOnceIsIgnored", kFunctionInterval, 14, false, kTestTiming, 4, 7},
                      StoreCase{"DurationTestInterval", kDurationInterval, 26, true, kTestTiming, 5, 26},
                      StoreCase{"DurationTestIntervalAbove97IsIgnored", kDurationInterval, 98, true, kTestTiming, 5, 52},
                      StoreCase{"ExecutionTimeout", kExecutionTimeout, 3, true, kTestTiming, 6, 3},
                      StoreCase{"ProlongTime", kProlong, 10, true, kTestTiming, 7, 10},
                      StoreCase{"ProlongTimeOnceIsIgnored", kProlong, 10, false, kTestTiming, 7, 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EmergencyStore, FixedLevelAndNoAutoTestIgnoreTheirStores) {
  EmergencySettings emergency;
  // The default features are 0x19; this drops the 0x08 and 0x10 bits, so the gear has neither
  // tests of its own nor an adjustable level.
  emergency.features = 0x01;  // integral only
  Bus bus(Emergency(emergency));
  bus.Store(kStoreLevel, 100);
  // The default level. The store was a correct pair, so the missing feature alone keeps the 100
  // out.
  EXPECT_EQ(bus.Ask(kLevel), 254);
  bus.Store(kFunctionInterval, 14);
  bus.Store(kDelayLow, 8);
  // Without auto-test the timing of the gear's own tests is not known.
  for (std::uint8_t selector = 0; selector <= 5; ++selector) {
    EXPECT_EQ(bus.Timing(selector), 0xFF) << "selector " << int{selector};
  }
  // The execution timeout and the prolong time also matter to a gear whose tests are started by
  // command, so they are still answered. A selector past the last one gets no answer at all, not
  // 0xFF.
  EXPECT_EQ(bus.Timing(6), 7);
  EXPECT_EQ(bus.Timing(7), 4);
  EXPECT_EQ(bus.Timing(8), std::nullopt);
}

TEST(EmergencyCommands, IdentificationShowsForTenSeconds) {
  Bus bus(Emergency());
  bus.Twice(kStartIdentification);
  EXPECT_EQ(bus.Ask(kStatus).value() & kIdentifying, kIdentifying);
  bus.Wait(9 * kSecond);
  // Without the restart the gear would stop ten seconds after the first pair. The query after the
  // next wait comes more than 18 seconds after that pair but only about 9 after this one, so it
  // still shows the bit.
  bus.Twice(kStartIdentification);  // starts the ten seconds again
  bus.Wait(9 * kSecond);
  EXPECT_EQ(bus.Ask(kStatus).value() & kIdentifying, kIdentifying);
  bus.Wait(1 * kSecond);
  EXPECT_EQ(bus.Ask(kStatus).value() & kIdentifying, 0);
}

TEST(EmergencyCommands, ResetLampTimeZeroesBothTimes) {
  Bus bus(Emergency());
  bus.Twice(kStartDuration);
  // Three hours is the default rated duration, so the test has just ended and the lamp is off
  // again when the times are read. The three hours count as 3 whole hours in one answer and as one
  // started unit of four hours in the other.
  bus.Wait(3 * kHour);
  EXPECT_EQ(bus.Ask(kLampEmergencyTime), 3);
  EXPECT_EQ(bus.Ask(kLampTotalTime), 1);
  bus.Ask(kResetLampTime);
  EXPECT_EQ(bus.Ask(kLampEmergencyTime), 3);
  bus.Twice(kResetLampTime);
  EXPECT_EQ(bus.Ask(kLampEmergencyTime), 0);
  EXPECT_EQ(bus.Ask(kLampTotalTime), 0);
}

// The starting values all differ from the factory ones, so each restored value shows. The level
// returns to the gear's own maximum of 240 and not to the general default of 254, and what
// describes the hardware, like the rated duration, is left alone.
TEST(EmergencyCommands, PerformDtrSelectedFunction0RestoresTheFactorySettings) {
  EmergencySettings emergency;
  emergency.emergencyMaxLevel = 240;
  emergency.emergencyLevel = 100;
  emergency.functionTestIntervalDays = 1;
  emergency.durationTestIntervalWeeks = 4;
  emergency.testExecutionTimeoutDays = 0;
  emergency.prolongHalfMinutes = 20;
  Bus bus(Emergency(emergency));
  // An unknown function must change nothing, so the interval of 1 has to survive this before
  // function 0 sets it to 7.
  bus.Store(kPerformDtrFunction, 1);  // no such function
  EXPECT_EQ(bus.Timing(4), 1);
  bus.Store(kPerformDtrFunction, 0);
  EXPECT_EQ(bus.Ask(kLevel), 240);
  EXPECT_EQ(bus.Timing(4), 7);
  EXPECT_EQ(bus.Timing(5), 52);
  EXPECT_EQ(bus.Timing(6), 7);
  EXPECT_EQ(bus.Timing(7), 4);
  EXPECT_EQ(bus.Ask(kRatedDuration), 90);  // the maker's, unchanged
}

// --- Tests ---

TEST(EmergencyTests, FunctionTestRunsItsTenSecondsAndSetsItsDoneFlag) {
  Bus bus(Emergency());
  bus.Twice(kStartFunction);
  EXPECT_EQ(bus.Ask(kMode), kModeFunction);
  bus.Wait(9 * kSecond);
  EXPECT_EQ(bus.Ask(kMode), kModeFunction);
  // Together with the frames this passes ten seconds from the start. The done flag then stays
  // until its reset command clears it; reading the status does not.
  bus.Wait(1 * kSecond);
  EXPECT_EQ(bus.Ask(kMode), kModeNormal);
  EXPECT_EQ(bus.Ask(kStatus).value() & kFunctionDone, kFunctionDone);
  EXPECT_EQ(bus.Ask(kFailure), 0);
  bus.Twice(kResetFunctionDone);
  EXPECT_EQ(bus.Ask(kStatus).value() & kFunctionDone, 0);
}

TEST(EmergencyTests, DurationTestOfThreeHoursPassesOnAFullBattery) {
  Bus bus(Emergency());
  bus.Twice(kStartDuration);
  EXPECT_EQ(bus.Ask(kMode), kModeDuration);
  const auto started = std::chrono::steady_clock::now();
  // Polled every minute of the three hours, as a console would.
  for (int minute = 1; minute < 180; ++minute) {
    bus.Wait(kMinute);
    ASSERT_EQ(bus.Ask(kMode), kModeDuration) << "minute " << minute;
  }
  bus.Wait(kMinute);
  EXPECT_EQ(bus.Ask(kMode), kModeNormal);
  // Measured on the real clock, unlike the rest of the test. Three simulated hours must cost next
  // to nothing, so the gear has to work from the time that has passed and may not wait or step
  // through it slowly.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
  EXPECT_EQ(bus.Ask(kStatus).value() & (kDurationDone | kFull), kDurationDone);
  EXPECT_EQ(bus.Ask(kDurationResult), 90);  // 180 minutes in 2-minute units
  EXPECT_EQ(bus.Ask(kFailure), 0);
  // 180 of the battery's 200 minutes are used; it then recharges, empty to
  // full in 24 hours.
  EXPECT_EQ(bus.Ask(kBatteryCharge), 254 * 20 / 200);
  bus.Wait(12 * kHour);
  // 20 of 200 minutes leave 25.4, shown as 25. Half of the 24-hour recharge adds 127, giving 152.
  // The remaining 102 need under ten hours, so the next check finds the charge held at 254.
  EXPECT_EQ(bus.Ask(kBatteryCharge), 254 * 20 / 200 + 127);
  bus.Wait(10 * kHour);
  EXPECT_EQ(bus.Ask(kBatteryCharge), 254);
  EXPECT_EQ(bus.Ask(kStatus).value() & kFull, kFull);
  bus.Twice(kResetDurationDone);
  EXPECT_EQ(bus.Ask(kStatus), kFull);
}

TEST(EmergencyTests, BatteryFaultFailsTheDurationTestOnDuration) {
  EmergencySettings emergency;
  emergency.faults.batteryFailsAfterMinutes = 45;
  Bus bus(Emergency(emergency));
  bus.Twice(kStartDuration);
  bus.Wait(44 * kMinute);
  EXPECT_EQ(bus.Ask(kMode), kModeDuration);
  bus.Wait(3 * kHour);
  EXPECT_EQ(bus.Ask(kMode), kModeNormal);
  // Two bits, one for the cause and one for the test that failed. The done flag is set as well,
  // since it says that the test came to an end, not that it passed.
  EXPECT_EQ(bus.Ask(kFailure), kFailBatteryDuration | kFailDuration);
  EXPECT_EQ(bus.Ask(kStatus).value() & kDurationDone, kDurationDone);
  // 45 minutes in units of two, rounded down to 22.
  EXPECT_EQ(bus.Ask(kDurationResult), 45 / 2);
  // A new duration test clears its failure bits and done flag first.
  bus.Wait(24 * kHour);
  // After a day of recharging the battery is full again, so the new test starts at once instead of
  // waiting for charge. Starting is what clears the old result, and the queries come long before
  // the same fault can strike again at 45 minutes.
  bus.Twice(kStartDuration);
  EXPECT_EQ(bus.Ask(kFailure), 0);
  EXPECT_EQ(bus.Ask(kStatus).value() & kDurationDone, 0);
}

TEST(EmergencyTests, PartlyChargedBatteryRunsOnTheChargeThereIs) {
  EmergencySettings emergency;
  emergency.batteryCharge = 127;  // 100 of 200 minutes
  Bus bus(Emergency(emergency));
  bus.Twice(kStartDuration);
  bus.Wait(99 * kMinute);
  EXPECT_EQ(bus.Ask(kMode), kModeDuration);
  // 127 of 254 is half of 200 minutes, so the battery is empty at 100. The waits end at 99 and 101
  // minutes, on either side of it, and the result is 100 / 2 = 50.
  bus.Wait(2 * kMinute);
  EXPECT_EQ(bus.Ask(kMode), kModeNormal);
  EXPECT_EQ(bus.Ask(kFailure), kFailBatteryDuration | kFailDuration);
  EXPECT_EQ(bus.Ask(kDurationResult), 50);
}

// The fault is a plain function pointer that switches on one field of an otherwise healthy
// description, so its lambdas cannot capture anything. The found bit is the cause alone; the test
// adds the bit of the test that failed.
struct FaultCase {
  const char* name;
  void (*fault)(EmergencyFaults&);
  std::uint8_t found;
};

class GearFault : public ::testing::TestWithParam<FaultCase> {};

// Each fault meets both kinds of test, each on a new gear so that the bits of the first do not
// show in the second. The failure status is 0 before the start even though the fault exists, and
// the mode is normal straight after it, without the usual ten seconds or three hours.
TEST_P(GearFault, FailsEitherTestAtOnce) {
  EmergencySettings emergency;
  GetParam().fault(emergency.faults);
  for (const auto& [start, failed, done] : {std::tuple{kStartFunction, kFailFunction, kFunctionDone},
                                           std::tuple{kStartDuration, kFailDuration, kDurationDone}}) {
    Bus bus(Emergency(emergency));
    EXPECT_EQ(bus.Ask(kFailure), 0) << "found only by a test";
    bus.Twice(start);
    EXPECT_EQ(bus.Ask(kMode), kModeNormal);
    EXPECT_EQ(bus.Ask(kFailure), GetParam().found | failed);
    EXPECT_EQ(bus.Ask(kStatus).value() & done, done);
  }
}

INSTANTIATE_TEST_SUITE_P(Emergency, GearFault,
                         ::testing::Values(FaultCase{"Lamp", [](EmergencyFaults& f) { f.lampFailure = true; }, kFailLamp},
                                           FaultCase{"Battery", [](EmergencyFaults& f) { f.batteryFailure = true; },
                                                     kFailBattery},
                                           FaultCase{"Circuit", [](EmergencyFaults& f) { f.circuitFailure = true; },
                                                     kFailCircuit}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EmergencyTests, AGearThatRefusesTestsNeitherRunsNorHoldsThemPending) {
  EmergencySettings emergency;
  emergency.faults.refusesTests = true;
  Bus bus(Emergency(emergency));
  bus.Twice(kStartFunction);
  bus.Twice(kStartDuration);
  EXPECT_EQ(bus.Ask(kMode), kModeNormal);
  EXPECT_EQ(bus.Ask(kStatus), kFull);
  bus.Wait(4 * kHour);
  // Exactly the charge bit after four hours: a test that had run in the meantime would have left a
  // done flag, and one held back would show as pending.
  EXPECT_EQ(bus.Ask(kStatus), kFull);
}

TEST(EmergencyTests, StopTestStopsTheRunningAndCancelsThePending) {
  EmergencySettings emergency;
  Bus bus(Emergency(emergency));
  bus.Twice(kStartDuration);
  bus.Twice(kStartFunction);  // waits for the duration test
  EXPECT_EQ(bus.Ask(kMode), kModeDuration);
  // The charge bit is missing because the running test draws on the battery, so the pending bit is
  // all that remains.
  EXPECT_EQ(bus.Ask(kStatus), kFunctionPending);
  bus.Wait(10 * kMinute);
  bus.Twice(kStopTest);
  EXPECT_EQ(bus.Ask(kMode), kModeNormal);
  EXPECT_EQ(bus.Ask(kStatus), 0);  // no done flag, nothing pending, charging
  bus.Wait(3 * kHour);
  // The long wait gives a test that was not really cancelled time to start and leave its flag. The
  // charge bit is masked out because the ten minutes used are recharged after 72 minutes: 10 / 200
  // of 24 hours.
  EXPECT_EQ(bus.Ask(kStatus).value() & (kFunctionDone | kDurationDone | kFunctionPending), 0);
}

// A test asked of an empty battery waits until the battery holds the
// minimum charge: 25 of 254 takes 25/254 of the 24-hour recharge.
constexpr Microseconds kChargeTo25 = 24 * kHour * 25 / 254;

TEST(EmergencyTests, PendingOnAnEmptyBatteryStartsOnceCharged) {
  EmergencySettings emergency;
  emergency.batteryCharge = 0;
  for (const auto& [start, pending, mode] : {std::tuple{kStartFunction, kFunctionPending, kModeFunction},
                                            std::tuple{kStartDuration, kDurationPending, kModeDuration}}) {
    Bus bus(Emergency(emergency));
    bus.Twice(start);
    EXPECT_EQ(bus.Ask(kMode), kModeNormal);
    EXPECT_EQ(bus.Ask(kStatus), pending);
    // Selectors 1 and 3 are the low bytes of the time to the next function and duration test. A
    // test that was asked for but cannot start yet counts as zero quarter hours away.
    EXPECT_EQ(bus.Timing(start == kStartFunction ? 1 : 3), 0) << "due now";
    // The charge grows by 254 in 1440 minutes, so it reaches 25 after about 141.7 minutes. One
    // minute earlier it is 24.8, shown as 24, and the test must still wait.
    bus.Wait(kChargeTo25 - kMinute);
    EXPECT_EQ(bus.Ask(kStatus), pending);
    EXPECT_EQ(bus.Ask(kBatteryCharge), 24);
    bus.Wait(kMinute);
    EXPECT_EQ(bus.Ask(kMode), mode);
    EXPECT_EQ(bus.Ask(kStatus), 0);
    EXPECT_EQ(bus.Ask(kFailure), 0);
  }
}

TEST(EmergencyTests, PendingTooLongSetsMaxDelayExceededAndStaysPending) {
  EmergencySettings emergency;
  emergency.batteryCharge = 0;
  emergency.testExecutionTimeoutDays = 0;  // 15 minutes
  for (const auto& [start, pending, delayed] : {std::tuple{kStartFunction, kFunctionPending, kFailFunctionDelay},
                                               std::tuple{kStartDuration, kDurationPending, kFailDurationDelay}}) {
    Bus bus(Emergency(emergency));
    bus.Twice(start);
    bus.Wait(14 * kMinute);
    EXPECT_EQ(bus.Ask(kFailure), 0);
    bus.Wait(1 * kMinute);
    // The timeout only reports the delay. It does not drop the test, which stays pending and
    // starts once there is enough charge.
    EXPECT_EQ(bus.Ask(kFailure), delayed);
    EXPECT_EQ(bus.Ask(kStatus), pending);
    // Once charged it runs after all; the bit tells it was late.
    bus.Wait(kChargeTo25);
    EXPECT_EQ(bus.Ask(kStatus).value() & pending, 0);
    // The duration test has now run for 15 minutes. A charge of 25 lasts 25 / 254 of 200, about
    // 19.7 minutes, so the battery has not given out yet and the delay bit is still the only one.
    // A much longer wait would add the duration failure.
    EXPECT_EQ(bus.Ask(kFailure), delayed);
  }
  // A timeout in days.
  emergency.testExecutionTimeoutDays = 1;
  // These keep the test from starting before the timeout: it needs a full battery, which is only
  // half charged after one of the 48 hours' two days.
  emergency.minimumChargeToTest = 254;
  emergency.rechargeHours = 48;
  Bus bus(Emergency(emergency));
  bus.Twice(kStartFunction);
  bus.Wait(kDay - kMinute);
  EXPECT_EQ(bus.Ask(kFailure), 0);
  bus.Wait(kMinute);
  EXPECT_EQ(bus.Ask(kFailure), kFailFunctionDelay);
}

TEST(EmergencyTests, MainsFailureCutsTheTestAndTheProlongTimeFollowsItsReturn) {
  EmergencySettings emergency;
  // The failure is counted from the start of a test, not from power-up, so the test has to run for
  // it to happen. Here the mains goes at 30 minutes, returns at 35, and the prolong time ends at
  // 37.
  emergency.faults.mainsFailureAfterMinutes = 30;
  emergency.faults.mainsFailureMinutes = 5;
  emergency.prolongHalfMinutes = 4;  // 2 minutes
  Bus bus(Emergency(emergency));
  bus.Twice(kStartDuration);
  bus.Wait(29 * kMinute);
  EXPECT_EQ(bus.Ask(kMode), kModeDuration);
  bus.Wait(2 * kMinute);
  EXPECT_EQ(bus.Ask(kMode), kModeEmergency);
  EXPECT_EQ(bus.Ask(kStatus), 0) << "neither done nor pending";
  bus.Twice(kStartFunction);  // no test starts without the mains
  EXPECT_EQ(bus.Ask(kMode), kModeEmergency);
  bus.Twice(kStopTest);
  bus.Wait(4 * kMinute);
  // The waits add up to exactly 35 minutes, when the mains returns. The frames sent so far push
  // the clock almost half a second past that, into the prolong time.
  EXPECT_EQ(bus.Ask(kMode), kModeExtended);
  bus.Wait(2 * kMinute);
  EXPECT_EQ(bus.Ask(kMode), kModeNormal);
  EXPECT_EQ(bus.Ask(kStatus).value() & (kDurationDone | kDurationPending), 0);
  // 37 minutes on the battery: 30 in the test, 5 without mains, 2 prolonged.
  EXPECT_EQ(bus.Ask(kBatteryCharge), 254 * (200 - 37) / 200);
}

TEST(EmergencyModes, RestInEmergencyUntilTheMainsReturnsOrARelight) {
  EmergencySettings emergency;
  // Zero means that the mains fails as soon as a test starts. The function test below serves only
  // to bring the failure about, as there is no frame for it.
  emergency.faults.mainsFailureAfterMinutes = 0;
  emergency.faults.mainsFailureMinutes = 10;
  emergency.features |= 0x80;  // re-light in rest mode
  Bus bus(Emergency(emergency));
  bus.Twice(kRest);
  EXPECT_EQ(bus.Ask(kMode), kModeNormal) << "rest only in emergency";
  bus.Twice(kStartFunction);
  bus.Wait(kSecond);
  EXPECT_EQ(bus.Ask(kMode), kModeEmergency);
  bus.Twice(kRest);
  EXPECT_EQ(bus.Ask(kMode), kModeRest);
  const auto charge = bus.Ask(kBatteryCharge);
  // Two minutes of lighting would take 2.5 from the charge, enough to show in the answer. An
  // unchanged value therefore means that the lamp is off, and also that nothing recharges without
  // the mains.
  bus.Wait(2 * kMinute);
  EXPECT_EQ(bus.Ask(kBatteryCharge), charge) << "resting lamps draw nothing";
  bus.Twice(kReLight);
  EXPECT_EQ(bus.Ask(kMode), kModeEmergency);
  bus.Twice(kRest);
  bus.Wait(10 * kMinute);
  EXPECT_EQ(bus.Ask(kMode), kModeNormal) << "from rest, no prolong time";
}

TEST(EmergencyModes, InhibitHoldsFifteenMinutesOrUntilReset) {
  Bus bus(Emergency());
  bus.Twice(kInhibit);
  EXPECT_EQ(bus.Ask(kStatus).value() & kInhibited, kInhibited);
  EXPECT_EQ(bus.Ask(kMode), kModeNormal);
  bus.Wait(14 * kMinute);
  EXPECT_EQ(bus.Ask(kStatus).value() & kInhibited, kInhibited);
  // The inhibit ends by itself at 15 minutes. It is then set a second time to show the other way
  // out, the re-light command, which ends it at once.
  bus.Wait(1 * kMinute);
  EXPECT_EQ(bus.Ask(kStatus).value() & kInhibited, 0);
  bus.Twice(kInhibit);
  bus.Twice(kReLight);
  EXPECT_EQ(bus.Ask(kStatus).value() & kInhibited, 0);
}

TEST(EmergencyModes, MainsFailingWhileInhibitedRests) {
  EmergencySettings emergency;
  emergency.faults.mainsFailureAfterMinutes = 1;
  Bus bus(Emergency(emergency));
  bus.Twice(kInhibit);
  // Started after the inhibit, so the failure a minute later falls well inside its 15 minutes. The
  // gear then goes to rest instead of lighting its lamp from the battery.
  bus.Twice(kStartDuration);
  bus.Wait(2 * kMinute);
  EXPECT_EQ(bus.Ask(kMode), kModeRest);
}

// --- The gear's own schedule ---

std::optional<unsigned> NextTest(Bus& bus, bool function) {
  // The high byte is read first because that read also puts the matching low byte into DTR1. A
  // count that moves on between two separate reads could otherwise give halves of different
  // values.
  const auto high = bus.Timing(function ? 0 : 2);
  const auto dtr1 = bus.Send(kShort5, kQueryContentDtr1);
  const auto low = bus.Timing(function ? 1 : 3);
  if (!high || !low || !dtr1) return std::nullopt;
  EXPECT_EQ(*dtr1, *low) << "the high byte's read copies the low byte into DTR1";
  // 0xFF in both bytes means that no test is planned. Otherwise the halves are joined, for example
  // 2 and 160 to 2 * 256 + 160 = 672.
  if (*high == 0xFF && *low == 0xFF) return std::nullopt;
  return unsigned{*high} << 8 | *low;
}

TEST(EmergencySchedule, CountsItsIntervalsFromPowerUpShiftedByTheDelay) {
  Bus bus(Emergency());
  EXPECT_EQ(NextTest(bus, true), 7u * 96);    // quarter hours
  EXPECT_EQ(NextTest(bus, false), 52u * 7 * 96);
  EmergencySettings delayed;
  // A delay given in the description is added to the first interval, 672 + 10 = 682. A delay
  // stored by command works differently for the function test: it replaces the first interval, as
  // the next test shows.
  delayed.testDelayQuarterHours = 10;
  Bus later(Emergency(delayed));
  EXPECT_EQ(NextTest(later, true), 7u * 96 + 10);
  EmergencySettings off;
  off.functionTestIntervalDays = 0;
  Bus none(Emergency(off));
  EXPECT_EQ(NextTest(none, true), std::nullopt);
  EXPECT_EQ(NextTest(none, false), 52u * 7 * 96);
}

TEST(EmergencySchedule, TheFirstTestWaitsTheStoredDelayThenTheIntervalRuns) {
  Bus bus(Emergency());
  // The delay is 1 * 256 + 4 = 260 quarter hours. The function test then comes after the delay
  // alone, while the first duration test comes after the delay and a whole interval: 260 + 34944.
  bus.Store(kDelayHigh, 1);
  bus.Store(kDelayLow, 4);  // 260 quarter hours
  EXPECT_EQ(NextTest(bus, true), 260u);
  EXPECT_EQ(NextTest(bus, false), 260u + 52 * 7 * 96);
  bus.Wait(259 * 15 * kMinute);
  // A little less than one quarter hour is left, because the frames have taken some time too, and
  // it still reads as 1. The count rounds up, so 0 is read only for a test that is due.
  EXPECT_EQ(NextTest(bus, true), 1u);
  EXPECT_EQ(bus.Ask(kMode), kModeNormal);
  bus.Wait(15 * kMinute);
  EXPECT_EQ(bus.Ask(kMode), kModeFunction);
  // The next test is planned from the moment this one fell due and not from its end, so the full
  // interval of 672 shows while the test is still running.
  EXPECT_EQ(NextTest(bus, true), 7u * 96);
  bus.Wait(10 * kSecond);
  EXPECT_EQ(bus.Ask(kStatus).value() & kFunctionDone, kFunctionDone);
  // The interval runs on by itself: a week later the next one is done.
  bus.Twice(kResetFunctionDone);
  // The clock was already more than ten seconds past the time the last test fell due. A week on it
  // is the same distance past the next one, just enough for its ten seconds to be over and its
  // flag set.
  bus.Wait(7 * kDay);
  EXPECT_EQ(bus.Ask(kStatus).value() & kFunctionDone, kFunctionDone);
}

TEST(EmergencySchedule, StoringAnIntervalPlansFromNowAndZeroTurnsItOff) {
  Bus bus(Emergency());
  bus.Store(kFunctionInterval, 1);
  EXPECT_EQ(NextTest(bus, true), 96u);
  bus.Store(kDurationInterval, 0);
  EXPECT_EQ(NextTest(bus, false), std::nullopt);
  EXPECT_EQ(bus.Timing(5), 0);
  // A year on no duration test has run (half a day after a function test).
  bus.Wait(365 * kDay + 12 * kHour);
  EXPECT_EQ(bus.Ask(kStatus).value() & kDurationDone, 0);
  EXPECT_EQ(bus.Ask(kStatus).value() & kFunctionDone, kFunctionDone);
}

TEST(EmergencySchedule, ADueDurationTestRunsAndSetsItsResult) {
  EmergencySettings emergency;
  // Four quarter hours bring the test due after the one-hour wait without any start command. The
  // battery gives out 100 minutes into it, which gives the result of 50.
  emergency.nextDurationTestQuarterHours = 4;
  emergency.faults.batteryFailsAfterMinutes = 100;
  Bus bus(Emergency(emergency));
  bus.Wait(kHour);
  EXPECT_EQ(bus.Ask(kMode), kModeDuration);
  bus.Wait(3 * kHour);
  EXPECT_EQ(bus.Ask(kFailure), kFailBatteryDuration | kFailDuration);
  EXPECT_EQ(bus.Ask(kDurationResult), 50);
}

// --- The time scale ---

TEST(EmergencyTimeScale, SpeedsUpOnlyTheEmergencyProcesses) {
  // At this scale a frame of 25 ms is 90 seconds for the battery and the tests, and an Ask is 3
  // minutes. That is why the charge is compared with a tolerance.
  EmergencySettings emergency;
  emergency.timeScale = 3600;  // an hour a second
  emergency.batteryCharge = 0;
  GearSettings settings = Emergency(emergency);
  settings.fadeTime = 4;  // 2 seconds
  Bus bus(settings);
  EXPECT_EQ(bus.Ask(kBatteryCharge), 0);
  bus.Wait(12 * kSecond);
  // 12 of 24 hours' recharge (and the frames' few minutes of gear time).
  EXPECT_NEAR(bus.Ask(kBatteryCharge).value(), 127, 2);
  bus.Wait(12 * kSecond);
  bus.Twice(kStartDuration);
  // Three seconds are three hours of gear time, and the frames after them carry the clock past the
  // end of the 180-minute test.
  bus.Wait(3 * kSecond);
  EXPECT_EQ(bus.Ask(kMode), kModeNormal);
  EXPECT_EQ(bus.Ask(kDurationResult), 90);
  // IDENTIFY DEVICE and fades keep the installation's time.
  bus.Send(kShort5, 0x25);
  bus.Send(kShort5, 0x25);
  // Unscaled, nine seconds lie within the identification. At the emergency scale they would be
  // nine hours and it would long be over.
  bus.Wait(9 * kSecond);
  EXPECT_TRUE(bus.gear.Identifying(bus.now));
  bus.Send(0x0A, 100);  // short 5, direct arc power 100: a fade of 2 s
  bus.Wait(1 * kSecond);
  // Halfway through the two-second fade the level must lie strictly between the start and the
  // target. A scaled fade would already have arrived at 100.
  EXPECT_LT(bus.gear.ActualLevel(bus.now), 254);
  EXPECT_GT(bus.gear.ActualLevel(bus.now), 100);
}

// The first argument is the environment's text, the second the value to fall back on. A usable
// text wins and leaves no message. A number below 1, one too large, trailing letters or a word
// gives the fallback back, with a message that quotes the text.
TEST(EmergencyTimeScale, TheEnvironmentWinsAndABadValueIsIgnoredWithWhy) {
  std::string problem;
  EXPECT_EQ(ResolveTimeScale(std::nullopt, 60, problem), 60);
  EXPECT_EQ(problem, "");
  EXPECT_EQ(ResolveTimeScale("3600", 60, problem), 3600);
  EXPECT_EQ(ResolveTimeScale("1.5", 60, problem), 1.5);
  for (const char* bad : {"0.5", "fast", "3600s", "-1", "inf", "1e99"}) {
    EXPECT_EQ(ResolveTimeScale(bad, 60, problem), 60) << bad;
    EXPECT_NE(problem.find(std::string("BRENLINK_SIM_TIME_SCALE=\"") + bad + "\" is not a number from 1 to"),
              std::string::npos)
        << problem;
    EXPECT_NE(problem.find("ignored"), std::string::npos) << problem;
  }
}

// --- The state file and the example ---

TEST(EmergencyState, TheStateFileKeepsWhatTheGearHolds) {
  EmergencySettings emergency;
  emergency.faults.lampFailure = false;
  Bus bus(Emergency(emergency));
  bus.Store(kStoreLevel, 180);
  bus.Store(kProlong, 9);
  bus.Store(kDelayLow, 20);
  bus.Twice(kStartDuration);
  bus.Wait(90 * kMinute);
  // Taken in the middle of a test: 90 of 200 minutes are used, so the reloaded gear must show 254
  // * 110 / 200 = 139.
  const GearSettings snapshot = bus.gear.Snapshot(bus.now);
  const ParsedInstallation parsed = ParseInstallation(
      R"({"bridges": [{"model": "Brennik-B", "serial": "S", "chips": [{"address": 32, "gear": [)" +
          GearToJson(snapshot).dump() + "]}]}]}",
      "state");
  ASSERT_EQ(parsed.error, "");
  Bus again(parsed.installation.bridges[0].chips[0].gear[0]);
  for (const std::uint8_t query : {kBatteryCharge, kLevel, kLampEmergencyTime, kLampTotalTime, kRatedDuration, kFeatures}) {
    EXPECT_EQ(again.Ask(query), bus.Ask(query)) << "query " << int{query};
  }
  EXPECT_EQ(again.Ask(kBatteryCharge), 254 * 110 / 200);
  for (const std::uint8_t selector : {4, 5, 6, 7}) EXPECT_EQ(again.Timing(selector), bus.Timing(selector));
  // The new gear's clock starts over, so the times of the next tests agree only if the state holds
  // the time still to go and not a moment on the old clock.
  EXPECT_EQ(NextTest(again, true), NextTest(bus, true));
  EXPECT_EQ(NextTest(again, false), NextTest(bus, false));
}

TEST(EmergencyState, AWornBatteryAndABrokenLampOutlastThePowerUp) {
  EmergencySettings emergency;
  emergency.faults.lampFailure = true;
  emergency.faults.batteryFailsAfterMinutes = 40;
  Bus bus(Emergency(emergency));
  const ParsedInstallation parsed = ParseInstallation(
      R"({"bridges": [{"model": "Brennik-B", "serial": "S", "chips": [{"address": 32, "gear": [)" +
          GearToJson(bus.gear.Snapshot(bus.now)).dump() + "]}]}]}",
      "state");
  ASSERT_EQ(parsed.error, "");
  const auto& kept = parsed.installation.bridges[0].chips[0].gear[0].emergency;
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->faults.lampFailure);
  EXPECT_EQ(kept->faults.batteryFailsAfterMinutes, 40u);
  EXPECT_FALSE(kept->faults.refusesTests);
}

// One gear of the example floor, picked by its place in the list: the test to start, how long to
// wait, and the three answers expected then.
struct ExampleCase {
  unsigned gear;
  std::uint8_t start;
  Microseconds after;
  std::uint8_t mode;
  std::uint8_t status;  // less "fully charged"
  std::uint8_t failure;
};

TEST(EmergencyExample, TheFloorsFaultsShowAsItsCommentSays) {
  const ParsedInstallation parsed =
      ReadInstallationFile(std::filesystem::path(BRENLINK_EXAMPLES_DIR) / "emergency-floor.json");
  ASSERT_EQ(parsed.error, "");
  const auto& gear = parsed.installation.bridges.at(0).chips.at(0).gear;
  ASSERT_EQ(gear.size(), 15u);
  const ExampleCase cases[] = {
      {0, kStartDuration, 3 * kHour, kModeNormal, kDurationDone, 0},
      {3, kStartDuration, 3 * kHour, kModeNormal, kDurationDone, kFailBatteryDuration | kFailDuration},
      {6, kStartDuration, 61 * kMinute, kModeNormal, kDurationDone, 0},
      {7, kStartFunction, kSecond, kModeNormal, kFunctionDone, kFailLamp | kFailFunction},
      {10, kStartFunction, kSecond, kModeNormal, 0, 0},
      {11, kStartFunction, kHour, kModeNormal, kFunctionPending, 0},
  };
  for (const ExampleCase& c : cases) {
    // A copy, given the short address the frames are sent to. Each case thus starts from the state
    // in the example and does not see the tests of the others.
    GearSettings settings = gear[c.gear];
    settings.shortAddress = 5;
    Bus bus(settings);
    bus.Twice(c.start);
    bus.Wait(c.after);
    EXPECT_EQ(bus.Ask(kMode), c.mode) << "gear " << c.gear;
    // The charge bit is left out because it depends on how much the test has used and how long the
    // gear has recharged since, not on the fault.
    EXPECT_EQ(bus.Ask(kStatus).value() & ~kFull, c.status) << "gear " << c.gear;
    EXPECT_EQ(bus.Ask(kFailure), c.failure) << "gear " << c.gear;
    if (c.gear == 3) {
      EXPECT_EQ(bus.Ask(kDurationResult), 20) << "40 minutes";
    }
  }
  for (unsigned plain = 12; plain < 15; ++plain) EXPECT_FALSE(gear[plain].emergency);
}

}  // namespace

// The scale reaches the gear of the running installation from the file and
// the environment (a test of the whole library, on its virtual clock).
void SetEnvironment(const char* name, const char* value) {
#ifdef _WIN32
  _putenv_s(name, value);
#else
  // An empty value means remove. On Windows the call above already does that, while setenv would
  // leave a variable that exists and is empty.
  if (*value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
#endif
}

// These tests go through the library's global state: its clock, its loaded installation and the
// process environment. After each one the setting is removed, because it wins over the scale in a
// file and would change later loads, and the built-in installation is put back.
class EmergencyInstallation : public ::testing::Test {
 protected:
  void SetUp() override { UseVirtualClock(); }
  void TearDown() override {
    SetEnvironment(kTimeScaleSetting, "");
    UseBuiltInInstallation();
  }
  // The battery charge of the first gear, 30 s after loading: empty to full
  // takes an hour of gear time.
  static unsigned ChargeAfterHalfAMinute(const std::string& top) {
    // The top text is pasted in front of another field, so unless it is empty it must end with a
    // comma.
    const std::string error = LoadInstallationFromJsonText(
        "{" + top + R"("bridges": [{"model": "Brennik-B", "serial": "E", "chips": [{"address": 32, "gear": [
            {"shortAddress": 0, "deviceTypes": [1], "emergency": {"batteryCharge": 0, "rechargeHours": 1}}]}]}]})");
    EXPECT_EQ(error, "");
    // The argument is in milliseconds: 30 * 1000 is half a minute.
    AdvanceVirtualClock(30 * 1000);
    const nlohmann::json gear = nlohmann::json::parse(ChipGearJson(0, 0));
    return gear.at(0).at("emergency").at("batteryCharge").get<unsigned>();
  }
};

// Half a minute of a one-hour recharge gives 254 * 30 / 3600 = 2. At scale 60 it is half an hour,
// 127, and at 120 the whole hour, 254. The unusable word falls back to the file's 60, so 127
// again. Each call loads anew, so it meets the setting made just before it.
TEST_F(EmergencyInstallation, TimeScaleComesFromTheFileOrTheEnvironment) {
  EXPECT_EQ(ChargeAfterHalfAMinute(""), 2u);  // 30 s of an hour
  EXPECT_EQ(ChargeAfterHalfAMinute(R"("timeScale": 60, )"), 127u);
  SetEnvironment(kTimeScaleSetting, "120");
  EXPECT_EQ(ChargeAfterHalfAMinute(R"("timeScale": 60, )"), 254u);
  SetEnvironment(kTimeScaleSetting, "quick");
  EXPECT_EQ(ChargeAfterHalfAMinute(R"("timeScale": 60, )"), 127u);
}

namespace {

// Wraps gear text in the smallest installation around it. The text may hold several gears
// separated by commas, and the top text, unless empty, must end with a comma.
std::string OneGear(const std::string& gear, const std::string& top = "") {
  return R"({)" + top + R"("bridges": [{"model": "Brennik-B", "serial": "S", "chips": [{"address": 32, "gear": [)" +
         gear + "]}]}]}";
}

TEST(EmergencyDescription, ReadsEveryFieldAndDefaultsTheRest) {
  const ParsedInstallation parsed = ParseInstallation(
      OneGear(R"({"shortAddress": 5, "deviceTypes": [1, 6], "emergency": {
                   "ratedDurationMinutes": 60, "batteryMinutes": 90, "batteryCharge": 100, "rechargeHours": 12,
                   "minimumChargeToTest": 30, "features": 15, "emergencyLevel": 200, "emergencyMinLevel": 100,
                   "emergencyMaxLevel": 220, "functionTestIntervalDays": 3, "durationTestIntervalWeeks": 26,
                   "testExecutionTimeoutDays": 2, "prolongHalfMinutes": 6, "testDelayQuarterHours": 300,
                   "functionTestSeconds": 20, "lampEmergencyHours": 7, "lampTotalOperationHours": 40,
                   "faults": {"batteryFailsAfterMinutes": 40, "lampFailure": true, "batteryFailure": true,
                              "circuitFailure": true, "refusesTests": true, "mainsFailureAfterMinutes": 30,
                              "mainsFailureMinutes": 8}}},
                 {"shortAddress": 6, "deviceTypes": [1]}, {"shortAddress": 7})",
              R"("timeScale": 3600, )"),
      "test");
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.installation.timeScale, 3600);
  const auto& gear = parsed.installation.bridges[0].chips[0].gear;
  ASSERT_TRUE(gear[0].emergency);
  const EmergencySettings& e = *gear[0].emergency;
  EXPECT_EQ(e.ratedDurationMinutes, 60u);
  EXPECT_EQ(e.batteryMinutes, 90u);
  EXPECT_EQ(e.batteryCharge, 100);
  EXPECT_EQ(e.rechargeHours, 12u);
  EXPECT_EQ(e.minimumChargeToTest, 30);
  EXPECT_EQ(e.features, 15);
  EXPECT_EQ(e.emergencyLevel, 200);
  EXPECT_EQ(e.emergencyMinLevel, 100);
  EXPECT_EQ(e.emergencyMaxLevel, 220);
  EXPECT_EQ(e.functionTestIntervalDays, 3);
  EXPECT_EQ(e.durationTestIntervalWeeks, 26);
  EXPECT_EQ(e.testExecutionTimeoutDays, 2);
  EXPECT_EQ(e.prolongHalfMinutes, 6);
  EXPECT_EQ(e.testDelayQuarterHours, 300);
  EXPECT_EQ(e.functionTestSeconds, 20u);
  EXPECT_EQ(e.lampEmergencyHours, 7u);
  EXPECT_EQ(e.lampTotalOperationHours, 40u);
  EXPECT_EQ(e.faults.batteryFailsAfterMinutes, 40u);
  EXPECT_TRUE(e.faults.lampFailure && e.faults.batteryFailure && e.faults.circuitFailure && e.faults.refusesTests);
  EXPECT_EQ(e.faults.mainsFailureAfterMinutes, 30u);
  EXPECT_EQ(e.faults.mainsFailureMinutes, 8u);
  // Device type 1 without a description: the defaults; a plain LED gear: none.
  ASSERT_TRUE(gear[1].emergency);
  // Naming device type 1 is enough to get a description filled with defaults; the gear after it
  // names no device type and gets none.
  EXPECT_EQ(gear[1].emergency->ratedDurationMinutes, 180u);
  EXPECT_EQ(gear[1].emergency->features, 0x19);
  EXPECT_EQ(gear[1].emergency->durationTestIntervalWeeks, 52);
  EXPECT_FALSE(gear[1].emergency->faults.batteryFailsAfterMinutes);
  EXPECT_FALSE(gear[2].emergency);
}

TEST(EmergencyDescription, MistakesAreNamedWhereTheyAre) {
  const struct {
    std::string gear;
    std::string top;
    // Only a part of the message, such as the path of the field or the rule it breaks, since the
    // check searches for it within the whole text.
    std::string error;
  } cases[] = {
      {R"({"deviceTypes": [6], "emergency": {}})", "", "gear[0].emergency: needs device type 1"},
      {R"({"deviceTypes": [1], "emergency": {"batteryMinute": 5}})", "", R"(unknown field "batteryMinute")"},
      {R"({"deviceTypes": [1], "emergency": {"faults": {"lampFailed": true}}})", "", R"(unknown field "lampFailed")"},
      {R"({"deviceTypes": [1], "emergency": {"batteryCharge": 255}})", "", "batteryCharge: 255 is out of range"},
      {R"({"deviceTypes": [1], "emergency": {"durationTestIntervalWeeks": 98}})", "", "98 is out of range (0 to 97)"},
      {R"({"deviceTypes": [1], "emergency": {"emergencyLevel": 50, "emergencyMinLevel": 100}})", "",
       "emergency.emergencyLevel: 50 is neither 255"},
      {R"({"deviceTypes": [1], "emergency": {"faults": {"lampFailure": 1}}})", "", "lampFailure: must be true or false"},
      {R"({"deviceTypes": [1], "emergency": {"faults": {"mainsFailureMinutes": 3}}})", "",
       "needs \"mainsFailureAfterMinutes\""},
      {R"({"deviceTypes": [1]})", R"("timeScale": 0.5, )", "timeScale: must be a number from 1 to"},
      {R"({"deviceTypes": [1]})", R"("timeScale": "fast", )", "timeScale: must be a number from 1 to"},
  };
  for (const auto& c : cases) {
    const ParsedInstallation parsed = ParseInstallation(OneGear(c.gear, c.top), "test");
    EXPECT_NE(parsed.error.find(c.error), std::string::npos) << c.gear << c.top << " gave: " << parsed.error;
    // One mistake rejects the whole installation: the caller gets the message and no bridges, not
    // the part that was read before it.
    EXPECT_TRUE(parsed.installation.bridges.empty());
  }
}

}  // namespace
}  // namespace brenlink
