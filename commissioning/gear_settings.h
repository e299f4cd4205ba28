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

// "Not part of the scene" as a scene level on the bus.
inline constexpr std::uint8_t kSceneNotSet = 0xFF;

// What a gear is set to, as read: each as the gear answered, or not read
// with why (extendedFadeTime: also where the gear does not have it). A scene
// the gear is not part of (its level MASK) reads as not set.
struct GearSettings {
  Reading<std::uint8_t> maxLevel;
  Reading<std::uint8_t> minLevel;
  Reading<std::uint8_t> powerOnLevel;        // 255 (MASK): the last level before power went
  Reading<std::uint8_t> systemFailureLevel;  // 255 (MASK): no change
  Reading<std::uint8_t> fadeTime;            // 0 to 15
  Reading<std::uint8_t> fadeRate;            // 1 to 15
  Reading<std::uint8_t> extendedFadeTime;    // multiplier << 4 | base
  std::array<Reading<std::uint8_t>, kSceneCount> scenes;
  friend bool operator==(const GearSettings&, const GearSettings&) = default;
};

// What a write asks a gear to be set to: each setting left alone, or set to
// a value; a scene also to not set (REMOVE FROM SCENE).
struct GearSettingsWanted {
  Wanted<std::uint8_t> maxLevel;
  Wanted<std::uint8_t> minLevel;
  Wanted<std::uint8_t> powerOnLevel;
  Wanted<std::uint8_t> systemFailureLevel;
  Wanted<std::uint8_t> fadeTime;
  Wanted<std::uint8_t> fadeRate;
  Wanted<std::uint8_t> extendedFadeTime;
  std::array<Wanted<std::uint8_t>, kSceneCount> scenes;
  friend bool operator==(const GearSettingsWanted&, const GearSettingsWanted&) = default;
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
Reading<std::uint8_t>& SettingOf(GearSettings& values, SettingKey key);
const Reading<std::uint8_t>& SettingOf(const GearSettings& values, SettingKey key);
Wanted<std::uint8_t>& SettingOf(GearSettingsWanted& wanted, SettingKey key);
const Wanted<std::uint8_t>& SettingOf(const GearSettingsWanted& wanted, SettingKey key);
// A setting's byte as its query answers it, a scene not set as MASK
// (kSceneNotSet); only for a reading read or a request that asks.
std::uint8_t SettingByte(const Reading<std::uint8_t>& setting);
std::uint8_t SettingByte(const Wanted<std::uint8_t>& setting);
// The settings of `values` not read, by their file names, with why, in the
// order of AllSettingKeys().
UnreadFields UnreadSettings(const GearSettings& values);
// The request that sets a gear to what `values` holds; what was not read is
// left alone.
GearSettingsWanted WantedFrom(const GearSettings& values);

struct SettingsReadResult : WorkReport {
  GearSettings values;
  Reading<std::uint8_t> physicalMinimum;  // ReadGearSettings only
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
  Wanted<std::uint8_t> asked;     // a value, or not set (a scene)
  Reading<std::uint8_t> before;   // as read before writing
  Reading<std::uint8_t> after;    // as read back (before, for kUnchanged)
  SettingOutcome outcome = SettingOutcome::kNotDone;
};

struct SettingsWriteResult : WorkReport {
  // One per setting asked for, in the order written.
  std::vector<SettingChange> changes;
  // Configuration frames sent (each pair counts as two), and DTR0 frames.
  unsigned writingFrames = 0;
};

// Writes the settings `wanted` asks for to the gear at `shortAddress`: each
// is read first, and only those that differ are written (DTR0 = value, then
// the configuration command twice; REMOVE FROM SCENE twice for a scene asked
// to be not set) and
// read back. Maximum and minimum are written in the order that lets both be
// taken. kUnverified when a value was clipped or refused (the message names
// each), kRefused when no single gear answers at the address.
SettingsWriteResult WriteGearSettings(const DaliBusAddress& bus, std::uint8_t shortAddress,
                                      const GearSettingsWanted& wanted, const WorkControl& control = {});

// "written", "unchanged", "clipped to 20", "refused", "not done".
std::wstring DescribeSettingChange(const SettingChange& change);

}  // namespace quendal
