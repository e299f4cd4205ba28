// The operator's road, byte for byte against the scripted fake of the bridge
// library: Search, the bus scan, the choices of addressing mode and command
// type, Send with its three kinds of frame, and the ways the console ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "bridge_chat.h"
#include "console_harness.h"
#include "dali.h"
#include "recorded_pauses.h"

namespace quendal::testing {
namespace {

using Items = std::vector<std::wstring>;
using quendal::testing::Bytes;

// USB product ids.
constexpr std::uint32_t kBrennikA = 0x1500;
constexpr std::uint32_t kBrennikB = 0x1501;
constexpr std::uint32_t kBrennikBX = 0x158A;
constexpr std::uint32_t kBrennikC = 0x1503;
// Lies between the ids of Brennik-B and Brennik-C, so a model test by range instead of by exact id
// would show up.
constexpr std::uint32_t kNoKnownModel = 0x1502;
// The Brennik-C talks in 64-byte reports, the other three models in 8-byte ones. Requests are
// padded to the full size.
constexpr std::size_t kSmallReport = 8;
constexpr std::size_t kLargeReport = 64;
// Entries in the console's bridge table. The test with 17 bridges goes one past it.
constexpr std::size_t kBridgeTableRoom = 16;
constexpr unsigned kReadTimeoutMs = 1000;

// The wire as the bridge sees it, spelled out here rather than taken from the
// device link, so that a wrong constant there shows.
constexpr std::uint8_t kEnableReport = 0x01;
constexpr std::uint8_t kEnableOn = 0x01;
constexpr std::uint8_t kWriteReport = 0x02;
constexpr std::uint8_t kReadReport = 0x03;
constexpr std::uint8_t kSelectMarker = 0xC2;  // two bytes follow: address, register
constexpr std::uint8_t kWriteMarker = 0xC4;   // four bytes follow: address, register, frame
// The second byte of a read report is the number of bytes wanted: two for a probe, one for a
// register read.
constexpr std::uint8_t kProbeLength = 0x02;
constexpr std::uint8_t kReadOneByte = 0x01;
constexpr std::uint8_t kStatusRegister = 0x00;
constexpr std::uint8_t kFrameRegister = 0x01;
// The lowest bit of the address byte means reading: chip 0x20 is 0x40 for writing and 0x41 for
// reading.
constexpr std::uint8_t kReadBit = 0x01;
// Reply byte 1 as the bridge gives it.
constexpr std::uint8_t kRepliedBoth = 0x02;     // a probe's two bytes, or a selection's two
constexpr std::uint8_t kRepliedFour = 0x04;     // a frame write's four bytes
constexpr std::uint8_t kRepliedNack = 0x82;     // nobody acknowledged
constexpr std::uint8_t kRepliedRead = 0x01;     // a one-byte read that came through
// Chip status bits.
constexpr std::uint8_t kStatusDone = 0x01;
constexpr std::uint8_t kStatusBusy = 0x40;
constexpr std::uint8_t kStatusNoAnswer = 0x80;

// Address 0, the general call of I2C, is left out, which makes 127 probes.
constexpr std::uint8_t kFirstProbed = 0x01;
constexpr std::uint8_t kLastProbed = 0x7F;
// With real pauses a single scan would take at least 127 x 10 ms = 1.27 s; RecordedPauses only
// notes them.
constexpr unsigned kScanPauseMs = 10;
constexpr unsigned kPollPauseMs = 5;
constexpr unsigned kAnswerPauseMs = 50;

// The chip most tests talk to: 7-bit 0x20, listed as "20 (8bit: 40)".
constexpr std::uint8_t kChip = 0x20;
// The 7-bit address moved up by one bit: 0x20 << 1 = 0x40. The label shows both forms.
constexpr std::uint8_t kChipWrite = 0x40;
constexpr const wchar_t* kChipLabel = L"20 (8bit: 40)";
constexpr const char16_t* kSerial = u"1234567";
constexpr const wchar_t* kBrennikBLabel = L"Brennik-B SN: 1234567";

// What the console says.
constexpr const wchar_t* kNoDeviceText = L"No Dimmora found on USB. Please check your device.";
constexpr const wchar_t* kNoDeviceCaption = L"Error: No device";
constexpr const wchar_t* kRangeText = L"Number is out of range. Please choose a number between 0 and 254.";
constexpr const wchar_t* kErrorCaption = L"Error";
constexpr const wchar_t* kChooseBridgeText = L"No Dimmora is selected. Please choose a bridge in the Brennik list.";
constexpr const wchar_t* kChooseChipText =
    L"No I2C address is selected. Please choose the interface chip's address in the I2C-Address list.";
constexpr const wchar_t* kQueryCaption = L"Query";
// Carries the 8-bit write form, 40, and not the 7-bit 20.
constexpr const wchar_t* kTraceLine = L"I2C-Address: 40\r\n";

// The controls Search opens on finding bridges and closes on finding none.
constexpr int kDaliControls[] = {IDC_DEVICE_TYPE, IDC_ADDRESS, IDC_COMMAND_TYPE, IDC_COMMAND, IDC_LEVEL, IDC_SEND};

// Keeps the table's order, since the tests compare whole lists and the row picked in the list
// decides the command that is sent.
template <std::size_t Rows>
Items LabelsOf(const std::array<DaliCommandEntry, Rows>& table) {
  Items labels;
  for (const DaliCommandEntry& row : table) labels.emplace_back(row.label);
  return labels;
}

// --- The chat of reports ----------------------------------------------------

void ExpectEnable(BridgeChat& chat, BridgeHandle bridge, std::size_t size) {
  // Only a write is scripted: the console is not expected to read a reply to the switch into I2C
  // mode.
  chat.ExpectWrite(bridge, Padded({kEnableReport, kEnableOn}, size));
}

// Every 7-bit address from 1 to 127 in its read form; `chips` answer.
void ExpectScan(BridgeChat& chat, BridgeHandle bridge, std::size_t size, const std::set<unsigned>& chips) {
  for (unsigned address = kFirstProbed; address <= kLastProbed; ++address) {
    // Address 0x20 goes out as (0x20 << 1) | 1 = 0x41, and the last one, 0x7F, as 0xFF, which
    // still fits the byte.
    chat.ExpectWrite(bridge, Padded({kReadReport, kProbeLength, static_cast<std::uint8_t>((address << 1) | kReadBit)}, size));
    chat.ExpectRead(bridge, size, {kReadReport, chips.count(address) ? kRepliedBoth : kRepliedNack});
  }
}

// Written for the chip at 0x20 behind a bridge with 8-byte reports. Four bytes follow the marker,
// and a good reply counts all four; pass kRepliedNack to script a chip that does not answer.
void ExpectFrame(BridgeChat& chat, BridgeHandle bridge, DaliFrame frame, std::uint8_t reply = kRepliedFour) {
  chat.ExpectWrite(bridge, Padded({kWriteReport, kWriteMarker, kChipWrite, kFrameRegister, frame.address, frame.data},
                                  kSmallReport));
  chat.ExpectRead(bridge, kSmallReport, {kWriteReport, reply});
}

// Sends a register number without data. The reply counts two bytes, address and register, where a
// frame write counts four.
void ExpectSelect(BridgeChat& chat, BridgeHandle bridge, std::uint8_t reg) {
  chat.ExpectWrite(bridge, Padded({kWriteReport, kSelectMarker, kChipWrite, reg}, kSmallReport));
  chat.ExpectRead(bridge, kSmallReport, {kWriteReport, kRepliedBoth});
}

// Reading a register takes two exchanges: the selection, then a one-byte read to address 0x41
// whose value comes in the reply's third byte.
void ExpectRegisterRead(BridgeChat& chat, BridgeHandle bridge, std::uint8_t reg, std::uint8_t value) {
  ExpectSelect(chat, bridge, reg);
  chat.ExpectWrite(bridge, Padded({kReadReport, kReadOneByte, kChipWrite | kReadBit}, kSmallReport));
  chat.ExpectRead(bridge, kSmallReport, {kReadReport, kRepliedRead, value});
}

// A Brennik-B with one chip at 0x20: Search lists it, switches it into I2C
// mode and scans it.
BridgeHandle OneBridgeWithChip(BridgeChat& chat, const std::set<unsigned>& chips = {kChip}) {
  // The calls script the chat in the order the console must follow: bridge, switch, scan. With an
  // empty `chips` all 127 probes are still expected, each answered with a nack.
  const BridgeHandle bridge = chat.AddBridge(kBrennikB, kSerial);
  ExpectEnable(chat, bridge, kSmallReport);
  ExpectScan(chat, bridge, kSmallReport, chips);
  return bridge;
}

// --- The road: fake library, pauses without wall time, console ---------------

struct Road {
  // The order of the members matters. `pauses` holds a callback into `console`, `progress` and
  // `onPause`, so it comes last: it is built after them and destroyed before them.
  BridgeChat chat;
  ConsoleHarness console;
  // Where the progress bar stood at each pause; the scan pauses right after
  // moving it.
  std::vector<int> progress;
  // An extra hook for a test that wants to look at the console in the middle of a scan; empty
  // means none.
  std::function<void()> onPause;
  RecordedPauses pauses{[this](unsigned) {
    progress.push_back(console.ProgressPosition());
    if (onPause) onPause();
  }};

