// Who a gear is: memory bank 0 (IEC 62386-102), read with DTR1 = 0, DTR0 =
// the first location and READ MEMORY LOCATION, which moves DTR0 on by one
// each time. The bank's first byte names its last accessible location; no
// location past it is asked. Gear of the first edition (version below 2.0)
// lay the bank out otherwise than those of the second: the gear's version
// number says which (with the bank's last accessible location), and the
// result says which was found.
//
// Follows the rules of commissioning.h (blocks, progress in kReading with
// done and total in locations, cancel between frames, a truthful result).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "commissioning.h"
#include "reading.h"
#include "settings_frames.h"

namespace quendal {

enum class StandardEdition {
  kFirst,   // IEC 62386-102:2009 (version number below 2.0)
  kSecond,  // IEC 62386-102:2014 (version 2.0 and later)
};
// "first edition (2009)", "second edition (2014)".
std::wstring DescribeEdition(StandardEdition edition);

struct PartVersion {
  std::uint8_t major = 0;
  std::uint8_t minor = 0;
  friend bool operator==(const PartVersion&, const PartVersion&) = default;
};

// What bank 0 told; none for what the bank does not reach (or the edition
// does not have).
struct GearIdentity {
  StandardEdition edition = StandardEdition::kSecond;
  std::uint8_t lastLocation = 0;
  // The number of the gear's last accessible memory bank (0: bank 0 only).
  std::optional<std::uint8_t> lastBank;
  std::optional<std::uint64_t> gtin;                  // 48 bits
  std::optional<PartVersion> firmware;
  std::optional<std::uint64_t> identificationNumber;  // 8 bytes (second edition), 4 (first)
  std::optional<PartVersion> hardware;                // second edition only
  // Versions of parts 101, 102 and 103 as version number bytes (second
  // edition only; 0xFF: the part is not in this unit).
  std::array<std::optional<std::uint8_t>, kPartVersionCount> partVersions;
  friend bool operator==(const GearIdentity&, const GearIdentity&) = default;
};

struct IdentityResult : WorkReport {
  Reading<std::uint8_t> version;  // QUERY VERSION NUMBER
  // Bank 0 read in full and confirmed; else not read with why ("not asked"
  // where the work was refused or stopped before it).
  Reading<GearIdentity> identity;
  // The bank stopped answering before its last accessible location: the
  // first location that gave no answer, and what was read before it.
  std::optional<std::uint8_t> stoppedAt;
  std::optional<GearIdentity> readBeforeStop;

  // The identity read in full, else what was read before the bank stopped
  // answering; null when neither.
  const GearIdentity* AsFarAsRead() const {
    if (identity.HasValue()) return &identity.value();
    return readBeforeStop ? &*readBeforeStop : nullptr;
  }
};

// Reads bank 0 of the gear at `shortAddress`. kRefused when no gear, or
// several, answer at the address.
IdentityResult ReadGearIdentity(const DaliBusAddress& bus, std::uint8_t shortAddress, const WorkControl& control = {});
// The same up to the hardware version only (no part versions: the part 102
// version is the gear's version number), for reading a whole floor.
IdentityResult ReadGearIdentityForFile(const DaliBusAddress& bus, std::uint8_t shortAddress,
                                       const WorkControl& control = {});

// The layout a gear's bank 0 follows: the first edition's when its version
// number is below 2.0, or when the bank ends where that layout ends.
StandardEdition Bank0Edition(std::uint8_t version, std::uint8_t lastLocation);

// QUERY VERSION NUMBER's answer as "major.minor", as the gear's edition
// means it: the second edition's major in bits 7..2 and minor in 1..0; the
// first edition's either in the high and low four bits (0x10: "1.0") or as
// a plain number (1: "1.0").
std::string GearVersionText(std::uint8_t version, StandardEdition edition);
// Back from "major.minor" to the byte; none when the edition has no such
// version.
std::optional<std::uint8_t> GearVersionByte(unsigned major, unsigned minor, StandardEdition edition);

// The fields from the bytes of bank 0 from location 0 on, as far as read.
GearIdentity DecodeBank0(const std::vector<std::uint8_t>& bank, StandardEdition edition);

}  // namespace quendal
