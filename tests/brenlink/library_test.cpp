// The nine operations over the virtual installation: handles, numbering,
// serials, timeouts, the backend choice, installation files and the trace.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "brenlink.h"
#include "brenlink_sim.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace {

// A null value removes the variable, so a test can also produce an environment in which nothing
// was chosen.
void SetVariable(const char* name, const char* value) {
#ifdef _WIN32
  SetEnvironmentVariableA(name, value);
  // SetEnvironmentVariableA changes the process environment but not the C runtime's copy that
  // getenv reads, so both are set. _putenv_s takes no null; an empty value is its way to remove
  // the variable.
  _putenv_s(name, value ? value : "");
#else
  if (value) {
    setenv(name, value, 1);
  } else {
    unsetenv(name);
  }
#endif
}

// This program runs the virtual installation, whatever the calling
// environment chose; a test that chooses otherwise chooses it again.
class ChooseTheVirtualInstallation : public ::testing::Environment {
 public:
  // Runs before the first test of a run, not before each one. A test that chooses another backend
  // must therefore put "sim" back itself.
  void SetUp() override { SetVariable("BRENLINK_BACKEND", "sim"); }
};
// The initializer does the work: it registers the environment before main starts the tests.
// googletest owns the object from then on and deletes it, so nothing here may.
const auto* const kChosen = ::testing::AddGlobalTestEnvironment(new ChooseTheVirtualInstallation);

// Serials count from 0 while bridge numbers count from 1, so bridge number n carries serial
// N(n-1): Bridges(2) gives N0 as number 1 and N1 as number 2.
std::string Bridges(unsigned count) {
  std::string json = R"({"bridges": [)";
  for (unsigned i = 0; i < count; ++i) {
    // The comma goes before each entry but the first, because JSON allows none after the last.
    if (i) json += ',';
    json += R"({"model": "Brennik-A", "serial": "N)";
    json += std::to_string(i);
    json += "\"}";
  }
  return json + "]}";
}

// Only builds the path; the caller creates and removes what lies there. Each test passes a name of
// its own, so no two tests share a file.
std::filesystem::path TempFile(const std::string& name) {
  return std::filesystem::temp_directory_path() / ("brenlink_test_" + name);
}

// A file that cannot be opened gives an empty text and no error, so a search in it then fails at
// the caller.
std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// Each test starts on the virtual clock, where a timeout passes without real waiting and by an
// exact amount, and with the built-in installation unless it loads another.
class Library : public ::testing::Test {
 protected:
  void SetUp() override {
    brenlink::UseVirtualClock();
    brenlink::UseBuiltInInstallation();
  }
  // Runs also when an ASSERT has left the test early, so an installation loaded by one test does
  // not stay for the next. Environment variables are not put back here; the tests that set them do
  // that.
  void TearDown() override {
    brenlink::TraceTo("");
    brenlink::UseBuiltInInstallation();
  }
};

TEST_F(Library, SecondOpenAllGivesTheSameBridges) {
  ASSERT_EQ(brenlink::LoadInstallationFromJsonText(Bridges(3)), "");
  BRENLINK_HANDLE first = BrenlinkOpenAll();
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(BrenlinkDeviceCount(), 3u);
  // Taken before the second OpenAll, so that the comparison below shows that a handle already
  // given out keeps its place and not merely that the count is the same.
  BRENLINK_HANDLE third = BrenlinkDeviceByNumber(3);
  EXPECT_EQ(BrenlinkOpenAll(), first);
  EXPECT_EQ(BrenlinkDeviceCount(), 3u);
  EXPECT_EQ(BrenlinkDeviceByNumber(1), first);
  EXPECT_EQ(BrenlinkDeviceByNumber(3), third);
  // Valid numbers run from 1 to the count; 0 and 4 are the nearest ones outside for three bridges.
  EXPECT_EQ(BrenlinkDeviceByNumber(0), nullptr);
  EXPECT_EQ(BrenlinkDeviceByNumber(4), nullptr);
}

