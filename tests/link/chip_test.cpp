#include "chip.h"

#include <gtest/gtest.h>

#include "bridge_chat.h"
#include "i2c.h"
#include "recorded_pauses.h"

namespace quendal {
namespace {

using testing::BridgeChat;
using testing::Bytes;
using testing::RecordedPauses;

constexpr std::uint8_t kChip = 0x40;

struct ChipTest : ::testing::Test {
  BridgeChat chat;
  RecordedPauses pauses;
  BridgeHandle bridge = chat.AddBridge(kProductBrennikB);

  void ExpectFrameWrite(std::uint8_t address, std::uint8_t data, std::uint8_t replyCount = 0x04) {
    chat.ExpectWrite(bridge, {0x02, 0xC4, 0x40, 0x01, address, data, 0, 0});
    chat.ExpectRead(bridge, 8, {0x02, replyCount});
  }
  // One register read: the selection (0x40 reg), then a one-byte read from 0x41.
  void ExpectRegisterRead(std::uint8_t reg, std::uint8_t value, std::uint8_t readCount = 0x01) {
    chat.ExpectWrite(bridge, {0x02, 0xC2, 0x40, reg, 0, 0, 0, 0});
    chat.ExpectRead(bridge, 8, {0x02, 0x02});
    chat.ExpectWrite(bridge, {0x03, 0x01, 0x41, 0, 0, 0, 0, 0});
    chat.ExpectRead(bridge, 8, {0x03, readCount, value});
  }
  void ExpectStatus(std::uint8_t status) { ExpectRegisterRead(kChipStatusRegister, status); }
  std::vector<unsigned> Polls(std::size_t count) { return std::vector<unsigned>(count, kStatusPollPause); }
};

TEST_F(ChipTest, SendCommandWritesTheFrameAndWaitsForNothing) {
  chat.ExpectWrite(bridge, {0x02, 0xC4, 0x40, 0x01, 0xFF, 0x05, 0x00, 0x00});
  chat.ExpectRead(bridge, 8, {0x02, 0x04});
  EXPECT_EQ(SendCommand(bridge, kChip, 0xFE, 0x05), kLinkOk);
  EXPECT_TRUE(pauses.All().empty());
}

TEST_F(ChipTest, SendLevelWritesADirectArcPowerFrame) {
  ExpectFrameWrite(0x14, 0xFE);
  EXPECT_EQ(SendLevel(bridge, kChip, 0x14, 255), kLinkOk);
  ExpectFrameWrite(0x14, 0x80, 0x84);
  EXPECT_EQ(SendLevel(bridge, kChip, 0x15, 128), kLinkNotAcknowledged);
  EXPECT_TRUE(pauses.All().empty());
}

TEST_F(ChipTest, QueryWritesPollsReadsStatusPausesAndReadsTheAnswer) {
  ExpectFrameWrite(0x0B, 0xA0);
  ExpectStatus(0x40);  // forward frame on the bus
  ExpectStatus(0x04);  // waiting for the answer
  ExpectStatus(0x01);  // answer ready: the wait ends
  ExpectStatus(0x01);  // the query's own status read
  ExpectRegisterRead(kChipFrameRegister, 0xFE);
  std::uint8_t answer = 0;
  EXPECT_EQ(SendQuery(bridge, kChip, 5, 0xA0, answer), kLinkOk);
  EXPECT_EQ(answer, 0xFE);
  EXPECT_EQ(pauses.All(), (std::vector<unsigned>{5, 5, 5, kAnswerPause}));
}

TEST_F(ChipTest, QueryWithTheErrorBitGivesNoAnswerWithoutPauseOrRead) {
  ExpectFrameWrite(0x0B, 0xA0);
  ExpectStatus(0x80);
  ExpectStatus(0x82);
  std::uint8_t answer = 0x33;
  EXPECT_EQ(SendQuery(bridge, kChip, 5, 0xA0, answer), kLinkNoAnswer);
  EXPECT_EQ(answer, 0x33);
  EXPECT_EQ(pauses.All(), Polls(1));
}

TEST_F(ChipTest, QueryFailuresAreMarkedByTheStepThatFailed) {
  std::uint8_t answer = 0x33;

  // The frame write: +0x80, and no wait, no read.
  ExpectFrameWrite(0x0B, 0xA0, 0x02);
  EXPECT_EQ(SendQuery(bridge, kChip, 5, 0xA0, answer), 0x88);
  EXPECT_TRUE(pauses.All().empty());

  // The status read after the wait: +0x80.
  ExpectFrameWrite(0x0B, 0xA0);
  ExpectStatus(0x00);
  ExpectRegisterRead(kChipStatusRegister, 0x00, 0x81);
  EXPECT_EQ(SendQuery(bridge, kChip, 5, 0xA0, answer), 0x90);

  // The answer's register selection fails: ReadRegister's own 0x80 mark.
  ExpectFrameWrite(0x0B, 0xA0);
  ExpectStatus(0x00);
  ExpectStatus(0x01);
  chat.ExpectWrite(bridge, {0x02, 0xC2, 0x40, 0x01, 0, 0, 0, 0});
  chat.ExpectRead(bridge, 8, {0x02, 0x82});
  EXPECT_EQ(SendQuery(bridge, kChip, 5, 0xA0, answer), 0x90);

  // The answer read itself: unchanged status, not 0x90.
  ExpectFrameWrite(0x0B, 0xA0);
  ExpectStatus(0x00);
  ExpectStatus(0x01);
  ExpectRegisterRead(kChipFrameRegister, 0x44, 0x81);
  EXPECT_EQ(SendQuery(bridge, kChip, 5, 0xA0, answer), kLinkNotAcknowledged);

  EXPECT_EQ(answer, 0x33);
}

TEST_F(ChipTest, WaitEndsAtOnceOnADoneBitOrAQuietStatus) {
  for (std::uint8_t status : {0x00, 0x01, 0x02, 0x08, 0x80, 0x0F, 0x41}) {
    ExpectStatus(status);
    pauses.Clear();
    WaitForBus(bridge, kChip);
    EXPECT_EQ(pauses.All(), Polls(1)) << "status " << int(status);
  }
}

TEST_F(ChipTest, WaitGoesOnThroughBitsTwoFourAndFive) {
  for (std::uint8_t status : {0x04, 0x10, 0x20}) {
    ExpectStatus(status);
    ExpectStatus(0x00);
    pauses.Clear();
    WaitForBus(bridge, kChip);
    EXPECT_EQ(pauses.All(), Polls(2)) << "status " << int(status);
  }
}

TEST_F(ChipTest, WaitEndsWhenAStatusReadFails) {
  ExpectStatus(0x04);
  ExpectRegisterRead(kChipStatusRegister, 0x04, 0x81);
  WaitForBus(bridge, kChip);
  EXPECT_EQ(pauses.All(), Polls(2));
}

TEST_F(ChipTest, WaitGivesUpAfter150QuietPollsCountingAgainAfterBusy) {
  for (int i = 0; i < 150; ++i) ExpectStatus(0x04);
  WaitForBus(bridge, kChip);
  EXPECT_EQ(pauses.All(), Polls(150));

  pauses.Clear();
  for (int i = 0; i < 40; ++i) ExpectStatus(0x04);
  ExpectStatus(0x44);  // the bus busy again: the count starts anew
  for (int i = 0; i < 150; ++i) ExpectStatus(0x04);
  WaitForBus(bridge, kChip);
  EXPECT_EQ(pauses.All(), Polls(191));
}

TEST_F(ChipTest, AQueryOnABusThatStaysBusyGoesOnAfterAboutOneSecond) {
  ExpectFrameWrite(0x0B, 0xA0);
  for (unsigned i = 0; i < kMaxTotalPolls; ++i) ExpectStatus(0x44);
  ExpectStatus(0x01);  // the query's own status read decides
  ExpectRegisterRead(kChipFrameRegister, 0x07);
  std::uint8_t answer = 0;
  EXPECT_EQ(SendQuery(bridge, kChip, 5, 0xA0, answer), kLinkOk);
  EXPECT_EQ(answer, 0x07);
  EXPECT_EQ(pauses.Total(), kMaxTotalPolls * kStatusPollPause + kAnswerPause);
  EXPECT_GE(kMaxTotalPolls * kStatusPollPause, 900u);
  EXPECT_LE(kMaxTotalPolls * kStatusPollPause, 1100u);
}

}  // namespace
}  // namespace quendal
