/*
 * Reads the colours a device type 8 gear holds, or sets and stores one. The constructor declares
 * the options over a State on the heap, Prepare turns the texts and kelvin given into the 16-bit
 * values gear holds, and Run writes them or, when nothing was asked for, reads. The calls must
 * come in that order, with the parse between the constructor and Prepare. What the gear answers
 * goes through one of two Form overloads, which build the JSON and settle the exit code.
 */
#include "colour_commands.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <tuple>
#include <vector>

#include "gear_colour.h"
#include "output.h"

namespace quendal::cli {

namespace {

using Json = nlohmann::ordered_json;

inline constexpr unsigned kLastScene = kSceneCount - 1;
// x, y and primary levels are held in 1/65536.
inline constexpr double kFractionSteps = 65536;
// Shown to four decimals: a step is 0.000015, so four decimals give back
// the value asked for ("0.3127") without the step's noise.
inline constexpr double kShownDecimals = 10000;
inline constexpr const char* kNotSet = "not set";
// A primary's coordinates or flux that the gear does not know (MASK).
inline constexpr const char* kGearDoesNotKnow = "not known to the gear";
// TY: 0.5 lm a step.
inline constexpr double kLumensPerTyStep = 0.5;

// 0.3127 is held as 20493, which is 0.312698 when divided back; times 10000 and rounded that is
// 3127, shown as 0.3127. Likewise 65534 shows as 1.
double Shown(std::uint16_t value) { return std::round(value / kFractionSteps * kShownDecimals) / kShownDecimals; }

// Gives both units because a whole mirek cannot hold every kelvin: 2700 K is 370.37 mirek, so the
// kelvin shown may differ a little from those asked for.
Json Kelvin(std::uint16_t mirek) {
  return Json{{"kelvin", MirekToKelvin(mirek)}, {"mirek", mirek}};
}

const char* TypeName(ColourType type) {
  switch (type) {
    case ColourType::kXy: return "xy";
    case ColourType::kColourTemperature: return "Tc";
    case ColourType::kPrimary: return "primary N";
    case ColourType::kRgbwaf: return "RGBWAF";
    case ColourType::kNone: break;
  }
  return "";
}

// The order is that of the values in a Colour and of the levels in --rgbwaf, as the index links
// all three.
inline constexpr const char* kRgbwafChannelNames[kMaxRgbwafChannels] = {"red", "green", "blue",
                                                                         "white", "amber", "freecolour"};

// A colour as read or asked for, with only the values the gear uses.
Json ColourJson(const Colour& colour, const ColourFeatures& features) {
  // A colour that is not set is a plain string, not an object, so whoever reads the JSON must
  // expect both.
  if (colour.type == ColourType::kNone) return kNotSet;
  Json value = {{"type", TypeName(colour.type)}};
  const unsigned count = ColourValueCount(colour.type, features);
  switch (colour.type) {
    case ColourType::kXy:
      value["x"] = Shown(colour.values[0]);
      value["y"] = Shown(colour.values[1]);
      break;
    case ColourType::kColourTemperature:
      value["kelvin"] = MirekToKelvin(colour.values[0]);
      value["mirek"] = colour.values[0];
      break;
    case ColourType::kPrimary: {
      Json levels = Json::array();
      // Ends at the gear's own count or at the first MASK, whichever comes first: with a count of
      // 6 and MASK in third place, two levels are shown.
      for (unsigned i = 0; i < count && colour.values[i] != kColourMask; ++i) levels.push_back(Shown(colour.values[i]));
      value["levels"] = levels;
      break;
    }
    case ColourType::kRgbwaf:
      for (unsigned i = 0; i < count && colour.values[i] != kColourMask; ++i) {
        value[kRgbwafChannelNames[i]] = colour.values[i];
      }
      value["control"] = Hex(colour.control, 2);
      break;
    case ColourType::kNone: break;
  }
  return value;
}

// Read (a colour), read as not set, or not read with why.
Json ReadColourJson(const Reading<Colour>& colour, const ColourFeatures& features) {
  switch (colour.state()) {
    case Reading<Colour>::State::kValue: return ColourJson(colour.value(), features);
    case Reading<Colour>::State::kNotSet: return kNotSet;
    case Reading<Colour>::State::kNotRead: break;
  }
  return NotRead(colour.why());
}

// A colour read: its values, or not set.
Json HeldJson(const Reading<Colour>& colour, const ColourFeatures& features) {
  // Meant for a reading known to have succeeded, so no value can only mean not set. For one that
  // may have failed use ReadColourJson, which keeps the reason.
  return colour.HasValue() ? ColourJson(colour.value(), features) : Json(kNotSet);
}

// A limit's MASK arrives as an ordinary value, so it is compared here, unlike a colour, whose
// reading has a state of its own for not set.
Json LimitJson(const Reading<std::uint16_t>& mirek) {
  if (!mirek.HasValue()) return NotRead(mirek.why());
  return mirek.value() == kColourMask ? Json(kNotSet) : Kelvin(mirek.value());
}

// A gear may have several types, so each is tested by itself. A count of 0 means the type is
// missing; 3 primaries give "primary N (3 primaries)".
Json Types(const ColourFeatures& features) {
  Json types = Json::array();
  if (features.xy) types.push_back("xy");
  if (features.colourTemperature) types.push_back("Tc");
  if (features.primaries > 0) types.push_back("primary N (" + std::to_string(features.primaries) + " primaries)");
  if (features.rgbwafChannels > 0) types.push_back("RGBWAF (" + std::to_string(features.rgbwafChannels) + " channels)");
  return types;
}

// Several bits may be set at once; their words come in the table's order, and a status of 0 gives
// an empty list.
Json StatusWords(std::uint8_t status) {
  struct Bit {
    std::uint8_t bit;
    const char* words;
  };
  static constexpr Bit kBits[] = {
      {kColourStatusXyOutOfRange, "xy out of range"},
      {kColourStatusTcOutOfRange, "Tc out of range"},
      {kColourStatusCalibrationRunning, "auto calibration running"},
      {kColourStatusCalibrationSuccessful, "auto calibration successful"},
      {kColourStatusXyActive, "xy active"},
      {kColourStatusTcActive, "Tc active"},
      {kColourStatusPrimaryActive, "primary N active"},
      {kColourStatusRgbwafActive, "RGBWAF active"},
  };
  Json words = Json::array();
  for (const Bit& one : kBits) {
    if (status & one.bit) words.push_back(one.words);
  }
  return words;
}

// What a change's name means to a user.
std::string ChangeWords(const std::string& name) {
  // The names on the left must match those the writing code puts into a change. One that is not
  // listed is shown as it came.
  if (name == "physicalCoolest") return "physical coolest";
  if (name == "physicalWarmest") return "physical warmest";
  if (name == "powerOn") return "power-on";
  if (name == "systemFailure") return "system failure";
  if (name == "actual") return "now (activated)";
  return name;
}

// Form compares these words with "refused" and "not confirmed" to choose what "after" shows and
// the exit code, so rewording them here alone would change both. The longer text for kClipped
// deliberately equals neither.
const char* OutcomeWords(const ColoursChange& change) {
  switch (change.outcome) {
    case SettingOutcome::kUnchanged: return "unchanged";
    case SettingOutcome::kWritten: return "written";
    case SettingOutcome::kClipped: return "not confirmed (the gear holds another colour)";
    case SettingOutcome::kRefused:
      // Written, but what it holds afterwards could not be read back.
      return change.why.rfind(L"not confirmed", 0) == 0 ? "not confirmed" : "refused";
    case SettingOutcome::kNotDone: return "not done";
  }
  return "not done";
}

// Whole kelvin as mirek within device type 8's range, or none.
std::optional<std::uint16_t> MirekOf(unsigned kelvin) {
  // Mirek is 1000000 divided by kelvin, so 0 K has none and must be turned away before the
  // conversion.
  if (kelvin == 0) return std::nullopt;
  const unsigned mirek = KelvinToMirek(kelvin);
  // Compared while still an unsigned int: 16 K is 62500 mirek and fits, but 15 K is about 66667,
  // which would wrap to a small number in 16 bits and pass as a very cool colour.
  if (mirek < kFirstMirek || mirek > kLastColourValue) return std::nullopt;
  return static_cast<std::uint16_t>(mirek);
}

// Empty parts are kept: "1,,2" gives three parts, "1," gives two and an empty text gives one. The
// callers can therefore refuse a missing value instead of shifting the later ones into its place.
std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t from = 0;
  while (true) {
    const std::size_t comma = text.find(',', from);
    parts.push_back(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
    if (comma == std::string::npos) return parts;
    from = comma + 1;
  }
}

// "R,G,B[,W,A,F]": one to six levels of 0 to 254.
std::optional<std::vector<std::uint16_t>> ParseLevels(const std::string& text, std::string& why) {
  const std::vector<std::string> parts = Split(text);
  // Refused before any level is read, which also keeps Prepare from writing past the channels of a
  // Colour.
  if (parts.size() > kMaxRgbwafChannels) {
    why = "give at most 6 levels (red, green, blue, white, amber, freecolour)";
    return std::nullopt;
  }
  std::vector<std::uint16_t> levels;
  for (const std::string& part : parts) {
    char* end = nullptr;
    const long level = part.empty() ? -1 : std::strtol(part.c_str(), &end, 10);
    // The empty part must be tested first, since strtol was not called for it and `end` is still
    // null. "12a" fails because `end` stops at the "a", and a number too big for long fails
    // because strtol gives the largest long.
    if (part.empty() || *end != '\0' || level < 0 || level > kLastRgbwafLevel) {
      why = "\"" + part + "\" is no level of 0 to 254";
      return std::nullopt;
    }
    levels.push_back(static_cast<std::uint16_t>(level));
  }
  return levels;
}

// What a colour to set and a limit to store ask of one gear.
struct ColourWrite {
  std::uint8_t shortAddress = 0;
  ColoursWanted wanted;
};

// The writing and reading results do not carry the address, so it travels with them. Having two
// types also lets Form choose its overload.
struct ColoursWritten {
  std::uint8_t shortAddress = 0;
  ColoursWriteResult written;
};

struct ColoursRead {
  std::uint8_t shortAddress = 0;
  ColoursReadResult read;
};

ColoursWritten Write(const DaliBusAddress& bus, const ColourWrite& args, const WorkControl& control) {
  return {args.shortAddress, WriteGearColours(bus, args.shortAddress, args.wanted, control)};
}

ColoursRead Read(const DaliBusAddress& bus, std::uint8_t shortAddress, const WorkControl& control) {
  return {shortAddress, ReadGearColours(bus, shortAddress, control)};
}

// Each change with the colour asked, before and after, and its outcome;
// exit 4 where nothing was written and a change was refused before its
// frames.
CommandOutcome Form(const ColoursWritten& done, Json head) {
  Json result = std::move(head);
  const ColoursWriteResult& written = done.written;
  result["shortAddress"] = done.shortAddress;
  AddReport(result, written);
  // The gear's types are not part of the write's result: a colour shows
  // the values up to the first MASK, which are those its gear uses.
  ColourFeatures all;
  // The highest counts, so that the count cuts nothing off and the first MASK alone ends a list of
  // levels.
  all.primaries = kMaxPrimaries;
  all.rgbwafChannels = kMaxRgbwafChannels;
  Json changes = Json::array();
  // Nothing written: every change refused before its frames, or unchanged.
  bool nothingWritten = true, anyRefused = false;
  for (const ColoursChange& change : written.changes) {
    // A std::string, because comparing a const char* with the literals below would compare
    // addresses, not words.
    const std::string outcome = OutcomeWords(change);
    Json row = {{"change", ChangeWords(change.name)}, {"asked", ColourJson(change.asked, all)}};
    row["before"] = change.before.IsRead() ? HeldJson(change.before, all) : NotRead("could not be read");
    // Refused before writing: there is no "after" to tell.
    row["after"] = change.after.IsRead()        ? HeldJson(change.after, all)
                   : outcome == "not confirmed" ? NotRead("could not be read back")
                                                : Json();
    row["outcome"] = outcome;
    if (!change.why.empty()) row["why"] = Narrow(change.why);
    changes.push_back(row);
    // A refusal alone does not prove that nothing was sent: where "after" was read, the change got
    // past its frames. Only a refusal without it counts as nothing written.
    const bool refusedBeforeWriting = outcome == "refused" && change.after.IsNotRead();
    anyRefused = anyRefused || refusedBeforeWriting;
    nothingWritten = nothingWritten && (refusedBeforeWriting || change.outcome == SettingOutcome::kUnchanged);
  }
  result["changes"] = changes;
  result["writingFrames"] = written.writingFrames;
  int code = ExitCodeOf(written);
  // One change refused before its frames and one unchanged give exit 4. If another was written,
  // the code from the report stands, and if all were unchanged, there was no refusal to report.
  if (written.end == WorkEnd::kUnverified && anyRefused && nothingWritten) code = kExitRefused;
  return {result, "changes", code};
}

// The gear's colour types, status, primaries, Tc's limits and every colour
// it holds; exit 5 where one was not read, 4 where the gear has no colour.
CommandOutcome Form(const ColoursRead& done, Json head) {
  Json result = std::move(head);
  const ColoursReadResult& read = done.read;
  result["shortAddress"] = done.shortAddress;
  AddReport(result, read);
  // Without the features nothing else can be laid out, and there are three cases. Work that ended
  // early keeps the report's code; a query that went unanswered gives exit 5, as the cause is
  // open; otherwise the gear is taken to have no colour control, with exit 4.
  if (!read.features.HasValue()) {
    if (read.end != WorkEnd::kDone) return {result, "", ExitCodeOf(read)};
    if (read.features.IsNotRead() && read.features.why() != kUnreadNotAsked) {
      // Gear of other device types are silent here, as a lost answer is:
      // the two cannot be told apart from this query alone.
      result["types"] = NotRead(read.features.why());
      result["message"] = "short address " + std::to_string(done.shortAddress) +
                          ": its colour types were not read (" + read.features.why() +
                          "): the gear is not of device type 8, or its answers were lost";
      return {result, "", kExitNotEverything};
    }
    result["message"] = "the gear at short address " + std::to_string(done.shortAddress) +
                        " has no colour control (it is not of device type 8)";
    return {result, "", kExitRefused};
  }
  const ColourFeatures& features = read.features.value();
  result["types"] = Types(features);
  result["status"] = read.status.HasValue() ? StatusWords(read.status.value()) : NotRead(read.status.why());
  if (!read.primaries.empty()) {
    Json primaries = Json::array();
    for (std::size_t n = 0; n < read.primaries.size(); ++n) {
      const Primary& p = read.primaries[n];
      // Tells the three states apart: not read with the reason, MASK as not known to the gear, and
      // a value, which `shown` turns into its own unit.
      const auto known = [&](const Reading<std::uint16_t>& value, const auto& shown) -> Json {
        if (value.IsNotRead()) return NotRead(value.why());
        return value.IsNotSet() ? Json(kGearDoesNotKnow) : shown(value.value());
      };
      const auto coordinate = [](std::uint16_t value) { return Json(Shown(value)); };
      Json one = {{"primary", n}, {"x", known(p.x, coordinate)}, {"y", known(p.y, coordinate)}};
      // A TY of 1000 is 500 lm.
      one["lumens"] = known(p.ty, [](std::uint16_t ty) { return Json(ty * kLumensPerTyStep); });
      primaries.push_back(one);
    }
    result["primaries"] = primaries;
  }
  Json colours = Json::array();
  const auto row = [&](const std::string& name, Json value) {
    colours.push_back({{"colour", name}, {"value", std::move(value)}});
  };
  // Only gear with Tc has these limits. They run from the coolest to the warmest, with the
  // physical limits on the outside.
  if (features.colourTemperature) {
    row("physical coolest", LimitJson(read.physicalCoolest));
    row("coolest", LimitJson(read.coolest));
    row("warmest", LimitJson(read.warmest));
    row("physical warmest", LimitJson(read.physicalWarmest));
  }
  row("now", ReadColourJson(read.actual, features));
  row("power-on", ReadColourJson(read.powerOn, features));
  row("system failure", ReadColourJson(read.systemFailure, features));
  for (unsigned scene = 0; scene < kSceneCount; ++scene) {
    row("scene " + std::to_string(scene), ReadColourJson(read.scenes[scene], features));
  }
  result["colours"] = colours;
  int code = ExitCodeOf(read);
  const UnreadFields unread = UnreadColours(read);
  // Unread values change the code only where the work was otherwise done. A failure or a cancelled
  // run keeps its own code, which says more than exit 5.
  if (code == kExitDone && !unread.empty()) {
    result["message"] = std::to_string(unread.size()) + " colour values of short address " +
                        std::to_string(done.shortAddress) + " could not be read";
    code = kExitNotEverything;
  }
  return {result, "colours", code};
}

}  // namespace

// A `count` of 0 takes any number of values up to kMaxPrimaries; another count must be met
// exactly. On failure the result is none and `why` holds the words for the user, without the
// option's name, which the caller adds.
std::optional<std::vector<std::uint16_t>> ParseFractions(const std::string& text, unsigned count, std::string& why) {
  const std::vector<std::string> parts = Split(text);
  if (count != 0 && parts.size() != count) {
    why = "give " + std::to_string(count) + " values separated by a comma";
    return std::nullopt;
  }
  if (parts.size() > kMaxPrimaries) {
    why = "give at most 6 values";
    return std::nullopt;
  }
  std::vector<std::uint16_t> values;
  for (const std::string& part : parts) {
    char* end = nullptr;
    const double value = part.empty() ? -1 : std::strtod(part.c_str(), &end);
    // Written as a negated range because strtod also accepts "nan": every comparison with it is
    // false, so "value < 0 || value > 1" would let it through. As with the levels, the empty part
    // is tested before `end` is read.
    if (part.empty() || *end != '\0' || !(value >= 0 && value <= 1)) {
      why = "\"" + part + "\" is no decimal of 0 to 1";
      return std::nullopt;
    }
    // 0.5 becomes 32768. 1 becomes 65536, which 16 bits cannot hold, so it is brought down to the
    // highest value a colour may have.
    const double steps = std::min(std::round(value * kFractionSteps), static_cast<double>(kLastColourValue));
    values.push_back(static_cast<std::uint16_t>(steps));
  }
  return values;
}

// The parser keeps references to these members from the constructor until the parse, so the State
// must not move; that is why it sits behind a pointer.
struct ColourCommands::State {
  CLI::App* colour = nullptr;
  unsigned shortAddress = 0;
  // Optional so that an option given can be told from one left out, whatever its value.
  std::optional<std::string> xy, primary, rgbwaf;
  std::optional<unsigned> tc, physicalCoolest, physicalWarmest;
  std::vector<unsigned> scenes;
  bool powerOn = false, systemFailure = false, activate = false;
  // Worked out by Prepare.
  ColoursWanted wanted;
  bool writing = false;
};

ColourCommands::ColourCommands(CLI::App& app) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.colour = app.add_subcommand("colour", "read a device type 8 gear's colours, or set and store one");
  s.colour->add_option("--short", s.shortAddress, "short address A")->required()->check(CLI::Range(0u, kMaxShort));
  auto* xy = s.colour->add_option("--xy", s.xy, "CIE 1931 x,y as decimals of 0 to 1 (0.3127,0.3290)");
  auto* tc = s.colour->add_option("--tc", s.tc, "colour temperature in kelvin");
  auto* primary = s.colour->add_option("--primary", s.primary, "levels of the primaries, 0 to 1 each (L0,L1,...)");
  auto* rgbwaf = s.colour->add_option("--rgbwaf", s.rgbwaf, "levels of 0 to 254: R,G,B[,W,A,F]");
  // Each pair among the four is excluded once, so at most one colour is given and the four blocks
  // in Prepare cannot overwrite each other's.
  xy->excludes(tc)->excludes(primary)->excludes(rgbwaf);
  tc->excludes(primary)->excludes(rgbwaf);
  primary->excludes(rgbwaf);
  s.colour->add_option("--scene", s.scenes, "store it as scene N's colour (repeated or with commas)")
      ->delimiter(',')
      ->check(CLI::Range(0u, kLastScene));
  s.colour->add_flag("--power-on", s.powerOn, "store it as the power-on colour");
  s.colour->add_flag("--system-failure", s.systemFailure, "store it as the system-failure colour");
  s.colour->add_flag("--activate", s.activate, "show it now (the default when no target is given)");
  s.colour->add_option("--physical-coolest", s.physicalCoolest, "Tc's physical coolest limit in kelvin");
  s.colour->add_option("--physical-warmest", s.physicalWarmest, "Tc's physical warmest limit in kelvin");
}

