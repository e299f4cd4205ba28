// The operator's road on the virtual installation: the built-in Brennik-B
// with its chip at 0x20 and five gear (short addresses 0 to 4; 0, 1 and 2 in
// group 0 at 254, 128 and off; 3 and 4 in group 1 at 200 and 80), on the
// installation's virtual clock, which the console's own pauses advance.
#include <gtest/gtest.h>

#include <cwchar>
#include <ostream>
#include <string>

#include "brenlink_sim.h"
#include "console_harness.h"
#include "dali.h"
#include "pause.h"
#include "virtual_installation.h"

namespace quendal::testing {
namespace {

constexpr int kShort = static_cast<int>(AddressingMode::Short);
constexpr int kGroup = static_cast<int>(AddressingMode::Group);
constexpr int kCommandType = static_cast<int>(CommandType::Command);
constexpr int kDacpType = static_cast<int>(CommandType::Dacp);
constexpr int kQueryType = static_cast<int>(CommandType::Query);
// Long enough for any frame written to be on the bus, answered and over.
constexpr unsigned kBusSettles = 100;

template <std::size_t Rows>
int RowOf(const std::array<DaliCommandEntry, Rows>& table, std::wstring_view label) {
  for (std::size_t row = 0; row < Rows; ++row) {
    if (table[row].label == label) return static_cast<int>(row);
  }
  ADD_FAILURE() << "no row labelled so";
  return -1;
}

std::wstring QueryBox(int answer) {
  wchar_t text[64];
  std::swprintf(text, 64, L"Query result: 0x%02X ( %d )", answer, answer);
  return text;
}

int Level(unsigned shortAddress) { return brenlink::GearActualLevel(0, 0, shortAddress); }

struct InstallationTest : ::testing::Test {
  void SetUp() override { ASSERT_EQ(UseVirtualInstallation(), ""); }
  void TearDown() override { SetPauseFunction({}); }

  // Search finds the one bridge, selects it and scans its bus at once.
  static void SearchAndCheckTheChip(ConsoleHarness& c) {
    ASSERT_TRUE(c.Click(IDC_SEARCH));
    EXPECT_TRUE(c.Boxes().empty());
    EXPECT_EQ(c.Items(IDC_BRIDGE), std::vector<std::wstring>{L"Brennik-B SN: SIM00001"});
    EXPECT_EQ(c.Selection(IDC_BRIDGE), 0);
    EXPECT_EQ(c.Items(IDC_I2C_ADDRESS), std::vector<std::wstring>{L"20 (8bit: 40)"});
    EXPECT_EQ(c.Selection(IDC_I2C_ADDRESS), 0);
    EXPECT_EQ(c.ProgressPosition(), 0);
    EXPECT_TRUE(c.Enabled(IDC_SEND));
  }

  static void Address(ConsoleHarness& c, int mode, int address) {
    ASSERT_TRUE(c.Choose(IDC_DEVICE_TYPE, mode));
    ASSERT_TRUE(c.Choose(IDC_ADDRESS, address));
  }

