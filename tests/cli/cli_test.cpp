// quendal-cli on the virtual installation (virtual clock): results, exit
// codes, and bad arguments refused before anything reaches a bridge.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <filesystem>
#include <map>
#include <sstream>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#endif

#include "brenlink.h"
#include "brenlink_sim.h"
#include "bridge_library.h"
#include "cli.h"
#include "commissioning.h"
#include "discovery.h"
#include "output.h"
#include "pause.h"
#include "terminal.h"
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
  Ran Run(std::vector<std::string> arguments, const BindBridgeLibrary& bind = {}) {
    arguments.insert(arguments.begin(), "quendal-cli");
    std::ostringstream out, err;
    const int code = cli::Run(arguments, out, err, terminal_, cancel_, bind);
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
        BadUsage{"MoveOntoItself", {"move", "--short", "1", "--to", "1"}, "already"},
        BadUsage{"SwapWithItself", {"move", "--short", "1", "--swap", "1"}, "already"},
        BadUsage{"BadFormat", {"--format", "xml", "bridges"}, "xml"},
        BadUsage{"BadChip", {"--chip", "G1", "inventory"}, "hex"},
        BadUsage{"BadChipAmongSeveral", {"--chip", "20,G1", "inventory"}, "--chip G1"},
        BadUsage{"LabelNotUtf8", {"label", "--short", "0", "K\xFC" "che", "--file", "floor.json"},
                 "argument 4 (\"K\\xFCche\") is not UTF-8 text"},
        BadUsage{"FileNameNotUtf8", {"save", "K\xFC" "che.json"}, "argument 2 (\"K\\xFCche.json\") is not UTF-8"},
        BadUsage{"SeveralLinesForOneLineWork", {"--chip", "all", "query", "--short", "1", "QUERY STATUS"},
                 "only address, check, inventory, save"}),
    [](const auto& info) { return std::string(info.param.name); });

// The library is bound only once the arguments are read, and only for a
// command that uses a bridge.
TEST_F(Cli, HelpVersionAndBadUsageWorkWithoutTheBridgeLibrary) {
  unsigned binds = 0;
  const BindBridgeLibrary missing = [&] {
    ++binds;
    return std::string("brenlink.dll could not be loaded (error 126)");
  };
  auto run = [&](std::vector<std::string> arguments) { return Run(std::move(arguments), missing); };
  const Ran help = run({"--help"});
  EXPECT_EQ(help.code, kExitDone);
  for (const ExitCodeWords& row : kExitCodeTable) {
    EXPECT_NE(help.out.find("  " + std::to_string(row.code) + " "), std::string::npos) << row.code << help.out;
    EXPECT_NE(help.out.find(row.words), std::string::npos) << row.words;
  }
  EXPECT_EQ(run({"--version"}).code, kExitDone);
  EXPECT_EQ(run({"send", "--short", "3"}).code, kExitBadUsage);
  EXPECT_EQ(run({"address", "--all"}).code, kExitBadUsage);
  EXPECT_EQ(binds, 0u);
  const Ran inventory = run({"inventory"});
  EXPECT_EQ(inventory.code, kExitLinkFailure);
  EXPECT_NE(inventory.err.find("could not be loaded (error 126)"), std::string::npos) << inventory.err;
  EXPECT_EQ(binds, 1u);
}

