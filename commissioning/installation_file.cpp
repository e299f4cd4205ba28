// Reading and writing the installation file.
#include "installation_file.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "commissioning_frames.h"
#include "memory_banks.h"

namespace quendal {

namespace {

using Json = nlohmann::ordered_json;

inline constexpr unsigned kMaxByte = 0xFF;
// Six bytes, so at most 2^48 - 1. A double holds whole numbers exactly up to 2^53, which is why
// GearJson can write a gtin as a plain JSON number while longer fields go out as hexadecimal text.
inline constexpr std::uint64_t kMaxGtin = 0xFFFFFFFFFFFFull;
inline constexpr std::uint32_t kMaxRandomAddress = 0xFFFFFF;
inline constexpr unsigned kMaxDeviceType = 254;
inline constexpr unsigned kMaxChip = 0x7F;
// How a file names the edition inside "identity": ReadIdentity accepts 1 to 2 and turns them into
// StandardEdition values, and GearJson turns them back.
inline constexpr unsigned kFirstEditionNumber = 1;
inline constexpr unsigned kSecondEditionNumber = 2;
inline constexpr int kIndent = 2;
// The format nests seven levels (buses, gear, colour, scenes); a newer minor
// version may add a few. A file nested deeper is no installation file, and
// keeping it would copy it level by level on the stack.
inline constexpr int kMaxNesting = 64;
// What a newer minor version adds is kept whole, up to this much text in all.
inline constexpr std::size_t kMaxKeptBytes = 1024 * 1024;
// Writes go to the disk in pieces of at most this size (a DWORD's worth on Windows).
inline constexpr std::size_t kMaxChunk = 1 << 30;
#ifndef _WIN32
// A new file as the user's umask allows: read and write for all.
inline constexpr mode_t kNewFileMode = 0666;
#endif
// The one field of a value not read: { "unknown": "no answer" }.
inline constexpr const char* kUnknownKey = "unknown";

// Thrown by Check to give up reading at the first mistake in the file. `where` is a path such as
// "buses[0].gear[2].label" and `what` completes the sentence. It is not a std::exception, so
// ParseInstallationFile needs a catch of its own for it.
struct Invalid {
  std::string where;
  std::string what;
};

// Callers build the message before the call, even when `ok` is true. A lookup such as at() inside
// a message must therefore be valid in the good case too. Code after a Check may rely on its
// condition.
void Check(bool ok, const std::string& where, const std::string& what) {
  if (!ok) throw Invalid{where, what};
}

// `digits` is a minimum width: Hex(5, 2) gives "0x05" and Hex(0x1234, 2) gives "0x1234". A 64-bit
// value of 16 digits takes 18 characters and the terminator, which fits the buffer. Whole reads
// this form back.
std::string Hex(std::uint64_t value, int digits) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

// A whole number, as a JSON number or a text ("0x20", "32").
std::uint64_t Whole(const Json& value, const std::string& where, std::uint64_t min, std::uint64_t max) {
  // The branches only obtain the number; the range, inclusive at both ends, is tested once at the
  // end. Unsigned is tried first because an identification number may reach UINT64_MAX, which a
  // long long cannot hold.
  std::uint64_t number = 0;
  if (value.is_number_unsigned()) {
    number = value.get<std::uint64_t>();
  } else if (value.is_number_integer()) {
    // The JSON parser stores whole numbers from 0 up as unsigned, so a parsed number that gets
    // here is negative. It has to be refused before the cast, which would turn -1 into
    // 18446744073709551615.
    Check(value.get<long long>() >= 0, where, value.dump() + " is out of range (" + std::to_string(min) + " to " +
                                                  std::to_string(max) + ")");
    number = static_cast<std::uint64_t>(value.get<long long>());
  } else if (value.is_string()) {
    const std::string text = value.get<std::string>();
    std::size_t used = 0;
    try {
      // Base 0 lets the prefix choose the base: "0x20" and "32" both give 32. `used` receives the
      // number of characters read; for "32 V" that is 2 of 4, so the Check below refuses the text.
      number = std::stoull(text, &used, 0);
    } catch (const std::exception&) {
      // stoull throws when there is no number or it exceeds 64 bits. Zero then differs from the
      // length of a non-empty text; an empty text has length zero as well, hence its separate test
      // below.
      used = 0;
    }
    Check(used == text.size() && !text.empty() && text[0] != '-', where, "\"" + text + "\" is not a whole number");
  } else {
    // A number with a fraction part ends up here too: 1.0 is refused where 1 is taken.
    Check(false, where, "must be a whole number, not " + std::string(value.type_name()));
  }
  Check(number >= min && number <= max, where,
        std::to_string(number) + " is out of range (" + std::to_string(min) + " to " + std::to_string(max) + ")");
  return number;
}

// The fields of `object` not among `known`: kept in `unknown` (under
// `nested` for a nested object) when the file is of a newer minor version,
// refused otherwise. "comment" is allowed everywhere.
class FieldCheck {
 public:
  // With `newerMinor` false an unknown field throws and `unknown` stays untouched. That is why
  // code checking a closed set of keys can pass a throwaway Json.
  explicit FieldCheck(bool newerMinor) : newerMinor_(newerMinor) {}
  void Only(const Json& object, const std::string& where, const std::vector<std::string>& known, Json& unknown,
            const char* nested = nullptr) const {
    // Doubles as the type check for the callers: once Only returns, they use contains() and at()
    // on `object` without testing it themselves.
    Check(object.is_object(), where, "must be an object { ... }, not " + std::string(object.type_name()));
    for (const auto& [key, value] : object.items()) {
      // Treated like a known name, so a comment is neither refused nor put into `unknown`.
      bool found = key == "comment";
      for (const std::string& name : known) found = found || key == name;
      if (found) continue;
      Check(newerMinor_, where, "unknown field \"" + key + "\"");
      // Counted before the value is stored, so a field that would pass the limit is not added. A
      // field "x" holding 12 counts three bytes: one for the key and two for the value's text.
      kept_ += key.size() + value.dump().size();
      Check(kept_ <= kMaxKeptBytes, where,
            "the fields this version does not know (\"" + key + "\" and those before it) hold more than " +
                std::to_string(kMaxKeptBytes / 1024) + " KiB of text, too much to keep");
      if (nested) {
        // `nested` is itself a known field of the gear, such as "settings", so this entry cannot
        // clash with an unknown field kept at the gear's own level. Merge relies on this shape
        // when it puts the fields back.
        unknown[nested][key] = value;
      } else {
        unknown[key] = value;
      }
    }
  }

