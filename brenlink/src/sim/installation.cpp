/*
 * Turns the JSON description of a simulated installation into an InstallationDescription, and also
 * supplies a built-in one for use without a file. ReadInstallationFile loads the text and passes
 * it to ParseInstallation, which runs ParseOrThrow; from there the readers nest as the JSON does:
 * bridge, chip, gear, then a gear's emergency and bank settings. They pass down a "where" path
 * that grows at each level, so a broken rule can name its exact place. Such a rule throws Invalid,
 * which ParseOrThrow turns into an error text beside an empty installation. Callers therefore look
 * at the error of the result and need not catch anything for a bad description.
 */
#include "installation.h"

#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "plain_file.h"
#include "gear_state.h"
#include "sim_bridge.h"

namespace brenlink {

namespace {

using nlohmann::json;

// Bounds for Number and its wrappers are inclusive, so limits derived from a count are one less
// than the count.
inline constexpr unsigned kMaxSevenBitAddress = 0x7F;
inline constexpr unsigned kMaxShortAddress = kShortAddressCount - 1;
inline constexpr unsigned kMaxGroup = kGroupCount - 1;
inline constexpr unsigned kMaxProductId = 0xFFFF;
inline constexpr unsigned kMaxByte = 0xFF;
// The fade rate starts at 1, while the fade time in ReadGear may be 0.
inline constexpr unsigned kMinFadeRate = 1;
// Device types 0 to 254; 255 is MASK, the answer for "several".
inline constexpr unsigned kMaxDeviceType = 254;
// Serves both as an upper limit (clean-collision percentage, colour rendering) and as the divisor
// that turns a percentage into a chance.
inline constexpr unsigned kPercent = 100;
// Limits of a D4i luminaire's description: values below its banks' MASK
// and TMASK, and what a luminaire may sensibly be.
inline constexpr std::uint64_t kMaxGtin = 0xFFFFFFFFFFFE;
inline constexpr std::uint64_t kMaxIdentification = 0xFFFFFFFFFFFFFFFE;
inline constexpr std::uint64_t kMaxYear = 99;
inline constexpr std::uint64_t kMaxWeek = 53;
// 0xFD is 253: the two values above it, 254 and 255, stay free for TMASK and MASK. The wider
// limits below end in FD for the same reason.
inline constexpr std::uint64_t kMaxOneByte = 0xFD;
inline constexpr std::uint64_t kMaxTwoBytes = 0xFFFD;
inline constexpr std::uint64_t kMaxThreeBytes = 0xFFFFFD;
inline constexpr std::uint64_t kMaxFourBytes = 0xFFFFFFFD;
inline constexpr std::uint64_t kMaxMainsVolts = 480;
inline constexpr std::uint64_t kMaxKelvin = 17000;
// TextField compares these with the byte length. As it admits printable ASCII alone, bytes and
// characters are the same number.
inline constexpr std::size_t kColourTextBytes = 24;
inline constexpr std::size_t kIdentificationTextBytes = 60;
inline constexpr double kMaxWatts = 10000;
inline constexpr double kMaxWattHours = 1e12;
inline constexpr double kMinPowerFactor = 0.01;
// These are doubles because RealField reads the scales; the range fits the std::int8_t they are
// cast to.
inline constexpr double kMinScale = -6;
inline constexpr double kMaxScale = 6;
// The error text in MaybeCelsius spells out both limits as digits, so change them there too.
inline constexpr int kMinCelsius = -60;
inline constexpr int kMaxCelsius = 193;
// FieldPlaces accepts these banks, first and last included, for the fields a D4i gear answers as
// not implemented or unavailable.
inline constexpr unsigned kFirstD4iBank = 202;
inline constexpr unsigned kLastD4iBank = 207;
inline constexpr unsigned kFirstDataLocation = 3;  // after the last location, a reserved byte and the lock byte
// Counts of frames, reports and replies, and seeds, in fault switches.
inline constexpr unsigned kMaxCount = 0x7FFFFFFF;

// One row pairs the text accepted in a bridge's "model" field with the product id it stands for.
// ReadBridge searches it by name, ModelName by id.
struct Model {
  const char* name;
  std::uint32_t productId;
};
// The first row is also the answer of ModelName for an id that is not in the table, so the order
// matters. The error texts in ReadBridge list the names by hand and must follow a change here.
constexpr Model kModels[] = {
    {"Brennik-A", kProductBrennikA},
    {"Brennik-B", kProductBrennikB},
    {"Brennik-BX", kProductBrennikBX},
    {"Brennik-C", kProductBrennikC},
};

// What is wrong with the description, where: "bridges[0].chips[1].address: ...".
struct Invalid {
  // Invalid has no base class, so a handler for std::exception does not catch it. Code that calls
  // the readers must catch Invalid itself, as ParseOrThrow does.
  std::string where;
  std::string what;
};

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Both texts are built before the call even when the check passes, so an expression used for the
// message must be valid in the good case too.
void Check(bool ok, const std::string& where, const std::string& what) {
  if (!ok) throw Invalid{where, what};
}

// Fields other than these are a mistake in the file (a typo, most likely),
// not something to pass over. "comment" is allowed everywhere.
void OnlyFields(const json& object, const std::string& where, std::initializer_list<const char*> known) {
  // Callers rely on this check: once OnlyFields has returned, contains() and at() can be used on
  // the value as an object.
  Check(object.is_object(), where, "must be an object { ... }");
  for (const auto& [key, value] : object.items()) {
    bool found = key == "comment";
    // key is a std::string, so this compares the characters, not the pointers. Case counts:
    // "Level" is not "level".
    for (const char* name : known) found = found || key == name;
    Check(found, where, "unknown field " + Quoted(key));
  }
}

// A whole number, written as a JSON number or as a text ("0x20", "32").
unsigned Number(const json& value, const std::string& where, unsigned min, unsigned max) {
  // Accepts a value by its JSON kind, then applies the inclusive range. It works in long long so
  // that negative input can be told apart and reported, instead of wrapping round to a large
  // unsigned value.
  long long number = -1;
  if (value.is_number_integer()) {
    number = value.get<long long>();
  } else if (value.is_string()) {
    const std::string text = value.get<std::string>();
    std::size_t used = 0;
    try {
      // Base 0 lets the prefix choose the base: "0x20" gives 32, "32" gives 32, and a leading 0
      // means octal, so "010" gives 8. used receives the count of characters read.
      number = std::stoll(text, &used, 0);
    } catch (const std::exception&) {
      // A text without digits or too large for long long makes stoll throw. With used at 0 the
      // next check fails and the user gets the ordinary message.
      used = 0;
    }
    // Comparing used with the length refuses trailing characters: "12ab" stops at 2 of 4. The
    // empty text needs its own test, since there both sides are 0.
    Check(used == text.size() && !text.empty(), where, Quoted(text) + " is not a number");
  } else {
    // Numbers with a fraction or exponent arrive here too, as the JSON reader stores them as
    // floating point: 32.0 is refused, 32 is not.
    Check(false, where, "must be a whole number");
  }
  Check(number >= min && number <= static_cast<long long>(max), where,
        std::to_string(number) + " is out of range (" + std::to_string(min) + " to " + std::to_string(max) + ")");
  return static_cast<unsigned>(number);
}

// An absent field gives the fallback as it is, without a range check, so callers whose bounds
// depend on other fields must check the result themselves. A null is not absent and is refused by
// Number. Because of the cast, max must not exceed 255.
std::uint8_t ByteField(const json& object, const char* key, const std::string& where, unsigned min, unsigned max,
                       std::uint8_t fallback) {
  if (!object.contains(key)) return fallback;
  return static_cast<std::uint8_t>(Number(object.at(key), where + "." + key, min, max));
}

std::u16string Utf16(const std::string& utf8) {
  // The JSON reader has checked the UTF-8 already.
  std::u16string text;
  // Each pass consumes one whole character: the lead byte tells how many bytes follow, and each of
  // those adds six bits.
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char lead = static_cast<unsigned char>(utf8[i]);
    const int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    // The shift drops the length marker of the lead byte. With one extra byte the mask is 0x1F,
    // with two 0x0F, with three 0x07.
    char32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
    // The second condition keeps the read inside the text, whatever the lead byte announces.
    for (int k = 1; k <= extra && i + k < utf8.size(); ++k) code = code << 6 | (utf8[i + k] & 0x3F);
    i += extra + 1;
    if (code >= 0x10000) {
      // Characters above 0xFFFF need a surrogate pair of ten bits each. For U+1F600 the rest is
      // 0xF600: the high part 0x3D gives 0xD83D, the low part 0x200 gives 0xDE00.
      code -= 0x10000;
      text += static_cast<char16_t>(0xD800 + (code >> 10));
      text += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
      text += static_cast<char16_t>(code);
    }
  }
  return text;
}

// A chance from 0 to 1.
double Chance(const json& value, const std::string& where) {
  // is_number must come first: get<double> on a text or a list would throw a JSON exception, and
  // the message would lose its place in the file.
  Check(value.is_number() && value.get<double>() >= 0 && value.get<double>() <= 1, where,
        "must be a chance from 0 to 1");
  return value.get<double>();
}

// What commissioning needs of a gear: its device types, version, how it
// draws random addresses, and its faults.
void ReadCommissioningFields(const json& object, const std::string& where, GearSettings& gear) {
  // Both fields write gear.deviceTypes, so with both given one would silently replace the other.
  Check(!(object.contains("deviceType") && object.contains("deviceTypes")), where,
        "give \"deviceType\" or \"deviceTypes\", not both");
  if (object.contains("deviceType")) {
    gear.deviceTypes = {static_cast<std::uint8_t>(Number(object.at("deviceType"), where + ".deviceType", 0, kMaxDeviceType))};
  }
  if (object.contains("deviceTypes")) {
    const json& types = object.at("deviceTypes");
    Check(types.is_array() && !types.empty(), where + ".deviceTypes", "must be a list of device types [ ... ]");
    // The list replaces the default types instead of adding to them. Its order and any repeated
    // entries are kept as written.
    gear.deviceTypes.clear();
    for (std::size_t i = 0; i < types.size(); ++i) {
      gear.deviceTypes.push_back(static_cast<std::uint8_t>(
          Number(types[i], where + ".deviceTypes[" + std::to_string(i) + "]", 0, kMaxDeviceType)));
    }
  }
  // Written in any case: without the field the gear gets kVersionNumber, whatever GearSettings
  // held before.
  gear.version = ByteField(object, "version", where, 0, kMaxByte, kVersionNumber);
  if (object.contains("randomAddress")) {
    gear.randomAddress = Number(object.at("randomAddress"), where + ".randomAddress", 0, kRandomAddressMask);
  }
  if (object.contains("randomAddresses")) {
    const json& addresses = object.at("randomAddresses");
    // Unlike "deviceTypes", this list may be empty; it then adds nothing and has the same effect
    // as leaving the field out.
    Check(addresses.is_array(), where + ".randomAddresses", "must be a list of random addresses [ ... ]");
    for (std::size_t i = 0; i < addresses.size(); ++i) {
      gear.randomAddresses.push_back(
          Number(addresses[i], where + ".randomAddresses[" + std::to_string(i) + "]", 0, kRandomAddressMask));
    }
  }
  if (object.contains("fixedRandomAddress")) {
    // Assigned only when the field is present, so that a given 0 is not confused with no fixed
    // address being asked for.
    gear.fixedRandomAddress =
        Number(object.at("fixedRandomAddress"), where + ".fixedRandomAddress", 0, kRandomAddressMask);
  }
  if (object.contains("missesFrames")) gear.missesFrames = Chance(object.at("missesFrames"), where + ".missesFrames");
  if (object.contains("unstableRandomAddress")) {
    Check(object.at("unstableRandomAddress").is_boolean(), where + ".unstableRandomAddress", "must be true or false");
    gear.unstableRandomAddress = object.at("unstableRandomAddress").get<bool>();
  }
  if (object.contains("levelUnknown")) {
    Check(object.at("levelUnknown").is_boolean(), where + ".levelUnknown", "must be true or false");
    gear.levelUnknown = object.at("levelUnknown").get<bool>();
  }
}

// Accepts true and false alone; 0, 1, null and the text "true" are refused, so a wrong kind of
// value does not quietly become a default.
bool Boolean(const json& object, const char* key, const std::string& where, bool fallback) {
  if (!object.contains(key)) return fallback;
  Check(object.at(key).is_boolean(), where + "." + key, "must be true or false");
  return object.at(key).get<bool>();
}

// The counterpart of ByteField for values wider than a byte. Here too the fallback is returned
// without a range check.
unsigned WholeField(const json& object, const char* key, const std::string& where, unsigned min, unsigned max,
                    unsigned fallback) {
  if (!object.contains(key)) return fallback;
  return Number(object.at(key), where + "." + key, min, max);
}

// Limits of an emergency gear's description: a battery of at most a day, a
// recharge of at most a week, a rated duration of at most a day.
inline constexpr unsigned kMaxBatteryMinutes = 24 * 60;
// With these limits and the unsigned type, a converted value stays small: a week is 168 hours, or
// 10080 minutes for kMaxFaultMinutes.
inline constexpr unsigned kMaxRechargeHours = 7 * 24;
inline constexpr unsigned kMaxRatedDurationMinutes = 24 * 60;
inline constexpr unsigned kMaxFunctionTestSeconds = 3600;
inline constexpr unsigned kMaxLampHours = 100000;
inline constexpr unsigned kMaxFaultMinutes = 7 * 24 * 60;
inline constexpr unsigned kMaxQuarterHours = 0xFFFE;
// The result is cast to std::uint16_t in ReadEmergency, and this is the largest value that
// survives the cast.
inline constexpr unsigned kMaxTestDelay = 0xFFFF;

// An emergency gear (device type 1), every field optional:
//   "emergency": { "ratedDurationMinutes": 180, "batteryMinutes": 200 (a full battery lasts),
//     "batteryCharge": 254 (0 to 254), "rechargeHours": 24 (empty to full), "minimumChargeToTest": 25,
//     "features": 25 (integral, auto-test, adjustable level), "emergencyLevel": 254, "emergencyMinLevel": 1,
//     "emergencyMaxLevel": 254, "functionTestIntervalDays": 7, "durationTestIntervalWeeks": 52 (0 to 97),
//     "testExecutionTimeoutDays": 7 (0: 15 minutes), "prolongHalfMinutes": 4, "testDelayQuarterHours": 0,
//     "functionTestSeconds": 10, "lampEmergencyHours": 0, "lampTotalOperationHours": 0,
//     "nextFunctionTestQuarterHours", "nextDurationTestQuarterHours" (from power-up; by default the
//     test delay plus one interval),
//     "faults": { "batteryFailsAfterMinutes": N, "lampFailure": false, "batteryFailure": false,
//                 "circuitFailure": false, "refusesTests": false,
//                 "mainsFailureAfterMinutes": N, "mainsFailureMinutes": 5 } }
// Times of the gear (battery, tests, schedule) run at the installation's
// "timeScale".
EmergencySettings ReadEmergency(const json& object, const std::string& where) {
  OnlyFields(object, where,
             {"ratedDurationMinutes", "batteryMinutes", "batteryCharge", "rechargeHours", "minimumChargeToTest",
              "features", "emergencyLevel", "emergencyMinLevel", "emergencyMaxLevel", "functionTestIntervalDays",
              "durationTestIntervalWeeks", "testExecutionTimeoutDays", "prolongHalfMinutes", "testDelayQuarterHours",
              "functionTestSeconds", "lampEmergencyHours", "lampTotalOperationHours", "nextFunctionTestQuarterHours",
              "nextDurationTestQuarterHours", "faults"});
  // A fresh EmergencySettings holds the defaults. Most fields below pass their own current value
  // as the fallback, so an absent field leaves it unchanged.
  EmergencySettings e;
  e.ratedDurationMinutes =
      WholeField(object, "ratedDurationMinutes", where, 1, kMaxRatedDurationMinutes, e.ratedDurationMinutes);
  e.batteryMinutes = WholeField(object, "batteryMinutes", where, 1, kMaxBatteryMinutes, e.batteryMinutes);
  e.batteryCharge = ByteField(object, "batteryCharge", where, 0, kFullBatteryCharge, e.batteryCharge);
  e.rechargeHours = WholeField(object, "rechargeHours", where, 1, kMaxRechargeHours, e.rechargeHours);
  e.minimumChargeToTest = ByteField(object, "minimumChargeToTest", where, 0, kFullBatteryCharge, e.minimumChargeToTest);
  e.features = ByteField(object, "features", where, 0, kMaxByte, e.features);
  // The three levels depend on each other and must be read in this order: the minimum bounds the
  // maximum, and the maximum is the default of the emergency level.
  e.emergencyMinLevel = ByteField(object, "emergencyMinLevel", where, 1, kMaxArcPower, e.emergencyMinLevel);
  // The fallback is raised to the minimum when needed. Otherwise a description giving just a high
  // minimum would end up with a maximum below it.
  e.emergencyMaxLevel = ByteField(object, "emergencyMaxLevel", where, e.emergencyMinLevel, kMaxArcPower,
                                  std::max(e.emergencyMaxLevel, e.emergencyMinLevel));
  // The range is left wide because 255 lies outside the arc power levels but is allowed. The check
  // that follows does the real narrowing.
  e.emergencyLevel = ByteField(object, "emergencyLevel", where, 0, kMaxByte, e.emergencyMaxLevel);
  // With a minimum of 10 and a maximum of 200, the levels 10, 100, 200 and 255 pass, while 5 and
  // 201 fail. 0 fails in all cases, as the minimum is at least 1.
  Check(e.emergencyLevel == kMask || (e.emergencyLevel >= e.emergencyMinLevel && e.emergencyLevel <= e.emergencyMaxLevel),
        where + ".emergencyLevel",
        std::to_string(e.emergencyLevel) + " is neither 255 (not known) nor between the emergency minimum and maximum (" +
            std::to_string(e.emergencyMinLevel) + " to " + std::to_string(e.emergencyMaxLevel) + ")");
  e.functionTestIntervalDays = ByteField(object, "functionTestIntervalDays", where, 0, kMaxByte, e.functionTestIntervalDays);
  e.durationTestIntervalWeeks = ByteField(object, "durationTestIntervalWeeks", where, 0,
                                          kMaxDurationTestIntervalWeeks, e.durationTestIntervalWeeks);
  e.testExecutionTimeoutDays = ByteField(object, "testExecutionTimeoutDays", where, 0, kMaxByte, e.testExecutionTimeoutDays);
  e.prolongHalfMinutes = ByteField(object, "prolongHalfMinutes", where, 0, kMaxByte, e.prolongHalfMinutes);
  e.testDelayQuarterHours = static_cast<std::uint16_t>(
      WholeField(object, "testDelayQuarterHours", where, 0, kMaxTestDelay, e.testDelayQuarterHours));
  e.functionTestSeconds = WholeField(object, "functionTestSeconds", where, 1, kMaxFunctionTestSeconds, e.functionTestSeconds);
  e.lampEmergencyHours = WholeField(object, "lampEmergencyHours", where, 0, kMaxLampHours, 0);
  e.lampTotalOperationHours = WholeField(object, "lampTotalOperationHours", where, 0, kMaxLampHours, 0);
  // Two fields share one body: each pair holds the field name and the address of the member to
  // fill. The pointers lead into e, so the values land directly in the result.
  for (const auto& [key, into] : {std::pair{"nextFunctionTestQuarterHours", &e.nextFunctionTestQuarterHours},
                                  std::pair{"nextDurationTestQuarterHours", &e.nextDurationTestQuarterHours}}) {
    // Left untouched when absent, so that the default schedule can apply; 0 is a valid value of
    // its own here, not a sign for absent.
    if (object.contains(key)) *into = Number(object.at(key), where + "." + key, 0, kMaxQuarterHours);
  }
  if (object.contains("faults")) {
    const json& faults = object.at("faults");
    const std::string at = where + ".faults";
    OnlyFields(faults, at,
               {"batteryFailsAfterMinutes", "lampFailure", "batteryFailure", "circuitFailure", "refusesTests",
                "mainsFailureAfterMinutes", "mainsFailureMinutes"});
    // A reference, not a copy: the assignments below must reach e.faults, which is returned as
    // part of e.
    EmergencyFaults& f = e.faults;
    if (faults.contains("batteryFailsAfterMinutes")) {
      f.batteryFailsAfterMinutes = Number(faults.at("batteryFailsAfterMinutes"), at + ".batteryFailsAfterMinutes", 0,
                                          kMaxFaultMinutes);
    }
    f.lampFailure = Boolean(faults, "lampFailure", at, false);
    f.batteryFailure = Boolean(faults, "batteryFailure", at, false);
    f.circuitFailure = Boolean(faults, "circuitFailure", at, false);
    f.refusesTests = Boolean(faults, "refusesTests", at, false);
    if (faults.contains("mainsFailureAfterMinutes")) {
      f.mainsFailureAfterMinutes = Number(faults.at("mainsFailureAfterMinutes"), at + ".mainsFailureAfterMinutes", 0,
                                          kMaxFaultMinutes);
    }
    f.mainsFailureMinutes = WholeField(faults, "mainsFailureMinutes", at, 1, kMaxFaultMinutes, f.mainsFailureMinutes);
    // Stands after both reads because it compares them: a duration without a starting time would
    // have no effect, so it is reported. The test looks at the JSON field, as the member holds a
    // default even when nothing was given.
    Check(!faults.contains("mainsFailureMinutes") || f.mainsFailureAfterMinutes, at + ".mainsFailureMinutes",
          "needs \"mainsFailureAfterMinutes\" (when the mains fails)");
  }
  return e;
}

// A whole number up to 64 bits (a GTIN, an identification number), as Number.
std::uint64_t Number64(const json& value, const std::string& where, std::uint64_t max) {
  std::uint64_t number = 0;
  // The JSON parser stores whole numbers without a minus sign as unsigned, so this branch takes
  // them over the full 64 bits, including those above the range of long long.
  if (value.is_number_unsigned()) {
    number = value.get<std::uint64_t>();
  } else if (value.is_string()) {
    const std::string text = value.get<std::string>();
    std::size_t used = 0;
    try {
      number = std::stoull(text, &used, 0);
    } catch (const std::exception&) {
      used = 0;
    }
    // stoull accepts a minus sign and wraps the value round, so "-1" would become the largest
    // 64-bit number. The test of the first character refuses that.
    Check(used == text.size() && !text.empty() && text[0] != '-', where, Quoted(text) + " is not a number");
  } else {
    // From parsed text, a negative whole number or a value of another kind comes here, and both
    // end in this error.
    Check(value.is_number_integer() && value.get<long long>() >= 0, where, "must be a whole number, 0 or more");
    number = static_cast<std::uint64_t>(value.get<long long>());
  }
  Check(number <= max, where, std::to_string(number) + " is out of range (0 to " + std::to_string(max) + ")");
  return number;
}

// Both limits are inclusive. The fallback is not checked against them, and whole numbers such as
// 30 are accepted as well as 0.3.
double RealField(const json& object, const char* key, const std::string& where, double min, double max, double fallback) {
  if (!object.contains(key)) return fallback;
  const json& value = object.at(key);
  Check(value.is_number() && value.get<double>() >= min && value.get<double>() <= max, where + "." + key,
        "must be a number from " + json(min).dump() + " to " + json(max).dump());
  return value.get<double>();
}

// An optional value: absent keeps `fallback`, null is "none".
template <typename T>
std::optional<T> MaybeField(const json& object, const char* key, const std::string& where, std::uint64_t max,
                            std::optional<T> fallback) {
  // Three outcomes are kept apart: no field gives the fallback, null gives an empty optional, and
  // a number gives its value. An empty fallback makes the first two the same.
  if (!object.contains(key)) return fallback;
  if (object.at(key).is_null()) return std::nullopt;
  // The cast cuts off high bits without a word, so max must fit in T. The calls keep to this: 99
  // for a std::uint8_t, 0xFFFD for a std::uint16_t.
  return static_cast<T>(Number64(object.at(key), where + "." + key, max));
}

// Follows the same rules for absent and null as MaybeField, but needs its own code because
// Number64 cannot carry values below 0. Temperatures written as a text are not accepted here.
std::optional<int> MaybeCelsius(const json& object, const char* key, const std::string& where, std::optional<int> fallback) {
  if (!object.contains(key)) return fallback;
  if (object.at(key).is_null()) return std::nullopt;
  const json& value = object.at(key);
  Check(value.is_number_integer() && value.get<long long>() >= kMinCelsius && value.get<long long>() <= kMaxCelsius,
        where + "." + key, "must be a temperature in whole degrees from -60 to 193");
  return static_cast<int>(value.get<long long>());
}

std::string TextField(const json& object, const char* key, const std::string& where, std::size_t maxBytes) {
  if (!object.contains(key)) return {};
  const json& value = object.at(key);
  Check(value.is_string(), where + "." + key, "must be a text");
  const std::string text = value.get<std::string>();
  Check(text.size() <= maxBytes, where + "." + key, "is longer than " + std::to_string(maxBytes) + " characters");
  // Refuses control characters such as a tab or line break as well as the bytes of non-ASCII
  // characters, which fall outside this range whether char is signed or not.
  for (const char c : text) Check(c >= ' ' && c <= '~', where + "." + key, "must be plain ASCII");
  return text;
}

// Reads a list of bank and location pairs. The set removes repeated pairs, so naming a field twice
// is harmless, and the order in the file is lost.
std::set<FieldPlace> FieldPlaces(const json& object, const char* key, const std::string& where) {
  std::set<FieldPlace> places;
  if (!object.contains(key)) return places;
  const json& list = object.at(key);
  Check(list.is_array(), where + "." + key, "must be a list of fields [ {\"bank\": 205, \"at\": 11}, ... ]");
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string at = where + "." + key + "[" + std::to_string(i) + "]";
    OnlyFields(list[i], at, {"bank", "at"});
    Check(list[i].contains("bank") && list[i].contains("at"), at, "needs \"bank\" and \"at\"");
    places.insert({static_cast<std::uint8_t>(Number(list[i].at("bank"), at + ".bank", kFirstD4iBank, kLastD4iBank)),
                   static_cast<std::uint8_t>(Number(list[i].at("at"), at + ".at", kFirstDataLocation, kMaxByte))});
  }
  return places;
}

