// brenlink.dll as the console meets it: loaded with LoadLibrary, every
// operation found by ordinal (and by name), and the console's road through
// the real DLL on the wall clock with the built-in installation.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "brenlink.h"
#include "bridge_library.h"
#include "chip.h"
#include "i2c.h"

namespace quendal {
namespace {

struct Export {
  int ordinal;
  const char* name;
};
// Each row pairs an ordinal with the name exported for it, and the first test requires both to
// lead to the same address.
constexpr Export kExports[] = {
    {BRENLINK_ORDINAL_OPEN_ALL, "BrenlinkOpenAll"},
    {BRENLINK_ORDINAL_CLOSE_ALL, "BrenlinkCloseAll"},
    {BRENLINK_ORDINAL_READ_REPORT, "BrenlinkReadReport"},
    {BRENLINK_ORDINAL_WRITE_REPORT, "BrenlinkWriteReport"},
    {BRENLINK_ORDINAL_DEVICE_COUNT, "BrenlinkDeviceCount"},
    {BRENLINK_ORDINAL_DEVICE_BY_NUMBER, "BrenlinkDeviceByNumber"},
    {BRENLINK_ORDINAL_PRODUCT_ID, "BrenlinkProductId"},
    {BRENLINK_ORDINAL_SERIAL_NUMBER, "BrenlinkSerialNumber"},
    {BRENLINK_ORDINAL_SET_TIMEOUT, "BrenlinkSetTimeout"},
};

// What an operator takes for "at once" after pressing Search; a read that
// waited out its timeout would take 1000 ms.
constexpr ULONGLONG kNoDelayMs = 500;

// Shares one loaded library among the tests. The backend is chosen by an environment variable that
// outlives a test, so a test that changes it sets it back to sim before it ends.
class Dll : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The built-in installation, whatever the calling environment says.
    SetEnvironmentVariableW(L"BRENLINK_BACKEND", L"sim");
    SetEnvironmentVariableW(L"BRENLINK_SIM_FILE", nullptr);
    SetEnvironmentVariableW(L"BRENLINK_TRACE", nullptr);
    module_ = LoadLibraryW(L"brenlink.dll");
  }
  template <typename Function>
  static Function At(int ordinal) {
    // MAKEINTRESOURCEA packs the ordinal into the pointer where GetProcAddress expects a name. The
    // step through void (*)() is a cast GCC accepts without its warning about unlike function
    // types.
    return reinterpret_cast<Function>(
        reinterpret_cast<void (*)()>(GetProcAddress(module_, MAKEINTRESOURCEA(ordinal))));
  }
  static HMODULE module_;
};
HMODULE Dll::module_ = nullptr;

TEST_F(Dll, ExportsEveryOperationByOrdinalAndName) {
  ASSERT_NE(module_, nullptr) << "brenlink.dll not loaded, error " << GetLastError();
  for (const Export& entry : kExports) {
    FARPROC byOrdinal = GetProcAddress(module_, MAKEINTRESOURCEA(entry.ordinal));
    EXPECT_NE(byOrdinal, nullptr) << entry.ordinal;
    EXPECT_EQ(GetProcAddress(module_, entry.name), byOrdinal) << entry.name;
  }
  for (int unused : {5, 6, 7, 10, 14}) EXPECT_EQ(GetProcAddress(module_, MAKEINTRESOURCEA(unused)), nullptr);
}

