// quendal-cli inventory --full on the virtual installation: the D4i
// maintenance columns for the gear that have them, in JSON, text and CSV.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "brenlink_sim.h"
#include "bridge_library.h"
#include "cli.h"
#include "exit_codes.h"
#include "pause.h"
#include "settings_frames.h"
#include "terminal.h"
#include "virtual_installation.h"

namespace quendal::cli {
namespace {

// A D4i luminaire at 0 (a thermal derating now, its light source's
// temperature not measured, its supply voltage not available for now) and
// a plain gear at 1.
constexpr const char* kFloor = R"({"bridges": [{"model": "Brennik-B", "serial": "CLI9", "chips": [{"address": 32,
  "gear": [{"shortAddress": 0, "level": 254, "d4i": {"fullPowerWatts": 40, "energyScale": -1, "powerScale": -2,
              "activeEnergyWh": 1234.5, "operatingSeconds": 7200, "gearStarts": 12, "lightStarts": 30,
              "lightOnSeconds": 5400, "failures": {"thermalDerating": true, "count": 2},
              "notImplemented": [{"bank": 206, "at": 26}], "unavailable": [{"bank": 205, "at": 11}]}},
           {"shortAddress": 1}]}]}]})";

class InventoryFull : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = BoundBridgeLibrary();
    ASSERT_EQ(testing::UseVirtualInstallation(kFloor), "");
  }
  void TearDown() override {
    UseBridgeLibrary(previous_);
    SetPauseFunction({});
    brenlink::UseBuiltInInstallation();
  }
  std::pair<int, std::string> Run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "quendal-cli");
    std::ostringstream out, err;
    const int code = cli::Run(arguments, out, err, terminal_, cancel_, {});
    return {code, out.str() + err.str()};
  }
  Terminal terminal_;
  std::atomic<bool> cancel_{false};
  BridgeLibrary previous_;
};

TEST_F(InventoryFull, D4iGearGetTheMaintenanceColumnsInEveryFormat) {
  const auto [code, out] = Run({"inventory", "--full", "--format", "json"});
  ASSERT_EQ(code, kExitDone) << out;
  const auto result = nlohmann::json::parse(out);
  const auto& d4i = result["gear"][0];
  // The gear is on: energy and time go on from their starting values.
  EXPECT_NEAR(d4i["active energy (Wh)"].get<double>(), 1234.5, 1);
  EXPECT_NEAR(d4i["active power (W)"].get<double>(), 40, 1);
  EXPECT_NEAR(d4i["gear operating hours"].get<double>(), 2.0, 0.1);
  EXPECT_EQ(d4i["gear starts"], 12);
  EXPECT_NEAR(d4i["light source operating hours"].get<double>(), 1.5, 0.1);
  EXPECT_EQ(d4i["light source starts"], 30);
  EXPECT_EQ(d4i["failures"], "thermal derating");
  EXPECT_LE(d4i["active energy (Wh)"].dump().size(), 6u) << "a decimal to the bank's scale, not a double's every digit";
  EXPECT_FALSE(result["gear"][1].contains("failures")) << "a gear without D4i banks gets no such columns";

  const auto [textCode, text] = Run({"inventory", "--full"});
  EXPECT_EQ(textCode, kExitDone);
  EXPECT_NE(text.find("thermal derating"), std::string::npos) << text;
  const auto [csvCode, csv] = Run({"inventory", "--full", "--format", "csv"});
  EXPECT_EQ(csvCode, kExitDone);
  const std::string header = csv.substr(0, csv.find('\n'));
  EXPECT_NE(header.find("active energy (Wh),active power (W),gear operating hours,gear starts,"
                        "light source operating hours,light source starts,failures"),
            std::string::npos)
      << header;
}

// The banks' answers lost: each column says "not read", never a number.
TEST_F(InventoryFull, ABankNotReadIsNotReadInEveryColumn) {
  brenlink::LoseAnswers(0, 0, [](std::uint8_t address, std::uint8_t data) {
    return address == 1 && data == kQueryReadMemoryLocation;
  });
  const auto [code, out] = Run({"inventory", "--full", "--format", "csv"});
  brenlink::LoseAnswers(0, 0, {});
  std::istringstream lines(out);
  std::string header, gear0;
  std::getline(lines, header);
  std::getline(lines, gear0);
  EXPECT_NE(gear0.find("not read (no answer),not read (no answer),not read (no answer)"), std::string::npos)
      << header << "\n" << gear0;
  EXPECT_NE(gear0.find("not read: control gear failure"), std::string::npos) << gear0;
}

}  // namespace
}  // namespace quendal::cli
