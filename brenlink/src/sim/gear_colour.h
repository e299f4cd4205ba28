// Colour of device type 8 gear (IEC 62386-209) as the gear hears it: every
// colour type (xy coordinates, colour temperature Tc, primary N, RGBWAF),
// the temporary colour that ACTIVATE takes and the level commands store,
// the report colour a level's query loads, QUERY COLOUR VALUE's selectors,
// the features and status bytes. Decoded from the standard's numbers here,
// never with the console's code.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace brenlink {

struct ColourTemperature;

enum class ColourType : std::uint8_t { kNone, kXy, kTc, kPrimary, kRgbwaf };

// "No value" in an 8-bit colour variable (an RGBWAF level, the control byte).
inline constexpr std::uint8_t kColourMask8 = 0xFF;
inline constexpr unsigned kMaxPrimaries = 6;
inline constexpr unsigned kMaxRgbwafChannels = 6;
inline constexpr std::uint8_t kLastRgbwafLevel = 0xFE;

// One colour: what the temporary, report, actual and each stored colour hold.
struct Colour {
  ColourType type = ColourType::kNone;
  // xy: x and y (1/65536); Tc: mirek; primary N: the levels of primaries 0
  // to 5 (1/65536); RGBWAF: the 8-bit levels of red, green, blue, white,
  // amber and freecolour. A value not given, or not of the type, is MASK.
  std::array<std::uint16_t, 6> values = {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
  std::uint8_t control = kColourMask8;  // RGBWAF control
  friend bool operator==(const Colour&, const Colour&) = default;

  static Colour Tc(std::uint16_t mirek);
  static Colour Xy(std::uint16_t x, std::uint16_t y);
  bool Is(ColourType t) const { return type == t; }
};

// A primary colour of the gear: its coordinates and its luminous flux TY (0.5 lm a step).
struct ColourPrimary {
  std::uint16_t x = 0xFFFF;
  std::uint16_t y = 0xFFFF;
  std::uint16_t ty = 0xFFFF;
  friend bool operator==(const ColourPrimary&, const ColourPrimary&) = default;
};

// What the gear holds only while powered: the temporary and report colours
// and the out-of-range flags of the colour status.
struct ColourRegisters {
  Colour temporary;
  Colour report;
  bool xyOutOfRange = false;
  bool tcOutOfRange = false;
};

// The colour the gear shows now: its actual colour, or, when none was set,
// its first colour type at its default (Tc: the warmest limit).
Colour ActualColour(const ColourTemperature& gear);

// The answer (none: no answer) to device type 8 extended command `opcode`
// (0xE0 to 0xFF) heard right after ENABLE DEVICE TYPE 8; `twice` when it
// completes a pair. QUERY COLOUR VALUE and the commands read and change `dtr`.
std::optional<std::uint8_t> ColourCommand(ColourTemperature& gear, ColourRegisters& registers, std::uint8_t opcode,
                                          bool twice, std::array<std::uint8_t, 3>& dtr);

// ACTIVATE: the temporary colour becomes the actual colour (a colour type
// the gear lacks is ignored), and the temporary colour is MASK again. Also
// what an arc power command does under automatic activation.
void ActivateColour(ColourTemperature& gear, ColourRegisters& registers);

// A level that is stored (power on, system failure, a scene) takes the
// temporary colour with it when one is set; the temporary colour is used up.
void StoreTemporaryColour(ColourRegisters& registers, Colour& into);

// RESET: the set limits, the actual, power-on, system-failure and scene
// colours and the registers go back to their reset values.
void ResetColour(ColourTemperature& gear, ColourRegisters& registers);

// The QUERY COLOUR TYPE FEATURES byte of `gear`.
std::uint8_t ColourTypeFeatures(const ColourTemperature& gear);

}  // namespace brenlink
