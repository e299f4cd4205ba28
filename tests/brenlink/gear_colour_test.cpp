// Colour gear of every colour type (xy, Tc, primary N, RGBWAF), frame by
// frame with the standard's raw numbers: the temporary colour and ACTIVATE,
// QUERY COLOUR VALUE's selectors, features and status, the colours stored
// with levels and reported after their queries; and their JSON.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "control_gear.h"
#include "gear_state.h"
#include "installation.h"

namespace brenlink {
namespace {

constexpr std::uint8_t kShort5 = 0x0B;  // short address 5, command
constexpr std::uint8_t kDtr0 = 0xA3, kDtr1 = 0xC3, kDtr2 = 0xC5, kEnable = 0xC1;
constexpr unsigned kMask = 0xFFFF;

struct Bus {
  ControlGear gear;
  Microseconds now = 1000;
  explicit Bus(const GearSettings& settings) : gear(settings) {}
  std::optional<std::uint8_t> Send(std::uint8_t address, std::uint8_t data) {
    now += 25000;
    return gear.Receive(address, data, now);
  }
  std::optional<std::uint8_t> Ask(std::uint8_t opcode) { return Send(kShort5, opcode); }
  // ENABLE DEVICE TYPE 8, then the command (twice: ENABLE once, then the pair).
  std::optional<std::uint8_t> Colour(std::uint8_t opcode, bool twice = false) {
    Send(kEnable, 8);
    const auto answer = Ask(opcode);
    return twice ? Ask(opcode) : answer;
  }
  void Value16(std::uint16_t value) {
    Send(kDtr1, static_cast<std::uint8_t>(value >> 8));
    Send(kDtr0, static_cast<std::uint8_t>(value & 0xFF));
  }
  // QUERY COLOUR VALUE: the answer high, DTR0 low.
  std::optional<unsigned> Value(std::uint8_t which) {
    Send(kDtr0, which);
    const auto high = Colour(0xFA);
    const auto low = Ask(0x98);
    if (!high || !low) return std::nullopt;
    return unsigned{*high} << 8 | *low;
  }
  // An 8-bit value: the answer alone.
  std::optional<unsigned> Value8(std::uint8_t which) {
    Send(kDtr0, which);
    const auto answer = Colour(0xFA);
    if (!answer) return std::nullopt;
    return *answer;
  }
};

GearSettings ColourGear(const ColourTemperature& colour) {
  GearSettings settings;
  settings.shortAddress = 5;
  settings.deviceTypes = {6, 8};
  settings.extras.colour = colour;
  return settings;
}

ColourTemperature XyGear() {
  ColourTemperature colour;
  colour.tc = false;
  colour.xy = true;
  return colour;
}

ColourTemperature PrimaryGear() {
  ColourTemperature colour;
  colour.tc = false;
  colour.xy = true;
  colour.primaries = {{45000, 20000, 1000}, {19000, 46000, 3000}, {10000, 5000, 500}};
  return colour;
}

ColourTemperature RgbwGear() {
  ColourTemperature colour;
  colour.tc = false;
  colour.rgbwafChannels = 4;
  return colour;
}

TEST(ColourGear, FeaturesCountPrimariesAndChannels) {
  ColourTemperature all = PrimaryGear();
  all.tc = true;
  all.primaries.resize(6);
  all.rgbwafChannels = 6;
  const struct {
    const char* name;
    ColourTemperature gear;
    unsigned features;
  } cases[] = {{"Tc", ColourTemperature{}, 0x02},
               {"xy", XyGear(), 0x01},
               {"xy, 3 primaries", PrimaryGear(), 0x0D},
               {"4 channels", RgbwGear(), 0x80},
               {"everything", all, 0xDB}};
  for (const auto& c : cases) {
    Bus bus(ColourGear(c.gear));
    EXPECT_EQ(bus.Colour(0xF9), c.features) << c.name;
    EXPECT_EQ(bus.Colour(0xFF), 2) << c.name;  // QUERY EXTENDED VERSION NUMBER
  }
}

TEST(ColourGear, XyIsTemporaryUntilActivatedAndStepsByItsOwnRules) {
  Bus bus(ColourGear(XyGear()));
  const unsigned x0 = *bus.Value(0), y0 = *bus.Value(1);
  EXPECT_NE(x0, kMask);
  EXPECT_EQ(bus.Colour(0xF8), 0x10);  // xy active
  bus.Value16(30000);
  bus.Colour(0xE0);
  bus.Value16(32000);
  bus.Colour(0xE1);
  EXPECT_EQ(bus.Value(192), 30000u);
  EXPECT_EQ(bus.Value(193), 32000u);
  EXPECT_EQ(bus.Value8(208), 0x10u);  // the temporary colour is of type xy
  EXPECT_EQ(bus.Value(0), x0) << "not yet activated";
  bus.Colour(0xE2);
  EXPECT_EQ(bus.Value(0), 30000u);
  EXPECT_EQ(bus.Value(1), 32000u);
  EXPECT_EQ(bus.Value(192), kMask) << "ACTIVATE uses the temporary colour up";
  EXPECT_EQ(bus.Value8(208), 0xFFu);
  EXPECT_EQ(bus.Value(2), kMask) << "no Tc on an xy gear";
  EXPECT_EQ(bus.Value(129), kMask);
  // Only x given: y stays as it is.
  bus.Value16(31000);
  bus.Colour(0xE0);
  bus.Colour(0xE2);
  EXPECT_EQ(bus.Value(1), 32000u);
  bus.Colour(0xE3);  // X STEP UP
  bus.Colour(0xE6);  // Y STEP DOWN
  EXPECT_EQ(bus.Value(0), 31256u);
  EXPECT_EQ(bus.Value(1), 31744u);
  // At the top, a step stops at the largest value and says so.
  bus.Value16(0xFF00);
  bus.Colour(0xE0);
  bus.Colour(0xE2);
  bus.Colour(0xE3);
  EXPECT_EQ(bus.Value(0), 0xFFFEu);
  EXPECT_EQ(bus.Colour(0xF8), 0x11);
  (void)y0;
}

TEST(ColourGear, PrimariesAnswerTheirCoordinatesFluxAndLevels) {
  Bus bus(ColourGear(PrimaryGear()));
  EXPECT_EQ(bus.Value8(82), 3u);
  EXPECT_EQ(bus.Value(64), 45000u);
  EXPECT_EQ(bus.Value(68), 46000u);  // primary 1's y
  EXPECT_EQ(bus.Value(72), 500u);    // primary 2's TY
  EXPECT_EQ(bus.Value(73), kMask) << "no fourth primary";
  // Levels of primaries 0 and 2 (DTR2 chooses), activated.
  for (const auto& [primary, level] : {std::pair{0, 40000}, std::pair{2, 1234}}) {
    bus.Send(kDtr2, static_cast<std::uint8_t>(primary));
    bus.Value16(static_cast<std::uint16_t>(level));
    bus.Colour(0xEA);
  }
  EXPECT_EQ(bus.Value(195), 40000u);
  EXPECT_EQ(bus.Value8(208), 0x40u);
  bus.Colour(0xE2);
  EXPECT_EQ(bus.Value(3), 40000u);
  EXPECT_EQ(bus.Value(4), 0u);
  EXPECT_EQ(bus.Value(5), 1234u);
  EXPECT_EQ(bus.Value(6), kMask) << "primary 3 does not exist";
  EXPECT_EQ(bus.Value(0), kMask) << "xy is not the active type";
  EXPECT_EQ(bus.Colour(0xF8), 0x40);
  // STORE TY PRIMARY N and STORE XY-COORDINATE PRIMARY N only when heard twice.
  bus.Send(kDtr2, 1);
  bus.Value16(2500);
  bus.Colour(0xF0);
  EXPECT_EQ(bus.Value(69), 3000u);
  bus.Value16(2500);
  bus.Colour(0xF0, true);
  EXPECT_EQ(bus.Value(69), 2500u);
  bus.Value16(20000);
  bus.Colour(0xE0);
  bus.Value16(50000);
  bus.Colour(0xE1);
  bus.Send(kDtr2, 1);
  bus.Colour(0xF1, true);
  EXPECT_EQ(bus.Value(67), 20000u);
  EXPECT_EQ(bus.Value(68), 50000u);
}

TEST(ColourGear, RgbwafLevelsAreEightBitAndOnlyForItsChannels) {
  Bus bus(ColourGear(RgbwGear()));
  bus.Send(kDtr0, 10);
  bus.Send(kDtr1, 20);
  bus.Send(kDtr2, 30);
  bus.Colour(0xEB);  // red, green, blue
  bus.Send(kDtr0, 40);
  bus.Send(kDtr1, 50);
  bus.Send(kDtr2, 60);
  bus.Colour(0xEC);  // white, amber, freecolour
  bus.Send(kDtr0, 0x47);
  bus.Colour(0xED);  // control: colour control, channels 0, 1, 2
  EXPECT_EQ(bus.Value8(201), 10u);
  EXPECT_EQ(bus.Value8(207), 0x47u);
  EXPECT_EQ(bus.Value8(208), 0x80u);
  bus.Colour(0xE2);
  const unsigned levels[] = {10, 20, 30, 40, 0xFF, 0xFF};  // amber and free: no such channel
  for (unsigned c = 0; c < 6; ++c) EXPECT_EQ(bus.Value8(static_cast<std::uint8_t>(9 + c)), levels[c]) << c;
  EXPECT_EQ(bus.Value8(15), 0x47u);
  EXPECT_EQ(bus.Colour(0xFB), 0x47);
  EXPECT_EQ(bus.Colour(0xF8), 0x80);
  // The colour of each channel; ASSIGN COLOUR TO LINKED CHANNEL for the channels the control links.
  const auto assigned = [&](std::uint8_t channel) {
    bus.Send(kDtr0, channel);
    return bus.Colour(0xFC);
  };
  EXPECT_EQ(assigned(3), 4);  // white
  EXPECT_EQ(assigned(4), 0xFF);
  bus.Send(kDtr0, 0x08);  // channel 3 linked
  bus.Colour(0xED);
  bus.Send(kDtr0, 5);  // amber
  bus.Colour(0xF5, true);
  EXPECT_EQ(assigned(3), 5);
  EXPECT_EQ(assigned(2), 3);
  EXPECT_EQ(bus.Value8(207), 0xFFu) << "assigning uses the temporary colour up";
}

TEST(ColourGear, EachLevelStoredTakesTheTemporaryColourOfAnyType) {
  ColourTemperature all = PrimaryGear();
  all.tc = true;
  all.rgbwafChannels = 3;
  Bus bus(ColourGear(all));
  // Scene 3: xy; power on: RGB; system failure: primary 1 alone.
  bus.Value16(21000);
  bus.Colour(0xE0);
  bus.Value16(22000);
  bus.Colour(0xE1);
  bus.Send(kDtr0, 120);
  bus.Ask(0x43);
  bus.Ask(0x43);
  bus.Send(kDtr0, 200);
  bus.Send(kDtr1, 100);
  bus.Send(kDtr2, 0);
  bus.Colour(0xEB);
  bus.Send(kDtr0, 254);
  bus.Ask(0x2D);
  bus.Ask(0x2D);
  bus.Send(kDtr2, 1);
  bus.Value16(60000);
  bus.Colour(0xEA);
  bus.Send(kDtr0, 50);
  bus.Ask(0x2C);
  bus.Ask(0x2C);
  // A scene stored without a temporary colour keeps none.
  bus.Send(kDtr0, 80);
  bus.Ask(0x44);
  bus.Ask(0x44);

  EXPECT_EQ(bus.Ask(0xB3), 120);
  EXPECT_EQ(bus.Value8(240), 0x10u);
  EXPECT_EQ(bus.Value(224), 21000u);
  EXPECT_EQ(bus.Value(225), 22000u);
  EXPECT_EQ(bus.Value(226), kMask);
  EXPECT_EQ(bus.Ask(0xA3), 254);
  EXPECT_EQ(bus.Value8(240), 0x80u);
  EXPECT_EQ(bus.Value8(233), 200u);
  EXPECT_EQ(bus.Value8(234), 100u);
  EXPECT_EQ(bus.Value8(235), 0u);
  EXPECT_EQ(bus.Value(224), kMask);
  EXPECT_EQ(bus.Ask(0xA4), 50);
  EXPECT_EQ(bus.Value8(240), 0x40u);
  EXPECT_EQ(bus.Value(228), 60000u);
  EXPECT_EQ(bus.Value(227), kMask) << "primary 0 was not given";
  EXPECT_EQ(bus.Ask(0xB4), 80);
  EXPECT_EQ(bus.Value8(240), 0xFFu);
  // COPY REPORT TO TEMPORARY, then ACTIVATE: the failure colour shows.
  bus.Ask(0xA4);
  bus.Colour(0xEE);
  bus.Colour(0xE2);
  EXPECT_EQ(bus.Value(4), 60000u);
  EXPECT_EQ(bus.Colour(0xF8), 0x40);
  // QUERY ACTUAL LEVEL reports the colour now.
  bus.Ask(0xA0);
  EXPECT_EQ(bus.Value(228), 60000u);
  // REMOVE FROM SCENE takes the colour too; RESET all stored colours.
  bus.Ask(0x53);
  bus.Ask(0x53);
  bus.Ask(0xB3);
  EXPECT_EQ(bus.Value8(240), 0xFFu);
  bus.Ask(0x20);
  bus.Ask(0x20);
  bus.now += 400000;  // deaf after RESET
  bus.Ask(0xA3);
  EXPECT_EQ(bus.Value8(240), 0xFFu);
}

TEST(ColourGear, TcLimitsStayWithinThePhysicalOnesAndStepsStopAtThem) {
  ColourTemperature tc;
  tc.physicalCoolest = 150;
  tc.physicalWarmest = 400;
  Bus bus(ColourGear(tc));
  const auto store = [&](std::uint8_t limit, std::uint16_t mirek) {
    bus.Send(kDtr2, limit);
    bus.Value16(mirek);
    bus.Colour(0xF2, true);
  };
  store(2, 160);  // physical coolest
  store(3, 500);  // physical warmest: the largest a mirek may be
  EXPECT_EQ(bus.Value(129), 160u);
  EXPECT_EQ(bus.Value(131), 500u);
  store(0, 100);
  EXPECT_EQ(bus.Value(128), 160u) << "the coolest limit is clipped to the physical one";
  store(1, 300);
  EXPECT_EQ(bus.Value(130), 300u);
  store(3, 100);
  EXPECT_EQ(bus.Value(131), 160u) << "no warmer than its coolest";
  // Activate beyond the warmest limit: clipped, and the status says so.
  ColourTemperature fresh = tc;
  Bus steps(ColourGear(fresh));
  steps.Value16(399);
  steps.Colour(0xE7);
  steps.Colour(0xE2);
  EXPECT_EQ(steps.Value(2), 399u);
  EXPECT_EQ(steps.Colour(0xF8), 0x20);
  steps.Colour(0xE9);  // warmer
  EXPECT_EQ(steps.Value(2), 400u);
  steps.Colour(0xE9);
  EXPECT_EQ(steps.Value(2), 400u);
  EXPECT_EQ(steps.Colour(0xF8), 0x22);
  steps.Colour(0xE8);  // cooler
  EXPECT_EQ(steps.Value(2), 399u);
  EXPECT_EQ(steps.Colour(0xF8), 0x20);
  steps.Value16(1000);
  steps.Colour(0xE7);
  steps.Colour(0xE2);
  EXPECT_EQ(steps.Value(2), 400u);
  EXPECT_EQ(steps.Colour(0xF8), 0x22);
}

TEST(ColourGear, SelectorsNoGearKnowsAreNotAnswered) {
  Bus bus(ColourGear(PrimaryGear()));
  for (const std::uint8_t which : {16, 63, 83, 127, 132, 191, 209, 223, 241, 255}) {
    EXPECT_EQ(bus.Value(which), std::nullopt) << unsigned{which};
  }
}

ParsedInstallation Parse(const std::string& gearFields) {
  return ParseInstallation(R"({"bridges": [{"model": "Brennik-B", "serial": "X", "chips": [{"address": 32,
      "gear": [{"shortAddress": 5, "deviceTypes": [6, 8], )" + gearFields + "}]}]}]}",
                           "t");
}