 private:
  bool newerMinor_;
  // Mutable because the readers share one const FieldCheck. ReadDocument passes the same instance
  // down to each bus and gear, so the limit applies to the file as a whole and not to one object.
  mutable std::size_t kept_ = 0;  // bytes of text kept so far
};

// "2.1" as [major, minor] bytes.
std::pair<unsigned, unsigned> MajorMinor(const Json& value, const std::string& where, unsigned maxPart) {
  Check(value.is_string(), where, "must be a version text such as \"1.0\"");
  const std::string text = value.get<std::string>();
  unsigned major = 0, minor = 0;
  char end = 0;
  // The trailing %c catches leftover text: "1.0" converts two items, "1.0b" three and "1" one, and
  // a count other than two is refused. `maxPart` is inclusive; callers that store the parts as
  // bytes pass 255.
  Check(std::sscanf(text.c_str(), "%u.%u%c", &major, &minor, &end) == 2 && major <= maxPart && minor <= maxPart, where,
        "\"" + text + "\" is not a version such as \"1.0\"");
  return {major, minor};
}

std::string VersionText(unsigned major, unsigned minor) { return std::to_string(major) + "." + std::to_string(minor); }

// A field written as not read, { "unknown": "why" }: kept in the gear's
// unread fields under `field`. True when it is one.
// The why of a value written as not read; none for any other value.
std::optional<std::string> WhyWrittenNotRead(const Json& value, const std::string& where) {
  // The presence of the key decides. From here on the value must have exactly this form: another
  // field beside it, or a why that is no text, is an error and does not pass for an ordinary
  // value.
  if (!value.is_object() || !value.contains(kUnknownKey)) return std::nullopt;
  Check(value.size() == 1 && value.at(kUnknownKey).is_string(), where,
        std::string("a value not read is written { \"") + kUnknownKey + "\": \"why\" }");
  return value.at(kUnknownKey).get<std::string>();
}

// For "colour", "colours" and "luminaire", which as a whole have no reading to hold the why.
// GearJson looks the same name up in gear.unread to write the mark back, so both sides must use
// the same `field`.
bool NotReadIn(const Json& value, const std::string& where, const std::string& field, InstalledGear& gear) {
  const std::optional<std::string> why = WhyWrittenNotRead(value, where);
  if (!why) return false;
  gear.unread.push_back({field, *why});
  return true;
}

Json NotReadJson(const std::string& why) { return Json{{kUnknownKey, why}}; }

// A value written as not read, { "unknown": "why" }, as a reading; none for
// any other value.
template <class T>
std::optional<Reading<T>> NotReadReading(const Json& value, const std::string& where) {
  // Callers try this before parsing the value itself: the mark is an object, and would otherwise
  // be refused as not being a number or a list.
  if (!value.is_object() || !value.contains(kUnknownKey)) return std::nullopt;
  Check(value.size() == 1 && value.at(kUnknownKey).is_string(), where,
        std::string("a value not read is written { \"") + kUnknownKey + "\": \"why\" }");
  return Reading<T>::NotRead(value.at(kUnknownKey).get<std::string>());
}

// Why `field` was not read, as `gear` names it.
std::string WhyNotRead(const InstalledGear& gear, const std::string& field) {
  for (const Unread& one : gear.unread) {
    if (one.field == field) return one.why;
  }
  return kUnreadNoAnswer;
}

// A level of the file; absent: the file does not say (not asked).
Reading<std::uint8_t> LevelOf(const Json& value, const std::string& where, unsigned min, unsigned max) {
  if (auto notRead = NotReadReading<std::uint8_t>(value, where)) return *notRead;
  // The cast loses nothing as long as the caller passes a `max` of at most 255.
  return static_cast<std::uint8_t>(Whole(value, where, min, max));
}

Reading<std::uint8_t> ByteOf(const Json& object, const char* key, const std::string& where, unsigned min,
                             unsigned max) {
  // An absent setting stays not asked. This differs from the colour readers below, where an absent
  // key means not set.
  if (!object.contains(key)) return {};
  return LevelOf(object.at(key), where + "." + key, min, max);
}

// The spellings of a scene number a file may use. "16" or "01" is refused by FieldCheck, so
// std::stoul on a key that passed gives 0 to 15 and can index the scene arrays. "comment" passes
// as well and has to be skipped before the conversion.
const std::vector<std::string> kSceneKeys = {"0", "1", "2",  "3",  "4",  "5",  "6",  "7",
                                                        "8", "9", "10", "11", "12", "13", "14", "15"};

// Reads all of GearSettings but the scenes: these stand beside "settings" in the file, not inside
// it, so ReadGear fills them in.
void ReadSettings(const Json& object, const std::string& where, const FieldCheck& fields, InstalledGear& gear) {
  fields.Only(object, where, {"maxLevel", "minLevel", "powerOnLevel", "systemFailureLevel", "fadeTime", "fadeRate",
                              "extendedFadeTime"},
              gear.unknown, "settings");
  GearSettings& s = gear.settings;
  s.maxLevel = ByteOf(object, "maxLevel", where, 1, kMaxArcPowerLevel);
  s.minLevel = ByteOf(object, "minLevel", where, 1, kMaxArcPowerLevel);
  // Compared when the file gives a value for both; a level absent or marked as not read leaves
  // nothing to compare. Equal levels pass, while a minimum of 170 with a maximum of 100 is
  // refused.
  if (s.maxLevel.HasValue() && s.minLevel.HasValue()) {
    Check(s.minLevel.value() <= s.maxLevel.value(), where + ".minLevel",
          std::to_string(s.minLevel.value()) + " lies above the max level " + std::to_string(s.maxLevel.value()));
  }
  s.powerOnLevel = ByteOf(object, "powerOnLevel", where, 0, kMaxByte);
  s.systemFailureLevel = ByteOf(object, "systemFailureLevel", where, 0, kMaxByte);
  s.fadeTime = ByteOf(object, "fadeTime", where, 0, kMaxFadeSetting);
  s.fadeRate = ByteOf(object, "fadeRate", where, kMinFadeRate, kMaxFadeSetting);
  s.extendedFadeTime = ByteOf(object, "extendedFadeTime", where, 0, kMaxExtendedFadeTime);
}

std::uint16_t Mirek(const Json& value, const std::string& where) {
  // Leaves out 0 and kColourMask, so the range is 1 to 65534. GearJson takes the mask for "no
  // value" and drops it, so a number accepted here must not equal it.
  return static_cast<std::uint16_t>(Whole(value, where, 1, kColourMask - 1));
}

// Reads the form that holds colour temperatures alone, as plain mirek numbers. ReadColours reads
// the form with colours of several types; ReadGear refuses a gear that has both.
void ReadColour(const Json& object, const std::string& where, const FieldCheck& fields, InstalledGear& gear) {
  fields.Only(object, where,
              {"physicalCoolest", "physicalWarmest", "coolest", "warmest", "powerOn", "systemFailure", "scenes"},
              gear.unknown, "colour");
  ColourSettings colour;
  // Absent: no limit, no colour stored.
  const auto mirek = [&](const char* key) -> Reading<std::uint16_t> {
    if (!object.contains(key)) return Reading<std::uint16_t>::NotSet();
    if (auto notRead = NotReadReading<std::uint16_t>(object.at(key), where + "." + key)) return *notRead;
    return Mirek(object.at(key), where + "." + key);
  };
  colour.physicalCoolest = mirek("physicalCoolest");
  colour.physicalWarmest = mirek("physicalWarmest");
  colour.coolest = mirek("coolest");
  colour.warmest = mirek("warmest");
  colour.powerOn = mirek("powerOn");
  colour.systemFailure = mirek("systemFailure");
  // Mirek runs against kelvin: the smaller number is the cooler light. A coolest of 153 (about
  // 6500 K) with a warmest of 370 (about 2700 K) passes; swapped, they are refused.
  if (colour.coolest.HasValue() && colour.warmest.HasValue()) {
    Check(colour.coolest.value() <= colour.warmest.value(), where + ".coolest",
          std::to_string(colour.coolest.value()) + " mirek is warmer than the warmest, " +
              std::to_string(colour.warmest.value()));
  }
  // Starts each scene as having no colour stored. That covers a file without "scenes" as well as
  // scenes it does not list; those listed are overwritten below.
  colour.scenes.fill(Reading<std::uint16_t>::NotSet());
  if (object.contains("scenes")) {
    const Json& scenes = object.at("scenes");
    Json ignored;
    // Strict even for a file of a newer minor version, as the scene numbers are a closed set.
    // Nothing is therefore put into `ignored`.
    FieldCheck(false).Only(scenes, where + ".scenes", kSceneKeys, ignored);
    for (const auto& [key, value] : scenes.items()) {
      if (key == "comment") continue;
      if (auto notRead = NotReadReading<std::uint16_t>(value, where + ".scenes." + key)) {
        colour.scenes[std::stoul(key)] = *notRead;
        continue;
      }
      colour.scenes[std::stoul(key)] = Mirek(value, where + ".scenes." + key);
    }
  }
  gear.colour = colour;
}

// The JSON keys of a colour, by type.
inline constexpr const char* kXyKey = "xy";
inline constexpr const char* kTcKey = "tc";
inline constexpr const char* kPrimaryKey = "primary";
inline constexpr const char* kRgbwafKey = "rgbwaf";
inline constexpr const char* kControlKey = "control";
inline constexpr unsigned kXyValues = 2;
inline constexpr unsigned kMaxRgbwafLevel = kMaxArcPowerLevel;

// A colour's own fields are all known to every 1.x reader: others are mistakes.
Colour ColourFrom(const Json& object, const std::string& where) {
  Json ignored;
  FieldCheck(false).Only(object, where, {kXyKey, kTcKey, kPrimaryKey, kRgbwafKey, kControlKey}, ignored);
  const bool xy = object.contains(kXyKey), tc = object.contains(kTcKey), primary = object.contains(kPrimaryKey),
             rgbwaf = object.contains(kRgbwafKey);
  // The flags add up as 0 or 1, so the sum counts the colours named: an empty object gives 0, "xy"
  // together with "tc" gives 2, and both are refused. Afterwards exactly one flag is true, so the
  // choices below can take the last type as what remains.
  Check(xy + tc + primary + rgbwaf == 1, where,
        "must hold one colour: \"xy\": [x, y], \"tc\": mirek, \"primary\": [levels] or \"rgbwaf\": [levels]");
  Check(rgbwaf || !object.contains(kControlKey), where + ".control", "belongs to an \"rgbwaf\" colour");
  Colour colour;
  if (tc) {
    colour.type = ColourType::kColourTemperature;
    colour.values[0] = Mirek(object.at(kTcKey), where + ".tc");
    return colour;
  }
  const char* key = xy ? kXyKey : primary ? kPrimaryKey : kRgbwafKey;
  colour.type = xy ? ColourType::kXy : primary ? ColourType::kPrimary : ColourType::kRgbwaf;
  const Json& list = object.at(key);
  const std::size_t most = xy ? kXyValues : kMaxPrimaries;
  // An "xy" list must hold exactly two values, the other types 1 to kMaxPrimaries. The upper limit
  // also keeps the loop below inside colour.values. The array test has to come first, as the size
  // tests mean nothing for other JSON types.
  Check(list.is_array() && !list.empty() && list.size() <= most && (!xy || list.size() == kXyValues),
        where + "." + key,
        xy ? std::string("must be a list [x, y]") : "must be a list of 1 to " + std::to_string(most) + " levels");
  for (std::size_t i = 0; i < list.size(); ++i) {
    // "xy" and "primary" values stop one below kColourMask, because ColourJson can take the mask
    // as the end of the values that are set. Slots beyond the list keep what a new Colour holds.
    colour.values[i] = static_cast<std::uint16_t>(Whole(list[i], where + "." + key + "[" + std::to_string(i) + "]", 0,
                                                        rgbwaf ? kMaxRgbwafLevel : kColourMask - 1u));
  }
  if (rgbwaf) {
    // The other half of the rule above: "control" is refused beside other colours and required
    // here, so a control byte is not silently assumed.
    Check(object.contains(kControlKey), where, "an \"rgbwaf\" colour needs its \"control\" byte");
    colour.control = static_cast<std::uint8_t>(Whole(object.at(kControlKey), where + ".control", 0, kMaxByte));
  }
  return colour;
}

Json ColourJson(const Colour& colour, const std::optional<ColourFeatures>& types) {
  Json object;
  if (colour.type == ColourType::kColourTemperature) {
    object[kTcKey] = colour.values[0];
    return object;
  }
  // As many values as the gear's type uses; without its types (or where
  // they tell none), those set.
  unsigned count = types ? ColourValueCount(colour.type, *types) : 0;
  // A pair whatever the types say, so it overrides the count taken from them.
  if (colour.type == ColourType::kXy) count = kXyValues;
  // Reached when the types are not known or give a count of 0. Values of 100, 200 and then the
  // mask give a count of 2 and the list [100, 200]. The index is tested before the value, so the
  // loop stays inside the array when no mask is found.
  if (count == 0 && colour.type != ColourType::kXy) {
    while (count < kMaxPrimaries && colour.values[count] != kColourMask) ++count;
  }
  Json values = Json::array();
  for (unsigned i = 0; i < count; ++i) values.push_back(colour.values[i]);
  object[colour.type == ColourType::kXy ? kXyKey : colour.type == ColourType::kPrimary ? kPrimaryKey : kRgbwafKey] =
      values;
  // Written for this type alone, matching ColourFrom, which demands the byte here and refuses it
  // with another colour.
  if (colour.type == ColourType::kRgbwaf) object[kControlKey] = colour.control;
  return object;
}

void ReadColours(const Json& object, const std::string& where, const FieldCheck& fields, InstalledGear& gear) {
  fields.Only(object, where,
              {"types", "physicalCoolest", "physicalWarmest", "coolest", "warmest", "powerOn", "systemFailure", "scenes"},
              gear.unknown, "colours");
  GearColours colours;
  const auto typesNotRead =
      object.contains("types") ? NotReadReading<ColourFeatures>(object.at("types"), where + ".types") : std::nullopt;
  // Three cases: marked as not read, given as an object, or absent. In the last one colours.types
  // stays as a new GearColours has it.
  if (typesNotRead) {
    colours.types = *typesNotRead;
  } else if (object.contains("types")) {
    const Json& types = object.at("types");
    const std::string at = where + ".types";
    Json ignored;
    FieldCheck(false).Only(types, at, {"xy", "colourTemperature", "primaries", "rgbwafChannels"}, ignored);
    ColourFeatures features;
    const auto flag = [&](const char* key) {
      // A flag left out counts as false, so a file needs to list only what the gear can do.
      if (!types.contains(key)) return false;
      Check(types.at(key).is_boolean(), at + "." + key, "must be true or false");
      return types.at(key).get<bool>();
    };
    features.xy = flag("xy");
    features.colourTemperature = flag("colourTemperature");
    if (types.contains("primaries")) {
      features.primaries = static_cast<unsigned>(Whole(types.at("primaries"), at + ".primaries", 0, kMaxPrimaries));
    }
    if (types.contains("rgbwafChannels")) {
      features.rgbwafChannels =
          static_cast<unsigned>(Whole(types.at("rgbwafChannels"), at + ".rgbwafChannels", 0, kMaxPrimaries));
    }
    colours.types = features;
  }
  // Absent: no limit (a gear without Tc).
  const auto mirek = [&](const char* key) -> Reading<std::uint16_t> {
    if (!object.contains(key)) return Reading<std::uint16_t>::NotSet();
    if (auto notRead = NotReadReading<std::uint16_t>(object.at(key), where + "." + key)) return *notRead;
    return Mirek(object.at(key), where + "." + key);
  };
  colours.physicalCoolest = mirek("physicalCoolest");
  colours.physicalWarmest = mirek("physicalWarmest");
  colours.coolest = mirek("coolest");
  colours.warmest = mirek("warmest");
  if (colours.coolest.HasValue() && colours.warmest.HasValue()) {
    Check(colours.coolest.value() <= colours.warmest.value(), where + ".coolest",
          std::to_string(colours.coolest.value()) + " mirek is warmer than the warmest, " +
              std::to_string(colours.warmest.value()));
  }
  // Absent: none stored.
  const auto stored = [&](const Json& parent, const std::string& key, const std::string& at) -> Reading<Colour> {
    if (!parent.contains(key)) return Reading<Colour>::NotSet();
    if (auto notRead = NotReadReading<Colour>(parent.at(key), at)) return *notRead;
    return ColourFrom(parent.at(key), at);
  };
  colours.powerOn = stored(object, "powerOn", where + ".powerOn");
  colours.systemFailure = stored(object, "systemFailure", where + ".systemFailure");
  // Named so that both arms of the choice below are lvalues of one type and `scenes` refers to the
  // file's own data. With a temporary in its place the choice would copy the scenes.
  const Json none = Json::object();
  const Json& scenes = object.contains("scenes") ? object.at("scenes") : none;
  Json ignored;
  FieldCheck(false).Only(scenes, where + ".scenes", kSceneKeys, ignored);
  // Walks the scene numbers and not the keys in the file. Scenes not listed thus come out as not
  // set, and "comment" needs no skipping.
  for (unsigned scene = 0; scene < kSceneCount; ++scene) {
    const std::string key = std::to_string(scene);
    colours.scenes[scene] = stored(scenes, key, where + ".scenes." + key);
  }
  gear.colours = colours;
}

// Bank 1's writable fields: those the layout marks so.
std::vector<const BankField*> LuminaireFields() {
  std::vector<const BankField*> list;
  // Relies on this bank having a layout. The list points at the layout's own fields and keeps
  // their order, which ReadLuminaire and GearJson both follow.
  for (const BankField& field : FindMemoryBankLayout(kBankLuminaire)->fields) {
    if (field.write != FieldWrite::kReadOnly) list.push_back(&field);
  }
  return list;
}

// Numbers this long are written as hexadecimal text, as JSON readers that
// hold numbers as doubles would round them.
inline constexpr unsigned kHexFieldBytes = 7;
// Six bytes reach 2^48 - 1, within the 2^53 up to which a double is exact; seven reach 2^56 - 1,
// which is beyond it. At two digits per byte a 7-byte field is written with 14 digits.
inline constexpr int kHexDigitsPerByte = 2;

void ReadLuminaire(const Json& object, const std::string& where, const FieldCheck& fields, InstalledGear& gear) {
  std::vector<std::string> names;
  for (const BankField* field : LuminaireFields()) names.push_back(field->name);
  fields.Only(object, where, names, gear.unknown, "luminaire");
  std::vector<LuminaireValue> values;
  // Goes through the layout and not the object, so the values come out in the layout's order
  // however the file lists them. A field the file does not hold gets no entry at all.
  for (const BankField* field : LuminaireFields()) {
    if (!object.contains(field->name)) continue;
    const Json& value = object.at(field->name);
    const std::string at = where + "." + field->name;
    LuminaireValue one;
    one.name = field->name;
    // Tested before the kind of field, as text and numbers alike may be marked as not read.
    if (const std::optional<std::string> why = WhyWrittenNotRead(value, at)) {
      one.reading = Reading<LuminaireContent>::NotRead(*why);
    } else if (field->kind == FieldKind::kText) {
      Check(value.is_string(), at, "must be a text");
      LuminaireContent content;
      content.text = value.get<std::string>();
      Check(content.text.size() <= field->size, at,
            "is longer than the field's " + std::to_string(field->size) + " characters");
      // The range from space to tilde leaves out control characters and bytes beyond ASCII. One
      // character is then one byte, so the size compared above is also the number of characters.
      Check(std::all_of(content.text.begin(), content.text.end(), [](char c) { return c >= ' ' && c <= '~'; }), at,
            "must be plain ASCII text");
      one.reading = content;
    } else if (value.is_null()) {
      // Null says the field holds no value, which is not the same as a field left out. GearJson
      // writes null for this state.
      one.reading = Reading<LuminaireContent>::NotSet();
    } else {
      const bool byColour = field->kind == FieldKind::kColourTemperature;
      LuminaireContent content;
      // Whole takes numbers and hexadecimal text alike, so the long fields that GearJson writes as
      // text read back here.
      content.raw = Whole(value, at, 0, byColour ? kColourTemperatureSetByColourControl : field->maxValid);
      one.reading = content;
    }
    values.push_back(std::move(one));
  }
  gear.luminaire = std::move(values);
}

void ReadIdentity(const Json& object, const std::string& where, const FieldCheck& fields, InstalledGear& gear) {
  fields.Only(object, where,
              {"edition", "gtin", "identificationNumber", "firmwareVersion", "hardwareVersion", "lastBank"},
              gear.unknown, "identity");
  GearIdentity identity;
  // The one required part of an identity. GearEdition takes the edition from here, and both the
  // gear's version and the width of its identification number depend on it; the other fields may
  // be absent.
  Check(object.contains("edition"), where, "has no \"edition\" (1 or 2)");
  identity.edition = Whole(object.at("edition"), where + ".edition", kFirstEditionNumber, kSecondEditionNumber) ==
                             kFirstEditionNumber
                         ? StandardEdition::kFirst
                         : StandardEdition::kSecond;
  if (object.contains("gtin")) identity.gtin = Whole(object.at("gtin"), where + ".gtin", 0, kMaxGtin);
  if (object.contains("lastBank")) {
    identity.lastBank = static_cast<std::uint8_t>(Whole(object.at("lastBank"), where + ".lastBank", 0, kMaxByte));
  }
  if (object.contains("identificationNumber")) {
    identity.identificationNumber =
        Whole(object.at("identificationNumber"), where + ".identificationNumber", 0, UINT64_MAX);
  }
  if (object.contains("firmwareVersion")) {
    const auto [major, minor] = MajorMinor(object.at("firmwareVersion"), where + ".firmwareVersion", kMaxByte);
    identity.firmware = PartVersion{static_cast<std::uint8_t>(major), static_cast<std::uint8_t>(minor)};
  }
  if (object.contains("hardwareVersion")) {
    const auto [major, minor] = MajorMinor(object.at("hardwareVersion"), where + ".hardwareVersion", kMaxByte);
    identity.hardware = PartVersion{static_cast<std::uint8_t>(major), static_cast<std::uint8_t>(minor)};
  }
  gear.identity = identity;
}

StandardEdition GearEdition(const InstalledGear& gear) {
  // A gear without a known identity counts as second edition. ReadGear and GearJson both ask here,
  // so a version is turned into text and back by the same rule.
  return gear.identity.HasValue() ? gear.identity.value().edition : StandardEdition::kSecond;
}

InstalledGear ReadGear(const Json& object, const std::string& where, const FieldCheck& fields) {
  InstalledGear gear;
  fields.Only(object, where,
              {"shortAddress", "label", "randomAddress", "deviceTypes", "version", "identity", "settings", "scenes",
               "groups", "colour", "colours", "luminaire"},
              gear.unknown);
  Check(object.contains("shortAddress"), where, "has no \"shortAddress\"");
  // Short addresses run from 0 to 63. ReadDocument uses this one to refuse duplicates on a bus and
  // to sort the gear.
  gear.shortAddress = static_cast<std::uint8_t>(Whole(object.at("shortAddress"), where + ".shortAddress", 0, 63));
  if (object.contains("label")) {
    Check(object.at("label").is_string(), where + ".label", "must be a text");
    gear.label = object.at("label").get<std::string>();
  }
  // Fields written as not read are kept as such, and not parsed further.
  const auto notRead = [&](const char* key) {
    return object.contains(key) && NotReadIn(object.at(key), where + "." + key, key, gear);
  };
  // A field kept as a reading: true when the file does not hold it (left
  // not asked) or holds it as not read (taken so); false when it has a
  // value to parse.
  const auto nothingToParse = [&](const char* key, auto& reading) {
    if (!object.contains(key)) return true;
    using Value = typename std::decay_t<decltype(reading)>;
    if (auto unknown = NotReadReading<typename Value::ValueType>(object.at(key), where + "." + key)) {
      reading = *unknown;
      return true;
    }
    return false;
  };
  if (!nothingToParse("randomAddress", gear.randomAddress)) {
    gear.randomAddress =
        static_cast<std::uint32_t>(Whole(object.at("randomAddress"), where + ".randomAddress", 0, kMaxRandomAddress));
  }
  if (!nothingToParse("deviceTypes", gear.deviceTypes)) {
    const Json& types = object.at("deviceTypes");
    Check(types.is_array(), where + ".deviceTypes", "must be a list [ ... ]");
    std::vector<std::uint8_t> list;
    for (std::size_t i = 0; i < types.size(); ++i) {
      list.push_back(static_cast<std::uint8_t>(
          Whole(types[i], where + ".deviceTypes[" + std::to_string(i) + "]", 0, kMaxDeviceType)));
    }
    // An empty list is a value too: the gear is known to have no device types. An absent field
    // stays not asked.
    gear.deviceTypes = list;
  }
  // The version as the gear's edition means it (the identity says which).
  if (!nothingToParse("identity", gear.identity)) ReadIdentity(object.at("identity"), where + ".identity", fields, gear);
  // Must come after the identity: GearEdition looks at gear.identity, and would take a
  // first-edition gear for a second-edition one if that were not filled in yet.
  if (!nothingToParse("version", gear.version)) {
    const auto [major, minor] = MajorMinor(object.at("version"), where + ".version", kMaxByte);
    // Gives no value when the edition has no version byte for this pair; the Check below then
    // reports it with the text from the file.
    const std::optional<std::uint8_t> version = GearVersionByte(major, minor, GearEdition(gear));
    if (version) gear.version = *version;
    Check(version.has_value(), where + ".version",
          "\"" + object.at("version").get<std::string>() + "\" is no version of the gear's edition");
  }
  if (object.contains("settings")) ReadSettings(object.at("settings"), where + ".settings", fields, gear);
  if (object.contains("scenes")) {
    const Json& scenes = object.at("scenes");
    Json ignored;
    FieldCheck(false).Only(scenes, where + ".scenes", kSceneKeys, ignored);
    // A scene not listed is one the gear is not part of.
    gear.settings.scenes.fill(Reading<std::uint8_t>::NotSet());
    for (const auto& [key, value] : scenes.items()) {
      // FieldCheck lets this key through, but it is no number: std::stoul would throw on it.
      if (key == "comment") continue;
      gear.settings.scenes[std::stoul(key)] = LevelOf(value, where + ".scenes." + key, 0, kMaxArcPowerLevel);
    }
  }
  if (!nothingToParse("groups", gear.groups)) {
    const Json& groups = object.at("groups");
    Check(groups.is_array(), where + ".groups", "must be a list of group numbers [ ... ]");
    std::uint16_t bits = 0;
    for (std::size_t i = 0; i < groups.size(); ++i) {
      // The shift binds tighter than the or, so [0, 3] gives 1 | 8 = 9. A group listed twice sets
      // the same bit again and does no harm. An empty list leaves 0: known to be in no group.
      bits = static_cast<std::uint16_t>(bits | 1u << Whole(groups[i], where + ".groups[" + std::to_string(i) + "]", 0,
                                                           kGroupCount - 1));
    }
    gear.groups = bits;
  }
  if (object.contains("colour") && !notRead("colour")) ReadColour(object.at("colour"), where + ".colour", fields, gear);
  // Tests only that the keys are there, so the pair is refused even when one of them is marked as
  // not read.
  Check(!object.contains("colour") || !object.contains("colours"), where,
        "holds both \"colour\" (version 1.0) and \"colours\"; a gear holds one");
  if (object.contains("colours") && !notRead("colours")) {
    ReadColours(object.at("colours"), where + ".colours", fields, gear);
  }
  if (object.contains("luminaire") && !notRead("luminaire")) {
    ReadLuminaire(object.at("luminaire"), where + ".luminaire", fields, gear);
  }
  return gear;
}

InstallationFile ReadDocument(const Json& document) {
  InstallationFile file;
  Check(document.is_object(), "the top level", "must be an object { ... }");
  // Checked ahead of the version and the fields, so some other JSON file is reported as being no
  // installation file and not for one of its fields.
  Check(document.contains("format") && document.at("format") == kInstallationFormat, "format",
        std::string("must be \"") + kInstallationFormat + "\" (this is not an installation file)");
  Check(document.contains("version"), "the top level", "has no \"version\"");
  const auto [major, minor] = MajorMinor(document.at("version"), "version", 1000);
  Check(major == kInstallationMajorVersion, "version",
        VersionText(major, minor) + " is a version this program cannot read (it reads " +
            std::to_string(kInstallationMajorVersion) + ".x)");
  file.major = major;
  file.minor = minor;
  // Sets how unknown fields are treated in the whole document: kept when the file's minor version
  // is above this program's, refused when it is the same or older. One instance serves all buses,
  // as it also adds up the text kept.
  const FieldCheck fields(minor > kInstallationMinorVersion);
  fields.Only(document, "the top level", {"format", "version", "buses"}, file.unknown);
  Check(document.contains("buses") && document.at("buses").is_array(), "buses", "must be a list [ ... ]");
  const Json& buses = document.at("buses");
  for (std::size_t b = 0; b < buses.size(); ++b) {
    const std::string where = "buses[" + std::to_string(b) + "]";
    const Json& object = buses[b];
    InstalledBus bus;
    fields.Only(object, where, {"bridge", "chip", "gear"}, bus.unknown);
    Check(object.contains("bridge") && object.at("bridge").is_string(), where + ".bridge",
          "must be the bridge's serial, as a text");
    bus.bridge = object.at("bridge").get<std::string>();
    Check(object.contains("chip"), where, "has no \"chip\"");
    bus.chip = static_cast<std::uint8_t>(Whole(object.at("chip"), where + ".chip", 1, kMaxChip));
    // Bridge and chip together identify a bus, so one bridge may appear several times with
    // different chips. InstallationFile::Find returns the first match and relies on the pair being
    // unique.
    for (const InstalledBus& other : file.buses) {
      Check(other.bridge != bus.bridge || other.chip != bus.chip, where,
            "the bus of bridge " + bus.bridge + " and chip " + Hex(bus.chip, 2) + " is described twice");
    }
    if (object.contains("gear")) {
      const Json& gear = object.at("gear");
      Check(gear.is_array(), where + ".gear", "must be a list [ ... ]");
      for (std::size_t g = 0; g < gear.size(); ++g) {
        const std::string at = where + ".gear[" + std::to_string(g) + "]";
        InstalledGear one = ReadGear(gear[g], at, fields);
        // Compares within this bus alone: the same short address may be used again on another bus.
        for (const InstalledGear& other : bus.gear) {
          Check(other.shortAddress != one.shortAddress, at + ".shortAddress",
                "short address " + std::to_string(one.shortAddress) + " is given to two gear");
        }
        bus.gear.push_back(std::move(one));
      }
    }
    // Sorted after the loop, so positions in error messages are those of the file. The addresses
    // are unique by now, which makes the order fully determined, and a save lists the gear by
    // address.
    std::sort(bus.gear.begin(), bus.gear.end(),
              [](const InstalledGear& a, const InstalledGear& b) { return a.shortAddress < b.shortAddress; });
    file.buses.push_back(std::move(bus));
  }
  return file;
}

// Puts back the fields kept from a newer minor version.
void Merge(Json& object, const Json& unknown) {
  // A nested entry such as {"settings": {"x": 1}} goes inside the "settings" already written, one
  // level deep; another field is added at the end. A known field already written is not replaced
  // as a whole, so the caller must fill in its own fields first.
  for (const auto& [key, value] : unknown.items()) {
    if (object.contains(key) && object[key].is_object() && value.is_object()) {
      for (const auto& [inner, innerValue] : value.items()) object[key][inner] = innerValue;
    } else if (!object.contains(key)) {
      object[key] = value;
    }
  }
}

}  // namespace

// Collects what was not read, and why, from three places: the readings, gear.unread and the
// luminaire values. Names are dotted paths as in the file, such as "colour.scenes.3".
UnreadFields UnreadOf(const InstalledGear& gear) {
  UnreadFields unread;
  NoteUnread(unread, "randomAddress", gear.randomAddress);
  NoteUnread(unread, "deviceTypes", gear.deviceTypes);
  NoteUnread(unread, "version", gear.version);
  NoteUnread(unread, "identity", gear.identity);
  for (const SettingKey& key : AllSettingKeys()) NoteUnread(unread, SettingField(key), SettingOf(gear.settings, key));
  NoteUnread(unread, "groups", gear.groups);
  // The 1.0 file's colour temperature and the colours of every type name
  // their values alike.
  const auto noteColours = [&](const std::string& prefix, const auto& c) {
    NoteUnread(unread, prefix + "physicalCoolest", c.physicalCoolest);
    NoteUnread(unread, prefix + "physicalWarmest", c.physicalWarmest);
    NoteUnread(unread, prefix + "coolest", c.coolest);
    NoteUnread(unread, prefix + "warmest", c.warmest);
    NoteUnread(unread, prefix + "powerOn", c.powerOn);
    NoteUnread(unread, prefix + "systemFailure", c.systemFailure);
    for (unsigned scene = 0; scene < kSceneCount; ++scene) {
      NoteUnread(unread, prefix + "scenes." + std::to_string(scene), c.scenes[scene]);
    }
  };
  if (gear.colour) noteColours("colour.", *gear.colour);
  if (gear.colours) {
    NoteUnread(unread, "colours.types", gear.colours->types);
    noteColours("colours.", *gear.colours);
  }
  // A value that was not asked for is no failure to report. This runs before gear.unread and the
  // luminaire values are added, so it filters the entries from the readings above and leaves those
  // two sources as they are.
  std::erase_if(unread, [](const Unread& one) { return one.why == kUnreadNotAsked; });
  unread.insert(unread.end(), gear.unread.begin(), gear.unread.end());
  if (gear.luminaire) {
    for (const LuminaireValue& value : *gear.luminaire) NoteUnread(unread, "luminaire." + value.name, value.reading);
  }
  return unread;
}

// False also covers device types that are not known. A caller who must tell "does not have it"
// from "not read" has to look at gear.deviceTypes.
bool HasDeviceType(const InstalledGear& gear, std::uint8_t type) {
  if (!gear.deviceTypes.HasValue()) return false;
  const std::vector<std::uint8_t>& types = gear.deviceTypes.value();
  return std::find(types.begin(), types.end(), type) != types.end();
}

namespace {

// The mirror of ReadGear: whatever is written here has to read back as the same state. Absent,
// null and { "unknown": ... } mean different things from field to field, so a change to one
// function needs the matching change in the other.
Json GearJson(const InstalledGear& gear) {
  Json object;
  // A field not read is written as such, with why, in its place: never left
  // out where leaving out means "not set".
  const auto notRead = [&](const std::string& field, Json& into, const std::string& key) {
    // The counterpart of NotReadIn, for fields whose state is kept in gear.unread and not in a
    // reading.
    if (!IsUnread(gear.unread, field)) return false;
    into[key] = NotReadJson(WhyNotRead(gear, field));
    return true;
  };
  object["shortAddress"] = gear.shortAddress;
  if (!gear.label.empty()) object["label"] = gear.label;
  // A reading not read is written as such; one not asked is left out.
  const auto notReadReading = [&](const auto& reading, const char* key) {
    // IsNotRead is true for a reading not asked as well, hence the second test. A result of true
    // tells the caller there is no value() to write.
    if (!reading.IsNotRead()) return false;
    if (!reading.NotAsked()) object[key] = NotReadJson(reading.why());
    return true;
  };
  if (!notReadReading(gear.randomAddress, "randomAddress")) object["randomAddress"] = Hex(gear.randomAddress.value(), 6);
  if (!notReadReading(gear.deviceTypes, "deviceTypes") && !gear.deviceTypes.value().empty()) {
    object["deviceTypes"] = gear.deviceTypes.value();
  }
  if (!notReadReading(gear.version, "version")) {
    object["version"] = GearVersionText(gear.version.value(), GearEdition(gear));
  }
  if (!notReadReading(gear.identity, "identity")) {
    const GearIdentity& id = gear.identity.value();
    Json identity;
    identity["edition"] = id.edition == StandardEdition::kFirst ? kFirstEditionNumber : kSecondEditionNumber;
    if (id.gtin) identity["gtin"] = *id.gtin;
    if (id.lastBank) identity["lastBank"] = *id.lastBank;
    if (id.identificationNumber) {
      // Padded to 8 digits for the first edition and 16 for the second. Text, because the 64-bit
      // number may lie beyond what a double holds exactly.
      identity["identificationNumber"] =
          Hex(*id.identificationNumber, id.edition == StandardEdition::kFirst ? 8 : 16);
    }
    if (id.firmware) identity["firmwareVersion"] = VersionText(id.firmware->major, id.firmware->minor);
    if (id.hardware) identity["hardwareVersion"] = VersionText(id.hardware->major, id.hardware->minor);
    object["identity"] = identity;
  }
  Json settings = Json::object();
  const GearSettings& s = gear.settings;
  const auto put = [&](const char* key, const Reading<std::uint8_t>& value) {
    if (value.HasValue()) settings[key] = value.value();
    if (value.IsNotRead() && !value.NotAsked()) settings[key] = NotReadJson(value.why());
  };
  put("maxLevel", s.maxLevel);
  put("minLevel", s.minLevel);
  put("powerOnLevel", s.powerOnLevel);
  put("systemFailureLevel", s.systemFailureLevel);
  put("fadeTime", s.fadeTime);
  put("fadeRate", s.fadeRate);
  put("extendedFadeTime", s.extendedFadeTime);
  object["settings"] = settings;
  // Scenes are left out only when none is known at all (a file that never
  // had them); otherwise a scene not listed is one the gear is not part of,
  // so one not known is written as not read.
  const bool anyScene = std::any_of(s.scenes.begin(), s.scenes.end(), [](const auto& scene) { return scene.IsRead(); });
  Json scenes = Json::object();
  for (unsigned scene = 0; scene < kSceneCount; ++scene) {
    const std::string key = std::to_string(scene);
    const Reading<std::uint8_t>& level = s.scenes[scene];
    if (level.HasValue()) scenes[key] = level.value();
    // With scene 0 known and scene 5 not asked, scene 5 is written as not read, since leaving it
    // out would read back as "not part of it". The reason becomes kUnreadNoAnswer because UnreadOf
    // drops readings with the not-asked reason.
    if (level.IsNotRead() && (anyScene || !level.NotAsked())) {
      scenes[key] = NotReadJson(level.NotAsked() ? kUnreadNoAnswer : level.why());
    }
  }
  // May be written as an empty object, which has a meaning: ReadGear then sets each scene to not
  // set, whereas without "scenes" they stay not asked.
  if (anyScene || !scenes.empty()) object["scenes"] = scenes;
  if (!notReadReading(gear.groups, "groups")) {
    Json groups = Json::array();
    for (unsigned g = 0; g < kGroupCount; ++g) {
      // Bit g stands for group g, so 9 gives [0, 3]. The list is written even when empty, to tell
      // "in no group" from groups not asked.
      if (gear.groups.value() & (1u << g)) groups.push_back(g);
    }
    object["groups"] = groups;
  }
  if (!notRead("colour", object, "colour") && gear.colour) {
    const ColourSettings& c = *gear.colour;
    Json colour;
    // Not set is left out: no limit, no colour stored.
    const auto mirek = [&](Json& into, const std::string& key, const Reading<std::uint16_t>& value) {
      // Unlike the settings above, a value not asked is marked too: an absent colour value reads
      // back as not set, which would claim more than is known.
      if (value.IsNotRead()) into[key] = NotReadJson(value.why());
      if (value.HasValue() && value.value() != kColourMask) into[key] = value.value();
    };
    mirek(colour, "physicalCoolest", c.physicalCoolest);
    mirek(colour, "physicalWarmest", c.physicalWarmest);
    mirek(colour, "coolest", c.coolest);
    mirek(colour, "warmest", c.warmest);
    mirek(colour, "powerOn", c.powerOn);
    mirek(colour, "systemFailure", c.systemFailure);
    Json colourScenes = Json::object();
    for (unsigned scene = 0; scene < kSceneCount; ++scene) mirek(colourScenes, std::to_string(scene), c.scenes[scene]);
    colour["scenes"] = colourScenes;
    object["colour"] = colour;
  }
  if (!notRead("colours", object, "colours") && gear.colours) {
    const GearColours& c = *gear.colours;
    Json colours;
    if (c.types.IsNotRead()) {
      colours["types"] = NotReadJson(c.types.why());
    } else if (c.types.HasValue()) {
      const ColourFeatures& types = c.types.value();
      colours["types"] = Json{{"xy", types.xy},
                              {"colourTemperature", types.colourTemperature},
                              {"primaries", types.primaries},
                              {"rgbwafChannels", types.rgbwafChannels}};
    }
    // Not set is left out: no limits (a gear without Tc), no colour stored.
    // A limit the gear answers as MASK holds no value: left out too, as the
    // file's limits are 1 to 65534 mirek and a save must read back.
    const auto limit = [&](const char* key, const Reading<std::uint16_t>& value) {
      if (value.IsNotRead()) colours[key] = NotReadJson(value.why());
      if (value.HasValue() && value.value() != kColourMask) colours[key] = value.value();
    };
    limit("physicalCoolest", c.physicalCoolest);
    limit("physicalWarmest", c.physicalWarmest);
    limit("coolest", c.coolest);
    limit("warmest", c.warmest);
    // Empty when the types are not known; ColourJson then finds the number of values by looking
    // for the mask.
    const std::optional<ColourFeatures> types = c.types.Known();
    const auto stored = [&](Json& into, const std::string& key, const Reading<Colour>& value) {
      if (value.IsNotRead()) into[key] = NotReadJson(value.why());
      if (value.HasValue()) into[key] = ColourJson(value.value(), types);
    };
    stored(colours, "powerOn", c.powerOn);
    stored(colours, "systemFailure", c.systemFailure);
    Json scenes = Json::object();
    for (unsigned scene = 0; scene < kSceneCount; ++scene) stored(scenes, std::to_string(scene), c.scenes[scene]);
    colours["scenes"] = scenes;
    object["colours"] = colours;
  }
  if (!notRead("luminaire", object, "luminaire") && gear.luminaire) {
    Json luminaire = Json::object();
    for (const BankField* field : LuminaireFields()) {
      const std::string name = field->name;
      // Matched by name, so the order of gear.luminaire does not matter. A field it does not hold
      // is left out, and ReadLuminaire gives no entry for it either.
      const auto value = std::find_if(gear.luminaire->begin(), gear.luminaire->end(),
                                      [&](const LuminaireValue& one) { return one.name == name; });
      if (value == gear.luminaire->end()) continue;
      const Reading<LuminaireContent>& reading = value->reading;
      if (reading.IsNotRead()) {
        luminaire[name] = NotReadJson(reading.why());
      } else if (field->kind == FieldKind::kText) {
        // A text that is not set becomes "", because ReadLuminaire accepts null for numbers but
        // insists on a text here.
        luminaire[name] = reading.HasValue() ? reading.value().text : std::string();
      } else if (reading.IsNotSet()) {
        luminaire[name] = nullptr;
      } else if (field->size >= kHexFieldBytes) {
        luminaire[name] = Hex(reading.value().raw, field->size * kHexDigitsPerByte);
      } else {
        luminaire[name] = reading.value().raw;
      }
    }
    object["luminaire"] = luminaire;
  }
  // Comes last, so that Merge can see which known fields are there and the kept ones follow them
  // in the output.
  Merge(object, gear.unknown);
  return object;
}

std::string PathText(const std::filesystem::path& path) {
  // u8string yields UTF-8, which is copied byte for byte. The conversion can throw, for instance
  // on a Windows name that is not valid UTF-16; reporting an error must not fail for that, so a
  // general wording takes its place.
  try {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
  } catch (...) {
    return "the installation file";
  }
}

std::string WithoutExceptionName(const std::string& what) {
  // The JSON library starts its messages with a tag such as "[json.exception.parse_error.101] ".
  // Everything up to the first "] " is cut off; a message without one is returned whole.
  const std::size_t end = what.find("] ");
  return end == std::string::npos ? what : what.substr(end + 2);
}

// The two failures ask for different handling: after kNotOpened there is nothing to clean up,
// after kNotWhole a partly written file is left for the caller to remove.
enum class Written { kOnDisk, kNotOpened, kNotWhole };

// Writes `text` as the whole of the file at `path` and waits until it is on
// the disk: renamed over the old file before that, a power cut could leave
// the new name with no contents.
Written WriteToDisk(const std::filesystem::path& path, const std::string& text) {
#ifdef _WIN32
  // CREATE_ALWAYS empties a file left from an earlier run, and the share mode of 0 keeps others
  // from opening it while it is written.
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Written::kNotOpened;
  bool whole = true;
  for (std::size_t done = 0; whole && done < text.size();) {
    DWORD wrote = 0;
    // A text of 2.5 GiB goes out in three pieces of 1, 1 and 0.5 GiB. The limit keeps each length
    // well within a DWORD.
    const auto chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, kMaxChunk));
    // Success with no bytes written counts as a failure, as `done` would otherwise stand still and
    // the loop would not end.
    whole = ::WriteFile(file, text.data() + done, chunk, &wrote, nullptr) != 0 && wrote > 0;
    done += wrote;
  }
  whole = whole && ::FlushFileBuffers(file) != 0;
  // The close stands first so that it runs even when `whole` is already false; the other way
  // round, a failed write would leak the handle. A failing close makes the result a failure too.
  whole = ::CloseHandle(file) != 0 && whole;
#else
  const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kNewFileMode);
  if (file < 0) return Written::kNotOpened;
  bool whole = true;
  for (std::size_t done = 0; whole && done < text.size();) {
    // write may take fewer bytes than it is given, so the loop goes on from `done` until the text
    // is used up.
    const ssize_t wrote = ::write(file, text.data() + done, std::min<std::size_t>(text.size() - done, kMaxChunk));
    // A signal interrupted the call before it wrote anything: the same piece is tried again, with
    // `whole` still true.
    if (wrote < 0 && errno == EINTR) continue;
    whole = wrote > 0;
    if (whole) done += static_cast<std::size_t>(wrote);
  }
  // Until fsync returns, the data may be in the system's cache only. It is skipped after a failed
  // write, when the file is thrown away in any case.
  whole = whole && ::fsync(file) == 0;
  whole = ::close(file) == 0 && whole;
