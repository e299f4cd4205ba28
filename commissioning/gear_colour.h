// Tunable white: the colour temperature of device type 8 gear (IEC
// 62386-209), in mirek (a million divided by the temperature in kelvin).
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "settings_frames.h"

namespace quendal {

// What a gear of device type 8 with colour temperature holds. Read: none
// where it gave no clean answer; asked for: none leaves it as it is.
struct ColourSettings {
  std::optional<std::uint16_t> physicalCoolest;  // read only
  std::optional<std::uint16_t> physicalWarmest;  // read only
  std::optional<std::uint16_t> coolest;
  std::optional<std::uint16_t> warmest;
  std::optional<std::uint16_t> powerOn;        // kColourMask: none stored
  std::optional<std::uint16_t> systemFailure;  // kColourMask: none stored
  std::array<std::optional<std::uint16_t>, kSceneCount> scenes;  // kColourMask: none stored
  friend bool operator==(const ColourSettings&, const ColourSettings&) = default;
};

// Kelvin and mirek, rounded to the nearest whole number; 0 for 0.
unsigned MirekToKelvin(unsigned mirek);
unsigned KelvinToMirek(unsigned kelvin);

}  // namespace quendal
