#include "colour_frames.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace quendal {
namespace {

// Written out from the published tables of device type 8, one line per
// frame: opcode, name, and whether it must be heard twice.
constexpr const char* kPublished[] = {
    "E0 SET TEMPORARY X-COORDINATE once",
    "E1 SET TEMPORARY Y-COORDINATE once",
    "E2 ACTIVATE once",
    "E3 X-COORDINATE STEP UP once",
    "E4 X-COORDINATE STEP DOWN once",
    "E5 Y-COORDINATE STEP UP once",
    "E6 Y-COORDINATE STEP DOWN once",
    "E7 SET TEMPORARY COLOUR TEMPERATURE Tc once",
    "E8 COLOUR TEMPERATURE Tc STEP COOLER once",
    "E9 COLOUR TEMPERATURE Tc STEP WARMER once",
    "EA SET TEMPORARY PRIMARY N DIMLEVEL once",
    "EB SET TEMPORARY RGB DIMLEVEL once",
    "EC SET TEMPORARY WAF DIMLEVEL once",
    "ED SET TEMPORARY RGBWAF CONTROL once",
    "EE COPY REPORT TO TEMPORARY once",
    "F0 STORE TY PRIMARY N twice",
    "F1 STORE XY-COORDINATE PRIMARY N twice",
    "F2 STORE COLOUR TEMPERATURE Tc LIMIT twice",
    "F3 STORE GEAR FEATURES/STATUS twice",
    "F5 ASSIGN COLOUR TO LINKED CHANNEL twice",
    "F6 START AUTO CALIBRATION twice",
    "F7 QUERY GEAR FEATURES/STATUS once",
    "F8 QUERY COLOUR STATUS once",
    "F9 QUERY COLOUR TYPE FEATURES once",
    "FA QUERY COLOUR VALUE once",
    "FB QUERY RGBWAF CONTROL once",
    "FC QUERY ASSIGNED COLOUR once",
    "FF QUERY EXTENDED VERSION NUMBER once",
};

std::string Line(const ColourFrame& frame) {
  char opcode[4];
  std::snprintf(opcode, sizeof opcode, "%02X", frame.opcode);
  return std::string(opcode) + " " + std::string(frame.name) + (frame.twice ? " twice" : " once");
}

TEST(ColourFrames, AreThePublishedOpcodesNamesAndSendTwiceRules) {
  ASSERT_EQ(ColourFrames().size(), std::size(kPublished));
  for (std::size_t i = 0; i < std::size(kPublished); ++i) {
    EXPECT_EQ(Line(ColourFrames()[i]), kPublished[i]);
    const auto found = FindColourFrame(ColourFrames()[i].opcode);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->name, ColourFrames()[i].name);
    EXPECT_EQ(found->kind == ColourFrameKind::kQuery, found->name.starts_with("QUERY")) << found->name;
  }
  for (const std::uint8_t reserved : {0xDF, 0xEF, 0xF4, 0xFD, 0xFE}) EXPECT_FALSE(FindColourFrame(reserved)) << reserved;
}

