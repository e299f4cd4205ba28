// The console's command and query tables against the virtual installation.
// The gear decode every frame on their own, from the standard's numbers, so
// this checks each row of dali/'s tables against IEC 62386-102, not against
// the tables themselves: a row with a wrong opcode does something else.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "brenlink.h"
#include "brenlink_sim.h"
#include "chip.h"
#include "dali.h"
#include "discovery.h"
#include "pause.h"
#include "virtual_installation.h"

namespace quendal {
namespace {

constexpr std::uint8_t kChip = 0x40;  // 7-bit 0x20, write form
constexpr unsigned kGear = 3;         // the short address of the gear under test
// Long enough for any frame and fade (fade time 3: 1.4 s; Up and Down: 200 ms).
constexpr unsigned kSettleMs = 2000;
// Long enough for one frame on the bus, so the next finds it free.
constexpr unsigned kFrameOverMs = 100;

// One gear in a known state: minimum 50, maximum 200, scene n at 60 + 8n,
// groups 2 and 9, fade time 3 and fade rate 5, and every other value distinct.
std::string Installation(int level) {
  std::string scenes;
  for (int n = 0; n < 16; ++n) {
    if (n) scenes += ", ";
    scenes += '"';
    scenes += std::to_string(n);
    scenes += "\": ";
    scenes += std::to_string(60 + 8 * n);
  }
  return R"({"bridges": [{"model": "Brennik-B", "serial": "T1", "chips": [{"address": 32, "gear": [
           {"shortAddress": 3, "level": )" + std::to_string(level) + R"(, "groups": [2, 9], "scenes": {)" + scenes +
         R"(}, "physicalMinLevel": 20, "minLevel": 50, "maxLevel": 200, "powerOnLevel": 180,
            "systemFailureLevel": 170, "fadeTime": 3, "fadeRate": 5, "deviceType": 6}]}]}]})";
}

class Tables : public ::testing::Test {
 protected:
  void TearDown() override {
    SetPauseFunction({});
    brenlink::UseBuiltInInstallation();
  }
  // Search's steps for the one bridge.
  BridgeHandle Open(int level) {
    EXPECT_EQ(testing::UseVirtualInstallation(Installation(level)), "");
    const Discovery found = DiscoverBridges(1);
    return found.listed.empty() ? nullptr : found.listed[0].handle;
  }
};

// Each command row, sent to the gear at 100 and to the gear switched off.
struct CommandEffect {
  const wchar_t* label;
  int fromHundred;
  int fromOff;
};

TEST_F(Tables, EveryCommandRowHasTheEffectTheStandardGivesIt) {
  const CommandEffect effects[] = {
      {L"Off", 0, 0},
      {L"Up", 117, 0},  // 200 ms at fade rate 5 (89.4 steps/s): 17 steps; never switches on
      {L"Down", 83, 0},
      {L"Step Up", 101, 0},
      {L"Step Down", 99, 0},
      {L"Max", 200, 200},
      {L"Min", 50, 50},
      {L"Step Down and Off", 99, 0},
      {L"On and Step Up", 101, 50},
      {L"Scene 1", 60, 60},  // scene 0
      {L"Scene 2", 68, 68},
      {L"Scene 3", 76, 76},
      {L"Scene 4", 84, 84},
      {L"Scene 5", 92, 92},
      {L"Scene 6", 100, 100},
      {L"Scene 7", 108, 108},
      {L"Scene 8", 116, 116},
      {L"Scene 9", 124, 124},
      {L"Scene 10", 132, 132},
      {L"Scene 11", 140, 140},
      {L"Scene 12", 148, 148},
      {L"Scene 13", 156, 156},
      {L"Scene 14", 164, 164},
      {L"Scene 15", 172, 172},
      {L"Scene 16", 180, 180},  // scene 15
  };
  const CommandTable& table = DaliCommands();
  ASSERT_EQ(std::size(effects), table.size());
  for (std::size_t row = 0; row < table.size(); ++row) {
    const CommandEffect& effect = effects[row];
    ASSERT_EQ(table[row].label, effect.label) << "row " << row;
    for (int start : {100, 0}) {
      SCOPED_TRACE(::testing::Message() << "row " << row << " from level " << start);
      const BridgeHandle bridge = Open(start);
      ASSERT_NE(bridge, nullptr);
      EXPECT_EQ(SendCommand(bridge, kChip, MakeAddressByte(AddressingMode::Short, kGear), table[row].opcode), kLinkOk);
      Pause(kSettleMs);
      EXPECT_EQ(brenlink::GearActualLevel(0, 0, kGear), start ? effect.fromHundred : effect.fromOff);
    }
  }
}

// Each query row asked of the gear at 100, with DTR0 to DTR2 set to 0x42,
// 0x43 and 0x44 beforehand; no value means the gear gives no answer (NO).
TEST_F(Tables, EveryQueryRowGetsTheAnswerTheStandardGives) {
  constexpr std::optional<std::uint8_t> kNo = std::nullopt;
  const struct {
    const wchar_t* label;
    std::optional<std::uint8_t> answer;
  } answers[] = {
      {L"Query: Status", 0x84},  // lamp on, and no arc power command since power-on
      {L"Query: Control Gear", 0xFF},
      {L"Query: Lamp Failure", kNo},
      {L"Query: Lamp Power On", 0xFF},
      {L"Query: Limit Error", kNo},
      {L"Query: Reset State", kNo},
      {L"Query: Missing Short Address", kNo},
      {L"Query: Version Number", 8},
      {L"Query: Content DTR", 0x42},
      {L"Query: Device Type", 6},
      {L"Query: Physical Min Level", 20},
      {L"Query: Power Failure", 0xFF},
      {L"Query: Content DTR1", 0x43},
      {L"Query: Content DTR2", 0x44},
      {L"Query: Actual Level", 100},
      {L"Query: Max Level", 200},
      {L"Query: Min Level", 50},
      {L"Query: Power On Level", 180},
      {L"Query: System Fail Level", 170},
      {L"Query: Fade/Time Rate", 0x35},
      {L"Query: Scene Level", 60},
      {L"Query: Groups 0 ... 7", 0x04},
      {L"Query: Groups 8 ... 15", 0x02},
  };
  const QueryTable& table = DaliQueries();
  ASSERT_EQ(std::size(answers), table.size());
  const BridgeHandle bridge = Open(100);
  ASSERT_NE(bridge, nullptr);
  // The special commands that set DTR0, DTR1 and DTR2 (first bytes 0xA3,
  // 0xC3, 0xC5): a command frame keeps bit 0 set.
  for (const auto& [special, value] : {std::pair{0xA2, 0x42}, {0xC2, 0x43}, {0xC4, 0x44}}) {
    ASSERT_EQ(SendCommand(bridge, kChip, static_cast<DaliAddressByte>(special), static_cast<std::uint8_t>(value)),
              kLinkOk);
    Pause(kFrameOverMs);
  }
  for (std::size_t row = 0; row < table.size(); ++row) {
    ASSERT_EQ(table[row].label, answers[row].label) << "row " << row;
    std::uint8_t answer = 0;
    const LinkStatus status = SendQuery(bridge, kChip, kGear, table[row].opcode, answer);
    if (answers[row].answer) {
      EXPECT_EQ(status, kLinkOk) << "row " << row;
      EXPECT_EQ(answer, *answers[row].answer) << "row " << row;
    } else {
      EXPECT_EQ(status, kLinkNoAnswer) << "row " << row;
    }
  }
}

}  // namespace
}  // namespace quendal
