// Colour of device type 8 gear (IEC 62386-209). Tunable white: the colour
// temperature, in mirek (a million divided by the temperature in kelvin),
// with ReadGearColour and WriteGearColour. Every colour type (xy, Tc,
// primary N, RGBWAF) with ReadGearColours and WriteGearColours, below.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commissioning.h"
#include "gear_settings.h"
#include "reading.h"
#include "colour_frames.h"

namespace quendal {

// What a gear of device type 8 with colour temperature holds, in mirek:
// each read, or not read with why. A stored colour is not set where none
// is stored (MASK); a limit keeps what it read.
struct ColourSettings {
  Reading<std::uint16_t> physicalCoolest;
  Reading<std::uint16_t> physicalWarmest;
  Reading<std::uint16_t> coolest;
  Reading<std::uint16_t> warmest;
  Reading<std::uint16_t> powerOn;
  Reading<std::uint16_t> systemFailure;
  std::array<Reading<std::uint16_t>, kSceneCount> scenes;
  friend bool operator==(const ColourSettings&, const ColourSettings&) = default;
};

struct ColourReadResult : WorkReport {
  // Whether the gear has colour temperature: not read when QUERY COLOUR
  // TYPE FEATURES got no clean answer (for a gear known to be of device
  // type 8, its colour was not read); not asked when the work stopped first.
  Reading<bool> colourTemperature;
  // What it holds; none unless it has colour temperature and the read was whole.
  std::optional<ColourSettings> colour;
  Reading<std::uint16_t> actual;  // the colour temperature now
};

// The values `read` asked for and did not get, with why: "colour" when it
// was not read whether the gear has colour temperature, else
// "colour.physicalCoolest", ..., "colour.actual", "colour.powerOn",
// "colour.systemFailure", "colour.scenes.3", in the order read.
UnreadFields UnreadColour(const ColourReadResult& read);

// What WriteGearColour writes, each left alone unless asked; not set (no
// colour stored) cannot be asked of a stored colour, nor of a limit.
struct ColourWanted {
  Wanted<std::uint16_t> coolest;
  Wanted<std::uint16_t> warmest;
  Wanted<std::uint16_t> powerOn;
  Wanted<std::uint16_t> systemFailure;
  std::array<Wanted<std::uint16_t>, kSceneCount> scenes;
  friend bool operator==(const ColourWanted&, const ColourWanted&) = default;
};

// Reads the limits, the actual value (after QUERY ACTUAL LEVEL), and the colour stored with the
// power-on level, the system-failure level and each scene (each level's
// query puts its colour in the report value, read with QUERY COLOUR VALUE).
// ENABLE DEVICE TYPE 8 goes before every extended command. Follows the
// rules of commissioning.h. kRefused when no single gear answers.
ColourReadResult ReadGearColour(const DaliBusAddress& bus, std::uint8_t shortAddress, const WorkControl& control = {});

struct ColourChange {
  std::string name;  // "coolest", "warmest", "powerOn", "systemFailure", "scene 3", "actual"
  std::uint16_t asked = 0;  // kColourMask: not set asked
  // What the gear held before and after, in mirek: not set where no colour
  // is stored; not asked where it came to no read.
  Reading<std::uint16_t> before;
  Reading<std::uint16_t> after;
  SettingOutcome outcome = SettingOutcome::kNotDone;
};
struct ColourWriteResult : WorkReport {
  std::vector<ColourChange> changes;
  unsigned writingFrames = 0;
};

// Writes what `wanted` asks, each only when it differs and each read back:
// the limits with STORE COLOUR TEMPERATURE LIMIT (DTR2 chooses, DTR1:DTR0
// the value; ENABLE DEVICE TYPE 8, then the command twice; where the
// read-back shows it not taken, once more with the enable before each of
// the two frames); a stored colour by setting it as the temporary colour
// and storing the level it belongs to again (SET POWER ON LEVEL, SET SYSTEM
// FAILURE LEVEL, SET SCENE with DTR0 = the level the gear holds). A colour
// for a scene the gear is not part of is refused, and so is not set asked
// where a colour is stored (a stored colour cannot be taken away); not set
// asked where none is stored is unchanged. `activate` (if given) is
// set as temporary colour and activated. kUnverified when a value was not
// taken, kRefused when the gear has no colour temperature.
ColourWriteResult WriteGearColour(const DaliBusAddress& bus, std::uint8_t shortAddress, const ColourWanted& wanted,
                                  std::optional<std::uint16_t> activate, const WorkControl& control = {});

// The colour types a gear has, as QUERY COLOUR TYPE FEATURES answers.
struct ColourFeatures {
  bool xy = false;
  bool colourTemperature = false;
  unsigned primaries = 0;       // primary N: 0 to 6 (7 is read as 6)
  unsigned rgbwafChannels = 0;  // RGBWAF: 0 to 6
  friend bool operator==(const ColourFeatures&, const ColourFeatures&) = default;
};
ColourFeatures DecodeColourTypeFeatures(std::uint8_t features);

enum class ColourType { kNone, kXy, kColourTemperature, kPrimary, kRgbwaf };

// One colour. kNone: no colour (read: none stored). Values by type: xy: x, y
// (1/65536); Tc: mirek; primary N: the levels of primaries 0 to N-1
// (1/65536); RGBWAF: the levels (0 to 254) of red, green, blue, white,
// amber, freecolour, as many as the gear has channels, and the control
// byte. Values past those the type and the gear use are kColourMask and
// are not compared.
struct Colour {
  ColourType type = ColourType::kNone;
  std::array<std::uint16_t, kMaxPrimaries> values{kColourMask, kColourMask, kColourMask,
                                                  kColourMask, kColourMask, kColourMask};
  std::uint8_t control = kColourMask8;  // RGBWAF control
  friend bool operator==(const Colour&, const Colour&) = default;
  static Colour Xy(std::uint16_t x, std::uint16_t y);
  static Colour Temperature(std::uint16_t mirek);
};
// How many values a colour of `type` has on a gear with `features`.
unsigned ColourValueCount(ColourType type, const ColourFeatures& features);
// The same colour as far as the gear holds it (the values it uses).
bool SameColour(const Colour& a, const Colour& b, const ColourFeatures& features);

// A primary colour: its coordinates (1/65536) and luminous flux TY (0.5 lm a
// step); not set: the gear does not know it (MASK).
struct Primary {
  Reading<std::uint16_t> x;
  Reading<std::uint16_t> y;
  Reading<std::uint16_t> ty;
  friend bool operator==(const Primary&, const Primary&) = default;
};

struct ColoursReadResult : WorkReport {
  // Not read when QUERY COLOUR TYPE FEATURES got no clean answer (a gear not
  // of device type 8 is silent there too), or not asked when the work
  // stopped before the read was whole.
  Reading<ColourFeatures> features;
  Reading<std::uint8_t> status;    // QUERY COLOUR STATUS
  std::vector<Primary> primaries;  // one for each primary the gear has
  // Tc's limits (a MASK read is kept as read; not asked: no colour
  // temperature).
  Reading<std::uint16_t> physicalCoolest, physicalWarmest, coolest, warmest;
  // A colour, not set (no colour stored; for the colour now, none shown),
  // or not read with why.
  Reading<Colour> actual;
  Reading<Colour> powerOn;
  Reading<Colour> systemFailure;
  std::array<Reading<Colour>, kSceneCount> scenes;
};

// The values `read` asked for and did not get, in the order read, with
// why: "colour" when the colour types were not read, else
// "colours.status", "colours.primaries.1.ty", "colours.physicalCoolest",
// ..., "colours.actual", "colours.powerOn", "colours.systemFailure",
// "colours.scenes.3". A value never asked (a part the read does not take,
// a type the gear lacks, the work stopped first) is not among them.
UnreadFields UnreadColours(const ColoursReadResult& read);

// Reads the colour types, the colour status, each primary's x, y and TY,
// Tc's four limits (a gear with Tc), and the colour of every type the gear
// shows (after QUERY ACTUAL LEVEL) and holds with power on, system failure
// and each scene (after that level's query, which loads the report colour).
// A stored colour's type is read from the report colour type (selector 240;
// not asked of a gear of one type) and confirmed by its values: a MASK type
// is "not set" once the gear has named a type of its own there in this
// read, before that only when the first value of each type the gear has
// reads MASK as well. Each value's selector
// is read back from DTR0 before QUERY COLOUR VALUE; a 16-bit value's low
// byte is read from DTR0 after it, an 8-bit value is the answer alone. A
// colour whose level query or any value is lost or garbled is asked again
// from the level query on, then named as not read. Follows the rules of
// commissioning.h; kRefused when no single gear answers.
ColoursReadResult ReadGearColours(const DaliBusAddress& bus, std::uint8_t shortAddress, const WorkControl& control = {});
// The same, but only what the gear stores (the colour types, Tc's limits,
// the power-on, system-failure and scene colours): no colour status,
// primaries or colour now, which an installation file does not keep.
ColoursReadResult ReadStoredColours(const DaliBusAddress& bus, std::uint8_t shortAddress, const WorkControl& control = {});

// What to write: each left alone unless asked for.
struct ColoursWanted {
  Wanted<Colour> activate;  // set as temporary colour, then ACTIVATE
  Wanted<Colour> powerOn;
  Wanted<Colour> systemFailure;
  std::array<Wanted<Colour>, kSceneCount> scenes;
  // Tc's physical limits (STORE COLOUR TEMPERATURE Tc LIMIT, DTR2 2 and 3).
  Wanted<std::uint16_t> physicalCoolest;
  Wanted<std::uint16_t> physicalWarmest;
};
struct ColoursChange {
  std::string name;  // "physicalCoolest", "physicalWarmest", "powerOn", "systemFailure", "scene 3", "actual"
  Colour asked;      // a limit: Tc of the limit; of no type: no colour stored
  // What the gear held before and after: a colour, not set (none stored),
  // or not read; not asked where it came to no read.
  Reading<Colour> before;
  Reading<Colour> after;
  SettingOutcome outcome = SettingOutcome::kNotDone;
  std::wstring why;  // for an outcome other than written or unchanged: why, in words
};
struct ColoursWriteResult : WorkReport {
  std::vector<ColoursChange> changes;
  unsigned writingFrames = 0;
};

// Writes what `wanted` gives, each only when it differs from what the gear
// holds (read first; what could not be read is not written) and each read
// back. A colour is set as the temporary colour of its type (16-bit values
// in DTR1:DTR0 with DTR2 choosing the primary; RGBWAF levels in DTR0 to
// DTR2, then its control byte), then stored with its level again (SET POWER
// ON LEVEL, SET SYSTEM FAILURE LEVEL, SET SCENE with DTR0 = the level the
// gear holds) or activated. Refused, for that colour: a type the gear does
// not have, a colour with a value missing (kColourMask) or an RGBWAF level
// above 254, not set (a stored colour cannot be taken away), a scene the
// gear is not part of. The physical limits: 1 to 65534 mirek (not set is
// none of them), coolest not above warmest, stored as the Tc limits are
// (WriteGearColour); the gear
// may clip them. kUnverified when a value was not taken as asked, kRefused
// when the gear is not of device type 8.
ColoursWriteResult WriteGearColours(const DaliBusAddress& bus, std::uint8_t shortAddress, const ColoursWanted& wanted,
                                    const WorkControl& control = {});

// Kelvin and mirek, rounded to the nearest whole number; 0 for 0.
unsigned MirekToKelvin(unsigned mirek);
unsigned KelvinToMirek(unsigned kelvin);

}  // namespace quendal