#endif
  return whole ? Written::kOnDisk : Written::kNotWhole;
}

}  // namespace

InstalledBus* InstallationFile::Find(const std::string& bridge, std::uint8_t chip) {
  // Returns a pointer to the element in `buses`, not to a copy, so changes made through it change
  // the file; null when no bus has this pair.
  for (InstalledBus& bus : buses) {
    if (bus.bridge == bridge && bus.chip == chip) return &bus;
  }
  return nullptr;
}

InstallationFileRead ParseInstallationFile(const std::string& text, const std::string& source) {
  InstallationFileRead read;
  Json document;
  // Runs during parsing, so a deeply nested text is stopped before a whole document is built from
  // it. The outermost object has depth 0: depths 0 to 63 pass and the 65th level throws Invalid,
  // which leaves through Json::parse. Returning true keeps the element.
  const Json::parser_callback_t nesting = [](int depth, Json::parse_event_t event, Json&) {
    const bool opens = event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
    Check(!opens || depth < kMaxNesting, "",
          "nested more than " + std::to_string(kMaxNesting) + " levels deep; no installation file is");
    return true;
  };
  try {
    document = Json::parse(text, nesting);
  } catch (const Json::exception& error) {
    read.error = source + ": not valid JSON: " + WithoutExceptionName(error.what());
    return read;
  } catch (const Invalid& invalid) {
    // The nesting check has no position to give, so `where` is empty and left out of the message.
    read.error = source + ": " + invalid.what;
    return read;
  }
  try {
    read.file = ReadDocument(document);
  } catch (const Invalid& invalid) {
    // ReadDocument threw before the assignment, so read.file stays empty and the error text alone
    // carries the result.
    read.error = source + ": " + invalid.where + ": " + invalid.what;
  } catch (const std::exception& error) {
    read.error = source + ": " + WithoutExceptionName(error.what());
  }
  // Messages can quote the file, such as an unknown field name with a line break in it. Replacing
  // the breaks keeps the error on one line.
  for (char& c : read.error) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return read;
}