TEST_F(Library, CloseAllWithAForeignHandleOrTwiceDoesNoHarm) {
  BRENLINK_HANDLE first = BrenlinkOpenAll();
  ASSERT_NE(first, nullptr);
  // The address of a local is a handle that is not null and yet was not given out by OpenAll.
  // Together with the null below it covers both kinds of foreign handle.
  int local = 0;
  BrenlinkCloseAll(&local);
  BrenlinkCloseAll(nullptr);
  // A live handle gives its product id and an ended one gives 0, so this call tells whether the
  // bridges are still open.
  EXPECT_EQ(BrenlinkProductId(first), 0x1501u) << "a foreign handle closed the bridges";
  BrenlinkCloseAll(first);
  BrenlinkCloseAll(first);
  EXPECT_EQ(BrenlinkDeviceCount(), 0u);
  // Handles end with CloseAll, also after the bridges are opened again.
  EXPECT_EQ(BrenlinkProductId(first), 0u);
  char report[8] = {1, 1};
  // Every operation tried on an ended handle gives 0, its failure value, whatever the report
  // holds.
  EXPECT_EQ(BrenlinkWriteReport(first, 1, report, 8), 0u);
  EXPECT_EQ(BrenlinkReadReport(first, 1, report, 8), 0u);
  EXPECT_EQ(BrenlinkSetTimeout(first, 10), 0);
  EXPECT_NE(BrenlinkOpenAll(), nullptr);
  // The installation is the same as before, so this would fail if the reopened bridge answered to
  // the old handle.
  EXPECT_EQ(BrenlinkProductId(first), 0u);
}

// Twenty bridges bring in serials of two digits, where the order of the list and the order of the
// texts part. Number 18 is N17 in list order; sorted as text (N0, N1, N10 to N19, N2 and on) it
// would be N7.
TEST_F(Library, ManyBridgesAreNumberedInOrder) {
  ASSERT_EQ(brenlink::LoadInstallationFromJsonText(Bridges(20)), "");
  ASSERT_NE(BrenlinkOpenAll(), nullptr);
  ASSERT_EQ(BrenlinkDeviceCount(), 20u);
  WCHAR serial[BRENLINK_SERIAL_UNITS];
  ASSERT_TRUE(BrenlinkSerialNumber(BrenlinkDeviceByNumber(18), serial));
  // The cast lets one comparison with a u"" literal serve wherever WCHAR is a 16-bit unit,
  // whatever its type is called. The string is read up to the terminator.
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(serial)), u"N17");
}

TEST_F(Library, SerialNumberWritesAtMostNineUnitsAndATerminator) {
  // The lengths lie around the limit: 8 fits with room left, 9 just fits with its terminator into
  // ten units, and 16 is cut to "123456789".
  for (const char* serial : {"", "12345678", "123456789", "1234567890ABCDEF"}) {
    ASSERT_EQ(brenlink::LoadInstallationFromJsonText(std::string(R"({"bridges": [{"model": "Brennik-C", "serial": ")") +
                                                     serial + "\"}]}"),
              "");
    // The buffer is the caller's ten units and a guard behind them.
    WCHAR buffer[BRENLINK_SERIAL_UNITS + 1];
    // Filled with a value that is not zero, so that a terminator found later must have been
    // written by the call and a changed guard shows a write too far.
    std::fill(std::begin(buffer), std::end(buffer), WCHAR{0x7777});
    ASSERT_TRUE(BrenlinkSerialNumber(BrenlinkOpenAll(), buffer)) << serial;
    const std::string expected = std::string(serial).substr(0, 9);
    std::string got;
    // The index is tested before the unit is read, so a missing terminator ends the loop after ten
    // units and does not run into the guard.
    for (std::size_t i = 0; i < BRENLINK_SERIAL_UNITS && buffer[i]; ++i) got += static_cast<char>(buffer[i]);
    EXPECT_EQ(got, expected);
    // For the serial of 16 characters expected.size() is 9, so the terminator must be in the last
    // of the caller's ten units.
    EXPECT_EQ(buffer[expected.size()], 0);
    EXPECT_EQ(buffer[BRENLINK_SERIAL_UNITS], 0x7777) << "written past the ten units";
  }
}

