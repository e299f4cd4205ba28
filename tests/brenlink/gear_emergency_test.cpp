// Emergency gear (device type 1) frame by frame with the standard's raw
// numbers, on a virtual clock moved on by hand: the battery, the tests and
// their failures, the modes, the schedule and the time scale.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "control_gear.h"
#include "installation.h"

namespace brenlink {
namespace {

constexpr std::uint8_t kShort5 = 0x0B;  // 0000 1011: short address 5, command
constexpr std::uint8_t kDtr0 = 0xA3, kDtr1 = 0xC3, kEnable = 0xC1;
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
constexpr std::uint8_t kFailCircuit = 0x01, kFailBatteryDuration = 0x02, kFailBattery = 0x04, kFailLamp = 0x08,
                       kFailFunctionDelay = 0x10, kFailDurationDelay = 0x20, kFailFunction = 0x40,
                       kFailDuration = 0x80;
constexpr std::uint8_t kInhibited = 0x01, kFunctionDone = 0x02, kDurationDone = 0x04, kFull = 0x08,
                       kFunctionPending = 0x10, kDurationPending = 0x20, kIdentifying = 0x40;

constexpr Microseconds kMs = 1000;
constexpr Microseconds kSecond = 1000 * kMs;
constexpr Microseconds kMinute = 60 * kSecond;
constexpr Microseconds kHour = 60 * kMinute;
constexpr Microseconds kDay = 24 * kHour;
constexpr Microseconds kFrameGap = 25 * kMs;

struct Bus {
  ControlGear gear;
  Microseconds now = 1000;
  explicit Bus(const GearSettings& settings) : gear(settings) {}
  std::optional<std::uint8_t> Send(std::uint8_t address, std::uint8_t data) {
    now += kFrameGap;
    return gear.Receive(address, data, now);
  }
  // ENABLE DEVICE TYPE 1 before each frame, as the console sends them.
  std::optional<std::uint8_t> Ask(std::uint8_t opcode) {
    Send(kEnable, 1);
    return Send(kShort5, opcode);
  }
  void Twice(std::uint8_t opcode) {
    Ask(opcode);
    Ask(opcode);
  }
  void Store(std::uint8_t opcode, std::uint8_t value) {
    Send(kDtr0, value);
    Twice(opcode);
  }
  std::optional<std::uint8_t> Timing(std::uint8_t selector) {
    Send(kDtr0, selector);
    return Ask(kTestTiming);
  }
  void Wait(Microseconds span) { now += span; }
};

GearSettings Emergency(EmergencySettings emergency = {}) {
  GearSettings settings;
  settings.shortAddress = 5;
  settings.deviceTypes = {kDeviceTypeEmergency};
  settings.emergency = emergency;
  return settings;
}

TEST(EmergencyGear, FunctionTestRunsItsTenSecondsAndSetsItsDoneFlag) {
  Bus bus(Emergency());
  EXPECT_EQ(bus.Ask(kMode), kModeNormal);
  bus.Twice(kStartFunction);
  EXPECT_EQ(bus.Ask(kMode), kModeFunction);
  bus.Wait(9 * kSecond);
  EXPECT_EQ(bus.Ask(kMode), kModeFunction);
  bus.Wait(1 * kSecond);
  EXPECT_EQ(bus.Ask(kMode), kModeNormal);
  EXPECT_EQ(bus.Ask(kStatus).value() & kFunctionDone, kFunctionDone);
  EXPECT_EQ(bus.Ask(kFailure), 0);
}

TEST(EmergencyGear, DurationTestOfThreeHoursPassesOnAFullBattery) {
  Bus bus(Emergency());
  bus.Twice(kStartDuration);
  EXPECT_EQ(bus.Ask(kMode), kModeDuration);
  const auto started = std::chrono::steady_clock::now();
  // Polled every minute of the three hours, as a console would.
  for (int minute = 0; minute < 179; ++minute) {
    bus.Wait(kMinute);
    ASSERT_EQ(bus.Ask(kMode), kModeDuration) << "minute " << minute;
  }
  bus.Wait(kMinute);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
  EXPECT_EQ(bus.Ask(kMode), kModeNormal);
  EXPECT_EQ(bus.Ask(kStatus).value() & kDurationDone, kDurationDone);
  EXPECT_EQ(bus.Ask(kDurationResult), 90);  // 180 minutes in 2-minute units
  EXPECT_EQ(bus.Ask(kFailure), 0);
  // 180 of the battery's 200 minutes are used.
  EXPECT_EQ(bus.Ask(kBatteryCharge), 254 * 20 / 200);
  EXPECT_EQ(bus.Ask(kLampEmergencyTime), 3);
}

TEST(EmergencyGear, BatteryFaultFailsTheDurationTestOnDuration) {
  EmergencySettings emergency;
  emergency.faults.batteryFailsAfterMinutes = 45;
  Bus bus(Emergency(emergency));
  bus.Twice(kStartDuration);
  bus.Wait(44 * kMinute);
  EXPECT_EQ(bus.Ask(kMode), kModeDuration);
  bus.Wait(3 * kHour);
  EXPECT_EQ(bus.Ask(kMode), kModeNormal);
  EXPECT_EQ(bus.Ask(kFailure), kFailBatteryDuration | kFailDuration);
  EXPECT_EQ(bus.Ask(kStatus).value() & kDurationDone, kDurationDone);
  EXPECT_EQ(bus.Ask(kDurationResult), 45 / 2);
}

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
    EXPECT_TRUE(parsed.installation.bridges.empty());
  }
}

}  // namespace
}  // namespace brenlink
