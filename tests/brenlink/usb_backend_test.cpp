// Real bridges over USB HID, through the nine operations, against scripted
// HID devices in the table of Windows functions: which devices are bridges,
// the report-id byte, timeouts and their cancellation, unplugging, and the
// trace.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "brenlink.h"
#include "brenlink_sim.h"
#include "fake_hid.h"

namespace brenlink::testing {
namespace {

// SetUp puts this same value into BRENLINK_USB_VENDOR_ID as the text "0x1234". The two have to
// agree, or the search finds neither of the fixture's bridges.
inline constexpr std::uint16_t kOurVendor = 0x1234;
// One of this vendor's devices shares product id 0x1501 with the Brennik-B, so matching on the
// product id alone would take it for a bridge.
inline constexpr std::uint16_t kOtherVendor = 0x0BAD;
inline constexpr unsigned kI2cInterface = 1;
// Report sizes as callers of the library give them, without the report-id byte: 8 and 64 here are
// 9 and 65 bytes on the way to Windows.
inline constexpr unsigned kSmall = 8;
inline constexpr unsigned kLarge = 64;
// Has to equal the timeout the library starts with. The timeout test expects it once without
// setting anything and again after a close and a new search.
inline constexpr unsigned kDefaultTimeoutMs = 1000;

// A null value removes the variable. The environment belongs to the whole process, so what one
// test sets stays for the next unless TearDown puts it back.
void SetVariable(const wchar_t* name, const wchar_t* value) { SetEnvironmentVariableW(name, value); }

FakeInterface Hid(unsigned number, unsigned reportBytes) {
  FakeInterface hid;
  hid.number = number;
  hid.reportBytes = reportBytes;
  return hid;
}

// Fills up with zeros, or cuts, to exactly one report: {0x03, 0x02, 0x41} at size 8 becomes 03 02
// 41 00 00 00 00 00. The argument is a copy, so the caller's bytes stay as they were.
Bytes Sized(Bytes bytes, unsigned size) {
  bytes.resize(size, 0);
  return bytes;
}

// A file that cannot be opened reads as no text, so a missing trace shows up as a failed search
// for its line and not as an exception.
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Runs one search with standard error captured and gives back what was printed. The handle goes
// out through the parameter because the return value is the text. Captures do not nest, so the
// caller must not have one running.
std::string Said(BRENLINK_HANDLE& first) {
  ::testing::internal::CaptureStderr();
  first = BrenlinkOpenAll();
  return ::testing::internal::GetCapturedStderr();
}

// Two Brennik bridges of ours (a Brennik-B with a long serial, 8-byte
// reports; a Brennik-C, 64-byte reports), each with interfaces 0 and 1, and
// two devices of another vendor, one of them with the Brennik-B's product
// id. SetupAPI lists the interfaces interleaved.
class UsbBridges : public ::testing::Test {
 protected:
  // Only prepares the devices and settings. No search runs here, so a test can still change the
  // vendor or start a trace before its first BrenlinkOpenAll.
  void SetUp() override {
    FakeDevice other;
    other.vendorId = kOtherVendor;
    other.productId = 0x1501;
    other.serial = L"KEYBOARD";
    other.interfaces = {Hid(0, kSmall), Hid(1, kSmall)};
    keyboard_ = fake_.Plug(other);

    FakeDevice b;
    b.vendorId = kOurVendor;
    b.productId = 0x1501;
    // Twelve characters, more than the nine BrenlinkSerialNumber hands out, so the tests can tell
    // the cut serial from the whole one in the trace.
    b.serial = L"ABCDEFGHIJKL";
    b.interfaces = {Hid(0, kSmall), Hid(1, kSmall)};
    b_ = fake_.Plug(b);

    FakeDevice single;
    single.vendorId = kOtherVendor;
    single.productId = 0x0001;
    single.interfaces = {Hid(0, kLarge)};
    mouse_ = fake_.Plug(single);

    FakeDevice c;
    c.vendorId = kOurVendor;
    c.productId = 0x1503;
    c.serial = L"C0001";
    c.interfaces = {Hid(0, kLarge), Hid(1, kLarge)};
    c_ = fake_.Plug(c);

    // The Brennik-B's interface 1 comes before its interface 0, with other devices between them. A
    // search that paired neighbouring entries, or took the first entry for interface 0, would go
    // wrong here. The Brennik-B still appears before the Brennik-C, in line with the numbers 1 and
    // 2 the tests expect.
    fake_.ListInOrder({{keyboard_, 0}, {b_, 1}, {c_, 0}, {mouse_, 0}, {b_, 0}, {keyboard_, 1}, {c_, 1}});
    SetVariable(L"BRENLINK_BACKEND", L"usb");
    SetVariable(L"BRENLINK_USB_VENDOR_ID", L"0x1234");
    // Removes a trace setting the test run may have inherited, so that tests start without it and
    // turn tracing on themselves through TraceTo.
    SetVariable(L"BRENLINK_TRACE", nullptr);
    // The library is handed a pointer into fake_, so it must be taken back before the fixture is
    // destroyed; TearDown does that with nullptr.
    usb::UseHidApi(&fake_.Api());
  }

