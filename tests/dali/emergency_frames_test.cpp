#include "emergency_frames.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace quendal {
namespace {

// Written out from the published tables of device type 1, one line per
// frame: opcode, name, and whether it must be heard twice.
constexpr const char* kPublished[] = {
    "E0 REST twice",
    "E1 INHIBIT twice",
    "E2 RE-LIGHT/RESET INHIBIT twice",
    "E3 START FUNCTION TEST twice",
    "E4 START DURATION TEST twice",
    "E5 STOP TEST twice",
    "E6 RESET FUNCTION TEST DONE FLAG twice",
    "E7 RESET DURATION TEST DONE FLAG twice",
    "E8 RESET LAMP TIME twice",
    "E9 STORE DTR AS EMERGENCY LEVEL twice",
    "EA STORE TEST DELAY TIME HIGH BYTE twice",
    "EB STORE TEST DELAY TIME LOW BYTE twice",
    "EC STORE FUNCTION TEST INTERVAL twice",
    "ED STORE DURATION TEST INTERVAL twice",
    "EE STORE TEST EXECUTION TIMEOUT twice",
    "EF STORE PROLONG TIME twice",
    "F0 START IDENTIFICATION twice",
    "F1 QUERY BATTERY CHARGE once",
    "F2 QUERY TEST TIMING once",
    "F3 QUERY DURATION TEST RESULT once",
    "F4 QUERY LAMP EMERGENCY TIME once",
    "F5 QUERY LAMP TOTAL OPERATION TIME once",
    "F6 QUERY EMERGENCY LEVEL once",
    "F7 QUERY EMERGENCY MIN LEVEL once",
    "F8 QUERY EMERGENCY MAX LEVEL once",
    "F9 QUERY RATED DURATION once",
    "FA QUERY EMERGENCY MODE once",
    "FB QUERY FEATURES once",
    "FC QUERY FAILURE STATUS once",
    "FD QUERY EMERGENCY STATUS once",
    "FE PERFORM DTR SELECTED FUNCTION twice",
    "FF QUERY EXTENDED VERSION NUMBER once",
};

std::string Line(const EmergencyFrame& frame) {
  char opcode[4];
  std::snprintf(opcode, sizeof opcode, "%02X", frame.opcode);
  return std::string(opcode) + " " + std::string(frame.name) + (frame.twice ? " twice" : " once");
}

TEST(EmergencyFrames, AreThePublishedOpcodesNamesAndSendTwiceRules) {
  ASSERT_EQ(EmergencyFrames().size(), std::size(kPublished));
  for (std::size_t i = 0; i < std::size(kPublished); ++i) {
    EXPECT_EQ(Line(EmergencyFrames()[i]), kPublished[i]);
    const auto found = FindEmergencyFrame(EmergencyFrames()[i].opcode);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, EmergencyFrames()[i].name);
  }
  EXPECT_FALSE(FindEmergencyFrame(0xDF));
}

TEST(EmergencyFrames, QueriesAnswerAndOnlyTheStoresAndTestTimingTakeDtr0) {
  for (const EmergencyFrame& frame : EmergencyFrames()) {
    const bool query = frame.name.starts_with("QUERY");
    EXPECT_EQ(frame.kind == EmergencyFrameKind::kQuery, query) << frame.name;
    const bool takesDtr0 = frame.name.starts_with("STORE") || frame.opcode == kEmergencyQueryTestTiming ||
                           frame.opcode == kEmergencyPerformDtrSelectedFunction;
    EXPECT_EQ(frame.usesDtr0, takesDtr0) << frame.name;
  }
}

}  // namespace
}  // namespace quendal
