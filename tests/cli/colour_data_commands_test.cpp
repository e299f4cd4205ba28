// quendal-cli colour and data on the virtual installation (virtual clock):
// colours of each type read with "not set" apart, set and stored and read
// back, bad values refused before any frame and the gear's own refusals
// told per change; a D4i luminaire's banks and a whole line's as rows, its
// markers as words, bank 1 written and read back, a lossy bus giving "not
// read" and never another value.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "bank_reader.h"
#include "cli.h"
#include "colour_commands.h"
#include "data_commands.h"
#include "brenlink_sim.h"
#include "bridge_library.h"
#include "pause.h"
#include "virtual_installation.h"

namespace quendal::cli {
namespace {

using Json = nlohmann::json;

// xy gear at 3 (in scene 3, not 4), RGBWAF with four channels at 4, Tc at
// 6, D4i luminaires at 0 (one unknown input power) and 1 (thermal derating),
// plain gear at 7.
constexpr const char* kFloor = R"({"bridges": [{"model": "Brennik-B", "serial": "CD1", "chips": [{"address": 32,
  "faults": FAULTS,
  "gear": [
    {"shortAddress": 0, "deviceTypes": [6],
     "d4i": {"luminaire": {"gtin": 4012345400016, "lightOutput": 4200, "identification": "north 1"},
             "activeEnergyWh": 48250, "ratedLifeKiloHours": 50}},
    {"shortAddress": 1, "deviceTypes": [6],
     "d4i": {"luminaire": {"inputPower": 36}, "apparentEnergy": false, "loadSideEnergy": false,
             "failures": {"thermalDerating": true, "count": 2}, "lightCelsius": null}},
    {"shortAddress": 3, "deviceTypes": [6, 8], "scenes": {"3": 180},
     "colour": {"types": ["xy"], "actual": {"xy": [20493, 21561]}}},
    {"shortAddress": 4, "deviceTypes": [6, 8], "scenes": {"3": 200},
     "colour": {"types": ["rgbwaf"], "rgbwafChannels": 4, "actual": {"rgbwaf": [254, 120, 40, 0], "control": 15}}},
    {"shortAddress": 6, "deviceTypes": [6, 8],
     "colourTemperature": {"physicalCoolest": 153, "physicalWarmest": 370, "actual": 250}},
    {"shortAddress": 7, "deviceTypes": [6]}
  ]}]}]})";

std::string Floor(const std::string& faults = "{}") {
  std::string floor = kFloor;
  floor.replace(floor.find("FAULTS"), 6, faults);
  return floor;
}

struct Ran {
  int code;
  Json out;
  std::string err;
};

class ColourDataCli : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = BoundBridgeLibrary();
    ASSERT_EQ(testing::UseVirtualInstallation(Floor()), "");
  }
  void TearDown() override {
    UseBridgeLibrary(previous_);
    SetPauseFunction({});
    brenlink::UseBuiltInInstallation();
  }
  Ran Run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"quendal-cli", "--format", "json"});
    std::ostringstream out, err;
    const int code = cli::Run(arguments, out, err, terminal_, cancel_);
    return {code, out.str().empty() ? Json() : Json::parse(out.str()), err.str()};
  }
  // The "value" of row `name` among `rows` keyed by `key`.
  static Json Row(const Json& rows, const char* key, const std::string& name) {
    for (const Json& row : rows) {
      if (row[key] == name) return row;
    }
    ADD_FAILURE() << "no row " << name;
    return Json();
  }
  Terminal terminal_;
  std::atomic<bool> cancel_{false};
  BridgeLibrary previous_;
};