// Every ending of the work by its own code, a refusal told apart by whether
// a frame had gone out, and work that ran to its end but left part undone.
TEST(ExitCodes, FollowTheWorksEndingAndWhatItLeftUndone) {
  struct Case {
    WorkEnd end;
    unsigned frames;
    int expected;
  };
  const Case cases[] = {
      {WorkEnd::kDone, 40, kExitDone},          {WorkEnd::kCancelled, 0, kExitCancelled},
      {WorkEnd::kCancelled, 40, kExitCancelled}, {WorkEnd::kRefused, 0, kExitBadUsage},
      {WorkEnd::kRefused, 1, kExitRefused},      {WorkEnd::kLinkFailed, 3, kExitLinkFailure},
      {WorkEnd::kUnverified, 9, kExitNotEverything},
  };
  for (const Case& c : cases) {
    WorkReport report;
    report.end = c.end;
    report.tally.frames = c.frames;
    EXPECT_EQ(ExitCodeOf(report), c.expected) << "end " << static_cast<int>(c.end) << ", frames " << c.frames;
  }
  AddressingResult addressed;
  addressed.unaddressed.push_back(0xFFFFFF);
  EXPECT_EQ(ExitCodeOf(addressed), kExitNotEverything);
  addressed.end = WorkEnd::kCancelled;
  EXPECT_EQ(ExitCodeOf(addressed), kExitCancelled);
  CheckResult checked;
  checked.unrepaired.push_back(4);
  EXPECT_EQ(ExitCodeOf(checked), kExitNotEverything);
  // A repair that left an address open says so even with nothing unrepaired.
  CheckResult open;
  open.unsettled.push_back({7, std::nullopt, L"the gear did not confirm it"});
  EXPECT_EQ(ExitCodeOf(open), kExitNotEverything);
}

// Several lines: the worst line's code in the order cancelled, link failure,
// refused, bad usage, not everything, differs; nothing found only when every
// line found nothing.
TEST(ExitCodes, SeveralLinesGiveTheWorstLinesCode) {
  struct Case {
    std::vector<int> lines;
    int expected;
  };
  const Case cases[] = {
      {{kExitDone, kExitDone}, kExitDone},
      {{kExitDone, kExitNothingFound}, kExitDone},
      {{kExitNothingFound, kExitNothingFound}, kExitNothingFound},
      {{kExitNotEverything, kExitNothingFound, kExitDone}, kExitNotEverything},
      {{kExitNotEverything, kExitLinkFailure}, kExitLinkFailure},
      {{kExitLinkFailure, kExitCancelled, kExitDone}, kExitCancelled},
      {{kExitRefused, kExitNotEverything}, kExitRefused},
  };
  for (const Case& c : cases) {
    std::string lines;
    for (int code : c.lines) lines += std::to_string(code) + " ";
    EXPECT_EQ(ExitCodeOfLines(c.lines), c.expected) << lines;
  }
}

