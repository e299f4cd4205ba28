// quendal-cli on the virtual installation (virtual clock): results, exit
// codes, and bad arguments refused before anything reaches a bridge.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "brenlink.h"
#include "brenlink_sim.h"
#include "bridge_library.h"
#include "cli.h"
#include "pause.h"
#include "virtual_installation.h"

namespace quendal::cli {
namespace {

constexpr const char* kFloor = R"({"bridges": [{"model": "Brennik-B", "serial": "CLI1", "chips": [{"address": 32,
  "gear": [{"shortAddress": 1, "level": 77}, {}, {}, {"shortAddress": 5, "groups": [3]}]}]}]})";

struct Ran {
  int code;
  std::string out;
  std::string err;
};

class Cli : public ::testing::Test {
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
  Ran Run(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "quendal-cli");
    std::ostringstream out, err;
    const int code = cli::Run(arguments, out, err, terminal_, cancel_);
    return {code, out.str(), err.str()};
  }
  Terminal terminal_;
  std::atomic<bool> cancel_{false};
  BridgeLibrary previous_;
};

struct BadUsage {
  const char* name;
  std::vector<std::string> arguments;
  const char* says;
};

class CliBadUsage : public Cli, public ::testing::WithParamInterface<BadUsage> {};

TEST_P(CliBadUsage, IsRefusedWithAMessageBeforeAnythingIsSent) {
  const unsigned long long before = brenlink::ClockMicroseconds();
  const Ran ran = Run(GetParam().arguments);
  EXPECT_EQ(ran.code, kExitBadUsage);
  EXPECT_NE(ran.err.find(GetParam().says), std::string::npos) << ran.err;
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(brenlink::ClockMicroseconds(), before) << "the bus was used";
  EXPECT_EQ(brenlink::ChipGear(0, 0)[1].shortAddress, std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, CliBadUsage,
    ::testing::Values(
        BadUsage{"NoCommand", {}, "subcommand"},
        BadUsage{"SendToNobody", {"send", "Max"}, "say whom"},
        BadUsage{"SendNothing", {"send", "--short", "3"}, "COMMAND or --level"},
        BadUsage{"SendToTwo", {"send", "--short", "3", "--group", "1", "Max"}, "excludes"},
        BadUsage{"ShortOutOfRange", {"send", "--short", "64", "Max"}, "64"},
        BadUsage{"LevelOutOfRange", {"send", "--broadcast", "--level", "255"}, "255"},
        BadUsage{"UnknownCommand", {"send", "--broadcast", "Blink"}, "no command is called \"Blink\""},
        BadUsage{"QueryAsCommand", {"send", "--broadcast", "QUERY STATUS"}, "no command"},
        BadUsage{"UnknownQuery", {"query", "--short", "1", "Max"}, "no query is called \"Max\""},
        BadUsage{"EmptyRange", {"address", "--from", "9", "--to", "3"}, "--from"},
        BadUsage{"AllWithoutATerminal", {"address", "--all"}, "--yes"},
        BadUsage{"GroupBothWays", {"groups", "--short", "1", "--add", "3", "--remove", "3"}, "added and removed"},
        BadUsage{"MoveNowhere", {"move", "--short", "1"}, "--to B or --swap B"},
        BadUsage{"BadFormat", {"--format", "xml", "bridges"}, "xml"},
        BadUsage{"BadChip", {"--chip", "G1", "inventory"}, "hex"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Cli, AddressGivesTheNewGearAddressesAndSaysSoInJson) {
  const Ran ran = Run({"address", "--format", "json"});
  ASSERT_EQ(ran.code, kExitDone) << ran.err;
  const auto result = nlohmann::json::parse(ran.out);
  EXPECT_EQ(result["result"], "done");
  ASSERT_EQ(result["gear"].size(), 2u);
  EXPECT_EQ(result["gear"][0]["shortAddress"], 0);
  EXPECT_EQ(result["gear"][1]["shortAddress"], 2);
  EXPECT_GT(result["compares"].get<int>(), 0);
  // Nothing left to address: exit 3.
  EXPECT_EQ(Run({"address"}).code, kExitNothingFound);
}

TEST_F(Cli, QueryTakesTheConsolesLabelOrTheStandardNameAndTellsNoAnswerApart) {
  const Ran label = Run({"query", "--short", "1", "query: actual level"});
  ASSERT_EQ(label.code, kExitDone) << label.err;
  EXPECT_NE(label.out.find("answer: 0x4D"), std::string::npos) << label.out;
  const Ran standard = Run({"query", "--short", "9", "QUERY ACTUAL LEVEL"});
  EXPECT_EQ(standard.code, kExitDone);
  EXPECT_NE(standard.out.find("no answer (NO)"), std::string::npos) << standard.out;
}

TEST_F(Cli, InventoryAsCsvHasARowPerGear) {
  const Ran ran = Run({"inventory", "--quick", "--format", "csv"});
  ASSERT_EQ(ran.code, kExitDone) << ran.err;
  EXPECT_EQ(ran.out, "short,duplicate\n1,false\n5,false\n");
}

// Records in a text result read as words, not as JSON.
TEST_F(Cli, ARepairReadsAsWordsInText) {
  ASSERT_EQ(testing::UseVirtualInstallation(R"({"bridges": [{"model": "Brennik-B", "serial": "CLI2", "chips":
    [{"address": 32, "gear": [{"shortAddress": 4}, {"shortAddress": 4}]}]}]})"),
            "");
  const Ran ran = Run({"check", "--repair"});
  ASSERT_EQ(ran.code, kExitDone) << ran.err;
  EXPECT_NE(ran.out.find("repaired: what 2 gear shared short address 4, given 4 "), std::string::npos) << ran.out;
  EXPECT_EQ(ran.out.find('{'), std::string::npos) << ran.out;
}

TEST_F(Cli, AnUnknownBridgeIsNothingFound) {
  const Ran ran = Run({"--bridge", "NOPE", "inventory"});
  EXPECT_EQ(ran.code, kExitNothingFound);
  EXPECT_NE(ran.err.find("no bridge with serial NOPE"), std::string::npos) << ran.err;
}

}  // namespace
}  // namespace quendal::cli
