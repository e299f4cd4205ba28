// The frames of emergency gear, device type 1 (IEC 62386-202): its
// application extended commands and queries, the bits of its answers and
// the units of its times. ENABLE DEVICE TYPE 1 goes before every one of
// them, as it does for colour (device type 8); the commands of the table
// marked "twice" take effect only when heard twice within 100 ms.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quendal {

inline constexpr std::uint8_t kDeviceTypeEmergency = 1;

// Control commands.
inline constexpr std::uint8_t kEmergencyRest = 0xE0;
inline constexpr std::uint8_t kEmergencyInhibit = 0xE1;
inline constexpr std::uint8_t kEmergencyReLightResetInhibit = 0xE2;
inline constexpr std::uint8_t kEmergencyStartFunctionTest = 0xE3;
inline constexpr std::uint8_t kEmergencyStartDurationTest = 0xE4;
inline constexpr std::uint8_t kEmergencyStopTest = 0xE5;
inline constexpr std::uint8_t kEmergencyResetFunctionTestDoneFlag = 0xE6;
inline constexpr std::uint8_t kEmergencyResetDurationTestDoneFlag = 0xE7;
inline constexpr std::uint8_t kEmergencyResetLampTime = 0xE8;
// Configuration commands, each taking its value from DTR0.
inline constexpr std::uint8_t kEmergencyStoreDtrAsEmergencyLevel = 0xE9;
inline constexpr std::uint8_t kEmergencyStoreTestDelayTimeHighByte = 0xEA;  // quarter hours
inline constexpr std::uint8_t kEmergencyStoreTestDelayTimeLowByte = 0xEB;
inline constexpr std::uint8_t kEmergencyStoreFunctionTestInterval = 0xEC;  // days, 0: off
inline constexpr std::uint8_t kEmergencyStoreDurationTestInterval = 0xED;  // weeks, 0: off
inline constexpr std::uint8_t kEmergencyStoreTestExecutionTimeout = 0xEE;  // days, 0: 15 minutes
inline constexpr std::uint8_t kEmergencyStoreProlongTime = 0xEF;           // half minutes
inline constexpr std::uint8_t kEmergencyStartIdentification = 0xF0;
// Queries.
inline constexpr std::uint8_t kEmergencyQueryBatteryCharge = 0xF1;
inline constexpr std::uint8_t kEmergencyQueryTestTiming = 0xF2;  // DTR0 chooses (kTestTiming...)
inline constexpr std::uint8_t kEmergencyQueryDurationTestResult = 0xF3;
inline constexpr std::uint8_t kEmergencyQueryLampEmergencyTime = 0xF4;
inline constexpr std::uint8_t kEmergencyQueryLampTotalOperationTime = 0xF5;
inline constexpr std::uint8_t kEmergencyQueryEmergencyLevel = 0xF6;
inline constexpr std::uint8_t kEmergencyQueryEmergencyMinLevel = 0xF7;
inline constexpr std::uint8_t kEmergencyQueryEmergencyMaxLevel = 0xF8;
inline constexpr std::uint8_t kEmergencyQueryRatedDuration = 0xF9;
inline constexpr std::uint8_t kEmergencyQueryEmergencyMode = 0xFA;
inline constexpr std::uint8_t kEmergencyQueryFeatures = 0xFB;
inline constexpr std::uint8_t kEmergencyQueryFailureStatus = 0xFC;
inline constexpr std::uint8_t kEmergencyQueryEmergencyStatus = 0xFD;
inline constexpr std::uint8_t kEmergencyPerformDtrSelectedFunction = 0xFE;
inline constexpr std::uint8_t kEmergencyQueryExtendedVersionNumber = 0xFF;

// QUERY TEST TIMING: what DTR0 chooses. Reading a high byte copies the
// matching low byte into DTR1 in the same moment, so the two halves of a
// delay belong together.
inline constexpr std::uint8_t kTestTimingNextFunctionTestHigh = 0;  // quarter hours
inline constexpr std::uint8_t kTestTimingNextFunctionTestLow = 1;
inline constexpr std::uint8_t kTestTimingNextDurationTestHigh = 2;
inline constexpr std::uint8_t kTestTimingNextDurationTestLow = 3;
inline constexpr std::uint8_t kTestTimingFunctionTestInterval = 4;  // days
inline constexpr std::uint8_t kTestTimingDurationTestInterval = 5;  // weeks
inline constexpr std::uint8_t kTestTimingExecutionTimeout = 6;      // days
inline constexpr std::uint8_t kTestTimingProlongTime = 7;           // half minutes

