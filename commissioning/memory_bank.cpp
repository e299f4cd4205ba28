// Reading memory bank 0: the identity of a gear.
#include "memory_bank.h"

#include <algorithm>

#include "commissioning_frames.h"
#include "work_session.h"

namespace quendal {

namespace {

std::wstring Number(unsigned value) { return std::to_wstring(value); }

inline constexpr unsigned kMaxVersionByte = 0xFF;

// `count` bytes from `at`, high byte first, when the bank reaches that far.
std::optional<std::uint64_t> BigEndian(const std::vector<std::uint8_t>& bank, std::size_t at, unsigned count) {
  if (at + count > bank.size()) return std::nullopt;
  std::uint64_t value = 0;
  for (unsigned i = 0; i < count; ++i) value = value << kBitsPerByte | bank[at + i];
  return value;
}

std::optional<PartVersion> VersionAt(const std::vector<std::uint8_t>& bank, std::size_t at) {
  if (at + 2 > bank.size()) return std::nullopt;
  return PartVersion{bank[at], bank[at + 1]};
}

}  // namespace

std::wstring DescribeEdition(StandardEdition edition) {
  return edition == StandardEdition::kFirst ? L"first edition (2009)" : L"second edition (2014)";
}

StandardEdition Bank0Edition(std::uint8_t version, std::uint8_t lastLocation) {
  // A gear of the first edition may give its version in that edition's
  // older form (major in the high four bits), which reads as 2.0 or later;
  // its bank then ends where that edition's layout ends.
  return version < kFirstSecondEditionVersion || lastLocation == kFirstEditionBank0End ? StandardEdition::kFirst
                                                                                        : StandardEdition::kSecond;
}

std::string GearVersionText(std::uint8_t version, StandardEdition edition) {
  unsigned major = version >> kVersionMinorBits;
  unsigned minor = version & kVersionMinorMask;
  if (edition == StandardEdition::kFirst) {
    // Either the older form (major.minor in the high and low four bits) or
    // the edition's version as a plain number.
    major = version >= kOlderFormMajorOne ? version >> kOlderFormMinorBits : version;
    minor = version >= kOlderFormMajorOne ? version & kOlderFormMinorMask : 0;
  }
  return std::to_string(major) + "." + std::to_string(minor);
}

std::optional<std::uint8_t> GearVersionByte(unsigned major, unsigned minor, StandardEdition edition) {
  if (edition == StandardEdition::kSecond) {
    if (major > (kMaxVersionByte >> kVersionMinorBits) || minor > kVersionMinorMask) return std::nullopt;
    return static_cast<std::uint8_t>(major << kVersionMinorBits | minor);
  }
  if (minor == 0 && major < kOlderFormMajorOne) return static_cast<std::uint8_t>(major);
  if (major > (kMaxVersionByte >> kOlderFormMinorBits) || minor > kOlderFormMinorMask) return std::nullopt;
  return static_cast<std::uint8_t>(major << kOlderFormMinorBits | minor);
}

GearIdentity DecodeBank0(const std::vector<std::uint8_t>& bank, StandardEdition edition) {
  GearIdentity identity;
  identity.edition = edition;
  if (bank.empty()) return identity;
  identity.lastLocation = bank[kBank0LastLocation];
  identity.gtin = BigEndian(bank, kBank0Gtin, kGtinBytes);
  identity.firmware = VersionAt(bank, kBank0Firmware);
  if (edition == StandardEdition::kFirst) {
    identity.identificationNumber = BigEndian(bank, kBank0Identification, kFirstEditionIdentificationBytes);
    return identity;
  }
  identity.identificationNumber = BigEndian(bank, kBank0Identification, kSecondEditionIdentificationBytes);
  identity.hardware = VersionAt(bank, kBank0Hardware);
  for (unsigned part = 0; part < kPartVersionCount; ++part) {
    if (kBank0PartVersions + part < bank.size()) identity.partVersions[part] = bank[kBank0PartVersions + part];
  }
  return identity;
}

namespace {

IdentityResult ReadIdentity(const DaliBusAddress& bus, std::uint8_t shortAddress, std::uint8_t lastWanted,
                            const WorkControl& control) {
  IdentityResult result;
  work::Session session(bus, control, result);
  if (shortAddress > kLastShortAddress) {
    session.Refuse(L"short address " + Number(shortAddress) + L" is out of range (0 to 63)");
    return result;
  }
  const auto version = session.Query(shortAddress, kQueryVersionNumber);
  if (!version) return result;
  if (version->outcome == FrameOutcome::kNoAnswer) {
    session.Refuse(L"no gear answers at short address " + Number(shortAddress));
    return result;
  }
  if (version->outcome == FrameOutcome::kCollided) {
    session.Refuse(L"several gear answer at short address " + Number(shortAddress) + L"; run a check with repair first");
    return result;
  }
  result.version = version->answer;
  // Bank 0 from location 0: its first byte is the last accessible location.
  if (!session.Send(MakeSpecialFrame(kSpecialDtr1, 0))) return result;
  if (!session.Send(MakeSpecialFrame(kSpecialDtr0, kBank0LastLocation))) return result;
  const auto last = session.Query(shortAddress, kQueryReadMemoryLocation);
  if (!last || last->outcome != FrameOutcome::kAnswer) {
    if (last) result.stoppedAt = kBank0LastLocation;
    return result;
  }
  const StandardEdition edition = Bank0Edition(version->answer, last->answer);
  // What this edition's layout holds that is read here (up to the part
  // versions), and no further than the bank goes. Locations 1 and 2 (a
  // checksum or reserved, the last bank) are stepped over.
  const std::uint8_t layoutEnd = edition == StandardEdition::kFirst ? kFirstEditionBank0End : lastWanted;
  const std::uint8_t end = std::min(last->answer, layoutEnd);
  std::vector<std::uint8_t> bank(kBank0Gtin, 0);
  bank[kBank0LastLocation] = last->answer;
  if (end >= kBank0Gtin && !session.Send(MakeSpecialFrame(kSpecialDtr0, kBank0Gtin))) return result;
  for (unsigned location = kBank0Gtin; location <= end; ++location) {
    const auto byte = session.Query(shortAddress, kQueryReadMemoryLocation);
    if (!byte) return result;
    if (byte->outcome != FrameOutcome::kAnswer) {
      result.stoppedAt = static_cast<std::uint8_t>(location);
      break;
    }
    bank.push_back(byte->answer);
    session.Tell(WorkPhase::kReading, location, end);
  }
  result.identity = DecodeBank0(bank, edition);
  if (result.stoppedAt) {
    session.Unverified(L"memory bank 0 of the gear at short address " + Number(shortAddress) +
                       L" gave no answer at location " + Number(*result.stoppedAt) + L", before its last location " +
                       Number(last->answer));
  }
  return result;
}

}  // namespace

IdentityResult ReadGearIdentity(const DaliBusAddress& bus, std::uint8_t shortAddress, const WorkControl& control) {
  return ReadIdentity(bus, shortAddress, kLastDecodedBank0Location, control);
}

IdentityResult ReadGearIdentityForFile(const DaliBusAddress& bus, std::uint8_t shortAddress,
                                       const WorkControl& control) {
  return ReadIdentity(bus, shortAddress, kBank0Hardware + 1, control);
}

}  // namespace quendal