// address --chip all on two bridges of two lines each: every line is
// addressed, every gear row names its line, and each line's own fields come
// with its bridge and chip; a line without new gear is no failure.
TEST_F(Cli, AddressOnEveryLineNamesTheLineOfEveryGear) {
  ASSERT_EQ(brenlink::LoadInstallationFromJsonText(R"({"bridges": [
      {"model": "Brennik-B", "serial": "B1", "chips": [{"address": 32, "gear": [{}, {}, {}]},
                                                      {"address": 33, "gear": [{"shortAddress": 0}, {}]}]},
      {"model": "Brennik-C", "serial": "B2", "chips": [{"address": 32, "gear": [{"shortAddress": 0}]},
                                                      {"address": 34, "gear": [{}, {}]}]}]})"),
            "");
  const Ran ran = Run({"address", "--chip", "all", "--format", "json"});
  ASSERT_EQ(ran.code, kExitDone) << ran.err;
  const auto result = nlohmann::json::parse(ran.out);
  EXPECT_EQ(result["result"], "done");
  ASSERT_EQ(result["lines"].size(), 4u);
  std::map<std::string, unsigned> rowsPerLine;
  for (const auto& gear : result["gear"]) rowsPerLine[gear["bridge"].get<std::string>() + " " + gear["chip"].get<std::string>()]++;
  EXPECT_EQ(rowsPerLine, (std::map<std::string, unsigned>{{"B1 0x20", 3}, {"B1 0x21", 1}, {"B2 0x22", 2}}));
  EXPECT_EQ(result["lines"][2]["bridge"], "B2");
  EXPECT_EQ(result["lines"][2]["chip"], "0x20");
  EXPECT_EQ(result["lines"][2]["message"], "no gear to address");
  for (unsigned bridge = 0; bridge < 2; ++bridge) {
    for (unsigned chip = 0; chip < 2; ++chip) {
      for (const auto& gear : brenlink::ChipGear(bridge, chip)) EXPECT_TRUE(gear.shortAddress) << bridge << chip;
    }
  }
  // The same lines named one by one, in CSV: the line leads every row.
  const Ran csv = Run({"--bridge", "B1", "--chip", "20", "--chip", "21", "inventory", "--quick", "--format", "csv"});
  ASSERT_EQ(csv.code, kExitDone) << csv.err;
  EXPECT_EQ(csv.out.substr(0, csv.out.find("\n", csv.out.find("\n") + 1)), "bridge,chip,short,duplicate\nB1,0x20,0,false");

  // save, diff and restore on every line: one file with a bus per line.
  const std::string file = (std::filesystem::temp_directory_path() / "quendal-cli-lines-test.json").string();
  std::filesystem::remove(file);
  const Ran saved = Run({"save", file, "--chip", "all", "--format", "json"});
  ASSERT_EQ(saved.code, kExitDone) << saved.err;
  std::map<std::string, unsigned> savedPerLine;
  const auto savedResult = nlohmann::json::parse(saved.out);
  for (const auto& gear : savedResult["gear"]) {
    savedPerLine[gear["bridge"].get<std::string>() + " " + gear["chip"].get<std::string>()]++;
  }
  EXPECT_EQ(savedPerLine,
            (std::map<std::string, unsigned>{{"B1 0x20", 3}, {"B1 0x21", 2}, {"B2 0x20", 1}, {"B2 0x22", 2}}));
  // In text the lines are a table of their own, one line a row.
  const Ran diffed = Run({"diff", file, "--chip", "all"});
  EXPECT_EQ(diffed.code, kExitDone);
  const std::size_t lines = diffed.out.find("lines:\nbridge  chip  result  frames");
  ASSERT_NE(lines, std::string::npos) << diffed.out;
  EXPECT_NE(diffed.out.find("\nB2      0x22  done    ", lines), std::string::npos) << diffed.out;
  EXPECT_EQ(Run({"restore", file, "--dry-run", "--bridge", "B1,B2", "--chip", "all"}).code, kExitDone);
  std::filesystem::remove(file);
}

// One line of two fails (its chip stops answering halfway): the run is not
// "done", the exit code is that line's, and the other line's work stands.
TEST_F(Cli, ARunOnSeveralLinesWhereOneFailsIsNotDone) {
  ASSERT_EQ(brenlink::LoadInstallationFromJsonText(R"({"bridges": [
      {"model": "Brennik-B", "serial": "B1", "chips": [{"address": 32, "gear": [{}, {}, {}]},
          {"address": 33, "faults": {"stopsAcknowledgingAfterFrames": 40}, "gear": [{}, {}, {}]}]}]})"),
            "");
  const Ran ran = Run({"address", "--chip", "all", "--format", "json"});
  EXPECT_EQ(ran.code, kExitLinkFailure) << ran.out << ran.err;
  const auto result = nlohmann::json::parse(ran.out);
  EXPECT_EQ(result["result"], "done on 1 of 2 lines");
  ASSERT_EQ(result["lines"].size(), 2u);
  EXPECT_EQ(result["lines"][0]["result"], "done");
  EXPECT_NE(result["lines"][1]["result"], "done");
}

TEST_F(Cli, EndingsOnTheBusExitWithTheirOwnCodes) {
  // Refusals once the bus was asked: no gear at 9; short address 5 taken.
  const Ran noGear = Run({"identify", "--short", "9"});
  EXPECT_EQ(noGear.code, kExitRefused) << noGear.err;
  EXPECT_NE(noGear.err.find("no gear answers at short address 9"), std::string::npos) << noGear.err;
  EXPECT_EQ(Run({"move", "--short", "1", "--to", "5"}).code, kExitRefused);
  EXPECT_EQ(brenlink::ChipGear(0, 0)[0].shortAddress, 1u);

  // Two new gear and one address to give: one is left, and says so.
  const Ran one = Run({"address", "--from", "6", "--to", "6", "--format", "json"});
  EXPECT_EQ(one.code, kExitNotEverything) << one.err;
  EXPECT_NE(one.err.find("1 gear found no free short address from 6 to 6"), std::string::npos) << one.err;
  const auto result = nlohmann::json::parse(one.out);
  EXPECT_EQ(result["result"], "done");
  ASSERT_EQ(result["gear"].size(), 1u);
  EXPECT_EQ(result["gear"][0]["shortAddress"], 6);
  EXPECT_EQ(result["unaddressed"].size(), 1u);

  // Ctrl+C: its own code, and the result is still written.
  cancel_ = true;
  const Ran cancelled = Run({"address", "--format", "json"});
  EXPECT_EQ(cancelled.code, kExitCancelled) << cancelled.err;
  EXPECT_EQ(nlohmann::json::parse(cancelled.out)["result"], "cancelled");
}