TEST_F(ColourDataCli, ColourReadShowsTheColoursAndNotSetApart) {
  const Ran xy = Run({"colour", "--short", "3"});
  ASSERT_EQ(xy.code, kExitDone) << xy.err;
  EXPECT_EQ(xy.out["types"], Json::array({"xy"}));
  EXPECT_EQ(Row(xy.out["colours"], "colour", "now")["value"], (Json{{"type", "xy"}, {"x", 0.3127}, {"y", 0.329}}));
  EXPECT_EQ(Row(xy.out["colours"], "colour", "power-on")["value"], "not set");
  EXPECT_EQ(Row(xy.out["colours"], "colour", "scene 3")["value"], "not set");

  const Ran tc = Run({"colour", "--short", "6"});
  ASSERT_EQ(tc.code, kExitDone) << tc.err;
  EXPECT_EQ(Row(tc.out["colours"], "colour", "physical coolest")["value"], (Json{{"kelvin", 6536}, {"mirek", 153}}));
  EXPECT_EQ(Row(tc.out["colours"], "colour", "now")["value"],
            (Json{{"type", "Tc"}, {"kelvin", 4000}, {"mirek", 250}}));

  // Plain gear are silent, as a lost answer is: not read, never "no colour".
  const Ran plain = Run({"colour", "--short", "7"});
  EXPECT_EQ(plain.code, kExitNotEverything);
  EXPECT_EQ(plain.out["types"], (Json{{"unknown", "no answer"}}));
  EXPECT_FALSE(plain.out.contains("colours"));
}

TEST_F(ColourDataCli, ColourSetStoresItAndTheNextReadShowsIt) {
  const Ran set = Run({"colour", "--short", "3", "--xy", "0.4476,0.4074", "--scene", "3", "--power-on"});
  ASSERT_EQ(set.code, kExitDone) << set.err;
  ASSERT_EQ(set.out["changes"].size(), 2u);
  for (const Json& change : set.out["changes"]) EXPECT_EQ(change["outcome"], "written") << change.dump();
  const Json asked = {{"type", "xy"}, {"x", 0.4476}, {"y", 0.4074}};
  const Ran read = Run({"colour", "--short", "3"});
  EXPECT_EQ(Row(read.out["colours"], "colour", "scene 3")["value"], asked);
  EXPECT_EQ(Row(read.out["colours"], "colour", "power-on")["value"], asked);
  // Without a target it is shown now; again, it is unchanged.
  EXPECT_EQ(Run({"colour", "--short", "4", "--rgbwaf", "10,20,30,40"}).out["changes"][0]["outcome"], "written");
  const Ran again = Run({"colour", "--short", "4", "--rgbwaf", "10,20,30,40"});
  EXPECT_EQ(again.out["changes"][0]["change"], "now (activated)");
  EXPECT_EQ(again.out["changes"][0]["outcome"], "unchanged");
  EXPECT_EQ(again.out["changes"][0]["after"],
            (Json{{"type", "RGBWAF"}, {"red", 10}, {"green", 20}, {"blue", 30}, {"white", 40}, {"control", "0x0F"}}));
  // Tc's physical limits in kelvin.
  const Ran limits = Run({"colour", "--short", "6", "--physical-coolest", "6000", "--physical-warmest", "2800"});
  ASSERT_EQ(limits.code, kExitDone) << limits.err;
  EXPECT_EQ(Row(Run({"colour", "--short", "6"}).out["colours"], "colour", "physical warmest")["value"],
            (Json{{"kelvin", 2801}, {"mirek", 357}}));
}

