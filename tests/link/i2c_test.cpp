/*
 * Checks how register selections, register writes, register reads and address probes are laid out
 * as bridge reports, and how the replies turn into a LinkStatus. Each test queues the expected
 * requests and the replies to them in a BridgeChat, in the order the code must make them, and then
 * calls the operation. A register read is two exchanges, a selection and then a one-byte read, so
 * its tests queue two pairs and a failure in the first must keep the second from going out. The
 * last test checks the words given for each status.
 */
#include "i2c.h"

#include <gtest/gtest.h>

#include "bridge_chat.h"

namespace quendal {
namespace {

using testing::BridgeChat;
using testing::Bytes;

// Reads use the same address with the low bit set, so the read requests below carry 0x41.
constexpr std::uint8_t kChip = 0x40;  // 7-bit 0x20 in write form

// The chat must be declared before bridgeB: members are initialised in declaration order, and
// AddBridge runs on the chat.
struct I2cTest : ::testing::Test {
  BridgeChat chat;
  BridgeHandle bridgeB = chat.AddBridge(kProductBrennikB);
};

// Size 0 stands for "no report can be sent" and is given for an unknown product as well as for a
// null handle. 0x1502 is tried because it lies between the known 0x1501 and 0x1503.
TEST_F(I2cTest, ReportSizeFollowsTheModel) {
  const struct {
    std::uint32_t productId;
    std::uint8_t size;
  } cases[] = {{0x1500, 8}, {0x1501, 8}, {0x158A, 8}, {0x1503, 64}, {0x1502, 0}, {0x0000, 0}, {0xFFFF, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(ReportSize(chat.AddBridge(c.productId)), c.size) << std::hex << c.productId;
  }
  EXPECT_EQ(ReportSize(nullptr), 0);
}

TEST_F(I2cTest, EnableI2cSendsOneReportInTheModelsSizeAndReadsNothing) {
  const BridgeHandle bridgeC = chat.AddBridge(kProductBrennikC);
  chat.ExpectWrite(bridgeB, {0x01, 0x01, 0, 0, 0, 0, 0, 0});
  chat.ExpectWrite(bridgeC, testing::Padded({0x01, 0x01}, 64));
  EnableI2c(bridgeB);
  EnableI2c(bridgeC);
}

TEST_F(I2cTest, SelectAndWriteRegisterLayOutTheWriteRequest) {
  // The low digit of byte 1 counts the bytes that follow for the bus: 0xC2 covers 0x40 0x07, and
  // 0xC4 covers 0x40 0x01 0xAB 0xCD. The rest is zero up to the report size.
  chat.ExpectWrite(bridgeB, {0x02, 0xC2, 0x40, 0x07, 0, 0, 0, 0});
  chat.ExpectRead(bridgeB, 8, {0x02, 0x02});
  EXPECT_EQ(SelectRegister(bridgeB, kChip, 0x07), kLinkOk);

  chat.ExpectWrite(bridgeB, {0x02, 0xC4, 0x40, 0x01, 0xAB, 0xCD, 0, 0});
  chat.ExpectRead(bridgeB, 8, {0x02, 0x04});
  EXPECT_EQ(WriteRegister(bridgeB, kChip, 0x01, 0xAB, 0xCD), kLinkOk);
}

// Byte 1 of the reply: bit 7 means no acknowledge; otherwise it must count
// exactly the bytes sent (2 for a selection, 4 for a register write).
TEST_F(I2cTest, WriteRepliesAreJudgedByTheirCount) {
  // 0x42 shows that bit 6 is not masked away before the count is compared. 0x82 and 0x84 carry the
  // right count under bit 7, which wins. 0x02 is right for a selection but wrong for a register
  // write.
  const struct {
    bool select;
    std::uint8_t replyCount;
    LinkStatus expected;
  } cases[] = {
      {true, 0x02, kLinkOk},  {true, 0x01, kLinkWrongCount},  {true, 0x42, kLinkWrongCount},
      {true, 0x82, kLinkNotAcknowledged}, {false, 0x04, kLinkOk}, {false, 0x02, kLinkWrongCount},
      {false, 0x84, kLinkNotAcknowledged}, {false, 0x80, kLinkNotAcknowledged},
  };
  for (const auto& c : cases) {
    if (c.select) {
      chat.ExpectWrite(bridgeB, {0x02, 0xC2, 0x40, 0x00, 0, 0, 0, 0});
      chat.ExpectRead(bridgeB, 8, {0x02, c.replyCount});
      EXPECT_EQ(SelectRegister(bridgeB, kChip, 0), c.expected) << "select reply " << int(c.replyCount);
    } else {
      chat.ExpectWrite(bridgeB, {0x02, 0xC4, 0x40, 0x01, 0x01, 0x02, 0, 0});
      chat.ExpectRead(bridgeB, 8, {0x02, c.replyCount});
      EXPECT_EQ(WriteRegister(bridgeB, kChip, 1, 1, 2), c.expected) << "write reply " << int(c.replyCount);
    }
  }
}

TEST_F(I2cTest, ShortTransfersGiveTheirStatusAndNothingMoreIsSent) {
  // The last argument is the number of bytes the write reports as done, here 3 of 8. No reply is
  // queued, since none may be asked for after a short write.
  chat.ExpectWrite(bridgeB, {0x02, 0xC4, 0x40, 0x01, 0x01, 0x02, 0, 0}, 3);
  EXPECT_EQ(WriteRegister(bridgeB, kChip, 1, 1, 2), kLinkShortWrite);

  chat.ExpectWrite(bridgeB, {0x02, 0xC2, 0x40, 0x00, 0, 0, 0, 0});
  chat.ExpectRead(bridgeB, 8, {}, 0);  // the bridge's timeout passed
  EXPECT_EQ(SelectRegister(bridgeB, kChip, 0), kLinkShortRead);
}

TEST_F(I2cTest, ReadRegisterSelectsThenReadsOneByte) {
  std::uint8_t value = 0x11;
  chat.ExpectWrite(bridgeB, {0x02, 0xC2, 0x40, 0x00, 0, 0, 0, 0});
  chat.ExpectRead(bridgeB, 8, {0x02, 0x02});
  chat.ExpectWrite(bridgeB, {0x03, 0x01, 0x41, 0, 0, 0, 0, 0});
  // The count byte here is 0x00 and the read still succeeds: for a register read only bit 7 of
  // that byte is judged, unlike for a write. The value is taken from byte 2.
  chat.ExpectRead(bridgeB, 8, {0x03, 0x00, 0x5A});
  EXPECT_EQ(ReadRegister(bridgeB, kChip, 0, value), kLinkOk);
  EXPECT_EQ(value, 0x5A);
}

TEST_F(I2cTest, ReadRegisterFailuresLeaveTheValueUntouched) {
  std::uint8_t value = 0x11;

  // A failed selection: its status plus 0x80, and no read request goes out.
  chat.ExpectWrite(bridgeB, {0x02, 0xC2, 0x40, 0x00, 0, 0, 0, 0});
  // One byte counted instead of two is kLinkWrongCount, 0x08; the failed selection adds 0x80,
  // which gives 0x88.
  chat.ExpectRead(bridgeB, 8, {0x02, 0x01});
  EXPECT_EQ(ReadRegister(bridgeB, kChip, 0, value), 0x88);

  // Nothing written is kLinkShortWrite, 0x04, and with the 0x80 of the selection step it becomes
  // 0x84.
  chat.ExpectWrite(bridgeB, {0x02, 0xC2, 0x40, 0x00, 0, 0, 0, 0}, 0);
  EXPECT_EQ(ReadRegister(bridgeB, kChip, 0, value), 0x84);

  // The read itself not acknowledged.
  chat.ExpectWrite(bridgeB, {0x02, 0xC2, 0x40, 0x00, 0, 0, 0, 0});
  chat.ExpectRead(bridgeB, 8, {0x02, 0x02});
  chat.ExpectWrite(bridgeB, {0x03, 0x01, 0x41, 0, 0, 0, 0, 0});
  // Bit 7 is set in 0x81, so the 0x77 behind it must not be taken as the value. The status comes
  // without 0x80 because the selection had succeeded.
  chat.ExpectRead(bridgeB, 8, {0x03, 0x81, 0x77});
  EXPECT_EQ(ReadRegister(bridgeB, kChip, 0, value), kLinkNotAcknowledged);

  // The reply never came.
  chat.ExpectWrite(bridgeB, {0x02, 0xC2, 0x40, 0x00, 0, 0, 0, 0});
  chat.ExpectRead(bridgeB, 8, {0x02, 0x02});
  chat.ExpectWrite(bridgeB, {0x03, 0x01, 0x41, 0, 0, 0, 0, 0});
  // The reply bytes are there but the read reports 0 bytes, so neither the good count nor the 0x77
  // may be used.
  chat.ExpectRead(bridgeB, 8, {0x03, 0x01, 0x77}, 0);
  EXPECT_EQ(ReadRegister(bridgeB, kChip, 0, value), kLinkShortRead);

  // The value is never set again between the four failures, so this one check covers them all.
  EXPECT_EQ(value, 0x11);
}

// The bridge's cost rule: ProductId once per exchange, also when the
// selection fails and no read follows.
TEST_F(I2cTest, ReadRegisterAsksTheReportSizeOncePerExchange) {
  std::uint8_t value = 0;
  chat.ExpectWrite(bridgeB, {0x02, 0xC2, 0x40, 0x00, 0, 0, 0, 0});
  chat.ExpectRead(bridgeB, 8, {0x02, 0x82});
  EXPECT_EQ(ReadRegister(bridgeB, kChip, 0, value), 0x90);
  EXPECT_EQ(chat.ProductIdQuestions(), 1u);

  // Clearing the records starts the question count again at zero; the 2 below is then one for the
  // selection and one for the read, not a running total.
  chat.ClearRecords();
  chat.ExpectWrite(bridgeB, {0x02, 0xC2, 0x40, 0x00, 0, 0, 0, 0});
  chat.ExpectRead(bridgeB, 8, {0x02, 0x02});
  chat.ExpectWrite(bridgeB, {0x03, 0x01, 0x41, 0, 0, 0, 0, 0});
  chat.ExpectRead(bridgeB, 8, {0x03, 0x01, 0x5A});
  EXPECT_EQ(ReadRegister(bridgeB, kChip, 0, value), kLinkOk);
  EXPECT_EQ(chat.ProductIdQuestions(), 2u);
}

TEST_F(I2cTest, ReadRegisterOnABrennikCUsesItsLargeReports) {
  const BridgeHandle bridgeC = chat.AddBridge(kProductBrennikC);
  std::uint8_t value = 0;
  chat.ExpectWrite(bridgeC, testing::Padded({0x02, 0xC2, 0x40, 0x01}, 64));
  // The reply is asked for in the model's own size too: 64 bytes, although only the first three
  // matter.
  chat.ExpectRead(bridgeC, 64, {0x02, 0x02});
  chat.ExpectWrite(bridgeC, testing::Padded({0x03, 0x01, 0x41}, 64));
  chat.ExpectRead(bridgeC, 64, {0x03, 0x01, 0xFE});
  EXPECT_EQ(ReadRegister(bridgeC, kChip, 1, value), kLinkOk);
  EXPECT_EQ(value, 0xFE);
}

TEST_F(I2cTest, ProbeAddressAnswersOnlyToAFullCount) {
  const struct {
    std::uint8_t replyCount;
    ULONG readResult;
    bool expected;
  } cases[] = {{0x02, 8, true}, {0x82, 8, false}, {0x01, 8, false}, {0x00, 8, false}, {0x02, 0, false}};
  for (const auto& c : cases) {
    chat.ExpectWrite(bridgeB, {0x03, 0x02, 0x41, 0x00, 0, 0, 0, 0});
    chat.ExpectRead(bridgeB, 8, {0x03, c.replyCount}, c.readResult);
    EXPECT_EQ(ProbeAddress(bridgeB, 0x41), c.expected) << int(c.replyCount) << "/" << c.readResult;
  }
  // 7 of 8 bytes written: the probe gives false without asking for a reply.
  chat.ExpectWrite(bridgeB, {0x03, 0x02, 0xFF, 0x00, 0, 0, 0, 0}, 7);
  EXPECT_FALSE(ProbeAddress(bridgeB, 0xFF));
}

TEST_F(I2cTest, NothingIsSentWithoutAReportSize) {
  // Null handle or a model other than the four known: no report at all
  // (the chat fails on any), and the status of a write that did not go out.
  const BridgeHandle unknown = chat.AddBridge(0x1502);
  std::uint8_t value = 0x33;
  for (BridgeHandle bridge : {BridgeHandle{nullptr}, unknown}) {
    EXPECT_FALSE(ProbeAddress(bridge, 0x41));
    EXPECT_EQ(SelectRegister(bridge, kChip, 0), kLinkShortWrite);
    EXPECT_EQ(WriteRegister(bridge, kChip, 1, 2, 3), kLinkShortWrite);
    // The status is the plain 0x04 and not 0x84: without a report size the read gives up before
    // its selection step, so no inner step has failed.
    EXPECT_EQ(ReadRegister(bridge, kChip, 0, value), kLinkShortWrite);
    EnableI2c(bridge);
  }
  EXPECT_EQ(value, 0x33);
  // This also covers EnableI2c, whose calls above give nothing to compare.
  EXPECT_TRUE(chat.Written().empty());
}

}  // namespace
}  // namespace quendal

namespace quendal {
namespace {

// The words of every value an operation of the device link can give, and
// of a value none gives.
TEST(LinkStatusWords, DescribeEveryStatusAnOperationGives) {
  // 0x80 only marks an inner step and needs a failure below it, so 0x80 alone and 0x81, a "failed
  // success", have no words. 0x100 is matched as a whole value: joined with 0x04 it is unknown.
  const struct {
    LinkStatus status;
    const wchar_t* words;
  } cases[] = {
      {0x01, L"success"},
      {0x02, L"the bridge's reply did not come in full"},
      {0x04, L"the request could not be written to the bridge in full"},
      {0x08, L"the bridge's reply counted other bytes than were sent"},
      {0x10, L"no device acknowledged on the I2C bus"},
      {0x82, L"the bridge's reply did not come in full (in an inner step)"},
      {0x84, L"the request could not be written to the bridge in full (in an inner step)"},
      {0x88, L"the bridge's reply counted other bytes than were sent (in an inner step)"},
      {0x90, L"no device acknowledged on the I2C bus (in an inner step)"},
      {0x100, L"no answer came on the DALI bus"},
      {0x00, L"unknown status"},
      {0x33, L"unknown status"},
      {0x80, L"unknown status"},
      {0x81, L"unknown status"},
      {0x104, L"unknown status"},
  };
  for (const auto& c : cases) EXPECT_EQ(DescribeLinkStatus(c.status), c.words) << std::hex << c.status;
}

}  // namespace
}  // namespace quendal
