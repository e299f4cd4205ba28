/*
 * Holds the fixed table of device type 8's frames and answers lookups in it. Callers either walk
 * the whole table through a span or ask for one opcode and get a copy of its row. Nothing here
 * sends a frame: a row only says what kind it is and whether it must go out twice, and the sender
 * has to act on that.
 */
#include "colour_frames.h"

#include <algorithm>
#include <array>

namespace quendal {
namespace {

using enum ColourFrameKind;
// Names for the last column; in the rows below, the configuration frames carry kTwice and the
// control and query frames kOnce.
constexpr bool kTwice = true;
constexpr bool kOnce = false;

// The size must match the rows: a larger number would still compile and leave empty rows with
// opcode 0, which a search for 0 would then find.
constexpr std::array<ColourFrame, 28> kFrames{{
    {"SET TEMPORARY X-COORDINATE", kColourSetTemporaryX, kControl, kOnce},
    {"SET TEMPORARY Y-COORDINATE", kColourSetTemporaryY, kControl, kOnce},
    {"ACTIVATE", kColourActivate, kControl, kOnce},
    {"X-COORDINATE STEP UP", kColourXStepUp, kControl, kOnce},
    {"X-COORDINATE STEP DOWN", kColourXStepDown, kControl, kOnce},
    {"Y-COORDINATE STEP UP", kColourYStepUp, kControl, kOnce},
    {"Y-COORDINATE STEP DOWN", kColourYStepDown, kControl, kOnce},
    {"SET TEMPORARY COLOUR TEMPERATURE Tc", kColourSetTemporaryColourTemperature, kControl, kOnce},
    {"COLOUR TEMPERATURE Tc STEP COOLER", kColourTemperatureStepCooler, kControl, kOnce},
    {"COLOUR TEMPERATURE Tc STEP WARMER", kColourTemperatureStepWarmer, kControl, kOnce},
    {"SET TEMPORARY PRIMARY N DIMLEVEL", kColourSetTemporaryPrimaryLevel, kControl, kOnce},
    {"SET TEMPORARY RGB DIMLEVEL", kColourSetTemporaryRgbLevel, kControl, kOnce},
    {"SET TEMPORARY WAF DIMLEVEL", kColourSetTemporaryWafLevel, kControl, kOnce},
    {"SET TEMPORARY RGBWAF CONTROL", kColourSetTemporaryRgbwafControl, kControl, kOnce},
    {"COPY REPORT TO TEMPORARY", kColourCopyReportToTemporary, kControl, kOnce},
    {"STORE TY PRIMARY N", kColourStoreTyPrimary, kConfiguration, kTwice},
    {"STORE XY-COORDINATE PRIMARY N", kColourStoreXyPrimary, kConfiguration, kTwice},
    {"STORE COLOUR TEMPERATURE Tc LIMIT", kColourStoreColourTemperatureLimit, kConfiguration, kTwice},
    {"STORE GEAR FEATURES/STATUS", kColourStoreGearFeatures, kConfiguration, kTwice},
    {"ASSIGN COLOUR TO LINKED CHANNEL", kColourAssignColourToLinkedChannel, kConfiguration, kTwice},
    // Sources disagree; a gear that wants it once ignores a second frame.
    {"START AUTO CALIBRATION", kColourStartAutoCalibration, kConfiguration, kTwice},
    {"QUERY GEAR FEATURES/STATUS", kColourQueryGearFeatures, kQuery, kOnce},
    {"QUERY COLOUR STATUS", kColourQueryColourStatus, kQuery, kOnce},
    {"QUERY COLOUR TYPE FEATURES", kColourQueryColourTypeFeatures, kQuery, kOnce},
    {"QUERY COLOUR VALUE", kColourQueryColourValue, kQuery, kOnce},
    {"QUERY RGBWAF CONTROL", kColourQueryRgbwafControl, kQuery, kOnce},
    {"QUERY ASSIGNED COLOUR", kColourQueryAssignedColour, kQuery, kOnce},
    {"QUERY EXTENDED VERSION NUMBER", kColourQueryExtendedVersionNumber, kQuery, kOnce},
}};

}  // namespace

// The span points into the constant table, so it stays valid for the whole run and callers own
// nothing.
std::span<const ColourFrame> ColourFrames() { return kFrames; }

std::optional<ColourFrame> FindColourFrame(std::uint8_t opcode) {
  // Linear search by opcode: 0xF0 stops at STORE TY PRIMARY N, while 0xEF matches no row and
  // reaches end(), which must not be dereferenced.
  const auto it = std::find_if(kFrames.begin(), kFrames.end(), [&](const ColourFrame& f) { return f.opcode == opcode; });
  if (it == kFrames.end()) return std::nullopt;
  return *it;
}

}  // namespace quendal
