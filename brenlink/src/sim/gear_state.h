// A gear's settings as JSON, both ways, and the state file that keeps the
// gear of the virtual installation between runs.
//
// The state file (named by BRENLINK_SIM_STATE) is an installation file of
// the same format, written from the gear as they are when the bridges are
// closed: the bridges with their models and serials, the chips with their
// addresses, every gear with all it holds (no fault switches of the bus; an
// emergency gear keeps its worn battery or broken lamp; the memory banks
// keep what was written and the D4i counters what they counted, with bank 1
// and 207 as plain banks of the bytes they hold). When it exists
// at the next start, its gear take the place of the gear the installation
// file describes, chip by chip; so a user may also edit it (unplug a gear,
// put a new one in its place) between two runs.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "control_gear.h"
#include "installation.h"

namespace brenlink {

// The gear fields of gear_settings.h in an installation file:
//   "extendedFadeTime": 0 to 0x4F (multiplier << 4 | base)
//   "identity": {"gtin": N, "firmwareVersion": [major, minor],
//                "identificationNumber": N, "hardwareVersion": [major, minor],
//                "lastMemoryLocation": N}
//   "colourTemperature": {"physicalCoolest": mirek, "physicalWarmest": mirek,
//                "coolest", "warmest", "actual", "powerOn", "systemFailure",
//                "scenes": {"0": mirek, ...}}  (device type 8 gear only)
//   "colour": {"types": ["xy", "tc", "primaryN", "rgbwaf"],
//                "primaries": [{"x": N, "y": N, "ty": N}, ...] (up to 6; x, y in
//                1/65536, TY in 0.5 lm), "rgbwafChannels": 1 to 6,
//                "assignedColours": [code, ...], "automaticActivation": bool,
//                "sendTwice", "actual", "powerOn", "systemFailure",
//                "scenes": {"0": colour, ...}}  (device type 8 gear only;
//                without it, "colourTemperature" makes a gear of Tc alone)
//     a colour: {"xy": [x, y]}, {"tc": mirek}, {"primaryN": [level, ...]}
//                or {"rgbwaf": [red, green, blue, white, amber, free], "control": byte}
inline constexpr const char* kGearExtraFields[] = {"extendedFadeTime", "identity", "colourTemperature", "colour"};

struct GearFieldError {
  std::string where;
  std::string what;
};
// Reads those fields of `object` into `gear`; the first error, or none.
std::optional<GearFieldError> ReadGearExtras(const nlohmann::json& object, const std::string& where,
                                             GearSettings& gear);

// Everything a gear holds, as an installation file's gear object.
nlohmann::json GearToJson(const GearSettings& gear);

// The gear of every chip, by bridge and chip, in the installation's order.
using InstalledGear = std::vector<std::vector<std::vector<GearSettings>>>;

// Puts the gear of the state file at `path` in place of those `description`
// holds. "" when applied or when there is no such file; otherwise what is
// wrong, and `description` is left as it was.
std::string ApplyStateFile(const std::filesystem::path& path, InstallationDescription& description);

// Writes the state file: to a temporary file beside it, then renamed over
// it, so a crash leaves the old state or the new, never half of one. "" or
// what went wrong.
std::string WriteStateFile(const std::filesystem::path& path, const InstallationDescription& description,
                           const InstalledGear& gear);

}  // namespace brenlink
