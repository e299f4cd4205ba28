// The installation file: what was commissioned, to compare a floor with,
// restore it from and replace a driver from. One JSON file per
// installation, written by `quendal-cli save`, documented in docs/keeping.md
// ("The installation file"):
//
//   {
//     "format": "quendal-installation",
//     "version": "1.0",                      // major.minor
//     "buses": [
//       { "bridge": "SIM00001", "chip": "0x20",   // serial, 7-bit address
//         "gear": [
//           { "shortAddress": 0,
//             "label": "room 1.02, door",       // kept only here
//             "randomAddress": "0x12AB34",      // as read; never identity
//             "deviceTypes": [6, 8], "version": "2.0",
//             "identity": { "edition": 2, "gtin": 4012345000017,
//                           "identificationNumber": "0x0000000000000401",
//                           "firmwareVersion": "2.1", "hardwareVersion": "3.0" },
//             "settings": { "maxLevel": 254, "minLevel": 20, "powerOnLevel": 254,
//                           "systemFailureLevel": 254, "fadeTime": 0, "fadeRate": 7,
//                           "extendedFadeTime": 0 },
//             "scenes": { "0": 254, "1": 64,      // absent: not part of the scene
//                         "2": { "unknown": "no answer" } },   // not read, and why
//             "groups": [0, 2],
//             "colours": {                          // device type 8, every colour type
//               "types": { "xy": true, "colourTemperature": true, "primaries": 0, "rgbwafChannels": 0 },
//               "physicalCoolest": 153, "physicalWarmest": 370,   // Tc's limits, mirek
//               "coolest": 153, "warmest": 370,
//               "powerOn": { "tc": 250 },             // absent: no colour stored
//               "systemFailure": { "xy": [20000, 21000] },        // 1/65536
//               "scenes": { "0": { "primary": [100, 200, 300] },  // one level a primary
//                           "1": { "rgbwaf": [254, 0, 0], "control": 0 } } },  // a level a channel
//             "luminaire": {                        // bank 1's writable fields, by the layout's names
//               "luminaire GTIN": 4012345000017, "luminaire identification number": "0x0000000000000401",
//               "nominal input power": null,         // read as not set (MASK: "value unknown")
//               "luminaire identification": "corridor 2, east" } } ] } ] }
//
// Files of version 1.0 held the colour temperature alone, and are still read:
//             "colour": { "physicalCoolest": 153, "physicalWarmest": 370,   // mirek
//                         "coolest": 153, "warmest": 370, "powerOn": 250,
//                         "systemFailure": 370, "scenes": { "0": 200 } }
// A save writes "colours" instead; a gear holds one or the other.
//
// Any field read from the gear may be written { "unknown": "why" } instead
// of its value: the save could not read it. Such a field is never taken for
// "not set", compared or restored. A bank 1 field that is absent was not
// kept (a file written by hand): it is left alone.
//
// A reader of version 1.x reads every 1.x file: fields it does not know in
// a file of a newer minor version are kept and written back unchanged; in a
// file of its own minor version they are mistakes and refused. A file of
// another major version is refused.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "gear_colour.h"
#include "gear_settings.h"
#include "memory_bank.h"
#include "reading.h"

namespace quendal {

inline constexpr const char* kInstallationFormat = "quendal-installation";
inline constexpr unsigned kInstallationMajorVersion = 1;
inline constexpr unsigned kInstallationMinorVersion = 1;  // 1.1: "colours", "luminaire", identity's "lastBank"

// Every colour a gear of device type 8 holds, of any colour type, as the
// file keeps it: not read ({ "unknown": why }; also named in the gear's
// `unread`), or not set where the file leaves it out (no colour stored; no
// limits for a gear without Tc; types the file does not tell). Made empty,
// it holds nothing.
struct GearColours {
  Reading<ColourFeatures> types = Reading<ColourFeatures>::NotSet();
  // Tc's limits in mirek.
  Reading<std::uint16_t> physicalCoolest = Reading<std::uint16_t>::NotSet();
  Reading<std::uint16_t> physicalWarmest = Reading<std::uint16_t>::NotSet();
  Reading<std::uint16_t> coolest = Reading<std::uint16_t>::NotSet();
  Reading<std::uint16_t> warmest = Reading<std::uint16_t>::NotSet();
  Reading<Colour> powerOn = Reading<Colour>::NotSet();
  Reading<Colour> systemFailure = Reading<Colour>::NotSet();
  std::array<Reading<Colour>, kSceneCount> scenes = NoColours();
  friend bool operator==(const GearColours&, const GearColours&) = default;

