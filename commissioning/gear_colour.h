// Tunable white: the colour temperature of device type 8 gear (IEC
// 62386-209), in mirek (a million divided by the temperature in kelvin).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commissioning.h"
#include "gear_settings.h"
#include "reading.h"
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

struct ColourReadResult : WorkReport {
  // None when the gear is not of device type 8 with colour temperature
  // (it does not answer QUERY COLOUR TYPE FEATURES, or lacks the feature).
  std::optional<ColourSettings> colour;
  std::optional<std::uint16_t> actual;  // the colour temperature now
  // Values not read ("colour.powerOn", "colour.scenes.3"), and "colour"
  // when QUERY COLOUR TYPE FEATURES got no clean answer (for a gear known to
  // be of device type 8, its colour was not read).
  UnreadFields unread;
};

// Reads the limits, the actual value (after QUERY ACTUAL LEVEL), and the colour stored with the
// power-on level, the system-failure level and each scene (each level's
// query puts its colour in the report value, read with QUERY COLOUR VALUE).
// ENABLE DEVICE TYPE 8 goes before every extended command. Follows the
// rules of commissioning.h. kRefused when no single gear answers.
ColourReadResult ReadGearColour(const DaliBusAddress& bus, std::uint8_t shortAddress, const WorkControl& control = {});

struct ColourChange {
  std::string name;  // "coolest", "warmest", "powerOn", "systemFailure", "scene 3", "actual"
  std::uint16_t asked = 0;
  std::optional<std::uint16_t> before;
  std::optional<std::uint16_t> after;
  SettingOutcome outcome = SettingOutcome::kNotDone;
};
struct ColourWriteResult : WorkReport {
  std::vector<ColourChange> changes;
  unsigned writingFrames = 0;
};

// Writes what `wanted` gives (physical limits are read only), each only when
// it differs and each read back: the limits with STORE COLOUR TEMPERATURE
// LIMIT (DTR2 chooses, DTR1:DTR0 the value; ENABLE DEVICE TYPE 8, then the
// command twice; where the read-back shows it not taken, once more with the
// enable before each of the two frames); a stored colour by setting it as the temporary colour
// and storing the level it belongs to again (SET POWER ON LEVEL, SET SYSTEM
// FAILURE LEVEL, SET SCENE with DTR0 = the level the gear holds). A colour
// for a scene the gear is not part of is refused. `activate` (if given) is
// set as temporary colour and activated. kUnverified when a value was not
// taken, kRefused when the gear has no colour temperature.
ColourWriteResult WriteGearColour(const DaliBusAddress& bus, std::uint8_t shortAddress, const ColourSettings& wanted,
                                  std::optional<std::uint16_t> activate, const WorkControl& control = {});

// Kelvin and mirek, rounded to the nearest whole number; 0 for 0.
unsigned MirekToKelvin(unsigned mirek);
unsigned KelvinToMirek(unsigned kelvin);

}  // namespace quendal
