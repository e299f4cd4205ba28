/*
 * Turns a gear's settings into JSON and back, and keeps the gear of an installation in a state
 * file between runs. ReadGearExtras reads the fields of one gear through checks that throw at the
 * first bad field, and hands that back as an error with the field's path. WriteStateFile goes the
 * other way, through GearToJson for each gear, and ApplyStateFile puts the gear of such a file
 * over those of a matching description. The two directions must stay in step: what is written has
 * to pass the reader's names, ranges and cross-checks, above all for colours, which are split over
 * two objects.
 */
#include "gear_state.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <system_error>

namespace brenlink {

namespace {

using nlohmann::json;

// Six bytes, the room that bank 0 gives the GTIN (kGtinBytes); a larger number would lose its high
// bytes there.
inline constexpr std::uint64_t kMaxGtin = 0xFFFFFFFFFFFFull;  // 48 bits
// The largest multiplier, 4, in bits 6..4 and the largest base, 15, in bits 3..0: 4 * 16 + 15 =
// 0x4F. Any number up to it has a valid multiplier, so one range check is enough.
inline constexpr unsigned kMaxExtendedFadeTime = 0x4F;
inline constexpr unsigned kMaxByte = 0xFF;
inline constexpr int kStateIndent = 2;
// Editions of bank 0's layout as the description numbers them.
inline constexpr unsigned kFirstEdition = 1;
inline constexpr unsigned kSecondEdition = 2;

// Thrown by Check to leave the nested readers at the first bad field. ReadGearExtras catches it
// and returns the error inside, so callers of that function see a value and not this exception.
struct Bad {
  GearFieldError error;
};

// Returns only if `ok` holds, so the lines after a call may rely on the condition. `where` and
// `what` are built before the call even when the check passes, so they may not read anything that
// only a passing check makes valid.
void Check(bool ok, const std::string& where, const std::string& what) {
  if (!ok) throw Bad{{where, what}};
}

// Takes a JSON whole number or a text holding one, and gives it back only if it is at most `max`.
// Callers narrow the result to 8 or 16 bits with a cast, so the `max` they pass is what keeps that
// cast from dropping bits.
std::uint64_t Whole(const json& value, const std::string& where, std::uint64_t max) {
  std::uint64_t number = 0;
  // Tested before is_number_integer, which is true for unsigned numbers as well. Taken through the
  // signed branch, a 64-bit identification number above the signed range would come out negative
  // and be refused.
  if (value.is_number_unsigned()) {
    number = value.get<std::uint64_t>();
  } else if (value.is_number_integer()) {
    Check(value.get<long long>() >= 0, where, "must not be negative");
    number = static_cast<std::uint64_t>(value.get<long long>());
  } else if (value.is_string()) {
    const std::string text = value.get<std::string>();
    std::size_t used = 0;
    try {
      // Base 0 lets the text choose its base: "0x1F" is 31, "31" is 31 and "010" is octal, 8.
      // `used` gets the number of characters read, which shows up trailing text: "12ab" stops at 2
      // of 4.
      number = std::stoull(text, &used, 0);
    } catch (const std::exception&) {
      // Text without a number, or with one too large for 64 bits, ends up here. Zero characters
      // used cannot match the length of a text that is not empty, so the check below refuses it.
      used = 0;
    }
    // The test for an empty text is needed because its length, 0, equals the `used` that the
    // handler sets. The minus sign is refused because stoull accepts it and wraps the number
    // round: "-1" would become the largest 64-bit value.
    Check(used == text.size() && !text.empty() && text[0] != '-', where, "\"" + text + "\" is not a number");
  } else {
    // Fractions land here, and so does 5.0, which the JSON library holds as a floating-point
    // number although its value is whole.
    Check(false, where, "must be a whole number");
  }
  Check(number <= max, where, std::to_string(number) + " is out of range (0 to " + std::to_string(max) + ")");
  return number;
}

// Refuses fields outside `known`, so a misspelt name is reported instead of quietly leaving a
// default in place. "comment" is let through in any object checked here, which means that code
// looping over the fields afterwards has to skip it. A new field must be added to the list of its
// object as well as to the reading code.
void Only(const json& object, const std::string& where, std::initializer_list<const char*> known) {
  Check(object.is_object(), where, "must be an object { ... }");
  for (const auto& [key, value] : object.items()) {
    bool found = key == "comment";
    for (const char* name : known) found = found || key == name;
    Check(found, where, "unknown field \"" + key + "\"");
  }
}

// [major, minor]
void Version(const json& value, const std::string& where, std::uint8_t& major, std::uint8_t& minor) {
  Check(value.is_array() && value.size() == 2, where, "must be [major, minor]");
  major = static_cast<std::uint8_t>(Whole(value[0], where + "[0]", kMaxByte));
  minor = static_cast<std::uint8_t>(Whole(value[1], where + "[1]", kMaxByte));
}

// The upper limit is kLastMirek, 0xFFFE, because 0xFFFF is kColourMask and means that no colour is
// stored. Zero passes Whole and needs the check of its own.
std::uint16_t Mirek(const json& value, const std::string& where) {
  const auto mirek = Whole(value, where, kLastMirek);
  Check(mirek >= kFirstMirek, where, "0 mirek is no colour temperature");
  return static_cast<std::uint16_t>(mirek);
}

// How a device type 8 gear hears an extended command sent twice.
constexpr struct {
  // The spelling in the file. The table serves both directions: the readers look a form up by
  // name, the writers a name by form, so a new form needs just one more row here, besides the
  // error texts that spell the names out.
  const char* name;
  ExtendedPairForm form;
} kPairForms[] = {{"enableOnce", ExtendedPairForm::kEnableOnce},
                  {"enableBeforeEach", ExtendedPairForm::kEnableBeforeEach},
                  {"either", ExtendedPairForm::kEither}};

// Reads "colourTemperature" into `colour`, which should hold its defaults on entry: a field left
// out keeps the value it has. The physical limits come first because the set limits and the stored
// colours read after them are measured against them.
void ReadColour(const json& object, const std::string& where, ColourTemperature& colour) {
  Only(object, where, {"physicalCoolest", "physicalWarmest", "coolest", "warmest", "actual", "powerOn",
                       "systemFailure", "scenes", "sendTwice"});
  if (object.contains("sendTwice")) {
    const json& form = object["sendTwice"];
    const auto it = std::find_if(std::begin(kPairForms), std::end(kPairForms),
                                 [&](const auto& known) { return form.is_string() && form == known.name; });
    // Throws when the name is unknown or no text, so the iterator is not the table's end when it
    // is followed below.
    Check(it != std::end(kPairForms), where + ".sendTwice", "must be \"enableOnce\", \"enableBeforeEach\" or \"either\"");
    colour.pairForm = it->form;
  }
  if (object.contains("physicalCoolest")) colour.physicalCoolest = Mirek(object["physicalCoolest"], where + ".physicalCoolest");
  if (object.contains("physicalWarmest")) colour.physicalWarmest = Mirek(object["physicalWarmest"], where + ".physicalWarmest");
  // Compares the limits after defaults have filled in for missing ones. A file that gives only a
  // physicalCoolest of 400 is refused, as the default warmest is 370. Equal limits pass: such a
  // gear has a single colour temperature.
  Check(colour.physicalCoolest <= colour.physicalWarmest, where + ".physicalWarmest",
        "is cooler than the physical coolest (more mirek is warmer)");
  // Gives none for a missing key, so the caller can leave its own default alone, and otherwise a
  // value inside the physical limits, both ends included. With 153 to 370, 153 passes and 371 is
  // refused.
  const auto within = [&](const char* key) -> std::optional<std::uint16_t> {
    if (!object.contains(key)) return std::nullopt;
    const std::uint16_t mirek = Mirek(object[key], where + "." + key);
    Check(mirek >= colour.physicalCoolest && mirek <= colour.physicalWarmest, where + "." + key,
          std::to_string(mirek) + " lies outside the physical limits (" + std::to_string(colour.physicalCoolest) +
              " to " + std::to_string(colour.physicalWarmest) + " mirek)");
    return mirek;
  };
  // None is kept as none here and not replaced by the physical limit, so the writer can leave the
  // field out again.
  colour.coolest = within("coolest");
  colour.warmest = within("warmest");
  if (auto mirek = within("actual")) colour.actual = Colour::Tc(*mirek);
  if (auto mirek = within("powerOn")) colour.powerOn = Colour::Tc(*mirek);
  if (auto mirek = within("systemFailure")) colour.systemFailure = Colour::Tc(*mirek);
  if (object.contains("scenes")) {
    const json& scenes = object["scenes"];
    Only(scenes, where + ".scenes", {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15"});
    for (const auto& [key, value] : scenes.items()) {
      // "comment" passes Only but is no number; std::stoul would throw its own exception for it,
      // which ReadGearExtras does not turn into a field error.
      if (key == "comment") continue;
      // Only has let no other key through than "0" to "15", so the number is a valid index into
      // the 16 scenes.
      colour.scenes[std::stoul(key)] = Colour::Tc(Mirek(value, where + ".scenes." + key));
    }
  }
}

// The colour types' names in "colour": {"types": [...]}.
inline constexpr const char* kTypeXy = "xy";
inline constexpr const char* kTypeTc = "tc";
inline constexpr const char* kTypePrimary = "primaryN";
inline constexpr const char* kTypeRgbwaf = "rgbwaf";
inline constexpr unsigned kMaxColourValue = 0xFFFF;  // MASK included: a value not given
inline constexpr unsigned kLastColourCode = 6;       // freecolour
// Stands in when the types name "rgbwaf" but the file gives no count. Gear without that type keep
// 0 channels, which is how the rest of the code sees that they have none.
inline constexpr unsigned kDefaultRgbwafChannels = 3;

// One colour: {"xy": [x, y]}, {"tc": mirek}, {"primaryN": [level, ...]} or
// {"rgbwaf": [red, green, blue, white, amber, freecolour], "control": byte};
// x, y and primary levels in 1/65536, RGBWAF levels 0 to 254.
Colour ReadOneColour(const json& object, const std::string& where, const ColourTemperature& gear) {
  // Looks for each of the four kinds in turn, counts those found and demands exactly one at the
  // end. `gear` must have its types, primaries and channel count read already, since they decide
  // which kinds are allowed and how long the lists may be.
  Only(object, where, {kTypeXy, kTypeTc, kTypePrimary, kTypeRgbwaf, "control"});
  Colour colour;
  // Copies the list under `key` to the front of colour.values after checking its length against
  // `most` and each value against `max`. The key must exist: the JSON object is const, and looking
  // up a missing key there is undefined.
  const auto values = [&](const char* key, std::size_t most, unsigned max) {
    const json& list = object[key];
    Check(list.is_array() && !list.empty() && list.size() <= most, where + "." + key,
          "must be a list of 1 to " + std::to_string(most) + " values");
    for (std::size_t i = 0; i < list.size(); ++i) {
      const auto value = Whole(list[i], where + "." + key + "[" + std::to_string(i) + "]", max);
      // An 8-bit mask becomes the 16-bit kColourMask, so "not given" looks the same for each
      // colour type once it is read. The test of `max` limits this to RGBWAF levels: an xy
      // coordinate or primary level that happens to have the same number is an ordinary value and
      // stays as it is.
      colour.values[i] = value == kColourMask8 && max == kColourMask8 ? kColourMask : static_cast<std::uint16_t>(value);
    }
  };
  unsigned kinds = 0;
  if (object.contains(kTypeXy)) {
    colour.type = ColourType::kXy;
    // Demands both coordinates before the general list check, which would also accept a list with
    // one value.
    Check(object[kTypeXy].is_array() && object[kTypeXy].size() == 2, where + ".xy", "must be [x, y]");
    values(kTypeXy, 2, kMaxColourValue);
    Check(gear.xy, where, "the gear has no colour type xy");
    ++kinds;
  }
  if (object.contains(kTypeTc)) {
    // Replaces the whole colour, type included. If "xy" was read before, its values are gone, but
    // `kinds` has counted it, so the object is still refused below.
    colour = Colour::Tc(static_cast<std::uint16_t>(Whole(object[kTypeTc], where + ".tc", kMaxColourValue)));
    Check(colour.values[0] >= kFirstMirek, where + ".tc", "0 mirek is no colour temperature");
    Check(gear.tc, where, "the gear has no colour temperature");
    ++kinds;
  }
  if (object.contains(kTypePrimary)) {
    colour.type = ColourType::kPrimary;
    // The limit is at least 1, so that a gear without primaries given a single level gets past the
    // length check and is told the real reason on the next line, not that the list must hold 1 to
    // 0 values.
    values(kTypePrimary, std::max<std::size_t>(gear.primaries.size(), 1), kMaxColourValue);
    Check(!gear.primaries.empty(), where, "the gear has no primaries");
    ++kinds;
  }
  if (object.contains(kTypeRgbwaf)) {
    colour.type = ColourType::kRgbwaf;
    values(kTypeRgbwaf, std::max(gear.rgbwafChannels, 1u), kColourMask8);
    Check(gear.rgbwafChannels > 0, where, "the gear has no RGBWAF channels");
    if (object.contains("control")) colour.control = static_cast<std::uint8_t>(Whole(object["control"], where + ".control", kMaxByte));
    ++kinds;
  }
  // Catches both an empty object and one with two kinds. {"xy": [...], "tc": 200} counts 2 and is
  // refused, whatever the branches above have left in `colour`.
  Check(kinds == 1, where, "must give one of \"xy\", \"tc\", \"primaryN\" or \"rgbwaf\"");
  // Comes after the count, so `colour.type` is known to be the one kind given. Without it a
  // "control" beside another kind would be dropped without a word.
  Check(colour.type == ColourType::kRgbwaf || !object.contains("control"), where + ".control", "goes with \"rgbwaf\" only");
  return colour;
}

// The reverse of ReadOneColour. List lengths come from the gear, not from the colour: two
// coordinates for xy, one level for each primary or channel, so that they pass the reader's length
// checks for the same gear.
json OneColourJson(const ColourTemperature& gear, const Colour& colour) {
  const auto list = [&](std::size_t count, bool eightBit) {
    json values = json::array();
    for (std::size_t i = 0; i < count; ++i) {
      // Undoes the reader's widening for RGBWAF: a held kColourMask goes out as kColourMask8.
      // Written as 65535 it would exceed the 8-bit range that the reader allows for these levels.
      values.push_back(eightBit && colour.values[i] == kColourMask ? unsigned{kColourMask8} : unsigned{colour.values[i]});
    }
    return values;
  };
  switch (colour.type) {
    case ColourType::kXy: return {{kTypeXy, list(2, false)}};
    case ColourType::kTc: return {{kTypeTc, colour.values[0]}};
    case ColourType::kPrimary: return {{kTypePrimary, list(gear.primaries.size(), false)}};
    case ColourType::kRgbwaf: return {{kTypeRgbwaf, list(gear.rgbwafChannels, true)}, {"control", colour.control}};
    case ColourType::kNone: break;
  }
  // Reached for a colour without a type. ColourTypesJson filters those out before it calls, as the
  // reader would refuse an empty object.
  return json::object();
}

// A Tc colour that "colourTemperature" can hold (within the physical limits).
bool LegacyTc(const ColourTemperature& gear, const Colour& colour) {
  // Decides which of the two objects a colour is written to, so GearToJson and ColourTypesJson
  // must both ask it: a colour in both would be refused on reading as given twice, and one in
  // neither would be lost.
  return colour.Is(ColourType::kTc) && colour.values[0] >= gear.physicalCoolest && colour.values[0] <= gear.physicalWarmest;
}

// "colour": the colour types beside (or without) Tc and the colours of any
// type; `tcGiven` when "colourTemperature" was read into `colour` already.
void ReadColourTypes(const json& object, const std::string& where, bool tcGiven, ColourTemperature& colour) {
  // Reads in a fixed order: the types, then the primaries and channels that go with them, then the
  // colours, which ReadOneColour checks against what has been read so far. Moving the colours up
  // would have them refused for types the gear does have.
  Only(object, where, {"types", "primaries", "rgbwafChannels", "assignedColours", "automaticActivation", "sendTwice",
                       "actual", "powerOn", "systemFailure", "scenes"});
  Check(object.contains("types") && object["types"].is_array() && !object["types"].empty(), where + ".types",
        "must list the colour types: \"xy\", \"tc\", \"primaryN\", \"rgbwaf\"");
  bool primary = false, rgbwaf = false;
  // Cleared because a ColourTemperature starts with Tc on. Here the list decides, so {"types":
  // ["xy"]} gives a gear without Tc.
  colour.tc = false;
  for (const json& type : object["types"]) {
    Check(type.is_string() && (type == kTypeXy || type == kTypeTc || type == kTypePrimary || type == kTypeRgbwaf),
          where + ".types", "knows \"xy\", \"tc\", \"primaryN\" and \"rgbwaf\"");
    colour.xy = colour.xy || type == kTypeXy;
    colour.tc = colour.tc || type == kTypeTc;
    primary = primary || type == kTypePrimary;
    rgbwaf = rgbwaf || type == kTypeRgbwaf;
  }
  // Tc limits and colours already read would make no sense on a gear whose type list leaves Tc
  // out.
  Check(!tcGiven || colour.tc, where + ".types", "must have \"tc\" for a gear with \"colourTemperature\"");
  // Read after "colourTemperature", so when both objects give a form, the one here wins.
  if (object.contains("sendTwice")) {
    const json& form = object["sendTwice"];
    const auto it = std::find_if(std::begin(kPairForms), std::end(kPairForms),
                                 [&](const auto& known) { return form.is_string() && form == known.name; });
    Check(it != std::end(kPairForms), where + ".sendTwice", "must be \"enableOnce\", \"enableBeforeEach\" or \"either\"");
    colour.pairForm = it->form;
  }
  // True when both are there or both are missing. A type without primaries and primaries without
  // the type are each refused.
  Check(primary == object.contains("primaries"), where + ".primaries", "go with the type \"primaryN\", and it with them");
  if (primary) {
    const json& primaries = object["primaries"];
    Check(primaries.is_array() && !primaries.empty() && primaries.size() <= kMaxPrimaries, where + ".primaries",
          "must be a list of 1 to 6 primaries");
    for (std::size_t n = 0; n < primaries.size(); ++n) {
      const std::string at = where + ".primaries[" + std::to_string(n) + "]";
      Only(primaries[n], at, {"x", "y", "ty"});
      // Each entry is added before its fields are read, so a coordinate left out keeps the default
      // of ColourPrimary. The position in the list is the primary's number.
      ColourPrimary& one = colour.primaries.emplace_back();
      if (primaries[n].contains("x")) one.x = static_cast<std::uint16_t>(Whole(primaries[n]["x"], at + ".x", kMaxColourValue));
      if (primaries[n].contains("y")) one.y = static_cast<std::uint16_t>(Whole(primaries[n]["y"], at + ".y", kMaxColourValue));
      if (primaries[n].contains("ty")) one.ty = static_cast<std::uint16_t>(Whole(primaries[n]["ty"], at + ".ty", kMaxColourValue));
    }
  }
  // Refuses a count without its type; otherwise the count would be ignored, since it is read only
  // for RGBWAF gear.
  Check(rgbwaf || !object.contains("rgbwafChannels"), where + ".rgbwafChannels", "goes with the type \"rgbwaf\"");
  if (rgbwaf) {
    colour.rgbwafChannels = object.contains("rgbwafChannels")
                                ? static_cast<unsigned>(Whole(object["rgbwafChannels"], where + ".rgbwafChannels", kMaxRgbwafChannels))
                                : kDefaultRgbwafChannels;
    Check(colour.rgbwafChannels > 0, where + ".rgbwafChannels", "must be 1 to 6");
  }
  if (object.contains("assignedColours")) {
    const json& assigned = object["assignedColours"];
    // Shorter lists are allowed: channels beyond the end keep their default colour. With 3
    // channels, [3, 2] changes the first two and leaves the third at 3. Without RGBWAF the channel
    // count is 0, so only an empty list passes.
    Check(assigned.is_array() && assigned.size() <= colour.rgbwafChannels, where + ".assignedColours",
          "must list at most one colour code (0 to 6) for each RGBWAF channel");
    for (std::size_t c = 0; c < assigned.size(); ++c) {
      colour.assignedColours[c] = static_cast<std::uint8_t>(
          Whole(assigned[c], where + ".assignedColours[" + std::to_string(c) + "]", kLastColourCode));
    }
  }
  if (object.contains("automaticActivation")) {
    Check(object["automaticActivation"].is_boolean(), where + ".automaticActivation", "must be true or false");
    colour.automaticActivation = object["automaticActivation"].get<bool>();
  }
  // `given` is worked out by the caller before the colour is overwritten, and tells whether
  // "colourTemperature" has filled it. A colour may come from one of the two objects, not from
  // both, so neither silently wins.
  const auto stored = [&](const char* key, Colour& into, bool given) {
    if (!object.contains(key)) return;
    Check(!given, where + "." + key, "is given in \"colourTemperature\" already");
    into = ReadOneColour(object[key], where + "." + key, colour);
  };
  if (object.contains("actual")) {
    // `actual` is an optional, so being set takes the place of the test for a colour type used for
    // the others.
    Check(!colour.actual, where + ".actual", "is given in \"colourTemperature\" already");
    colour.actual = ReadOneColour(object["actual"], where + ".actual", colour);
  }
  stored("powerOn", colour.powerOn, colour.powerOn.type != ColourType::kNone);
  stored("systemFailure", colour.systemFailure, colour.systemFailure.type != ColourType::kNone);
  if (object.contains("scenes")) {
    const json& scenes = object["scenes"];
    Only(scenes, where + ".scenes", {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15"});
    for (const auto& [key, value] : scenes.items()) {
      if (key == "comment") continue;
      Colour& scene = colour.scenes[std::stoul(key)];
      // A scene that is still without a type was not given in "colourTemperature". The test is
      // made scene by scene, so one gear may have some scenes there and others here.
      Check(scene.type == ColourType::kNone, where + ".scenes." + key, "is given in \"colourTemperature\" already");
      scene = ReadOneColour(value, where + ".scenes." + key, colour);
    }
  }
}

// Writes what "colourTemperature" cannot hold. "types" and "automaticActivation" are there in any
// case and the rest only when needed; GearToJson relies on these two fixed fields when it counts
// the fields to see whether the object says anything.
json ColourTypesJson(const ColourTemperature& colour) {
  json types = json::array();
  if (colour.xy) types.push_back(kTypeXy);
  if (colour.tc) types.push_back(kTypeTc);
  if (!colour.primaries.empty()) types.push_back(kTypePrimary);
  if (colour.rgbwafChannels > 0) types.push_back(kTypeRgbwaf);
  json object = {{"types", types}, {"automaticActivation", colour.automaticActivation}};
  if (!colour.primaries.empty()) {
    json primaries = json::array();
    for (const ColourPrimary& p : colour.primaries) primaries.push_back({{"x", p.x}, {"y", p.y}, {"ty", p.ty}});
    object["primaries"] = primaries;
  }
  if (colour.rgbwafChannels > 0) {
    object["rgbwafChannels"] = colour.rgbwafChannels;
    // Cut to the channels the gear has: the array holds a code for each possible channel, and the
    // reader refuses a list longer than the channel count.
    object["assignedColours"] = std::vector<unsigned>(colour.assignedColours.begin(),
                                                      colour.assignedColours.begin() + colour.rgbwafChannels);
  }
  // A gear with Tc has its form written in "colourTemperature"; without Tc that object is not
  // written, and this is the only place left for it.
  if (!colour.tc) {
    for (const auto& known : kPairForms) {
      if (known.form == colour.pairForm) object["sendTwice"] = known.name;
    }
  }
  // The colours "colourTemperature" does not hold.
  const auto other = [&](const Colour& c) { return c.type != ColourType::kNone && !LegacyTc(colour, c); };
  // `other` passes colours of another type and Tc values beyond the physical limits. With limits
  // of 153 to 370, a Tc of 200 is left to "colourTemperature" and one of 400 is written here.
  if (colour.actual && other(*colour.actual)) object["actual"] = OneColourJson(colour, *colour.actual);
  if (other(colour.powerOn)) object["powerOn"] = OneColourJson(colour, colour.powerOn);
  if (other(colour.systemFailure)) object["systemFailure"] = OneColourJson(colour, colour.systemFailure);
  json scenes = json::object();
  for (unsigned s = 0; s < kSceneCount; ++s) {
    if (other(colour.scenes[s])) scenes[std::to_string(s)] = OneColourJson(colour, colour.scenes[s]);
  }
  if (!scenes.empty()) object["scenes"] = scenes;
  return object;
}

// Fills `gear.extras` from the gear's object. `gear.deviceTypes` must have been read before the
// call, since both colour objects are refused unless type 8 is among them.
void ReadExtras(const json& object, const std::string& where, GearSettings& gear) {
  GearExtras& extras = gear.extras;
  if (object.contains("extendedFadeTime")) {
    extras.extendedFadeTime =
        static_cast<std::uint8_t>(Whole(object["extendedFadeTime"], where + ".extendedFadeTime", kMaxExtendedFadeTime));
  }
  if (object.contains("identity")) {
    const json& identity = object["identity"];
    const std::string at = where + ".identity";
    Only(identity, at,
         {"gtin", "firmwareVersion", "identificationNumber", "hardwareVersion", "lastMemoryLocation", "edition"});
    GearIdentity& id = extras.identity;
    if (identity.contains("edition")) {
      // The range check allows 0 to 2 and the next line takes 0 away. The edition is set only if
      // the file names one; otherwise ControlGear::SecondEdition goes by the version number.
      const auto edition = Whole(identity["edition"], at + ".edition", kSecondEdition);
      Check(edition >= kFirstEdition, at + ".edition", "must be 1 (2009) or 2 (2014)");
      extras.secondEdition = edition == kSecondEdition;
    }
    if (identity.contains("gtin")) id.gtin = Whole(identity["gtin"], at + ".gtin", kMaxGtin);
    if (identity.contains("identificationNumber")) {
      id.identificationNumber = Whole(identity["identificationNumber"], at + ".identificationNumber", UINT64_MAX);
    }
    if (identity.contains("firmwareVersion")) {
      Version(identity["firmwareVersion"], at + ".firmwareVersion", id.firmwareMajor, id.firmwareMinor);
    }
    if (identity.contains("hardwareVersion")) {
      Version(identity["hardwareVersion"], at + ".hardwareVersion", id.hardwareMajor, id.hardwareMinor);
    }
    if (identity.contains("lastMemoryLocation")) {
      // The bank must at least hold the GTIN and the firmware version.
      id.lastLocation = static_cast<std::uint8_t>(Whole(identity["lastMemoryLocation"], at + ".lastMemoryLocation", kMaxByte));
      // 0x0A is where the firmware's minor version lies. There is no upper check against the
      // layout: MemoryBank0 shortens the bank only for a location before the layout's end, so 0x1A
      // or 255 leaves a second edition bank whole.
      Check(*id.lastLocation >= 0x0A, at + ".lastMemoryLocation", "must be 10 (0x0A) or more");
    }
  }
  if (object.contains("colourTemperature")) {
    Check(std::find(gear.deviceTypes.begin(), gear.deviceTypes.end(), kDeviceTypeColour) != gear.deviceTypes.end(),
          where + ".colourTemperature", "needs device type 8 among the gear's device types");
    // Read into a local first, so a bad field leaves extras.colour as it was and not half filled.
    ColourTemperature colour;
    ReadColour(object["colourTemperature"], where + ".colourTemperature", colour);
    extras.colour = colour;
  }
  if (object.contains("colour")) {
    Check(std::find(gear.deviceTypes.begin(), gear.deviceTypes.end(), kDeviceTypeColour) != gear.deviceTypes.end(),
          where + ".colour", "needs device type 8 among the gear's device types");
    // Taken before the next line creates a colour, after which the two cases could no longer be
    // told apart.
    const bool tcGiven = extras.colour.has_value();
    if (!extras.colour) extras.colour = ColourTemperature{};
    ReadColourTypes(object["colour"], where + ".colour", tcGiven, *extras.colour);
  }
}

std::string PathText(const std::filesystem::path& path) {
  // u8string gives UTF-8 on each platform, where string() would use the system's code page on
  // Windows. Its characters are char8_t, so they are copied one by one into a plain string.
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

json VersionJson(std::uint8_t major, std::uint8_t minor) { return json::array({major, minor}); }

// Turns the UTF-16 serial into the UTF-8 that the JSON library needs: its dump throws on text that
// is not valid UTF-8.
std::string Utf8(const std::u16string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t code = text[i];
    if (code >= 0xD800 && code < 0xDC00 && i + 1 < text.size()) {
      // Joins a surrogate pair into one code point and steps over the second half. 0xD83D 0xDE00
      // gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      code = 0x10000 + ((code - 0xD800) << 10) + (text[++i] - 0xDC00);
    }
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      // Two bytes, with the top five bits in the first and the low six in the second: 0xE9 becomes
      // 0xC3 0xA9. The shift binds tighter than the | and & beside it here and below, so no
      // brackets are needed.
      out += static_cast<char>(0xC0 | code >> 6);
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | code >> 12);
      out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | code >> 18);
      out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return out;
}

// The banks as ReadBanks (installation.cpp) reads them. Bank 1's and
// 207's bytes as written are plain banks in the snapshot, so the D4i part
// keeps only what the gear measures and counts.
void BanksJson(const BanksSettings& banks, json& object) {
  if (!banks.plain.empty()) {
    // Made an array explicitly, as a default json value is null. The same holds for the other
    // lists and objects here that may stay empty and must still be written as [] or {}.
    json list = json::array();
    for (const PlainBank& plain : banks.plain) {
      json one = {{"bank", plain.bank}, {"bytes", plain.bytes}};
      if (!plain.lockable.empty()) one["lockable"] = plain.lockable;
      if (!plain.writable.empty()) one["writable"] = plain.writable;
      list.push_back(one);
    }
    object["banks"] = list;
  }
  if (!banks.d4i) return;
  const D4iSettings& d = *banks.d4i;
  // A value the gear does not have is written as null and not left out, so the field is there in
  // either case.
  const auto maybe = [](const auto& value) { return value ? json(*value) : json(nullptr); };
  // The set is sorted, so the same places come out in the same order each time the file is
  // written.
  const auto places = [](const std::set<FieldPlace>& set) {
    json list = json::array();
    for (const auto& [bank, at] : set) list.push_back({{"bank", bank}, {"at", at}});
    return list;
  };
  json d4i = {{"fullPowerWatts", d.fullPowerWatts},
              {"standbyPowerWatts", d.standbyPowerWatts},
              {"powerFactor", d.powerFactor},
              {"loadSideShare", d.loadSideShare},
              {"apparentEnergy", d.apparentEnergy},
              {"loadSideEnergy", d.loadSideEnergy},
              {"energyScale", static_cast<int>(d.energyScale)},
              {"powerScale", static_cast<int>(d.powerScale)},
              {"activeEnergyWh", d.activeWattHours},
              {"apparentEnergyVAh", d.apparentVoltAmpereHours},
              {"loadSideEnergyWh", d.loadSideWattHours},
              {"operatingSeconds", d.operatingSeconds},
              {"gearStarts", d.gearStarts},
              {"lightStarts", d.lightStarts},
              {"lightStartsResettable", d.lightStartsResettable},
              {"lightOnSeconds", d.lightOnSeconds},
              {"lightOnSecondsResettable", d.lightOnSecondsResettable},
              {"supplyDecivolts", maybe(d.supplyDecivolts)},
              {"supplyHertz", maybe(d.supplyHertz)},
              {"gearCelsius", maybe(d.gearCelsius)},
              {"lightDecivolts", maybe(d.lightDecivolts)},
              {"lightMilliamps", maybe(d.lightMilliamps)},
              {"lightCelsius", maybe(d.lightCelsius)},
              {"failures", {{"gear", d.gearFailure},
                            {"undervoltage", d.undervoltage},
                            {"overvoltage", d.overvoltage},
                            {"powerLimitation", d.powerLimitation},
                            {"thermalDerating", d.thermalDerating},
                            {"thermalShutdown", d.thermalShutdown},
                            {"light", d.lightFailure},
                            {"shortCircuit", d.shortCircuit},
                            {"openCircuit", d.openCircuit},
                            {"count", d.gearFailures}}},
              {"notImplemented", places(d.masked)},
              {"unavailable", places(d.temporarilyMasked)}};
  object["d4i"] = d4i;
}

}  // namespace

// Gives none on success, otherwise the first bad field. Fields read before it stay changed in
// `gear`, so after an error `gear` is only partly filled.
std::optional<GearFieldError> ReadGearExtras(const json& object, const std::string& where, GearSettings& gear) {
  try {
    ReadExtras(object, where, gear);
  } catch (const Bad& bad) {
    return bad.error;
  }
  return std::nullopt;
}

// Optional values that are not set are mostly left out, not replaced by the default in force, so
// reading the file back gives the same "not said" again. shortAddress is the exception: it is
// written as null.
json GearToJson(const GearSettings& gear) {
  json object = json::object();
  object["shortAddress"] = gear.shortAddress ? json(*gear.shortAddress) : json(nullptr);
  json groups = json::array();
  for (unsigned g = 0; g < kGroupCount; ++g) {
    // Bit g stands for group g: groups of 0x0005 are written as [0, 2].
    if (gear.groups & (1u << g)) groups.push_back(g);
  }
  object["groups"] = groups;
  json scenes = json::object();
  for (unsigned s = 0; s < kSceneCount; ++s) {
    // kMask marks a scene the gear takes no part in (REMOVE FROM SCENE stores it), so such scenes
    // are left out.
    if (gear.scenes[s] != kMask) scenes[std::to_string(s)] = gear.scenes[s];
  }
  object["scenes"] = scenes;
  object["level"] = gear.actualLevel;
  object["powerOnLevel"] = gear.powerOnLevel;
  object["systemFailureLevel"] = gear.systemFailureLevel;
  object["physicalMinLevel"] = gear.physicalMinimum;
  if (gear.minLevel) object["minLevel"] = *gear.minLevel;
  object["maxLevel"] = gear.maxLevel;
  object["fadeTime"] = gear.fadeTime;
  object["fadeRate"] = gear.fadeRate;
  object["lampFailure"] = gear.lampFailure;
  object["deviceTypes"] = gear.deviceTypes;
  object["version"] = gear.version;
  object["randomAddress"] = gear.randomAddress;
  if (gear.fixedRandomAddress) object["fixedRandomAddress"] = *gear.fixedRandomAddress;
  object["extendedFadeTime"] = gear.extras.extendedFadeTime;
  const GearIdentity& id = gear.extras.identity;
  json identity = {{"gtin", id.gtin},
                   {"firmwareVersion", VersionJson(id.firmwareMajor, id.firmwareMinor)},
                   {"identificationNumber", id.identificationNumber},
                   {"hardwareVersion", VersionJson(id.hardwareMajor, id.hardwareMinor)}};
  if (id.lastLocation) identity["lastMemoryLocation"] = *id.lastLocation;
  // Writing the edition when none was given would fix it, and the version number would no longer
  // decide it after the next start.
  if (gear.extras.secondEdition) identity["edition"] = *gear.extras.secondEdition ? kSecondEdition : kFirstEdition;
  object["identity"] = identity;
  const auto& colour = gear.extras.colour;
  if (colour && colour->tc) {
    json tc = {{"physicalCoolest", colour->physicalCoolest}, {"physicalWarmest", colour->physicalWarmest}};
    for (const auto& known : kPairForms) {
      if (known.form == colour->pairForm) tc["sendTwice"] = known.name;
    }
    // Left out when not set, which means that the physical limit applies.
    if (colour->coolest) tc["coolest"] = *colour->coolest;
    if (colour->warmest) tc["warmest"] = *colour->warmest;
    // Colours that LegacyTc turns down here are written by ColourTypesJson below.
    if (colour->actual && LegacyTc(*colour, *colour->actual)) tc["actual"] = colour->actual->values[0];
    if (LegacyTc(*colour, colour->powerOn)) tc["powerOn"] = colour->powerOn.values[0];
    if (LegacyTc(*colour, colour->systemFailure)) tc["systemFailure"] = colour->systemFailure.values[0];
    json tcScenes = json::object();
    for (unsigned s = 0; s < kSceneCount; ++s) {
      if (LegacyTc(*colour, colour->scenes[s])) tcScenes[std::to_string(s)] = colour->scenes[s].values[0];
    }
    tc["scenes"] = tcScenes;
    object["colourTemperature"] = tc;
  }
  if (colour) {
    const bool tcOnly = colour->tc && !colour->xy && colour->primaries.empty() && colour->rgbwafChannels == 0 &&
                        !colour->automaticActivation;
    json types = ColourTypesJson(*colour);
    // A plain Tc gear needs "colour" only for what did not fit above. Two fields are just "types"
    // and "automaticActivation"; a third means there is such a colour. With limits of 153 to 370
    // and scene 3 at 400, "scenes" is the third, and the object is written.
    if (!tcOnly || types.size() > 2) object["colour"] = types;
  }
  // The time scale and the time of power-up are not written: they belong to the running
  // installation, which sets them anew.
  if (const auto& e = gear.emergency) {
    // What the gear holds.
    json emergency = {{"ratedDurationMinutes", e->ratedDurationMinutes},
                      {"batteryMinutes", e->batteryMinutes},
                      {"batteryCharge", e->batteryCharge},
                      {"rechargeHours", e->rechargeHours},
                      {"minimumChargeToTest", e->minimumChargeToTest},
                      {"features", e->features},
                      {"emergencyLevel", e->emergencyLevel},
                      {"emergencyMinLevel", e->emergencyMinLevel},
                      {"emergencyMaxLevel", e->emergencyMaxLevel},
                      {"functionTestIntervalDays", e->functionTestIntervalDays},
                      {"durationTestIntervalWeeks", e->durationTestIntervalWeeks},
                      {"testExecutionTimeoutDays", e->testExecutionTimeoutDays},
                      {"prolongHalfMinutes", e->prolongHalfMinutes},
                      {"testDelayQuarterHours", e->testDelayQuarterHours},
                      {"functionTestSeconds", e->functionTestSeconds},
                      {"lampEmergencyHours", e->lampEmergencyHours},
                      {"lampTotalOperationHours", e->lampTotalOperationHours}};
    if (e->nextFunctionTestQuarterHours) emergency["nextFunctionTestQuarterHours"] = *e->nextFunctionTestQuarterHours;
    if (e->nextDurationTestQuarterHours) emergency["nextDurationTestQuarterHours"] = *e->nextDurationTestQuarterHours;
    // A worn battery or a broken lamp is the luminaire itself, not a switch
    // of the bus: it is still there after the next power-up, as the lamp
    // failure of any gear is.
    const EmergencyFaults& f = e->faults;
    // Collects only the faults that are set, so a gear without faults gets no "faults" field.
    json faults = json::object();
    if (f.batteryFailsAfterMinutes) faults["batteryFailsAfterMinutes"] = *f.batteryFailsAfterMinutes;
    if (f.lampFailure) faults["lampFailure"] = true;
    if (f.batteryFailure) faults["batteryFailure"] = true;
    if (f.circuitFailure) faults["circuitFailure"] = true;
    if (f.refusesTests) faults["refusesTests"] = true;
    // The length of the mains failure means nothing without the moment it starts, so the two are
    // written together or not at all.
    if (f.mainsFailureAfterMinutes) {
      faults["mainsFailureAfterMinutes"] = *f.mainsFailureAfterMinutes;
      faults["mainsFailureMinutes"] = f.mainsFailureMinutes;
    }
    if (!faults.empty()) emergency["faults"] = faults;
    object["emergency"] = emergency;
  }
  if (gear.banks) BanksJson(*gear.banks, object);
  return object;
}

// Returns an empty text on success, which includes a missing file: the first run has none and
// keeps the gear of the installation file. Otherwise it gives the sentence to show, and
// `description` is unchanged.
std::string ApplyStateFile(const std::filesystem::path& path, InstallationDescription& description) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return {};
  const ParsedInstallation state = ReadInstallationFile(path);
  if (!state.error.empty()) return "the state file " + state.error + " (delete it to start from the installation file)";
  const auto& bridges = state.installation.bridges;
  // Bridges and chips are matched by position, so their numbers and the chips' addresses must
  // agree in order. `fits` stands first in the loop conditions so that a difference in number ends
  // the loops before a missing bridge or chip is looked up.
  bool fits = bridges.size() == description.bridges.size();
  for (std::size_t b = 0; fits && b < bridges.size(); ++b) {
    fits = bridges[b].chips.size() == description.bridges[b].chips.size();
    for (std::size_t c = 0; fits && c < bridges[b].chips.size(); ++c) {
      fits = bridges[b].chips[c].address == description.bridges[b].chips[c].address;
    }
  }
  if (!fits) {
    return "the state file " + PathText(path) +
           " belongs to another installation (other bridges or chips); delete it to start from the installation file";
  }
  // Starts only after the whole file has been found to fit, so a mismatch on the last chip cannot
  // leave gear from both sources mixed. Only the gear are taken; everything else stays as the
  // installation file says.
  for (std::size_t b = 0; b < bridges.size(); ++b) {
    for (std::size_t c = 0; c < bridges[b].chips.size(); ++c) {
      description.bridges[b].chips[c].gear = bridges[b].chips[c].gear;
    }
  }
  return {};
}

// `gear` is indexed by bridge and then chip, in the order of `description`. Returns an empty text
// on success, otherwise a sentence that says what failed.
std::string WriteStateFile(const std::filesystem::path& path, const InstallationDescription& description,
                           const InstalledGear& gear) {
  json document = json::object();
  document["comment"] = "The virtual installation's gear as they were when the bridges were last closed.";
  document["seed"] = description.seed;
  json bridges = json::array();
  // Stops at the shorter of the two lists, here and for the chips, so neither is read past its
  // end.
  for (std::size_t b = 0; b < description.bridges.size() && b < gear.size(); ++b) {
    const BridgeDescription& bridge = description.bridges[b];
    json chips = json::array();
    for (std::size_t c = 0; c < bridge.chips.size() && c < gear[b].size(); ++c) {
      json list = json::array();
      for (const GearSettings& one : gear[b][c]) list.push_back(GearToJson(one));
      chips.push_back({{"address", bridge.chips[c].address}, {"gear", list}});
    }
    bridges.push_back({{"model", ModelName(bridge.productId)}, {"serial", Utf8(bridge.serial)}, {"chips", chips}});
  }
  document["bridges"] = bridges;
  std::filesystem::path temporary = path;
  // Appends to the whole name: gear.json becomes gear.json.tmp in the same directory. That keeps
  // both on one file system, where a rename replaces the old file in one step.
  temporary += ".tmp";
  {
    // Binary mode keeps the line ends as they are written on each platform. The block around the
    // stream closes the file before the rename, which Windows may refuse while it is open.
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    if (!file) return "cannot write " + PathText(temporary);
    file << document.dump(kStateIndent) << '\n';
    // Writes are buffered, so a full disk may show only once they are flushed. The check after it
    // keeps a cut-off file from replacing the last good state; the old file is untouched until the
    // rename.
    file.flush();
    if (!file) return "cannot write " + PathText(temporary);
  }
  std::error_code error;
  std::filesystem::rename(temporary, path, error);
  if (error) return "cannot rename " + PathText(temporary) + " to " + PathText(path) + ": " + error.message();
  return {};
}

}  // namespace brenlink
