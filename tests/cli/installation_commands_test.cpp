// quendal-cli keeping an installation, on the virtual installation: save,
// diff, restore, replace, settings and label as a user runs them one after
// the other, and bad files refused before the bus is used.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>

#include "brenlink.h"
#include "brenlink_sim.h"
#include "bridge_library.h"
#include "cli.h"
#include "installation_commands.h"
#include "pause.h"
#include "virtual_installation.h"

namespace quendal::cli {
namespace {

// Three addressed gear with their identities (one of the first edition),
// and one tunable-white gear.
constexpr const char* kFloor = R"({"bridges": [{"model": "Brennik-B", "serial": "KEEP1", "chips": [{"address": 32,
  "gear": [
    {"shortAddress": 0, "groups": [1], "scenes": {"0": 200}, "physicalMinLevel": 10,
     "identity": {"gtin": 4012345000017, "identificationNumber": 1001}},
    {"shortAddress": 1, "version": 1, "identity": {"gtin": 4012345000024, "identificationNumber": 1002}},
    {"shortAddress": 2, "maxLevel": 230, "identity": {"gtin": 4012345000017, "identificationNumber": 1003}}
  ]}]}]})";

struct Ran {
  int code;
  std::string out;
  std::string err;
};

class KeepInstallation : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = BoundBridgeLibrary();
    ASSERT_EQ(testing::UseVirtualInstallation(kFloor), "");
    file_ = (std::filesystem::temp_directory_path() / ("floor-" + std::to_string(std::random_device{}()) + ".json")).string();
  }
  void TearDown() override {
    std::filesystem::remove(file_);
    UseBridgeLibrary(previous_);
    SetPauseFunction({});
    brenlink::UseBuiltInInstallation();
  }
  Ran Run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "quendal-cli");
    std::ostringstream out, err;
    const int code = cli::Run(arguments, out, err, terminal_, cancel_);
    return {code, out.str(), err.str()};
  }
  nlohmann::json RunJson(std::vector<std::string> arguments, int expectedCode) {
    arguments.insert(arguments.begin(), {"--format", "json"});
    const Ran ran = Run(arguments);
    EXPECT_EQ(ran.code, expectedCode) << ran.out << ran.err;
    return nlohmann::json::parse(ran.out);
  }
  Terminal terminal_;
  std::atomic<bool> cancel_{false};
  BridgeLibrary previous_;
  std::string file_;
};

TEST_F(KeepInstallation, SaveThenDiffIsCleanAndAChangeShowsWithItsOwnExitCode) {
  const auto saved = RunJson({"save", file_}, kExitDone);
  EXPECT_EQ(saved["gear"].size(), 3u);
  EXPECT_EQ(saved["gear"][1]["edition"], "first edition (2009)");
  const auto clean = RunJson({"diff", file_}, kExitDone);
  EXPECT_TRUE(clean["differences"].empty());

  ASSERT_EQ(Run({"groups", "--short", "2", "--add", "7"}).code, kExitDone);
  const auto changed = RunJson({"diff", file_}, kExitDiffers);
  ASSERT_EQ(changed["differences"].size(), 1u);
  EXPECT_EQ(changed["differences"][0]["what"], "groups");
  EXPECT_EQ(changed["differences"][0]["file"], "none");
  EXPECT_EQ(changed["differences"][0]["bus"], "7");
}

TEST_F(KeepInstallation, ABadFileIsRefusedBeforeTheBusIsUsed) {
  std::ofstream(file_) << R"({"format": "quendal-installation", "version": "1.0", "buses": [{"bridge": "KEEP1",
      "chip": "0x20", "gear": [{"shortAddress": 0, "settings": {"maxLevel": 0}}]}]})";
  const unsigned long long before = brenlink::ClockMicroseconds();
  const Ran ran = Run({"diff", file_});
  EXPECT_EQ(ran.code, kExitBadUsage);
  EXPECT_NE(ran.err.find("buses[0].gear[0].settings.maxLevel: 0 is out of range (1 to 254)"), std::string::npos)
      << ran.err;
  EXPECT_EQ(brenlink::ClockMicroseconds(), before) << "the bus was used";
  // save does not write over a file it cannot read (its labels would be lost).
  EXPECT_EQ(Run({"save", file_}).code, kExitBadUsage);
}

}  // namespace
}  // namespace quendal::cli
