/*
 * Runs DiscoverBridges and ScanI2cAddresses against a BridgeChat that plays the bridge library.
 * Each test adds its bridges, queues the reports it expects with ExpectWrite and ExpectRead, then
 * makes one call and compares the result with the chat's record of library calls. The expectations
 * must be queued before the call, since the chat answers from them while the code runs. The scan
 * tests also hold a RecordedPauses, so the waits between probes are checked as a list of values.
 */
#include "discovery.h"

#include <gtest/gtest.h>

#include "bridge_chat.h"
#include "i2c.h"
#include "recorded_pauses.h"
#include "scan.h"

namespace quendal {
namespace {

using testing::BridgeChat;
using testing::Bytes;
using testing::Padded;
using testing::RecordedPauses;
using Calls = std::vector<std::string>;

// The switch into I2C mode as an 8-byte report: two bytes of 0x01, then zeros up to the report
// size. A Brennik-C needs the same two bytes padded to 64.
const Bytes kEnable8 = {0x01, 0x01, 0, 0, 0, 0, 0, 0};
// The room of the caller's bridge table, as the console passes it.
constexpr std::size_t kRoom = 16;

TEST(Discovery, NoBridgeAsksTheCountAndNothingMore) {
  BridgeChat chat;
  const Discovery found = DiscoverBridges(kRoom);
  EXPECT_EQ(found.openAll, nullptr);
  EXPECT_TRUE(found.listed.empty());
  EXPECT_EQ(chat.Calls(), (Calls{"OpenAll", "DeviceCount"}));
}

TEST(Discovery, ListsKnownModelsInOrderAndSwitchesThemIntoI2cMode) {
  BridgeChat chat;
  const BridgeHandle a = chat.AddBridge(kProductBrennikA, u"A0001");
  // Product 0x1502 is not a known model. It stands between two known ones to show that passing
  // over it does not end the listing, and no write is queued for it because it must not be
  // switched.
  const BridgeHandle unknown = chat.AddBridge(0x1502, u"X0002");
  const BridgeHandle c = chat.AddBridge(kProductBrennikC, u"C0003");
  chat.ExpectWrite(a, kEnable8);
  chat.ExpectWrite(c, Padded({0x01, 0x01}, 64));

  const Discovery found = DiscoverBridges(kRoom);

  EXPECT_EQ(found.openAll, a);
  // The count is the library's own and includes the unknown bridge, so it is 3 while only 2 are
  // listed.
  EXPECT_EQ(found.count, 3u);
  ASSERT_EQ(found.listed.size(), 2u);
  EXPECT_EQ(found.listed[0].handle, a);
  EXPECT_EQ(found.listed[0].label, L"Brennik-A SN: A0001");
  EXPECT_EQ(found.listed[1].handle, c);
  EXPECT_EQ(found.listed[1].label, L"Brennik-C SN: C0003");
  // The whole sequence is compared, so a changed order fails too. The unknown bridge 2 is also
  // asked for its serial and given its timeout; its model only keeps it from being listed and
  // switched.
  EXPECT_EQ(chat.Calls(), (Calls{"OpenAll", "DeviceCount", "DeviceByNumber 1", "SerialNumber 1", "SetTimeout 1 1000",
                                 "DeviceByNumber 2", "SerialNumber 2", "SetTimeout 2 1000", "DeviceByNumber 3",
                                 "SerialNumber 3", "SetTimeout 3 1000"}));
  (void)unknown;
}

TEST(Discovery, LabelsEveryKnownModel) {
  const struct {
    std::uint32_t productId;
    const wchar_t* label;
  } cases[] = {{0x1500, L"Brennik-A SN: 42"},
               {0x1501, L"Brennik-B SN: 42"},
               {0x158A, L"Brennik-BX SN: 42"},
               {0x1503, L"Brennik-C SN: 42"}};
  for (const auto& c : cases) {
    // A new chat for each model, so that the bridge under test is the only one and listed.size()
    // stays 1.
    BridgeChat chat;
    const BridgeHandle bridge = chat.AddBridge(c.productId, u"42");
    chat.ExpectWrite(bridge, Padded({0x01, 0x01}, ReportSize(bridge)));
    const Discovery found = DiscoverBridges(kRoom);
    ASSERT_EQ(found.listed.size(), 1u);
    EXPECT_EQ(found.listed[0].label, c.label);
  }
}

TEST(Discovery, AnUnterminatedSerialStopsAtTheBufferEnd) {
  BridgeChat chat;
  // Sixteen characters with no terminator among the first ten; the label keeps those ten,
  // "0123456789".
  const BridgeHandle bridge = chat.AddBridge(kProductBrennikB, u"0123456789ABCDEF");
  chat.ExpectWrite(bridge, kEnable8);
  const Discovery found = DiscoverBridges(kRoom);
  ASSERT_EQ(found.listed.size(), 1u);
  EXPECT_EQ(found.listed[0].label, L"Brennik-B SN: 0123456789");
}

TEST(Discovery, ASerialNeverReadGivesAnEmptySerial) {
  BridgeChat chat;
  // The serial call leaves the caller's buffer as it was, so an empty serial in the label shows
  // that the buffer was cleared beforehand. The bridge is still listed and switched.
  chat.SerialNumberWritesNothing();
  const BridgeHandle bridge = chat.AddBridge(kProductBrennikB, u"unused");
  chat.ExpectWrite(bridge, kEnable8);
  const Discovery found = DiscoverBridges(kRoom);
  ASSERT_EQ(found.listed.size(), 1u);
  EXPECT_EQ(found.listed[0].label, L"Brennik-B SN: ");
}

TEST(Discovery, KeepsToTheRoomTheCallerGives) {
  BridgeChat chat;
  std::vector<BridgeHandle> bridges;
  for (int i = 0; i < 5; ++i) bridges.push_back(chat.AddBridge(kProductBrennikB, u"S" + std::u16string(1, u'a' + i)));
  // Only the first three bridges may be switched; a mode report to the fourth or fifth would have
  // no expectation to match.
  for (std::size_t i = 0; i < 3; ++i) chat.ExpectWrite(bridges[i], kEnable8);

  const Discovery found = DiscoverBridges(3);

  EXPECT_EQ(found.count, 5u);
  ASSERT_EQ(found.listed.size(), 3u);
  EXPECT_EQ(found.listed.back().handle, bridges[2]);
  EXPECT_EQ(found.leftOut, 2u);
  // A full table does not end the loop: bridge 5 is left out (5 counted - 3 listed = 2) but still
  // gets its timeout.
  EXPECT_EQ(chat.CountCalls("SetTimeout 5 1000"), 1u);
}

TEST(Discovery, ASerialEndsAtItsTerminatorWhateverFollows) {
  BridgeChat chat;
  // The length 5 is given because a string built from the literal alone would end at the \0 and
  // lose the "CD" that must not reach the label.
  const BridgeHandle bridge = chat.AddBridge(kProductBrennikB, std::u16string(u"AB\0CD", 5));
  chat.ExpectWrite(bridge, kEnable8);
  const Discovery found = DiscoverBridges(kRoom);
  ASSERT_EQ(found.listed.size(), 1u);
  EXPECT_EQ(found.listed[0].label, L"Brennik-B SN: AB");
}

// A count above any real installation's (a -1 from a failing library) is not
// believed: only bridges 1 to 1024 are asked, and the caller hears of it.
TEST(Discovery, ACountBeyondBeliefIsAskedOnlyUpTo1024) {
  const struct {
    std::uint32_t count;
    bool believed;
  } cases[] = {{1024, true}, {1025, false}, {0xFFFFFFFF, false}};
  for (const auto& c : cases) {
    BridgeChat chat;
    const BridgeHandle a = chat.AddBridge(kProductBrennikA, u"A1");
    const BridgeHandle b = chat.AddBridge(kProductBrennikB, u"B2");
    // Only two bridges exist whatever count is claimed, so the numbers from 3 up have none behind
    // them and must be passed over without ending the search.
    chat.SetDeviceCount(c.count);
    chat.ExpectWrite(a, kEnable8);
    chat.ExpectWrite(b, kEnable8);
    const Discovery found = DiscoverBridges(kRoom);
    // The count is handed on as reported, even 0xFFFFFFFF; the doubt is told by countNotBelieved
    // alone.
    EXPECT_EQ(found.count, c.count);
    EXPECT_EQ(found.countNotBelieved, !c.believed) << c.count;
    EXPECT_EQ(found.listed.size(), 2u);
    EXPECT_EQ(chat.CountCalls("DeviceByNumber 1024"), 1u) << c.count;
    EXPECT_EQ(chat.CountCalls("DeviceByNumber 1025"), 0u) << c.count;
  }
}

TEST(Scan, ProbesEveryAddressFrom1To127WithAPauseAfterEach) {
  BridgeChat chat;
  RecordedPauses pauses;
  const BridgeHandle bridge = chat.AddBridge(kProductBrennikB);
  for (int address = 1; address <= 127; ++address) {
    const bool present = address == 0x0A || address == 0x21 || address == 0x7F;
    // The probe carries the address in read form, shifted left with the low bit set: 0x0A goes out
    // as 0x15 and 0x7F as 0xFF. The callback gets the 7-bit address.
    chat.ExpectWrite(bridge, {0x03, 0x02, static_cast<std::uint8_t>(address << 1 | 1), 0, 0, 0, 0, 0});
    chat.ExpectRead(bridge, 8, {0x03, static_cast<std::uint8_t>(present ? 0x02 : 0x82)});
  }
  std::vector<std::uint8_t> seen;
  std::vector<std::uint8_t> answered;
  const unsigned count = ScanI2cAddresses(bridge, [&](std::uint8_t address, bool found) {
    seen.push_back(address);
    if (found) answered.push_back(address);
  });
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(answered, (std::vector<std::uint8_t>{0x0A, 0x21, 0x7F}));
  ASSERT_EQ(seen.size(), 127u);
  EXPECT_EQ(seen.front(), 1);
  EXPECT_EQ(seen.back(), 127);
  // 127 pauses for 127 probes: one follows the last address too, and an address that does not
  // answer gets the same pause.
  EXPECT_EQ(pauses.All(), std::vector<unsigned>(127, kScanPause));
}

TEST(Scan, WithoutABridgeProbesNothing) {
  BridgeChat chat;
  RecordedPauses pauses;
  bool told = false;
  EXPECT_EQ(ScanI2cAddresses(nullptr, [&](std::uint8_t, bool) { told = true; }), 0u);
  EXPECT_FALSE(told);
  EXPECT_TRUE(pauses.All().empty());
}

}  // namespace
}  // namespace quendal
