// A virtual installation of one bridge with one chip (7-bit 0x20) and the
// gear a test describes, on the virtual clock, opened as Search would.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "brenlink_sim.h"
#include "commissioning.h"

namespace quendal::testing {

// The JSON of one gear: "{}" is a new gear without short address.
std::string NewGear(const std::string& fields = {});
std::string GearAt(unsigned shortAddress, const std::string& fields = {});
std::vector<std::string> NewGear(unsigned count);

class InstallationTest : public ::testing::Test {
 protected:
  void TearDown() override;
  // Loads the gear (and optional chip fields) with the installation's seed,
  // and opens the bridge.
  void Install(const std::vector<std::string>& gear, const std::string& chipFields = {}, unsigned seed = 1);
  // The gear as the installation holds them now.
  std::vector<brenlink::GearState> Gear() const { return brenlink::ChipGear(0, 0); }
  // Short addresses, sorted, of gear that have one; and how many have none.
  std::vector<unsigned> ShortAddresses() const;
  unsigned WithoutShortAddress() const;
  // What an addressing result says against what the gear really hold; empty
  // when they agree. `before`: the short addresses gear held before the
  // work (left out, unless the result names them). Every gear the result
  // names as addressed holds that address alone, with that random address;
  // every other gear that holds an address not held before is named as
  // addressed, unsettled or a duplicate left; an address several gear hold
  // is named a duplicate left or unsettled; and a run done lists every gear
  // left without an address.
  std::string Disagreement(const AddressingResult& result, const std::vector<unsigned>& before = {}) const;
  // What a check's result says against what the gear really hold; empty
  // when they agree. Every address one gear holds is named present, given
  // by a repair or unsettled; every address several gear hold is named a
  // duplicate (repaired or not), a duplicate left or unsettled, and after a
  // repair that ran to its end, a duplicate left or unsettled; an address
  // named present or given (and not open) is held by one gear.
  std::string Disagreement(const CheckResult& result, bool repair) const;
  // Loses the answers to the frames `lose` picks (see brenlink::LoseAnswers).
  void LoseAnswers(std::function<bool(std::uint8_t addressByte, std::uint8_t dataByte)> lose);

  DaliBusAddress bus_;
  BridgeLibrary previous_;
  BridgeHandle first_ = nullptr;
};

}  // namespace quendal::testing
