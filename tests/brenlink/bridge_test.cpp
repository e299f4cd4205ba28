// One bridge on its own: I2C mode, the report layouts and their replies.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "sim_bridge.h"

namespace brenlink {
namespace {

using Report = std::vector<std::uint8_t>;

// Fills the report with zeros up to the report size; a longer list would be cut. Requests and
// expected replies both pass through here, so comparisons cover the padding bytes too.
Report Sized(Report bytes, unsigned size) {
  bytes.resize(size, 0);
  return bytes;
}

// One chip without gear at 7-bit address 0x20, which the reports carry as 0x40 for writing and
// 0x41 for reading; 0x42 and 0x43 therefore name an address where no chip answers.
SimBridge MakeBridge(std::uint32_t productId) {
  std::vector<InterfaceChip> chips;
  chips.emplace_back(0x20, std::vector<ControlGear>{}, nullptr, "chip 20");
  return SimBridge(productId, u"S1", std::move(chips), nullptr, "bridge 1");
}

unsigned Write(SimBridge& bridge, Report report, unsigned iface = kI2cInterface) {
  return bridge.Write(iface, report.data(), static_cast<unsigned>(report.size()), 0);
}

// The reply, or an empty report when none waits.
Report Reply(SimBridge& bridge, unsigned iface = kI2cInterface) {
  // The buffer holds a whole report and is then cut to the count received, so no reply gives an
  // empty vector, which differs from a reply of zeros.
  Report reply(bridge.ReportSize(), 0);
  const unsigned count = bridge.TakeReply(iface, reply.data(), bridge.ReportSize());
  reply.resize(count);
  return reply;
}

TEST(Bridge, ReportSizeByModel) {
  EXPECT_EQ(ReportSizeOf(kProductBrennikA), 8u);
  EXPECT_EQ(ReportSizeOf(kProductBrennikB), 8u);
  EXPECT_EQ(ReportSizeOf(kProductBrennikBX), 8u);
  EXPECT_EQ(ReportSizeOf(kProductBrennikC), 64u);
  EXPECT_EQ(ReportSizeOf(0x1502), 8u);
}

struct ExchangeCase {
  const char* name;
  std::uint32_t productId;
  bool enable;
  Report request;  // padded to the report size
  unsigned iface;
  Report reply;    // empty: no reply
};

class BridgeExchange : public ::testing::TestWithParam<ExchangeCase> {};

TEST_P(BridgeExchange, Replies) {
  const ExchangeCase& c = GetParam();
  SimBridge bridge = MakeBridge(c.productId);
  const unsigned size = bridge.ReportSize();
  if (c.enable) {
    ASSERT_EQ(Write(bridge, Sized({0x01, 0x01}, size)), size);
  }
  // Even a request that gets no reply must be taken in full, so the cases tell a silent bridge
  // from a refused write.
  ASSERT_EQ(Write(bridge, Sized(c.request, size), c.iface), size);
  // Padding an empty reply would turn it into a report of zeros, so it stays empty.
  const Report expected = c.reply.empty() ? Report{} : Sized(c.reply, size);
  EXPECT_EQ(Reply(bridge, c.iface), expected);
}

// In a write, 0xC4 is the marker 0xC0 with a count of 4: address, register and two data bytes; the
// reply repeats the 4. In a read, byte 1 is the length wanted and byte 2 the address. A reply
// spends two bytes on its kind and count, so the longest read is 8 - 2 = 6 bytes, or 64 - 2 = 62
// on large reports; one byte more gets no reply.
INSTANTIATE_TEST_SUITE_P(
    Reports, BridgeExchange,
    ::testing::Values(
        ExchangeCase{"SelectRegister", kProductBrennikB, true, {0x02, 0xC2, 0x40, 0x00}, 1, {0x02, 0x02}},
        ExchangeCase{"WriteFrame", kProductBrennikB, true, {0x02, 0xC4, 0x40, 0x01, 0xFF, 0x05}, 1, {0x02, 0x04}},
        ExchangeCase{"WriteToAbsentAddress", kProductBrennikB, true, {0x02, 0xC2, 0x42, 0x00}, 1, {0x02, 0x80}},
        ExchangeCase{"WriteWithReadForm", kProductBrennikB, true, {0x02, 0xC2, 0x41, 0x00}, 1, {0x02, 0x80}},
        ExchangeCase{"ProbePresent", kProductBrennikB, true, {0x03, 0x02, 0x41}, 1, {0x03, 0x02, 0x00, 0x00}},
        ExchangeCase{"ProbeAbsent", kProductBrennikB, true, {0x03, 0x02, 0x43}, 1, {0x03, 0x80}},
        ExchangeCase{"ProbeOnLargeReports", kProductBrennikC, true, {0x03, 0x02, 0x41}, 1, {0x03, 0x02}},
        ExchangeCase{"UnknownModelActsSmall", 0x1502, true, {0x03, 0x02, 0x41}, 1, {0x03, 0x02}},
        ExchangeCase{"WriteWithoutMarker", kProductBrennikB, true, {0x02, 0x02, 0x40, 0x00}, 1, {}},
        ExchangeCase{"ReadOfZeroBytes", kProductBrennikB, true, {0x03, 0x00, 0x41}, 1, {}},
        ExchangeCase{"ReadOfAllTheReportCarries", kProductBrennikB, true, {0x03, 0x06, 0x41}, 1, {0x03, 0x06}},
        ExchangeCase{"ReadLongerThanTheReport", kProductBrennikB, true, {0x03, 0x07, 0x41}, 1, {}},
        ExchangeCase{"ReadOfAllALargeReportCarries", kProductBrennikC, true, {0x03, 62, 0x41}, 1, {0x03, 62}},
        ExchangeCase{"ReadLongerThanALargeReport", kProductBrennikC, true, {0x03, 63, 0x41}, 1, {}},
        ExchangeCase{"UnknownKind", kProductBrennikB, true, {0x07, 0x02, 0x41}, 1, {}},
        ExchangeCase{"BeforeI2cEnable", kProductBrennikB, false, {0x03, 0x02, 0x41}, 1, {}},
        ExchangeCase{"OtherInterface", kProductBrennikB, true, {0x03, 0x02, 0x41}, 0, {}}),
    [](const auto& info) { return info.param.name; });

TEST(Bridge, EnableOnAnotherInterfaceLeavesI2cOff) {
  SimBridge bridge = MakeBridge(kProductBrennikB);
  Write(bridge, Sized({0x01, 0x01}, 8), 0);
  Write(bridge, Sized({0x03, 0x02, 0x41}, 8));
  EXPECT_TRUE(Reply(bridge).empty());
}

TEST(Bridge, WrongLengthIsNotWrittenAndDropsTheWaitingReply) {
  SimBridge bridge = MakeBridge(kProductBrennikC);
  Write(bridge, Sized({0x01, 0x01}, 64));
  Write(bridge, Sized({0x03, 0x02, 0x41}, 64));
  // The probe before this left a reply waiting; the 8-byte report is refused on a 64-byte model,
  // yet that reply is gone afterwards.
  EXPECT_EQ(Write(bridge, Sized({0x03, 0x02, 0x41}, 8)), 0u);
  EXPECT_TRUE(Reply(bridge).empty());
}

TEST(Bridge, OneReplyPerReportAndAnUnreadOneIsDropped) {
  SimBridge bridge = MakeBridge(kProductBrennikB);
  Write(bridge, Sized({0x01, 0x01}, 8));
  Write(bridge, Sized({0x03, 0x02, 0x43}, 8));  // absent: 0x80
  Write(bridge, Sized({0x03, 0x02, 0x41}, 8));  // present
  // Byte 1 tells the replies apart: 0x02 is from the second probe, while the first would have
  // shown 0x80.
  EXPECT_EQ(Reply(bridge), Sized({0x03, 0x02}, 8));
  EXPECT_TRUE(Reply(bridge).empty());
}

TEST(Bridge, RemovedBridgeTakesNothing) {
  SimBridge bridge = MakeBridge(kProductBrennikB);
  Write(bridge, Sized({0x01, 0x01}, 8));
  Write(bridge, Sized({0x03, 0x02, 0x41}, 8));
  // The probe's reply is already waiting here, so the removal must discard it as well as refuse
  // later writes.
  bridge.Remove();
  EXPECT_TRUE(Reply(bridge).empty());
  EXPECT_EQ(Write(bridge, Sized({0x03, 0x02, 0x41}, 8)), 0u);
}

}  // namespace
}  // namespace brenlink
