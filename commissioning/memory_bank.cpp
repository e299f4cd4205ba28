// Reading memory bank 0: the identity of a gear.
#include "memory_bank.h"

#include <algorithm>

#include "commissioning_frames.h"
#include "work_session.h"
#include "words.h"

namespace quendal {

using work::Number;
using work::WideFromAscii;

namespace {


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
  if (kBank0LastBank < bank.size()) identity.lastBank = bank[kBank0LastBank];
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

// One location, asked again while no clean answer comes; before each
// further ask DTR0 is set to the location again, since a gear whose answer
// was lost has moved on and one that missed the frame has not.
struct Location {
  bool stopped = false;
  std::optional<std::uint8_t> byte;
  const char* why = kUnreadNoAnswer;
};
Location ReadLocation(work::Session& session, std::uint8_t shortAddress, unsigned location) {
  Location read;
  for (unsigned ask = 0; ask < work::kAsks; ++ask) {
    if (ask > 0 && !session.Send(MakeSpecialFrame(kSpecialDtr0, static_cast<std::uint8_t>(location)))) {
      return {true, std::nullopt, kUnreadStopped};
    }
    const auto answer = session.Query(shortAddress, kQueryReadMemoryLocation);
    if (!answer) return {true, std::nullopt, kUnreadStopped};
    if (answer->outcome == FrameOutcome::kAnswer) {
      read.byte = answer->answer;
      return read;
    }
    if (answer->outcome == FrameOutcome::kCollided) read.why = kUnreadGarbled;
  }
  return read;
}

// Whether the gear's register answers `expected` (asked again while the
// answer is lost); none when the work stopped.
std::optional<bool> RegisterHolds(work::Session& session, std::uint8_t shortAddress, std::uint8_t query,
                                  std::uint8_t expected) {
  for (unsigned ask = 0; ask < work::kAsks; ++ask) {
    const auto answer = session.Query(shortAddress, query);
    if (!answer) return std::nullopt;
    if (answer->outcome == FrameOutcome::kAnswer) return answer->answer == expected;
  }
  return false;
}

IdentityResult ReadIdentity(const DaliBusAddress& bus, std::uint8_t shortAddress, std::uint8_t lastWanted,
                            const WorkControl& control) {
  IdentityResult result;
  work::Session session(bus, control, result);
  if (shortAddress > kLastShortAddress) {
    session.Refuse(L"short address " + Number(shortAddress) + L" is out of range (0 to 63)");
    return result;
  }
  std::optional<FrameResult> version;
  for (unsigned ask = 0; ask < work::kAsks && (!version || version->outcome != FrameOutcome::kAnswer); ++ask) {
    version = session.Query(shortAddress, kQueryVersionNumber);
    if (!version) return result;
  }
  if (version->outcome != FrameOutcome::kAnswer) {
    // Lost or garbled answers: presence tells a missing gear, several, or
    // one whose bank is not read.
    const auto presence = work::AskPresence(session, shortAddress);
    if (!presence) return result;
    if (*presence == work::Presence::kNone) {
      session.Refuse(L"no gear answers at short address " + Number(shortAddress));
    } else if (*presence == work::Presence::kSeveral) {
      session.Refuse(L"several gear answer at short address " + Number(shortAddress) + L"; run a check with repair first");
    } else {
      const char* why = version->outcome == FrameOutcome::kCollided ? kUnreadGarbled : kUnreadNoAnswer;
      result.version = Reading<std::uint8_t>::NotRead(why);
      result.identity = Reading<GearIdentity>::NotRead(why);
    }
    return result;
  }
  result.version = version->answer;
  // The edition's layout is told by the version and by where the bank ends:
  // by the version alone until location 0, the first read below, is known.
  StandardEdition edition = Bank0Edition(version->answer, /*lastLocation=*/0);
  // What this edition's layout holds that is read here (up to the part
  // versions). The locations are read in a row from 0, whose byte names the
  // last accessible one; no location past it is asked.
  const auto layoutEnd = [&] { return edition == StandardEdition::kFirst ? kFirstEditionBank0End : lastWanted; };
  // A gear that missed DTR1 or a DTR0 reads another place and answers it
  // cleanly: the bytes count only once DTR1 read back says bank 0 and DTR0
  // has moved on to just past the last location read. DTR1 is read first,
  // and set only when it is not 0 already (no frame of the read changes it).
  const char* why = kUnreadNotConfirmed;
  for (unsigned pass = 0; pass <= work::kAsks; ++pass) {
    const auto bank0 = RegisterHolds(session, shortAddress, kQueryContentDtr1, 0);
    if (!bank0) return result;
    if (!*bank0) {
      if (!session.Send(MakeSpecialFrame(kSpecialDtr1, 0))) return result;
      continue;
    }
    if (!session.Send(MakeSpecialFrame(kSpecialDtr0, kBank0LastLocation))) return result;
    std::vector<std::uint8_t> bank;
    unsigned end = kBank0LastLocation;
    std::optional<std::uint8_t> stoppedAt;
    for (unsigned location = kBank0LastLocation; location <= end; ++location) {
      const Location byte = ReadLocation(session, shortAddress, location);
      if (byte.stopped) return result;
      if (!byte.byte) {
        stoppedAt = static_cast<std::uint8_t>(location);
        why = byte.why;
        break;
      }
      bank.push_back(*byte.byte);
      if (location == kBank0LastLocation) {
        edition = Bank0Edition(version->answer, *byte.byte);
        end = std::min(*byte.byte, layoutEnd());
      }
      session.Tell(WorkPhase::kReading, location, end);
    }
    if (stoppedAt) {
      result.stoppedAt = stoppedAt;
      if (!bank.empty()) result.readBeforeStop = DecodeBank0(bank, edition);
      result.identity = Reading<GearIdentity>::NotRead(why);
      if (*stoppedAt == kBank0LastLocation) return result;
      session.Unverified(L"memory bank 0 of the gear at short address " + Number(shortAddress) +
                         L" gave no answer at location " + Number(*stoppedAt) + L", before its last location " +
                         Number(bank.front()));
      return result;
    }
    const auto dtr0 = RegisterHolds(session, shortAddress, kQueryContentDtr0, static_cast<std::uint8_t>(end + 1));
    if (!dtr0) return result;
    if (*dtr0) {
      result.identity = DecodeBank0(bank, edition);
      return result;
    }
  }
  result.identity = Reading<GearIdentity>::NotRead(why);
  session.Unverified(L"memory bank 0 of the gear at short address " + Number(shortAddress) +
                     L" could not be read for certain: " + WideFromAscii(why));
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