// Nothing was written to the bridge, so no reply can be waiting and each read runs to its timeout.
// The virtual clock moves by just that much, which is why the times are compared for equality.
TEST_F(Library, ReadWithoutReplyGivesZeroAfterTheTimeout) {
  BRENLINK_HANDLE bridge = BrenlinkOpenAll();
  char report[8] = {};
  const auto before = brenlink::ClockMicroseconds();
  EXPECT_EQ(BrenlinkReadReport(bridge, 1, report, 8), 0u);
  EXPECT_EQ(brenlink::ClockMicroseconds() - before, 1000000u) << "the default timeout";
  EXPECT_TRUE(BrenlinkSetTimeout(bridge, 250));
  EXPECT_EQ(BrenlinkReadReport(bridge, 1, report, 8), 0u);
  // Still measured from the first read: 1000 ms by default plus the 250 ms just set make 1250000
  // microseconds.
  EXPECT_EQ(brenlink::ClockMicroseconds() - before, 1250000u);
}

struct BackendChoice {
  // Becomes the last part of the test's name, so it must be unique among the cases and hold only
  // characters googletest accepts there.
  const char* name;
  const char* backend;  // null: none chosen
  // A part of the line expected on stderr, not the whole of it.
  const char* said;
};

class Backends : public ::testing::TestWithParam<BackendChoice> {};

// Without a choice the real bridges are what a user gets; where there are
// none to be had, or the name is unknown, one line says why.
TEST_P(Backends, OtherThanTheVirtualInstallationFindNoBridgesHereAndSayWhy) {
  // Backends does not derive from Library, so no SetUp has put the built-in installation in place;
  // the last OpenAll of this test needs it to find a bridge.
  brenlink::UseBuiltInInstallation();
  SetVariable("BRENLINK_BACKEND", GetParam().backend);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(BrenlinkOpenAll(), nullptr);
  const std::string said = ::testing::internal::GetCapturedStderr();
  // Put back as soon as the call under test is over, since the global environment does not set it
  // again. The count below is still 0: counting opens nothing. The last OpenAll then shows that a
  // failed choice does not stick.
  SetVariable("BRENLINK_BACKEND", "sim");
  EXPECT_EQ(BrenlinkDeviceCount(), 0u);
  EXPECT_NE(said.find(GetParam().said), std::string::npos) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(BrenlinkOpenAll(), nullptr);
}

#if defined(_WIN32) || defined(BRENLINK_WITH_HIDAPI)
// With USB support in the build it is the missing vendor id that stops OpenAll, so the cases that
// use this text count on a calling environment that does not set BRENLINK_USB_VENDOR_ID.
inline constexpr const char* kWithoutUsbBridges = "BRENLINK_USB_VENDOR_ID is not set";
#else
inline constexpr const char* kWithoutUsbBridges = "built without hidapi";
#endif

