// Real bridges on Linux over hidapi, through the nine operations, against
// scripted hidraw devices in the backend's table of calls: which devices
// are bridges, the report-id byte, flushing, timeouts, short reads,
// unplugging and a node this user may not open.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "brenlink.h"
#include "brenlink_sim.h"
#include "fake_hidapi.h"

namespace brenlink::testing {
namespace {

inline constexpr std::uint16_t kOurVendor = 0x1234;
inline constexpr std::uint16_t kOtherVendor = 0x0BAD;
inline constexpr unsigned kI2cInterface = 1;
inline constexpr unsigned kSmall = 8;
inline constexpr unsigned kLarge = 64;
inline constexpr int kDefaultTimeoutMs = 1000;

void SetVariable(const char* name, const char* value) {
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
}

FakeNode Node(unsigned number) {
  FakeNode node;
  node.number = number;
  return node;
}

Bytes Sized(Bytes bytes, unsigned size) {
  bytes.resize(size, 0);
  return bytes;
}

PCHAR Chars(Bytes& bytes) { return reinterpret_cast<PCHAR>(bytes.data()); }

std::string Said(BRENLINK_HANDLE& first) {
  ::testing::internal::CaptureStderr();
  first = BrenlinkOpenAll();
  return ::testing::internal::GetCapturedStderr();
}

// Two Brennik bridges of ours (a Brennik-B, 8-byte reports; a Brennik-C,
// 64-byte reports), each with interfaces 0 and 1; a keyboard of another
// vendor with the Brennik-B's product id; and a device of ours that is no
// Brennik model.
class HidapiBridges : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeUsbDevice keyboard;
    keyboard.vendorId = kOtherVendor;
    keyboard.productId = 0x1501;
    keyboard.serial = L"KEYBOARD";
    keyboard.interfaces = {Node(0), Node(1)};
    keyboard_ = fake_.Plug(keyboard);

    FakeUsbDevice b;
    b.vendorId = kOurVendor;
    b.productId = 0x1501;
    b.serial = L"ABCDEFGHIJKL";
    b.interfaces = {Node(0), Node(1)};
    b_ = fake_.Plug(b);

    FakeUsbDevice gadget;
    gadget.vendorId = kOurVendor;
    gadget.productId = 0x7777;
    gadget.interfaces = {Node(0)};
    gadget_ = fake_.Plug(gadget);

    FakeUsbDevice c;
    c.vendorId = kOurVendor;
    c.productId = 0x1503;
    c.serial = L"C0001";
    c.interfaces = {Node(0), Node(1)};
    c_ = fake_.Plug(c);

    // No settings file of the user's or the machine's takes part.
    configHome_ = std::filesystem::temp_directory_path() / "brenlink_hidapi_config";
    std::filesystem::create_directories(configHome_);
    SetVariable("XDG_CONFIG_HOME", configHome_.c_str());
    SetVariable("BRENLINK_BACKEND", "usb");
    SetVariable("BRENLINK_USB_VENDOR_ID", "0x1234");
    SetVariable("BRENLINK_TRACE", nullptr);
    hidapi::UseHidapiCalls(&fake_.Calls());
  }

  void TearDown() override {
    if (BRENLINK_HANDLE first = BrenlinkDeviceCount() ? BrenlinkDeviceByNumber(1) : nullptr) BrenlinkCloseAll(first);
    BrenlinkCloseAll(first_);
    hidapi::UseHidapiCalls(nullptr);
    SetVariable("BRENLINK_BACKEND", "sim");
    SetVariable("BRENLINK_USB_VENDOR_ID", nullptr);
    std::filesystem::remove_all(configHome_);
  }

  // Opens and gives the bridges by number: [0] the Brennik-B, [1] the Brennik-C.
  std::vector<BRENLINK_HANDLE> Open() {
    first_ = BrenlinkOpenAll();
    std::vector<BRENLINK_HANDLE> bridges;
    for (ULONG n = 1; n <= BrenlinkDeviceCount(); ++n) bridges.push_back(BrenlinkDeviceByNumber(n));
    return bridges;
  }

  bool OpenedAnyOf(std::size_t device) {
    for (const std::string& path : fake_.OpenedPaths()) {
      for (const FakeNode& node : fake_.Device(device).interfaces) {
        if (node.path == path) return true;
      }
    }
    return false;
  }

