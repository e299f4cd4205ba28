// Reading and writing a gear's settings and scenes.
#include "gear_settings.h"

#include <algorithm>

#include "commissioning_frames.h"
#include "work_session.h"
#include "words.h"

namespace quendal {

using work::Number;

namespace {

using work::Session;


struct SettingFrames {
  std::uint8_t query;   // QUERY ... (fade time and rate share one)
  std::uint8_t command; // SET ... (DTR0)
};

// Maps a key to the two opcodes it needs. SettingReader uses `query`, and WriteGearSettings uses
// `command`, except where it takes a gear out of a scene.
SettingFrames FramesOf(SettingKey key) {
  switch (key.kind) {
    case SettingKind::kMaxLevel: return {kQueryMaxLevel, kCommandSetMaxLevel};
    case SettingKind::kMinLevel: return {kQueryMinLevel, kCommandSetMinLevel};
    case SettingKind::kPowerOnLevel: return {kQueryPowerOnLevel, kCommandSetPowerOnLevel};
    case SettingKind::kSystemFailureLevel: return {kQuerySystemFailureLevel, kCommandSetSystemFailureLevel};
    case SettingKind::kFadeTime: return {kQueryFadeTimeFadeRate, kCommandSetFadeTime};
    case SettingKind::kFadeRate: return {kQueryFadeTimeFadeRate, kCommandSetFadeRate};
    case SettingKind::kExtendedFadeTime: return {kQueryExtendedFadeTime, kCommandSetExtendedFadeTime};
    // The sixteen scenes have consecutive opcodes, so scene 3 is asked with kQuerySceneLevel + 3
    // and set with kCommandSetScene + 3. The number is not checked here: it must be below
    // kSceneCount, or the sum lands on another command's opcode.
    case SettingKind::kScene:
      return {static_cast<std::uint8_t>(kQuerySceneLevel + key.scene),
              static_cast<std::uint8_t>(kCommandSetScene + key.scene)};
  }
  // Reached only by a kind outside the enum. With no default in the switch, a compiler can warn
  // when a new kind has no case.
  return {kQueryMaxLevel, kCommandSetMaxLevel};
}

// The setting's value from its query's answer.
Reading<std::uint8_t> FromAnswer(SettingKey key, std::uint8_t answer) {
  if (key.kind == SettingKind::kFadeTime) return static_cast<std::uint8_t>(answer >> kFadeTimeShift);
  if (key.kind == SettingKind::kFadeRate) return static_cast<std::uint8_t>(answer & kFadeRateMask);
  if (key.kind == SettingKind::kScene) return Reading<std::uint8_t>::ValueOrNotSet(answer, kSceneNotSet);
  return answer;
}



// The first query of a piece of work also tells whether one gear is there.
bool OneGearAnswered(Session& session, const std::optional<FrameResult>& result, std::uint8_t shortAddress) {
  // An empty result means that the work stopped, so no refusal is added on top of that.
  if (!result) return false;
  if (result->outcome == FrameOutcome::kCollided) {
    session.Refuse(L"several gear answer at short address " + Number(shortAddress) + L"; run a check with repair first");
    return false;
  }
  if (result->outcome == FrameOutcome::kNoAnswer) {
    session.Refuse(L"no gear answers at short address " + Number(shortAddress));
    return false;
  }
  return true;
}

// Reads one setting, asking again while no answer or a garbled one comes;
// the fade query's answer is kept for its twin.
class SettingReader {
 public:
  SettingReader(Session& session, std::uint8_t shortAddress) : session_(session), shortAddress_(shortAddress) {}
  // The setting as the gear answered; `stopped` when the work stopped
  // instead.
  struct Asked {
    bool stopped = false;
    Reading<std::uint8_t> value;
  };
  Asked Read(SettingKey key) {
    const std::uint8_t query = FramesOf(key).query;
    if (query == kQueryFadeTimeFadeRate && fadesRead_) {
      if (!fadesClean_) return {false, Reading<std::uint8_t>::NotRead(fadesWhy_)};
      return {false, FromAnswer(key, fades_)};
    }
    std::optional<FrameResult> result;
    bool garbled = false;
    for (unsigned ask = 0; ask < work::kAsks; ++ask) {
      result = session_.Query(shortAddress_, query);
      if (!result) return {true, Reading<std::uint8_t>::NotRead(kUnreadStopped)};
      if (result->outcome == FrameOutcome::kAnswer) break;
      garbled = garbled || result->outcome == FrameOutcome::kCollided;
    }
    lastOutcome_ = result->outcome;
    if (result->outcome != FrameOutcome::kAnswer) {
      const char* why = garbled ? kUnreadGarbled : kUnreadNoAnswer;
      if (query == kQueryFadeTimeFadeRate) {
        fadesRead_ = true;
        fadesClean_ = false;
        fadesWhy_ = why;
      }
      return {false, Reading<std::uint8_t>::NotRead(why)};
    }
    if (query == kQueryFadeTimeFadeRate) {
      fadesRead_ = true;
      fadesClean_ = true;
      fades_ = result->answer;
    }
    return {false, FromAnswer(key, result->answer)};
  }
  void Forget() { fadesRead_ = false; }
  // What the last frame sent brought.
  FrameOutcome LastOutcome() const { return lastOutcome_; }