  // Sends "Query: Actual Level" to the chosen short address and gives the box's text.
  static std::wstring QueryActualLevel(ConsoleHarness& c) {
    EXPECT_TRUE(c.Choose(IDC_COMMAND_TYPE, kQueryType));
    EXPECT_TRUE(c.Choose(IDC_COMMAND, RowOf(DaliQueries(), L"Query: Actual Level")));
    c.ClearRecords();
    EXPECT_TRUE(c.Click(IDC_SEND));
    const auto boxes = c.Boxes();
    if (boxes.size() != 1) {
      ADD_FAILURE() << boxes.size() << " boxes after the query";
      return {};
    }
    EXPECT_EQ(boxes[0].caption, L"Query");
    EXPECT_EQ(boxes[0].flags, static_cast<UINT>(MB_OK));
    return boxes[0].text;
  }
};

TEST_F(InstallationTest, FromSearchToTheAnswerOfAQuery) {
  ConsoleHarness harness;
  harness.Run([](ConsoleHarness& c) {
    SearchAndCheckTheChip(c);
    Address(c, kShort, 1);
    EXPECT_EQ(QueryActualLevel(c), QueryBox(128));
    Address(c, kShort, 3);
    EXPECT_EQ(QueryActualLevel(c), QueryBox(200));
    // No gear at short address 9: the chip saw no answer, a DALI "NO".
    Address(c, kShort, 9);
    EXPECT_EQ(QueryActualLevel(c), L"Query result: no answer came (DALI: NO)");
  });
}

TEST_F(InstallationTest, ALevelSentIsTheLevelTheGearReports) {
  ConsoleHarness harness;
  harness.Run([](ConsoleHarness& c) {
    SearchAndCheckTheChip(c);
    Address(c, kShort, 0);
    ASSERT_TRUE(c.Choose(IDC_COMMAND_TYPE, kDacpType));
    ASSERT_TRUE(c.Type(IDC_LEVEL, L"100"));
    EXPECT_EQ(c.Text(IDC_LEVEL), L"100");
    ASSERT_TRUE(c.Click(IDC_SEND));
    EXPECT_TRUE(c.Boxes().empty());
    EXPECT_EQ(c.DebugLines(), std::vector<std::wstring>{L"I2C-Address: 40\r\n"});
    // The query follows at once; the chip holds it until the level's frame is over.
    EXPECT_EQ(QueryActualLevel(c), QueryBox(100));
  });
  EXPECT_EQ(Level(0), 100);
  EXPECT_EQ(Level(1), 128);
}

TEST_F(InstallationTest, AGroupCommandReachesExactlyThatGroup) {
  ConsoleHarness harness;
  harness.Run([](ConsoleHarness& c) {
    SearchAndCheckTheChip(c);
    Address(c, kGroup, 0);
    ASSERT_TRUE(c.Choose(IDC_COMMAND_TYPE, kCommandType));
    ASSERT_TRUE(c.Choose(IDC_COMMAND, RowOf(DaliCommands(), L"Max")));
    ASSERT_TRUE(c.Click(IDC_SEND));
    EXPECT_TRUE(c.Boxes().empty());
    brenlink::AdvanceVirtualClock(kBusSettles);
    EXPECT_EQ(Level(0), 254);
    EXPECT_EQ(Level(1), 254);
    EXPECT_EQ(Level(2), 254);
    EXPECT_EQ(Level(3), 200);
    EXPECT_EQ(Level(4), 80);

    Address(c, kGroup, 1);
    ASSERT_TRUE(c.Choose(IDC_COMMAND, RowOf(DaliCommands(), L"Off")));
    ASSERT_TRUE(c.Click(IDC_SEND));
    brenlink::AdvanceVirtualClock(kBusSettles);
    EXPECT_EQ(Level(0), 254);
    EXPECT_EQ(Level(3), 0);
    EXPECT_EQ(Level(4), 0);
    // And the console reads it back the same.
    Address(c, kShort, 3);
    EXPECT_EQ(QueryActualLevel(c), QueryBox(0));
  });
}

// The console's failure branches end to end, on installations with the fault
// switches on: one Brennik-B, a chip at 0x20 with gear at short 0 and two at
// short 5; the query is "Query: Actual Level".
struct FaultRoad {
  const char* name;
  const char* bridgeFaults;
  const char* chipFaults;
  int shortAddress;
  const wchar_t* text;
  UINT flags;
  unsigned atLeastMs;  // how long the query held the console, on the installation's clock
  bool foundAgain;     // a second Search finds the bridge
};

void PrintTo(const FaultRoad& road, std::ostream* out) { *out << road.name; }

class FailureBranches : public InstallationTest, public ::testing::WithParamInterface<FaultRoad> {};

TEST_P(FailureBranches, RunThroughTheConsole) {
  const FaultRoad& road = GetParam();
  const std::string json = std::string(R"({"bridges": [{"model": "Brennik-B", "serial": "SIM00001", "faults": )") +
                           road.bridgeFaults + R"(, "chips": [{"address": 32, "faults": )" + road.chipFaults +
                           R"(, "gear": [{"shortAddress": 0, "level": 200}, {"shortAddress": 5}, {"shortAddress": 5}]}]}]})";
  ASSERT_EQ(UseVirtualInstallation(json), "");
  ConsoleHarness harness;
  harness.Run([&](ConsoleHarness& c) {
    SearchAndCheckTheChip(c);
    Address(c, kShort, road.shortAddress);
    ASSERT_TRUE(c.Choose(IDC_COMMAND_TYPE, kQueryType));
    ASSERT_TRUE(c.Choose(IDC_COMMAND, RowOf(DaliQueries(), L"Query: Actual Level")));
    c.ClearRecords();
    const unsigned long long before = brenlink::ClockMicroseconds();
    ASSERT_TRUE(c.Click(IDC_SEND));
    const unsigned long long heldMs = (brenlink::ClockMicroseconds() - before) / 1000;
    const auto boxes = c.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, road.text);
    EXPECT_EQ(boxes[0].caption, L"Query");
    EXPECT_EQ(boxes[0].flags, road.flags);
    EXPECT_GE(heldMs, road.atLeastMs);
    EXPECT_LT(heldMs, road.atLeastMs + 200);

    c.ClearRecords();
    ASSERT_TRUE(c.Click(IDC_SEARCH));
    if (road.foundAgain) {
      EXPECT_EQ(c.Items(IDC_BRIDGE), std::vector<std::wstring>{L"Brennik-B SN: SIM00001"});
    } else {
      ASSERT_EQ(c.Boxes().size(), 1u);
      EXPECT_EQ(c.Boxes()[0].text, L"No Dimmora found on USB. Please check your device.");
      EXPECT_FALSE(c.Enabled(IDC_SEND));
    }
  });
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FailureBranches,
    ::testing::Values(
        // The wait's bound: a chip stuck on "busy" holds the console for its 200
        // polls, one second of pauses and two report exchanges of about 2 ms
        // on the USB link each, so about 1.9 s; the query goes on and shows
        // the answer register's 0.
        FaultRoad{"ChipStuckBusy", "{}", R"({"busyForever": true})", 0, L"Query result: 0x00 ( 0 )", MB_OK, 1850,
                  true},
        // Two answers collide: a framing error, which the console shows as no answer.
        FaultRoad{"AnswersCollide", "{}", "{}", 5, L"Query result: no answer came (DALI: NO)", MB_OK, 5, true},
        // Seeded, the collision reads as one clean byte: both gear are at 254.
        FaultRoad{"AnswersCollideIntoACleanByte", "{}", R"({"collisionsAsCleanByte": 1})", 5,
                  L"Query result: 0xFE ( 254 )", MB_OK, 55, true},
        // The chip goes quiet after taking the query's frame.
        FaultRoad{"ChipGoesQuiet", "{}", R"({"stopsAcknowledgingAfterFrames": 1})", 0,
                  L"Query failed: no device acknowledged on the I2C bus (in an inner step) (status 0x90)",
                  MB_OK | MB_ICONERROR, 5, true},
        // Unplugged after Search's 128 reports (the I2C enable, 127 probes):
        // the query's frame write fails at once, and Search finds nothing more.
        FaultRoad{"BridgeUnplugged", R"({"goneAfterReports": 128})", "{}", 0,
                  L"Query failed: the request could not be written to the bridge in full (in an inner step) (status "
                  L"0x84)",
                  MB_OK | MB_ICONERROR, 0, false},
        // Every reply of the query lost after Search's: the frame write's read
        // waits out the bridge's timeout of 1000 ms.
        FaultRoad{"RepliesLost", R"({"dropsEveryNthReply": 128})", "{}", 0,
                  L"Query failed: the bridge's reply did not come in full (in an inner step) (status 0x82)",
                  MB_OK | MB_ICONERROR, 1000, true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quendal::testing