// QUERY EMERGENCY MODE: one of the first six bits at a time.
inline constexpr std::uint8_t kModeRest = 0x01;
inline constexpr std::uint8_t kModeNormal = 0x02;
inline constexpr std::uint8_t kModeEmergency = 0x04;
inline constexpr std::uint8_t kModeExtendedEmergency = 0x08;
inline constexpr std::uint8_t kModeFunctionTest = 0x10;
inline constexpr std::uint8_t kModeDurationTest = 0x20;
inline constexpr std::uint8_t kModeHardwiredInhibit = 0x40;
inline constexpr std::uint8_t kModeHardwiredSwitchOn = 0x80;

// QUERY FEATURES.
inline constexpr std::uint8_t kFeatureIntegralEmergencyGear = 0x01;
inline constexpr std::uint8_t kFeatureMaintained = 0x02;
inline constexpr std::uint8_t kFeatureSwitchedMaintained = 0x04;
inline constexpr std::uint8_t kFeatureAutoTest = 0x08;
inline constexpr std::uint8_t kFeatureAdjustableEmergencyLevel = 0x10;
inline constexpr std::uint8_t kFeatureHardwiredInhibit = 0x20;
inline constexpr std::uint8_t kFeaturePhysicalSelection = 0x40;
inline constexpr std::uint8_t kFeatureReLightInRestMode = 0x80;  // one source only; another calls it reserved

// QUERY FAILURE STATUS.
inline constexpr std::uint8_t kFailureCircuit = 0x01;
inline constexpr std::uint8_t kFailureBatteryDuration = 0x02;
inline constexpr std::uint8_t kFailureBattery = 0x04;
inline constexpr std::uint8_t kFailureEmergencyLamp = 0x08;
inline constexpr std::uint8_t kFailureFunctionTestMaxDelayExceeded = 0x10;
inline constexpr std::uint8_t kFailureDurationTestMaxDelayExceeded = 0x20;
inline constexpr std::uint8_t kFailureFunctionTestFailed = 0x40;
inline constexpr std::uint8_t kFailureDurationTestFailed = 0x80;

// QUERY EMERGENCY STATUS.
inline constexpr std::uint8_t kStatusInhibit = 0x01;
inline constexpr std::uint8_t kStatusFunctionTestDone = 0x02;  // the result is valid
inline constexpr std::uint8_t kStatusDurationTestDone = 0x04;  // DURATION TEST RESULT is valid
inline constexpr std::uint8_t kStatusBatteryFullyCharged = 0x08;
inline constexpr std::uint8_t kStatusFunctionTestPending = 0x10;
inline constexpr std::uint8_t kStatusDurationTestPending = 0x20;
inline constexpr std::uint8_t kStatusIdentificationActive = 0x40;
inline constexpr std::uint8_t kStatusPhysicallySelected = 0x80;

// Units and special values.
inline constexpr unsigned kDurationUnitMinutes = 2;       // DURATION TEST RESULT, RATED DURATION
inline constexpr unsigned kLampEmergencyTimeUnitHours = 1;
inline constexpr unsigned kLampOperationTimeUnitHours = 4;
inline constexpr unsigned kTestDelayUnitMinutes = 15;     // test delay, time to the next test
inline constexpr unsigned kProlongUnitSeconds = 30;
inline constexpr unsigned kExecutionTimeoutZeroMinutes = 15;  // a timeout of 0 days
inline constexpr std::uint8_t kBatteryFullyCharged = 254;
inline constexpr std::uint8_t kEmergencyMask = 0xFF;  // unknown; for a time: that long or longer
inline constexpr std::uint8_t kMaxDurationTestInterval = 97;  // weeks
inline constexpr unsigned kInhibitMinutes = 15;
inline constexpr unsigned kIdentificationSeconds = 10;
// PERFORM DTR SELECTED FUNCTION with DTR0 0: the factory settings.
inline constexpr std::uint8_t kDtrFunctionRestoreFactoryDefaults = 0;

enum class EmergencyFrameKind { kControl, kConfiguration, kQuery };

// One entry of the table of device type 1's frames.
struct EmergencyFrame {
  std::string_view name;   // the standard's name, "START DURATION TEST"
  std::uint8_t opcode;
  EmergencyFrameKind kind;
  bool twice;              // sent twice to take effect
  bool usesDtr0;           // its value (or, for TEST TIMING, its selector) goes into DTR0 first
};

// Every frame of device type 1, in the order of their opcodes (0xE0 to 0xFF).
std::span<const EmergencyFrame> EmergencyFrames();
// The entry of `opcode`, none outside 0xE0 to 0xFF.
std::optional<EmergencyFrame> FindEmergencyFrame(std::uint8_t opcode);

}  // namespace quendal