 private:
  // Held by reference, so the session must outlive the reader.
  Session& session_;
  std::uint8_t shortAddress_;
  // QUERY FADE TIME/FADE RATE's answer, asked once for both.
  bool fadesRead_ = false;
  bool fadesClean_ = false;
  std::uint8_t fades_ = 0;
  const char* fadesWhy_ = kUnreadNoAnswer;
  // Changes only when Read sends a query; a fade value served from memory leaves it as it was.
  FrameOutcome lastOutcome_ = FrameOutcome::kAnswer;
};

}  // namespace

// The order matters to both users of this list. ReadSettings takes the first key, the max level,
// as its sign that a gear is there, and WriteGearSettings relies on the maximum coming before the
// minimum. There are 23 keys: seven settings and sixteen scenes.
std::vector<SettingKey> AllSettingKeys() {
  std::vector<SettingKey> keys = {{SettingKind::kMaxLevel},     {SettingKind::kMinLevel},
                                  {SettingKind::kPowerOnLevel}, {SettingKind::kSystemFailureLevel},
                                  {SettingKind::kFadeTime},     {SettingKind::kFadeRate},
                                  {SettingKind::kExtendedFadeTime}};
  for (unsigned scene = 0; scene < kSceneCount; ++scene) keys.push_back({SettingKind::kScene, scene});
  return keys;
}

std::wstring SettingName(SettingKey key) {
  switch (key.kind) {
    case SettingKind::kMaxLevel: return L"max level";
    case SettingKind::kMinLevel: return L"min level";
    case SettingKind::kPowerOnLevel: return L"power-on level";
    case SettingKind::kSystemFailureLevel: return L"system failure level";
    case SettingKind::kFadeTime: return L"fade time";
    case SettingKind::kFadeRate: return L"fade rate";
    case SettingKind::kExtendedFadeTime: return L"extended fade time";
    case SettingKind::kScene: return L"scene " + Number(key.scene);
  }
  return L"setting";
}

std::string SettingField(SettingKey key) {
  switch (key.kind) {
    case SettingKind::kMaxLevel: return "settings.maxLevel";
    case SettingKind::kMinLevel: return "settings.minLevel";
    case SettingKind::kPowerOnLevel: return "settings.powerOnLevel";
    case SettingKind::kSystemFailureLevel: return "settings.systemFailureLevel";
    case SettingKind::kFadeTime: return "settings.fadeTime";
    case SettingKind::kFadeRate: return "settings.fadeRate";
    case SettingKind::kExtendedFadeTime: return "settings.extendedFadeTime";
    case SettingKind::kScene: return "scenes." + std::to_string(key.scene);
  }
  return "settings";
}

namespace {

template <class Values>
auto& FieldOf(Values& values, SettingKey key) {
  switch (key.kind) {
    case SettingKind::kMaxLevel: return values.maxLevel;
    case SettingKind::kMinLevel: return values.minLevel;
    case SettingKind::kPowerOnLevel: return values.powerOnLevel;
    case SettingKind::kSystemFailureLevel: return values.systemFailureLevel;
    case SettingKind::kFadeTime: return values.fadeTime;
    case SettingKind::kFadeRate: return values.fadeRate;
    case SettingKind::kExtendedFadeTime: return values.extendedFadeTime;
    case SettingKind::kScene: return values.scenes[key.scene % kSceneCount];
  }
  return values.maxLevel;
}

}  // namespace

Reading<std::uint8_t>& SettingOf(GearSettings& values, SettingKey key) { return FieldOf(values, key); }
const Reading<std::uint8_t>& SettingOf(const GearSettings& values, SettingKey key) { return FieldOf(values, key); }
Wanted<std::uint8_t>& SettingOf(GearSettingsWanted& wanted, SettingKey key) { return FieldOf(wanted, key); }
const Wanted<std::uint8_t>& SettingOf(const GearSettingsWanted& wanted, SettingKey key) {
  return FieldOf(wanted, key);
}

std::uint8_t SettingByte(const Reading<std::uint8_t>& setting) {
  return setting.IsNotSet() ? kSceneNotSet : setting.value();
}
std::uint8_t SettingByte(const Wanted<std::uint8_t>& setting) {
  return setting.IsNotSet() ? kSceneNotSet : setting.value();
}

UnreadFields UnreadSettings(const GearSettings& values) {
  UnreadFields unread;
  for (const SettingKey& key : AllSettingKeys()) NoteUnread(unread, SettingField(key), SettingOf(values, key));
  return unread;
}

GearSettingsWanted WantedFrom(const GearSettings& values) {
  GearSettingsWanted wanted;
  for (const SettingKey& key : AllSettingKeys()) SettingOf(wanted, key) = WantedFrom(SettingOf(values, key));
  return wanted;
}

namespace {

SettingsReadResult ReadSettings(const DaliBusAddress& bus, std::uint8_t shortAddress, bool physicalMinimum,
                                const WorkControl& control) {
  SettingsReadResult result;
  Session session(bus, control, result);
  if (shortAddress > kLastShortAddress) {
    session.Refuse(L"short address " + Number(shortAddress) + L" is out of range (0 to 63)");
    return result;
  }
  if (physicalMinimum) {
    const auto physical = session.Query(shortAddress, kQueryPhysicalMinimum);
    if (!OneGearAnswered(session, physical, shortAddress)) return result;
    if (const auto minimum = work::CleanAnswer(physical)) {
      result.physicalMinimum = *minimum;
    } else {
      result.physicalMinimum = Reading<std::uint8_t>::NotRead(
          physical->outcome == FrameOutcome::kCollided ? kUnreadGarbled : kUnreadNoAnswer);
    }
  }
  SettingReader reader(session, shortAddress);
  const std::vector<SettingKey> keys = AllSettingKeys();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const auto reading = reader.Read(keys[i]);
    if (reading.stopped) return result;
    if (i == 0 && !physicalMinimum) {
      // The max level is always answered: its query shows one gear is
      // there. When all its answers were lost or garbled, presence is asked
      // before the gear is taken for gone or for several.
      FrameResult first;
      first.outcome = reader.LastOutcome();
      if (first.outcome != FrameOutcome::kAnswer) {
        const auto presence = work::AskPresence(session, shortAddress);
        if (!presence) return result;
        if (*presence == work::Presence::kOne) first.outcome = FrameOutcome::kAnswer;
        if (*presence == work::Presence::kSeveral) first.outcome = FrameOutcome::kCollided;
      }
      if (!OneGearAnswered(session, first, shortAddress)) return result;
    }
    SettingOf(result.values, keys[i]) = reading.value;
    session.Tell(WorkPhase::kReading, static_cast<unsigned>(i + 1), static_cast<unsigned>(keys.size()));
  }
  return result;
}

}  // namespace