  FakeHidapi fake_;
  std::size_t keyboard_ = 0, b_ = 0, gadget_ = 0, c_ = 0;
  BRENLINK_HANDLE first_ = nullptr;
  std::filesystem::path configHome_;
};

TEST_F(HidapiBridges, OneBridgePerUsbDeviceOfTheVendorAndNoOtherDeviceOpened) {
  // Even should hidapi list every vendor's devices, only ours are opened.
  fake_.ListEveryVendor();
  const std::vector<BRENLINK_HANDLE> bridges = Open();
  ASSERT_EQ(bridges.size(), 2u);
  EXPECT_EQ(first_, bridges[0]);
  EXPECT_EQ(fake_.ListedVendors(), std::vector<unsigned short>{kOurVendor});
  EXPECT_EQ(BrenlinkProductId(bridges[0]), 0x1501u);
  EXPECT_EQ(BrenlinkProductId(bridges[1]), 0x1503u);
  WCHAR serial[BRENLINK_SERIAL_UNITS + 1];
  std::fill(std::begin(serial), std::end(serial), WCHAR{0x7777});
  ASSERT_TRUE(BrenlinkSerialNumber(bridges[0], serial));
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(serial)), u"ABCDEFGHI");
  EXPECT_EQ(serial[BRENLINK_SERIAL_UNITS], 0x7777);

  EXPECT_FALSE(OpenedAnyOf(keyboard_));
  EXPECT_FALSE(OpenedAnyOf(gadget_)) << "a device of ours that is no Brennik model was opened";
  EXPECT_EQ(fake_.OpenHandles(), 4u) << "both interfaces of both bridges";

  // A second search keeps what is open, handles and all.
  fake_.ClearRecords();
  EXPECT_EQ(Open(), bridges);
  EXPECT_TRUE(fake_.OpenedPaths().empty()) << "an open bridge was opened again";

  BrenlinkCloseAll(first_);
  EXPECT_EQ(fake_.OpenHandles(), 0u);
  EXPECT_EQ(BrenlinkProductId(bridges[0]), 0u) << "a handle outlived CloseAll";
}

TEST_F(HidapiBridges, ReportsGoToTheirInterfaceWithTheReportIdByteAndUnreadRepliesAreDroppedFirst) {
  const std::vector<BRENLINK_HANDLE> bridges = Open();
  ASSERT_EQ(bridges.size(), 2u);
  struct Case {
    std::size_t device;
    BRENLINK_HANDLE bridge;
    unsigned size;
  };
  for (const Case& one : {Case{b_, bridges[0], kSmall}, Case{c_, bridges[1], kLarge}}) {
    SCOPED_TRACE(one.size);
    FakeNode& i2c = fake_.Interface(one.device, kI2cInterface);
    const Bytes request = Sized({0x03, 0x02, 0x41}, one.size);
    const Bytes reply = Sized({0x03, 0x02, 0x5A, 0xA5}, one.size);
    // A reply nobody read lies waiting; the write drops it first.
    i2c.input.push_back(Sized({0x03, 0x80}, one.size));
    i2c.answers.push_back(Reply(reply));
    Bytes buffer = request;
    EXPECT_EQ(BrenlinkWriteReport(one.bridge, kI2cInterface, Chars(buffer), one.size), one.size);
    Bytes expected(request.size() + 1, 0x00);  // the report id, then the report
    std::copy(request.begin(), request.end(), expected.begin() + 1);
    EXPECT_EQ(i2c.written, std::vector<Bytes>{expected});
    EXPECT_TRUE(fake_.Interface(one.device, 0).written.empty());

    Bytes got(kLarge + 1, 0xEE);
    EXPECT_EQ(BrenlinkReadReport(one.bridge, kI2cInterface, Chars(got), one.size), one.size);
    EXPECT_TRUE(std::equal(reply.begin(), reply.end(), got.begin()));
    EXPECT_EQ(got[one.size], 0xEE) << "written past the report";

    // A report of the other model's size is not written; nor to interface 2.
    Bytes wrongSized(kLarge, 0);
    EXPECT_EQ(BrenlinkWriteReport(one.bridge, kI2cInterface, Chars(wrongSized), one.size == kSmall ? kLarge : kSmall),
              0u);
    EXPECT_EQ(BrenlinkWriteReport(one.bridge, 2, Chars(buffer), one.size), 0u);
    EXPECT_EQ(i2c.written.size(), 1u);
  }
}

