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

// A query through a failure at each of its steps: the frame write, the
// selection and the read of the status after the wait, the selection and the
// read of the answer. Each exchange can fail as a report not written in full,
// a reply not read in full, a reply that counts other bytes (writes only), or
// no acknowledge. The query gives only its documented statuses: a failed
// status read is marked once with 0x80, never twice (0x102 ... 0x110).
enum class Step { kFrameWrite, kStatusSelect, kStatusRead, kAnswerSelect, kAnswerRead };
enum class Failure { kShortWrite, kShortRead, kWrongCount, kNotAcknowledged };

struct QueryFailure {
  Step step;
  Failure failure;
  LinkStatus expected;
};

TEST_F(ChipTest, AQueryFailingAtEachStepGivesOnlyTheListedStatuses) {
  const QueryFailure cases[] = {
      {Step::kFrameWrite, Failure::kShortWrite, 0x84},      {Step::kFrameWrite, Failure::kShortRead, 0x82},
      {Step::kFrameWrite, Failure::kWrongCount, 0x88},      {Step::kFrameWrite, Failure::kNotAcknowledged, 0x90},
      {Step::kStatusSelect, Failure::kShortWrite, 0x84},    {Step::kStatusSelect, Failure::kShortRead, 0x82},
      {Step::kStatusSelect, Failure::kWrongCount, 0x88},    {Step::kStatusSelect, Failure::kNotAcknowledged, 0x90},
      {Step::kStatusRead, Failure::kShortWrite, 0x84},      {Step::kStatusRead, Failure::kShortRead, 0x82},
      {Step::kStatusRead, Failure::kNotAcknowledged, 0x90}, {Step::kAnswerSelect, Failure::kShortWrite, 0x84},
      {Step::kAnswerSelect, Failure::kShortRead, 0x82},     {Step::kAnswerSelect, Failure::kWrongCount, 0x88},
      {Step::kAnswerSelect, Failure::kNotAcknowledged, 0x90}, {Step::kAnswerRead, Failure::kShortWrite, 0x04},
      {Step::kAnswerRead, Failure::kShortRead, 0x02},       {Step::kAnswerRead, Failure::kNotAcknowledged, 0x10},
  };
  // One exchange: the request, then the reply (0x02/0x03, `count`), failing
  // as `failure` says when `fails`. A failed write is the last report.
  const auto exchange = [&](Bytes request, std::uint8_t count, bool fails, Failure failure) {
    const std::uint8_t kind = request[0];
    if (fails && failure == Failure::kShortWrite) return chat.ExpectWrite(bridge, request, 3);
    chat.ExpectWrite(bridge, request);
    if (fails && failure == Failure::kShortRead) return chat.ExpectRead(bridge, 8, {kind, count}, 0);
    if (fails && failure == Failure::kWrongCount) return chat.ExpectRead(bridge, 8, {kind, std::uint8_t(count + 1)});
    if (fails && failure == Failure::kNotAcknowledged) return chat.ExpectRead(bridge, 8, {kind, 0x80});
    chat.ExpectRead(bridge, 8, {kind, count, 0x01});  // a read gives the value 0x01: answer ready
  };
  for (const QueryFailure& c : cases) {
    SCOPED_TRACE(::testing::Message() << "step " << int(c.step) << ", failure " << int(c.failure));
    const auto at = [&](Step step) { return c.step == step; };
    exchange({0x02, 0xC4, 0x40, 0x01, 0x0B, 0xA0, 0, 0}, 0x04, at(Step::kFrameWrite), c.failure);
    if (!at(Step::kFrameWrite)) {
      ExpectStatus(0x01);  // the wait ends at its first poll
      exchange({0x02, 0xC2, 0x40, 0x00, 0, 0, 0, 0}, 0x02, at(Step::kStatusSelect), c.failure);
      if (!at(Step::kStatusSelect)) exchange({0x03, 0x01, 0x41, 0, 0, 0, 0, 0}, 0x01, at(Step::kStatusRead), c.failure);
    }
    if (at(Step::kAnswerSelect) || at(Step::kAnswerRead)) {
      exchange({0x02, 0xC2, 0x40, 0x01, 0, 0, 0, 0}, 0x02, at(Step::kAnswerSelect), c.failure);
      if (at(Step::kAnswerRead)) exchange({0x03, 0x01, 0x41, 0, 0, 0, 0, 0}, 0x01, true, c.failure);
    }
    std::uint8_t answer = 0x33;
    EXPECT_EQ(SendQuery(bridge, kChip, 5, 0xA0, answer), c.expected);
    EXPECT_EQ(answer, 0x33);
    EXPECT_TRUE(chat.Done());
  }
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
