// What a gear holds beyond its levels, scenes and groups, for the settings
// work of commissioning (IEC 62386-102 and -209), with the standard's limits:
//  - EXTENDED FADE TIME (gear of the second edition only);
//  - memory bank 0, in the layout of its edition: who the gear is (GTIN,
//    firmware, identification number, hardware), read by READ MEMORY
//    LOCATION up to the bank's last accessible location;
//  - colour of device type 8 gear (gear_colour.h): its colour types, the
//    physical and the set coolest and warmest Tc limits, the actual colour,
//    and the colour stored with power-on, system failure and each scene.
// Decoded from the standard's numbers here, never with the console's code.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "gear_colour.h"

namespace brenlink {

inline constexpr std::uint8_t kDeviceTypeColour = 8;
// "No colour" in a 16-bit colour variable (a scene without a colour).
inline constexpr std::uint16_t kColourMask = 0xFFFF;
// Mirek limits a colour temperature may take at all (1 to 65534 mirek).
inline constexpr std::uint16_t kFirstMirek = 1;
inline constexpr std::uint16_t kLastMirek = 0xFFFE;
// A plain white LED's range when the installation does not say: 6500 K and 2700 K.
inline constexpr std::uint16_t kDefaultCoolestMirek = 153;
inline constexpr std::uint16_t kDefaultWarmestMirek = 370;
// EXTENDED FADE TIME: multiplier (bits 6..4, 0 to 4) and base (bits 3..0).
inline constexpr std::uint8_t kMaxExtendedFadeMultiplier = 4;
inline constexpr std::uint8_t kExtendedFadeBaseMask = 0x0F;
inline constexpr unsigned kExtendedFadeMultiplierShift = 4;

// Who a gear is, as memory bank 0 holds it.
struct GearIdentity {
  std::uint64_t gtin = 0;                    // 48 bits
  std::uint8_t firmwareMajor = 1;
  std::uint8_t firmwareMinor = 0;
  std::uint64_t identificationNumber = 0;    // 64 bits (second edition), 32 bits (first)
  std::uint8_t hardwareMajor = 1;
  std::uint8_t hardwareMinor = 0;
  // The bank's last accessible location; none: the layout's own end.
  std::optional<std::uint8_t> lastLocation;
};

// How a gear hears an extended command sent twice (STORE COLOUR TEMPERATURE
// LIMIT): gear differ.
enum class ExtendedPairForm {
  // ENABLE DEVICE TYPE once, then the command twice; the enable holds for
  // the pair, and any frame between its two halves (an enable too) breaks it.
  kEnableOnce,
  // ENABLE DEVICE TYPE before each of the two frames; it holds for the next
  // frame only and does not break the pair.
  kEnableBeforeEach,
  // Either of the two.
  kEither,
};

// A gear of device type 8: its colour types, its primaries and channels, and
// the colours it holds (the name is from when Tc was its only type).
struct ColourTemperature {
  ExtendedPairForm pairForm = ExtendedPairForm::kEnableOnce;
  // The colour types it has (QUERY COLOUR TYPE FEATURES).
  bool xy = false;
  bool tc = true;
  std::vector<ColourPrimary> primaries;  // primary N: up to 6
  unsigned rgbwafChannels = 0;           // RGBWAF: up to 6
  // The colour each RGBWAF channel is assigned (1 red ... 6 freecolour).
  std::array<std::uint8_t, kMaxRgbwafChannels> assignedColours{1, 2, 3, 4, 5, 6};
  // Automatic activation (GEAR FEATURES/STATUS bit 0): every arc power
  // command activates the temporary colour as well.
  bool automaticActivation = false;
  std::uint16_t physicalCoolest = kDefaultCoolestMirek;
  std::uint16_t physicalWarmest = kDefaultWarmestMirek;
  std::optional<std::uint16_t> coolest;  // none: the physical limit
  std::optional<std::uint16_t> warmest;
  std::optional<Colour> actual;          // none: ActualColour's default
  Colour powerOn;                        // type none: no colour stored
  Colour systemFailure;
  std::array<Colour, 16> scenes{};
};

// Part of GearSettings: what the installation says of these.
struct GearExtras {
  std::uint8_t extendedFadeTime = 0;
  // The layout of bank 0 (and the commands the gear knows): none, as its
  // version number says (2.0 and later: the second edition); a gear of the
  // first edition may answer a version of 2.0 or more in that edition's
  // older form (its version in the high four bits).
  std::optional<bool> secondEdition;
  GearIdentity identity;
  std::optional<ColourTemperature> colour;  // device type 8 gear
};

// Memory bank 0 as a gear of the first (version below 2.0) or the second
// edition lays it out, up to its last accessible location.
std::vector<std::uint8_t> MemoryBank0(const GearIdentity& identity, bool secondEdition, std::uint8_t version);

}  // namespace brenlink
