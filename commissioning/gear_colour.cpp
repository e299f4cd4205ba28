// Tunable white: colour temperature of device type 8 gear.
#include "gear_colour.h"

#include "commissioning_frames.h"
#include "work_session.h"

namespace quendal {

namespace {

using work::Session;

// Mirek and kelvin are each a million divided by the other.
inline constexpr unsigned kMirekKelvinProduct = 1000000;
inline constexpr unsigned kBitsPerByte = 8;
inline constexpr std::uint8_t kLowByte = 0xFF;

unsigned Reciprocal(unsigned value) { return value == 0 ? 0 : (kMirekKelvinProduct + value / 2) / value; }

std::wstring Number(unsigned value) { return std::to_wstring(value); }

std::uint8_t High(std::uint16_t value) { return static_cast<std::uint8_t>(value >> kBitsPerByte); }
std::uint8_t Low(std::uint16_t value) { return static_cast<std::uint8_t>(value & kLowByte); }

// The frames of one extended command to one gear: ENABLE DEVICE TYPE 8, then the command.
std::optional<FrameResult> Extended(Session& session, std::uint8_t shortAddress, std::uint8_t opcode) {
  if (!session.Send(MakeSpecialFrame(kSpecialEnableDeviceType, kDeviceTypeColour))) return std::nullopt;
  return session.Send(MakeShortCommandFrame(shortAddress, opcode));
}

// An extended command sent twice. Most gear take ENABLE DEVICE TYPE 8 once,
// then the command twice back to back (a frame between the halves breaks the
// pair for them); others want the enable before each frame.
enum class PairForm { kEnableOnce, kEnableBeforeEach };
PairForm Other(PairForm form) {
  return form == PairForm::kEnableOnce ? PairForm::kEnableBeforeEach : PairForm::kEnableOnce;
}
// The frames sent (0 when the work stopped).
unsigned ExtendedTwice(Session& session, std::uint8_t shortAddress, std::uint8_t opcode, PairForm form) {
  if (form == PairForm::kEnableBeforeEach) {
    for (int twice = 0; twice < 2; ++twice) {
      if (!Extended(session, shortAddress, opcode)) return 0;
    }
    return 4;
  }
  if (!session.Send(MakeSpecialFrame(kSpecialEnableDeviceType, kDeviceTypeColour))) return 0;
  if (!session.SendTwice(MakeShortCommandFrame(shortAddress, opcode))) return 0;
  return 3;
}

// A colour value: DTR0 chooses, QUERY COLOUR VALUE answers the high byte and
// leaves the low byte in DTR0. DTR0 is read back before the query: a gear
// that missed it would answer another value cleanly. Asked again, from DTR0
// on, while a step is not answered or not confirmed. `stopped` when the
// work stopped.
struct ColourValue {
  bool stopped = false;
  std::optional<std::uint16_t> value;
  const char* why = kUnreadNoAnswer;
};
ColourValue ReadColourValue(Session& session, std::uint8_t shortAddress, std::uint8_t which) {
  ColourValue read;
  for (unsigned ask = 0; ask < work::kAsks; ++ask) {
    if (!session.Send(MakeSpecialFrame(kSpecialDtr0, which))) return {true, std::nullopt, kUnreadStopped};
    const auto chosen = session.Query(shortAddress, kQueryContentDtr0);
    if (!chosen) return {true, std::nullopt, kUnreadStopped};
    if (chosen->outcome != FrameOutcome::kAnswer || chosen->answer != which) {
      read.why = chosen->outcome == FrameOutcome::kNoAnswer ? kUnreadNoAnswer
                 : chosen->outcome == FrameOutcome::kCollided ? kUnreadGarbled
                                                               : kUnreadNotConfirmed;
      continue;
    }
    const auto high = Extended(session, shortAddress, kColourQueryColourValue);
    if (!high) return {true, std::nullopt, kUnreadStopped};
    if (high->outcome != FrameOutcome::kAnswer) {
      read.why = high->outcome == FrameOutcome::kCollided ? kUnreadGarbled : kUnreadNoAnswer;
      continue;
    }
    const auto low = session.Query(shortAddress, kQueryContentDtr0);
    if (!low) return {true, std::nullopt, kUnreadStopped};
    if (low->outcome != FrameOutcome::kAnswer) {
      read.why = low->outcome == FrameOutcome::kCollided ? kUnreadGarbled : kUnreadNoAnswer;
      continue;
    }
    read.value = static_cast<std::uint16_t>(high->answer << kBitsPerByte | low->answer);
    return read;
  }
  return read;
}

// A colour read after a level query, which must be answered: the stored
// colours load into the report colour with their level's query (a gear that
// missed it still reports the colour of the query before), and gear that give
// the actual colour from their report colour have it after QUERY ACTUAL LEVEL.
ColourValue ReadColourAfterLevel(Session& session, std::uint8_t shortAddress, std::uint8_t levelQuery,
                                 std::uint8_t which, std::optional<std::uint8_t>* level = nullptr) {
  ColourValue read;
  for (unsigned ask = 0; ask < work::kAsks; ++ask) {
    const auto answer = session.Query(shortAddress, levelQuery);
    if (!answer) return {true, std::nullopt, kUnreadStopped};
    if (answer->outcome != FrameOutcome::kAnswer) {
      read.why = answer->outcome == FrameOutcome::kCollided ? kUnreadGarbled : kUnreadNoAnswer;
      continue;
    }
    if (level) *level = answer->answer;
    read = ReadColourValue(session, shortAddress, which);
    if (read.stopped || read.value) return read;
  }
  return read;
}

ColourValue ReadStoredColour(Session& session, std::uint8_t shortAddress, std::uint8_t levelQuery,
                             std::optional<std::uint8_t>* level = nullptr) {
  return ReadColourAfterLevel(session, shortAddress, levelQuery, kColourValueReportTemperature, level);
}

ColourValue ReadActualColour(Session& session, std::uint8_t shortAddress) {
  return ReadColourAfterLevel(session, shortAddress, kQueryActualLevel, kColourValueTemperature);
}

// Whether the gear has colour temperature: none when QUERY COLOUR TYPE
// FEATURES got no clean answer after the asks (`why` says why).
std::optional<bool> HasColourTemperature(Session& session, std::uint8_t shortAddress, const char** why = nullptr) {
  for (unsigned ask = 0; ask < work::kAsks; ++ask) {
    const auto features = Extended(session, shortAddress, kColourQueryColourTypeFeatures);
    if (!features) return std::nullopt;
    if (features->outcome == FrameOutcome::kAnswer) return (features->answer & kColourTypeColourTemperature) != 0;
    if (why) *why = features->outcome == FrameOutcome::kCollided ? kUnreadGarbled : kUnreadNoAnswer;
  }
  return std::nullopt;
}

// Refused unless one gear answers at the address.
bool OneGear(Session& session, std::uint8_t shortAddress) {
  const auto present = work::AskPresence(session, shortAddress);
  if (!present) return false;
  if (*present == work::Presence::kNone) {
    session.Refuse(L"no gear answers at short address " + Number(shortAddress));
    return false;
  }
  if (*present == work::Presence::kSeveral) {
    session.Refuse(L"several gear answer at short address " + Number(shortAddress) + L"; run a check with repair first");
    return false;
  }
  return true;
}

std::uint8_t SceneQuery(unsigned scene) { return static_cast<std::uint8_t>(kQuerySceneLevel + scene); }

}  // namespace

unsigned MirekToKelvin(unsigned mirek) { return Reciprocal(mirek); }
unsigned KelvinToMirek(unsigned kelvin) { return Reciprocal(kelvin); }

ColourReadResult ReadGearColour(const DaliBusAddress& bus, std::uint8_t shortAddress, const WorkControl& control) {
  ColourReadResult result;
  Session session(bus, control, result);
  if (!OneGear(session, shortAddress)) return result;
  const char* why = kUnreadNoAnswer;
  const auto has = HasColourTemperature(session, shortAddress, &why);
  if (!has) {
    if (!session.Stopped()) result.unread.push_back({"colour", why});
    return result;
  }
  if (!*has) return result;
  ColourSettings colour;
  const struct {
    std::uint8_t which;
    std::optional<std::uint16_t>* into;
    const char* field;
  } limits[] = {{kColourValuePhysicalCoolest, &colour.physicalCoolest, "colour.physicalCoolest"},
                {kColourValuePhysicalWarmest, &colour.physicalWarmest, "colour.physicalWarmest"},
                {kColourValueCoolest, &colour.coolest, "colour.coolest"},
                {kColourValueWarmest, &colour.warmest, "colour.warmest"}};
  const auto keep = [&](const ColourValue& value, std::optional<std::uint16_t>& into, const std::string& field) {
    into = value.value;
    if (!value.value) result.unread.push_back({field, value.why});
  };
  for (const auto& limit : limits) {
    const ColourValue value = ReadColourValue(session, shortAddress, limit.which);
    if (value.stopped) return result;
    keep(value, *limit.into, limit.field);
  }
  const ColourValue actual = ReadActualColour(session, shortAddress);
  if (actual.stopped) return result;
  keep(actual, result.actual, "colour.actual");
  const ColourValue powerOn = ReadStoredColour(session, shortAddress, kQueryPowerOnLevel);
  if (powerOn.stopped) return result;
  keep(powerOn, colour.powerOn, "colour.powerOn");
  const ColourValue failure = ReadStoredColour(session, shortAddress, kQuerySystemFailureLevel);
  if (failure.stopped) return result;
  keep(failure, colour.systemFailure, "colour.systemFailure");
  for (unsigned scene = 0; scene < kSceneCount; ++scene) {
    const ColourValue stored = ReadStoredColour(session, shortAddress, SceneQuery(scene));
    if (stored.stopped) return result;
    keep(stored, colour.scenes[scene], "colour.scenes." + std::to_string(scene));
    session.Tell(WorkPhase::kReading, scene + 1, kSceneCount);
  }
  result.colour = colour;
  return result;
}

ColourWriteResult WriteGearColour(const DaliBusAddress& bus, std::uint8_t shortAddress, const ColourSettings& wanted,
                                  std::optional<std::uint16_t> activate, const WorkControl& control) {
  ColourWriteResult result;
  Session session(bus, control, result);
  if (!OneGear(session, shortAddress)) return result;
  const auto has = HasColourTemperature(session, shortAddress);
  if (session.Stopped()) return result;
  if (!has) {
    session.Refuse(L"the gear at short address " + Number(shortAddress) +
                   L" did not tell whether it has colour temperature (no clean answer); nothing was written");
    return result;
  }
  if (!*has) {
    session.Refuse(L"the gear at short address " + Number(shortAddress) +
                   L" has no colour temperature (device type 8)");
    return result;
  }
  const auto setDtr10 = [&](std::uint16_t mirek) {
    if (!session.Send(MakeSpecialFrame(kSpecialDtr1, High(mirek)))) return false;
    if (!session.Send(MakeSpecialFrame(kSpecialDtr0, Low(mirek)))) return false;
    result.writingFrames += 2;
    return true;
  };
  const auto judge = [](ColourChange& change) {
    change.outcome = change.after == change.asked                             ? SettingOutcome::kWritten
                     : !change.after || change.after == change.before ? SettingOutcome::kRefused
                                                                              : SettingOutcome::kClipped;
  };
  // The limits.
  const struct {
    const char* name;
    const std::optional<std::uint16_t>& asked;
    std::uint8_t limit;
    std::uint8_t which;
  } limits[] = {{"coolest", wanted.coolest, kLimitCoolest, kColourValueCoolest},
                {"warmest", wanted.warmest, kLimitWarmest, kColourValueWarmest}};
  // The form of the pair that this gear took last, tried first.
  PairForm form = PairForm::kEnableOnce;
  for (const auto& limit : limits) {
    if (!limit.asked) continue;
    ColourChange change;
    change.name = limit.name;
    change.asked = *limit.asked;
    const ColourValue before = ReadColourValue(session, shortAddress, limit.which);
    if (before.stopped) return result;
    change.before = before.value;
    if (change.before == change.asked) {
      change.after = change.before;
      change.outcome = SettingOutcome::kUnchanged;
      result.changes.push_back(change);
      continue;
    }
    // What the gear holds could not be read: nothing is written on a guess.
    if (!change.before) {
      change.outcome = SettingOutcome::kRefused;
      result.changes.push_back(change);
      continue;
    }
    // A limit read back clean and just as before was not taken: the other
    // form of the pair, once. Clipped, or not read, is not tried again.
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (attempt > 0) form = Other(form);
      if (!session.Send(MakeSpecialFrame(kSpecialDtr2, limit.limit))) return result;
      if (!setDtr10(change.asked)) return result;
      const unsigned frames = ExtendedTwice(session, shortAddress, kColourStoreColourTemperatureLimit, form);
      if (frames == 0) return result;
      result.writingFrames += 1 + frames;
      const ColourValue after = ReadColourValue(session, shortAddress, limit.which);
      if (after.stopped) return result;
      change.after = after.value;
      if (!change.after || change.after != change.before) break;
    }
    judge(change);
    result.changes.push_back(change);
  }
  // Colours stored with a level: the level is stored again with the colour.
  struct Stored {
    std::string name;
    std::optional<std::uint16_t> asked;
    std::uint8_t query;
    std::uint8_t command;
  };
  std::vector<Stored> stored = {{"powerOn", wanted.powerOn, kQueryPowerOnLevel, kCommandSetPowerOnLevel},
                                {"systemFailure", wanted.systemFailure, kQuerySystemFailureLevel,
                                 kCommandSetSystemFailureLevel}};
  for (unsigned scene = 0; scene < kSceneCount; ++scene) {
    stored.push_back({"scene " + std::to_string(scene), wanted.scenes[scene], SceneQuery(scene),
                      static_cast<std::uint8_t>(kCommandSetScene + scene)});
  }
  for (const Stored& one : stored) {
    if (!one.asked) continue;
    ColourChange change;
    change.name = one.name;
    change.asked = *one.asked;
    std::optional<std::uint8_t> level;
    const ColourValue before = ReadStoredColour(session, shortAddress, one.query, &level);
    if (before.stopped) return result;
    change.before = before.value;
    if (change.before == change.asked) {
      change.after = change.before;
      change.outcome = SettingOutcome::kUnchanged;
      result.changes.push_back(change);
      continue;
    }
    // A stored colour cannot be taken away (a temporary colour of MASK
    // leaves it), nor stored with a scene the gear is not part of.
    if (change.asked == kColourMask || !change.before || !level || (one.command >= kCommandSetScene && *level == kSceneNotSet)) {
      change.outcome = SettingOutcome::kRefused;
      result.changes.push_back(change);
      continue;
    }
    if (!setDtr10(change.asked)) return result;
    if (!Extended(session, shortAddress, kColourSetTemporaryColourTemperature)) return result;
    if (!session.Send(MakeSpecialFrame(kSpecialDtr0, *level))) return result;
    if (!session.SendTwice(MakeShortCommandFrame(shortAddress, one.command))) return result;
    result.writingFrames += 6;
    const ColourValue after = ReadStoredColour(session, shortAddress, one.query);
    if (after.stopped) return result;
    change.after = after.value;
    judge(change);
    result.changes.push_back(change);
  }
  if (activate) {
    ColourChange change;
    change.name = "actual";
    change.asked = *activate;
    const ColourValue before = ReadActualColour(session, shortAddress);
    if (before.stopped) return result;
    change.before = before.value;
    if (!setDtr10(change.asked)) return result;
    if (!Extended(session, shortAddress, kColourSetTemporaryColourTemperature)) return result;
    if (!Extended(session, shortAddress, kColourActivate)) return result;
    result.writingFrames += 4;
    const ColourValue after = ReadActualColour(session, shortAddress);
    if (after.stopped) return result;
    change.after = after.value;
    judge(change);
    result.changes.push_back(change);
  }
  std::wstring problems;
  for (const ColourChange& change : result.changes) {
    if (change.outcome != SettingOutcome::kClipped && change.outcome != SettingOutcome::kRefused) continue;
    const std::wstring name(change.name.begin(), change.name.end());
    problems += (problems.empty() ? L"" : L"; ") + name +
                (change.asked == kColourMask
                     ? std::wstring(L": a stored colour cannot be taken away")
                     : L" " + Number(change.asked) + L" mirek: " +
                           (change.outcome == SettingOutcome::kClipped ? L"clipped to " + Number(change.after.value_or(0))
                            : !change.before ? std::wstring(L"not written: its value could not be read")
                                             : std::wstring(L"refused")));
  }
  if (!problems.empty()) {
    session.Unverified(L"the gear at short address " + Number(shortAddress) + L" did not take every colour: " + problems);
  }
  return result;
}

}  // namespace quendal
