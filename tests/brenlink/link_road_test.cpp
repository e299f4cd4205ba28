// The device link against the virtual installation on the virtual clock:
// the reports of link/ go through the nine operations into the simulated
// bridges, chips and gear, and the link's pauses move the clock.
#include <gtest/gtest.h>


#include <vector>

#include "brenlink.h"
#include "brenlink_sim.h"
#include "bridge_library.h"
#include "chip.h"
#include "i2c.h"
#include "recorded_pauses.h"
#include "virtual_installation.h"

namespace quendal {
namespace {

constexpr std::uint8_t kChip = 0x40;  // 7-bit 0x20, write form
constexpr std::uint8_t kQueryActualLevel = 0xA0;
constexpr std::uint8_t kQueryStatus = 0x90;
constexpr std::uint8_t kRecallMaxLevel = 0x05;
constexpr std::uint8_t kOff = 0x00;
constexpr unsigned kTimeoutMs = 1000;
// A report written costs 1 ms on the USB link (and its reply 1 ms back).
constexpr unsigned kReportMicroseconds = 1000;


// The pauses of a query that waited `polls` status polls, then for its answer.
std::vector<unsigned> PollsThenAnswer(unsigned polls) {
  std::vector<unsigned> pauses(polls, kStatusPollPause);
  pauses.push_back(kAnswerPause);
  return pauses;
}

class LinkRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ChooseVirtualInstallation();
    brenlink::UseVirtualClock();
    brenlink::UseBuiltInInstallation();
    previous_ = BoundBridgeLibrary();
    UseBridgeLibrary(testing::BrenlinkCoreLibrary());
  }
  void TearDown() override {
    BrenlinkCloseAll(first_);
    UseBridgeLibrary(previous_);
    brenlink::UseBuiltInInstallation();
  }
  // What Search does with each bridge it lists.
  BridgeHandle Open(bool enableI2c = true) {
    first_ = BrenlinkOpenAll();
    BridgeHandle bridge = BrenlinkDeviceByNumber(1);
    BrenlinkSetTimeout(bridge, kTimeoutMs);
    if (enableI2c) EnableI2c(bridge);
    return bridge;
  }
  std::vector<unsigned> Scan(BridgeHandle bridge) {
    std::vector<unsigned> found;
    for (unsigned address = 1; address < 0x80; ++address) {
      if (ProbeAddress(bridge, static_cast<std::uint8_t>(address << 1 | 1))) found.push_back(address);
    }
    return found;
  }

  testing::RecordedPauses pauses_{[](unsigned ms) { brenlink::AdvanceVirtualClock(ms); }};
  BridgeLibrary previous_;
  BridgeHandle first_ = nullptr;
};

TEST_F(LinkRoad, SearchOfTheBuiltInInstallation) {
  BridgeHandle bridge = Open();
  EXPECT_EQ(BrenlinkDeviceCount(), 1u);
  EXPECT_EQ(bridge, first_);
  EXPECT_EQ(ReportSize(bridge), 8);
  WCHAR serial[BRENLINK_SERIAL_UNITS] = {};
  BrenlinkSerialNumber(bridge, serial);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(serial)), u"SIM00001");
  EXPECT_EQ(Scan(bridge), std::vector<unsigned>{0x20});
  std::uint8_t status = 0;
  ASSERT_EQ(SendQuery(bridge, kChip, 4, kQueryStatus, status), kLinkOk);
  EXPECT_TRUE(status & 0x02) << "gear 4 shows its lamp failure";
  std::uint8_t level = 0;
  ASSERT_EQ(SendQuery(bridge, kChip, 1, kQueryActualLevel, level), kLinkOk);
  EXPECT_EQ(level, 128);
}

TEST_F(LinkRoad, ScanFindsExactlyTheConfiguredChips) {
  ASSERT_EQ(brenlink::LoadInstallationFromJsonText(R"({"bridges": [{"model": "Brennik-C", "serial": "C1",
      "chips": [{"address": "0x0A"}, {"address": "0x21"}, {"address": "0x7F"}, {"address": 0}]}]})"),
            "");
  BridgeHandle bridge = Open();
  EXPECT_EQ(ReportSize(bridge), 64);
  EXPECT_EQ(Scan(bridge), (std::vector<unsigned>{0x0A, 0x21, 0x7F}));
}

TEST_F(LinkRoad, CommandThenQueryGivesTheLevelTheCommandSet) {
  BridgeHandle bridge = Open();
  ASSERT_EQ(SendLevel(bridge, kChip, 2 * 3, 77), kLinkOk);  // short 3
  std::uint8_t level = 0;
  ASSERT_EQ(SendQuery(bridge, kChip, 3, kQueryActualLevel, level), kLinkOk);
  EXPECT_EQ(level, 77);
  // The query waited behind the level frame: 7 polls (each a pause of 5 ms
  // and two report exchanges of 2 ms), then the answer pause.
  EXPECT_EQ(pauses_.All(), PollsThenAnswer(7));

  ASSERT_EQ(SendCommand(bridge, kChip, 0xFE, kRecallMaxLevel), kLinkOk);
  ASSERT_EQ(SendQuery(bridge, kChip, 0, kQueryActualLevel, level), kLinkOk);
  EXPECT_EQ(level, 254);
  for (unsigned shortAddress = 0; shortAddress <= 4; ++shortAddress) {
    EXPECT_EQ(brenlink::GearActualLevel(0, 0, shortAddress), 254) << shortAddress;
  }
  ASSERT_EQ(SendCommand(bridge, kChip, 0x80 + 2 * 1, kOff), kLinkOk);  // group 1: gear 3 and 4
  ASSERT_EQ(SendQuery(bridge, kChip, 4, kQueryActualLevel, level), kLinkOk);
  EXPECT_EQ(level, 0);
  EXPECT_EQ(brenlink::GearActualLevel(0, 0, 0), 254);
  EXPECT_EQ(brenlink::GearActualLevel(0, 0, 9), -1);
}