SettingsReadResult ReadGearSettings(const DaliBusAddress& bus, std::uint8_t shortAddress, const WorkControl& control) {
  return ReadSettings(bus, shortAddress, true, control);
}

SettingsReadResult ReadGearSettingsOnly(const DaliBusAddress& bus, std::uint8_t shortAddress,
                                        const WorkControl& control) {
  return ReadSettings(bus, shortAddress, false, control);
}

SettingsWriteResult WriteGearSettings(const DaliBusAddress& bus, std::uint8_t shortAddress,
                                      const GearSettingsWanted& wanted, const WorkControl& control) {
  SettingsWriteResult result;
  Session session(bus, control, result);
  if (shortAddress > kLastShortAddress) {
    session.Refuse(L"short address " + Number(shortAddress) + L" is out of range (0 to 63)");
    return result;
  }
  std::vector<SettingKey> keys;
  for (const SettingKey& key : AllSettingKeys()) {
    if (SettingOf(wanted, key).Asks()) keys.push_back(key);
  }
  if (keys.empty()) return result;
  SettingReader reader(session, shortAddress);
  // Read what is asked for first; the first answer shows that one gear is
  // there (gear of the first edition do not answer about the extended fade
  // time, so its silence proves nothing).
  GearSettings before;
  for (const SettingKey& key : keys) {
    const auto reading = reader.Read(key);
    if (reading.stopped) return result;
    if (key == keys.front() && key.kind != SettingKind::kExtendedFadeTime) {
      FrameResult first;
      first.outcome = reader.LastOutcome();
      if (!OneGearAnswered(session, first, shortAddress)) return result;
    }
    SettingOf(before, key) = reading.value;
  }
  // A new maximum below the present minimum needs the minimum lowered
  // first; otherwise the maximum goes first, so a new minimum above the
  // present maximum fits under it.
  if (wanted.maxLevel.HasValue() && wanted.minLevel.HasValue() && before.minLevel.HasValue() &&
      wanted.maxLevel.value() < before.minLevel.value()) {
    const auto max = std::find(keys.begin(), keys.end(), SettingKey{SettingKind::kMaxLevel});
    const auto min = std::find(keys.begin(), keys.end(), SettingKey{SettingKind::kMinLevel});
    std::iter_swap(max, min);
  }
  for (const SettingKey& key : keys) {
    SettingChange change;
    change.key = key;
    change.asked = SettingOf(wanted, key);
    change.before = SettingOf(before, key);
    result.changes.push_back(change);
  }
  unsigned done = 0;
  for (SettingChange& change : result.changes) {
    if (change.asked.HeldBy(change.before)) {
      change.after = change.before;
      change.outcome = SettingOutcome::kUnchanged;
      session.Tell(WorkPhase::kConfiguring, ++done, static_cast<unsigned>(keys.size()));
      continue;
    }
    if (change.before.IsNotRead()) {
      // No answer to its query: the gear has no such setting (extended
      // fade time on gear of the first edition), or did not answer.
      change.outcome = SettingOutcome::kRefused;
      session.Tell(WorkPhase::kConfiguring, ++done, static_cast<unsigned>(keys.size()));
      continue;
    }
    const bool removeFromScene = change.key.kind == SettingKind::kScene && change.asked.IsNotSet();
    if (!removeFromScene) {
      if (!session.Send(MakeSpecialFrame(kSpecialDtr0, SettingByte(change.asked)))) break;
      ++result.writingFrames;
    }
    const std::uint8_t command = removeFromScene ? static_cast<std::uint8_t>(kCommandRemoveFromScene + change.key.scene)
                                                 : FramesOf(change.key).command;
    if (!session.SendTwice(MakeShortCommandFrame(shortAddress, command))) break;
    result.writingFrames += 2;
    reader.Forget();
    const auto after = reader.Read(change.key);
    if (after.stopped) break;
    change.after = after.value;
    if (change.asked.HeldBy(change.after)) {
      change.outcome = SettingOutcome::kWritten;
    } else if (change.after == change.before || change.after.IsNotRead()) {
      change.outcome = SettingOutcome::kRefused;
    } else {
      change.outcome = SettingOutcome::kClipped;
    }
    session.Tell(WorkPhase::kConfiguring, ++done, static_cast<unsigned>(keys.size()));
  }
  if (session.Stopped()) return result;
  std::wstring problems;
  for (const SettingChange& change : result.changes) {
    if (change.outcome != SettingOutcome::kClipped && change.outcome != SettingOutcome::kRefused) continue;
    problems += (problems.empty() ? L"" : L"; ") + SettingName(change.key) + L" " + Number(SettingByte(change.asked)) + L": " +
                DescribeSettingChange(change);
  }
  if (!problems.empty()) session.Unverified(L"the gear at short address " + Number(shortAddress) + L" did not take every value: " + problems);
  return result;
}

std::wstring DescribeSettingChange(const SettingChange& change) {
  switch (change.outcome) {
    case SettingOutcome::kUnchanged: return L"unchanged";
    case SettingOutcome::kWritten: return L"written";
    case SettingOutcome::kClipped: return L"clipped to " + Number(change.after.IsRead() ? SettingByte(change.after) : 0);
    case SettingOutcome::kRefused:
      return change.before.IsRead() ? L"refused (kept " + Number(SettingByte(change.before)) + L")"
                           : L"not written: its value could not be read (or the gear does not have it)";
    case SettingOutcome::kNotDone: return L"not done";
  }
  return L"not done";
}

}  // namespace quendal