TEST_F(Cli, ASwapSaysWhereEachGearIsAlsoWhenCancelledBetweenItsMoves) {
  const Ran swapped = Run({"move", "--short", "1", "--swap", "5", "--format", "json"});
  ASSERT_EQ(swapped.code, kExitDone) << swapped.err;
  EXPECT_EQ(nlohmann::json::parse(swapped.out)["gear"],
            nlohmann::json::parse(R"([{"was": 1, "now": 5}, {"was": 5, "now": 1}])"));

  // Back again, and Ctrl+C once the first gear sits on its parking address (63).
  SetPauseFunction([this](unsigned milliseconds) {
    brenlink::AdvanceVirtualClock(milliseconds);
    for (const brenlink::GearState& gear : brenlink::ChipGear(0, 0)) {
      if (gear.shortAddress == 63u) cancel_ = true;
    }
  });
  const Ran cancelled = Run({"move", "--short", "1", "--swap", "5"});
  EXPECT_EQ(cancelled.code, kExitCancelled);
  EXPECT_NE(cancelled.err.find("the gear from 1 is at 63 (parked), the gear from 5 is still at 5"), std::string::npos)
      << cancelled.err;
  EXPECT_NE(cancelled.out.find("gear:\nwas  now\n1    63\n5    5\n"), std::string::npos) << cancelled.out;
  EXPECT_EQ(brenlink::GearActualLevel(0, 0, 5), 77);
}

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

// A configuration command by its IEC name reaches the gear (sent twice, or
// the gear would ignore it), as reading the gear back shows.
TEST_F(Cli, SendRemoveFromGroupTakesTheGearOutOfTheGroup) {
  EXPECT_NE(Run({"query", "--short", "5", "QUERY GROUPS 0-7"}).out.find("answer: 0x08"), std::string::npos);
  const Ran sent = Run({"send", "--short", "5", "REMOVE FROM GROUP 3", "--format", "json"});
  ASSERT_EQ(sent.code, kExitDone) << sent.err;
  EXPECT_EQ(nlohmann::json::parse(sent.out)["frame"], "0x0B 0x73");
  const Ran after = Run({"query", "--short", "5", "QUERY GROUPS 0-7"});
  EXPECT_NE(after.out.find("answer: 0x00"), std::string::npos) << after.out;
}

// The frames and bus time in the result are the work's own tally.
TEST_F(Cli, FramesAndBusSecondsAreTheTallysFigures) {
  const Ran ran = Run({"check", "--format", "json"});
  ASSERT_EQ(ran.code, kExitDone) << ran.err;
  const auto result = nlohmann::json::parse(ran.out);
  ASSERT_EQ(testing::UseVirtualInstallation(kFloor), "");
  const Discovery found = DiscoverBridges(1);
  ASSERT_EQ(found.listed.size(), 1u);
  const CheckResult checked = CheckAddresses({found.listed[0].handle, 0x40}, false);
  CloseBridges(found.openAll);
  ASSERT_EQ(checked.end, WorkEnd::kDone);
  EXPECT_GT(checked.tally.waitedMilliseconds, 1000u);
  EXPECT_EQ(result["frames"], checked.tally.frames);
  EXPECT_DOUBLE_EQ(result["busSeconds"].get<double>(), checked.tally.waitedMilliseconds / 1000.0);
}