InstallationFileRead ReadInstallationFile(const std::filesystem::path& path) {
  const std::string name = PathText(path);
  std::ifstream file(path, std::ios::binary);
  if (!file) return {std::nullopt, name + ": cannot be read (missing, or no permission)"};
  std::ostringstream text;
  // An empty file adds nothing here and is then reported by the parser as not valid JSON.
  text << file.rdbuf();
  if (file.bad()) return {std::nullopt, name + ": cannot be read"};
  return ParseInstallationFile(text.str(), name);
}

bool InstallationFileExists(const std::filesystem::path& path) {
  // Taking the error code keeps exists() from throwing on a system error; a path that cannot be
  // examined then counts as not there.
  std::error_code error;
  return std::filesystem::exists(path, error);
}

nlohmann::ordered_json InstallationFileJson(const InstallationFile& file) {
  Json document;
  document["format"] = kInstallationFormat;
  // Fields of a newer minor version are written back, so the file stays of that version.
  document["version"] = VersionText(file.major, std::max(file.minor, kInstallationMinorVersion));
  Json buses = Json::array();
  for (const InstalledBus& bus : file.buses) {
    Json object;
    object["bridge"] = bus.bridge;
    object["chip"] = Hex(bus.chip, 2);
    Json gear = Json::array();
    for (const InstalledGear& one : bus.gear) gear.push_back(GearJson(one));
    object["gear"] = gear;
    // After the known fields for the same reason as in GearJson. Fields kept from the bus belong
    // to this object, those kept from the top level are merged at the end.
    Merge(object, bus.unknown);
    buses.push_back(object);
  }
  document["buses"] = buses;
  Merge(document, file.unknown);
  return document;
}

