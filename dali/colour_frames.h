// The frames of colour gear, device type 8 (IEC 62386-209), for every colour
// type: xy coordinates, colour temperature Tc, primary N and RGBWAF. The Tc
// frames the settings work already used stay in settings_frames.h; this
// header adds the rest. ENABLE DEVICE TYPE 8 goes before every one of them;
// those marked "twice" take effect only when heard twice within 100 ms.
//
// Values marked "one source" below could be confirmed by one published
// implementation only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "settings_frames.h"

namespace quendal {

// Control commands: the temporary colour, ACTIVATE, the steps. A 16-bit
// value goes in DTR1 (high byte) and DTR0 (low byte).
inline constexpr std::uint8_t kColourSetTemporaryX = 0xE0;               // DTR1:DTR0
inline constexpr std::uint8_t kColourSetTemporaryY = 0xE1;               // DTR1:DTR0
inline constexpr std::uint8_t kColourXStepUp = 0xE3;
inline constexpr std::uint8_t kColourXStepDown = 0xE4;
inline constexpr std::uint8_t kColourYStepUp = 0xE5;
inline constexpr std::uint8_t kColourYStepDown = 0xE6;
inline constexpr std::uint8_t kColourTemperatureStepCooler = 0xE8;
inline constexpr std::uint8_t kColourTemperatureStepWarmer = 0xE9;
inline constexpr std::uint8_t kColourSetTemporaryPrimaryLevel = 0xEA;    // DTR1:DTR0 level, DTR2 primary
inline constexpr std::uint8_t kColourSetTemporaryRgbLevel = 0xEB;        // DTR0 red, DTR1 green, DTR2 blue
inline constexpr std::uint8_t kColourSetTemporaryWafLevel = 0xEC;        // DTR0 white, DTR1 amber, DTR2 free
inline constexpr std::uint8_t kColourSetTemporaryRgbwafControl = 0xED;   // DTR0
inline constexpr std::uint8_t kColourCopyReportToTemporary = 0xEE;
// Configuration commands (twice).
inline constexpr std::uint8_t kColourStoreTyPrimary = 0xF0;              // DTR1:DTR0 TY, DTR2 primary
inline constexpr std::uint8_t kColourStoreXyPrimary = 0xF1;              // temporary x, y; DTR2 primary
inline constexpr std::uint8_t kColourStoreGearFeatures = 0xF3;           // DTR0
inline constexpr std::uint8_t kColourAssignColourToLinkedChannel = 0xF5; // DTR0 colour code
inline constexpr std::uint8_t kColourStartAutoCalibration = 0xF6;        // sources disagree on twice
// Queries.
inline constexpr std::uint8_t kColourQueryGearFeatures = 0xF7;
inline constexpr std::uint8_t kColourQueryColourStatus = 0xF8;
inline constexpr std::uint8_t kColourQueryRgbwafControl = 0xFB;
inline constexpr std::uint8_t kColourQueryAssignedColour = 0xFC;         // DTR0 channel
inline constexpr std::uint8_t kColourQueryExtendedVersionNumber = 0xFF;

// STORE COLOUR TEMPERATURE LIMIT: DTR2, beside kLimitCoolest and kLimitWarmest.
inline constexpr std::uint8_t kLimitPhysicalCoolest = 2;
inline constexpr std::uint8_t kLimitPhysicalWarmest = 3;

// QUERY COLOUR TYPE FEATURES: xy and Tc bits, then two 3-bit counts.
inline constexpr std::uint8_t kColourTypeXy = 0x01;
inline constexpr std::uint8_t kColourTypePrimaryCountMask = 0x1C;
inline constexpr unsigned kColourTypePrimaryCountShift = 2;
inline constexpr std::uint8_t kColourTypeRgbwafCountMask = 0xE0;
inline constexpr unsigned kColourTypeRgbwafCountShift = 5;
inline constexpr unsigned kMaxPrimaries = 6;
inline constexpr unsigned kMaxRgbwafChannels = 6;

// QUERY GEAR FEATURES/STATUS (STORE GEAR FEATURES/STATUS writes bit 0 only).
inline constexpr std::uint8_t kGearFeatureAutomaticActivation = 0x01;
inline constexpr std::uint8_t kGearFeatureAutomaticCalibration = 0x40;
inline constexpr std::uint8_t kGearFeatureCalibrationRecovery = 0x80;

// QUERY COLOUR STATUS.
inline constexpr std::uint8_t kColourStatusXyOutOfRange = 0x01;
inline constexpr std::uint8_t kColourStatusTcOutOfRange = 0x02;
inline constexpr std::uint8_t kColourStatusCalibrationRunning = 0x04;
inline constexpr std::uint8_t kColourStatusCalibrationSuccessful = 0x08;
inline constexpr std::uint8_t kColourStatusXyActive = 0x10;
inline constexpr std::uint8_t kColourStatusTcActive = 0x20;
inline constexpr std::uint8_t kColourStatusPrimaryActive = 0x40;
inline constexpr std::uint8_t kColourStatusRgbwafActive = 0x80;

// QUERY COLOUR VALUE, DTR0. The values now are 0 to 15 (with Tc at
// kColourValueTemperature); the temporary colour and the report colour
// (what a level's query loaded) hold the same values at 192 and 224 on.
inline constexpr std::uint8_t kColourValueX = 0;
inline constexpr std::uint8_t kColourValueY = 1;
inline constexpr std::uint8_t kColourValuePrimaryLevel = 3;   // + primary (0 to 5)
inline constexpr std::uint8_t kColourValueRed = 9;            // red, green, blue, white, amber, free: 9 to 14
inline constexpr std::uint8_t kColourValueRgbwafControl = 15;
inline constexpr std::uint8_t kColourValueColourType = 16;    // temporary and report only: 208, 240
inline constexpr std::uint8_t kColourValuePrimaryX = 64;      // + 3 * primary
inline constexpr std::uint8_t kColourValuePrimaryY = 65;      // + 3 * primary
inline constexpr std::uint8_t kColourValuePrimaryTy = 66;     // + 3 * primary; 0.5 lm a step
inline constexpr unsigned kColourValuePrimaryStride = 3;
inline constexpr std::uint8_t kColourValueNumberOfPrimaries = 82;
inline constexpr std::uint8_t kColourValueTemporary = 192;    // + a value's selector
inline constexpr std::uint8_t kColourValueReport = 224;       // + a value's selector
// 8-bit values (RGBWAF levels and control, number of primaries, colour
// type) come in the answer alone; what DTR0 holds after them differs
// between gear, so it is never read for them.
inline constexpr std::uint8_t kColourMask8 = 0xFF;

// The colour type in the temporary and report colour (208, 240): one source.
inline constexpr std::uint8_t kColourTypeCodeXy = 0x10;
inline constexpr std::uint8_t kColourTypeCodeTc = 0x20;
inline constexpr std::uint8_t kColourTypeCodePrimary = 0x40;
inline constexpr std::uint8_t kColourTypeCodeRgbwaf = 0x80;

// The RGBWAF control byte: the channels linked (bits 0 to 5), and how
// they are controlled (bits 7 and 6).
inline constexpr std::uint8_t kRgbwafChannelsMask = 0x3F;
inline constexpr unsigned kRgbwafControlTypeShift = 6;
inline constexpr std::uint8_t kRgbwafChannelControl = 0;
inline constexpr std::uint8_t kRgbwafColourControl = 1;
inline constexpr std::uint8_t kRgbwafNormalisedColourControl = 2;

// Colours a channel may be assigned (ASSIGN COLOUR TO LINKED CHANNEL,
// QUERY ASSIGNED COLOUR); MASK: no such channel.
inline constexpr std::uint8_t kAssignedNone = 0;
inline constexpr std::uint8_t kAssignedRed = 1;
inline constexpr std::uint8_t kAssignedGreen = 2;
inline constexpr std::uint8_t kAssignedBlue = 3;
inline constexpr std::uint8_t kAssignedWhite = 4;
inline constexpr std::uint8_t kAssignedAmber = 5;
inline constexpr std::uint8_t kAssignedFreecolour = 6;

// The steps and scales of the values.
inline constexpr std::uint16_t kXyStep = 256;                 // X/Y-COORDINATE STEP UP/DOWN
inline constexpr unsigned kXyScale = 65536;                   // a coordinate is value / 65536
inline constexpr std::uint16_t kLastColourValue = 0xFFFE;     // the largest value that is not MASK
inline constexpr std::uint16_t kFirstMirek = 1;               // 0 mirek is no colour temperature
inline constexpr std::uint8_t kLastRgbwafLevel = 0xFE;

enum class ColourFrameKind { kControl, kConfiguration, kQuery };

// One entry of the table of device type 8's frames.
struct ColourFrame {
  std::string_view name;  // the standard's name, "SET TEMPORARY X-COORDINATE"
  std::uint8_t opcode;
  ColourFrameKind kind;
  bool twice;             // sent twice to take effect
};

// Every frame of device type 8, in the order of their opcodes (0xE0 to
// 0xFF, without the reserved 0xEF, 0xF4, 0xFD and 0xFE).
std::span<const ColourFrame> ColourFrames();
// The entry of `opcode`; none for a reserved or another opcode.
std::optional<ColourFrame> FindColourFrame(std::uint8_t opcode);

// Whether QUERY COLOUR VALUE answers `selector` in 8 bits (the answer alone)
// rather than 16 (the answer high, DTR0 low).
constexpr bool IsEightBitColourValue(std::uint8_t selector) {
  const auto value = selector >= kColourValueReport      ? selector - kColourValueReport
                     : selector >= kColourValueTemporary ? selector - kColourValueTemporary
                                                         : unsigned{selector};
  if (selector >= kColourValueTemporary) return value >= kColourValueRed && value <= kColourValueColourType;
  return (value >= kColourValueRed && value <= kColourValueRgbwafControl) || value == kColourValueNumberOfPrimaries;
}

}  // namespace quendal