// A range of one address is a range.
TEST_F(Cli, AddressWithinOneAddress) {
  ASSERT_EQ(testing::UseVirtualInstallation(R"({"bridges": [{"model": "Brennik-B", "serial": "CLI4", "chips":
    [{"address": 32, "gear": [{"shortAddress": 1}, {}]}]}]})"),
            "");
  const Ran ran = Run({"address", "--from", "5", "--to", "5", "--format", "json"});
  ASSERT_EQ(ran.code, kExitDone) << ran.err;
  const auto gear = nlohmann::json::parse(ran.out)["gear"];
  ASSERT_EQ(gear.size(), 1u);
  EXPECT_EQ(gear[0]["shortAddress"], 5);
  EXPECT_EQ(brenlink::ChipGear(0, 0)[1].shortAddress, 5u);
}

TEST_F(Cli, QueryTakesTheConsolesLabelOrTheStandardNameAndTellsNoAnswerApart) {
  const Ran label = Run({"query", "--short", "1", "query: actual level"});
  ASSERT_EQ(label.code, kExitDone) << label.err;
  EXPECT_NE(label.out.find("answer: 0x4D"), std::string::npos) << label.out;
  const Ran standard = Run({"query", "--short", "9", "QUERY ACTUAL LEVEL"});
  EXPECT_EQ(standard.code, kExitDone);
  EXPECT_NE(standard.out.find("no answer (NO)"), std::string::npos) << standard.out;
}

// CSV carries what text shows: the rows, then every other field.
TEST_F(Cli, CsvHasARowPerGearAndThenEveryOtherField) {
  const Ran inventory = Run({"inventory", "--quick", "--format", "csv"});
  ASSERT_EQ(inventory.code, kExitDone) << inventory.err;
  EXPECT_EQ(inventory.out.rfind("short,duplicate\n1,false\n5,false\n\nfield,value\nbridge,CLI1\nchip,0x20\n", 0), 0u)
      << inventory.out;
  EXPECT_NE(inventory.out.find("\ngearWithoutShortAddress,true\n"), std::string::npos) << inventory.out;

  const Ran address = Run({"address", "--from", "6", "--to", "6", "--format", "csv"});
  ASSERT_EQ(address.code, kExitNotEverything) << address.err;
  // The random address as found, the short address given, and the random
  // address the gear holds after the final check made it draw anew.
  EXPECT_EQ(address.out.rfind("randomAddress,shortAddress,randomAddressNow\n0x", 0), 0u) << address.out;
  EXPECT_NE(address.out.find(",6,0x"), std::string::npos) << address.out;
  EXPECT_NE(address.out.find("\n\nfield,value\n"), std::string::npos) << address.out;
  EXPECT_NE(address.out.find("\nunaddressed,0x"), std::string::npos) << address.out;
  EXPECT_NE(address.out.find("\nmessage,1 gear found no free short address from 6 to 6 and kept none\n"),
            std::string::npos)
      << address.out;
}

