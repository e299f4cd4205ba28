// Save, diff, restore and replace on one bus.
#include "installation_work.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <map>
#include <string_view>

#include "bank_reader.h"
#include "commissioning_frames.h"
#include "utf8.h"
#include "work_session.h"
#include "words.h"

namespace quendal {

using work::Number;

namespace {

using work::Session;

// Short addresses count from 0, so the number of them is one above the last: with 63 as the last
// address the loops below run over 64.
inline constexpr unsigned kShortAddresses = kLastShortAddress + 1;


// Turns a work's wide message into plain ASCII, so that it can stand as the reason in a reading or
// an Unread entry, which are narrow strings. ASCII is valid UTF-8 as it is; each character from
// 0x80 up becomes one '?', so such a character is lost and the text cannot be turned back.
std::string Narrow(const std::wstring& text) {
  std::string narrow;
  for (wchar_t c : text) narrow += c < 0x80 ? static_cast<char>(c) : '?';
  return narrow;
}

// Only a cancel or a failed link ends the whole work; a gear's own refusal
// or doubt is told with that gear.
bool Fatal(const WorkReport& part) { return part.end == WorkEnd::kCancelled || part.end == WorkEnd::kLinkFailed; }

// Adds a part's frames to the whole, and its end when it ends the work.
void Absorb(WorkReport& whole, const WorkReport& part) {
  // The counts are added whatever way the part ended, so frames sent before a cancel or a refusal
  // still show in the total.
  whole.tally.frames += part.tally.frames;
  whole.tally.answered += part.tally.answered;
  whole.tally.collided += part.tally.collided;
  whole.tally.compares += part.tally.compares;
  whole.tally.waitedMilliseconds += part.tally.waitedMilliseconds;
  whole.tally.gearWaitMilliseconds += part.tally.gearWaitMilliseconds;
  // The first fatal end stays: once the whole has ended, a later part cannot replace its end or
  // message. A part that ended in any other way leaves the whole at kDone, so callers must look at
  // part.end themselves and tell the trouble in a note or through Unverified.
  if (whole.end == WorkEnd::kDone && Fatal(part)) {
    whole.end = part.end;
    whole.message = part.message;
    whole.status = part.status;
  }
}

// The parts tell no progress of their own: the whole tells it per gear.
WorkControl Quiet(const WorkControl& control) {
  // Built afresh instead of copied, so only the cancel reaches the parts. A part that told its own
  // counts would mix them with the per-gear counts of the whole. Whatever else a part has to obey
  // must be copied here by hand.
  WorkControl quiet;
  quiet.cancel = control.cancel;
  return quiet;
}

using work::AskClean;
using work::ReadDeviceTypes;
using work::ReadGroups;

DaliAddressByte ShortAddressByte(unsigned shortAddress) { return MakeAddressByte(AddressingMode::Short, shortAddress); }

// The file's name of a setting as diff names it: "maxLevel", "scene 3".
std::string FieldName(SettingKey key) {
  // Scenes get the same "scene N" form as the colour fields use. For other settings the leading
  // "settings." is cut by its length, without checking that it is there: "settings.maxLevel"
  // becomes "maxLevel". The names given by SettingField must therefore keep that prefix.
  if (key.kind == SettingKind::kScene) return "scene " + std::to_string(key.scene);
  return SettingField(key).substr(std::string_view("settings.").size());
}

// A setting as diff shows it (read: a value, or a scene not set).
std::string LevelText(SettingKey key, const Reading<std::uint8_t>& level) {
  // The caller must have dropped readings that were not read, because value() is taken without a
  // test. Only a scene has words for being not set.
  if (key.kind == SettingKind::kScene && level.IsNotSet()) return "not set";
  return std::to_string(level.value());
}

// Bit g stands for group g, and the numbers come out in rising order: 0x0005 gives "0 2". No bit
// set gives "none", so a difference never shows an empty side.
std::string GroupsText(std::uint16_t groups) {
  std::string text;
  for (unsigned g = 0; g < kGroupCount; ++g) {
    if (!(groups & (1u << g))) continue;
    if (!text.empty()) text += ' ';
    text += std::to_string(g);
  }
  return text.empty() ? "none" : text;
}

std::string TypesText(const std::vector<std::uint8_t>& types) {
  std::string text;
  for (auto type : types) {
    if (!text.empty()) text += ' ';
    text += std::to_string(type);
  }
  return text;
}

// The longest text is "0x", 16 digits and the closing zero, 19 characters, which fits the buffer.
// Leading zeros are not written: 0x0000000000000401 reads "0x401".
std::string HexText(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// Another driver at the address: a GTIN or identification number that both
// know and that differ.
std::optional<std::wstring> IdentityDiffers(const GearIdentity& file, const GearIdentity& bus) {
  // The GTIN is compared first, so when both numbers differ only the GTIN is told. A number that
  // one side lacks is skipped and does not count as a difference; a caller that needs certainty
  // must ask IdentityNotRead first, as RestoreInstalledBus does.
  if (file.gtin && bus.gtin && *file.gtin != *bus.gtin) {
    return L"GTIN " + WideFromUtf8(std::to_string(*file.gtin)) + L" in the file, " +
           WideFromUtf8(std::to_string(*bus.gtin)) + L" on the bus";
  }
  if (file.identificationNumber && bus.identificationNumber && *file.identificationNumber != *bus.identificationNumber) {
    return L"identification number " + WideFromUtf8(HexText(*file.identificationNumber)) + L" in the file, " +
           WideFromUtf8(HexText(*bus.identificationNumber)) + L" on the bus";
  }
  return std::nullopt;
}

// Why the parts of `file` that tell gear apart could not be read from the
// bus, or none when they were.
std::optional<std::wstring> IdentityNotRead(const GearIdentity& file, const IdentityResult& bus) {
  const Reading<GearIdentity>& read = bus.identity;
  // A number the file does not hold asks nothing of the bus. With only a GTIN in the file, a bus
  // that gives the GTIN but no identification number passes; with both in the file, both must have
  // been read.
  const bool gtin = !file.gtin || (read.HasValue() && read.value().gtin);
  const bool number = !file.identificationNumber || (read.HasValue() && read.value().identificationNumber);
  // A work refused or stopped made no reading: no answer is all it tells.
  const bool asked = read.IsNotRead() && read.why() != kUnreadNotAsked;
  if (!asked && gtin && number) return std::nullopt;
  // A reading that was tried and failed gives its own reason. One that was never asked, or that
  // was read but lacks a number the file needs, has no reason to pass on and is told as no answer.
  const std::string why = asked ? read.why() : kUnreadNoAnswer;
  return L"its identity (memory bank 0) could not be read: " + WideFromUtf8(why) + L"; nothing was written";
}

// The colour settings restore writes and diff compares, by name, file
// beside bus (the physical limits are the gear's own, not settings), where
// both sides were read: a limit where both hold one, a stored colour where
// both tell it (a colour, or none stored).
struct ColourField {
  std::string name;
  Reading<std::uint16_t> want;
  Reading<std::uint16_t> have;
  bool compared = false;
};
std::vector<ColourField> ColourFields(const ColourSettings& file, const ColourSettings& bus) {
  // The two helpers differ in what counts as comparable. A limit that is not set has no meaning to
  // compare, so both sides need a value. For a stored colour "not set" is itself a state, so a
  // file with none stored and a bus with 250 are compared and differ.
  const auto limit = [](const char* name, const Reading<std::uint16_t>& want, const Reading<std::uint16_t>& have) {
    return ColourField{name, want, have, want.HasValue() && have.HasValue()};
  };
  const auto stored = [](std::string name, const Reading<std::uint16_t>& want, const Reading<std::uint16_t>& have) {
    return ColourField{std::move(name), want, have, want.IsRead() && have.IsRead()};
  };
  std::vector<ColourField> fields = {limit("coolest", file.coolest, bus.coolest),
                                     limit("warmest", file.warmest, bus.warmest),
                                     stored("powerOn", file.powerOn, bus.powerOn),
                                     stored("systemFailure", file.systemFailure, bus.systemFailure)};
  for (unsigned scene = 0; scene < kSceneCount; ++scene) {
    fields.push_back(stored("scene " + std::to_string(scene), file.scenes[scene], bus.scenes[scene]));
  }
  return fields;
}
// What restore asks of a 1.0 file's colour temperature: what it holds as
// read, a limit only where it holds one (the physical limits are not asked).
ColourWanted WantedColour(const ColourSettings& file) {
  // A limit that is not set must not become a request to unset it, so it is asked only when it has
  // a value. The stored colours go through WantedFrom, which carries "not set" along as something
  // asked.
  const auto limit = [](const Reading<std::uint16_t>& mirek) {
    Wanted<std::uint16_t> asked;  // left alone
    if (mirek.HasValue()) asked = mirek.value();
    return asked;
  };
  ColourWanted wanted;
  wanted.coolest = limit(file.coolest);
  wanted.warmest = limit(file.warmest);
  wanted.powerOn = WantedFrom(file.powerOn);
  wanted.systemFailure = WantedFrom(file.systemFailure);
  for (unsigned scene = 0; scene < kSceneCount; ++scene) wanted.scenes[scene] = WantedFrom(file.scenes[scene]);
  return wanted;
}

// Shows both units, since mirek is one million divided by kelvin: 250 gives "250 mirek (4000 K)".
// The mask value is no temperature and is caught before the conversion.
std::string MirekText(std::uint16_t mirek) {
  if (mirek == kColourMask) return "none";
  return std::to_string(mirek) + " mirek (" + std::to_string(MirekToKelvin(mirek)) + " K)";
}

inline constexpr const char* kUnreadTypesNotRead = "its device types could not be read";
// A bank field read as not set holds MASK in each of its bytes.
inline constexpr std::uint8_t kMaskByte = 0xFF;
inline constexpr unsigned kBitsPerByte = 8;
// Colour values a step apart: 1/65536 (xy).
inline constexpr double kXyStep = 65536.0;

// Words for diff. The `types` given decide how many primary or RGBWAF levels are written, so the
// file's side and the bus's side of one difference should get the same ones. Chromaticity is held
// in steps of 1/65536: 20000 and 21000 read "x 0.3052 y 0.3204".
std::string ColourText(const Reading<Colour>& reading, const ColourFeatures& types) {
  if (reading.IsNotRead()) return "not read";
  if (reading.IsNotSet()) return "none";
  const Colour* colour = &reading.value();
  char number[32];
  std::string text;
  switch (colour->type) {
    case ColourType::kNone: return "none";
    case ColourType::kColourTemperature: return MirekText(colour->values[0]);
    case ColourType::kXy:
      std::snprintf(number, sizeof number, "x %.4f y %.4f", colour->values[0] / kXyStep, colour->values[1] / kXyStep);
      return number;
    case ColourType::kPrimary:
    case ColourType::kRgbwaf: {
      text = colour->type == ColourType::kPrimary ? "primary levels" : "RGBWAF levels";
      for (unsigned i = 0; i < ColourValueCount(colour->type, types); ++i) text += " " + std::to_string(colour->values[i]);
      if (colour->type == ColourType::kRgbwaf) text += " (control " + std::to_string(colour->control) + ")";
      return text;
    }
  }
  return "none";
}

std::string ColourTypesText(const ColourFeatures& types) {
  std::string text;
  const auto add = [&](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
  if (types.xy) add("xy");
  if (types.colourTemperature) add("colour temperature");
  if (types.primaries) add(std::to_string(types.primaries) + " primaries");
  if (types.rgbwafChannels) add("RGBWAF with " + std::to_string(types.rgbwafChannels) + " channels");
  return text.empty() ? "none" : text;
}

// What a gear of device type 8 holds, as the file keeps it (the actual
// colour, the status and the primaries' coordinates are not settings).
GearColours KeptColours(const ColoursReadResult& read) {
  // Starts from fields that are all not set and copies over what was read. For a gear that has no
  // colour temperature, or whose features were not read, the limits stay not set, and the "limit"
  // rule in ColoursFields then leaves them out of any comparison.
  GearColours colours;
  colours.types = read.features;
  // A gear without Tc has no limits: not set, never "not read".
  if (read.features.HasValue() && read.features.value().colourTemperature) {
    colours.physicalCoolest = read.physicalCoolest;
    colours.physicalWarmest = read.physicalWarmest;
    colours.coolest = read.coolest;
    colours.warmest = read.warmest;
  }
  colours.powerOn = read.powerOn;
  colours.systemFailure = read.systemFailure;
  colours.scenes = read.scenes;
  return colours;
}

// A file of version 1.0 kept the colour temperature alone: the same as
// colours of type Tc, its physical limits apart (that version never
// compared or wrote them).
GearColours TcColours(const ColourSettings& tc) {
  // The types and the physical limits stay not set here. TypesOf therefore takes the types from
  // the bus when it has them, and ColoursFields does not compare the physical limits for such a
  // file.
  const auto colour = [](const Reading<std::uint16_t>& mirek) { return mirek.Map(Colour::Temperature); };
  GearColours colours;
  colours.coolest = tc.coolest;
  colours.warmest = tc.warmest;
  colours.powerOn = colour(tc.powerOn);
  colours.systemFailure = colour(tc.systemFailure);
  for (unsigned scene = 0; scene < kSceneCount; ++scene) colours.scenes[scene] = colour(tc.scenes[scene]);
  return colours;
}
// Brings both file versions to one form, so that the comparison needs a single path. `colours`
// goes first when it is there; with neither, the gear holds no colour data at all, which the
// caller must tell apart from colours that could not be read.
std::optional<GearColours> ColoursOf(const InstalledGear& gear) {
  if (gear.colours) return gear.colours;
  if (gear.colour) return TcColours(*gear.colour);
  return std::nullopt;
}

// The colours diff compares and restore writes, by name, file beside bus,
// where both sides were read: a limit where both hold one, a stored colour
// where both tell it (a colour, or none stored).
struct ColoursField {
  std::string name;  // "powerOn", "scene 3", "physicalCoolest"
  Reading<Colour> want;
  Reading<Colour> have;
  bool compared = false;
};
std::vector<ColoursField> ColoursFields(const GearColours& file, const GearColours& bus) {
  // Limits are wrapped as colours of type Tc so that every field has the same shape and SameHeld
  // and ColourText can take them all. The mirek lies in values[0], and RestoreOne takes it out of
  // there again when it writes a limit.
  const auto tc = [](const Reading<std::uint16_t>& mirek) { return mirek.Map(Colour::Temperature); };
  const auto limit = [&](const char* name, const Reading<std::uint16_t>& want, const Reading<std::uint16_t>& have) {
    return ColoursField{name, tc(want), tc(have), want.HasValue() && have.HasValue()};
  };
  const auto stored = [](std::string name, const Reading<Colour>& want, const Reading<Colour>& have) {
    return ColoursField{std::move(name), want, have, want.IsRead() && have.IsRead()};
  };
  std::vector<ColoursField> fields = {limit("physicalCoolest", file.physicalCoolest, bus.physicalCoolest),
                                      limit("physicalWarmest", file.physicalWarmest, bus.physicalWarmest),
                                      limit("coolest", file.coolest, bus.coolest),
                                      limit("warmest", file.warmest, bus.warmest),
                                      stored("powerOn", file.powerOn, bus.powerOn),
                                      stored("systemFailure", file.systemFailure, bus.systemFailure)};
  // RestoreOne picks what to write by these names and reads the scene number out of "scene N". A
  // name added or changed here needs its branch there as well.
  for (unsigned scene = 0; scene < kSceneCount; ++scene) {
    fields.push_back(stored("scene " + std::to_string(scene), file.scenes[scene], bus.scenes[scene]));
  }
  return fields;
}
// Whether a compared field holds the same on both sides.
bool SameHeld(const ColoursField& field, const ColourFeatures& types) {
  // To be called only for a field marked `compared`, as value() needs both sides read. Two sides
  // with none stored are the same; none stored against a colour is a difference; only two colours
  // are compared by value.
  if (field.want.IsNotSet() || field.have.IsNotSet()) return field.want.IsNotSet() && field.have.IsNotSet();
  return SameColour(field.want.value(), field.have.value(), types);
}
// The types the values are compared by: the gear's, else the file's.
ColourFeatures TypesOf(const GearColours& file, const GearColours& bus) {
  // The gear's own types win, because they say how many levels count on the bus. When neither side
  // tells its types, every type and the largest counts are assumed, so that no level is left out
  // for want of a count.
  if (bus.types.HasValue()) return bus.types.value();
  if (file.types.HasValue()) return file.types.value();
  return ColourFeatures{true, true, kMaxPrimaries, kMaxPrimaries};
}

// Bank 1's writable fields as read, those not read with why.
std::vector<LuminaireValue> KeptLuminaire(const std::vector<DecodedField>& decoded) {
  std::vector<LuminaireValue> values;
  for (const DecodedField& one : decoded) {
    // Only fields that can be written are kept, since the file serves to restore them. Entries
    // without a field of the layout have no name to be found by later and are dropped too.
    if (!one.field || one.field->write == FieldWrite::kReadOnly) continue;
    LuminaireValue value;
    value.name = one.field->name;
    if (one.reading.IsNotRead()) {
      value.reading = Reading<LuminaireContent>::NotRead(one.reading.why());
    } else if (one.reading.IsNotSet()) {
      value.reading = Reading<LuminaireContent>::NotSet();
    } else {
      const FieldContent& content = one.reading.value();
      switch (content.state) {
        case FieldState::kValue: value.reading = LuminaireContent{content.raw, content.text}; break;
        case FieldState::kSetByColourControl:
          value.reading = LuminaireContent{kColourTemperatureSetByColourControl, {}};
          break;
        // A number out of range is kept as its raw value, so the file shows what the gear held.
        // Text out of range cannot be stored faithfully as text, so it is kept as not read, and
        // neither diff nor restore will act on it.
        case FieldState::kOutOfRange:
          value.reading = one.field->kind == FieldKind::kText
                              ? Reading<LuminaireContent>::NotRead("it holds bytes that are not plain text")
                              : Reading<LuminaireContent>(LuminaireContent{content.raw, {}});
          break;
        default:
          // Markers bank 1's writable fields do not hold.
          value.reading = Reading<LuminaireContent>::NotRead(kUnreadNoAnswer);
          break;
      }
    }
    values.push_back(std::move(value));
  }
  return values;
}
// Why bank 1 as a whole was not read.
std::string BankNotRead(const MemoryBankResult& bank) {
  // Takes the most exact reason there is: the first field not read, then the work's own message,
  // and "no answer" when neither tells anything.
  const UnreadFields unread = BankUnread(bank);
  return !unread.empty() ? unread.front().why : bank.message.empty() ? kUnreadNoAnswer : Narrow(bank.message);
}
// A field read, in words.
std::string LuminaireText(const LuminaireValue& value, const BankField* field) {
  // For readings that were read; no value then means MASK. `field` may be null for a name the
  // layout does not know, and the raw number is shown without a unit. The test for the colour
  // control's marker must come before the plain number, or it would show as 65534.
  if (!value.reading.HasValue()) return "value unknown";
  const LuminaireContent& content = value.reading.value();
  if (field && field->kind == FieldKind::kText) return "\"" + content.text + "\"";
  if (field && field->kind == FieldKind::kColourTemperature && content.raw == kColourTemperatureSetByColourControl) {
    return "set by the colour control";
  }
  return std::to_string(content.raw) + (field && *field->unit ? std::string(" ") + field->unit : std::string());
}
// Gives a pointer into `values`, or null when no field has that name. The vector must outlive the
// pointer and must not grow while it is in use.
const LuminaireValue* FindValue(const std::vector<LuminaireValue>& values, const std::string& name) {
  for (const LuminaireValue& one : values) {
    if (one.name == name) return &one;
  }
  return nullptr;
}
// Relies on the layout of bank 1 being known, as the layout pointer is used without a test. An
// unknown field name, for instance from a file written by hand, gives null, and the callers handle
// that.
const BankField* LuminaireField(const std::string& name) {
  return FindBankField(*FindMemoryBankLayout(kBankLuminaire), name.c_str());
}

// True when at least one of the two numbers that tell gear apart is in the file. Without either
// there is nothing to check a gear against, and RestoreInstalledBus only asks whether one gear
// answers at the address.
bool HasIdentity(const InstalledGear& gear) {
  return gear.identity.HasValue() && (gear.identity.value().gtin || gear.identity.value().identificationNumber);
}

// The settings of `gear` that `parts` name, as the file holds them; what
// the file holds as not read is left alone.
GearSettingsWanted SettingsToRestore(const InstalledGear& gear, unsigned parts) {
  // Begins with everything the file asks for and takes away what `parts` does not name. A
  // default-made entry leaves its setting alone. With scenes alone chosen, the scenes are moved
  // into an empty request; with neither chosen, the result asks for nothing.
  GearSettingsWanted wanted = WantedFrom(gear.settings);
  if (!(parts & kRestoreSettings)) {
    GearSettingsWanted scenesOnly;
    scenesOnly.scenes = wanted.scenes;
    wanted = scenesOnly;
  }
  if (!(parts & kRestoreScenes)) wanted.scenes = {};
  return wanted;
}

// Gear that drew the same random address answer the search as one, and
// their alike answers can read as one clean byte; their GTIN or
// identification number differ and garble. Bank 0 of the gear without a
// short address is asked location by location (DTR0 set before each ask):
// "" when every location answered cleanly, as one gear does; otherwise why
// not one gear is certain. None when the work stopped.
std::optional<std::wstring> NotCertainlyOne(Session& session) {
  // DTR1 names the bank, here 0, and stays as it is for the whole loop. DTR0 names the location,
  // and a read moves it on in the gear, so it has to be set anew for each ask or a repeated ask
  // would read the next location.
  if (!session.Send(MakeSpecialFrame(kSpecialDtr1, 0))) return std::nullopt;
  // Location 0 names the bank's last; up to the end of the identification
  // number of either edition.
  unsigned end = kBank0Gtin;
  // The walk is location 0, then a jump to the GTIN, then one by one up to `end`. `end` starts at
  // the GTIN's first location, so that the loop goes on past 0, and gets its real value once
  // location 0 has told the last one.
  for (unsigned location = kBank0LastLocation; location <= end; location = location == 0 ? kBank0Gtin : location + 1) {
    std::optional<FrameOutcome> heard;
    unsigned last = 0;
    // Asks again until a clean answer comes or the tries are used up, so that one disturbed frame
    // does not condemn the gear.
    for (unsigned ask = 0; ask < work::kAsks && heard != FrameOutcome::kAnswer; ++ask) {
      if (!session.Send(MakeSpecialFrame(kSpecialDtr0, static_cast<std::uint8_t>(location)))) return std::nullopt;
      const auto answer = session.Send(MakeCommandFrame(kBroadcastWithoutShortAddress, kQueryReadMemoryLocation));
      if (!answer) return std::nullopt;
      // Silence does not wipe out an earlier garbled answer: collided, then nothing, still counts
      // as collided. A later clean answer does replace it.
      if (!heard || answer->outcome != FrameOutcome::kNoAnswer) heard = answer->outcome;
      last = answer->answer;
    }
    if (heard == FrameOutcome::kCollided) {
      return std::wstring(L"several gear without a short address answer as one at the same random address (their "
                          L"memory bank 0 answers garble each other)");
    }
    if (heard != FrameOutcome::kAnswer) {
      return std::wstring(L"the new gear's memory bank 0 gave no answer, so it cannot be told to be one gear");
    }
    if (location == kBank0LastLocation) {
      // A short bank is not asked beyond its last location, since the silence there would read as
      // a gear that does not answer. A long one is not read past the identification number, as
      // nothing behind it is needed to tell two gear apart.
      end = std::min<unsigned>(last, kBank0Identification + kSecondEditionIdentificationBytes - 1);
    }
  }
  return std::wstring();
}

// Restores one gear that answers at its address (identity checked by the caller).
void RestoreOne(const DaliBusAddress& bus, const InstalledGear& gear, const RestoreRequest& request,
                const WorkControl& quiet, RestoreResult& result, Session& session, GearRestore& restore) {
  // Goes through the parts in turn: settings and scenes, groups, colours, bank 1. Each part either
  // reads and lists (dry run) or writes, adds its frames to `result`, and returns at once on a
  // cancel or failed link. `restore.outcome` is then left unset here, and the caller marks the
  // gear as not done. Lesser failures are gathered in `notes`, and the next part still runs.
  const GearSettingsWanted wanted = SettingsToRestore(gear, request.parts);
  bool changed = false;
  bool notAllTaken = false;
  std::wstring notes;
  if (request.dryRun) {
    const SettingsReadResult read = ReadGearSettings(bus, gear.shortAddress, quiet);
    Absorb(result, read);
    if (Fatal(read)) return;
    for (const SettingKey& key : AllSettingKeys()) {
      const auto& want = SettingOf(wanted, key);
      const auto& have = SettingOf(read.values, key);
      // A value the bus did not give is not a change: nothing would be written on it.
      if (!want.Asks() || have.IsNotRead() || want.HeldBy(have)) continue;
      SettingChange change;
      change.key = key;
      change.asked = want;
      change.before = have;
      restore.changes.push_back(change);
      changed = true;
    }
  } else {
    const SettingsWriteResult written = WriteGearSettings(bus, gear.shortAddress, wanted, quiet);
    Absorb(result, written);
    result.writingFrames += written.writingFrames;
    // The changes are taken over before the test for a fatal end, so that what the write reports
    // as done before a cancel or a lost link still appears with this gear. Values that already
    // matched are left out of the list.
    for (const SettingChange& change : written.changes) {
      if (change.outcome == SettingOutcome::kUnchanged) continue;
      restore.changes.push_back(change);
      changed = true;
    }
    if (Fatal(written)) return;
    if (written.end != WorkEnd::kDone) {
      notAllTaken = true;
      notes = written.message;
    }
  }
  if ((request.parts & kRestoreGroups) && gear.groups.HasValue()) {
    const std::uint16_t wantedGroups = gear.groups.value();
    const auto groups = ReadGroups(session, gear.shortAddress);
    if (session.Stopped()) return;
    // The groups are read first in a real restore too, because add and remove are worked out from
    // what the gear holds now.
    if (groups && *groups != wantedGroups) {
      changed = true;
      restore.groupsBefore = groups;
      if (request.dryRun) {
        restore.groupsAfter = wantedGroups;
      } else {
        GroupChange change;
        // Only the memberships that differ are sent. With groups 0 and 2 wanted (0x0005) and 1 and
        // 2 held (0x0006), add is 0x0001 and remove is 0x0002; group 2 is in both and is not
        // touched.
        change.add = static_cast<std::uint16_t>(wantedGroups & ~*groups);
        change.remove = static_cast<std::uint16_t>(*groups & ~wantedGroups);
        const GroupResult grouped = ChangeGroups(bus, gear.shortAddress, change, quiet);
        Absorb(result, grouped);
        // Each membership changed costs two frames, because DALI gear take a configuration command
        // only when it comes twice. One group added and one removed make 2 * (1 + 1) = 4.
        result.writingFrames += 2 * static_cast<unsigned>(std::popcount(change.add) + std::popcount(change.remove));
        if (Fatal(grouped)) return;
        restore.groupsAfter = grouped.groups;
        // Reaching kDone is not enough: the groups the change reports back must be the ones
        // wanted. If they are absent, the comparison fails as well and the gear counts as not all
        // taken.
        if (grouped.end != WorkEnd::kDone || grouped.groups != wantedGroups) {
          notAllTaken = true;
          notes += (notes.empty() ? L"" : L"; ") + grouped.message;
        }
      }
    }
  }
  // The path for files of version 1.0, which hold the colour temperature alone. A gear carries
  // either `colour` or `colours`, so this block and the one for `colours` do not both write to it.
  if ((request.parts & kRestoreColour) && gear.colour) {
    const ColourWanted wanted = WantedColour(*gear.colour);
    if (request.dryRun) {
      const ColourReadResult read = ReadGearColour(bus, gear.shortAddress, quiet);
      Absorb(result, read);
      if (Fatal(read)) return;
      for (const ColourField& field : ColourFields(*gear.colour, read.colour.value_or(ColourSettings{}))) {
        if (!field.compared || field.want == field.have) continue;
        restore.colourChanges.push_back(field.name);
        changed = true;
      }
    } else {
      const ColourWriteResult written = WriteGearColour(bus, gear.shortAddress, wanted, std::nullopt, quiet);
      Absorb(result, written);
      result.writingFrames += written.writingFrames;
      if (Fatal(written)) return;
      for (const ColourChange& change : written.changes) {
        if (change.outcome == SettingOutcome::kUnchanged) continue;
        restore.colourChanges.push_back(change.name);
        changed = true;
      }
      if (written.end != WorkEnd::kDone) {
        notAllTaken = true;
        notes += (notes.empty() ? L"" : L"; ") + written.message;
      }
    }
  }
  const auto note = [&](const std::wstring& what) { notes += (notes.empty() ? L"" : L"; ") + what; };
  if ((request.parts & kRestoreColour) && gear.colours) {
    // Read in a real restore as well, because the writes are made up only of the fields that
    // differ from what the gear holds. A gear that already matches gets no colour write at all.
    const ColoursReadResult read = ReadStoredColours(bus, gear.shortAddress, quiet);
    Absorb(result, read);
    if (Fatal(read)) return;
    if (!read.features.HasValue()) {
      // Not read is not "none": nothing is written on it.
      notAllTaken = !request.dryRun;
      changed = changed || !request.dryRun;
      const UnreadFields unread = UnreadColours(read);
      note(L"its colours could not be read (" +
           WideFromUtf8(unread.empty() ? Narrow(read.message) : unread.front().why) + L"); none written");
    } else {
      const GearColours have = KeptColours(read);
      const ColourFeatures types = TypesOf(*gear.colours, have);
      ColoursWanted colours;
      ColourWanted limits;
      bool writeColours = false, writeLimits = false;
      for (const ColoursField& field : ColoursFields(*gear.colours, have)) {
        // From here on the field is known to be read on both sides and to differ, so `want` is
        // either a colour or "none stored".
        if (!field.compared || SameHeld(field, types)) continue;
        const std::string& name = field.name;
        changed = true;
        if (request.dryRun) {
          // A dry run lists the field straight away. A real restore lists only what the write
          // reports as not unchanged, except for a colour that cannot be taken away, which no
          // write will report.
          restore.colourChanges.push_back(name);
          continue;
        }
        // Asked only from what the file holds as read.
        const auto want = WantedFrom(field.want);
        if (want.IsNotSet()) {
          restore.colourChanges.push_back(name);
          notAllTaken = true;
          note(L"colour " + WideFromUtf8(name) + L": the file holds none stored, and a stored colour cannot be taken away");
        } else if (name == "coolest" || name == "warmest") {
          (name == "coolest" ? limits.coolest : limits.warmest) = want.value().values[0];
          writeLimits = true;
        } else if (name == "physicalCoolest" || name == "physicalWarmest") {
          (name == "physicalCoolest" ? colours.physicalCoolest : colours.physicalWarmest) = want.value().values[0];
          writeColours = true;
        } else if (name == "powerOn" || name == "systemFailure") {
          (name == "powerOn" ? colours.powerOn : colours.systemFailure) = want;
          writeColours = true;
        } else {
          // The last branch takes every name not matched above to be "scene N": "scene 12" loses
          // its first six characters and gives index 12. A name without a number there would make
          // std::stoul throw, so a new field in ColoursFields needs a branch before this one.
          colours.scenes[std::stoul(name.substr(std::string_view("scene ").size()))] = want;
          writeColours = true;
        }
      }
      // The physical limits go first: the coolest and warmest lie within them.
      if (writeColours) {
        const ColoursWriteResult written = WriteGearColours(bus, gear.shortAddress, colours, quiet);
        Absorb(result, written);
        result.writingFrames += written.writingFrames;
        if (Fatal(written)) return;
        for (const ColoursChange& change : written.changes) {
          if (change.outcome != SettingOutcome::kUnchanged) restore.colourChanges.push_back(change.name);
        }
        if (written.end != WorkEnd::kDone) {
          notAllTaken = true;
          note(written.message);
        }
      }
      // The coolest and warmest go through the colour temperature's own write, with all else in
      // the request left alone. It runs even when the colours before it were not all taken; only a
      // fatal end stops it.
      if (writeLimits) {
        const ColourWriteResult written = WriteGearColour(bus, gear.shortAddress, limits, std::nullopt, quiet);
        Absorb(result, written);
        result.writingFrames += written.writingFrames;
        if (Fatal(written)) return;
        for (const ColourChange& change : written.changes) {
          if (change.outcome != SettingOutcome::kUnchanged) restore.colourChanges.push_back(change.name);
        }
        if (written.end != WorkEnd::kDone) {
          notAllTaken = true;
          note(written.message);
        }
      }
    }
  }
  if ((request.parts & kRestoreLuminaire) && gear.luminaire && !gear.luminaire->empty()) {
    // The bank is read first for two reasons: to tell a gear without bank 1 from one whose bank
    // did not answer, and to write only the fields that differ.
    const MemoryBankResult bank = ReadMemoryBank(bus, gear.shortAddress, kBankLuminaire, quiet);
    Absorb(result, bank);
    if (Fatal(bank)) return;
    if (bank.presence != BankPresence::kPresent) {
      changed = true;
      notAllTaken = !request.dryRun;
      note(bank.presence == BankPresence::kAbsent
               ? std::wstring(L"it has no memory bank 1 for the luminaire data")
               : L"its memory bank 1 could not be read (" + WideFromUtf8(BankNotRead(bank)) + L"); nothing written there");
    } else {
      const std::vector<LuminaireValue> have = KeptLuminaire(DecodeMemoryBank(bank));
      std::vector<BankFieldWrite> writes;
      for (const LuminaireValue& kept : *gear.luminaire) {
        // A field the file or the gear holds as not read is left alone.
        const Wanted<LuminaireContent> want = WantedFrom(kept.reading);
        const LuminaireValue* is = FindValue(have, kept.name);
        const BankField* field = LuminaireField(kept.name);
        // Also skipped are a field the gear's bank did not give and a name the layout does not
        // know. `write.raw` and `write.text` below depend on the layout's size and kind, so a null
        // `field` must not get past this line.
        if (want.Leaves() || !is || is->reading.IsNotRead() || !field || want.HeldBy(is->reading)) continue;
        changed = true;
        restore.luminaireChanges.push_back(kept.name);
        BankFieldWrite write;
        write.name = kept.name;
        if (want.IsNotSet()) {
          // Builds MASK as wide as the field, one 0xFF for each byte: a field of two bytes gives
          // 0xFFFF, one of three bytes 0xFFFFFF.
          for (unsigned i = 0; i < field->size; ++i) write.raw = write.raw << kBitsPerByte | kMaskByte;
        } else if (field->kind == FieldKind::kText) {
          write.text = want.value().text;
        } else {
          write.raw = want.value().raw;
        }
        writes.push_back(std::move(write));
      }
      if (!request.dryRun && !writes.empty()) {
        const BankWriteResult written = WriteMemoryBankFields(bus, gear.shortAddress, kBankLuminaire, writes, quiet);
        Absorb(result, written);
        // The bank's unlock, writes and lock again, and its read-back.
        result.writingFrames += written.tally.frames;
        if (Fatal(written)) return;
        // Each field that is not proven written is named with its reason, while the fields that
        // were written stay as they are. One refused field thus makes the gear "not all taken",
        // not the whole restore a failure.
        for (const BankFieldWriteOutcome& one : written.fields) {
          if (one.outcome == BankWriteOutcome::kWritten) continue;
          notAllTaken = true;
          note(WideFromUtf8(one.name) + (one.outcome == BankWriteOutcome::kRefused ? L": refused by the gear"
                                         : one.outcome == BankWriteOutcome::kInvalid
                                             ? L": a value the field cannot take"
                                             : L": not shown written"));
        }
        // Only when no field has an outcome of its own is the message of the whole write used;
        // otherwise the notes above have already said what went wrong.
        if (written.end != WorkEnd::kDone && written.fields.empty()) {
          notAllTaken = true;
          note(written.message);
        }
      }
    }
  }
  // The order of the tests decides. Without `changed` the gear is unchanged, whatever
  // `notAllTaken` says, which is why the branches that could not read the colours or found no bank
  // 1 set both in a real run. A dry run comes before `notAllTaken`, because it has written nothing
  // that could have been refused.
  restore.outcome = !changed          ? GearRestoreOutcome::kUnchanged
                    : request.dryRun  ? GearRestoreOutcome::kWouldChange
                    : notAllTaken     ? GearRestoreOutcome::kNotAllTaken
                                      : GearRestoreOutcome::kRestored;
  restore.note = notes;
}

}  // namespace

namespace {

// Reads one gear in full; what could not be read is named in its `unread`.
// False when the work stopped.
bool ReadOneGear(const DaliBusAddress& bus, Session& session, const WorkControl& quiet, BusReadResult& result,
                 std::uint8_t address, InstalledGear& gear) {
  // Reads in a fixed order, as later steps use earlier ones: the device types decide whether
  // colours are asked, the version whether a silent extended fade time is normal, and bank 0
  // whether bank 1 is asked. A part that merely fails leaves its reason in the reading or in
  // `unread`, and the rest goes on; only a stopped work returns false, with `gear` half filled.
  gear = InstalledGear{};
  gear.shortAddress = address;
  const char* why = nullptr;
  gear.deviceTypes = work::ReadingOf(ReadDeviceTypes(session, ShortAddressByte(address), &why), why);
  if (session.Stopped()) return false;
  if (gear.deviceTypes.IsNotRead()) {
    // Whether it has colours is not known either: named, so the read once
    // more at the end takes them, and a file never reads this as "none".
    gear.unread.push_back({"colours", kUnreadTypesNotRead});
  }
  gear.groups = work::ReadingOf(ReadGroups(session, address, &why), why);
  if (session.Stopped()) return false;
  // Three bytes, each asked only when the one before came back, so that `why` keeps the reason of
  // the first that failed. 0x12, 0xAB and 0x34 join to 0x12AB34; with any byte missing the whole
  // address is not read, since part of one is of no use.
  const auto high = AskClean(session, MakeQueryFrame(address, kQueryRandomAddressH), &why);
  const auto middle = high ? AskClean(session, MakeQueryFrame(address, kQueryRandomAddressM), &why) : std::nullopt;
  const auto low = middle ? AskClean(session, MakeQueryFrame(address, kQueryRandomAddressL), &why) : std::nullopt;
  if (session.Stopped()) return false;
  gear.randomAddress = work::ReadingOf(
      low ? std::optional<std::uint32_t>(std::uint32_t{*high} << 16 | std::uint32_t{*middle} << 8 | *low) : std::nullopt,
      why);
  const SettingsReadResult settings = ReadGearSettingsOnly(bus, address, quiet);
  Absorb(result, settings);
  if (Fatal(settings)) return false;
  gear.settings = settings.values;
  if (settings.end != WorkEnd::kDone) {
    // When the read of the settings ended short of done, none of its values is kept: every setting
    // takes the message as its reason. The second reading in ReadInstalledBus then tries them all
    // again.
    for (const SettingKey& key : AllSettingKeys()) {
      SettingOf(gear.settings, key) = Reading<std::uint8_t>::NotRead(Narrow(settings.message));
    }
  }
  const IdentityResult identity = ReadGearIdentityForFile(bus, address, quiet);
  Absorb(result, identity);
  if (Fatal(identity)) return false;
  // A version not read says why, as the read saw it; a refused read, why it was refused.
  gear.version = identity.version;
  if (!identity.version.HasValue() && identity.end == WorkEnd::kRefused) {
    gear.version = Reading<std::uint8_t>::NotRead(Narrow(identity.message));
  } else if (identity.version.NotAsked()) {
    gear.version = Reading<std::uint8_t>::NotRead(kUnreadNoAnswer);
  }
  gear.identity = identity.identity;
  if (identity.identity.NotAsked()) gear.identity = Reading<GearIdentity>::NotRead(Narrow(identity.message));
  // Gear of the first edition have no extended fade time: its silence is
  // theirs, not a lost answer, and the file holds none.
  if (gear.version.HasValue() && gear.version.value() < kFirstSecondEditionVersion &&
      gear.settings.extendedFadeTime == Reading<std::uint8_t>::NotRead(kUnreadNoAnswer)) {
    gear.settings.extendedFadeTime = {};
  }
  if (HasDeviceType(gear, kDeviceTypeColour)) {
    const ColoursReadResult colours = ReadStoredColours(bus, address, quiet);
    Absorb(result, colours);
    if (Fatal(colours)) return false;
    if (colours.features.HasValue()) gear.colours = KeptColours(colours);
    const UnreadFields unreadColours = UnreadColours(colours);
    // "colour" is the entry for the colours as a whole, and it goes into the file under "colours".
    // Single colours not read are left out here, because `gear.colours` keeps them with their
    // reasons.
    for (const Unread& unread : unreadColours) {
      if (unread.field == "colour") gear.unread.push_back({"colours", unread.why});
    }
    // Makes sure that unread features are never left without a reason. Otherwise the gear would
    // have neither `colours` nor an entry in `unread`, and diff would take it for a gear that has
    // none.
    if (!colours.features.HasValue() && unreadColours.empty()) {
      gear.unread.push_back({"colours", colours.message.empty() ? kUnreadNoAnswer : Narrow(colours.message)});
    }
  }
  // Bank 0 names the last bank; a gear whose bank 0 was not read is asked
  // (a bank not there is told from one not read).
  if (!gear.identity.HasValue() || gear.identity.value().lastBank.value_or(kBankLuminaire) >= kBankLuminaire) {
    const MemoryBankResult bank = ReadMemoryBank(bus, address, kBankLuminaire, quiet);
    Absorb(result, bank);
    if (Fatal(bank)) return false;
    // An absent bank leaves both `luminaire` and `unread` empty, and that pair means "has none" to
    // CompareInstalledBus. A bank not read must therefore get its entry.
    if (bank.presence == BankPresence::kPresent) {
      gear.luminaire = KeptLuminaire(DecodeMemoryBank(bank));
    } else if (bank.presence == BankPresence::kNotRead) {
      gear.unread.push_back({"luminaire", BankNotRead(bank)});
    }
  }
  return true;
}

// Takes into `gear` what `again` read of the fields `gear` could not.
void FillUnread(InstalledGear& gear, const InstalledGear& again) {
  // A value already read is never replaced, even if the second reading gives another. A reading
  // that failed both times keeps its first reason.
  const auto fill = [](auto& reading, const auto& readAgain) {
    if (reading.IsNotRead() && readAgain.IsRead()) reading = readAgain;
  };
  fill(gear.randomAddress, again.randomAddress);
  fill(gear.deviceTypes, again.deviceTypes);
  fill(gear.version, again.version);
  fill(gear.identity, again.identity);
  for (const SettingKey& key : AllSettingKeys()) fill(SettingOf(gear.settings, key), SettingOf(again.settings, key));
  fill(gear.groups, again.groups);
  // The colours (and bank 1) not read at all, where `again` read them.
  UnreadFields still;
  for (const Unread& unread : gear.unread) {
    const std::string& field = unread.field;
    // An entry goes away only when the second reading no longer has it, and the field is then
    // taken over as it is, even if empty. If the types failed at first and turn out to lack type
    // 8, "colours" leaves the list, `gear.colours` stays none, and the gear rightly counts as
    // having no colours.
    if (IsUnread(again.unread, field)) {
      still.push_back(unread);
      continue;
    }
    if (field == "colour") gear.colour = again.colour;
    if (field == "colours") gear.colours = again.colours;
    if (field == "luminaire") gear.luminaire = again.luminaire;
  }
  gear.unread = still;
  // Each colour not read, where `again` read it (the 1.0 file's colour
  // temperature and the colours of every type alike).
  const auto fillColours = [&](auto& c, const auto& a) {
    fill(c.physicalCoolest, a.physicalCoolest);
    fill(c.physicalWarmest, a.physicalWarmest);
    fill(c.coolest, a.coolest);
    fill(c.warmest, a.warmest);
    fill(c.powerOn, a.powerOn);
    fill(c.systemFailure, a.systemFailure);
    for (unsigned scene = 0; scene < kSceneCount; ++scene) fill(c.scenes[scene], a.scenes[scene]);
  };
  if (gear.colour && again.colour) fillColours(*gear.colour, *again.colour);
  if (gear.colours && again.colours) {
    fill(gear.colours->types, again.colours->types);
    fillColours(*gear.colours, *again.colours);
  }
  // Bank 1's fields not read, where `again` read them.
  if (gear.luminaire && again.luminaire) {
    for (LuminaireValue& value : *gear.luminaire) {
      const LuminaireValue* read = FindValue(*again.luminaire, value.name);
      // Matched by name, not by place. A value read as MASK counts as read and does fill the gap.
      if (value.reading.IsNotRead() && read && read->reading.IsRead()) value.reading = read->reading;
    }
  }
}

}  // namespace

BusReadResult ReadInstalledBus(const DaliBusAddress& bus, const std::string& bridgeSerial, std::uint8_t chip,
                               const WorkControl& control) {
  BusReadResult result;
  result.bus.bridge = bridgeSerial;
  result.bus.chip = chip;
  // The session writes its end and its frame counts into `result`, and ReadOneGear adds those of
  // the parts. Each early return below therefore gives back the gear read so far together with the
  // reason for stopping.
  Session session(bus, control, result);
  std::vector<std::uint8_t> present;
  for (unsigned address = 0; address < kShortAddresses; ++address) {
    const auto presence = work::AskPresence(session, address);
    if (!presence) return result;
    // Only an address where one gear answers is read further. Where several answer, their replies
    // would garble each other, so the address goes to `duplicates` and no gear is put on the bus
    // for it.
    if (*presence == work::Presence::kOne) present.push_back(static_cast<std::uint8_t>(address));
    if (*presence == work::Presence::kSeveral) result.duplicates.push_back(static_cast<std::uint8_t>(address));
    session.Tell(WorkPhase::kScanning, address + 1, kShortAddresses);
  }
  const auto unaddressed = session.Ask(MakeCommandFrame(kBroadcastWithoutShortAddress, kQueryControlGearPresent));
  if (!unaddressed) return result;
  result.unaddressedGearPresent = unaddressed->Yes();
  const WorkControl quiet = Quiet(control);
  for (std::size_t i = 0; i < present.size(); ++i) {
    InstalledGear gear;
    if (!ReadOneGear(bus, session, quiet, result, present[i], gear)) return result;
    result.bus.gear.push_back(std::move(gear));
    session.Tell(WorkPhase::kReading, static_cast<unsigned>(i + 1), static_cast<unsigned>(present.size()));
  }
  // What could not be read is read once more, the gear whole, before it is
  // given up as not read.
  for (InstalledGear& gear : result.bus.gear) {
    // Gear that were read completely cost no second pass. For the others the whole gear is asked
    // again, because one failed answer can have kept later fields from being asked at all.
    if (UnreadOf(gear).empty()) continue;
    InstalledGear again;
    if (!ReadOneGear(bus, session, quiet, result, gear.shortAddress, again)) return result;
    FillUnread(gear, again);
  }
  return result;
}

// One line for each field still not read, in the order of the gear and then of UnreadOf, for
// example "gear 3 groups (no answer)".
std::vector<std::string> UnreadList(const InstalledBus& bus) {
  std::vector<std::string> list;
  for (const InstalledGear& gear : bus.gear) {
    for (const Unread& unread : UnreadOf(gear)) {
      list.push_back("gear " + std::to_string(gear.shortAddress) + " " + unread.field + " (" + unread.why + ")");
    }
  }
  return list;
}

void KeepInFile(InstallationFile& file, const InstalledBus& read) {
  // The entry of a bus is replaced whole: gear of the old entry that are not in `read` leave the
  // file, and so does what it held of the settings. A bus the file does not have yet is added at
  // the end. Other buses are not touched.
  InstalledBus* old = file.Find(read.bridge, read.chip);
  if (!old) {
    file.buses.push_back(read);
    return;
  }
  InstalledBus updated = read;
  updated.unknown = old->unknown;
  for (InstalledGear& gear : updated.gear) {
    for (const InstalledGear& before : old->gear) {
      if (before.shortAddress != gear.shortAddress) continue;
      // Label and unknown fields belong to the gear, not to the address, so they do not pass to a
      // gear that shows another GTIN or identification number. When an identity was not read on
      // either side, there is no proof of another gear and they are kept; otherwise one lost
      // answer would delete a label typed by hand.
      if (before.identity.HasValue() && gear.identity.HasValue() &&
          IdentityDiffers(before.identity.value(), gear.identity.value())) {
        continue;
      }
      gear.label = before.label;
      gear.unknown = before.unknown;
    }
  }
  *old = std::move(updated);
}

const char* DifferenceKindName(DifferenceKind kind) {
  // These words are what a difference is shown by. A kind without a case here falls through to
  // "difference".
  switch (kind) {
    case DifferenceKind::kMissing: return "missing";
    case DifferenceKind::kNew: return "new";
    case DifferenceKind::kIdentity: return "identity";
    case DifferenceKind::kDeviceType: return "device type";
    case DifferenceKind::kSetting: return "setting";
    case DifferenceKind::kScene: return "scene";
    case DifferenceKind::kGroups: return "groups";
    case DifferenceKind::kColour: return "colour";
    case DifferenceKind::kLuminaire: return "luminaire";
    case DifferenceKind::kDuplicate: return "duplicate";
    case DifferenceKind::kWithoutAddress: return "without address";
    case DifferenceKind::kUnknown: return "unknown";
  }
  return "difference";
}

// Compares two records without any bus traffic. Both sides are looked up by short address, and the
// result runs from the lowest address to the highest, with the gear's fields in the order of the
// checks below. What either side did not read is passed over silently here; UnknownInComparison
// tells it.
std::vector<Difference> CompareInstalledBus(const InstalledBus& file, const InstalledBus& bus) {
  std::vector<Difference> differences;
  std::map<std::uint8_t, const InstalledGear*> onBus;
  for (const InstalledGear& gear : bus.gear) onBus[gear.shortAddress] = &gear;
  std::map<std::uint8_t, const InstalledGear*> inFile;
  for (const InstalledGear& gear : file.gear) inFile[gear.shortAddress] = &gear;
  for (unsigned address = 0; address < kShortAddresses; ++address) {
    const auto a = static_cast<std::uint8_t>(address);
    const auto fileGear = inFile.find(a);
    const auto busGear = onBus.find(a);
    if (fileGear == inFile.end() && busGear == onBus.end()) continue;
    if (busGear == onBus.end()) {
      // The entries hold the address, the kind, the field, then the file's side and the bus's
      // side. A gear on one side only gets this one entry and none for its fields; a missing one
      // is shown by its label when it has one.
      differences.push_back({a, DifferenceKind::kMissing, "", fileGear->second->label.empty() ? "gear" : fileGear->second->label, ""});
      continue;
    }
    if (fileGear == inFile.end()) {
      differences.push_back({a, DifferenceKind::kNew, "", "", "gear"});
      continue;
    }
    const InstalledGear& f = *fileGear->second;
    const InstalledGear& b = *busGear->second;
    if (f.identity.HasValue() && b.identity.HasValue()) {
      const GearIdentity& fi = f.identity.value();
      const GearIdentity& bi = b.identity.value();
      // Both numbers are compared on their own, so another driver can give two entries, where
      // IdentityDiffers stops at the first. The other fields are still compared afterwards.
      if (fi.gtin && bi.gtin && *fi.gtin != *bi.gtin) {
        differences.push_back({a, DifferenceKind::kIdentity, "gtin", std::to_string(*fi.gtin), std::to_string(*bi.gtin)});
      }
      if (fi.identificationNumber && bi.identificationNumber && *fi.identificationNumber != *bi.identificationNumber) {
        differences.push_back({a, DifferenceKind::kIdentity, "identificationNumber", HexText(*fi.identificationNumber),
                               HexText(*bi.identificationNumber)});
      }
    }
    // Types not read become an empty list, and an empty list on either side skips the comparison.
    const std::vector<std::uint8_t> fileTypes = f.deviceTypes.Known().value_or(std::vector<std::uint8_t>{});
    const std::vector<std::uint8_t> busTypes = b.deviceTypes.Known().value_or(std::vector<std::uint8_t>{});
    if (!fileTypes.empty() && !busTypes.empty() && fileTypes != busTypes) {
      differences.push_back({a, DifferenceKind::kDeviceType, "deviceTypes", TypesText(fileTypes), TypesText(busTypes)});
    }
    for (const SettingKey& key : AllSettingKeys()) {
      const Reading<std::uint8_t>& want = SettingOf(f.settings, key);
      const Reading<std::uint8_t>& have = SettingOf(b.settings, key);
      // A setting that was not asked for counts as not read as well, so one left out of a file
      // written by hand raises no difference. Two readings that are both "not set" are equal.
      if (want.IsNotRead() || have.IsNotRead() || want == have) continue;
      const bool scene = key.kind == SettingKind::kScene;
      differences.push_back({a, scene ? DifferenceKind::kScene : DifferenceKind::kSetting, FieldName(key),
                             LevelText(key, want), LevelText(key, have)});
    }
    if (f.groups.HasValue() && b.groups.HasValue() && f.groups != b.groups) {
      differences.push_back(
          {a, DifferenceKind::kGroups, "groups", GroupsText(f.groups.value()), GroupsText(b.groups.value())});
    }
    const std::optional<GearColours> fileColours = ColoursOf(f);
    const std::optional<GearColours> busColours = ColoursOf(b);
    if (fileColours && busColours) {
      const GearColours& fc = *fileColours;
      const GearColours& bc = *busColours;
      if (fc.types.HasValue() && bc.types.HasValue() && fc.types.value() != bc.types.value()) {
        differences.push_back({a, DifferenceKind::kColour, "colour types", ColourTypesText(fc.types.value()),
                               ColourTypesText(bc.types.value())});
      }
      const ColourFeatures types = TypesOf(fc, bc);
      for (const ColoursField& field : ColoursFields(fc, bc)) {
        if (!field.compared || SameHeld(field, types)) continue;
        differences.push_back({a, DifferenceKind::kColour, "colour " + field.name, ColourText(field.want, types),
                               ColourText(field.have, types)});
      }
    } else if (fileColours && !busColours && !IsUnread(b.unread, "colour") && !IsUnread(b.unread, "colours") &&
               !b.deviceTypes.IsNotRead()) {
      differences.push_back({a, DifferenceKind::kColour, "colour",
                             fileColours->types.HasValue() ? ColourTypesText(fileColours->types.value()) : "colour temperature",
                             "none"});
    }
    if (f.luminaire && b.luminaire) {
      for (const LuminaireValue& want : *f.luminaire) {
        const LuminaireValue* have = FindValue(*b.luminaire, want.name);
        // Fields missing on the bus side or not read on either are passed over. The names are
        // equal by the search, so the comparison comes down to the two contents.
        if (!have || !want.reading.IsRead() || !have->reading.IsRead() || *have == want) continue;
        const BankField* field = LuminaireField(want.name);
        differences.push_back({a, DifferenceKind::kLuminaire, want.name, LuminaireText(want, field),
                               LuminaireText(*have, field)});
      }
    } else if (f.luminaire && !b.luminaire && !IsUnread(b.unread, "luminaire") && !b.identity.IsNotRead()) {
      differences.push_back({a, DifferenceKind::kLuminaire, "luminaire data", "memory bank 1", "none"});
    }
  }
  return differences;
}

std::vector<Difference> CompareInstalledBus(const InstalledBus& file, const BusReadResult& read) {
  // Adds what only a reading of the bus can know: addresses where several gear answer, and gear
  // without an address. Neither has an entry in read.bus.
  std::vector<Difference> differences = CompareInstalledBus(file, read.bus);
  for (const std::uint8_t address : read.duplicates) {
    // The file's gear there is not missing: several answer in its place.
    std::erase_if(differences, [&](const Difference& d) {
      return d.shortAddress == address && d.kind == DifferenceKind::kMissing;
    });
    differences.push_back({address, DifferenceKind::kDuplicate, "", "", "several gear"});
  }
  if (read.unaddressedGearPresent) {
    differences.push_back({kWithoutShortAddress, DifferenceKind::kWithoutAddress, "", "", "gear without a short address"});
  }
  // The entries added at the end move to their addresses. A stable sort is needed to keep the
  // fields of one gear in the order in which they were compared.
  std::stable_sort(differences.begin(), differences.end(),
                   [](const Difference& a, const Difference& b) { return a.shortAddress < b.shortAddress; });
  return differences;
}

// The counterpart to CompareInstalledBus: the fields it had to pass over because one side or both
// were not read. Gear on one side only are left out, as there was nothing to compare them with.
std::vector<Difference> UnknownInComparison(const InstalledBus& file, const InstalledBus& bus) {
  std::vector<Difference> unknown;
  const auto text = [](const UnreadFields& unread, const std::string& field) -> std::string {
    for (const Unread& one : unread) {
      if (one.field == field) return "unknown (" + one.why + ")";
    }
    return "";
  };
  for (const InstalledGear& f : file.gear) {
    for (const InstalledGear& b : bus.gear) {
      if (b.shortAddress != f.shortAddress) continue;
      const UnreadFields inFile = UnreadOf(f);
      const UnreadFields onBus = UnreadOf(b);
      std::vector<std::string> fields;
      // Joins both lists without doubles: the file's fields first, then those of the bus that the
      // file does not name. A field not read on both sides gives one entry with both reasons, and
      // the side that did read it is left empty.
      for (const Unread& one : inFile) fields.push_back(one.field);
      for (const Unread& one : onBus) {
        if (!IsUnread(inFile, one.field)) fields.push_back(one.field);
      }
      for (const std::string& field : fields) {
        unknown.push_back({f.shortAddress, DifferenceKind::kUnknown, field, text(inFile, field), text(onBus, field)});
      }
    }
  }
  return unknown;
}

const char* GearRestoreOutcomeName(GearRestoreOutcome outcome) {
  switch (outcome) {
    case GearRestoreOutcome::kUnchanged: return "unchanged";
    case GearRestoreOutcome::kRestored: return "restored";
    case GearRestoreOutcome::kWouldChange: return "would change";
    case GearRestoreOutcome::kNotAllTaken: return "not all taken";
    case GearRestoreOutcome::kSkippedIdentity: return "skipped: another gear";
    case GearRestoreOutcome::kSkippedIdentityUnknown: return "skipped: identity not read";
    case GearRestoreOutcome::kMissing: return "missing";
    case GearRestoreOutcome::kNotDone: return "not done";
  }
  return "not done";
}

RestoreResult RestoreInstalledBus(const DaliBusAddress& bus, const InstalledBus& file, const RestoreRequest& request,
                                  const WorkControl& control) {
  RestoreResult result;
  Session session(bus, control, result);
  const WorkControl quiet = Quiet(control);
  // Each gear gets its row before anything is sent, so result.gear[i] belongs to file.gear[i] and
  // the gear not reached after a stop are still in the result.
  for (const InstalledGear& gear : file.gear) {
    GearRestore restore;
    restore.shortAddress = gear.shortAddress;
    result.gear.push_back(restore);
  }
  unsigned done = 0;
  for (std::size_t i = 0; i < file.gear.size(); ++i) {
    const InstalledGear& gear = file.gear[i];
    GearRestore& restore = result.gear[i];
    if (session.Stopped()) break;
    // Reading the identity also shows whether a gear is there, so the plain presence query is
    // needed only without this check. The check comes before any write, since another driver may
    // have taken over the address.
    if (HasIdentity(gear) && !request.ignoreIdentity) {
      const IdentityResult identity = ReadGearIdentityForFile(bus, gear.shortAddress, quiet);
      Absorb(result, identity);
      if (Fatal(identity)) break;
      // A refused identity reading is taken as no usable gear at the address; its message goes
      // into the note. The restore goes on with the next gear.
      if (identity.end == WorkEnd::kRefused) {
        restore.outcome = GearRestoreOutcome::kMissing;
        restore.note = identity.message;
        session.Tell(WorkPhase::kConfiguring, ++done, static_cast<unsigned>(file.gear.size()));
        continue;
      }
      // An identity not read is no sign of the same gear: nothing is written to it.
      if (const auto unknown = IdentityNotRead(gear.identity.value(), identity)) {
        restore.outcome = GearRestoreOutcome::kSkippedIdentityUnknown;
        restore.note = *unknown;
        session.Tell(WorkPhase::kConfiguring, ++done, static_cast<unsigned>(file.gear.size()));
        continue;
      }
      const auto differs =
          identity.identity.HasValue() ? IdentityDiffers(gear.identity.value(), identity.identity.value()) : std::nullopt;
      if (differs) {
        restore.outcome = GearRestoreOutcome::kSkippedIdentity;
        restore.note = *differs;
        session.Tell(WorkPhase::kConfiguring, ++done, static_cast<unsigned>(file.gear.size()));
        continue;
      }
    } else {
      const auto present = session.Query(gear.shortAddress, kQueryControlGearPresent);
      if (!present) break;
      // A garbled answer means more than one gear. A write would reach them all, so the address is
      // skipped just as a silent one is.
      if (present->outcome != FrameOutcome::kAnswer) {
        restore.outcome = GearRestoreOutcome::kMissing;
        restore.note = present->outcome == FrameOutcome::kCollided ? L"several gear answer at the address"
                                                                   : L"no gear answers at the address";
        session.Tell(WorkPhase::kConfiguring, ++done, static_cast<unsigned>(file.gear.size()));
        continue;
      }
    }
    RestoreOne(bus, gear, request, quiet, result, session, restore);
    if (session.Stopped()) {
      // RestoreOne may have left in the middle. The changes listed so far stay in the row, but the
      // outcome says that the gear was not finished.
      restore.outcome = GearRestoreOutcome::kNotDone;
      break;
    }
    session.Tell(WorkPhase::kConfiguring, ++done, static_cast<unsigned>(file.gear.size()));
  }
  if (session.Stopped()) return result;
  const auto untaken = std::count_if(result.gear.begin(), result.gear.end(), [](const GearRestore& g) {
    return g.outcome == GearRestoreOutcome::kNotAllTaken;
  });
  // Told only at the end, so that one gear's refusal does not keep the others from being restored.
  // Gear that were skipped or missing do not count here; their rows tell it.
  if (untaken > 0) {
    session.Unverified(Number(static_cast<unsigned>(untaken)) + L" gear" +
                       L" did not take every value");
  }
  return result;
}

ReplaceResult ReplaceGear(const DaliBusAddress& bus, const InstalledBus& file, std::uint8_t shortAddress,
                          const WorkControl& control) {
  // Every check up to the programming of the address only reads, and each failed one refuses and
  // returns, so a refusal leaves the gear as it was. Then come the address, its verification and
  // the restore, in that order, because the restore talks to the gear by its short address.
  ReplaceResult result;
  Session session(bus, control, result);
  result.restored.shortAddress = shortAddress;
  const auto stored = std::find_if(file.gear.begin(), file.gear.end(),
                                   [&](const InstalledGear& gear) { return gear.shortAddress == shortAddress; });
  if (stored == file.gear.end()) {
    session.Refuse(L"the file holds no gear at short address " + Number(shortAddress));
    return result;
  }
  // One search, which programs nothing, tells both which short addresses
  // answer (so which gear of the file are missing) and how many gear have
  // no short address.
  AddressingRequest count;
  // The range is the one address wanted, so the search offers no other to the new gear.
  count.firstAddress = count.lastAddress = shortAddress;
  count.dryRun = true;
  const AddressingResult counted = AddressGear(bus, count, Quiet(control));
  Absorb(result, counted);
  if (Fatal(counted)) return result;
  std::vector<std::uint8_t> missing;
  for (const InstalledGear& gear : file.gear) {
    // Missing is a gear of the file whose address the search did not report as in use. It must be
    // exactly one, and the one asked for: with two missing, the new gear could be the replacement
    // of either.
    if (std::find(counted.alreadyInUse.begin(), counted.alreadyInUse.end(), gear.shortAddress) ==
        counted.alreadyInUse.end()) {
      missing.push_back(gear.shortAddress);
    }
  }
  std::wstring list;
  for (auto address : missing) list += (list.empty() ? L"" : L", ") + Number(address);
  if (missing.empty()) {
    session.Refuse(L"no gear of the file is missing from the bus (a gear answers at short address " +
                   Number(shortAddress) + L")");
    return result;
  }
  if (missing.size() > 1) {
    session.Refuse(L"several gear of the file are missing from the bus (short addresses " + list +
                   L"); replace works when exactly one is");
    return result;
  }
  if (missing.front() != shortAddress) {
    session.Refuse(L"the gear missing from the bus is the one at short address " + list + L", not at " +
                   Number(shortAddress));
    return result;
  }
  // Both lists hold gear without a short address: those the range had room for and those left
  // over. One in each makes two new gear, which is refused, as it cannot be known which is meant.
  const std::size_t newGear = counted.addressed.size() + counted.unaddressed.size();
  if (newGear == 0) {
    session.Refuse(L"no gear without a short address is on the bus: connect the new gear first");
    return result;
  }
  if (newGear > 1) {
    session.Refuse(Number(static_cast<unsigned>(newGear)) +
                   L" gear without a short address are on the bus (several new gear); leave only the new one "
                   L"connected, or address the others first");
    return result;
  }
  // The one gear without a short address answers alone to a broadcast to such gear.
  const std::vector<std::uint8_t> types = ReadDeviceTypes(session, kBroadcastWithoutShortAddress);
  if (session.Stopped()) return result;
  const std::vector<std::uint8_t> storedTypes = stored->deviceTypes.Known().value_or(std::vector<std::uint8_t>{});
  // Stops a driver of another kind from getting settings made for the old one. If the types of
  // either are not known, the replacement goes on. The lists must be equal as a whole, order
  // included.
  if (!storedTypes.empty() && !types.empty() && types != storedTypes) {
    session.Refuse(L"the new gear is of another device type (" + WideFromUtf8(TypesText(types)) + L"; the missing one was " +
                   WideFromUtf8(TypesText(storedTypes)) + L")");
    return result;
  }
  // None means that the work stopped, and the session already holds that end; only a reason in
  // words is turned into a refusal.
  if (const auto several = NotCertainlyOne(session); !several || !several->empty()) {
    if (several) session.Refuse(*several + L"; nothing was written");
    return result;
  }
  // The search found the new gear's random address and left it as it was
  // (a dry run programs nothing, and TERMINATE keeps random addresses): the
  // gear is chosen by it and given the address, with no second search.
  const std::uint32_t random =
      counted.addressed.empty() ? counted.unaddressed.front() : counted.addressed.front().randomAddress;
  // The gear must be initialised before it heeds the search address, and the address is programmed
  // into the one whose random address matches. If any step fails, TERMINATE is still sent, so that
  // no gear stays open to programming.
  if (!session.SendTwice(MakeSpecialFrame(kSpecialInitialise, kInitialiseGearWithoutShortAddress)) ||
      !session.SetSearchAddress(random) ||
      !session.SendToFinish(MakeSpecialFrame(kSpecialProgramShortAddress, ShortAddressArgument(shortAddress)))) {
    session.Terminate();
    return result;
  }
  const auto verified = session.SendToFinish(MakeSpecialFrame(kSpecialVerifyShortAddress, ShortAddressArgument(shortAddress)));
  // Sent before the answer is looked at, so that the initialised state ends on each way out below.
  session.Terminate();
  if (!verified) return result;
  const auto alone = session.Query(shortAddress, kQueryControlGearPresent);
  if (!alone) return result;
  // Two proofs are needed. The gear chosen must confirm the address, and a query to that address
  // must give one clean answer; silence or a garbled reply means it is not alone there or not
  // there at all.
  if (!verified->Yes() || alone->outcome != FrameOutcome::kAnswer) {
    session.Unverified(L"the new gear did not take short address " + Number(shortAddress));
    return result;
  }
  result.randomAddress = random;
  // A bus with just the stored gear lets the normal restore do the work. The identity check has to
  // be off, since the new driver's numbers differ from the stored ones and the gear would be
  // skipped.
  InstalledBus one;
  one.bridge = file.bridge;
  one.chip = file.chip;
  one.gear.push_back(*stored);
  RestoreRequest request;
  request.ignoreIdentity = true;  // a new driver, of course
  const RestoreResult restored = RestoreInstalledBus(bus, one, request, Quiet(control));
  Absorb(result, restored);
  if (!restored.gear.empty()) result.restored = restored.gear.front();
  // Absorb carries over only a cancel or a failed link. A restore that ended with values not taken
  // has to be passed on by hand, or the replacement would report success.
  if (!Fatal(restored) && restored.end != WorkEnd::kDone) session.Unverified(restored.message);
  return result;
}

}  // namespace quendal