TEST(ColourGearJson, DescribesEveryTypeAndKeepsThemThroughTheStateFile) {
  const auto parsed = Parse(R"("colourTemperature": {"physicalCoolest": 153, "physicalWarmest": 370, "powerOn": 250},
      "colour": {"types": ["xy", "tc", "primaryN", "rgbwaf"], "rgbwafChannels": 4,
                 "primaries": [{"x": 45000, "y": 20000, "ty": 800}, {"x": 19000, "y": 46000}],
                 "actual": {"xy": [21000, 22000]},
                 "systemFailure": {"rgbwaf": [254, 0, 0, 10], "control": 71},
                 "scenes": {"2": {"primaryN": [100, 200]}, "3": {"tc": 300}}})");
  ASSERT_EQ(parsed.error, "");
  const GearSettings& gear = parsed.installation.bridges[0].chips[0].gear[0];
  Bus bus(gear);
  EXPECT_EQ(bus.Colour(0xF9), 0x8B);
  EXPECT_EQ(bus.Value(0), 21000u);
  EXPECT_EQ(bus.Value(70), kMask) << "the second primary's TY was not given";
  bus.Ask(0xA3);
  EXPECT_EQ(bus.Value(226), 250u);
  bus.Ask(0xA4);
  EXPECT_EQ(bus.Value8(236), 10u);
  EXPECT_EQ(bus.Value8(239), 71u);
  bus.Ask(0xB2);
  EXPECT_EQ(bus.Value(228), 200u);
  bus.Ask(0xB3);
  EXPECT_EQ(bus.Value(226), 300u);
  // What the state file writes reads back the same.
  const nlohmann::json written = GearToJson(bus.gear.Snapshot(bus.now));
  GearSettings again;
  again.deviceTypes = {6, 8};
  ASSERT_EQ(ReadGearExtras(written, "state", again), std::nullopt);
  EXPECT_EQ(GearToJson(ControlGear(again).Snapshot(0))["colour"], written["colour"]);
  EXPECT_EQ(GearToJson(ControlGear(again).Snapshot(0))["colourTemperature"], written["colourTemperature"]);
  // A gear of Tc alone is written as before, without "colour".
  const auto tcOnly = Parse(R"("colourTemperature": {"powerOn": 250})");
  ASSERT_EQ(tcOnly.error, "");
  EXPECT_FALSE(GearToJson(tcOnly.installation.bridges[0].chips[0].gear[0]).contains("colour"));
}