// A field that could not be read is {"unknown": why} and reads "not read
// (why)" in text and CSV, never "" (a status of 0, no groups) or a dash; one
// not asked is null; 254 is no device type.
TEST(Inventory, AFieldNotReadSaysWhyAndTypeTwoFiftyFourIsNotListed) {
  const struct {
    const char* field;  // as the record names it
    const char* column;
  } fields[] = {{"deviceTypes", "deviceTypes"}, {"version", "version"},
                {"status", "status"},           {"actualLevel", "actual"},
                {"minLevel", "min"},            {"maxLevel", "max"},
                {"powerOnLevel", "powerOn"},    {"systemFailureLevel", "systemFailure"},
                {"groups", "groups"},           {"randomAddress", "randomAddress"}};
  GearRecord silent;
  silent.shortAddress = 7;
  const auto lost = Reading<std::uint8_t>::NotRead(kUnreadNoAnswer);
  silent.deviceTypes = Reading<std::vector<std::uint8_t>>::NotRead(kUnreadNoAnswer);
  silent.version = silent.status = silent.actualLevel = silent.minLevel = silent.maxLevel = silent.powerOnLevel =
      silent.systemFailureLevel = lost;
  silent.groups = Reading<std::uint16_t>::NotRead(kUnreadNoAnswer);
  silent.randomAddress = Reading<std::uint32_t>::NotRead(kUnreadNoAnswer);
  ASSERT_EQ(UnreadOf(silent).size(), std::size(fields));
  const auto row = InventoryRow(silent, true);
  const auto notAsked = InventoryRow(GearRecord{}, true);
  for (const auto& one : fields) {
    ASSERT_TRUE(row.contains(one.column)) << one.column;
    EXPECT_EQ(row[one.column], nlohmann::json({{"unknown", "no answer"}})) << one.column;
    EXPECT_TRUE(notAsked[one.column].is_null()) << one.column << " " << notAsked[one.column];
  }
  GearRecord plain;
  plain.shortAddress = 7;
  plain.deviceTypes = std::vector<std::uint8_t>{254};
  plain.status = 0;
  plain.groups = 0;
  const auto answered = InventoryRow(plain, true);
  EXPECT_EQ(answered["deviceTypes"], nlohmann::json::array());
  EXPECT_EQ(answered["status"], "");
  EXPECT_EQ(answered["groups"], nlohmann::json::array());
  std::ostringstream text;
  Write(text, Format::kText, nlohmann::ordered_json{{"gear", {row}}}, "gear");
  std::string notRead;
  for (std::size_t i = 0; i < std::size(fields); ++i) notRead += std::string(i ? "  " : "") + "not read (no answer)";
  EXPECT_NE(text.str().find("\n7      false      " + notRead + "\n"), std::string::npos) << text.str();
  std::ostringstream csv;
  Write(csv, Format::kCsv, nlohmann::ordered_json{{"gear", {row}}}, "gear");
  EXPECT_NE(csv.str().find("\n7,false,not read (no answer),not read (no answer),"), std::string::npos) << csv.str();
}

TEST_F(Cli, InventoryListsRealDeviceTypesOnly) {
  ASSERT_EQ(testing::UseVirtualInstallation(R"({"bridges": [{"model": "Brennik-B", "serial": "CLI3", "chips":
    [{"address": 32, "gear": [{"shortAddress": 0, "deviceType": 254}, {"shortAddress": 1, "deviceTypes": [6, 8],
      "groups": [3, 12]}]}]}]})"),
            "");
  const Ran ran = Run({"inventory", "--format", "json"});
  ASSERT_EQ(ran.code, kExitDone) << ran.err;
  const auto gear = nlohmann::json::parse(ran.out)["gear"];
  ASSERT_EQ(gear.size(), 2u);
  EXPECT_EQ(gear[0]["deviceTypes"], nlohmann::json::array());
  EXPECT_EQ(gear[1]["deviceTypes"], nlohmann::json::parse("[6, 8]"));
  EXPECT_EQ(gear[1]["groups"], nlohmann::json::parse("[3, 12]"));
  EXPECT_TRUE(gear[1]["status"].is_string());
}

TEST(Csv, QuotesAFieldWithACommaAQuoteOrALineBreak) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},          {"A\"B", "\"A\"\"B\""},       {"a,b", "\"a,b\""},
      {"line\nbreak", "\"line\nbreak\""}, {"bare\rCR", "\"bare\rCR\""}, {"", ""},
  };
  for (const auto& [text, field] : cases) {
    std::ostringstream out;
    Write(out, Format::kCsv, nlohmann::ordered_json{{"serial", text}}, "");
    EXPECT_EQ(out.str(), "field,value\nserial," + field + "\n") << text;
  }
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

