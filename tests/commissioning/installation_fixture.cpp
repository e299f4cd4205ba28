#include "installation_fixture.h"

#include <algorithm>
#include <cstdlib>

#include "brenlink.h"
#include "i2c.h"
#include "pause.h"
#include "virtual_installation.h"

namespace quendal::testing {

namespace {
constexpr std::uint8_t kChipWriteAddress = 0x40;  // 7-bit 0x20
constexpr ULONG kTimeout = 1000;
}  // namespace

std::string NewGear(const std::string& fields) { return "{" + fields + "}"; }

std::string GearAt(unsigned shortAddress, const std::string& fields) {
  return "{\"shortAddress\": " + std::to_string(shortAddress) + (fields.empty() ? "" : ", " + fields) + "}";
}

std::vector<std::string> NewGear(unsigned count) { return std::vector<std::string>(count, NewGear()); }

void InstallationTest::Install(const std::vector<std::string>& gear, const std::string& chipFields) {
  std::string list;
  for (const std::string& one : gear) list += (list.empty() ? "" : ", ") + one;
  const std::string json = R"({"bridges": [{"model": "Brennik-B", "serial": "T1", "chips": [{"address": 32, )" +
                           (chipFields.empty() ? "" : chipFields + ", ") + "\"gear\": [" + list + "]}]}]}";
  previous_ = BoundBridgeLibrary();
  ASSERT_EQ(UseVirtualInstallation(json), "");
  if (const char* trace = std::getenv("QUENDAL_TEST_TRACE")) brenlink::TraceTo(trace);
  first_ = BrenlinkOpenAll();
  bus_.bridge = BrenlinkDeviceByNumber(1);
  bus_.chip = kChipWriteAddress;
  BrenlinkSetTimeout(bus_.bridge, kTimeout);
  EnableI2c(bus_.bridge);
}

void InstallationTest::TearDown() {
  BrenlinkCloseAll(first_);
  UseBridgeLibrary(previous_);
  SetPauseFunction({});
  brenlink::UseBuiltInInstallation();
}

std::vector<unsigned> InstallationTest::ShortAddresses() const {
  std::vector<unsigned> addresses;
  for (const auto& gear : Gear()) {
    if (gear.shortAddress) addresses.push_back(*gear.shortAddress);
  }
  std::sort(addresses.begin(), addresses.end());
  return addresses;
}

unsigned InstallationTest::WithoutShortAddress() const {
  unsigned count = 0;
  for (const auto& gear : Gear()) count += gear.shortAddress ? 0 : 1;
  return count;
}

}  // namespace quendal::testing
