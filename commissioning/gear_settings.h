// The settings of one control gear (IEC 62386-102): maximum, minimum,
// power-on and system-failure level, fade time and rate, extended fade time
// where the gear has it, and the 16 scene levels. Read with the gear's
// queries; written with DTR0 and the configuration command sent twice, each
// verified by reading it back.
//
// Both functions follow the rules of commissioning.h: they block, report
// progress (phase kReading or kConfiguring, done and total in settings),
// stop between frames on cancel, and tell in their result what the gear
// hold. They use no special command but DTR0, so no TERMINATE is needed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commissioning.h"
#include "reading.h"
#include "settings_frames.h"

namespace quendal {

// "Not part of the scene" as a scene level.
inline constexpr std::uint8_t kSceneNotSet = 0xFF;

// What a gear is set to. Read: each as the gear answered, none where it gave
// no clean answer (extendedFadeTime: also where the gear does not have it).
// Asked for: none leaves the setting as it is.
struct GearSettingValues {
  std::optional<std::uint8_t> maxLevel;
  std::optional<std::uint8_t> minLevel;
  std::optional<std::uint8_t> powerOnLevel;        // 255 (MASK): the last level before power went
  std::optional<std::uint8_t> systemFailureLevel;  // 255 (MASK): no change
  std::optional<std::uint8_t> fadeTime;            // 0 to 15
  std::optional<std::uint8_t> fadeRate;            // 1 to 15
  std::optional<std::uint8_t> extendedFadeTime;    // multiplier << 4 | base
  std::array<std::optional<std::uint8_t>, kSceneCount> scenes;  // kSceneNotSet: not part of the scene
  friend bool operator==(const GearSettingValues&, const GearSettingValues&) = default;
};

// One setting: which, and for a scene its number.
enum class SettingKind {
  kMaxLevel,
  kMinLevel,
  kPowerOnLevel,
  kSystemFailureLevel,
  kFadeTime,
  kFadeRate,
  kExtendedFadeTime,
  kScene,
};
struct SettingKey {
  SettingKind kind = SettingKind::kMaxLevel;
  unsigned scene = 0;  // kScene only
  friend bool operator==(const SettingKey&, const SettingKey&) = default;
};
// Every setting, in the order they are written: the levels, the fades, the scenes.
std::vector<SettingKey> AllSettingKeys();
// "max level", "scene 3", ... ; and the field of `values` it names.
std::wstring SettingName(SettingKey key);
// The installation file's name of it: "settings.maxLevel", "scenes.3".
std::string SettingField(SettingKey key);
std::optional<std::uint8_t>& SettingOf(GearSettingValues& values, SettingKey key);
const std::optional<std::uint8_t>& SettingOf(const GearSettingValues& values, SettingKey key);

struct SettingsReadResult : WorkReport {
  GearSettingValues values;  // none: not read (named in `unread`)
  UnreadFields unread;
  std::optional<std::uint8_t> physicalMinimum;
};

// Reads every setting and the physical minimum of the gear at
// `shortAddress`. kRefused when no gear, or several, answer there.
SettingsReadResult ReadGearSettings(const DaliBusAddress& bus, std::uint8_t shortAddress,
                                    const WorkControl& control = {});
// The same without the physical minimum (one frame less), for reading a
// whole floor.
SettingsReadResult ReadGearSettingsOnly(const DaliBusAddress& bus, std::uint8_t shortAddress,
                                        const WorkControl& control = {});

enum class SettingOutcome {
  kUnchanged,  // the gear held the value already: nothing was written
  kWritten,    // written and read back as asked
  kClipped,    // written, but the gear holds another value (held within its limits)
  kRefused,    // the gear did not take it (kept its value, or does not have the setting)
  kNotDone,    // not reached: the work stopped before (cancel, link failure)
};
struct SettingChange {
  SettingKey key;
  std::uint8_t asked = 0;
  std::optional<std::uint8_t> before;  // as read before writing
  std::optional<std::uint8_t> after;   // as read back (before, for kUnchanged)
  SettingOutcome outcome = SettingOutcome::kNotDone;
};

struct SettingsWriteResult : WorkReport {
  // One per setting asked for, in the order written.
  std::vector<SettingChange> changes;
  // Configuration frames sent (each pair counts as two), and DTR0 frames.
  unsigned writingFrames = 0;
};

// Writes the settings `wanted` gives to the gear at `shortAddress`: each is
// read first, and only those that differ are written (DTR0 = value, then the
// configuration command twice; REMOVE FROM SCENE twice for kSceneNotSet) and
// read back. Maximum and minimum are written in the order that lets both be
// taken. kUnverified when a value was clipped or refused (the message names
// each), kRefused when no single gear answers at the address.
SettingsWriteResult WriteGearSettings(const DaliBusAddress& bus, std::uint8_t shortAddress,
                                      const GearSettingValues& wanted, const WorkControl& control = {});

// "written", "unchanged", "clipped to 20", "refused", "not done".
std::wstring DescribeSettingChange(const SettingChange& change);

}  // namespace quendal