TEST_F(Dll, EveryOrdinalAnswers) {
  ASSERT_NE(module_, nullptr);
  // decltype takes each pointer type from the header's declaration, so signature and calling
  // convention follow it without being spelled out here.
  auto openAll = At<decltype(&BrenlinkOpenAll)>(BRENLINK_ORDINAL_OPEN_ALL);
  auto closeAll = At<decltype(&BrenlinkCloseAll)>(BRENLINK_ORDINAL_CLOSE_ALL);
  auto readReport = At<decltype(&BrenlinkReadReport)>(BRENLINK_ORDINAL_READ_REPORT);
  auto writeReport = At<decltype(&BrenlinkWriteReport)>(BRENLINK_ORDINAL_WRITE_REPORT);
  auto deviceCount = At<decltype(&BrenlinkDeviceCount)>(BRENLINK_ORDINAL_DEVICE_COUNT);
  auto deviceByNumber = At<decltype(&BrenlinkDeviceByNumber)>(BRENLINK_ORDINAL_DEVICE_BY_NUMBER);
  auto productId = At<decltype(&BrenlinkProductId)>(BRENLINK_ORDINAL_PRODUCT_ID);
  auto serialNumber = At<decltype(&BrenlinkSerialNumber)>(BRENLINK_ORDINAL_SERIAL_NUMBER);
  auto setTimeout = At<decltype(&BrenlinkSetTimeout)>(BRENLINK_ORDINAL_SET_TIMEOUT);

  BRENLINK_HANDLE first = openAll();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(deviceCount(), 1u);
  EXPECT_EQ(deviceByNumber(1), first);
  EXPECT_EQ(productId(first), 0x1501u);
  WCHAR serial[BRENLINK_SERIAL_UNITS] = {};
  EXPECT_TRUE(serialNumber(first, serial));
  EXPECT_EQ(std::wstring(serial), L"SIM00001");
  EXPECT_TRUE(setTimeout(first, 1000));
  // I2C mode has to be on before the probe, or the probe would get no reply.
  char report[8] = {0x01, 0x01};
  EXPECT_EQ(writeReport(first, 1, report, 8), 8u);
  // Asks for 2 bytes from 0x41, the read form of 7-bit address 0x20; reply byte 1 then counts the
  // 2 bytes, where 0x80 would mean no acknowledgement.
  char probe[8] = {0x03, 0x02, 0x41};
  EXPECT_EQ(writeReport(first, 1, probe, 8), 8u);
  char reply[8] = {};
  EXPECT_EQ(readReport(first, 1, reply, 8), 8u);
  EXPECT_EQ(reply[1], 0x02);
  closeAll(first);
  EXPECT_EQ(deviceCount(), 0u);

  // An unknown backend, set while the DLL is loaded, finds no bridges.
  SetEnvironmentVariableW(L"BRENLINK_BACKEND", L"serial");
  // The variable is read again at each opening, so the change takes effect without reloading the
  // library.
  EXPECT_EQ(openAll(), nullptr);
  SetEnvironmentVariableW(L"BRENLINK_BACKEND", L"sim");
  EXPECT_NE(openAll(), nullptr);
  closeAll(deviceByNumber(1));
}

// Real bridges under Wine, with Wine's own SetupAPI and HID: the library
// lists the HID devices there are, finds no bridge among them, and says so
// at once.
TEST_F(Dll, RealBridgesWhereThereAreNoneAreNotFoundWithoutDelay) {
  ASSERT_NE(module_, nullptr);
  auto openAll = At<decltype(&BrenlinkOpenAll)>(BRENLINK_ORDINAL_OPEN_ALL);
  auto deviceCount = At<decltype(&BrenlinkDeviceCount)>(BRENLINK_ORDINAL_DEVICE_COUNT);
  // The second round removes the vendor variable. The cast gives both list elements the type const
  // wchar_t*, without which the list's type could not be deduced.
  for (const wchar_t* vendor : {L"0x1234", static_cast<const wchar_t*>(nullptr)}) {
    SetEnvironmentVariableW(L"BRENLINK_BACKEND", L"usb");
    SetEnvironmentVariableW(L"BRENLINK_USB_VENDOR_ID", vendor);
    const ULONGLONG before = GetTickCount64();
    EXPECT_EQ(openAll(), nullptr);
    const ULONGLONG took = GetTickCount64() - before;
    EXPECT_EQ(deviceCount(), 0u);
    EXPECT_LT(took, kNoDelayMs) << (vendor ? "listing the HID devices" : "without a vendor");
    std::printf("OpenAll of real bridges, %s: %llu ms\n", vendor ? "vendor 0x1234" : "no vendor set", took);
  }
  SetEnvironmentVariableW(L"BRENLINK_USB_VENDOR_ID", nullptr);
  SetEnvironmentVariableW(L"BRENLINK_BACKEND", L"sim");
}