  // Search, then forget what it did, so that a test sees only what follows.
  void Search(ConsoleHarness& c) {
    // A failed ASSERT here leaves only this method; the test that called it goes on and fails at
    // its own checks.
    ASSERT_TRUE(c.Click(IDC_SEARCH));
    chat.ClearRecords();
    c.ClearRecords();
    pauses.Clear();
    progress.clear();
  }
};

// The size is asserted first because everything after it reads boxes[0]. MB_OK is 0, so flags with
// and without it compare equal.
void ExpectOneBox(ConsoleHarness& c, const std::wstring& text, const std::wstring& caption, UINT flags) {
  const std::vector<MessageBoxRequest> boxes = c.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, text);
  EXPECT_EQ(boxes[0].caption, caption);
  EXPECT_EQ(boxes[0].flags, flags);
  EXPECT_EQ(boxes[0].owner, c.Window());
}

// Gives -1 for an unknown label, the same value as CB_ERR.
int IndexOf(const Items& items, const std::wstring& label) {
  const auto at = std::find(items.begin(), items.end(), label);
  return at == items.end() ? -1 : static_cast<int>(at - items.begin());
}

// --- Search -----------------------------------------------------------------

// With an earlier Search that found bridges, the DALI controls were open; a
// Search that finds none must close them again, and decides by OpenAll's
// handle even when DeviceCount still counts bridges.
class NoBridge : public ::testing::TestWithParam<bool> {};

TEST_P(NoBridge, ShowsTheErrorBoxDisablesTheDaliControlsAndClosesNothing) {
  const bool earlierSearchFoundBridges = GetParam();
  Road road;
  // Stays null without an earlier Search. The table check further down then expects an empty first
  // entry, and otherwise the handle of the first bridge.
  BridgeHandle a = nullptr;
  if (earlierSearchFoundBridges) {
    a = road.chat.AddBridge(kBrennikA);
    ExpectEnable(road.chat, a, kSmallReport);
    // Two bridges rather than one: with a single bridge the earlier Search would also choose and
    // scan it, and probes would have to be scripted.
    ExpectEnable(road.chat, road.chat.AddBridge(kBrennikC), kLargeReport);
  }
  road.console.Run([&](ConsoleHarness& c) {
    if (earlierSearchFoundBridges) {
      road.Search(c);
      ASSERT_TRUE(c.Enabled(IDC_DEVICE_TYPE));
      // From here on OpenAll gives null while DeviceCount still counts the two bridges, so the two
      // answers contradict each other.
      road.chat.SetOpenAllResult(nullptr);
    }
    ASSERT_TRUE(c.Click(IDC_SEARCH));

    ExpectOneBox(c, kNoDeviceText, kNoDeviceCaption, MB_OK | MB_ICONERROR);
    // DeviceCount is asked even now, but no DeviceByNumber follows. The earlier Search's calls do
    // not appear, because road.Search cleared the records.
    EXPECT_EQ(road.chat.Calls(), (std::vector<std::string>{"OpenAll", "DeviceCount"}));
    EXPECT_TRUE(road.chat.Written().empty());
    for (int id : kDaliControls) EXPECT_FALSE(c.Enabled(id)) << id;
    // Search stays open so that the operator can plug in a bridge and try again.
    for (int id : {IDC_SEARCH, IDC_BRIDGE, IDC_I2C_ADDRESS, IDC_SCAN_PROGRESS}) EXPECT_TRUE(c.Enabled(id)) << id;
    EXPECT_TRUE(c.Items(IDC_BRIDGE).empty());
    c.OnUi([&] {
      EXPECT_EQ(c.Console().m_hOpenAll, nullptr);
      // The table behind the list is left as the earlier Search wrote it.
      EXPECT_EQ(c.Console().m_bridgeList[0], a);
    });
    c.CloseBox();
  });
  // Looked at after Run, when the console has ended. The second Search left m_hOpenAll null, so
  // there is no handle to close, even though the first Search had opened one.
  EXPECT_EQ(road.chat.CountCalls("CloseAll 1"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Search, NoBridge, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "AfterASearchThatFoundBridges" : "AtTheFirstSearch"; });

TEST(Search, OneBrennikBIsListedSelectedAndScannedAndOnlyThenTheDaliControlsOpen) {
  Road road;
  const BridgeHandle bridge = OneBridgeWithChip(road.chat);
  // What the console shows while the scan runs, at each pause.
  struct During {
    // One snapshot for each pause. The first one tells what happened before the scan and what has
    // to wait until after it.
    bool deviceType, send;
    int bridge;
  };
  std::vector<During> during;
  road.console.Run([&](ConsoleHarness& c) {
    // Called by the pause callback after it has noted the bar's position, so `during` and
    // `progress` grow in step.
    road.onPause = [&] { during.push_back({c.Enabled(IDC_DEVICE_TYPE), c.Enabled(IDC_SEND), c.Selection(IDC_BRIDGE)}); };
    ASSERT_TRUE(c.Click(IDC_SEARCH));
    // Taken out again, because the hook refers to `c` and is meant for the scan of this Search
    // alone.
    road.onPause = nullptr;

    EXPECT_TRUE(road.chat.Done());
    // The library numbers its bridges from 1, while the console's table and list start at 0.
    EXPECT_EQ(road.chat.Calls(), (std::vector<std::string>{"OpenAll", "DeviceCount", "DeviceByNumber 1",
                                                           "SerialNumber 1", "SetTimeout 1 1000"}));
    EXPECT_TRUE(c.Boxes().empty());
    EXPECT_EQ(c.Items(IDC_BRIDGE), Items{kBrennikBLabel});
    EXPECT_EQ(c.Selection(IDC_BRIDGE), 0);
    EXPECT_TRUE(c.Enabled(IDC_SEND));

    // The scan: 127 probes, each followed by its pause with the bar on the
    // address just probed; the bar is back at 0 afterwards.
    std::vector<int> positions;
    for (int address = kFirstProbed; address <= kLastProbed; ++address) positions.push_back(address);
    EXPECT_EQ(road.progress, positions);
    // The count can be written as kLastProbed only because probing starts at 1. The round brackets
    // matter: braces would make a vector of the two numbers.
    EXPECT_EQ(road.pauses.All(), std::vector<unsigned>(kLastProbed, kScanPauseMs));
    EXPECT_EQ(c.ProgressPosition(), 0);
    EXPECT_EQ(c.Items(IDC_I2C_ADDRESS), Items{kChipLabel});
    EXPECT_EQ(c.Selection(IDC_I2C_ADDRESS), 0);
    ASSERT_EQ(during.size(), std::size_t{kLastProbed});
    // At the first pause the bridge is already chosen and Send is open, but the device type is
    // still closed. The DALI controls therefore open after the scan, not along with Send.
    EXPECT_FALSE(during.front().deviceType);
    EXPECT_TRUE(during.front().send);
    EXPECT_EQ(during.front().bridge, 0);

    for (int id : {IDC_DEVICE_TYPE, IDC_COMMAND_TYPE, IDC_COMMAND, IDC_LEVEL}) EXPECT_TRUE(c.Enabled(id)) << id;
    // The address list stays closed after a Search; the test of the addressing modes shows it
    // opening for Group and Short.
    EXPECT_FALSE(c.Enabled(IDC_ADDRESS));
    EXPECT_EQ(c.Items(IDC_COMMAND), LabelsOf(DaliCommands()));
    EXPECT_EQ(c.Selection(IDC_COMMAND), 0);
    EXPECT_EQ(c.Items(IDC_COMMAND)[0], L"Off");
    // The command list and the level field take turns: one is shown while the other is hidden.
    EXPECT_TRUE(c.Visible(IDC_COMMAND));
    EXPECT_FALSE(c.Visible(IDC_LEVEL));
    c.OnUi([&] {
      // The fake's OpenAll gives the handle of its first bridge, so m_hOpenAll and the first table
      // entry are equal here.
      EXPECT_EQ(c.Console().m_hOpenAll, bridge);
      EXPECT_EQ(c.Console().m_bridgeList[0], bridge);
      // The table behind the list holds the 8-bit write address, 0x40, ready for the first byte
      // after the marker.
      EXPECT_EQ(c.Console().m_chipAddressList[0], kChipWrite);
    });
  });
}

// Also: a serial that fills the whole buffer of ten units with no terminator
// gives a label cut at the buffer's end.
TEST(Search, BrennikAAndCAreListedUnselectedUnscannedAndSwitchedInTheirOwnReportSizes) {
  Road road;
  // Ten characters, as many as the serial buffer holds, so the label has to stop at the buffer's
  // length and not look for a terminator.
  const BridgeHandle a = road.chat.AddBridge(kBrennikA, u"ABCDEFGHIJ");
  const BridgeHandle c2 = road.chat.AddBridge(kBrennikC, u"77");
  ExpectEnable(road.chat, a, kSmallReport);
  ExpectEnable(road.chat, c2, kLargeReport);
  road.console.Run([&](ConsoleHarness& c) {
    ASSERT_TRUE(c.Click(IDC_SEARCH));
    EXPECT_TRUE(road.chat.Done());
    EXPECT_EQ(road.chat.Calls(),
              (std::vector<std::string>{"OpenAll", "DeviceCount", "DeviceByNumber 1", "SerialNumber 1",
                                        "SetTimeout 1 1000", "DeviceByNumber 2", "SerialNumber 2", "SetTimeout 2 1000"}));
    EXPECT_EQ(c.Items(IDC_BRIDGE), (Items{L"Brennik-A SN: ABCDEFGHIJ", L"Brennik-C SN: 77"}));
    // With more than one bridge counted none is chosen, so there is no scan, Send stays closed and
    // the chip list stays empty. The DALI controls open all the same.
    EXPECT_EQ(c.Selection(IDC_BRIDGE), CB_ERR);
    EXPECT_FALSE(c.Enabled(IDC_SEND));
    EXPECT_TRUE(road.pauses.All().empty());
    EXPECT_TRUE(c.Items(IDC_I2C_ADDRESS).empty());
    for (int id : {IDC_DEVICE_TYPE, IDC_COMMAND_TYPE, IDC_COMMAND, IDC_LEVEL}) EXPECT_TRUE(c.Enabled(id)) << id;
    EXPECT_EQ(c.Items(IDC_COMMAND), LabelsOf(DaliCommands()));
    c.OnUi([&] {
      EXPECT_EQ(c.Console().m_hOpenAll, a);
      EXPECT_EQ(c.Console().m_bridgeList[0], a);
      EXPECT_EQ(c.Console().m_bridgeList[1], c2);
    });

    // Choosing the Brennik-C scans its bus in 64-byte reports; with several
    // chips none is chosen for the operator, and Send asks for one.
    road.chat.ClearRecords();
    road.progress.clear();
    // The chips include 0x7F, the last address probed, so a scan that stopped one short would lose
    // a row.
    ExpectScan(road.chat, c2, kLargeReport, {0x0A, 0x21, kLastProbed});
    ASSERT_TRUE(c.Choose(IDC_BRIDGE, 1));
    EXPECT_TRUE(road.chat.Done());
    EXPECT_TRUE(c.Enabled(IDC_SEND));
    EXPECT_EQ(c.Items(IDC_I2C_ADDRESS), (Items{L"0A (8bit: 14)", L"21 (8bit: 42)", L"7F (8bit: FE)"}));
    EXPECT_EQ(c.Selection(IDC_I2C_ADDRESS), CB_ERR);
    EXPECT_EQ(road.progress.size(), std::size_t{kLastProbed});
    EXPECT_EQ(road.progress.back(), kLastProbed);
    EXPECT_EQ(c.ProgressPosition(), 0);
    c.OnUi([&] {
      const ChipAddressList& chips = c.Console().m_chipAddressList;
      // The found chips are packed from the front in their 8-bit forms: 0x0A becomes 0x14, 0x21
      // becomes 0x42 and 0x7F becomes 0xFE. The 0 after them marks an entry that holds no chip.
      EXPECT_EQ(std::vector<int>(chips.begin(), chips.begin() + 4), (std::vector<int>{0x14, 0x42, 0xFE, 0}));
    });

    c.ClearRecords();
    road.chat.ClearRecords();
    // A bridge is chosen and Send is open, but the scan found three chips, so Send must ask for
    // one before it writes anything.
    ASSERT_TRUE(c.Click(IDC_SEND));
    ExpectOneBox(c, kChooseChipText, kErrorCaption, MB_OK | MB_ICONINFORMATION);
    EXPECT_TRUE(road.chat.Written().empty());
  });
}

TEST(Search, AnUnknownModelGetsItsTimeoutButIsNeitherListedNorSwitched) {
  Road road;
  // Added first, so the unknown model is bridge 1 and the Brennik-B is bridge 2.
  road.chat.AddBridge(kNoKnownModel);
  const BridgeHandle b = road.chat.AddBridge(kBrennikB, kSerial);
  ExpectEnable(road.chat, b, kSmallReport);
  road.console.Run([&](ConsoleHarness& c) {
    ASSERT_TRUE(c.Click(IDC_SEARCH));
    EXPECT_TRUE(road.chat.Done());
    // The single report is the switch of the Brennik-B; the unknown model gets none.
    EXPECT_EQ(road.chat.Written().size(), 1u);
    EXPECT_EQ(road.chat.CountCalls("SetTimeout 1 1000"), 1u);
    EXPECT_EQ(road.chat.CountCalls("SetTimeout 2 1000"), 1u);
    EXPECT_EQ(c.Items(IDC_BRIDGE), Items{kBrennikBLabel});
    // Two bridges were counted: nothing is chosen for the operator.
    EXPECT_EQ(c.Selection(IDC_BRIDGE), CB_ERR);
    EXPECT_FALSE(c.Enabled(IDC_SEND));
    EXPECT_TRUE(road.pauses.All().empty());
    c.OnUi([&] {
      // Table entries follow the rows of the list, not the library's numbers: bridge 2 stands in
      // entry 0, because bridge 1 took no row.
      EXPECT_EQ(c.Console().m_bridgeList[0], b);
      EXPECT_EQ(c.Console().m_bridgeList[1], nullptr);
    });
  });
}

TEST(Search, MoreKnownBridgesThanTheTableHoldsListTheFirstSixteenAndSaySoOnTheDebugChannel) {
  struct Model {
    std::uint32_t productId;
    const wchar_t* name;
    std::size_t reportSize;
  };
  const Model models[] = {{kBrennikA, L"Brennik-A", kSmallReport},
                          {kBrennikB, L"Brennik-B", kSmallReport},
                          {kBrennikBX, L"Brennik-BX", kSmallReport},
                          {kBrennikC, L"Brennik-C", kLargeReport}};
  // Seventeen bridges, one more than the table holds.
  constexpr std::size_t kBridges = kBridgeTableRoom + 1;
  Road road;
  std::vector<BridgeHandle> handles;
  Items labels;
  for (std::size_t n = 0; n < kBridges; ++n) {
    // Cycles through the four models. Entry 15, the last one listed, is a Brennik-C with serial
    // "SP"; entry 16 would be a Brennik-A with serial "SQ", a known model kept out only by lack of
    // room.
    const Model& model = models[n % std::size(models)];
    const std::u16string serial = u"S" + std::u16string(1, static_cast<char16_t>(u'A' + n));
    handles.push_back(road.chat.AddBridge(model.productId, serial));
    // The last one is left out: no report reaches it.
    if (n < kBridgeTableRoom) {
      ExpectEnable(road.chat, handles.back(), model.reportSize);
      labels.push_back(std::wstring(model.name) + L" SN: S" + static_cast<wchar_t>(L'A' + n));
    }
  }
  road.console.Run([&](ConsoleHarness& c) {
    ASSERT_TRUE(c.Click(IDC_SEARCH));
    EXPECT_TRUE(road.chat.Done());
    EXPECT_EQ(c.Items(IDC_BRIDGE), labels);
    EXPECT_EQ(c.Selection(IDC_BRIDGE), CB_ERR);
    // Bridge 17 still gets its read timeout; it is left out only of the table, the list and the
    // switching.
    EXPECT_EQ(road.chat.CountCalls("SetTimeout 17 " + std::to_string(kReadTimeoutMs)), 1u);
    EXPECT_EQ(c.DebugLines(),
              Items{L"Search: 1 more Dimmora bridge(s) found than the bridge list has room for (16); left out.\r\n"});
    EXPECT_TRUE(c.Boxes().empty());
    c.OnUi([&] {
      // Entry and list row belong together, so the handles must stand in the order in which the
      // bridges were found.
      for (std::size_t entry = 0; entry < kBridgeTableRoom; ++entry) {
        EXPECT_EQ(c.Console().m_bridgeList[entry], handles[entry]) << entry;
      }
    });
  });
}

// A library that gives -1 for the count (a failing one) does not hold the
// console for hours: bridges 1 to 1024 are asked, and the debug channel says
// why the count was not believed.
TEST(Search, ACountOfMinusOneIsNotBelievedAndSaidSo) {
  Road road;
  const BridgeHandle b = road.chat.AddBridge(kBrennikB, kSerial);
  // The count is unsigned, so -1 arrives as 0xFFFFFFFF, the 4294967295 in the debug line.
  road.chat.SetDeviceCount(0xFFFFFFFF);
  ExpectEnable(road.chat, b, kSmallReport);
  road.console.Run([&](ConsoleHarness& c) {
    ASSERT_TRUE(c.Click(IDC_SEARCH));
    EXPECT_TRUE(road.chat.Done());
    // Both sides of the limit: 1024 is asked, 1025 is not.
    EXPECT_EQ(road.chat.CountCalls("DeviceByNumber 1024"), 1u);
    EXPECT_EQ(road.chat.CountCalls("DeviceByNumber 1025"), 0u);
    EXPECT_EQ(c.Items(IDC_BRIDGE), Items{kBrennikBLabel});
    // Only one bridge is listed, yet it is not chosen. The choice goes by the number of bridges
    // counted, not by the rows in the list.
    EXPECT_EQ(c.Selection(IDC_BRIDGE), CB_ERR);
    EXPECT_EQ(c.DebugLines(), Items{L"Search: the bridge library counted 4294967295 bridges; not believed, only "
                                    L"bridges 1 to 1024 were asked.\r\n"});
  });
}

// --- Addressing mode and command type ----------------------------------------

// What each addressing mode offers: the address items (one more would let
// the operator pick group 16 or short 64, which the mask turns into 0) and
// the command types ("Query" only for Short).
struct ModeOffer {
  const char* name;
  AddressingMode mode;
  int addresses;  // items "0" to addresses - 1, or none: the list keeps its items and closes
  Items commandTypes;
};

// GoogleTest finds PrintTo through the namespace of the type. Without it a failure would print the
// parameter's raw bytes.
void PrintTo(const ModeOffer& offer, std::ostream* out) { *out << offer.name; }

class ModeOffers : public ::testing::TestWithParam<ModeOffer> {};

TEST_P(ModeOffers, AddressItemsAndCommandTypes) {
  const ModeOffer& offer = GetParam();
  Road road;
  OneBridgeWithChip(road.chat);
  road.console.Run([&](ConsoleHarness& c) {
    road.Search(c);
    ASSERT_TRUE(c.Choose(IDC_DEVICE_TYPE, static_cast<int>(AddressingMode::Short)));
    // Item 7 is chosen so that a reset can be told from no change. Broadcast leaves the selection
    // at 7, while Group and Short put it back to 0, even when Short follows Short.
    ASSERT_TRUE(c.Choose(IDC_ADDRESS, 7));
    ASSERT_TRUE(c.Choose(IDC_DEVICE_TYPE, static_cast<int>(offer.mode)));
    Items numbers;
    // For Broadcast `addresses` is 0 and the list keeps the 64 items of the Short mode chosen
    // before it.
    for (int n = 0; n < (offer.addresses ? offer.addresses : 64); ++n) numbers.push_back(std::to_wstring(n));
    EXPECT_EQ(c.Items(IDC_ADDRESS), numbers);
    EXPECT_EQ(c.Enabled(IDC_ADDRESS), offer.addresses > 0);
    EXPECT_EQ(c.Selection(IDC_ADDRESS), offer.addresses ? 0 : 7);
    EXPECT_EQ(c.Items(IDC_COMMAND_TYPE), offer.commandTypes);
    EXPECT_EQ(c.Selection(IDC_COMMAND_TYPE), static_cast<int>(CommandType::Command));
  });
}

// The last items are group 15 and short address 63, the highest that DALI knows.
INSTANTIATE_TEST_SUITE_P(
    Modes, ModeOffers,
    ::testing::Values(ModeOffer{"Broadcast", AddressingMode::Broadcast, 0, Items{L"Command", L"DACP"}},
                      ModeOffer{"Group", AddressingMode::Group, 16, Items{L"Command", L"DACP"}},
                      ModeOffer{"Short", AddressingMode::Short, 64, Items{L"Command", L"DACP", L"Query"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The console keeps which table its command list shows, and it always names
// what the list holds.
TEST(CommandList, TheConsoleKnowsWhichTableItShows) {
  using Shows = CQuendalDlg::CommandList;
  Road road;
  OneBridgeWithChip(road.chat);
  road.console.Run([&](ConsoleHarness& c) {
    // Reads the member on the console's own thread and hands back a copy.
    const auto shows = [&] {
      Shows shown{};
      c.OnUi([&] { shown = c.Console().m_commandListShows; });
      return shown;
    };
    // Before the first Search no table has been loaded.
    EXPECT_EQ(shows(), Shows::kEmpty);
    road.Search(c);
    EXPECT_EQ(shows(), Shows::kCommands);
    ASSERT_TRUE(c.Choose(IDC_DEVICE_TYPE, static_cast<int>(AddressingMode::Short)));
    ASSERT_TRUE(c.Choose(IDC_COMMAND_TYPE, static_cast<int>(CommandType::Query)));
    EXPECT_EQ(shows(), Shows::kQueries);
    EXPECT_EQ(c.Items(IDC_COMMAND), LabelsOf(DaliQueries()));
    ASSERT_TRUE(c.Choose(IDC_COMMAND_TYPE, static_cast<int>(CommandType::Dacp)));
    // DACP takes a level instead of a command, so the list is emptied and the marker goes back to
    // kEmpty.
    EXPECT_EQ(shows(), Shows::kEmpty);
    EXPECT_TRUE(c.Items(IDC_COMMAND).empty());
    // Only the mode is changed here. That puts the command type back at "Command", and the list is
    // filled again without a choice by the operator.
    ASSERT_TRUE(c.Choose(IDC_DEVICE_TYPE, static_cast<int>(AddressingMode::Group)));
    EXPECT_EQ(shows(), Shows::kCommands);
    EXPECT_EQ(c.Items(IDC_COMMAND), LabelsOf(DaliCommands()));
  });
}

// A repeated Search lists each bridge once and fills the command list once;
// the list shows what the command type still chosen offers.
struct Repeat {
  const char* name;
  AddressingMode mode;
  CommandType type;
  // What the list must hold after the second Search; empty for DACP, where no row can be selected
  // either.
  Items commands;
  bool levelShown;
};

void PrintTo(const Repeat& repeat, std::ostream* out) { *out << repeat.name; }

class RepeatedSearch : public ::testing::TestWithParam<Repeat> {};

TEST_P(RepeatedSearch, ListsEachBridgeOnceAndKeepsTheCommandListWithTheChosenType) {
  const Repeat& repeat = GetParam();
  Road road;
  const BridgeHandle bridge = OneBridgeWithChip(road.chat);
  // The helper scripted the first Search; these two lines script the second, which switches and
  // scans the same bridge anew.
  ExpectEnable(road.chat, bridge, kSmallReport);
  ExpectScan(road.chat, bridge, kSmallReport, {kChip});
  road.console.Run([&](ConsoleHarness& c) {
    road.Search(c);
    ASSERT_TRUE(c.Choose(IDC_DEVICE_TYPE, static_cast<int>(repeat.mode)));
    ASSERT_TRUE(c.Choose(IDC_COMMAND_TYPE, static_cast<int>(repeat.type)));
    // Clears the records as well, so the CloseAll count at the end covers only the second Search
    // and the closing of the console.
    road.Search(c);

    EXPECT_TRUE(road.chat.Done());
    EXPECT_EQ(c.Items(IDC_BRIDGE), Items{kBrennikBLabel});
    EXPECT_EQ(c.Selection(IDC_BRIDGE), 0);
    EXPECT_EQ(c.Items(IDC_I2C_ADDRESS), Items{kChipLabel});
    // Search keeps the operator's mode and type, and closes the address list.
    EXPECT_EQ(c.Selection(IDC_DEVICE_TYPE), static_cast<int>(repeat.mode));
    // The list closes even when Group or Short is still chosen; choosing a mode is what opens it.
    EXPECT_FALSE(c.Enabled(IDC_ADDRESS));
    EXPECT_EQ(c.Selection(IDC_COMMAND_TYPE), static_cast<int>(repeat.type));
    EXPECT_EQ(c.Items(IDC_COMMAND), repeat.commands);
    EXPECT_EQ(c.Selection(IDC_COMMAND), repeat.commands.empty() ? CB_ERR : 0);
    EXPECT_EQ(c.Visible(IDC_LEVEL), repeat.levelShown);
    EXPECT_EQ(c.Visible(IDC_COMMAND), !repeat.levelShown);
  });
  // Both Searches opened the same bridges; closing releases them once.
  EXPECT_EQ(road.chat.CountCalls("CloseAll 1"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Search, RepeatedSearch,
    ::testing::Values(Repeat{"Command", AddressingMode::Broadcast, CommandType::Command, LabelsOf(DaliCommands()), false},
                      Repeat{"Dacp", AddressingMode::Group, CommandType::Dacp, {}, true},
                      Repeat{"Query", AddressingMode::Short, CommandType::Query, LabelsOf(DaliQueries()), false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Send -------------------------------------------------------------------

struct SendCase {
  const char* name;
  AddressingMode mode;
  int address;             // item of the address list (Group, Short)
  CommandType type;        // Command or DACP
  const wchar_t* command;  // the label chosen in the command list (Command)
  const wchar_t* level;    // the level field's text (DACP)
  bool pasted;             // put in past the field's filter, as a paste does
  // What m_daliAddress must hold, with the lowest bit clear: short address n is n << 1 and group n
  // is 0x80 | (n << 1), so group 3 gives 0x86. Broadcast is 0xFE.
  DaliAddressByte addressByte;
  // A command sets the lowest bit of the address byte and a level leaves it clear, so group 3
  // sends 0x87 with a command, while group 15 sends 0x9E with a level.
  std::optional<DaliFrame> frame;  // what reaches the chip's frame register; none: nothing is sent
};

void PrintTo(const SendCase& send, std::ostream* out) { *out << send.name; }

class SendFrame : public ::testing::TestWithParam<SendCase> {};

TEST_P(SendFrame, SendsExactlyTheChosenFrameOrTheRangeMessage) {
  const SendCase& send = GetParam();
  Road road;
  const BridgeHandle bridge = OneBridgeWithChip(road.chat);
  road.console.Run([&](ConsoleHarness& c) {
    road.Search(c);
    ASSERT_TRUE(c.Choose(IDC_DEVICE_TYPE, static_cast<int>(send.mode)));
    // Broadcast leaves the address list closed, so there is nothing to choose and `address` goes
    // unused.
    if (send.mode != AddressingMode::Broadcast) {
      ASSERT_TRUE(c.Choose(IDC_ADDRESS, send.address));
    }
    ASSERT_TRUE(c.Choose(IDC_COMMAND_TYPE, static_cast<int>(send.type)));
    if (send.command) {
      ASSERT_TRUE(c.Choose(IDC_COMMAND, IndexOf(c.Items(IDC_COMMAND), send.command)));
    }
    if (send.level && send.pasted) {
      // Setting the window text raises no WM_CHAR and ignores the edit limit. Only this way can
      // letters, signs or four digits get into the field.
      c.OnUi([&] { ::SetWindowTextW(c.Control(IDC_LEVEL), send.level); });
    } else if (send.level && *send.level) {
      ASSERT_TRUE(c.Type(IDC_LEVEL, send.level));
    }
    if (send.level) {
      // Makes sure the field holds what the case names before Send reads it, since a swallowed
      // character would turn it into another case.
      ASSERT_EQ(c.Text(IDC_LEVEL), send.level);
    }
    // Without a frame nothing is scripted, and the count of written reports must then be 0.
    if (send.frame) ExpectFrame(road.chat, bridge, *send.frame);

    ASSERT_TRUE(c.Click(IDC_SEND));
    EXPECT_TRUE(road.chat.Done());
    EXPECT_EQ(road.chat.Written().size(), send.frame ? 1u : 0u);
    // Checked for refused levels too: the address byte is kept even when nothing goes out.
    c.OnUi([&] { EXPECT_EQ(c.Console().m_daliAddress, send.addressByte); });

    const bool level = send.type == CommandType::Dacp;
    if (level && !send.frame) {
      ExpectOneBox(c, kRangeText, kErrorCaption, MB_ICONINFORMATION);
    } else {
      EXPECT_TRUE(c.Boxes().empty());
    }
    // The trace line follows a level that went out, and nothing else.
    EXPECT_EQ(c.DebugLines(), level && send.frame ? Items{kTraceLine} : Items{});
    if (level) {
      // Send leaves the typed level in place, whether it was sent or refused.
      EXPECT_EQ(c.Text(IDC_LEVEL), send.level);
    }
  });
}

constexpr auto kBroadcast = AddressingMode::Broadcast;
constexpr auto kGroup = AddressingMode::Group;
constexpr auto kShort = AddressingMode::Short;
constexpr auto kCommand = CommandType::Command;
constexpr auto kDacp = CommandType::Dacp;

// The levels test both sides of the limit: 254 goes out as 0xFE, 255 is refused. Pasted text is
// read as far as it makes a number: " +12x" gives 12, or 0x0C, "abc" gives 0, and "-5" is read as
// negative and refused. "Scene 16" is command 0x1F, since scenes count from 0x10.
INSTANTIATE_TEST_SUITE_P(
    Send, SendFrame,
    ::testing::Values(
        SendCase{"BroadcastMax", kBroadcast, 0, kCommand, L"Max", nullptr, false, 0xFE, DaliFrame{0xFF, 0x05}},
        SendCase{"Group3Off", kGroup, 3, kCommand, L"Off", nullptr, false, 0x86, DaliFrame{0x87, 0x00}},
        SendCase{"Short63Scene16", kShort, 63, kCommand, L"Scene 16", nullptr, false, 0x7E, DaliFrame{0x7F, 0x1F}},
        SendCase{"Short10Level128", kShort, 10, kDacp, nullptr, L"128", false, 0x14, DaliFrame{0x14, 0x80}},
        SendCase{"Group15Level1", kGroup, 15, kDacp, nullptr, L"1", false, 0x9E, DaliFrame{0x9E, 0x01}},
        SendCase{"Level254", kBroadcast, 0, kDacp, nullptr, L"254", false, 0xFE, DaliFrame{0xFE, 0xFE}},
        SendCase{"Level0", kBroadcast, 0, kDacp, nullptr, L"0", false, 0xFE, DaliFrame{0xFE, 0x00}},
        SendCase{"EmptyLevelSendsZero", kBroadcast, 0, kDacp, nullptr, L"", false, 0xFE, DaliFrame{0xFE, 0x00}},
        SendCase{"Level255IsOutOfRange", kBroadcast, 0, kDacp, nullptr, L"255", false, 0xFE, std::nullopt},
        SendCase{"Level999IsOutOfRange", kShort, 10, kDacp, nullptr, L"999", false, 0x14, std::nullopt},
        SendCase{"PastedLettersSendZero", kBroadcast, 0, kDacp, nullptr, L"abc", true, 0xFE, DaliFrame{0xFE, 0x00}},
        SendCase{"PastedSignedNumberSendsItsDigits", kBroadcast, 0, kDacp, nullptr, L" +12x", true, 0xFE,
                 DaliFrame{0xFE, 0x0C}},
        SendCase{"PastedNegativeIsOutOfRange", kBroadcast, 0, kDacp, nullptr, L"-5", true, 0xFE, std::nullopt},
        SendCase{"PastedFourDigitsAreOutOfRange", kBroadcast, 0, kDacp, nullptr, L"1000", true, 0xFE,
                 std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Short 5, "Query: Actual Level" in one console, through an answer, no
// answer, and a failure at each step of the query: the box says what came or
// what failed, with the status a query is documented to give (a failed status read is marked
// with 0x80 once), and never shows the byte of an earlier query.
TEST(Send, QueryBoxShowsTheAnswerOrSaysWhyThereIsNoneAndNeverAnOldByte) {
  // Short address 5 as a command is (5 << 1) | 1 = 0x0B, and 0xA0 is the DALI query for the actual
  // level.
  constexpr DaliFrame kActualLevelOf5{0x0B, 0xA0};
  constexpr std::uint8_t kAnswer = 0xFE;
  constexpr UINT kFailed = MB_OK | MB_ICONERROR;
  // Used by the cases that fail at the selection itself, where ExpectSelect, which scripts a good
  // reply, does not fit.
  const Bytes kSelectStatus = Padded({kWriteReport, kSelectMarker, kChipWrite, kStatusRegister}, kSmallReport);
  struct Query {
    const char* name;
    // Scripts the reports of one query, just before Send is clicked.
    std::function<void(BridgeChat&, BridgeHandle)> chat;
    std::vector<unsigned> pauses;
    std::wstring text;
    UINT flags;
  };
  // The order counts. The first query brings in the byte 0xFE, so a later one that kept an old
  // result would show it in place of its failure.
  const Query queries[] = {
      {"Answer",
       [&](BridgeChat& chat, BridgeHandle bridge) {
         // A full query: the frame, polls until the status is no longer busy, one more status read
         // to learn how it ended, then the answer from the frame register. Two polls make two 5 ms
         // pauses, and 50 ms come before the answer is fetched.
         ExpectFrame(chat, bridge, kActualLevelOf5);
         ExpectRegisterRead(chat, bridge, kStatusRegister, kStatusBusy);
         ExpectRegisterRead(chat, bridge, kStatusRegister, kStatusDone);
         ExpectRegisterRead(chat, bridge, kStatusRegister, kStatusDone);
         ExpectRegisterRead(chat, bridge, kFrameRegister, kAnswer);
       },
       {kPollPauseMs, kPollPauseMs, kAnswerPauseMs},
       L"Query result: 0xFE ( 254 )",
       MB_OK},
      {"NoAnswer",
       [&](BridgeChat& chat, BridgeHandle bridge) {
         // The no-answer bit ends the wait as well. The status read then finds it again, so the
         // answer register is never selected and the 50 ms pause does not happen.
         ExpectFrame(chat, bridge, kActualLevelOf5);
         ExpectRegisterRead(chat, bridge, kStatusRegister, kStatusNoAnswer);
         ExpectRegisterRead(chat, bridge, kStatusRegister, kStatusNoAnswer);
       },
       {kPollPauseMs},
       L"Query result: no answer came (DALI: NO)",
       MB_OK},
      {"FrameNotAcknowledged",
       [&](BridgeChat& chat, BridgeHandle bridge) { ExpectFrame(chat, bridge, kActualLevelOf5, kRepliedNack); },
       {},
       L"Query failed: no device acknowledged on the I2C bus (in an inner step) (status 0x90)",
       kFailed},
      {"ChipGoneQuietAfterTheFrame",
       [&](BridgeChat& chat, BridgeHandle bridge) {
         ExpectFrame(chat, bridge, kActualLevelOf5);
         for (int read = 0; read < 2; ++read) {  // the wait's poll, then the status read
           // The selection is already refused, so the one-byte read that would follow it is never
           // sent. A failed poll ends the wait at once, hence a single pause, but the status is
           // still read once more.
           chat.ExpectWrite(bridge, kSelectStatus);
           chat.ExpectRead(bridge, kSmallReport, {kWriteReport, kRepliedNack});
         }
       },
       {kPollPauseMs},
       L"Query failed: no device acknowledged on the I2C bus (in an inner step) (status 0x90)",
       kFailed},
      {"BridgeUnpluggedAfterTheFrame",
       [&](BridgeChat& chat, BridgeHandle bridge) {
         ExpectFrame(chat, bridge, kActualLevelOf5);
         // The 0 makes the write take no bytes. No reply is scripted, since the console does not
         // read after a write that failed; the second line is the status read after the failed
         // poll.
         chat.ExpectWrite(bridge, kSelectStatus, 0);
         chat.ExpectWrite(bridge, kSelectStatus, 0);
       },
       {kPollPauseMs},
       L"Query failed: the request could not be written to the bridge in full (in an inner step) (status 0x84)",
       kFailed},
      {"StatusReadNeverCame",
       [&](BridgeChat& chat, BridgeHandle bridge) {
         ExpectFrame(chat, bridge, kActualLevelOf5);
         ExpectRegisterRead(chat, bridge, kStatusRegister, kStatusDone);
         ExpectSelect(chat, bridge, kStatusRegister);
         chat.ExpectWrite(bridge, Padded({kReadReport, kReadOneByte, kChipWrite | kReadBit}, kSmallReport));
         // No byte of the reply arrives, and the bridge's selection before it was good. The
         // failure lies in the status read, an inner step, so 0x02 becomes 0x82.
         chat.ExpectRead(bridge, kSmallReport, {}, 0);
       },
       {kPollPauseMs},
       L"Query failed: the bridge's reply did not come in full (in an inner step) (status 0x82)",
       kFailed},
      {"AnswerSelectionCountedWrong",
       [&](BridgeChat& chat, BridgeHandle bridge) {
         ExpectFrame(chat, bridge, kActualLevelOf5);
         ExpectRegisterRead(chat, bridge, kStatusRegister, kStatusDone);
         ExpectRegisterRead(chat, bridge, kStatusRegister, kStatusDone);
         chat.ExpectWrite(bridge, Padded({kWriteReport, kSelectMarker, kChipWrite, kFrameRegister}, kSmallReport));
         // 0x42 is neither the expected count 0x02 nor the nack 0x82, so it has to be reported as
         // a wrong count, 0x88.
         chat.ExpectRead(bridge, kSmallReport, {kWriteReport, 0x42});
       },
       {kPollPauseMs, kAnswerPauseMs},
       L"Query failed: the bridge's reply counted other bytes than were sent (in an inner step) (status 0x88)",
       kFailed},
      {"AnswerCutShort",
       [&](BridgeChat& chat, BridgeHandle bridge) {
         ExpectFrame(chat, bridge, kActualLevelOf5);
         ExpectRegisterRead(chat, bridge, kStatusRegister, kStatusDone);
         ExpectRegisterRead(chat, bridge, kStatusRegister, kStatusDone);
         ExpectSelect(chat, bridge, kFrameRegister);
         chat.ExpectWrite(bridge, Padded({kReadReport, kReadOneByte, kChipWrite | kReadBit}, kSmallReport));
         // Three of eight bytes arrive, and the value 0x33 is among them, but a short reply must
         // not be shown as an answer. This is the query's own last read, not an inner step, so the
         // status is 0x02 without the 0x80 mark.
         chat.ExpectRead(bridge, kSmallReport, {kReadReport, kRepliedRead, 0x33}, 3);
       },
       {kPollPauseMs, kAnswerPauseMs},
       L"Query failed: the bridge's reply did not come in full (status 0x02)",
       kFailed},
  };

  // All queries share one console and one chip, so whatever a query leaves behind meets the next
  // one.
  Road road;
  const BridgeHandle bridge = OneBridgeWithChip(road.chat);
  road.console.Run([&](ConsoleHarness& c) {
    road.Search(c);
    ASSERT_TRUE(c.Choose(IDC_DEVICE_TYPE, static_cast<int>(kShort)));
    ASSERT_TRUE(c.Choose(IDC_ADDRESS, 5));
    ASSERT_TRUE(c.Choose(IDC_COMMAND_TYPE, static_cast<int>(CommandType::Query)));
    ASSERT_TRUE(c.Choose(IDC_COMMAND, IndexOf(c.Items(IDC_COMMAND), L"Query: Actual Level")));
    for (const Query& query : queries) {
      SCOPED_TRACE(query.name);
      query.chat(road.chat, bridge);
      // ExpectOneBox wants exactly one box, so the box of the query before has to be forgotten.
      c.ClearRecords();
      road.pauses.Clear();
      ASSERT_TRUE(c.Click(IDC_SEND));
      EXPECT_TRUE(road.chat.Done());
      EXPECT_EQ(road.pauses.All(), query.pauses);
      // The trace line belongs to levels; a query writes none, whether it succeeds or fails.
      EXPECT_TRUE(c.DebugLines().empty());
      ExpectOneBox(c, query.text, kQueryCaption, query.flags);
    }
  });
}

// Send asks the operator to choose instead of reaching past the tables.
struct MissingChoice {
  const char* name;
  std::function<void(BridgeChat&)> bridges;  // the bridges and every report the steps cause
  std::function<void(ConsoleHarness&)> steps;
  const wchar_t* box;
};

void PrintTo(const MissingChoice& missing, std::ostream* out) { *out << missing.name; }

class SendWithoutChoice : public ::testing::TestWithParam<MissingChoice> {};

TEST_P(SendWithoutChoice, SendsNothingAndAsksToChoose) {
  const MissingChoice& missing = GetParam();
  Road road;
  missing.bridges(road.chat);
  road.console.Run([&](ConsoleHarness& c) {
    // Clicked directly instead of through road.Search, because the steps may search again; the
    // records are cleared only after them.
    ASSERT_TRUE(c.Click(IDC_SEARCH));
    missing.steps(c);
    // The button has to be open, or a click that sends nothing would prove nothing about the
    // question it asks.
    ASSERT_TRUE(c.Enabled(IDC_SEND));
    c.ClearRecords();
    road.chat.ClearRecords();
    ASSERT_TRUE(c.Click(IDC_SEND));
    ExpectOneBox(c, missing.box, kErrorCaption, MB_OK | MB_ICONINFORMATION);
    EXPECT_TRUE(road.chat.Written().empty());
    // All scripted reports must have been used up by the Search and the steps, so Send had none
    // left to take.
    EXPECT_TRUE(road.chat.Done());
  });
}

INSTANTIATE_TEST_SUITE_P(
    Send, SendWithoutChoice,
    ::testing::Values(
        MissingChoice{"NoBridgeChosenAfterARepeatedSearch",
                      [](BridgeChat& chat) {
                        // The script follows the steps: the first Search switches both bridges,
                        // choosing row 0 scans the Brennik-A, and the second Search switches both
                        // again but scans neither, as two bridges are counted.
                        const BridgeHandle a = chat.AddBridge(kBrennikA);
                        const BridgeHandle c = chat.AddBridge(kBrennikC);
                        ExpectEnable(chat, a, kSmallReport);
                        ExpectEnable(chat, c, kLargeReport);
                        ExpectScan(chat, a, kSmallReport, {kChip});
                        ExpectEnable(chat, a, kSmallReport);
                        ExpectEnable(chat, c, kLargeReport);
                      },
                      [](ConsoleHarness& c) {
                        ASSERT_TRUE(c.Choose(IDC_BRIDGE, 0));
                        ASSERT_EQ(c.Selection(IDC_I2C_ADDRESS), 0);
                        ASSERT_TRUE(c.Click(IDC_SEARCH));
                        ASSERT_EQ(c.Selection(IDC_BRIDGE), CB_ERR);
                        // The earlier scan's chip stays chosen: only the bridge is missing.
                        ASSERT_EQ(c.Selection(IDC_I2C_ADDRESS), 0);
                      },
                      kChooseBridgeText},
        MissingChoice{"BridgeEntryWithoutHandle", [](BridgeChat& chat) { OneBridgeWithChip(chat); },
                      [](ConsoleHarness& c) {
                        // Row 0 stays listed while its table entry is null. No second scan is
                        // scripted, so a probe sent on choosing the row would be noticed.
                        c.OnUi([&] { c.Console().m_bridgeList[0] = nullptr; });
                        // Choosing it probes nothing and keeps the earlier scan's list.
                        ASSERT_TRUE(c.Choose(IDC_BRIDGE, 0));
                        ASSERT_EQ(c.Items(IDC_I2C_ADDRESS), Items{kChipLabel});
                        ASSERT_EQ(c.Selection(IDC_I2C_ADDRESS), 0);
                      },
                      kChooseBridgeText},
        MissingChoice{"SingleBridgeOfUnknownModel", [](BridgeChat& chat) { chat.AddBridge(kNoKnownModel); },
                      [](ConsoleHarness& c) {
                        // Counted as the one bridge: Send opens, but nothing is listed or scanned.
                        ASSERT_TRUE(c.Items(IDC_BRIDGE).empty());
                        ASSERT_EQ(c.ProgressPosition(), 0);
                      },
                      kChooseBridgeText},
        MissingChoice{"NoChipOnTheBus", [](BridgeChat& chat) { OneBridgeWithChip(chat, {}); },
                      [](ConsoleHarness& c) { ASSERT_TRUE(c.Items(IDC_I2C_ADDRESS).empty()); }, kChooseChipText}),
    [](const auto& info) { return std::string(info.param.name); });

// A change of addressing mode puts the command type back at "Command"; the
// command list and the level field follow at once, so Send sends the row
// whose label the operator sees.
struct ModeChange {
  // `off` is the frame expected for the first command, "Off", to the first address of the new
  // mode.
  const char* name;
  AddressingMode before;
  CommandType chosen;
  AddressingMode after;
  DaliFrame off;  // "Off" to item 0 of the new mode
};

void PrintTo(const ModeChange& change, std::ostream* out) { *out << change.name; }

class AfterModeChange : public ::testing::TestWithParam<ModeChange> {};

TEST_P(AfterModeChange, TheCommandListShowsTheCommandsAndSendSendsTheOneShown) {
  const ModeChange& change = GetParam();
  Road road;
  const BridgeHandle bridge = OneBridgeWithChip(road.chat);
  road.console.Run([&](ConsoleHarness& c) {
    road.Search(c);
    ASSERT_TRUE(c.Choose(IDC_DEVICE_TYPE, static_cast<int>(change.before)));
    ASSERT_TRUE(c.Choose(IDC_COMMAND_TYPE, static_cast<int>(change.chosen)));
    // The QueryThenShort case chooses the mode that is already set; this too must bring the
    // command type back to "Command".
    ASSERT_TRUE(c.Choose(IDC_DEVICE_TYPE, static_cast<int>(change.after)));

    EXPECT_EQ(c.Selection(IDC_COMMAND_TYPE), static_cast<int>(CommandType::Command));
    // The list must have changed along with the type. With a stale list of queries, row 0 would
    // show a query while Send sends "Off".
    const Items shown = c.Items(IDC_COMMAND);
    EXPECT_EQ(shown, LabelsOf(DaliCommands()));
    ASSERT_EQ(c.Selection(IDC_COMMAND), 0);
    EXPECT_TRUE(c.Visible(IDC_COMMAND));
    EXPECT_FALSE(c.Visible(IDC_LEVEL));

    ExpectFrame(road.chat, bridge, change.off);
    ASSERT_TRUE(c.Click(IDC_SEND));
    EXPECT_TRUE(road.chat.Done());
    EXPECT_TRUE(c.Boxes().empty());
  });
}

// "Off" is command 0x00. Item 0 is group 0, (0x80 | 0) | 1 = 0x81, or short address 0, 0x01; for
// Broadcast the byte is 0xFF.
INSTANTIATE_TEST_SUITE_P(Send, AfterModeChange,
                         ::testing::Values(ModeChange{"DacpThenGroup", kBroadcast, kDacp, kGroup, {0x81, 0x00}},
                                           ModeChange{"DacpThenShort", kGroup, kDacp, kShort, {0x01, 0x00}},
                                           ModeChange{"QueryThenBroadcast", kShort, CommandType::Query, kBroadcast,
                                                      {0xFF, 0x00}},
                                           ModeChange{"QueryThenShort", kShort, CommandType::Query, kShort,
                                                      {0x01, 0x00}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The counterpart of the cases above: the command type was "Command" already, so the list keeps
// its row and does not jump back to "Off". "Max", 0x05, then goes to group 0, 0x81.
TEST(Send, AModeChangeKeepsTheCommandChosenAmongTheCommands) {
  Road road;
  const BridgeHandle bridge = OneBridgeWithChip(road.chat);
  road.console.Run([&](ConsoleHarness& c) {
    road.Search(c);
    const int max = IndexOf(c.Items(IDC_COMMAND), L"Max");
    ASSERT_TRUE(c.Choose(IDC_COMMAND, max));
    ASSERT_TRUE(c.Choose(IDC_DEVICE_TYPE, static_cast<int>(kGroup)));

    EXPECT_EQ(c.Items(IDC_COMMAND), LabelsOf(DaliCommands()));
    EXPECT_EQ(c.Selection(IDC_COMMAND), max);
    ExpectFrame(road.chat, bridge, {0x81, 0x05});
    ASSERT_TRUE(c.Click(IDC_SEND));
    EXPECT_TRUE(road.chat.Done());
  });
}

// --- Ending -----------------------------------------------------------------

struct EndingCase {
  const char* name;
  bool searched;
  UINT key;  // 0: the caption's close box
  // What the dialog ends with: IDOK for Enter, IDCANCEL for Escape and the close box.
  INT_PTR result;
};

void PrintTo(const EndingCase& ending, std::ostream* out) { *out << ending.name; }

class Ending : public ::testing::TestWithParam<EndingCase> {};

TEST_P(Ending, ClosesTheBridgesOnceAfterASearchAndNeverWithout) {
  const EndingCase& ending = GetParam();
  Road road;
  if (ending.searched) {
    // One bridge of each report size, and two in all, so Search scans nothing and only the two
    // switches are scripted.
    ExpectEnable(road.chat, road.chat.AddBridge(kBrennikA), kSmallReport);
    ExpectEnable(road.chat, road.chat.AddBridge(kBrennikC), kLargeReport);
  }
  road.console.Run([&](ConsoleHarness& c) {
    if (ending.searched) road.Search(c);
    // Away from the Search button, where Enter would press it.
    c.Focus(IDC_BRIDGE);
    if (ending.key) {
      c.PressKey(ending.key);
    } else {
      c.CloseBox();
    }
    // Asked inside the body, so the key or the close box must have ended the console by itself
    // before Run returns.
    EXPECT_FALSE(c.Running());
  });
  EXPECT_EQ(road.console.Result(), ending.result);
  const std::vector<std::string>& calls = road.chat.Calls();
  // rfind with position 0 tests for the beginning of the string, so a close with any handle is
  // counted.
  const auto closes = std::count_if(calls.begin(), calls.end(), [](const std::string& call) {
    return call.rfind("CloseAll", 0) == 0;
  });
  EXPECT_EQ(closes, ending.searched ? 1 : 0);
  // Together with the count above: exactly one close, and it is given the handle that OpenAll
  // returned, the first bridge's. The second bridge is not closed separately.
  EXPECT_EQ(road.chat.CountCalls("CloseAll 1"), ending.searched ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Console, Ending,
                         ::testing::Values(EndingCase{"CloseBoxAfterSearch", true, 0, IDCANCEL},
                                           EndingCase{"EscapeAfterSearch", true, VK_ESCAPE, IDCANCEL},
                                           EndingCase{"EnterAfterSearch", true, VK_RETURN, IDOK},
                                           EndingCase{"CloseBoxWithoutSearch", false, 0, IDCANCEL},
                                           EndingCase{"EscapeWithoutSearch", false, VK_ESCAPE, IDCANCEL},
                                           EndingCase{"EnterWithoutSearch", false, VK_RETURN, IDOK}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quendal::testing