 private:
  static std::array<Reading<Colour>, kSceneCount> NoColours() {
    std::array<Reading<Colour>, kSceneCount> none;
    none.fill(Reading<Colour>::NotSet());
    return none;
  }
};

// Bank 1's colour temperature when device type 8 sets it (two below MASK).
inline constexpr std::uint64_t kColourTemperatureSetByColourControl = 0xFFFE;

// What one writable field of bank 1 holds.
struct LuminaireContent {
  std::uint64_t raw = 0;  // numbers, before their factor
  std::string text;       // text fields
  friend bool operator==(const LuminaireContent&, const LuminaireContent&) = default;
};

// One writable field of bank 1: read, read as MASK ("value unknown": not
// set), or not read with why.
struct LuminaireValue {
  std::string name;  // the layout's: "luminaire identification"
  Reading<LuminaireContent> reading;
  friend bool operator==(const LuminaireValue&, const LuminaireValue&) = default;
};

struct InstalledGear {
  std::uint8_t shortAddress = 0;
  std::string label;  // UTF-8
  // What the save read, or not read with why; a field the file does not
  // hold reads as not asked (NotAsked()): left alone, never compared.
  Reading<std::uint32_t> randomAddress;
  Reading<std::vector<std::uint8_t>> deviceTypes;
  Reading<std::uint8_t> version;  // the version number byte
  Reading<GearIdentity> identity;  // memory bank 0, read in full and confirmed
  // Scenes included. A setting the file does not hold reads as not asked
  // (NotAsked()): left alone, never compared.
  GearSettings settings;
  Reading<std::uint16_t> groups;
  std::optional<ColourSettings> colour;  // a file of version 1.0: device type 8 gear with colour temperature
  std::optional<GearColours> colours;    // device type 8 gear, every colour type
  // Bank 1's writable fields in the layout's order, each that the save
  // asked for (those not read with why); none: the gear has no bank 1, the
  // bank was not read, or the file does not say.
  std::optional<std::vector<LuminaireValue>> luminaire;
  // Fields the save could not read that are not readings of their own, by
  // their names in the file ("colour.powerOn", "colours.scenes.3",
  // "colours", "luminaire"); each is none above. Bank 1's fields not read
  // are kept in
  // `luminaire`. UnreadOf lists every field not read.
  UnreadFields unread;
  // Fields of a newer minor version, kept as they were (nested objects'
  // fields under the object's name).
  nlohmann::ordered_json unknown = nlohmann::ordered_json::object();
};

// Every field of `gear` not read, with why: its readings first (random
// address, device types, version, identity, settings, scenes, groups), then
// `unread`, then bank 1's fields as "luminaire.<name>".
UnreadFields UnreadOf(const InstalledGear& gear);
// Whether the gear's device types were read and name `type`.
bool HasDeviceType(const InstalledGear& gear, std::uint8_t type);

struct InstalledBus {
  std::string bridge;  // the bridge's serial
  std::uint8_t chip = 0;  // 7-bit I2C address
  std::vector<InstalledGear> gear;  // by short address
  nlohmann::ordered_json unknown = nlohmann::ordered_json::object();
};

struct InstallationFile {
  unsigned major = kInstallationMajorVersion;
  unsigned minor = kInstallationMinorVersion;
  std::vector<InstalledBus> buses;
  nlohmann::ordered_json unknown = nlohmann::ordered_json::object();
  // The bus of that bridge and chip, or null.
  InstalledBus* Find(const std::string& bridge, std::uint8_t chip);
};

struct InstallationFileRead {
  std::optional<InstallationFile> file;
  // Empty on success; otherwise one line naming the file, the place and the
  // field: "floor.json: buses[0].gear[3].settings.maxLevel: 300 is out of
  // range (1 to 254)".
  std::string error;
};

// `source` names the text in errors (the file's path).
InstallationFileRead ParseInstallationFile(const std::string& text, const std::string& source);
InstallationFileRead ReadInstallationFile(const std::filesystem::path& path);
bool InstallationFileExists(const std::filesystem::path& path);

nlohmann::ordered_json InstallationFileJson(const InstallationFile& file);
// Writes the file atomically: the whole text into a temporary file beside
// it, flushed, then renamed over `path`; a crash or a full disk leaves the
// old file or the new one, never a part. "" or what went wrong, in words.
std::string WriteInstallationFile(const std::filesystem::path& path, const InstallationFile& file);
// The same for any text that replaces a file whole (a report, a run file):
// a temporary file beside `path` (`path` + ".tmp"), flushed to the disk,
// renamed over `path`. "" or what went wrong, in words.
std::string WriteFileWhole(const std::filesystem::path& path, const std::string& text);

}  // namespace quendal