  void TearDown() override {
    // Every bridge closed before the fake goes.
    if (BRENLINK_HANDLE first = BrenlinkDeviceCount() ? BrenlinkDeviceByNumber(1) : nullptr) BrenlinkCloseAll(first);
    BrenlinkCloseAll(first_);
    // Comes after the closing calls, so that handles opened through the fake are also closed
    // through it and not through the real Windows functions.
    usb::UseHidApi(nullptr);
    SetVariable(L"BRENLINK_BACKEND", L"sim");
    SetVariable(L"BRENLINK_USB_VENDOR_ID", nullptr);
  }

  // Opens and gives the bridges by number: [0] the Brennik-B, [1] the Brennik-C.
  std::vector<BRENLINK_HANDLE> Open() {
    first_ = BrenlinkOpenAll();
    std::vector<BRENLINK_HANDLE> bridges;
    // Device numbers start at 1 and the vector at 0, so number 1 is bridges[0].
    for (ULONG n = 1; n <= BrenlinkDeviceCount(); ++n) bridges.push_back(BrenlinkDeviceByNumber(n));
    return bridges;
  }

  // Compares the paths opened since the last ClearRecords with those of the device's interfaces;
  // one match on either interface is enough.
  bool OpenedAnyOf(std::size_t device) {
    for (const std::wstring& path : fake_.OpenedPaths()) {
      for (const FakeInterface& hid : fake_.Device(device).interfaces) {
        if (hid.path == path) return true;
      }
    }
    return false;
  }