// --bridge matches the serial exactly and --chip is hexadecimal; two
// bridges of one serial are refused and listed.
TEST_F(Cli, BridgeAndChipGivenExplicitly) {
  ASSERT_EQ(testing::UseVirtualInstallation(R"({"bridges": [
    {"model": "Brennik-B", "serial": "TWIN", "chips": [{"address": 32, "gear": [{"shortAddress": 1}]}]},
    {"model": "Brennik-B", "serial": "CLI10", "chips": [{"address": 32, "gear": [{"shortAddress": 2}]}]},
    {"model": "Brennik-B", "serial": "CLI1", "chips": [{"address": 20, "gear": [{"shortAddress": 9}]},
                                                      {"address": 32, "gear": [{"shortAddress": 3}]}]},
    {"model": "Brennik-B", "serial": "TWIN", "chips": [{"address": 32, "gear": [{"shortAddress": 4}]}]}]})"),
            "");
  const Ran chosen = Run({"--bridge", "CLI1", "--chip", "20", "inventory", "--quick", "--format", "json"});
  ASSERT_EQ(chosen.code, kExitDone) << chosen.err;
  const auto result = nlohmann::json::parse(chosen.out);
  EXPECT_EQ(result["bridge"], "CLI1");
  EXPECT_EQ(result["chip"], "0x20");
  ASSERT_EQ(result["gear"].size(), 1u);
  EXPECT_EQ(result["gear"][0]["short"], 3);

  EXPECT_EQ(Run({"--bridge", "CLI", "inventory"}).code, kExitNothingFound);
  EXPECT_EQ(Run({"--bridge", " CLI1", "inventory"}).code, kExitNothingFound);
  for (const char* command : {"inventory", "scan"}) {
    const Ran twins = Run({"--bridge", "TWIN", command});
    EXPECT_EQ(twins.code, kExitBadUsage) << command;
    EXPECT_NE(twins.err.find("--bridge TWIN is ambiguous: 2 bridges have that serial (bridge 1 of 4: Brennik-B SN: "
                             "TWIN, bridge 4 of 4: Brennik-B SN: TWIN)"),
              std::string::npos)
        << twins.err;
    EXPECT_EQ(twins.out, "");
  }
}

// Two bridges that report one serial: their lines are named apart by the
// bridge's place, and the installation file, which names a bus by serial
// and chip, is refused for them rather than mixing their buses.
TEST_F(Cli, BridgesOfOneSerialAreToldApartOrRefusedForTheFile) {
  ASSERT_EQ(testing::UseVirtualInstallation(R"({"bridges": [
    {"model": "Brennik-B", "serial": "TWIN", "chips": [{"address": 32, "gear": [{"shortAddress": 1}]}]},
    {"model": "Brennik-B", "serial": "OTHER", "chips": [{"address": 32, "gear": [{"shortAddress": 2}]}]},
    {"model": "Brennik-B", "serial": "TWIN", "chips": [{"address": 32, "gear": [{"shortAddress": 1, "maxLevel": 120}]}]}]})"),
            "");
  const Ran inventory = Run({"--bridge", "all", "inventory", "--quick", "--format", "json"});
  ASSERT_EQ(inventory.code, kExitDone) << inventory.err;
  const auto result = nlohmann::json::parse(inventory.out);
  ASSERT_EQ(result["lines"].size(), 3u);
  EXPECT_EQ(result["lines"][0]["bridgeNumber"], 1);
  EXPECT_TRUE(result["lines"][1]["bridgeNumber"].is_null());
  EXPECT_EQ(result["lines"][2]["bridgeNumber"], 3);
  ASSERT_EQ(result["gear"].size(), 3u);
  EXPECT_EQ(result["gear"][2]["bridgeNumber"], 3);

  const std::string file = (std::filesystem::temp_directory_path() / "quendal-cli-twins-test.json").string();
  std::filesystem::remove(file);
  const Ran saved = Run({"save", file, "--bridge", "all"});
  EXPECT_EQ(saved.code, kExitBadUsage) << saved.out;
  EXPECT_NE(saved.err.find("two bridges report the serial TWIN, and the installation file names a bus by its "
                           "bridge's serial: it cannot tell their buses apart (TWIN (bridge 1) chip 0x20, TWIN "
                           "(bridge 3) chip 0x20)"),
            std::string::npos)
      << saved.err;
  EXPECT_FALSE(std::filesystem::exists(file)) << "the file was written";
  // A file saved from one bridge of the serial restores onto neither, all at once.
  ASSERT_EQ(testing::UseVirtualInstallation(R"({"bridges": [
    {"model": "Brennik-B", "serial": "TWIN", "chips": [{"address": 32, "gear": [{"shortAddress": 1, "maxLevel": 120}]}]}]})"),
            "");
  ASSERT_EQ(Run({"save", file}).code, kExitDone);
  ASSERT_EQ(testing::UseVirtualInstallation(R"({"bridges": [
    {"model": "Brennik-B", "serial": "TWIN", "chips": [{"address": 32, "gear": [{"shortAddress": 1}]}]},
    {"model": "Brennik-B", "serial": "TWIN", "chips": [{"address": 32, "gear": [{"shortAddress": 1}]}]}]})"),
            "");
  for (const char* command : {"restore", "diff"}) {
    const Ran ran = Run({command, file, "--bridge", "all"});
    EXPECT_EQ(ran.code, kExitBadUsage) << command << ran.out;
    EXPECT_NE(ran.err.find("cannot tell their buses apart"), std::string::npos) << ran.err;
    EXPECT_EQ(ran.out, "");
  }
  std::filesystem::remove(file);
}