TEST_F(HidapiBridges, ReadsWaitTheTimeoutALateReplyIsDroppedAndAShortOneGivesItsBytes) {
  const std::vector<BRENLINK_HANDLE> bridges = Open();
  ASSERT_EQ(bridges.size(), 2u);
  BRENLINK_HANDLE b = bridges[0];
  FakeNode& i2c = fake_.Interface(b_, kI2cInterface);
  const Bytes request = Sized({0x03, 0x02, 0x41}, kSmall);
  const Bytes next = Sized({0x03, 0x02, 0x11, 0x22}, kSmall);
  i2c.answers = {Silence(), Late(Sized({0x03, 0x80}, kSmall)), Reply(next), Reply({0x03, 0x02, 0x11})};
  Bytes buffer(kSmall);

  for (int timeout : {kDefaultTimeoutMs, 250}) {
    SCOPED_TRACE(timeout);
    if (timeout != kDefaultTimeoutMs) {
      EXPECT_TRUE(BrenlinkSetTimeout(b, static_cast<ULONG>(timeout)));
    }
    fake_.ClearRecords();
    buffer = request;
    ASSERT_EQ(BrenlinkWriteReport(b, kI2cInterface, Chars(buffer), kSmall), kSmall);
    EXPECT_EQ(BrenlinkReadReport(b, kI2cInterface, Chars(buffer), kSmall), 0u);
    EXPECT_EQ(fake_.ReadTimeouts(), std::vector<int>{timeout});
  }
  // The reply that came after its read gave up is not taken for the reply
  // to the next request.
  ASSERT_EQ(i2c.input.size(), 1u);
  buffer = request;
  ASSERT_EQ(BrenlinkWriteReport(b, kI2cInterface, Chars(buffer), kSmall), kSmall);
  ASSERT_EQ(BrenlinkReadReport(b, kI2cInterface, Chars(buffer), kSmall), kSmall);
  EXPECT_EQ(buffer, next);
  // A short report gives the bytes that came: fewer than asked.
  ASSERT_EQ(BrenlinkWriteReport(b, kI2cInterface, Chars(buffer), kSmall), kSmall);
  EXPECT_EQ(BrenlinkReadReport(b, kI2cInterface, Chars(buffer), kSmall), 3u);

  // Every open starts with the default timeout again.
  BrenlinkCloseAll(first_);
  const std::vector<BRENLINK_HANDLE> again = Open();
  i2c.answers = {Silence()};
  fake_.ClearRecords();
  BrenlinkWriteReport(again[0], kI2cInterface, Chars(buffer), kSmall);
  BrenlinkReadReport(again[0], kI2cInterface, Chars(buffer), kSmall);
  EXPECT_EQ(fake_.ReadTimeouts(), std::vector<int>{kDefaultTimeoutMs});
}

TEST_F(HidapiBridges, DeviceThatVanishesMidExchangeFailsAtOnceAndLeavesTheNextSearch) {
  const std::vector<BRENLINK_HANDLE> bridges = Open();
  ASSERT_EQ(bridges.size(), 2u);
  fake_.Interface(b_, kI2cInterface).answers = {Vanish()};
  fake_.Interface(c_, kI2cInterface).answers = {Reply(Sized({0x02, 0x02}, kLarge))};
  Bytes buffer = Sized({0x02, 0xC2, 0x40}, kLarge);
  ASSERT_EQ(BrenlinkWriteReport(bridges[0], kI2cInterface, Chars(buffer), kSmall), kSmall);
  EXPECT_EQ(BrenlinkReadReport(bridges[0], kI2cInterface, Chars(buffer), kSmall), 0u);

  // From now on nothing reaches the device.
  const unsigned calls = fake_.CallsOn(b_);
  EXPECT_EQ(BrenlinkWriteReport(bridges[0], kI2cInterface, Chars(buffer), kSmall), 0u);
  EXPECT_EQ(BrenlinkReadReport(bridges[0], kI2cInterface, Chars(buffer), kSmall), 0u);
  EXPECT_FALSE(BrenlinkSetTimeout(bridges[0], 1000));
  EXPECT_EQ(fake_.CallsOn(b_), calls);

  // The other bridge carries on.
  EXPECT_EQ(BrenlinkWriteReport(bridges[1], kI2cInterface, Chars(buffer), kLarge), kLarge);
  EXPECT_EQ(BrenlinkReadReport(bridges[1], kI2cInterface, Chars(buffer), kLarge), kLarge);

  // A new search sees what is there now; the bridge left keeps its handle.
  ASSERT_NE(BrenlinkOpenAll(), nullptr);
  ASSERT_EQ(BrenlinkDeviceCount(), 1u);
  EXPECT_EQ(BrenlinkDeviceByNumber(1), bridges[1]);
  EXPECT_EQ(BrenlinkProductId(bridges[0]), 0u);
  EXPECT_EQ(fake_.OpenHandles(), 2u) << "the vanished bridge's nodes are closed";
  first_ = BrenlinkDeviceByNumber(1);
}