  FakeHid fake_;
  // Indices given by Plug, by which the fake's other calls name a device. They are not the
  // library's bridge numbers: the Brennik-B is number 1 although it was plugged second.
  std::size_t keyboard_ = 0, b_ = 0, mouse_ = 0, c_ = 0;
  BRENLINK_HANDLE first_ = nullptr;
};

TEST_F(UsbBridges, OneBridgePerUsbDeviceOfTheVendorAndNoOtherDeviceOpened) {
  const std::vector<BRENLINK_HANDLE> bridges = Open();
  ASSERT_EQ(bridges.size(), 2u);
  EXPECT_EQ(first_, bridges[0]);
  EXPECT_EQ(BrenlinkProductId(bridges[0]), 0x1501u);
  EXPECT_EQ(BrenlinkProductId(bridges[1]), 0x1503u);
  // The caller's ten units: nine of the twelve and a terminator.
  WCHAR serial[BRENLINK_SERIAL_UNITS + 1];
  // The array is one unit longer than the library may fill. The marker in that last unit must
  // survive, or the library wrote past the caller's buffer.
  std::fill(std::begin(serial), std::end(serial), WCHAR{0x7777});
  ASSERT_TRUE(BrenlinkSerialNumber(bridges[0], serial));
  EXPECT_EQ(std::wstring(serial), L"ABCDEFGHI");
  EXPECT_EQ(serial[BRENLINK_SERIAL_UNITS], 0x7777);
  ASSERT_TRUE(BrenlinkSerialNumber(bridges[1], serial));
  EXPECT_EQ(std::wstring(serial), L"C0001");

  EXPECT_FALSE(OpenedAnyOf(keyboard_));
  EXPECT_FALSE(OpenedAnyOf(mouse_));
  // Stronger than the two checks above: no call of any kind that the fake counts may reach a
  // foreign device, not just no open.
  EXPECT_EQ(fake_.CallsOn(keyboard_) + fake_.CallsOn(mouse_), 0u);
  EXPECT_EQ(fake_.OpenHandles(), 4u) << "both interfaces of both bridges";

  BrenlinkCloseAll(first_);
  EXPECT_EQ(fake_.OpenHandles(), 0u);
  EXPECT_EQ(BrenlinkDeviceCount(), 0u);
  EXPECT_EQ(BrenlinkProductId(bridges[0]), 0u) << "a handle outlived CloseAll";
}

TEST_F(UsbBridges, ReportsGoToTheirInterfaceWithTheReportIdByteAddedAndStripped) {
  const std::vector<BRENLINK_HANDLE> bridges = Open();
  ASSERT_EQ(bridges.size(), 2u);
  struct Case {
    std::size_t device;
    BRENLINK_HANDLE bridge;
    unsigned size;
  };
  for (const Case& one : {Case{b_, bridges[0], kSmall}, Case{c_, bridges[1], kLarge}}) {
    SCOPED_TRACE(one.size);
    const Bytes request = Sized({0x03, 0x02, 0x41}, one.size);
    const Bytes reply = Sized({0x03, 0x02, 0x5A, 0xA5}, one.size);
    // Scripted before the write, because the fake takes its answer from this queue for the
    // exchange that follows.
    fake_.Interface(one.device, kI2cInterface).answers.push_back(Reply(reply));
    Bytes buffer = request;
    // The result counts the caller's bytes only: 8 for the small report, although nine go to the
    // device.
    EXPECT_EQ(BrenlinkWriteReport(one.bridge, kI2cInterface, reinterpret_cast<PCHAR>(buffer.data()), one.size),
              one.size);
    // The report id 0 leads and the request follows unchanged, so the small case expects 00 03 02
    // 41 and five more zeros.
    Bytes expected = {0x00};
    expected.insert(expected.end(), request.begin(), request.end());
    EXPECT_EQ(fake_.Interface(one.device, kI2cInterface).written, std::vector<Bytes>{expected});
    EXPECT_TRUE(fake_.Interface(one.device, 0).written.empty());

    // One byte longer than the largest report and filled with 0xEE, so the byte just behind either
    // size, got[8] or got[64], shows whether the read kept to its length.
    Bytes got(kLarge + 1, 0xEE);
    EXPECT_EQ(BrenlinkReadReport(one.bridge, kI2cInterface, reinterpret_cast<PCHAR>(got.data()), one.size), one.size);
    EXPECT_TRUE(std::equal(reply.begin(), reply.end(), got.begin()));
    EXPECT_EQ(got[one.size], 0xEE) << "written past the report";

    // Interface 0 is the device's other HID interface.
    Bytes other = Sized({0x7F}, one.size);
    EXPECT_EQ(BrenlinkWriteReport(one.bridge, 0, reinterpret_cast<PCHAR>(other.data()), one.size), one.size);
    EXPECT_EQ(fake_.Interface(one.device, 0).written.size(), 1u);
    // A report of the other model's size is not written.
    const unsigned wrong = one.size == kSmall ? kLarge : kSmall;
    // Holds 64 bytes in both rounds, so even a library that wrongly accepted the larger size would
    // not read beyond the buffer.
    Bytes wrongSized(kLarge, 0);
    EXPECT_EQ(BrenlinkWriteReport(one.bridge, kI2cInterface, reinterpret_cast<PCHAR>(wrongSized.data()), wrong), 0u);
    // Still the one write from above: the refused report must not have reached the device in any
    // form.
    EXPECT_EQ(fake_.Interface(one.device, kI2cInterface).written.size(), 1u);
    // No interface 2.
    EXPECT_EQ(BrenlinkWriteReport(one.bridge, 2, reinterpret_cast<PCHAR>(other.data()), one.size), 0u);
  }
}

TEST_F(UsbBridges, ReadThatNeverCompletesGivesUpAfterTheTimeoutAndIsCancelled) {
  const std::vector<BRENLINK_HANDLE> bridges = Open();
  ASSERT_EQ(bridges.size(), 2u);
  BRENLINK_HANDLE b = bridges[0];
  FakeInterface& i2c = fake_.Interface(b_, kI2cInterface);
  const Bytes request = Sized({0x03, 0x02, 0x41}, kSmall);
  const Bytes late = Sized({0x03, 0x80}, kSmall);
  const Bytes next = Sized({0x03, 0x02}, kSmall);
  // One answer per exchange, in order: silence for the round at 1000 ms, a reply that comes too
  // late for the round at 250 ms, then a prompt one for the exchange after the loop.
  i2c.answers = {Silence(), Late(late), Reply(next)};
  Bytes buffer(kSmall);

  for (unsigned timeout : {kDefaultTimeoutMs, 250u}) {
    SCOPED_TRACE(timeout);
    // The first round leaves the timeout alone on purpose, so it tests the library's own default
    // and not a value set here.
    if (timeout != kDefaultTimeoutMs) {
      EXPECT_TRUE(BrenlinkSetTimeout(b, timeout));
    }
    // The counts below are per round; without this the second round would see two cancellations.
    fake_.ClearRecords();
    buffer = request;
    ASSERT_EQ(BrenlinkWriteReport(b, kI2cInterface, reinterpret_cast<PCHAR>(buffer.data()), kSmall), kSmall);
    EXPECT_EQ(BrenlinkReadReport(b, kI2cInterface, reinterpret_cast<PCHAR>(buffer.data()), kSmall), 0u);
    ASSERT_FALSE(fake_.Waits().empty());
    // The read is the last transfer of the round, so the last recorded wait is its own, whatever
    // the write may have waited for.
    EXPECT_EQ(fake_.Waits().back(), timeout);
    EXPECT_EQ(fake_.Cancellations(), 1u);
    EXPECT_EQ(fake_.PendingTransfers(), 0u) << "a read left pending could take the next reply";
  }
  // The reply that came after its read gave up is not taken for the reply
  // to the next request.
  ASSERT_EQ(i2c.input.size(), 1u);
  buffer = request;
  ASSERT_EQ(BrenlinkWriteReport(b, kI2cInterface, reinterpret_cast<PCHAR>(buffer.data()), kSmall), kSmall);
  ASSERT_EQ(BrenlinkReadReport(b, kI2cInterface, reinterpret_cast<PCHAR>(buffer.data()), kSmall), kSmall);
  // The late reply starts 03 80 and this one 03 02, so equality proves that the stale report was
  // dropped and not handed out first.
  EXPECT_EQ(buffer, next);

  // Every open starts with the default timeout again.
  BrenlinkCloseAll(first_);
  const std::vector<BRENLINK_HANDLE> again = Open();
  // The reference still holds after closing and searching again, since the fake's device stayed
  // plugged in throughout.
  i2c.answers = {Silence()};
  fake_.ClearRecords();
  BrenlinkWriteReport(again[0], kI2cInterface, reinterpret_cast<PCHAR>(buffer.data()), kSmall);
  BrenlinkReadReport(again[0], kI2cInterface, reinterpret_cast<PCHAR>(buffer.data()), kSmall);
  EXPECT_EQ(fake_.Waits().back(), kDefaultTimeoutMs);
}

TEST_F(UsbBridges, DeviceThatVanishesMidExchangeFailsAtOnceAndLeavesTheNextSearch) {
  const std::vector<BRENLINK_HANDLE> bridges = Open();
  ASSERT_EQ(bridges.size(), 2u);
  fake_.Interface(b_, kI2cInterface).answers = {Vanish()};
  fake_.Interface(c_, kI2cInterface).answers = {Reply(Sized({0x02, 0x02}, kLarge))};
  // One buffer serves both bridges: the Brennik-B is given its first 8 bytes, the Brennik-C all
  // 64.
  Bytes buffer = Sized({0x02, 0xC2, 0x40}, kLarge);
  ASSERT_EQ(BrenlinkWriteReport(bridges[0], kI2cInterface, reinterpret_cast<PCHAR>(buffer.data()), kSmall), kSmall);
  // Cleared between write and read, so the cancellation count covers the read alone.
  fake_.ClearRecords();
  EXPECT_EQ(BrenlinkReadReport(bridges[0], kI2cInterface, reinterpret_cast<PCHAR>(buffer.data()), kSmall), 0u);
  EXPECT_EQ(fake_.Cancellations(), 0u) << "the read ended as the device left, not at its timeout";

  // From now on nothing reaches the device, and nothing waits.
  const unsigned calls = fake_.CallsOn(b_);
  EXPECT_EQ(BrenlinkWriteReport(bridges[0], kI2cInterface, reinterpret_cast<PCHAR>(buffer.data()), kSmall), 0u);
  EXPECT_EQ(BrenlinkReadReport(bridges[0], kI2cInterface, reinterpret_cast<PCHAR>(buffer.data()), kSmall), 0u);
  EXPECT_FALSE(BrenlinkSetTimeout(bridges[0], 1000));
  EXPECT_EQ(fake_.CallsOn(b_), calls);

  // The other bridge carries on.
  EXPECT_EQ(BrenlinkWriteReport(bridges[1], kI2cInterface, reinterpret_cast<PCHAR>(buffer.data()), kLarge), kLarge);
  EXPECT_EQ(BrenlinkReadReport(bridges[1], kI2cInterface, reinterpret_cast<PCHAR>(buffer.data()), kLarge), kLarge);

  // A new search sees what is there now; the bridge left keeps its handle.
  ASSERT_NE(BrenlinkOpenAll(), nullptr);
  ASSERT_EQ(BrenlinkDeviceCount(), 1u);
  EXPECT_EQ(BrenlinkDeviceByNumber(1), bridges[1]);
  EXPECT_EQ(BrenlinkProductId(bridges[0]), 0u);
  EXPECT_EQ(fake_.OpenHandles(), 2u) << "the vanished bridge's handles are closed";
  // The handle first_ held belonged to the bridge that vanished, so it is replaced by one that is
  // still open.
  first_ = BrenlinkDeviceByNumber(1);

  // Plugged in again: found again, as a new bridge.
  FakeDevice back = fake_.Device(b_);
  back.present = true;
  back.interfaces = {Hid(0, kSmall), Hid(1, kSmall)};
  // The fixed order names devices by index, and the new index is known only once Plug returns. So
  // the order is emptied first and set again afterwards.
  fake_.ListInOrder({});
  const std::size_t replugged = fake_.Plug(back);
  fake_.ListInOrder({{c_, 0}, {c_, 1}, {replugged, 0}, {replugged, 1}});
  ASSERT_NE(BrenlinkOpenAll(), nullptr);
  ASSERT_EQ(BrenlinkDeviceCount(), 2u);
  EXPECT_EQ(BrenlinkDeviceByNumber(1), bridges[1]);
  // The same serial and product id do not bring the old handle back, so a caller still holding it
  // cannot reach the new bridge by accident.
  EXPECT_NE(BrenlinkDeviceByNumber(2), bridges[0]);
  EXPECT_EQ(BrenlinkProductId(BrenlinkDeviceByNumber(2)), 0x1501u);
}

TEST_F(UsbBridges, SecondSearchKeepsOpenBridgesAndTheirHandles) {
  const std::vector<BRENLINK_HANDLE> bridges = Open();
  fake_.ClearRecords();
  // Compares the handles themselves, in order, so a bridge closed and reopened under a new handle
  // would fail here.
  EXPECT_EQ(Open(), bridges);
  EXPECT_TRUE(fake_.OpenedPaths().empty()) << "an open bridge was opened again";
  EXPECT_EQ(fake_.OpenHandles(), 4u);
}

// The name becomes part of the test's name, where GoogleTest takes only letters, digits and
// underscores.
struct VendorSetting {
  const char* name;
  const wchar_t* value;  // null: unset
  const char* said;      // null: nothing said
};

class VendorSettings : public UsbBridges, public ::testing::WithParamInterface<VendorSetting> {};

TEST_P(VendorSettings, WithoutAVendorOfOursNoDeviceIsOpened) {
  // Replaces the good value SetUp left. This works because no search has run yet and the variable
  // is read when one does.
  SetVariable(L"BRENLINK_USB_VENDOR_ID", GetParam().value);
  const auto trace = std::filesystem::temp_directory_path() / "brenlink_usb_trace.txt";
  ASSERT_EQ(brenlink::TraceTo(trace.string()), "");
  BRENLINK_HANDLE first = nullptr;
  const std::string said = Said(first);
  // Ends the trace before the file is read back and removed.
  brenlink::TraceTo("");
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(BrenlinkDeviceCount(), 0u);
  EXPECT_TRUE(fake_.OpenedPaths().empty());
  if (GetParam().said) {
    // Exactly one line break means the complaint is printed once, not once per device or
    // interface.
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find(GetParam().said), std::string::npos) << said;
    EXPECT_NE(ReadAll(trace).find(GetParam().said), std::string::npos) << ReadAll(trace);
    EXPECT_EQ(fake_.Listings(), 0u) << "listed devices without knowing whose";
  } else {
    EXPECT_EQ(said, "");
  }
  std::filesystem::remove(trace);
}

// "0x12345" has five digits where a 16-bit id has at most four. "291" would be valid hexadecimal
// but may be meant as decimal, so it is refused, while the four digits of "9999" are accepted as
// 0x9999. No plugged device has that vendor, so that search finds nothing and prints nothing.
INSTANTIATE_TEST_SUITE_P(
    Values, VendorSettings,
    ::testing::Values(VendorSetting{"Unset", nullptr, "BRENLINK_USB_VENDOR_ID is not set"},
                      VendorSetting{"NotHexadecimal", L"Brennik", "is no USB vendor id"},
                      VendorSetting{"TooLong", L"0x12345", "is no USB vendor id"},
                      VendorSetting{"MaybeDecimal", L"291", "a decimal number is not taken"},
                      VendorSetting{"NobodysVendor", L"9999", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UsbBridges, TraceNamesEachBridgeByItsWholeSerial) {
  const auto path = std::filesystem::temp_directory_path() / "brenlink_usb_trace.txt";
  ASSERT_EQ(brenlink::TraceTo(path.string()), "");
  const std::vector<BRENLINK_HANDLE> bridges = Open();
  FakeInterface& i2c = fake_.Interface(b_, kI2cInterface);
  // Two exchanges, one for each kind of read line expected below: an acknowledged reply and a
  // timeout.
  i2c.answers = {Reply(Sized({0x02, 0x04}, kSmall)), Silence()};
  // The third byte, 0x40, is the I2C address in write form; the trace prints it as the 7-bit 20,
  // followed by the three data bytes 01 FF 05.
  Bytes frame = Sized({0x02, 0xC4, 0x40, 0x01, 0xFF, 0x05}, kSmall);
  BrenlinkSetTimeout(bridges[0], 250);
  BrenlinkWriteReport(bridges[0], kI2cInterface, reinterpret_cast<PCHAR>(frame.data()), kSmall);
  BrenlinkReadReport(bridges[0], kI2cInterface, reinterpret_cast<PCHAR>(frame.data()), kSmall);
  // The first read stored its reply in this same buffer, so this write sends 02 04 and zeros. The
  // write line expected below can come only from the first write.
  BrenlinkWriteReport(bridges[0], kI2cInterface, reinterpret_cast<PCHAR>(frame.data()), kSmall);
  BrenlinkReadReport(bridges[0], kI2cInterface, reinterpret_cast<PCHAR>(frame.data()), kSmall);
  brenlink::TraceTo("");
  const std::string trace = ReadAll(path);
  // Searched for as parts of the text, so whatever else the trace puts around them, and their
  // order, does not matter.
  for (const char* line : {"usb: found 2 bridges of vendor 0x1234",
                           "bridge ABCDEFGHIJKL write if1 02 C4 40 01 FF 05 00 00: I2C write to 20: 01 FF 05",
                           "bridge ABCDEFGHIJKL read if1 02 04 00 00 00 00 00 00: 4 bytes acknowledged",
                           "bridge ABCDEFGHIJKL read if1: no reply within 250 ms; the read was cancelled"}) {
    EXPECT_NE(trace.find(line), std::string::npos) << "missing: " << line << "\n" << trace;
  }
  std::filesystem::remove(path);
}

// A read waits with the library's lock let go; another thread may close
// the bridges and search again meanwhile, so that the read's slot now
// holds another bridge. The trace still names the bridge that was read.
TEST_F(UsbBridges, TraceNamesTheBridgeReadEvenWhenTheBridgesChangedDuringTheWait) {
  const auto path = std::filesystem::temp_directory_path() / "brenlink_usb_trace.txt";
  ASSERT_EQ(brenlink::TraceTo(path.string()), "");
  const std::vector<BRENLINK_HANDLE> bridges = Open();
  ASSERT_EQ(bridges.size(), 2u);
  // Silence keeps the read waiting, which gives the hook below a wait to run in.
  fake_.Interface(b_, kI2cInterface).answers = {Silence()};
  Bytes frame = Sized({0x02, 0xC4, 0x40, 0x01, 0xFF, 0x05}, kSmall);
  ASSERT_EQ(BrenlinkWriteReport(bridges[0], kI2cInterface, reinterpret_cast<PCHAR>(frame.data()), kSmall), kSmall);
  // Set only after the write, so that the hook runs in the read's wait. With the Brennik-B
  // unplugged, the new search makes the Brennik-C number 1, the place the bridge being read had.
  fake_.DuringNextWait([&] {
    fake_.Unplug(b_);
    BrenlinkCloseAll(first_);
    first_ = BrenlinkOpenAll();
  });
  EXPECT_EQ(BrenlinkReadReport(bridges[0], kI2cInterface, reinterpret_cast<PCHAR>(frame.data()), kSmall), 0u);
  ASSERT_EQ(BrenlinkDeviceCount(), 1u) << "the search during the wait found the Brennik-C alone";
  brenlink::TraceTo("");
  const std::string trace = ReadAll(path);
  EXPECT_NE(trace.find("bridge ABCDEFGHIJKL read if1: the bridge is gone"), std::string::npos) << trace;
  // Looking the name up after the wait, by place, would give the Brennik-C's serial here.
  EXPECT_EQ(trace.find("bridge C0001 read"), std::string::npos) << trace;
  std::filesystem::remove(path);
}

// A wait that ends while the transfer is still under way (its event set by
// something else) must not leave the transfer pending on a buffer that is
// freed on return: it is cancelled and waited for.
TEST_F(UsbBridges, NoTransferIsLeftPendingWhenItsWaitEndsEarly) {
  const std::vector<BRENLINK_HANDLE> bridges = Open();
  ASSERT_EQ(bridges.size(), 2u);
  fake_.Interface(b_, kI2cInterface).answers = {Silence()};
  Bytes buffer = Sized({0x03, 0x02, 0x41}, kSmall);
  ASSERT_EQ(BrenlinkWriteReport(bridges[0], kI2cInterface, reinterpret_cast<PCHAR>(buffer.data()), kSmall), kSmall);
  fake_.ClearRecords();
  // Armed after the write, so the wait that ends early is the read's.
  fake_.WakeNextWaitEarly();
  EXPECT_EQ(BrenlinkReadReport(bridges[0], kI2cInterface, reinterpret_cast<PCHAR>(buffer.data()), kSmall), 0u);
  EXPECT_EQ(fake_.PendingTransfers(), 0u) << "returned with the read still pending";
  EXPECT_EQ(fake_.Cancellations(), 1u);
}

// Two threads on one bridge (which the contract advises against, but the
// library keeps its state whole): the second transfer waits until the
// first is over, so the two never share the interface's event.
TEST_F(UsbBridges, TransfersOnOneBridgeTakeTurns) {
  const std::vector<BRENLINK_HANDLE> bridges = Open();
  ASSERT_EQ(bridges.size(), 2u);
  fake_.Interface(b_, kI2cInterface).answers = {Silence()};
  Bytes buffer = Sized({0x03, 0x02, 0x41}, kSmall);
  // The second thread reads into its own buffer, so the two threads share the bridge but no memory
  // of the test.
  Bytes other = buffer;
  ASSERT_EQ(BrenlinkWriteReport(bridges[0], kI2cInterface, reinterpret_cast<PCHAR>(buffer.data()), kSmall), kSmall);
  std::thread second;
  unsigned readsDuringTheFirst = 0;
  fake_.DuringNextWait([&] {
    // The first read has already been started when its wait begins, so it is part of this count
    // and the difference shows only the second thread's reads.
    const unsigned before = fake_.Reads();
    second = std::thread(
        [&] { BrenlinkReadReport(bridges[0], kI2cInterface, reinterpret_cast<PCHAR>(other.data()), kSmall); });
    // Real time, to let the second thread reach the library. Too short a sleep could only hide an
    // overlap; it cannot make a library that takes turns fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    readsDuringTheFirst = fake_.Reads() - before;
  });
  EXPECT_EQ(BrenlinkReadReport(bridges[0], kI2cInterface, reinterpret_cast<PCHAR>(buffer.data()), kSmall), 0u);
  // Has to finish before the checks and before other and bridges go out of scope, since the thread
  // uses both. After it, the pending count below covers both reads.
  second.join();
  EXPECT_EQ(readsDuringTheFirst, 0u) << "a second read started while the first was under way";
  EXPECT_EQ(fake_.PendingTransfers(), 0u);
}

}  // namespace
}  // namespace brenlink::testing