// brenlink.ini beside the DLL chooses when the environment does not.
TEST_F(Dll, SettingsFileBesideTheLibraryChoosesUnlessTheEnvironmentDoes) {
  ASSERT_NE(module_, nullptr);
  auto openAll = At<decltype(&BrenlinkOpenAll)>(BRENLINK_ORDINAL_OPEN_ALL);
  auto closeAll = At<decltype(&BrenlinkCloseAll)>(BRENLINK_ORDINAL_CLOSE_ALL);
  wchar_t dll[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameW(module_, dll, MAX_PATH), 0u);
  // Built from the path of the library actually loaded, so the file lands in that folder whatever
  // the working directory.
  const std::filesystem::path ini = std::filesystem::path(dll).parent_path() / L"brenlink.ini";
  // The temporary stream closes at the end of the statement, so the text is written out before the
  // library looks for it.
  std::ofstream(ini) << "; written by the test\n[brenlink]\nBRENLINK_BACKEND=sim\n";

  // With the variable gone, the file's choice counts; setting it to serial below outweighs the
  // same file.
  SetEnvironmentVariableW(L"BRENLINK_BACKEND", nullptr);
  BRENLINK_HANDLE first = openAll();
  EXPECT_NE(first, nullptr) << "the file chose the virtual installation";
  closeAll(first);
  SetEnvironmentVariableW(L"BRENLINK_BACKEND", L"serial");
  EXPECT_EQ(openAll(), nullptr) << "the environment wins";

  // The file must go before the last opening, which checks the choice made with neither source,
  // and before later tests.
  std::filesystem::remove(ini);
  SetEnvironmentVariableW(L"BRENLINK_BACKEND", nullptr);
  EXPECT_EQ(openAll(), nullptr) << "with no file and no variable, real bridges, of which there are none";
  SetEnvironmentVariableW(L"BRENLINK_BACKEND", L"sim");
}

TEST_F(Dll, ConsoleRoadThroughTheDll) {
  // An empty string means the binding succeeded; BoundBridgeLibrary then gives the DLL's
  // operations.
  ASSERT_EQ(BindBridgeLibraryDll(L"brenlink.dll"), L"");
  const BridgeLibrary& library = BoundBridgeLibrary();
  BridgeHandle first = library.OpenAll();
  ASSERT_EQ(library.DeviceCount(), 1u);
  BridgeHandle bridge = library.DeviceByNumber(1);
  library.SetTimeout(bridge, 1000);
  EnableI2c(bridge);
  EXPECT_TRUE(ProbeAddress(bridge, 0x41));
  EXPECT_FALSE(ProbeAddress(bridge, 0x43));
  // SendLevel takes the frame's address byte, short address 2 doubled to 4, while SendQuery takes
  // the short address itself. Reading 99 back shows that both reached the same gear.
  EXPECT_EQ(SendLevel(bridge, 0x40, 2 * 2, 99), kLinkOk);
  std::uint8_t level = 0;
  EXPECT_EQ(SendQuery(bridge, 0x40, 2, 0xA0, level), kLinkOk);
  EXPECT_EQ(level, 99);
  std::uint8_t answer = 0x5A;
  // No gear answers at short address 30, and that silence is reported apart from a failed exchange
  // with the bridge.
  EXPECT_EQ(SendQuery(bridge, 0x40, 30, 0xA0, answer), kLinkNoAnswer);
  library.CloseAll(first);
}

}  // namespace
}  // namespace quendal
