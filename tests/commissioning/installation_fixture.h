// A virtual installation of one bridge with one chip (7-bit 0x20) and the
// gear a test describes, on the virtual clock, opened as Search would.
#pragma once

#include <gtest/gtest.h>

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
  // Loads the gear (and optional chip fields) and opens the bridge.
  void Install(const std::vector<std::string>& gear, const std::string& chipFields = {});
  // The gear as the installation holds them now.
  std::vector<brenlink::GearState> Gear() const { return brenlink::ChipGear(0, 0); }
  // Short addresses, sorted, of gear that have one; and how many have none.
  std::vector<unsigned> ShortAddresses() const;
  unsigned WithoutShortAddress() const;

  DaliBusAddress bus_;
  BridgeLibrary previous_;
  BridgeHandle first_ = nullptr;
};

}  // namespace quendal::testing
