/*
 * Builds an installation's JSON from gear strings, switches the bridge library to it and opens its
 * one bridge, so that a test can run commissioning work on bus_. Install has to come first: it
 * fills previous_, first_ and bus_, and TearDown uses the first two to undo it, which is why tests
 * that install in a loop call TearDown between rounds. The Disagreement overloads compare a result
 * with the gear state held by the simulation and collect mismatches as text instead of asserting,
 * so one run can report several.
 */
#include "installation_fixture.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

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

// `fields` is bare JSON members without braces or a leading comma: GearAt(3, "\"minLevel\": 5")
// gives {"shortAddress": 3, "minLevel": 5}.
std::string GearAt(unsigned shortAddress, const std::string& fields) {
  return "{\"shortAddress\": " + std::to_string(shortAddress) + (fields.empty() ? "" : ", " + fields) + "}";
}

std::vector<std::string> NewGear(unsigned count) { return std::vector<std::string>(count, NewGear()); }

// A failed ASSERT here returns from Install only; the calling test carries on.
void InstallationTest::Install(const std::vector<std::string>& gear, const std::string& chipFields, unsigned seed) {
  std::string list;
  for (const std::string& one : gear) list += (list.empty() ? "" : ", ") + one;
  // Address 32 is 0x20, the 7-bit form of kChipWriteAddress (0x40 >> 1); change both together.
  // Chip fields need their trailing comma because "gear" follows them.
  const std::string json = "{\"seed\": " + std::to_string(seed) + R"(, "bridges": [{"model": "Brennik-B", "serial": "T1", "chips": [{"address": 32, )" +
                           (chipFields.empty() ? "" : chipFields + ", ") + "\"gear\": [" + list + "]}]}]}";
  // Read before the switch below, or TearDown would have no earlier library to put back.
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
  // Close the handles while the library that opened them is still bound, then rebind the earlier
  // one.
  BrenlinkCloseAll(first_);
  UseBridgeLibrary(previous_);
  SetPauseFunction({});
  brenlink::UseBuiltInInstallation();
}

// An address held twice appears twice: gear at 3, 0 and 3 give {0, 3, 3}.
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

void InstallationTest::LoseAnswers(std::function<bool(std::uint8_t, std::uint8_t)> lose) {
  brenlink::LoseAnswers(0, 0, std::move(lose));
}

std::string InstallationTest::Disagreement(const AddressingResult& result, const std::vector<unsigned>& before) const {
  const auto gear = Gear();
  std::map<unsigned, std::vector<unsigned long>> holders;  // short address: random addresses
  unsigned without = 0;
  for (const auto& one : gear) {
    if (one.shortAddress) {
      holders[*one.shortAddress].push_back(one.randomAddress);
    } else {
      ++without;
    }
  }
  const auto has = [](const auto& list, unsigned value) {
    return std::find(list.begin(), list.end(), value) != list.end();
  };
  std::set<unsigned> named;
  std::ostringstream problems;
  for (const AddressedGear& addressed : result.addressed) {
    named.insert(addressed.shortAddress);
    // operator[] adds an empty entry for an address no gear holds, so it is reported as held by 0
    // gear. The size test comes first to keep at[0] valid. A report of "held by 1 gear" means the
    // random address differs.
    const auto& at = holders[addressed.shortAddress];
    // Without a read-back, the random address is the one the search found,
    // which the final check's draw may have changed since.
    if (at.size() != 1 || (addressed.randomAddressNow && at[0] != *addressed.randomAddressNow)) {
      problems << "addressed " << int{addressed.shortAddress} << " is held by " << at.size() << " gear; ";
    }
  }
  for (const UnsettledAddress& open : result.unsettled) named.insert(open.shortAddress);
  for (const std::uint8_t left : result.duplicatesLeft) named.insert(left);
  for (const auto& [address, randoms] : holders) {
    // An address held before the work needs no mention while one gear holds it; once two do, it
    // must be named.
    if (has(before, address) && randoms.size() == 1) continue;
    if (!named.count(address)) problems << "address " << address << " is held by " << randoms.size()
                                        << " gear but the result does not name it; ";
    const bool open = std::any_of(result.unsettled.begin(), result.unsettled.end(),
                                  [&](const UnsettledAddress& one) { return one.shortAddress == address; });
    // Being listed as addressed does not excuse a new address with several holders.
    if (randoms.size() > 1 && !has(result.duplicatesLeft, address) && !open && !has(before, address)) {
      problems << "address " << address << " is held by " << randoms.size()
               << " gear, named neither a duplicate left nor unsettled; ";
    }
  }
  // Compares counts only, not which gear. A stopped run may leave gear unlisted.
  if (result.end == WorkEnd::kDone && without != result.unaddressed.size()) {
    problems << without << " gear have no address but " << result.unaddressed.size() << " are named; ";
  }
  return problems.str();
}

std::string InstallationTest::Disagreement(const CheckResult& result, bool repair) const {
  std::map<unsigned, unsigned> holders;  // short address: gear
  for (const auto& one : Gear()) {
    if (one.shortAddress) ++holders[*one.shortAddress];
  }
  const auto has = [](const auto& list, unsigned value) {
    return std::find(list.begin(), list.end(), value) != list.end();
  };
  std::set<unsigned> single(result.present.begin(), result.present.end());
  for (const Repair& done : result.repairs) single.insert(done.given.begin(), done.given.end());
  std::set<unsigned> open(result.duplicatesLeft.begin(), result.duplicatesLeft.end());
  for (const UnsettledAddress& one : result.unsettled) open.insert(one.shortAddress);
  const bool stopped = result.end != WorkEnd::kDone;
  std::ostringstream problems;
  for (const auto& [address, count] : holders) {
    // A run that stopped may not have come to an address; what it names
    // is checked below.
    if (stopped) continue;
    const bool named = single.count(address) || open.count(address) || has(result.duplicates, address);
    if (!named) problems << "address " << address << " is held by " << count << " gear, not named; ";
    // With repair, listing a shared address in duplicates is not enough: it must also be open or
    // unrepaired.
    if (count > 1 && !open.count(address) && !has(result.unrepaired, address) &&
        !(has(result.duplicates, address) && (!repair || stopped))) {
      problems << "address " << address << " is held by " << count << " gear, named neither duplicate nor open; ";
    }
  }
  // Also checked for stopped runs. If two gear hold 4, and 4 is both present and a duplicate, that
  // agrees without repair but not after a finished repair, unless 4 is open or unrepaired.
  for (const unsigned address : single) {
    if (!open.count(address) && !has(result.unrepaired, address) && holders[address] != 1 &&
        !(holders[address] > 1 && has(result.duplicates, address) && (!repair || stopped))) {
      problems << "address " << address << " is named as one gear's but " << holders[address] << " hold it; ";
    }
  }
  for (const unsigned address : result.duplicates) {
    // A repair may since have separated the holders, so fewer than two is wrong only without one.
    if (holders[address] < 2 && !repair) problems << "address " << address << " is named a duplicate but "
                                                  << holders[address] << " hold it; ";
  }
  return problems.str();
}

}  // namespace quendal::testing