std::string WriteInstallationFile(const std::filesystem::path& path, const InstallationFile& file) {
  return WriteFileWhole(path, InstallationFileJson(file).dump(kIndent) + "\n");
}

// Returns an empty text on success and a message otherwise. The new contents go to a second file
// first, so that `path` holds either the old contents or the complete new ones.
std::string WriteFileWhole(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::path temporary = path;
  // Beside the target and so normally on the same file system, where a rename can replace the file
  // without copying it.
  temporary += ".tmp";
  switch (WriteToDisk(temporary, text)) {
    case Written::kOnDisk:
      break;
    case Written::kNotOpened:
      return "cannot write " + PathText(temporary) + " (no such folder, or no permission)";
    case Written::kNotWhole: {
      std::error_code ignored;
      // The outcome of the removal is ignored: the failed write is what the user needs to hear
      // about.
      std::filesystem::remove(temporary, ignored);
      return "cannot write " + PathText(temporary) + " in full (the disk may be full); " + PathText(path) +
             " is unchanged";
    }
  }
  std::error_code error;
  // Replaces an existing file. It must come after WriteToDisk has reported kOnDisk, the one case
  // that gets past the switch.
  std::filesystem::rename(temporary, path, error);
  if (error) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    return "cannot replace " + PathText(path) + ": " + error.message();
  }
  return {};
}

}  // namespace quendal