TEST_F(LinkRoad, QueryAloneTakesFourPolls) {
  BridgeHandle bridge = Open();
  std::uint8_t level = 0;
  ASSERT_EQ(SendQuery(bridge, kChip, 0, kQueryActualLevel, level), kLinkOk);
  EXPECT_EQ(level, 254);
  EXPECT_EQ(pauses_.All(), PollsThenAnswer(4));
}

TEST_F(LinkRoad, QueryToAnEmptyShortAddressGivesNoAnswer) {
  BridgeHandle bridge = Open();
  std::uint8_t answer = 0x5A;
  EXPECT_EQ(SendQuery(bridge, kChip, 40, kQueryActualLevel, answer), kLinkNoAnswer);
  EXPECT_EQ(answer, 0x5A);
  for (unsigned ms : pauses_.All()) EXPECT_NE(ms, kAnswerPause) << "an answer was waited for";
}

TEST_F(LinkRoad, TwoGearOnOneShortAddressGiveAFramingError) {
  ASSERT_EQ(brenlink::LoadInstallationFromJsonText(R"({"bridges": [{"model": "Brennik-B", "serial": "B1",
      "chips": [{"address": 32, "gear": [{"shortAddress": 7, "level": 10}, {"shortAddress": 7, "level": 20}]}]}]})"),
            "");
  BridgeHandle bridge = Open();
  std::uint8_t answer = 0x5A;
  EXPECT_EQ(SendQuery(bridge, kChip, 7, kQueryActualLevel, answer), kLinkNoAnswer);
  EXPECT_EQ(answer, 0x5A);
  std::uint8_t status = 0;
  ASSERT_EQ(ReadRegister(bridge, kChip, kChipStatusRegister, status), kLinkOk);
  EXPECT_EQ(status, 0x8A);
}

TEST_F(LinkRoad, BridgeNotInI2cModeAnswersNothing) {
  BridgeHandle bridge = Open(false);
  const auto before = brenlink::ClockMicroseconds();
  EXPECT_FALSE(ProbeAddress(bridge, 0x41));
  EXPECT_EQ(brenlink::ClockMicroseconds() - before, kReportMicroseconds + kTimeoutMs * 1000u)
      << "the probe's report went, then its read timed out";
  std::uint8_t value = 0x5A;
  EXPECT_EQ(ReadRegister(bridge, kChip, kChipStatusRegister, value), kLinkShortRead + kLinkInnerStep);
  EXPECT_EQ(SendCommand(bridge, kChip, 0xFE, kRecallMaxLevel), kLinkShortRead);
  EXPECT_EQ(value, 0x5A);
}

TEST_F(LinkRoad, BridgeRemovedWhileInUseFailsWithoutWaiting) {
  BridgeHandle bridge = Open();
  ASSERT_TRUE(ProbeAddress(bridge, 0x41));
  brenlink::RemoveBridge(0);
  const auto before = brenlink::ClockMicroseconds();
  EXPECT_FALSE(ProbeAddress(bridge, 0x41));
  EXPECT_EQ(SendCommand(bridge, kChip, 0xFE, kOff), kLinkShortWrite);
  std::uint8_t answer = 0x5A;
  EXPECT_EQ(SendQuery(bridge, kChip, 0, kQueryActualLevel, answer), kLinkShortWrite + kLinkInnerStep);
  EXPECT_EQ(brenlink::ClockMicroseconds(), before) << "a report waited on a bridge that is gone";
  EXPECT_EQ(answer, 0x5A);
  EXPECT_EQ(BrenlinkSetTimeout(bridge, kTimeoutMs), 0);
  // A new search no longer finds it; the old handle stays harmless until CloseAll.
  EXPECT_EQ(BrenlinkOpenAll(), nullptr);
  EXPECT_EQ(BrenlinkDeviceCount(), 0u);
  EXPECT_EQ(BrenlinkWriteReport(bridge, 1, nullptr, 8), 0u);
}

// The same road on the wall clock with the link's real sleeps: what the DLL
// does inside the console.
TEST_F(LinkRoad, QueryOnTheWallClock) {
  SetPauseFunction({});
  brenlink::UseWallClock();
  BridgeHandle bridge = Open();
  std::uint8_t level = 0;
  const LinkStatus status = SendQuery(bridge, kChip, 1, kQueryActualLevel, level);
  brenlink::UseVirtualClock();
  ASSERT_EQ(status, kLinkOk);
  EXPECT_EQ(level, 128);
}

}  // namespace
}  // namespace quendal
