/*
 * Holds the compile-time table of device type 1's frames and hands it out in two ways: as a view
 * of the whole table, or as a copy of the one row that belongs to an opcode. The lookup does no
 * searching, because a row's position is its opcode minus 0xE0, so the order of the rows is part
 * of how it works. Nothing here changes at run time, so the calls need no particular order.
 */
#include "emergency_frames.h"

#include <array>

namespace quendal {
namespace {

using enum EmergencyFrameKind;
// The last two columns of a row are both bool, so swapping them would still compile; these names
// keep each column readable.
constexpr bool kTwice = true;
constexpr bool kOnce = false;
constexpr bool kDtr0 = true;
constexpr bool kNoDtr = false;

// Row i must hold opcode 0xE0 + i: START IDENTIFICATION, 0xF0, is row 16. Rows out of order would
// still compile and make the lookup return the wrong entry, and a dropped row would leave a
// value-initialised one at the end.
constexpr std::array<EmergencyFrame, 32> kFrames{{
    {"REST", kEmergencyRest, kControl, kTwice, kNoDtr},
    {"INHIBIT", kEmergencyInhibit, kControl, kTwice, kNoDtr},
    {"RE-LIGHT/RESET INHIBIT", kEmergencyReLightResetInhibit, kControl, kTwice, kNoDtr},
    {"START FUNCTION TEST", kEmergencyStartFunctionTest, kControl, kTwice, kNoDtr},
    {"START DURATION TEST", kEmergencyStartDurationTest, kControl, kTwice, kNoDtr},
    {"STOP TEST", kEmergencyStopTest, kControl, kTwice, kNoDtr},
    {"RESET FUNCTION TEST DONE FLAG", kEmergencyResetFunctionTestDoneFlag, kControl, kTwice, kNoDtr},
    {"RESET DURATION TEST DONE FLAG", kEmergencyResetDurationTestDoneFlag, kControl, kTwice, kNoDtr},
    {"RESET LAMP TIME", kEmergencyResetLampTime, kControl, kTwice, kNoDtr},
    {"STORE DTR AS EMERGENCY LEVEL", kEmergencyStoreDtrAsEmergencyLevel, kConfiguration, kTwice, kDtr0},
    {"STORE TEST DELAY TIME HIGH BYTE", kEmergencyStoreTestDelayTimeHighByte, kConfiguration, kTwice, kDtr0},
    {"STORE TEST DELAY TIME LOW BYTE", kEmergencyStoreTestDelayTimeLowByte, kConfiguration, kTwice, kDtr0},
    {"STORE FUNCTION TEST INTERVAL", kEmergencyStoreFunctionTestInterval, kConfiguration, kTwice, kDtr0},
    {"STORE DURATION TEST INTERVAL", kEmergencyStoreDurationTestInterval, kConfiguration, kTwice, kDtr0},
    {"STORE TEST EXECUTION TIMEOUT", kEmergencyStoreTestExecutionTimeout, kConfiguration, kTwice, kDtr0},
    {"STORE PROLONG TIME", kEmergencyStoreProlongTime, kConfiguration, kTwice, kDtr0},
    {"START IDENTIFICATION", kEmergencyStartIdentification, kConfiguration, kTwice, kNoDtr},
    {"QUERY BATTERY CHARGE", kEmergencyQueryBatteryCharge, kQuery, kOnce, kNoDtr},
    {"QUERY TEST TIMING", kEmergencyQueryTestTiming, kQuery, kOnce, kDtr0},
    {"QUERY DURATION TEST RESULT", kEmergencyQueryDurationTestResult, kQuery, kOnce, kNoDtr},
    {"QUERY LAMP EMERGENCY TIME", kEmergencyQueryLampEmergencyTime, kQuery, kOnce, kNoDtr},
    {"QUERY LAMP TOTAL OPERATION TIME", kEmergencyQueryLampTotalOperationTime, kQuery, kOnce, kNoDtr},
    {"QUERY EMERGENCY LEVEL", kEmergencyQueryEmergencyLevel, kQuery, kOnce, kNoDtr},
    {"QUERY EMERGENCY MIN LEVEL", kEmergencyQueryEmergencyMinLevel, kQuery, kOnce, kNoDtr},
    {"QUERY EMERGENCY MAX LEVEL", kEmergencyQueryEmergencyMaxLevel, kQuery, kOnce, kNoDtr},
    {"QUERY RATED DURATION", kEmergencyQueryRatedDuration, kQuery, kOnce, kNoDtr},
    {"QUERY EMERGENCY MODE", kEmergencyQueryEmergencyMode, kQuery, kOnce, kNoDtr},
    {"QUERY FEATURES", kEmergencyQueryFeatures, kQuery, kOnce, kNoDtr},
    {"QUERY FAILURE STATUS", kEmergencyQueryFailureStatus, kQuery, kOnce, kNoDtr},
    {"QUERY EMERGENCY STATUS", kEmergencyQueryEmergencyStatus, kQuery, kOnce, kNoDtr},
    {"PERFORM DTR SELECTED FUNCTION", kEmergencyPerformDtrSelectedFunction, kControl, kTwice, kDtr0},
    {"QUERY EXTENDED VERSION NUMBER", kEmergencyQueryExtendedVersionNumber, kQuery, kOnce, kNoDtr},
}};

}  // namespace

// The span views static storage, so it stays valid for the whole run.
std::span<const EmergencyFrame> EmergencyFrames() { return kFrames; }

std::optional<EmergencyFrame> FindEmergencyFrame(std::uint8_t opcode) {
  // One bound is enough: a std::uint8_t ends at 0xFF, which is the last row, 31.
  if (opcode < kEmergencyRest) return std::nullopt;
  // For example 0xF2 - 0xE0 = 18, the row of QUERY TEST TIMING.
  return kFrames[opcode - kEmergencyRest];
}

}  // namespace quendal