// Accepts locations from 3 up to the last one of the bank: with 10 bytes, 3 to 9. A bank of 3
// bytes or fewer has no valid entry. size must not be 0, or size - 1 would wrap round; ReadBanks
// makes sure by refusing an empty "bytes" list.
std::set<std::uint8_t> Locations(const json& object, const char* key, const std::string& where, std::size_t size) {
  std::set<std::uint8_t> locations;
  if (!object.contains(key)) return locations;
  const json& list = object.at(key);
  Check(list.is_array(), where + "." + key, "must be a list of locations [ ... ]");
  for (std::size_t i = 0; i < list.size(); ++i) {
    locations.insert(static_cast<std::uint8_t>(
        Number(list[i], where + "." + key + "[" + std::to_string(i) + "]", kFirstDataLocation,
               static_cast<unsigned>(size - 1))));
  }
  return locations;
}

// Memory banks beyond bank 0, every field optional:
//   "banks": [ { "bank": 3, "bytes": [ ... from location 0, whose byte the last location replaces ],
//                "lockable": [ locations written only while location 2 holds 0x55 ],
//                "writable": [ locations written at any time ] } ],
//   "d4i": { "luminaire": { "gtin", "identificationNumber", "year" (0 to 99), "week", "inputPower" (W),
//              "minimumDimPower" (W), "minimumMainsVoltage", "maximumMainsVoltage" (V), "lightOutput" (lm),
//              "colourRendering", "colourTemperature" (K), "lightDistribution", "colour", "identification" },
//            "fullPowerWatts": 30, "standbyPowerWatts": 0.3, "powerFactor": 0.95, "loadSideShare": 0.92,
//            "apparentEnergy": true, "loadSideEnergy": true (banks 203, 204), "energyScale": 0, "powerScale": -1,
//            "activeEnergyWh", "apparentEnergyVAh", "loadSideEnergyWh", "operatingSeconds", "gearStarts",
//            "lightStarts", "lightStartsResettable", "lightOnSeconds", "lightOnSecondsResettable",
//            "supplyDecivolts": 2300, "supplyHertz": 50, "gearCelsius": 45, "lightDecivolts": 360,
//            "lightMilliamps": 700, "lightCelsius" (null: not implemented),
//            "failures": { "gear", "undervoltage", "overvoltage", "powerLimitation", "thermalDerating",
//                          "thermalShutdown", "light", "shortCircuit", "openCircuit": false, "count": 0 },
//            "ratedLifeKiloHours", "referenceCelsius", "ratedHundredStarts" (bank 207; absent: unknown),
//            "notImplemented": [ { "bank": 205, "at": 11 } ], "unavailable": [ ... ] (MASK, TMASK) }
BanksSettings ReadBanks(const json& gear, const std::string& where) {
  // The object passed in is the whole gear, not a part of it, because "banks" and "d4i" are
  // separate fields of the gear. Either may be absent, and its part of the result then stays at
  // its default.
  BanksSettings banks;
  if (gear.contains("banks")) {
    const json& list = gear.at("banks");
    Check(list.is_array(), where + ".banks", "must be a list of banks [ ... ]");
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string at = where + ".banks[" + std::to_string(i) + "]";
      OnlyFields(list[i], at, {"bank", "bytes", "lockable", "writable"});
      Check(list[i].contains("bank") && list[i].contains("bytes"), at, "needs \"bank\" and \"bytes\"");
      PlainBank bank;
      // Starts at 1: bank 0 cannot be described here.
      bank.bank = static_cast<std::uint8_t>(Number(list[i].at("bank"), at + ".bank", 1, kMaxByte));
      const json& bytes = list[i].at("bytes");
      // The limit is 256, not 255: locations run from 0 to 255, so a full bank has one more byte
      // than the highest location.
      Check(bytes.is_array() && !bytes.empty() && bytes.size() <= kMaxByte + 1u, at + ".bytes",
            "must be a list of 1 to 256 bytes [ ... ]");
      for (std::size_t b = 0; b < bytes.size(); ++b) {
        bank.bytes.push_back(static_cast<std::uint8_t>(Number(bytes[b], at + ".bytes[" + std::to_string(b) + "]", 0, kMaxByte)));
      }
      // These two need the number of bytes as their limit, so the bytes must have been read
      // before.
      bank.lockable = Locations(list[i], "lockable", at, bank.bytes.size());
      bank.writable = Locations(list[i], "writable", at, bank.bytes.size());
      // Runs before the bank joins the list, since otherwise it would be compared with itself and
      // always fail. It looks at the banks under "banks", not at those a "d4i" entry brings.
      for (const PlainBank& other : banks.plain) Check(other.bank != bank.bank, at + ".bank", "names a bank given before");
      banks.plain.push_back(std::move(bank));
    }
  }
  // Without the field banks.d4i stays unset; an empty object { } goes on and gives a D4i gear with
  // default values.
  if (!gear.contains("d4i")) return banks;
  const std::string at = where + ".d4i";
  const json& object = gear.at("d4i");
  OnlyFields(object, at,
             {"luminaire", "fullPowerWatts", "standbyPowerWatts", "powerFactor", "loadSideShare", "apparentEnergy",
              "loadSideEnergy", "energyScale", "powerScale", "activeEnergyWh", "apparentEnergyVAh", "loadSideEnergyWh",
              "operatingSeconds", "gearStarts", "lightStarts", "lightStartsResettable", "lightOnSeconds",
              "lightOnSecondsResettable", "supplyDecivolts", "supplyHertz", "gearCelsius", "lightDecivolts",
              "lightMilliamps", "lightCelsius", "failures", "ratedLifeKiloHours", "referenceCelsius",
              "ratedHundredStarts", "notImplemented", "unavailable"});
  D4iSettings d;
  if (object.contains("luminaire")) {
    const json& l = object.at("luminaire");
    const std::string lat = at + ".luminaire";
    OnlyFields(l, lat,
               {"gtin", "identificationNumber", "year", "week", "inputPower", "minimumDimPower", "minimumMainsVoltage",
                "maximumMainsVoltage", "lightOutput", "colourRendering", "colourTemperature", "lightDistribution",
                "colour", "identification"});
    LuminaireData& data = d.luminaire;
    // The luminaire fields use an empty fallback, so leaving one out and writing null both mean
    // that the value is unknown.
    data.gtin = MaybeField<std::uint64_t>(l, "gtin", lat, kMaxGtin, std::nullopt);
    data.identificationNumber = MaybeField<std::uint64_t>(l, "identificationNumber", lat, kMaxIdentification, std::nullopt);
    data.yearOfManufacture = MaybeField<std::uint8_t>(l, "year", lat, kMaxYear, std::nullopt);
    data.weekOfManufacture = MaybeField<std::uint8_t>(l, "week", lat, kMaxWeek, std::nullopt);
    data.inputPowerWatts = MaybeField<std::uint16_t>(l, "inputPower", lat, kMaxTwoBytes, std::nullopt);
    data.minimumDimPowerWatts = MaybeField<std::uint16_t>(l, "minimumDimPower", lat, kMaxTwoBytes, std::nullopt);
    data.minimumMainsVolts = MaybeField<std::uint16_t>(l, "minimumMainsVoltage", lat, kMaxMainsVolts, std::nullopt);
    data.maximumMainsVolts = MaybeField<std::uint16_t>(l, "maximumMainsVoltage", lat, kMaxMainsVolts, std::nullopt);
    data.lightOutputLumens = MaybeField<std::uint32_t>(l, "lightOutput", lat, kMaxThreeBytes, std::nullopt);
    data.colourRenderingIndex = MaybeField<std::uint8_t>(l, "colourRendering", lat, kPercent, std::nullopt);
    data.colourTemperatureKelvin = MaybeField<std::uint16_t>(l, "colourTemperature", lat, kMaxKelvin, std::nullopt);
    // The limit is 254, which keeps 255 out.
    data.lightDistributionType = MaybeField<std::uint8_t>(l, "lightDistribution", lat, kMaxByte - 1, std::nullopt);
    data.colour = TextField(l, "colour", lat, kColourTextBytes);
    data.identification = TextField(l, "identification", lat, kIdentificationTextBytes);
  }
  d.fullPowerWatts = RealField(object, "fullPowerWatts", at, 0, kMaxWatts, d.fullPowerWatts);
  d.standbyPowerWatts = RealField(object, "standbyPowerWatts", at, 0, kMaxWatts, d.standbyPowerWatts);
  // The lower limit is above 0, so a power factor of 0 cannot be described.
  d.powerFactor = RealField(object, "powerFactor", at, kMinPowerFactor, 1, d.powerFactor);
  d.loadSideShare = RealField(object, "loadSideShare", at, 0, 1, d.loadSideShare);
  d.apparentEnergy = Boolean(object, "apparentEnergy", at, d.apparentEnergy);
  d.loadSideEnergy = Boolean(object, "loadSideEnergy", at, d.loadSideEnergy);
  // The outer test keeps the default of D4iSettings for an absent field; the fallback of 0 in the
  // call does not come into play.
  if (object.contains("energyScale")) {
    d.energyScale = static_cast<std::int8_t>(RealField(object, "energyScale", at, kMinScale, kMaxScale, 0));
  }
  if (object.contains("powerScale")) {
    d.powerScale = static_cast<std::int8_t>(RealField(object, "powerScale", at, kMinScale, kMaxScale, 0));
  }
  d.activeWattHours = RealField(object, "activeEnergyWh", at, 0, kMaxWattHours, 0);
  d.apparentVoltAmpereHours = RealField(object, "apparentEnergyVAh", at, 0, kMaxWattHours, 0);
  d.loadSideWattHours = RealField(object, "loadSideEnergyWh", at, 0, kMaxWattHours, 0);
  // The counters have no unknown state, so value_or turns a null into 0. An absent field gives 0
  // too, except for gearStarts, which keeps the default of D4iSettings.
  d.operatingSeconds = static_cast<std::uint32_t>(MaybeField<std::uint32_t>(object, "operatingSeconds", at, kMaxFourBytes, 0).value_or(0));
  d.gearStarts = static_cast<std::uint32_t>(MaybeField<std::uint32_t>(object, "gearStarts", at, kMaxThreeBytes, d.gearStarts).value_or(0));
  d.lightStarts = static_cast<std::uint32_t>(MaybeField<std::uint32_t>(object, "lightStarts", at, kMaxThreeBytes, 0).value_or(0));
  d.lightStartsResettable = static_cast<std::uint32_t>(MaybeField<std::uint32_t>(object, "lightStartsResettable", at, kMaxThreeBytes, 0).value_or(0));
  d.lightOnSeconds = static_cast<std::uint32_t>(MaybeField<std::uint32_t>(object, "lightOnSeconds", at, kMaxFourBytes, 0).value_or(0));
  d.lightOnSecondsResettable = static_cast<std::uint32_t>(MaybeField<std::uint32_t>(object, "lightOnSecondsResettable", at, kMaxFourBytes, 0).value_or(0));
  // For these measured values absent and null differ: absent keeps the default reading, null
  // removes it, and the gear then counts as not implementing it.
  d.supplyDecivolts = MaybeField<std::uint16_t>(object, "supplyDecivolts", at, kMaxTwoBytes, d.supplyDecivolts);
  d.supplyHertz = MaybeField<std::uint8_t>(object, "supplyHertz", at, kMaxOneByte, d.supplyHertz);
  d.gearCelsius = MaybeCelsius(object, "gearCelsius", at, d.gearCelsius);
  d.lightDecivolts = MaybeField<std::uint16_t>(object, "lightDecivolts", at, kMaxTwoBytes, d.lightDecivolts);
  d.lightMilliamps = MaybeField<std::uint16_t>(object, "lightMilliamps", at, kMaxTwoBytes, d.lightMilliamps);
  d.lightCelsius = MaybeCelsius(object, "lightCelsius", at, d.lightCelsius);
  if (object.contains("failures")) {
    const json& f = object.at("failures");
    const std::string fat = at + ".failures";
    OnlyFields(f, fat, {"gear", "undervoltage", "overvoltage", "powerLimitation", "thermalDerating", "thermalShutdown",
                        "light", "shortCircuit", "openCircuit", "count"});
    // Inside "failures" an absent flag means false, whatever the default of D4iSettings, but this
    // applies once the object itself is given.
    d.gearFailure = Boolean(f, "gear", fat, false);
    d.undervoltage = Boolean(f, "undervoltage", fat, false);
    d.overvoltage = Boolean(f, "overvoltage", fat, false);
    d.powerLimitation = Boolean(f, "powerLimitation", fat, false);
    d.thermalDerating = Boolean(f, "thermalDerating", fat, false);
    d.thermalShutdown = Boolean(f, "thermalShutdown", fat, false);
    d.lightFailure = Boolean(f, "light", fat, false);
    d.shortCircuit = Boolean(f, "shortCircuit", fat, false);
    d.openCircuit = Boolean(f, "openCircuit", fat, false);
    d.gearFailures = ByteField(f, "count", fat, 0, kMaxOneByte, 0);
  }
  // Unlike the measured values above, these have no default reading: absent leaves them unknown,
  // as null does.
  d.ratedLifeKiloHours = MaybeField<std::uint8_t>(object, "ratedLifeKiloHours", at, kMaxOneByte, std::nullopt);
  d.referenceCelsius = MaybeCelsius(object, "referenceCelsius", at, std::nullopt);
  d.ratedHundredStarts = MaybeField<std::uint16_t>(object, "ratedHundredStarts", at, kMaxTwoBytes, std::nullopt);
  d.masked = FieldPlaces(object, "notImplemented", at);
  d.temporarilyMasked = FieldPlaces(object, "unavailable", at);
  banks.d4i = std::move(d);
  return banks;
}