// NoneMeansUsb expects the same text as Usb, so it fails if an unset variable came to mean any
// other backend.
INSTANTIATE_TEST_SUITE_P(Choices, Backends,
                         ::testing::Values(BackendChoice{"Unknown", "serial", "unknown backend \"serial\""},
                                           BackendChoice{"Usb", "usb", kWithoutUsbBridges},
                                           BackendChoice{"NoneMeansUsb", nullptr, kWithoutUsbBridges}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Library, InstallationFileFromTheEnvironment) {
  const auto path = TempFile("installation.json");
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // library is told to read it.
  std::ofstream(path) << Bridges(2);
  SetVariable("BRENLINK_SIM_FILE", path.string().c_str());
  brenlink::UseInstallationFromEnvironment();
  EXPECT_NE(BrenlinkOpenAll(), nullptr);
  EXPECT_EQ(BrenlinkDeviceCount(), 2u);

  // Opening the stream truncates the file, so the same path now holds one bad bridge. The
  // installation is taken from the environment again, since the variable itself has not changed.
  std::ofstream(path) << R"({"bridges": [{"model": "Brennik-Q", "serial": "1"}]})";
  brenlink::UseInstallationFromEnvironment();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(BrenlinkOpenAll(), nullptr);
  const std::string said = ::testing::internal::GetCapturedStderr();
  // Cleared ahead of the checks, because TearDown leaves environment variables alone and a later
  // test would otherwise inherit the path.
  SetVariable("BRENLINK_SIM_FILE", nullptr);
  EXPECT_NE(said.find(path.string()), std::string::npos) << said;
  EXPECT_NE(said.find("bridges[0].model: \"Brennik-Q\" is no model"), std::string::npos) << said;
  std::filesystem::remove(path);
}

TEST_F(Library, TraceNamesReportsAndFrames) {
  const auto path = TempFile("trace.txt");
  ASSERT_EQ(brenlink::TraceTo(path.string()), "");
  BRENLINK_HANDLE bridge = BrenlinkOpenAll();
  char enable[8] = {1, 1};
  BrenlinkWriteReport(bridge, 1, enable, 8);
  // The casts are needed because values above 0x7F do not fit a signed char and braces refuse to
  // narrow them. In the trace 0x40 appears as chip 20, the address without its lowest bit: 0x40 >>
  // 1 is 0x20.
  char frame[8] = {0x02, static_cast<char>(0xC4), 0x40, 0x01, static_cast<char>(0xFF), 0x05};
  BrenlinkWriteReport(bridge, 1, frame, 8);
  // The reply overwrites frame, which from here on no longer holds the bytes that were sent.
  BrenlinkReadReport(bridge, 1, frame, 8);
  // The address byte 0x03 is 2 * 1 + 1, short address 1. The clock has hardly moved since the
  // broadcast, so this frame has to wait for the bus; its answer FE is 254, the level the
  // broadcast recalled.
  char query[8] = {0x02, static_cast<char>(0xC4), 0x40, 0x01, 0x03, static_cast<char>(0xA0)};
  BrenlinkWriteReport(bridge, 1, query, 8);
  brenlink::AdvanceVirtualClock(100);
  brenlink::GearActualLevel(0, 0, 0);  // lets the bus run to now
  // 0x15 is 21, or 2 * 10 + 1: short address 10.
  char empty[8] = {0x02, static_cast<char>(0xC4), 0x40, 0x01, 0x15, static_cast<char>(0xA0)};
  BrenlinkWriteReport(bridge, 1, empty, 8);
  brenlink::AdvanceVirtualClock(100);
  brenlink::GearActualLevel(0, 0, 0);
  BrenlinkReadReport(bridge, 1, empty, 8);
  BrenlinkReadReport(bridge, 1, empty, 8);
  // Read while the trace is still open, so each line must have reached the file by the time its
  // operation returns.
  const std::string trace = ReadAll(path);
  // Each line is looked for anywhere in the trace, so their order is not checked. The 1000 ms in
  // the last one is the default timeout, as this test sets none.
  for (const char* line : {"bridge 1 write if1 02 C4 40 01 FF 05 00 00: I2C write to 20: 01 FF 05",
                           "bridge 1 read if1 02 04 00 00 00 00 00 00: 4 bytes acknowledged",
                           "bridge 1 chip 20: forward FF 05: broadcast, recall max level",
                           "bridge 1 chip 20: no answer",
                           "bridge 1 chip 20: frame 03 A0 waits for the bus",
                           "bridge 1 chip 20: forward 03 A0: short 1, query actual level",
                           "bridge 1 chip 20: backward FE",
                           "bridge 1 chip 20: forward 15 A0: short 10, query actual level",
                           "bridge 1 read if1: no reply; gave up after 1000 ms"}) {
    EXPECT_NE(trace.find(line), std::string::npos) << "missing: " << line << "\n" << trace;
  }
  brenlink::TraceTo("");
  std::filesystem::remove(path);
}

// Nothing crosses the C boundary: an exception inside any of the nine
// operations gives its failure value and one line on stderr and the trace.
TEST_F(Library, AnExceptionInsideAnOperationGivesItsFailureValueAndOneLine) {
  const auto path = TempFile("escape-trace.txt");
  ASSERT_EQ(brenlink::TraceTo(path.string()), "");
  BRENLINK_HANDLE bridge = BrenlinkOpenAll();
  ASSERT_NE(bridge, nullptr);
  char report[8] = {0x01, 0x01};
  WCHAR serial[BRENLINK_SERIAL_UNITS] = {};
  const struct {
    const char* name;
    // Brings all results to one number in which 0 is failure: handles are compared with null.
    // BrenlinkCloseAll returns nothing and gives 0 either way, so for it only the stderr and trace
    // checks tell.
    std::function<long long()> call;
  } operations[] = {
      {"BrenlinkOpenAll", [] { return BrenlinkOpenAll() != nullptr; }},
      {"BrenlinkCloseAll", [&] { BrenlinkCloseAll(bridge); return 0; }},
      {"BrenlinkReadReport", [&] { return BrenlinkReadReport(bridge, 1, report, 8); }},
      {"BrenlinkWriteReport", [&] { return BrenlinkWriteReport(bridge, 1, report, 8); }},
      {"BrenlinkDeviceCount", [] { return BrenlinkDeviceCount(); }},
      {"BrenlinkDeviceByNumber", [] { return BrenlinkDeviceByNumber(1) != nullptr; }},
      {"BrenlinkProductId", [&] { return BrenlinkProductId(bridge); }},
      {"BrenlinkSerialNumber", [&] { return BrenlinkSerialNumber(bridge, serial); }},
      {"BrenlinkSetTimeout", [&] { return BrenlinkSetTimeout(bridge, 1000); }},
  };
  for (const auto& operation : operations) {
    // Serves for one operation only, so it is set again for each. CloseAll stands second in the
    // list and must fail before it closes anything, or the later entries would work on an ended
    // handle.
    brenlink::ThrowInNextOperation();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(operation.call(), 0) << operation.name;
    const std::string said = ::testing::internal::GetCapturedStderr();
    // rfind with position 0 looks only at the start, so this checks that the line begins with the
    // operation's name.
    EXPECT_EQ(said.rfind(std::string("brenlink: ") + operation.name + " failed: ", 0), 0u) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    // The newline is cut off before the search. Had nothing been said, size() - 1 would wrap round
    // and the search for an empty text would succeed, but the prefix check above would have failed
    // already.
    EXPECT_NE(ReadAll(path).find(said.substr(0, said.size() - 1)), std::string::npos) << operation.name;
  }
  // The switch is spent: the bridges are still there.
  EXPECT_EQ(BrenlinkProductId(bridge), 0x1501u);
  brenlink::TraceTo("");
  std::filesystem::remove(path);
}

// A number too large for a double is a bad file like any other, also when the
// environment names it: OpenAll finds no bridges and says why.
TEST_F(Library, ANumberTooLargeForADoubleIsABadFile) {
  // The largest double is about 1.8e308, so 1e400 is well-formed JSON that cannot be held.
  EXPECT_EQ(brenlink::LoadInstallationFromJsonText(R"({"bridges": [1e400]})"),
            "the installation text: not valid JSON: number overflow parsing '1e400'");
  const auto path = TempFile("overflow.json");
  std::ofstream(path) << R"({"bridges": [{"model": "Brennik-B", "serial": "1", "chips": [{"address": 1e400}]}]})";
  SetVariable("BRENLINK_SIM_FILE", path.string().c_str());
  brenlink::UseInstallationFromEnvironment();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(BrenlinkOpenAll(), nullptr);
  const std::string said = ::testing::internal::GetCapturedStderr();
  SetVariable("BRENLINK_SIM_FILE", nullptr);
  // Compared as a whole, so any further line on stderr would fail the test too.
  EXPECT_EQ(said, "brenlink: " + path.string() + ": not valid JSON: number overflow parsing '1e400'; no bridges.\n");
  std::filesystem::remove(path);
}

struct BadFile {
  const char* name;
  const char* json;
  // A part of the error text: the place in the file, the reason, or both.
  const char* message;
};

class InstallationErrors : public ::testing::TestWithParam<BadFile> {};

// The error must name the place and the reason, and a failed load must not leave an earlier
// installation in force, so OpenAll finds nothing. The fixture has no SetUp or TearDown, hence the
// clock and the built-in installation are set here.
TEST_P(InstallationErrors, NameWhatIsWrongAndLeaveNoBridges) {
  brenlink::UseVirtualClock();
  const std::string error = brenlink::LoadInstallationFromJsonText(GetParam().json);
  EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
  EXPECT_EQ(BrenlinkOpenAll(), nullptr);
  brenlink::UseBuiltInInstallation();
}

// The range cases lie one past the limit: address 0x80 is 128 after 127, short address 64, group
// 16 after 15. Addresses may be numbers or texts, and errors give them in decimal. In
// DuplicateChip 32 and "0x20" are the same address, so the second chip is the one named. In
// GroupSixteen 3 is accepted and the error points at index 1.
INSTANTIATE_TEST_SUITE_P(
    Files, InstallationErrors,
    ::testing::Values(
        BadFile{"NotJson", "{\"bridges\": [", "not valid JSON"},
        BadFile{"NoBridges", "{}", "the top level: has no \"bridges\" list"},
        BadFile{"UnknownField", R"({"bridges": [{"model": "Brennik-B", "serial": "1", "seriel": "2"}]})",
                "bridges[0]: unknown field \"seriel\""},
        BadFile{"ModelAndProductId", R"({"bridges": [{"model": "Brennik-B", "productId": 5, "serial": "1"}]})",
                "bridges[0]: needs exactly one of"},
        BadFile{"AddressOutOfRange", R"({"bridges": [{"model": "Brennik-B", "serial": "1", "chips": [{"address": "0x80"}]}]})",
                "bridges[0].chips[0].address: 128 is out of range (0 to 127)"},
        BadFile{"AddressNotANumber", R"({"bridges": [{"model": "Brennik-B", "serial": "1", "chips": [{"address": "twenty"}]}]})",
                "\"twenty\" is not a number"},
        BadFile{"DuplicateChip",
                R"({"bridges": [{"model": "Brennik-B", "serial": "1", "chips": [{"address": 32}, {"address": "0x20"}]}]})",
                "bridges[0].chips[1].address: another chip"},
        BadFile{"SerialNotText", R"({"bridges": [{"model": "Brennik-B", "serial": 7}]})",
                "bridges[0].serial: must be a text"},
        BadFile{"ShortAddress64",
                R"({"bridges": [{"model": "Brennik-B", "serial": "1", "chips": [{"address": 32, "gear": [{"shortAddress": 64}]}]}]})",
                "gear[0].shortAddress: 64 is out of range"},
        BadFile{"GroupSixteen",
                R"({"bridges": [{"model": "Brennik-B", "serial": "1", "chips": [{"address": 32, "gear": [{"groups": [3, 16]}]}]}]})",
                "gear[0].groups[1]: 16 is out of range (0 to 15)"},
        BadFile{"UnknownFault",
                R"({"bridges": [{"model": "Brennik-B", "serial": "1", "faults": {"busyForever": true}}]})",
                "bridges[0].faults: unknown field \"busyForever\""},
        BadFile{"AnswerDelayReversed",
                R"({"bridges": [{"model": "Brennik-B", "serial": "1", "chips": [{"address": 32, "faults": {"answerDelayMs": [9, 3]}}]}]})",
                "chips[0].faults.answerDelayMs: the earliest lies after the latest"},
        BadFile{"AnswerLaterThanTheLatestSetting",
                R"({"bridges": [{"model": "Brennik-B", "serial": "1", "chips": [{"address": 32, "faults": {"answerDelayMs": [3, 26]}}]}]})",
                "chips[0].faults.answerDelayMs[1]: 26 is out of range (0.0 to 25.0)"},
        BadFile{"NoReplyDroppedEveryZeroth",
                R"({"bridges": [{"model": "Brennik-B", "serial": "1", "faults": {"dropsEveryNthReply": 0}}]})",
                "bridges[0].faults.dropsEveryNthReply: 0 is out of range"},
        BadFile{"LevelBelowMinimum",
                R"({"bridges": [{"model": "Brennik-B", "serial": "1", "chips": [{"address": 32, "gear": [{"minLevel": 100, "level": 20}]}]}]})",
                "gear[0].level: 20 is neither 0"},
        BadFile{"SceneSixteen",
                R"({"bridges": [{"model": "Brennik-B", "serial": "1", "chips": [{"address": 32, "gear": [{"scenes": {"16": 5}}]}]}]})",
                "gear[0].scenes: unknown field \"16\""},
        BadFile{"LampFailureNotBool",
                R"({"bridges": [{"model": "Brennik-B", "serial": "1", "chips": [{"address": 32, "gear": [{"lampFailure": 1}]}]}]})",
                "gear[0].lampFailure: must be true or false"}),
    [](const auto& info) { return info.param.name; });

TEST(InstallationFiles, MissingFileIsNamed) {
  const std::string error = brenlink::LoadInstallationFromFile("/nonexistent/brenlink/none.json");
  EXPECT_NE(error.find("none.json"), std::string::npos) << error;
  EXPECT_NE(error.find("cannot be read"), std::string::npos) << error;
  brenlink::UseBuiltInInstallation();
}

// Only a regular file of a sane size is read: a device would grow memory
// without end, a FIFO would wait for a writer for ever. Each is a bad file
// whose line says what it is, at once.
TEST(InstallationFiles, WhatIsNoPlainFileOrTooLargeIsABadFileAtOnce) {
  const auto folder = TempFile("not-plain");
  // A run that was broken off may have left the folder behind, and mkfifo fails on a path that
  // exists.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  const auto large = folder / "large.json";
  std::ofstream(large) << Bridges(1);
  // Grows the file with zero bytes to 5 MB, past the limit of 4. The expected text speaks of the
  // size and not of invalid JSON, so the size has to be judged before the content is parsed.
  std::filesystem::resize_file(large, 5 * 1024 * 1024);
  struct Case {
    std::string path;
    const char* said;
  };
  std::vector<Case> cases = {{folder.string(), "is not a regular file"},
                             {large.string(), "is larger than 4 MB"}};
#ifndef _WIN32
  const auto fifo = folder / "fifo.json";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  cases.push_back({fifo.string(), "is not a regular file"});
  cases.push_back({"/dev/zero", "is not a regular file"});
#endif
  for (const Case& one : cases) {
    SCOPED_TRACE(one.path);
    const std::string error = brenlink::LoadInstallationFromFile(one.path);
    EXPECT_EQ(error.rfind(one.path + ": the installation file " + one.said, 0), 0u) << error;
  }
  // Named in the environment: the bad-file line, no bridges.
  SetVariable("BRENLINK_SIM_FILE", cases.back().path.c_str());
  brenlink::UseInstallationFromEnvironment();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(BrenlinkOpenAll(), nullptr);
  const std::string said = ::testing::internal::GetCapturedStderr();
  SetVariable("BRENLINK_SIM_FILE", nullptr);
  EXPECT_NE(said.find(cases.back().path + ": the installation file " + cases.back().said), std::string::npos) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  brenlink::UseBuiltInInstallation();
  std::filesystem::remove_all(folder);
}

TEST(InstallationFiles, ExamplesLoad) {
  unsigned examples = 0;
  for (const auto& entry : std::filesystem::directory_iterator(BRENLINK_EXAMPLES_DIR)) {
    if (entry.path().extension() != ".json") continue;
    ++examples;
    EXPECT_EQ(brenlink::LoadInstallationFromFile(entry.path().string()), "");
    // An example has to hold at least one bridge, not merely load without an error.
    EXPECT_NE(BrenlinkOpenAll(), nullptr) << entry.path();
  }
  // Without this an empty folder, or one without .json files, would pass with nothing checked.
  EXPECT_GT(examples, 0u);
  brenlink::UseBuiltInInstallation();
}

}  // namespace
