// The frames of a gear's settings, its memory bank 0 and its colour
// temperature (IEC 62386-102 and -209), with their standard names; apart
// from the addressing frames in commissioning_frames.h.
#pragma once

#include <cstdint>

namespace quendal {

// Configuration commands that take their value from DTR0 (send twice).
inline constexpr std::uint8_t kCommandSetMaxLevel = 0x2A;            // SET MAX LEVEL (DTR0)
inline constexpr std::uint8_t kCommandSetMinLevel = 0x2B;            // SET MIN LEVEL (DTR0)
inline constexpr std::uint8_t kCommandSetSystemFailureLevel = 0x2C;  // SET SYSTEM FAILURE LEVEL (DTR0)
inline constexpr std::uint8_t kCommandSetPowerOnLevel = 0x2D;        // SET POWER ON LEVEL (DTR0)
inline constexpr std::uint8_t kCommandSetFadeTime = 0x2E;            // SET FADE TIME (DTR0)
inline constexpr std::uint8_t kCommandSetFadeRate = 0x2F;            // SET FADE RATE (DTR0)
inline constexpr std::uint8_t kCommandSetExtendedFadeTime = 0x30;    // SET EXTENDED FADE TIME (DTR0)
inline constexpr std::uint8_t kCommandSetScene = 0x40;               // SET SCENE 0 (DTR0), + scene number
inline constexpr std::uint8_t kCommandRemoveFromScene = 0x50;        // REMOVE FROM SCENE 0, + scene number

// Queries of the settings.
inline constexpr std::uint8_t kQueryContentDtr0 = 0x98;
inline constexpr std::uint8_t kQueryContentDtr1 = 0x9C;
inline constexpr std::uint8_t kQueryPhysicalMinimum = 0x9A;
inline constexpr std::uint8_t kQueryFadeTimeFadeRate = 0xA5;  // fade time << 4 | fade rate
inline constexpr std::uint8_t kQueryExtendedFadeTime = 0xA8;  // gear of version 2.0 and later
inline constexpr std::uint8_t kQuerySceneLevel = 0xB0;        // QUERY SCENE LEVEL 0, + scene number
inline constexpr std::uint8_t kFadeTimeShift = 4;
inline constexpr std::uint8_t kFadeRateMask = 0x0F;

// Memory banks: READ MEMORY LOCATION answers the byte at location DTR0 of
// bank DTR1, then DTR0 moves on by one.
inline constexpr std::uint8_t kQueryReadMemoryLocation = 0xC5;

// Limits of the settings.
inline constexpr std::uint8_t kMaxFadeSetting = 15;
inline constexpr std::uint8_t kMinFadeRate = 1;
inline constexpr std::uint8_t kMaxExtendedFadeTime = 0x4F;  // multiplier (0 to 4) << 4 | base (0 to 15)
inline constexpr unsigned kSceneCount = 16;

// Memory bank 0. Both editions: the last accessible location, the last
// bank, GTIN (6 bytes, high first), firmware version major and minor. The
// first edition then holds a 4-byte identification number and ends; the
// second an 8-byte one, the hardware version and the versions of parts 101,
// 102 and 103.
inline constexpr std::uint8_t kBank0LastLocation = 0x00;
inline constexpr std::uint8_t kBank0LastBank = 0x02;
inline constexpr std::uint8_t kBank0Gtin = 0x03;
inline constexpr unsigned kGtinBytes = 6;
inline constexpr std::uint8_t kBank0Firmware = 0x09;
inline constexpr std::uint8_t kBank0Identification = 0x0B;
inline constexpr unsigned kFirstEditionIdentificationBytes = 4;
inline constexpr unsigned kSecondEditionIdentificationBytes = 8;
inline constexpr std::uint8_t kBank0Hardware = 0x13;
inline constexpr std::uint8_t kBank0PartVersions = 0x15;  // 101, 102, 103
inline constexpr unsigned kPartVersionCount = 3;
inline constexpr std::uint8_t kFirstEditionBank0End = 0x0E;
inline constexpr std::uint8_t kSecondEditionBank0End = 0x1A;
inline constexpr std::uint8_t kLastDecodedBank0Location = 0x17;  // part 103's version
// Gear of version 2.0 (version number byte 0x08) and later are of the
// second edition.
inline constexpr std::uint8_t kFirstSecondEditionVersion = 0x08;
// The older form of a first-edition gear's version number: major in the
// high four bits, minor in the low four (0x10: 1.0).
inline constexpr std::uint8_t kOlderFormMajorOne = 0x10;
inline constexpr unsigned kOlderFormMinorBits = 4;
inline constexpr std::uint8_t kOlderFormMinorMask = 0x0F;

// Device type 8, colour (IEC 62386-209). ENABLE DEVICE TYPE 8 goes before
// every extended command; of one sent twice, gear differ in whether they
// want it once before the pair or before each frame.
inline constexpr std::uint8_t kDeviceTypeColour = 8;
inline constexpr std::uint8_t kColourSetTemporaryColourTemperature = 0xE7;  // DTR1:DTR0, mirek
inline constexpr std::uint8_t kColourActivate = 0xE2;
inline constexpr std::uint8_t kColourStoreColourTemperatureLimit = 0xF2;  // send twice; DTR2 chooses
inline constexpr std::uint8_t kColourQueryColourTypeFeatures = 0xF9;
inline constexpr std::uint8_t kColourQueryColourValue = 0xFA;  // DTR0 chooses; answer high byte, DTR0 low
inline constexpr std::uint8_t kColourTypeColourTemperature = 0x02;  // QUERY COLOUR TYPE FEATURES bit
// STORE COLOUR TEMPERATURE LIMIT: DTR2.
inline constexpr std::uint8_t kLimitCoolest = 0;
inline constexpr std::uint8_t kLimitWarmest = 1;
// QUERY COLOUR VALUE: DTR0.
inline constexpr std::uint8_t kColourValueTemperature = 2;
inline constexpr std::uint8_t kColourValueCoolest = 128;
inline constexpr std::uint8_t kColourValuePhysicalCoolest = 129;
inline constexpr std::uint8_t kColourValueWarmest = 130;
inline constexpr std::uint8_t kColourValuePhysicalWarmest = 131;
// The colour a level's query (power on, system failure, scene, actual)
// loads into the report colour.
inline constexpr std::uint8_t kColourValueReportTemperature = 226;
// "No colour": a scene or power-on colour that is not set.
inline constexpr std::uint16_t kColourMask = 0xFFFF;

}  // namespace quendal