TEST(ColourGearJson, MistakesAreNamedWhereTheyAre) {
  const struct {
    const char* fields;
    const char* error;
  } cases[] = {
      {R"("colour": {"types": ["rgb"]})", "colour.types: knows"},
      {R"("colour": {"types": ["xy"], "scenes": {"1": {"tc": 300}}})", "colour.scenes.1: the gear has no colour temperature"},
      {R"("colour": {"types": ["primaryN"]})", "colour.primaries: go with"},
      {R"("colour": {"types": ["xy"], "primaries": [{"x": 1}]})", "colour.primaries: go with"},
      {R"("colour": {"types": ["rgbwaf"], "rgbwafChannels": 7})", "colour.rgbwafChannels: 7 is out of range"},
      {R"("colour": {"types": ["rgbwaf"], "actual": {"rgbwaf": [1, 2, 3, 4]}})", "colour.actual.rgbwaf: must be a list of 1 to 3"},
      {R"("colour": {"types": ["xy", "tc"], "actual": {"xy": [1, 2], "tc": 3}})", "colour.actual: must give one of"},
      {R"("colourTemperature": {}, "colour": {"types": ["xy"]})", "colour.types: must have \"tc\""},
      {R"("colourTemperature": {"powerOn": 200}, "colour": {"types": ["tc"], "powerOn": {"tc": 300}})",
       "colour.powerOn: is given in \"colourTemperature\" already"},
  };
  for (const auto& c : cases) {
    const auto parsed = Parse(c.fields);
    EXPECT_NE(parsed.error.find(c.error), std::string::npos) << c.fields << "\n  gave: " << parsed.error;
  }
}

}  // namespace
}  // namespace brenlink