TEST_F(ColourDataCli, BadColourValuesAreRefusedBeforeAnyFrame) {
  const struct {
    std::vector<std::string> arguments;
    const char* told;
  } cases[] = {
      {{"--xy", "1.2,0.3"}, "\"1.2\" is no decimal of 0 to 1"},
      {{"--xy", "0.3"}, "give 2 values"},
      {{"--xy", "0.3,y"}, "\"y\" is no decimal"},
      {{"--rgbwaf", "10,255,0"}, "\"255\" is no level of 0 to 254"},
      {{"--primary", "0.1,0.2,0.3,0.4,0.5,0.6,0.7"}, "at most 6"},
      {{"--tc", "0"}, "give a colour temperature"},
      {{"--physical-coolest", "2700", "--physical-warmest", "6500"}, "is warmer than the warmest"},
      {{"--scene", "3"}, "need a colour to store"},
      {{"--xy", "0.3,0.3", "--tc", "3000"}, "excludes"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = {"colour", "--short", "3"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const Ran ran = Run(arguments);
    EXPECT_EQ(ran.code, kExitBadUsage) << c.told;
    EXPECT_NE(ran.err.find(c.told), std::string::npos) << ran.err;
    EXPECT_TRUE(ran.out.is_null()) << c.told;
  }
}

TEST_F(ColourDataCli, WhatTheGearCannotTakeIsRefusedPerChangeWithWhy) {
  // A type it lacks: nothing written, refused after asking (4).
  const Ran lacks = Run({"colour", "--short", "3", "--rgbwaf", "1,2,3"});
  EXPECT_EQ(lacks.code, kExitRefused);
  EXPECT_EQ(lacks.out["changes"][0]["outcome"], "refused");
  EXPECT_EQ(lacks.out["changes"][0]["why"], "the gear has no colour of this type");
  EXPECT_TRUE(lacks.out["changes"][0]["after"].is_null());
  // A scene the gear is not part of, beside one it is: done, not everything (5).
  const Ran scenes = Run({"colour", "--short", "4", "--rgbwaf", "1,2,3,4", "--scene", "3,4"});
  EXPECT_EQ(scenes.code, kExitNotEverything);
  EXPECT_EQ(Row(scenes.out["changes"], "change", "scene 3")["outcome"], "written");
  EXPECT_EQ(Row(scenes.out["changes"], "change", "scene 4")["why"], "the gear is not part of this scene");
}

TEST_F(ColourDataCli, DataOfOneLuminaireGivesFieldsWithUnitsAndMarkersAsWords) {
  const Ran one = Run({"data", "--short", "1"});
  ASSERT_EQ(one.code, kExitDone) << one.err;
  const auto field = [&](const std::string& name) { return Row(one.out["fields"], "field", name); };
  EXPECT_EQ(field("nominal input power")["value"], 36);
  EXPECT_EQ(field("nominal input power")["unit"], "W");
  EXPECT_EQ(field("nominal light output")["value"], "value unknown");
  EXPECT_EQ(field("thermal derating")["value"], 1);
  EXPECT_EQ(field("thermal derating counter")["value"], 2);
  EXPECT_EQ(field("light source temperature")["value"], "not implemented");
  // Banks 203 and 204 are not there: said once each, never as numbers.
  EXPECT_EQ(Row(one.out["fields"], "bankName", "apparent energy")["value"], "no such bank");
  // Any bank raw.
  const Ran raw = Run({"data", "--short", "0", "--bank", "207"});
  EXPECT_EQ(raw.out["lockByte"], "0xFF");
  EXPECT_EQ(raw.out["bytes"][4], "0x32");  // 50 thousand hours
  EXPECT_EQ(Run({"data", "--short", "7", "--bank", "3"}).out["presence"], "no such bank");
}

// A gear's banks are one work: the gear is checked once, not once a bank,
// and the fields are those each bank read alone gives.
TEST_F(ColourDataCli, DataOfOneLuminaireReadsItsBanksInOneWork) {
  const Ran whole = Run({"data", "--short", "0"});
  ASSERT_EQ(whole.code, kExitDone) << whole.err;
  unsigned alone = 0;
  for (const char* bank : {"1", "202", "203", "204", "205", "206", "207"}) {
    const Ran one = Run({"data", "--short", "0", "--bank", bank});
    ASSERT_EQ(one.code, kExitDone) << bank << ": " << one.err;
    alone += one.out["frames"].get<unsigned>();
  }
  EXPECT_LT(whole.out["frames"].get<unsigned>(), alone);
  EXPECT_EQ(Row(whole.out["fields"], "field", "active energy")["value"], 48250);
  EXPECT_EQ(Row(whole.out["fields"], "field", "luminaire identification")["value"], "north 1");
}

TEST_F(ColourDataCli, DataOfTheLineIsOneRowPerGearOneColumnPerField) {
  std::ostringstream out, err;
  const int code = cli::Run({"quendal-cli", "--format", "csv", "data"}, out, err, terminal_, cancel_);
  ASSERT_EQ(code, kExitDone) << err.str();
  std::istringstream lines(out.str());
  std::string header, first, second;
  std::getline(lines, header);
  std::getline(lines, first);
  std::getline(lines, second);
  EXPECT_EQ(header.rfind("shortAddress,luminaire GTIN,", 0), 0u) << header;
  EXPECT_NE(header.find(",active energy (Wh),active power (W),"), std::string::npos);
  EXPECT_NE(header.find(",light source current (A),"), std::string::npos);
  EXPECT_EQ(first.rfind("0,4012345400016,value unknown,", 0), 0u) << first;
  EXPECT_NE(first.find(",48250,"), std::string::npos) << first;
  EXPECT_EQ(second.rfind("1,value unknown,", 0), 0u) << second;
  EXPECT_NE(second.find("no such bank"), std::string::npos);
  // Every gear that answers has its row; the plain ones say they have no such bank.
  unsigned rows = 2;
  for (std::string line; std::getline(lines, line) && !line.empty();) ++rows;
  EXPECT_EQ(rows, 6u);
}

// Ctrl+C part way through a line: the result says so and the gear read
// before are still there; the next command finds a quiet bus.
TEST_F(ColourDataCli, ACancelledLineEndsWithTheGearReadSoFar) {
  unsigned pauses = 0;
  SetPauseFunction([&](unsigned milliseconds) {
    brenlink::AdvanceVirtualClock(milliseconds);
    if (++pauses == 1500) cancel_ = true;
  });
  const Ran cancelled = Run({"data"});
  EXPECT_EQ(cancelled.code, kExitCancelled);
  EXPECT_EQ(cancelled.out["result"], "cancelled");
  ASSERT_FALSE(cancelled.out["gear"].empty());
  // The gear left part way: what was not reached is "not read", never empty.
  const Json& last = cancelled.out["gear"].back();
  EXPECT_EQ(last["luminaire maintenance bank version"], (Json{{"unknown", "the work stopped first"}})) << last.dump();
  EXPECT_EQ(last.size(), cancelled.out["gear"].front().size());
  cancel_ = false;
  SetPauseFunction([](unsigned milliseconds) { brenlink::AdvanceVirtualClock(milliseconds); });
  EXPECT_EQ(Run({"data", "--short", "1", "--bank", "207"}).code, kExitDone);
}

TEST_F(ColourDataCli, Bank1WrittenIsReadBackAndBadWritesAreRefusedBeforeAnyFrame) {
  const Ran written = Run({"data", "--short", "0", "--set", "luminaire identification=Corridor 2 east", "--set",
                           "nominal input power=28"});
  ASSERT_EQ(written.code, kExitDone) << written.err;
  EXPECT_EQ(written.out["relocked"], "yes");
  for (const Json& field : written.out["fields"]) EXPECT_EQ(field["outcome"], "written") << field.dump();
  const Ran read = Run({"data", "--short", "0", "--bank", "1"});
  EXPECT_EQ(Row(read.out["fields"], "field", "luminaire identification")["value"], "Corridor 2 east");
  EXPECT_EQ(Row(read.out["fields"], "field", "nominal input power")["value"], 28);
  const struct {
    std::vector<std::string> arguments;
    const char* told;
  } cases[] = {
      {{"--short", "0", "--set", "content format=4"}, "no writable field \"content format\""},
      {{"--short", "0", "--set", "nominal input power=70000"}, "is no value"},
      {{"--short", "0", "--set", "nominal input power=2.5"}, "is no value"},
      {{"--short", "0", "--set", "luminaire colour=" + std::string(25, 'x')}, "at most 24 characters"},
      {{"--short", "0", "--set", "nominal input power"}, "NAME=VALUE"},
      {{"--short", "0", "--bank", "202", "--set", "active energy=1"}, "only banks 1"},
      {{"--set", "nominal input power=1"}, "name the gear with --short"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> arguments = {"data"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const Ran ran = Run(arguments);
    EXPECT_EQ(ran.code, kExitBadUsage) << c.told;
    EXPECT_NE(ran.err.find(c.told), std::string::npos) << ran.err;
  }
}

// A text a gear holds is outside input: in CSV it cannot start a formula.
TEST_F(ColourDataCli, AGearsTextCannotRunAsAFormulaInCsv) {
  ASSERT_EQ(Run({"data", "--short", "0", "--set", "luminaire identification==1+2"}).code, kExitDone);
  EXPECT_EQ(Row(Run({"data", "--short", "0", "--bank", "1"}).out["fields"], "field", "luminaire identification")["value"],
            "=1+2");
  std::ostringstream out, err;
  ASSERT_EQ(cli::Run({"quendal-cli", "--format", "csv", "data", "--short", "0", "--bank", "1"}, out, err, terminal_,
                     cancel_),
            kExitDone);
  EXPECT_NE(out.str().find(",luminaire identification,'=1+2,"), std::string::npos) << out.str();
}

// Half the answers lost: what could not be read says so, and what is shown
// is the luminaire's own value, never another location's byte.
TEST_F(ColourDataCli, ALossyBusGivesNotReadNeverAnotherValue) {
  const Json clean = Run({"data", "--short", "0", "--bank", "1"}).out;
  ASSERT_EQ(testing::UseVirtualInstallation(Floor(R"({"lostAnswers": 0.3, "seed": 11})")), "");
  const Ran lossy = Run({"data", "--short", "0", "--bank", "1"});
  EXPECT_TRUE(lossy.code == kExitNotEverything || lossy.code == kExitDone) << lossy.err;
  ASSERT_EQ(lossy.out["fields"].size(), clean["fields"].size());
  unsigned notRead = 0;
  for (std::size_t f = 0; f < clean["fields"].size(); ++f) {
    const Json& value = lossy.out["fields"][f]["value"];
    if (value.is_object()) {
      EXPECT_TRUE(value.contains("unknown")) << value.dump();
      ++notRead;
      continue;
    }
    EXPECT_EQ(value, clean["fields"][f]["value"]) << clean["fields"][f]["field"];
  }
  EXPECT_GT(notRead, 0u) << "the seed lost no answer that mattered";
  EXPECT_EQ(lossy.code, kExitNotEverything);
}

TEST(FieldWrites, NumbersAreMadeRawByTheFieldsFactorAndTemperaturesByTheirOffset) {
  const BankLayout& maintenance = *FindMemoryBankLayout(kBankLuminaireMaintenance);
  std::string why;
  const struct {
    const char* assignment;
    std::uint64_t raw;
  } cases[] = {{"rated median useful life=50000", 50},
               {"control gear reference temperature=25", 85},
               {"control gear reference temperature=-60", 0},
               {"rated median useful light source starts=1500", 15}};
  for (const auto& c : cases) {
    const auto write = ParseFieldWrite(maintenance, c.assignment, why);
    ASSERT_TRUE(write) << c.assignment << ": " << why;
    EXPECT_EQ(write->raw, c.raw) << c.assignment;
  }
  EXPECT_FALSE(ParseFieldWrite(maintenance, "rated median useful life=50500", why));
  EXPECT_FALSE(ParseFieldWrite(maintenance, "control gear reference temperature=-61", why));
}

TEST(ColourValues, FractionsOfZeroToOneInSteps) {
  std::string why;
  EXPECT_EQ(ParseFractions("0.3127,0.3290", 2, why), (std::vector<std::uint16_t>{20493, 21561}));
  // 1 is one step below MASK, which would mean "no value".
  EXPECT_EQ(ParseFractions("0,1", 2, why), (std::vector<std::uint16_t>{0, 0xFFFE}));
  EXPECT_EQ(ParseFractions("0.5", 0, why), (std::vector<std::uint16_t>{32768}));
  EXPECT_FALSE(ParseFractions("-0.1,0.2", 2, why));
  EXPECT_FALSE(ParseFractions("nan,0.2", 2, why));
  EXPECT_FALSE(ParseFractions("0.2,", 2, why));
}

}  // namespace
}  // namespace quendal::cli