// Unplugged and plugged in again into the same port between two searches,
// its nodes under the same names: a new device, opened anew, not the dead
// nodes of the old one kept.
TEST_F(HidapiBridges, BridgePluggedInAgainBetweenSearchesIsOpenedAnew) {
  const std::vector<BRENLINK_HANDLE> bridges = Open();
  ASSERT_EQ(bridges.size(), 2u);
  fake_.Unplug(b_);
  fake_.Replug(b_);
  fake_.ClearRecords();
  ASSERT_NE(BrenlinkOpenAll(), nullptr);
  ASSERT_EQ(BrenlinkDeviceCount(), 2u);
  EXPECT_EQ(BrenlinkDeviceByNumber(1), bridges[1]) << "the bridge that stayed keeps its handle";
  EXPECT_NE(BrenlinkDeviceByNumber(2), bridges[0]);
  EXPECT_TRUE(OpenedAnyOf(b_));
  EXPECT_EQ(fake_.OpenHandles(), 4u) << "the dead nodes are closed";
  fake_.Interface(b_, kI2cInterface).answers = {Reply(Sized({0x02, 0x02}, kSmall))};
  Bytes buffer = Sized({0x02, 0xC2, 0x40}, kSmall);
  EXPECT_EQ(BrenlinkWriteReport(BrenlinkDeviceByNumber(2), kI2cInterface, Chars(buffer), kSmall), kSmall);
  EXPECT_EQ(BrenlinkReadReport(BrenlinkDeviceByNumber(2), kI2cInterface, Chars(buffer), kSmall), kSmall);
  first_ = BrenlinkDeviceByNumber(1);
}

// A bridge is there but its nodes are not this user's: one line names the
// node and the udev rule, instead of a bare "no bridge"; the bridge that can
// be opened still is.
TEST_F(HidapiBridges, NodeThisUserMayNotOpenIsNamedWithTheUdevRule) {
  fake_.Device(b_).permissionDenied = true;
  BRENLINK_HANDLE first = nullptr;
  const std::string said = Said(first);
  first_ = first;
  EXPECT_EQ(BrenlinkDeviceCount(), 1u);
  EXPECT_EQ(BrenlinkProductId(first), 0x1503u);
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  for (const std::string& part : {std::string("permission denied on ") + fake_.Interface(b_, 0).path,
                                  fake_.Interface(b_, 1).path, std::string("60-brenlink.rules"),
                                  std::string("once /etc/quendal/brenlink.ini names vendor 0x1234"), std::string("plugdev")}) {
    EXPECT_NE(said.find(part), std::string::npos) << part << "\n" << said;
  }
}

// The library's calls may come from any thread: a search for bridges
// between a report and the read of its reply leaves the reply waiting.
TEST_F(HidapiBridges, SearchBetweenAReportAndTheReadOfItsReplyLeavesTheReply) {
  const std::vector<BRENLINK_HANDLE> bridges = Open();
  ASSERT_EQ(bridges.size(), 2u);
  const Bytes reply = Sized({0x03, 0x02, 0x5A}, kSmall);
  fake_.Interface(b_, kI2cInterface).answers = {Reply(reply)};
  Bytes buffer = Sized({0x03, 0x02, 0x41}, kSmall);
  ASSERT_EQ(BrenlinkWriteReport(bridges[0], kI2cInterface, Chars(buffer), kSmall), kSmall);
  EXPECT_EQ(Open(), bridges);
  ASSERT_EQ(BrenlinkReadReport(bridges[0], kI2cInterface, Chars(buffer), kSmall), kSmall);
  EXPECT_EQ(buffer, reply);
}

