// Memory banks beyond bank 0 and the D4i banks, as the gear hears them:
// numbers from the standard, decoded here on their own.
#include "gear_banks.h"

#include <algorithm>
#include <cmath>

#include "control_gear.h"

namespace brenlink {

namespace {

// Frames (IEC 62386-102).
inline constexpr std::uint8_t kSelectorBit = 0x01;
inline constexpr std::uint8_t kSetDtr0 = 0xA3;
inline constexpr std::uint8_t kSetDtr1 = 0xC3;
inline constexpr std::uint8_t kSetDtr2 = 0xC5;
inline constexpr std::uint8_t kWriteMemoryLocation = 0xC7;         // special; answers the byte written
inline constexpr std::uint8_t kWriteMemoryLocationNoReply = 0xC9;  // special
inline constexpr std::uint8_t kFirstSpecial = 0xA1;
inline constexpr std::uint8_t kLastSpecial = 0xDF;
// From here on the values are opcodes, the second byte of a frame addressed to the gear; those
// above are first bytes. That is why 0xC5 can stand for both kSetDtr2 and kReadMemoryLocation
// without a clash.
inline constexpr std::uint8_t kEnableWriteMemory = 0x81;  // twice
inline constexpr std::uint8_t kQueryContentDtr0 = 0x98;
inline constexpr std::uint8_t kQueryContentDtr1 = 0x9C;
inline constexpr std::uint8_t kQueryContentDtr2 = 0x9D;
inline constexpr std::uint8_t kReadMemoryLocation = 0xC5;
inline constexpr std::uint8_t kLastLocation = 0xFF;  // DTR0 stops here

// Every bank from 1 on: 0x00 its last location, 0x01 nothing, 0x02 the lock
// byte, 0x03 (D4i banks) its version.
inline constexpr std::uint8_t kLastAt = 0x00;
inline constexpr std::uint8_t kLockAt = 0x02;
inline constexpr std::uint8_t kVersionAt = 0x03;
// Only this exact value in the lock byte opens the lockable locations; any other value leaves them
// closed.
inline constexpr std::uint8_t kUnlocked = 0x55;
inline constexpr std::uint8_t kLocked = 0xFF;
// Has an effect in banks 202 to 206 only, where it freezes a picture of the bank for reading;
// elsewhere it is stored like any other lock byte value.
inline constexpr std::uint8_t kLatch = 0xAA;
inline constexpr std::uint8_t kMask = 0xFF;
inline constexpr std::uint8_t kTemporaryMaskLast = 0xFE;
inline constexpr std::uint8_t kD4iVersion = 1;
inline constexpr int kTemperatureRaw = 60;  // raw byte = °C + 60

// Bank 1 (D4i luminaire data): last location 0x77; the content format ID
// (0x11, 2 bytes, 3 for this version) is the only location not lockable.
inline constexpr std::uint8_t kBank1 = 1;
inline constexpr std::uint8_t kBank1Last = 0x77;
inline constexpr std::uint8_t kContentFormatAt = 0x11;
inline constexpr std::uint16_t kContentFormat = 3;
inline constexpr std::uint8_t kColourAt = 0x24;
inline constexpr unsigned kColourBytes = 24;
inline constexpr std::uint8_t kIdentificationTextAt = 0x3C;
inline constexpr unsigned kIdentificationTextBytes = 60;

// Banks 202 to 204: 0x04 energy scale, 0x05 energy (6 bytes), 0x0B power
// scale, 0x0C power (4 bytes); last 0x0F.
inline constexpr std::uint8_t kActive = 202, kApparent = 203, kLoadSide = 204;
inline constexpr std::uint8_t kEnergyLast = 0x0F;
// Bank 205: last 0x1C. Bank 206: last 0x20. Bank 207: last 0x07.
inline constexpr std::uint8_t kGearDiagnostics = 205, kLightDiagnostics = 206, kMaintenance = 207;
inline constexpr std::uint8_t kGearLast = 0x1C, kLightLast = 0x20, kMaintenanceLast = 0x07;
// Bank 206's resettable counters, which a write may change at any time.
inline constexpr std::uint8_t kResettableStartsAt = 0x04;
inline constexpr unsigned kStartsBytes = 3;
inline constexpr std::uint8_t kResettableOnTimeAt = 0x0A;
inline constexpr unsigned kOnTimeBytes = 4;

inline constexpr double kSecondsPerHour = 3600;
inline constexpr double kMicrosecondsPerSecond = 1e6;
// The logarithmic curve: level 254 gives full light, level 1 a thousandth.
inline constexpr double kCurveDecades = 3;
inline constexpr double kCurveSteps = 253;
inline constexpr double kPercent = 100;

// MASK as a number of `bytes` bytes, and the largest value below TMASK.
std::uint64_t AllOnes(unsigned bytes) { return bytes >= 8 ? ~0ull : (1ull << (8 * bytes)) - 1; }

// High byte first: 3 in two bytes becomes 00 03. Bits of `value` above `bytes` bytes are dropped,
// and the caller must have sized `bank` to hold `at + bytes` bytes.
void Put(std::vector<std::uint8_t>& bank, std::uint8_t at, std::uint64_t value, unsigned bytes) {
  for (unsigned i = 0; i < bytes; ++i) bank[at + i] = static_cast<std::uint8_t>(value >> (8 * (bytes - 1 - i)));
}

// A counter or measurement, in steps of its resolution: saturates just
// below TMASK. A value that is a whole number of steps but computed a hair
// below it (5 W / 0.1 W gives 49.999... on some runtimes' pow) still counts
// as that number.
constexpr double kWholeStepSlack = 1e-6;
// Negative values become 0. The top is two below all ones, as the last two values are TMASK and
// MASK: 253 for one byte. The widest field that uses this has 6 bytes, and its top, 2^48 - 3, is
// still exact in a double.
std::uint64_t Capped(double value, unsigned bytes) {
  const double top = static_cast<double>(AllOnes(bytes) - 2);
  return static_cast<std::uint64_t>(std::clamp(std::floor(value + kWholeStepSlack), 0.0, top));
}

// Text longer than the field is cut, shorter text is filled up with zeros; text that fills the
// field has no zero at its end.
void PutText(std::vector<std::uint8_t>& bank, std::uint8_t at, const std::string& text, unsigned bytes) {
  for (unsigned i = 0; i < bytes; ++i) bank[at + i] = i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0;
}

template <typename T>
void PutOptional(std::vector<std::uint8_t>& bank, std::uint8_t at, const std::optional<T>& value, unsigned bytes) {
  // An absent value reads as MASK, all bytes 0xFF, so a reader can tell "not known" from zero.
  Put(bank, at, value ? static_cast<std::uint64_t>(*value) : AllOnes(bytes), bytes);
}

// 25 °C gives 85. Clamping to 0xFD keeps a very hot reading from turning into TMASK (0xFE) or MASK
// (0xFF); anything below -60 °C reads as 0.
std::optional<std::uint8_t> Temperature(const std::optional<int>& celsius) {
  if (!celsius) return std::nullopt;
  return static_cast<std::uint8_t>(std::clamp(*celsius + kTemperatureRaw, 0, 0xFD));
}

// Starts a bank with every location at MASK, so whatever the caller does not fill, such as
// location 0x01, reads as 0xFF. The size is `last + 1` because locations count from 0.
std::vector<std::uint8_t> Head(std::uint8_t last, std::uint8_t lockByte) {
  std::vector<std::uint8_t> bank(last + 1u, kMask);
  bank[kLastAt] = last;
  bank[kLockAt] = lockByte;
  return bank;
}

// The fields follow each other without gaps from 0x03 on: the 6 bytes at 0x03 end where 0x09
// begins, and the last text, 60 bytes from 0x3C, ends at 0x77. Changing one width means moving
// every location after it.
std::vector<std::uint8_t> Bank1(const LuminaireData& data) {
  std::vector<std::uint8_t> bank = Head(kBank1Last, kLocked);
  PutOptional(bank, 0x03, data.gtin, 6);
  PutOptional(bank, 0x09, data.identificationNumber, 8);
  Put(bank, kContentFormatAt, kContentFormat, 2);
  PutOptional(bank, 0x13, data.yearOfManufacture, 1);
  PutOptional(bank, 0x14, data.weekOfManufacture, 1);
  PutOptional(bank, 0x15, data.inputPowerWatts, 2);
  PutOptional(bank, 0x17, data.minimumDimPowerWatts, 2);
  PutOptional(bank, 0x19, data.minimumMainsVolts, 2);
  PutOptional(bank, 0x1B, data.maximumMainsVolts, 2);
  PutOptional(bank, 0x1D, data.lightOutputLumens, 3);
  PutOptional(bank, 0x20, data.colourRenderingIndex, 1);
  PutOptional(bank, 0x21, data.colourTemperatureKelvin, 2);
  PutOptional(bank, 0x23, data.lightDistributionType, 1);
  PutText(bank, kColourAt, data.colour, kColourBytes);
  PutText(bank, kIdentificationTextAt, data.identification, kIdentificationTextBytes);
  return bank;
}

std::vector<std::uint8_t> Bank207(const D4iSettings& d4i) {
  std::vector<std::uint8_t> bank = Head(kMaintenanceLast, kLocked);
  bank[kVersionAt] = kD4iVersion;
  PutOptional(bank, 0x04, d4i.ratedLifeKiloHours, 1);
  PutOptional(bank, 0x05, Temperature(d4i.referenceCelsius), 1);
  PutOptional(bank, 0x06, d4i.ratedHundredStarts, 2);
  return bank;
}

// Tells which locations need the lock byte at 0x55 before a write. The lock byte itself is not
// among them, or a locked bank could never be opened; Write lets it through separately. In bank 1
// both bytes of the content format, 0x11 and 0x12, stay read-only.
bool Lockable(std::uint8_t bank, std::uint8_t location) {
  if (bank == kBank1) return location > kLockAt && location != kContentFormatAt && location != kContentFormatAt + 1;
  return bank == kMaintenance && location > kVersionAt;
}

// Replaces byte `index` (0: the high byte) of a counter `bytes` long.
std::uint32_t WithByte(std::uint32_t value, unsigned bytes, unsigned index, std::uint8_t byte) {
  // For a 3-byte counter, index 0 gives a shift of 16: writing 0xAB there turns 0x012345 into
  // 0xAB2345.
  const unsigned shift = 8 * (bytes - 1 - index);
  return (value & ~(0xFFu << shift)) | (static_cast<std::uint32_t>(byte) << shift);
}

// The share of full light at `level` on the logarithmic curve; 0: off.
double LightShare(std::uint8_t level) {
  // Level 254 gives 10^0 = 1, level 170 about 0.1 and level 1 gives 0.001. Level 0 needs its own
  // case, since the formula would still give it a little light.
  return level == 0 ? 0 : std::pow(10.0, (level - 1) * kCurveDecades / kCurveSteps - kCurveDecades);
}

// Standby power is drawn at every level, also when off, and the lamp's share comes on top: with
// 0.5 W standby and 40 W full power, level 254 takes 40.5 W.
double Watts(const D4iSettings& d4i, std::uint8_t level) {
  return d4i.standbyPowerWatts + d4i.fullPowerWatts * LightShare(level);
}

}  // namespace

GearBanks::GearBanks(const BanksSettings& settings) : settings_(settings) {
  if (settings_.d4i) {
    bank1_ = Bank1(settings_.d4i->luminaire);
    bank207_ = Bank207(*settings_.d4i);
    // Only the banks made up on demand (202 to 206) keep their lock byte apart; banks 1 and 207
    // hold theirs in their own bytes. All start locked.
    for (std::uint8_t bank = kActive; bank <= kLightDiagnostics; ++bank) {
      if (Has(bank)) lockBytes_.push_back({bank, kLocked});
    }
    // These three run on in members, while energy and start counts run on inside settings_ itself.
    // Snapshot therefore has to copy these back.
    operatingSeconds_ = settings_.d4i->operatingSeconds;
    lightOnSeconds_ = settings_.d4i->lightOnSeconds;
    lightOnSecondsResettable_ = settings_.d4i->lightOnSecondsResettable;
  }
  // A plain bank given for bank 1 or 207 stands for the D4i one.
  for (PlainBank& plain : settings_.plain) {
    // Location 0 must exist to name the last location, so a bank given without bytes becomes one
    // that ends at 0.
    if (plain.bytes.empty()) plain.bytes.push_back(0);
    // Replaces whatever the settings gave at location 0: a bank of 16 bytes gets 0x0F. A location
    // is one byte, so a bank can hold 256 bytes at most.
    plain.bytes[kLastAt] = static_cast<std::uint8_t>(plain.bytes.size() - 1);
    if (plain.bank == kBank1) bank1_.clear();
    if (plain.bank == kMaintenance) bank207_.clear();
  }
}

// Plain banks are looked up first, so they count even without D4i settings, and a plain bank 1 or
// 207 is still found after the constructor has cleared the D4i one.
bool GearBanks::Has(std::uint8_t bank) const {
  for (const PlainBank& plain : settings_.plain) {
    if (plain.bank == bank) return true;
  }
  if (!settings_.d4i) return false;
  switch (bank) {
    case kBank1: return !bank1_.empty();
    case kMaintenance: return !bank207_.empty();
    case kActive: case kGearDiagnostics: case kLightDiagnostics: return true;
    case kApparent: return settings_.d4i->apparentEnergy;
    case kLoadSide: return settings_.d4i->loadSideEnergy;
    default: return false;
  }
}

std::uint8_t GearBanks::LastBank() const {
  std::uint8_t last = 0;
  // The counter is wider than a byte on purpose: a std::uint8_t would wrap from 255 to 0 and the
  // loop would never end. The result stays 0 when there is no bank beyond bank 0.
  for (unsigned bank = 1; bank <= kLastLocation; ++bank) {
    if (Has(static_cast<std::uint8_t>(bank))) last = static_cast<std::uint8_t>(bank);
  }
  return last;
}

// Brings the counters up to `now`. MemoryBankFrame calls it ahead of any read or write, because
// Read is const and shows the counters and level_ as they were left here.
void GearBanks::Advance(std::uint8_t level, Microseconds now) {
  // Without D4i data there is nothing to count, and a frame no later than the last one adds no
  // time; at_ then stays where it is.
  if (!settings_.d4i || (started_ && now <= at_)) {
    level_ = level;
    return;
  }
  D4iSettings& d4i = *settings_.d4i;
  if (started_) {
    const double seconds = static_cast<double>(now - at_) / kMicrosecondsPerSecond;
    // The level now is the one the gear held since the last frame (a fade
    // taken at its end).
    const double watts = Watts(d4i, level);
    // 40 W held for 90 s adds 40 * 90 / 3600 = 1 Wh. The two sums below scale the same power: at a
    // power factor of 0.8 the same 90 s add 1.25 VAh.
    d4i.activeWattHours += watts * seconds / kSecondsPerHour;
    d4i.apparentVoltAmpereHours += watts / d4i.powerFactor * seconds / kSecondsPerHour;
    d4i.loadSideWattHours += watts * d4i.loadSideShare * seconds / kSecondsPerHour;
    operatingSeconds_ += seconds;
    if (level != 0) {
      lightOnSeconds_ += seconds;
      lightOnSecondsResettable_ += seconds;
    }
  }
  // Compares the old level with the new one, so it must come before level_ is overwritten. Only
  // off to on counts: levels 0, 10, 200 in turn make one start. The first call counts none, as no
  // earlier level is known.
  if (started_ && level_ == 0 && level != 0) {
    ++d4i.lightStarts;
    ++d4i.lightStartsResettable;
  }
  started_ = true;
  level_ = level;
  at_ = now;
}

// Builds banks 202 to 206 afresh from the present counters and level. The caller must have checked
// Has first, as the D4i settings are used unasked; any other bank number gives an empty picture.
std::vector<std::uint8_t> GearBanks::D4iBank(std::uint8_t bank) const {
  const D4iSettings& d4i = *settings_.d4i;
  std::uint8_t lockByte = kLocked;
  for (const auto& [which, byte] : lockBytes_) {
    if (which == bank) lockByte = byte;
  }
  const double share = LightShare(level_);
  const double watts = Watts(d4i, level_);
  const bool on = level_ != 0;
  std::vector<std::uint8_t> out;
  // A field at `at`, `bytes` long: its value, or MASK / TMASK when asked so.
  const auto field = [&](std::uint8_t at, std::uint64_t value, unsigned bytes) {
    // Masks are looked up by the first location of a field and cover all its bytes, so a field is
    // never half masked. If a field is in both sets, TMASK wins because it is applied last.
    if (settings_.d4i->masked.count({bank, at})) value = AllOnes(bytes);
    if (settings_.d4i->temporarilyMasked.count({bank, at})) value = AllOnes(bytes) - 1;
    Put(out, at, value, bytes);
  };
  // The scale is a power of ten: 1234.5 Wh at scale -1 is stored as 12345, in steps of 0.1 Wh.
  const auto scaled = [](double value, std::int8_t scale, unsigned bytes) {
    return Capped(value / std::pow(10.0, scale), bytes);
  };
  const auto flag = [](bool set) { return static_cast<std::uint64_t>(set ? 1 : 0); };
  const auto optional = [](const auto& value, unsigned bytes) {
    return value ? static_cast<std::uint64_t>(*value) : AllOnes(bytes);
  };
  if (bank == kActive || bank == kApparent || bank == kLoadSide) {
    out = Head(kEnergyLast, lockByte);
    out[kVersionAt] = kD4iVersion;
    const double energy = bank == kActive     ? d4i.activeWattHours
                          : bank == kApparent ? d4i.apparentVoltAmpereHours
                                              : d4i.loadSideWattHours;
    const double power = bank == kActive ? watts : bank == kApparent ? watts / d4i.powerFactor : watts * d4i.loadSideShare;
    // The scale goes in as a signed byte, so -1 reads as 0xFF. It is written directly and not
    // through `field`, so the masks do not touch it.
    out[0x04] = static_cast<std::uint8_t>(d4i.energyScale);
    field(0x05, scaled(energy, d4i.energyScale, 6), 6);
    out[0x0B] = static_cast<std::uint8_t>(d4i.powerScale);
    field(0x0C, scaled(power, d4i.powerScale, 4), 4);
  } else if (bank == kGearDiagnostics) {
    out = Head(kGearLast, lockByte);
    out[kVersionAt] = kD4iVersion;
    field(0x04, Capped(operatingSeconds_, 4), 4);
    field(0x08, Capped(d4i.gearStarts, 3), 3);
    field(0x0B, optional(d4i.supplyDecivolts, 2), 2);
    field(0x0D, optional(d4i.supplyHertz, 1), 1);
    field(0x0E, static_cast<std::uint64_t>(std::lround(d4i.powerFactor * kPercent)), 1);
    const bool conditions[] = {d4i.gearFailure, d4i.undervoltage, d4i.overvoltage, d4i.powerLimitation,
                               d4i.thermalDerating, d4i.thermalShutdown};
    // Flag and count alternate: condition 0 takes 0x0F and 0x10, condition 5 takes 0x19 and 0x1A,
    // right up to the temperature at 0x1B. A further condition would overwrite what follows.
    for (unsigned i = 0; i < std::size(conditions); ++i) {
      field(static_cast<std::uint8_t>(0x0F + 2 * i), flag(conditions[i]), 1);
      field(static_cast<std::uint8_t>(0x10 + 2 * i), d4i.gearFailures, 1);
    }
    field(0x1B, optional(Temperature(d4i.gearCelsius), 1), 1);
    field(0x1C, static_cast<std::uint64_t>(std::lround(share * kPercent)), 1);
  } else if (bank == kLightDiagnostics) {
    out = Head(kLightLast, lockByte);
    out[kVersionAt] = kD4iVersion;
    field(0x04, Capped(d4i.lightStartsResettable, 3), 3);
    field(0x07, Capped(d4i.lightStarts, 3), 3);
    field(0x0A, Capped(lightOnSecondsResettable_, 4), 4);
    field(0x0E, Capped(lightOnSeconds_, 4), 4);
    // With the lamp off, voltage and current are known to be zero, so they read 0 even when no
    // value was given; MASK appears only while it is on.
    field(0x12, on ? optional(d4i.lightDecivolts, 2) : 0, 2);
    field(0x14, on ? optional(d4i.lightMilliamps, 2) : 0, 2);
    const bool conditions[] = {d4i.lightFailure, d4i.shortCircuit, d4i.openCircuit, false, false};
    // Five pairs from 0x16 to 0x1F, ending just before the temperature at 0x20.
    for (unsigned i = 0; i < std::size(conditions); ++i) {
      field(static_cast<std::uint8_t>(0x16 + 2 * i), flag(conditions[i]), 1);
      field(static_cast<std::uint8_t>(0x17 + 2 * i), d4i.gearFailures, 1);
    }
    field(0x20, optional(Temperature(d4i.lightCelsius), 1), 1);
  }
  return out;
}

// Takes the byte from a plain bank if there is one, else from the stored bank 1 or 207, else from
// a latched picture, and only then from a bank built for this one read. Nothing is returned for a
// bank the gear lacks or a location past its end.
std::optional<std::uint8_t> GearBanks::Read(std::uint8_t bank, std::uint8_t location) const {
  const std::vector<std::uint8_t>* bytes = nullptr;
  std::vector<std::uint8_t> now;
  for (const PlainBank& plain : settings_.plain) {
    if (plain.bank == bank) bytes = &plain.bytes;
  }
  if (!bytes && Has(bank)) {
    if (bank == kBank1) {
      bytes = &bank1_;
    } else if (bank == kMaintenance) {
      bytes = &bank207_;
    } else {
      // A value of several bytes is read over several frames while the counters run on. The
      // latched picture keeps those bytes from one moment, so a carry between two reads cannot
      // spoil the number.
      for (const auto& [which, picture] : latched_) {
        if (which == bank) bytes = &picture;
      }
      if (!bytes) {
        // `now` is declared outside the branch because `bytes` points into it until the return.
        now = D4iBank(bank);
        bytes = &now;
      }
    }
  }
  if (!bytes || location >= bytes->size()) return std::nullopt;
  return (*bytes)[location];
}

// Returns the byte written, or nothing when the write is refused, in which case the bank is
// unchanged. Locations 0x00 and 0x01 are refused in every bank.
std::optional<std::uint8_t> GearBanks::Write(std::uint8_t bank, std::uint8_t location, std::uint8_t value) {
  if (bank == 0 || location < kLockAt || !Has(bank)) return std::nullopt;
  for (PlainBank& plain : settings_.plain) {
    if (plain.bank != bank) continue;
    if (location >= plain.bytes.size()) return std::nullopt;
    // A bank of one or two bytes has no lock byte, so the size is checked before looking at it;
    // such a bank counts as locked.
    const bool unlocked = plain.bytes.size() > kLockAt && plain.bytes[kLockAt] == kUnlocked;
    // The lock byte can be written without being listed in `writable`, but only in a bank that has
    // something to lock.
    const bool lockByte = location == kLockAt && !plain.lockable.empty();
    if (!lockByte && !plain.writable.count(location) && !(unlocked && plain.lockable.count(location))) {
      return std::nullopt;
    }
    plain.bytes[location] = value;
    return value;
  }
  if (bank == kBank1 || bank == kMaintenance) {
    std::vector<std::uint8_t>& bytes = bank == kBank1 ? bank1_ : bank207_;
    if (location >= bytes.size()) return std::nullopt;
    if (location != kLockAt && !(Lockable(bank, location) && bytes[kLockAt] == kUnlocked)) return std::nullopt;
    bytes[location] = value;
    return value;
  }
  // Banks 202 to 206: the lock byte (and latch), and 206's resettable counters.
  if (location == kLockAt) {
    for (auto& [which, byte] : lockBytes_) {
      if (which == bank) byte = value;
    }
    // Any write to the lock byte drops the old picture, so writing 0xAA again takes a fresh one
    // and another value returns to live reading. The lock byte is stored first, so the new picture
    // already shows 0xAA at 0x02.
    std::erase_if(latched_, [&](const auto& picture) { return picture.first == bank; });
    if (value == kLatch) latched_.push_back({bank, D4iBank(bank)});
    return value;
  }
  D4iSettings& d4i = *settings_.d4i;
  // The bytes are replaced one at a time and need no unlocking; writing 0 to all three clears the
  // count. A latched picture goes on showing the old number until the lock byte is written again.
  if (bank == kLightDiagnostics && location >= kResettableStartsAt && location < kResettableStartsAt + kStartsBytes) {
    d4i.lightStartsResettable = WithByte(d4i.lightStartsResettable, kStartsBytes, location - kResettableStartsAt, value);
    return value;
  }
  if (bank == kLightDiagnostics && location >= kResettableOnTimeAt && location < kResettableOnTimeAt + kOnTimeBytes) {
    // Fractions of a second are dropped before a byte is replaced. With 86400 s (0x00015180),
    // writing 0 at 0x0B leaves 0x5180, or 20864 s.
    const auto seconds = static_cast<std::uint32_t>(lightOnSecondsResettable_);
    lightOnSecondsResettable_ = WithByte(seconds, kOnTimeBytes, location - kResettableOnTimeAt, value);
    return value;
  }
  return std::nullopt;
}

// Works on a copy, so the running gear is not changed. Energy and start counts come along inside
// settings_; latched pictures and the lock bytes of banks 202 to 206 are not kept, and those banks
// start locked again.
BanksSettings GearBanks::Snapshot() const {
  BanksSettings snapshot = settings_;
  if (snapshot.d4i) {
    snapshot.d4i->operatingSeconds = static_cast<std::uint32_t>(operatingSeconds_);
    snapshot.d4i->lightOnSeconds = static_cast<std::uint32_t>(lightOnSeconds_);
    snapshot.d4i->lightOnSecondsResettable = static_cast<std::uint32_t>(lightOnSecondsResettable_);
    // Bank 1 and 207 as written since.
    if (!bank1_.empty()) snapshot.plain.push_back({kBank1, bank1_, {}, {}});
    if (!bank207_.empty()) snapshot.plain.push_back({kMaintenance, bank207_, {}, {}});
    for (PlainBank& plain : snapshot.plain) {
      for (unsigned location = kLockAt + 1; location < plain.bytes.size(); ++location) {
        if (plain.bank == kBank1 || plain.bank == kMaintenance) {
          // A plain bank knows only its own sets, so the D4i lock rule has to be written into
          // `lockable`. Without it, Write would refuse these locations, and the lock byte too.
          if (Lockable(plain.bank, static_cast<std::uint8_t>(location))) plain.lockable.insert(static_cast<std::uint8_t>(location));
        }
      }
    }
  }
  return snapshot;
}

// The gear's side: ENABLE WRITE MEMORY, the two writes, and READ MEMORY
// LOCATION for banks other than 0 (gear_settings.cpp answers bank 0).
std::optional<std::optional<std::uint8_t>> ControlGear::MemoryBankFrame(std::uint8_t addressByte, std::uint8_t dataByte,
                                                                        bool twice, Microseconds now) {
  using Answer = std::optional<std::optional<std::uint8_t>>;
  // An outer value with nothing inside means "handled, stay silent"; a bare std::nullopt means the
  // rest of the gear should handle the frame.
  const Answer noAnswer{std::optional<std::uint8_t>{}};
  if (!banks_) return std::nullopt;
  // Done for each frame that gets here, whomever it addresses, so energy and time are summed in
  // short steps at the level held.
  banks_->Advance(ActualLevel(now), now);
  // Special commands have no address, so they are told apart by range before IsAddressed is asked.
  // For the rest, a clear selector bit means a direct arc power level, not a command.
  const bool special = addressByte >= kFirstSpecial && addressByte <= kLastSpecial && (addressByte & kSelectorBit);
  const bool command = !special && (addressByte & kSelectorBit) && IsAddressed(addressByte);
  // Write enabling ends with any frame but these.
  const bool keepsEnable = special ? (addressByte == kSetDtr0 || addressByte == kSetDtr1 || addressByte == kSetDtr2 ||
                                      addressByte == kWriteMemoryLocation || addressByte == kWriteMemoryLocationNoReply)
                                   : !IsAddressed(addressByte) ||
                                         (command && (dataByte == kEnableWriteMemory || dataByte == kQueryContentDtr0 ||
                                                      dataByte == kQueryContentDtr1 || dataByte == kQueryContentDtr2));
  // Must come before the writes below. Those keep the enabling, so one ENABLE WRITE MEMORY pair
  // serves a whole run of writes, while READ MEMORY LOCATION addressed to this gear ends it.
  if (!keepsEnable) writeEnabled_ = false;
  if (special && (addressByte == kWriteMemoryLocation || addressByte == kWriteMemoryLocationNoReply)) {
    if (!writeEnabled_) return noAnswer;
    const auto written = banks_->Write(dtr_[1], dtr_[0], dataByte);
    // DTR0 moves on even when the bank refused the byte: of three writes from 0x04 with the second
    // refused, the third still lands at 0x06.
    if (dtr_[0] < kLastLocation) ++dtr_[0];
    return addressByte == kWriteMemoryLocation ? Answer{written} : noAnswer;
  }
  // The frames that set a DTR leave here, for the rest of the gear to handle; this function only
  // uses and advances the registers.
  if (!command) return std::nullopt;
  if (dataByte == kEnableWriteMemory) {
    // The first frame of the pair changes nothing but still counts as handled.
    if (twice) writeEnabled_ = true;
    return noAnswer;
  }
  // Bank 0 names the last bank the gear holds at location 2 (its first
  // edition's checksum covers that byte, so only gear of the second edition
  // hold banks here).
  if (dataByte == kReadMemoryLocation && dtr_[1] == 0 && dtr_[0] == kLockAt && SecondEdition()) {
    // DTR0 is 2 here, so it needs no check against the last location.
    ++dtr_[0];
    return Answer{banks_->LastBank()};
  }
  if (dataByte == kReadMemoryLocation && dtr_[1] != 0) {
    const auto byte = banks_->Read(dtr_[1], dtr_[0]);
    // Past the end of a bank, or for a bank the gear lacks, there is no answer and DTR0 stays
    // where it is, unlike after a refused write.
    if (!byte) return noAnswer;
    if (dtr_[0] < kLastLocation) ++dtr_[0];
    return Answer{byte};
  }
  // What remains, other commands and the other reads of bank 0, goes to the rest of the gear.
  return std::nullopt;
}

}  // namespace brenlink