bool HasDeviceType(const GearSettings& gear, std::uint8_t type) {
  return std::find(gear.deviceTypes.begin(), gear.deviceTypes.end(), type) != gear.deviceTypes.end();
}

// Reads one gear. The order matters in places: the physical minimum bounds the levels, and the
// device types must be known before the emergency part is judged. Rules that span several fields
// are checked after those fields have their defaults.
GearSettings ReadGear(const json& object, const std::string& where) {
  OnlyFields(object, where,
             {"shortAddress", "groups", "scenes", "level", "powerOnLevel", "systemFailureLevel", "physicalMinLevel",
              "minLevel", "maxLevel", "fadeTime", "fadeRate", "lampFailure", "deviceType", "deviceTypes", "version",
              "randomAddress", "randomAddresses", "fixedRandomAddress", "missesFrames",
              "unstableRandomAddress", "levelUnknown", "emergency", kGearExtraFields[0], kGearExtraFields[1],
              kGearExtraFields[2], kGearExtraFields[3], "banks", "d4i"});
  GearSettings gear;
  // A null is the same as no field: the gear then has no short address, as before commissioning.
  if (object.contains("shortAddress") && !object.at("shortAddress").is_null()) {
    gear.shortAddress = static_cast<std::uint8_t>(Number(object.at("shortAddress"), where + ".shortAddress", 0,
                                                         kMaxShortAddress));
  }
  if (object.contains("groups")) {
    const json& groups = object.at("groups");
    Check(groups.is_array(), where + ".groups", "must be a list of group numbers [ ... ]");
    for (std::size_t i = 0; i < groups.size(); ++i) {
      // One bit for each group: [0, 3] gives 1 | 8, which is 9. A group listed twice sets the same
      // bit again and does no harm.
      gear.groups |= 1u << Number(groups[i], where + ".groups[" + std::to_string(i) + "]", 0, kMaxGroup);
    }
  }
  if (object.contains("scenes")) {
    const json& scenes = object.at("scenes");
    // This list does more than catch typing errors: it guarantees that the keys converted below
    // are numbers from 0 to 15, and so valid indexes into the scenes.
    OnlyFields(scenes, where + ".scenes",
               {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15"});
    for (const auto& [key, value] : scenes.items()) {
      // OnlyFields lets "comment" through, and stoul would throw on it.
      if (key == "comment") continue;
      gear.scenes[std::stoul(key)] = static_cast<std::uint8_t>(Number(value, where + ".scenes." + key, 0, kMaxByte));
    }
  }
  gear.physicalMinimum = ByteField(object, "physicalMinLevel", where, 1, kMaxArcPower, kDefaultPhysicalMinimum);
  // Holds the effective minimum for the checks below, with the physical minimum standing in for an
  // absent field.
  const std::uint8_t minLevel = ByteField(object, "minLevel", where, gear.physicalMinimum, kMaxArcPower,
                                          gear.physicalMinimum);
  // Set only when given, so the settings still show whether the file chose a minimum level itself.
  if (object.contains("minLevel")) gear.minLevel = minLevel;
  gear.maxLevel = ByteField(object, "maxLevel", where, minLevel, kMaxArcPower, kResetLevel);
  // ByteField has checked a given maximum already, but not its fallback; this covers the default
  // as well.
  Check(gear.maxLevel >= minLevel, where + ".maxLevel", "lies below the minimum level " + std::to_string(minLevel));
  // Without the field the gear starts at its maximum level. 0 is let through here because it means
  // off, even though it lies below the minimum.
  gear.actualLevel = ByteField(object, "level", where, 0, kMaxArcPower, gear.maxLevel);
  // With a minimum of 85 and a maximum of 200, the levels 0, 85 and 200 pass, while 50 and 254
  // fail.
  Check(gear.actualLevel == 0 || (gear.actualLevel >= minLevel && gear.actualLevel <= gear.maxLevel),
        where + ".level",
        std::to_string(gear.actualLevel) + " is neither 0 (off) nor between the minimum and maximum level (" +
            std::to_string(minLevel) + " to " + std::to_string(gear.maxLevel) + ")");
  // Unlike the current level these two may hold any byte, 255 included, and are not compared with
  // the minimum and maximum level.
  gear.powerOnLevel = ByteField(object, "powerOnLevel", where, 0, kMaxByte, kResetLevel);
  gear.systemFailureLevel = ByteField(object, "systemFailureLevel", where, 0, kMaxByte, kResetLevel);
  gear.fadeTime = ByteField(object, "fadeTime", where, 0, kMaxFadeSetting, kResetFadeTime);
  gear.fadeRate = ByteField(object, "fadeRate", where, kMinFadeRate, kMaxFadeSetting, kResetFadeRate);
  // Must come before the emergency part below, which looks at the device types that this call
  // fills in.
  ReadCommissioningFields(object, where, gear);
  if (object.contains("lampFailure")) {
    Check(object.at("lampFailure").is_boolean(), where + ".lampFailure", "must be true or false");
    gear.lampFailure = object.at("lampFailure").get<bool>();
  }
  // ReadGearExtras reports a problem as its return value; this passes it on as Invalid, so it
  // reaches the user like the others. Its field names come from kGearExtraFields and must stand in
  // the list above, or OnlyFields would refuse them first.
  if (const auto error = ReadGearExtras(object, where, gear)) Check(false, error->where, error->what);
  if (object.contains("emergency")) {
    Check(HasDeviceType(gear, kDeviceTypeEmergency), where + ".emergency",
          "needs device type 1 among the gear's device types");
    gear.emergency = ReadEmergency(object.at("emergency"), where + ".emergency");
  } else if (HasDeviceType(gear, kDeviceTypeEmergency)) {
    // Device type 1 without an "emergency" object still makes an emergency gear, with default
    // settings.
    gear.emergency = EmergencySettings{};
  }
  if (object.contains("banks") || object.contains("d4i")) gear.banks = ReadBanks(object, where);
  return gear;
}

// Milliseconds as a JSON number (3, 10.5), as whole microseconds.
Microseconds Milliseconds(const json& value, const std::string& where, double min, double max) {
  Check(value.is_number(), where, "must be a number of milliseconds");
  const double ms = value.get<double>();
  Check(ms >= min && ms <= max, where,
        value.dump() + " is out of range (" + json(min).dump() + " to " + json(max).dump() + ")");
  // Adding 0.5 before the cast rounds to the nearest microsecond: 10.5 ms gives 10500, and 0.0016
  // ms gives 2. This is right for values of 0 or more, which the callers ensure with a minimum of
  // 0.
  return static_cast<Microseconds>(ms * static_cast<double>(kMicrosecondsPerMillisecond) + 0.5);
}

// Answers may be set to start this late, beyond the answer window (12.4 ms),
// where the chip no longer hears them.
inline constexpr double kLatestAnswerStartMs = 25;

// Reads the switches that make a chip misbehave on purpose. Each is optional, and one that is
// absent keeps its value from a fresh ChipFaults.
ChipFaults ReadChipFaults(const json& object, const std::string& where) {
  OnlyFields(object, where,
             {"busyForever", "stopsAcknowledgingAfterFrames", "answerDelayMs", "collisionsAsCleanByte", "lostAnswers",
              "corruptedAnswers", "seed"});
  ChipFaults faults;
  if (object.contains("busyForever")) {
    Check(object.at("busyForever").is_boolean(), where + ".busyForever", "must be true or false");
    faults.busyForever = object.at("busyForever").get<bool>();
  }
  if (object.contains("stopsAcknowledgingAfterFrames")) {
    faults.stopsAcknowledgingAfterFrames =
        Number(object.at("stopsAcknowledgingAfterFrames"), where + ".stopsAcknowledgingAfterFrames", 0, kMaxCount);
  }
  if (object.contains("answerDelayMs")) {
    const json& range = object.at("answerDelayMs");
    const std::string at = where + ".answerDelayMs";
    // The length is checked before the elements are used, since both indexes below rely on it.
    Check(range.is_array() && range.size() == 2, at, "must be [earliest, latest] in milliseconds");
    const Microseconds earliest = Milliseconds(range[0], at + "[0]", 0, kLatestAnswerStartMs);
    const Microseconds latest = Milliseconds(range[1], at + "[1]", 0, kLatestAnswerStartMs);
    // Compares the rounded microseconds, so equal ends are allowed and describe a fixed delay.
    Check(earliest <= latest, at, "the earliest lies after the latest");
    faults.answerDelay = std::pair{earliest, latest};
  }
  if (object.contains("collisionsAsCleanByte")) {
    faults.collisionsAsCleanByte = Chance(object.at("collisionsAsCleanByte"), where + ".collisionsAsCleanByte");
  }
  if (object.contains("lostAnswers")) faults.lostAnswers = Chance(object.at("lostAnswers"), where + ".lostAnswers");
  if (object.contains("corruptedAnswers")) {
    faults.corruptedAnswers = Chance(object.at("corruptedAnswers"), where + ".corruptedAnswers");
  }
  if (object.contains("seed")) {
    faults.seed = Number(object.at("seed"), where + ".seed", 0, kMaxCount);
    // Records that a seed was written, so that a given 0 differs from no seed at all.
    faults.seedGiven = true;
  }
  return faults;
}

BridgeFaults ReadBridgeFaults(const json& object, const std::string& where) {
  OnlyFields(object, where, {"dropsEveryNthReply", "goneAfterReports"});
  BridgeFaults faults;
  if (object.contains("dropsEveryNthReply")) {
    // Starts at 1, which means each reply; 0 would not name an interval. The field below may be 0,
    // as a bridge can be gone before its first report.
    faults.dropsEveryNthReply = Number(object.at("dropsEveryNthReply"), where + ".dropsEveryNthReply", 1, kMaxCount);
  }
  if (object.contains("goneAfterReports")) {
    faults.goneAfterReports = Number(object.at("goneAfterReports"), where + ".goneAfterReports", 0, kMaxCount);
  }
  return faults;
}

// Reads a chip and its gear. Only the address is required; a chip without gear is allowed and gets
// an empty list.
ChipDescription ReadChip(const json& object, const std::string& where) {
  OnlyFields(object, where, {"address", "gear", "cleanCollisionPercent", "faults"});
  Check(object.contains("address"), where, "has no \"address\" (the chip's 7-bit I2C address)");
  ChipDescription chip;
  chip.address = static_cast<std::uint8_t>(Number(object.at("address"), where + ".address", 0, kMaxSevenBitAddress));
  if (object.contains("faults")) chip.faults = ReadChipFaults(object.at("faults"), where + ".faults");
  // The older name of the clean-collision switch, as a percentage; the
  // switch under "faults" wins when both are given.
  if (object.contains("cleanCollisionPercent") &&
      !(object.contains("faults") && object.at("faults").contains("collisionsAsCleanByte"))) {
    // double{kPercent} forces a floating-point division: 25 gives 0.25, where whole numbers would
    // give 0 for anything below 100.
    chip.faults.collisionsAsCleanByte =
        Number(object.at("cleanCollisionPercent"), where + ".cleanCollisionPercent", 0, kPercent) / double{kPercent};
  }
  if (object.contains("gear")) {
    const json& gear = object.at("gear");
    Check(gear.is_array(), where + ".gear", "must be a list [ ... ]");
    for (std::size_t i = 0; i < gear.size(); ++i) {
      // Gear is kept in the order of the file. Two gears may have the same short address, as no
      // check here compares them.
      chip.gear.push_back(ReadGear(gear[i], where + ".gear[" + std::to_string(i) + "]"));
    }
  }
  return chip;
}

BridgeDescription ReadBridge(const json& object, const std::string& where) {
  OnlyFields(object, where, {"model", "productId", "serial", "chips", "faults"});
  BridgeDescription bridge;
  // Used on two bools, != means that one is present and the other is not, so it refuses both
  // together as well as neither.
  Check(object.contains("model") != object.contains("productId"), where,
        "needs exactly one of \"model\" (Brennik-A, Brennik-B, Brennik-BX, Brennik-C) and \"productId\"");
  if (object.contains("model")) {
    const json& model = object.at("model");
    Check(model.is_string(), where + ".model", "must be a text");
    bool found = false;
    for (const Model& known : kModels) {
      // The name must match exactly, including upper and lower case.
      if (model.get<std::string>() == known.name) {
        bridge.productId = known.productId;
        found = true;
      }
    }
    Check(found, where + ".model",
          Quoted(model.get<std::string>()) +
              " is no model (Brennik-A, Brennik-B, Brennik-BX, Brennik-C; give \"productId\" for any other)");
  } else {
    // Any 16-bit id is accepted, also one without a row in kModels.
    bridge.productId = Number(object.at("productId"), where + ".productId", 0, kMaxProductId);
  }
  Check(object.contains("serial"), where, "has no \"serial\"");
  Check(object.at("serial").is_string(), where + ".serial", "must be a text");
  // The serial is kept as UTF-16, so a character above 0xFFFF takes two units. It may be empty;
  // two bridges with the same serial are not compared here.
  bridge.serial = Utf16(object.at("serial").get<std::string>());
  if (object.contains("chips")) {
    const json& chips = object.at("chips");
    Check(chips.is_array(), where + ".chips", "must be a list [ ... ]");
    for (std::size_t i = 0; i < chips.size(); ++i) {
      const std::string chipWhere = where + ".chips[" + std::to_string(i) + "]";
      ChipDescription chip = ReadChip(chips[i], chipWhere);
      for (const ChipDescription& other : bridge.chips) {
        // Compares with the chips read so far, before this one is added. The message names the
        // later of the two, and the address in it is decimal: 0x20 shows as 32.
        Check(other.address != chip.address, chipWhere + ".address",
              "another chip on this bridge has the address " + std::to_string(chip.address));
      }
      bridge.chips.push_back(std::move(chip));
    }
  }
  if (object.contains("faults")) bridge.faults = ReadBridgeFaults(object.at("faults"), where + ".faults");
  return bridge;
}

// Sets just what differs between the built-in gears and leaves the rest at the GearSettings
// defaults. The group is a bit in 16: group 1 gives 2, and a number above 15 would be lost in the
// cast.
GearSettings BuiltInGear(std::uint8_t shortAddress, unsigned group, std::uint8_t level) {
  GearSettings gear;
  gear.shortAddress = shortAddress;
  gear.groups = static_cast<std::uint16_t>(1u << group);
  gear.actualLevel = level;
  return gear;
}

}  // namespace

// The result points to a constant text that lasts for the whole run, so it must not be freed. It
// is not null either: an id outside the table gets the first model's name.
const char* ModelName(std::uint32_t productId) {
  for (const Model& model : kModels) {
    if (model.productId == productId) return model.name;
  }
  return kModels[0].name;
}

// Builds one bridge with one chip and five gears, without going through the readers. Their checks
// do not run here, so values changed in this function must be kept valid by hand.
InstallationDescription BuiltInInstallation() {
  ChipDescription chip;
  chip.address = 0x20;
  // Group 0: the room's downlights; group 1: the corridor.
  chip.gear.push_back(BuiltInGear(0, 0, 254));
  chip.gear.push_back(BuiltInGear(1, 0, 128));
  // Level 0: this gear starts switched off, while the two other downlights are lit.
  chip.gear.push_back(BuiltInGear(2, 0, 0));
  chip.gear.push_back(BuiltInGear(3, 1, 200));
  chip.gear.push_back(BuiltInGear(4, 1, 80));
  // The index is the place in the list, which here equals the short address because the gears were
  // added in that order.
  chip.gear[4].lampFailure = true;
  for (GearSettings& gear : chip.gear) {
    gear.scenes[0] = 254;
    gear.scenes[1] = 64;
  }
  // Set after creation, so the level has to respect it: this gear starts at 200, above its minimum
  // of 40.
  chip.gear[3].physicalMinimum = 40;
  BridgeDescription bridge;
  bridge.productId = kProductBrennikB;
  bridge.serial = u"SIM00001";
  bridge.chips.push_back(std::move(chip));
  InstallationDescription installation;
  installation.bridges.push_back(std::move(bridge));
  return installation;
}

namespace {
// nlohmann's texts start with "[json.exception.parse_error.101] "; the reader
// needs only the part after it.
std::string WithoutExceptionName(const std::string& what) {
  const std::size_t end = what.find("] ");
  // The 2 skips the bracket and the space. A text without that mark is returned whole.
  return end == std::string::npos ? what : what.substr(end + 2);
}

// The one-line message, whatever an error text holds.
std::string OneLine(std::string text) {
  // Line breaks can get in through the file itself, for example in an unknown field name that a
  // message quotes. Each becomes one space, so the length stays the same.
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

// Handles syntax errors and Invalid itself and returns them as text. Other exceptions, such as
// those of the JSON library while values are read, pass through to ParseInstallation.
ParsedInstallation ParseOrThrow(const std::string& text, const std::string& source) {
  ParsedInstallation parsed;
  json document;
  try {
    // Has its own try block, so that the message "not valid JSON" is kept for the text as such and
    // not used for a wrong value in a well-formed file.
    document = json::parse(text);
  } catch (const json::exception& error) {
    // A syntax error, and also a number too large for a double (1e400), which
    // the reader reports as out of range rather than as a parse error.
    parsed.error = source + ": not valid JSON: " + WithoutExceptionName(error.what());
    return parsed;
  }
  try {
    // Also refuses a document that is valid JSON but not an object, such as a list or a single
    // number.
    OnlyFields(document, "the top level", {"bridges", "seed", "timeScale"});
    if (document.contains("seed")) {
      // Accepts the whole range of unsigned, which is wider than the seeds under a chip's
      // "faults".
      parsed.installation.seed = Number(document.at("seed"), "seed", 0, std::numeric_limits<unsigned>::max());
    }
    // Gear seconds per second for the emergency gear's battery, tests and
    // schedule (3600: an hour a second); nothing else runs faster.
    if (document.contains("timeScale")) {
      const json& scale = document.at("timeScale");
      Check(scale.is_number() && scale.get<double>() >= kMinTimeScale && scale.get<double>() <= kMaxTimeScale,
            "timeScale",
            "must be a number from 1 to " + std::to_string(static_cast<long long>(kMaxTimeScale)) +
                " (gear seconds per second)");
      parsed.installation.timeScale = scale.get<double>();
    }
    // The list must be there but may be empty, which gives an installation without bridges.
    Check(document.contains("bridges"), "the top level", "has no \"bridges\" list");
    const json& bridges = document.at("bridges");
    Check(bridges.is_array(), "bridges", "must be a list [ ... ]");
    for (std::size_t i = 0; i < bridges.size(); ++i) {
      parsed.installation.bridges.push_back(ReadBridge(bridges[i], "bridges[" + std::to_string(i) + "]"));
    }
  } catch (const Invalid& invalid) {
    // Drops the seed, the time scale and the bridges read before the error, so a caller does not
    // get half an installation.
    parsed.installation = {};
    parsed.error = source + ": " + invalid.where + ": " + invalid.what;
  }
  return parsed;
}

// The path as UTF-8 text, for messages; never throws.
std::string PathText(const std::filesystem::path& path) {
  try {
    // u8string gives UTF-8 on each platform, where string() may use the local code page on
    // Windows. Its char8_t elements are copied one by one, as the two string types do not convert.
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
  } catch (...) {
    return "the installation file";
  }
}
}  // namespace

// Every error of the reader, whatever its kind, becomes the one-line "bad
// file" message: nothing the text holds may end the caller's process.
ParsedInstallation ParseInstallation(const std::string& text, const std::string& source) {
  ParsedInstallation parsed;
  try {
    // Assigned only when the call returns. If it throws, the handlers below build a result with an
    // empty installation.
    parsed = ParseOrThrow(text, source);
  } catch (const json::exception& error) {
    // Must stand before the handler for std::exception, from which json::exception derives; the
    // other way round this one would not be reached.
    parsed = {{}, source + ": " + WithoutExceptionName(error.what())};
  } catch (const std::exception& error) {
    parsed = {{}, source + ": cannot be read: " + error.what()};
  }
  // Runs for good results as well, where the error is empty and stays so.
  parsed.error = OneLine(std::move(parsed.error));
  return parsed;
}

ParsedInstallation ReadInstallationFile(const std::filesystem::path& path) {
  const std::string name = PathText(path);
  try {
    // The size limit is passed to the read itself, before any of the content is parsed.
    const PlainFile file = ReadPlainFile(path, kMaxInstallationFileBytes);
    if (!file.text) {
      // An empty reason stands for a file that is not there; otherwise the reason given by the
      // read completes the sentence.
      return {{}, name + ": the installation file " + (file.why.empty() ? "cannot be read (missing)" : file.why)};
    }
    // The text is present here because the check above has returned otherwise. The name goes along
    // so that messages about the content begin with the path.
    return ParseInstallation(*file.text, name);
  } catch (const std::exception& error) {
    // Covers failures of the read, as ParseInstallation turns those of the parsing into a result.
    // A system message may hold line breaks, hence OneLine.
    return {{}, OneLine(name + ": the installation file cannot be read: " + error.what())};
  }
}

}  // namespace brenlink