// Unplugged and plugged in again before the failed transfer is looked at:
// the node is there again (and open to this user), but leads to a new
// device; the bridge opened before is gone all the same.
TEST_F(HidapiBridges, BridgeBackUnderItsNodeBeforeAFailureIsLookedAtIsGone) {
  const std::vector<BRENLINK_HANDLE> bridges = Open();
  ASSERT_EQ(bridges.size(), 2u);
  fake_.Unplug(b_);
  fake_.Replug(b_);
  Bytes buffer = Sized({0x03, 0x02, 0x41}, kSmall);
  EXPECT_EQ(BrenlinkWriteReport(bridges[0], kI2cInterface, Chars(buffer), kSmall), 0u);
  const unsigned calls = fake_.CallsOn(b_);
  EXPECT_FALSE(BrenlinkSetTimeout(bridges[0], 1000)) << "not taken for gone";
  EXPECT_EQ(BrenlinkReadReport(bridges[0], kI2cInterface, Chars(buffer), kSmall), 0u);
  EXPECT_EQ(fake_.CallsOn(b_), calls);
}

// With the vendor set and no bridge: one line says what was looked for, the
// hidraw nodes there are, and a device of that vendor that no HID driver
// took.
struct NoBridge {
  const char* name;
  bool keepOthers;         // the keyboard and the gadget stay plugged in
  bool deviceWithoutNode;  // a device of our vendor with no hidraw node
  std::vector<std::string> said;
};

class HidapiNoBridge : public HidapiBridges, public ::testing::WithParamInterface<NoBridge> {};

TEST_P(HidapiNoBridge, SaysWhatWasLookedForAndWhere) {
  for (std::size_t device : {b_, c_}) fake_.Unplug(device);
  if (!GetParam().keepOthers) {
    for (std::size_t device : {keyboard_, gadget_}) fake_.Unplug(device);
  }
  std::vector<std::string> parts = GetParam().said;
  if (GetParam().deviceWithoutNode) {
    FakeUsbDevice held;
    held.vendorId = kOurVendor;
    held.productId = 0x1501;
    parts.push_back(fake_.Device(fake_.Plug(held)).usbDevice + " (another kernel driver holds them");
  }
  BRENLINK_HANDLE first = nullptr;
  const std::string said = Said(first);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  parts.push_back("brenlink: no bridge found: looked for the hidraw nodes of USB vendor 0x1234, product 0x1500, "
                  "0x1501, 0x158A or 0x1503; ");
  for (const std::string& part : parts) EXPECT_NE(said.find(part), std::string::npos) << part << "\n" << said;
  EXPECT_EQ(said.find("with no hidraw node") != std::string::npos, GetParam().deviceWithoutNode) << said;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HidapiNoBridge,
    ::testing::Values(NoBridge{"OthersThere", true, false,
                               {"nodes seen: /dev/hidraw0 (0x0BAD:0x1501), /dev/hidraw1 (0x0BAD:0x1501), "
                                "/dev/hidraw4 (0x1234:0x7777)."}},
                      NoBridge{"NoNodeAtAll", false, false, {"there is no hidraw node at all."}},
                      NoBridge{"DeviceHeldByAnotherDriver", false, true,
                               {"there is no hidraw node at all; USB devices of vendor 0x1234 with no hidraw node: "}}),
    [](const auto& info) { return std::string(info.param.name); });

struct VendorSetting {
  const char* name;
  const char* value;  // null: unset
  const char* said;
};

class HidapiVendorSettings : public HidapiBridges, public ::testing::WithParamInterface<VendorSetting> {};

TEST_P(HidapiVendorSettings, WithoutAVendorOfOursNothingIsListedAndOneLineSaysWhy) {
  SetVariable("BRENLINK_USB_VENDOR_ID", GetParam().value);
  BRENLINK_HANDLE first = nullptr;
  const std::string said = Said(first);
  EXPECT_EQ(first, nullptr);
  EXPECT_TRUE(fake_.ListedVendors().empty()) << "listed devices without knowing whose";
  EXPECT_TRUE(fake_.OpenedPaths().empty());
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find(GetParam().said), std::string::npos) << said;
}

INSTANTIATE_TEST_SUITE_P(
    Values, HidapiVendorSettings,
    ::testing::Values(VendorSetting{"Unset", nullptr, "not set, so no USB device is taken for a bridge; set it to your bridges' USB vendor id (hexadecimal, like 0x1234) in the environment or in brenlink.ini in $XDG_CONFIG_HOME/quendal/"},
                      VendorSetting{"MaybeDecimal", "4660x", "is no USB vendor id"},
                      VendorSetting{"Decimal", "291", "a decimal number is not taken"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brenlink::testing