TEST(ColourNumbers, SelectorsBitsAndCodesAreTheirRowsOfTheTables) {
  const struct {
    const char* name;
    unsigned ours;
    unsigned row;
  } rows[] = {
      {"limit: physical coolest", kLimitPhysicalCoolest, 2},
      {"limit: physical warmest", kLimitPhysicalWarmest, 3},
      {"features: xy capable", kColourTypeXy, 0x01},
      {"features: number of primaries", kColourTypePrimaryCountMask, 0x1C},
      {"features: primaries shift", kColourTypePrimaryCountShift, 2},
      {"features: RGBWAF channels", kColourTypeRgbwafCountMask, 0xE0},
      {"features: channels shift", kColourTypeRgbwafCountShift, 5},
      {"gear features: automatic activation", kGearFeatureAutomaticActivation, 0x01},
      {"gear features: automatic calibration", kGearFeatureAutomaticCalibration, 0x40},
      {"gear features: calibration recovery", kGearFeatureCalibrationRecovery, 0x80},
      {"status: xy out of range", kColourStatusXyOutOfRange, 0x01},
      {"status: Tc out of range", kColourStatusTcOutOfRange, 0x02},
      {"status: calibration running", kColourStatusCalibrationRunning, 0x04},
      {"status: calibration successful", kColourStatusCalibrationSuccessful, 0x08},
      {"status: xy active", kColourStatusXyActive, 0x10},
      {"status: Tc active", kColourStatusTcActive, 0x20},
      {"status: primary N active", kColourStatusPrimaryActive, 0x40},
      {"status: RGBWAF active", kColourStatusRgbwafActive, 0x80},
      {"value: x", kColourValueX, 0},
      {"value: y", kColourValueY, 1},
      {"value: primary 0 level", kColourValuePrimaryLevel, 3},
      {"value: primary 5 level", kColourValuePrimaryLevel + 5u, 8},
      {"value: red", kColourValueRed, 9},
      {"value: freecolour", kColourValueRed + 5u, 14},
      {"value: RGBWAF control", kColourValueRgbwafControl, 15},
      {"value: primary 0 x", kColourValuePrimaryX, 64},
      {"value: primary 0 y", kColourValuePrimaryY, 65},
      {"value: primary 0 TY", kColourValuePrimaryTy, 66},
      {"value: primary 5 x", kColourValuePrimaryX + 5 * kColourValuePrimaryStride, 79},
      {"value: primary 5 TY", kColourValuePrimaryTy + 5 * kColourValuePrimaryStride, 81},
      {"value: number of primaries", kColourValueNumberOfPrimaries, 82},
      {"value: temporary x", kColourValueTemporary + kColourValueX, 192},
      {"value: temporary Tc", kColourValueTemporary + kColourValueTemperature, 194},
      {"value: temporary colour type", kColourValueTemporary + kColourValueColourType, 208},
      {"value: report x", kColourValueReport + kColourValueX, 224},
      {"value: report Tc", kColourValueReport + kColourValueTemperature, kColourValueReportTemperature},
      {"value: report primary 0", kColourValueReport + kColourValuePrimaryLevel, 227},
      {"value: report red", kColourValueReport + kColourValueRed, 233},
      {"value: report RGBWAF control", kColourValueReport + kColourValueRgbwafControl, 239},
      {"value: report colour type", kColourValueReport + kColourValueColourType, 240},
      {"colour type: xy", kColourTypeCodeXy, 0x10},
      {"colour type: Tc", kColourTypeCodeTc, 0x20},
      {"colour type: primary N", kColourTypeCodePrimary, 0x40},
      {"colour type: RGBWAF", kColourTypeCodeRgbwaf, 0x80},
      {"RGBWAF control: channels", kRgbwafChannelsMask, 0x3F},
      {"RGBWAF control: type shift", kRgbwafControlTypeShift, 6},
      {"RGBWAF control: colour control", kRgbwafColourControl, 1},
      {"RGBWAF control: normalised", kRgbwafNormalisedColourControl, 2},
      {"assigned: none", kAssignedNone, 0},
      {"assigned: red", kAssignedRed, 1},
      {"assigned: freecolour", kAssignedFreecolour, 6},
      {"x/y step", kXyStep, 256},
  };
  for (const auto& r : rows) EXPECT_EQ(r.ours, r.row) << r.name;
}

TEST(ColourNumbers, OnlyTheLevelsOfRgbwafItsControlTheCountAndTheTypeAreEightBit) {
  const struct {
    std::uint8_t selector;
    bool eightBit;
  } cases[] = {{0, false},   {2, false},   {8, false},   {9, true},    {14, true},   {15, true},  {16, false},
               {64, false},  {81, false},  {82, true},   {128, false}, {131, false}, {192, false}, {200, false},
               {201, true},  {207, true},  {208, true},  {226, false}, {232, false}, {233, true},  {239, true},
               {240, true}};
  for (const auto& c : cases) EXPECT_EQ(IsEightBitColourValue(c.selector), c.eightBit) << unsigned{c.selector};
}

}  // namespace
}  // namespace quendal