// Defined here because destroying the unique_ptr needs the complete State, which is known only in
// this file.
ColourCommands::~ColourCommands() = default;

bool ColourCommands::Chosen() const { return state_->colour->parsed(); }

// Gives none when all is well, or the words of the refusal. A refusal leaves before `writing` is
// set, and `wanted` may then be half filled, so Run must not follow it.
std::optional<std::string> ColourCommands::Prepare() {
  State& s = *state_;
  std::string why;
  std::optional<Colour> colour;
  if (s.xy) {
    // The 2 asks for exactly x and y; --primary below passes 0, since the number of primaries
    // depends on the gear and is not known yet.
    const auto values = ParseFractions(*s.xy, 2, why);
    if (!values) return "colour --xy " + *s.xy + ": " + why;
    colour = Colour::Xy((*values)[0], (*values)[1]);
  }
  if (s.tc) {
    const auto mirek = MirekOf(*s.tc);
    if (!mirek) return "colour --tc " + std::to_string(*s.tc) + ": give a colour temperature of 16 to 1000000 K";
    colour = Colour::Temperature(*mirek);
  }
  if (s.primary) {
    const auto values = ParseFractions(*s.primary, 0, why);
    if (!values) return "colour --primary " + *s.primary + ": " + why;
    Colour c;
    c.type = ColourType::kPrimary;
    for (std::size_t i = 0; i < values->size(); ++i) c.values[i] = (*values)[i];
    colour = c;
  }
  if (s.rgbwaf) {
    const auto levels = ParseLevels(*s.rgbwaf, why);
    if (!levels) return "colour --rgbwaf " + *s.rgbwaf + ": " + why;
    Colour c;
    c.type = ColourType::kRgbwaf;
    // The lowest bits of the control byte each mark one channel: three levels give (1 << 3) - 1 =
    // 0x07, six give 0x3F. The control type goes in above them.
    for (std::size_t i = 0; i < levels->size(); ++i) c.values[i] = (*levels)[i];
    // Channel control of the channels given: each level is its channel's own.
    c.control = static_cast<std::uint8_t>(((1u << levels->size()) - 1) |
                                          kRgbwafChannelControl << kRgbwafControlTypeShift);
    colour = c;
  }
  const bool targets = !s.scenes.empty() || s.powerOn || s.systemFailure || s.activate;
  // A target without a colour would otherwise fall through to a mere read and look like a success.
  if (targets && !colour) return "colour: --scene, --power-on, --system-failure and --activate need a colour to store "
                                 "(--xy, --tc, --primary or --rgbwaf)";
  if (colour) {
    for (unsigned scene : s.scenes) s.wanted.scenes[scene] = *colour;
    if (s.powerOn) s.wanted.powerOn = *colour;
    if (s.systemFailure) s.wanted.systemFailure = *colour;
    // "--tc 3000" alone shows the colour at once, while "--tc 3000 --scene 2" only stores it;
    // adding --activate does both.
    if (s.activate || !targets) s.wanted.activate = *colour;
  }
  // Each tuple holds a copy of the option but a pointer to its place in `wanted`, so the
  // assignment through `into` reaches the State. The name is there for the refusal's words.
  for (const auto& [given, into, name] :
       {std::tuple{s.physicalCoolest, &s.wanted.physicalCoolest, "--physical-coolest"},
        std::tuple{s.physicalWarmest, &s.wanted.physicalWarmest, "--physical-warmest"}}) {
    if (!given) continue;
    const std::optional<std::uint16_t> mirek = MirekOf(*given);
    if (!mirek) return std::string("colour ") + name + " " + std::to_string(*given) +
                       ": give a colour temperature of 16 to 1000000 K";
    *into = *mirek;
  }
  // Compared in kelvin, as typed: 6500 for the coolest and 2700 for the warmest pass. In mirek the
  // order is the other way round, about 154 and 370. Equal limits pass, and a limit given alone is
  // not compared with the one the gear holds.
  if (s.physicalCoolest && s.physicalWarmest && *s.physicalCoolest < *s.physicalWarmest) {
    return "colour: the physical coolest (" + std::to_string(*s.physicalCoolest) + " K) is warmer than the warmest (" +
           std::to_string(*s.physicalWarmest) + " K); the coolest has the higher kelvin";
  }
  // A limit by itself is a write too, even with no colour given. When neither is there, the
  // command only reads.
  s.writing = colour.has_value() || s.physicalCoolest || s.physicalWarmest;
  return std::nullopt;
}

CommandOutcome ColourCommands::Run(const OpenedBus& bus, const WorkControl& control, Json result) {
  const State& s = *state_;
  // Cannot lose anything, as the parser has held the address to kMaxShort.
  const auto address = static_cast<std::uint8_t>(s.shortAddress);
  if (s.writing) return Form(Write(bus.address, {address, s.wanted}, control), std::move(result));
  return Form(Read(bus.address, address, control), std::move(result));
}

}  // namespace quendal::cli