// A file name with characters beyond ASCII, given in UTF-8, names the file
// itself on every system: saved, then read back by diff.
TEST_F(Cli, AFileNameBeyondAsciiIsTheFilesName) {
  ASSERT_EQ(testing::UseVirtualInstallation(R"({"bridges": [{"model": "Brennik-B", "serial": "CLI1", "chips": [
      {"address": 32, "gear": [{"shortAddress": 1}]}]}]})"),
            "");
  const std::string name = "K\xC3\xBC" "che \xE2\x82\xAC" "1.json";
  const std::filesystem::path path = std::filesystem::temp_directory_path() / std::filesystem::u8path(name);
  std::filesystem::remove(path);
  const std::u8string text = path.u8string();
  const std::string file(text.begin(), text.end());
  const Ran saved = Run({"save", file, "--format", "json"});
  ASSERT_EQ(saved.code, kExitDone) << saved.err;
  EXPECT_EQ(nlohmann::json::parse(saved.out)["file"], file);
  EXPECT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(Run({"diff", file}).code, kExitDone);
  std::filesystem::remove(path);
}

#ifdef _WIN32
// Windows gives main its arguments in the ANSI code page, which cannot hold
// every name typed; the program splits the UTF-16 command line instead.
TEST(Arguments, TheWindowsCommandLineArrivesAsUtf8) {
  EXPECT_EQ(ArgumentsOfCommandLine(L"quendal-cli.exe label --short 0 K\u00FCche --file \"C:\\Pl\u00E4ne\\\u20AC 1.json\""),
            (std::vector<std::string>{"quendal-cli.exe", "label", "--short", "0", "K\xC3\xBC" "che", "--file",
                                      "C:\\Pl\xC3\xA4ne\\\xE2\x82\xAC 1.json"}));
}
#endif

TEST_F(Cli, AnUnknownBridgeIsNothingFound) {
  const Ran ran = Run({"--bridge", "NOPE", "inventory"});
  EXPECT_EQ(ran.code, kExitNothingFound);
  EXPECT_NE(ran.err.find("no bridge with serial NOPE"), std::string::npos) << ran.err;
}

#ifdef _WIN32
// `address --all` asks only on a real console: standard input from the null
// device is none, though _isatty counts every character device as a terminal.
TEST(Terminal, TheNullDeviceIsNoConsole) {
  const HANDLE nul = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                 nullptr);
  ASSERT_NE(nul, INVALID_HANDLE_VALUE);
  const HANDLE previous = GetStdHandle(STD_INPUT_HANDLE);
  ASSERT_TRUE(SetStdHandle(STD_INPUT_HANDLE, nul));
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(nul), _O_RDONLY);
  EXPECT_NE(_isatty(fd), 0) << "_isatty no longer counts the null device as a terminal";
  EXPECT_FALSE(StandardInputIsTerminal());
  SetStdHandle(STD_INPUT_HANDLE, previous);
  _close(fd);
}
#endif

}  // namespace
}  // namespace quendal::cli
