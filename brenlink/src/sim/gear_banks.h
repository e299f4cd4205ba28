// The memory banks a gear holds beyond bank 0 (IEC 62386-102), and the D4i
// banks of a luminaire: luminaire data in bank 1, energy in banks 202 to 204
// (advancing with the gear's level and the clock), control gear and light
// source diagnostics in 205 and 206, luminaire maintenance in 207.
//  - READ MEMORY LOCATION answers location DTR0 of bank DTR1, nothing past
//    the bank's last accessible location (its location 0) or for a bank
//    the gear has not, and moves DTR0 on;
//  - WRITE MEMORY LOCATION (with or without an answer) writes only after
//    ENABLE WRITE MEMORY twice, and a lockable location only while the
//    bank's lock byte (location 2) holds 0x55; locations 0 and 1 and the
//    bank's version never;
//  - 0xAA in the lock byte of banks 202 to 206 freezes their values until
//    the lock byte changes again.
// Decoded from the standard's numbers here, never with the console's code.
// Not thread-safe: the gear that owns it runs on its bus's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "clock.h"

namespace brenlink {

// A bank of plain bytes, as the installation gives it: its bytes from
// location 0 (whose byte is set to the last location) on, and the
// locations a write may change, lockable or at any time.
struct PlainBank {
  std::uint8_t bank = 0;
  std::vector<std::uint8_t> bytes;
  std::set<std::uint8_t> lockable;
  std::set<std::uint8_t> writable;
};

// Bank 1's luminaire data; none: MASK ("unknown"), an empty text: NULs.
struct LuminaireData {
  std::optional<std::uint64_t> gtin;
  std::optional<std::uint64_t> identificationNumber;
  std::optional<std::uint8_t> yearOfManufacture;
  std::optional<std::uint8_t> weekOfManufacture;
  std::optional<std::uint16_t> inputPowerWatts;
  std::optional<std::uint16_t> minimumDimPowerWatts;
  std::optional<std::uint16_t> minimumMainsVolts;
  std::optional<std::uint16_t> maximumMainsVolts;
  std::optional<std::uint32_t> lightOutputLumens;
  std::optional<std::uint8_t> colourRenderingIndex;
  std::optional<std::uint16_t> colourTemperatureKelvin;
  std::optional<std::uint8_t> lightDistributionType;
  std::string colour;
  std::string identification;
};

// A field shown as MASK or TMASK instead of its value: bank and offset of
// its first byte.
using FieldPlace = std::pair<std::uint8_t, std::uint8_t>;

// A D4i luminaire.
struct D4iSettings {
  LuminaireData luminaire;
  // Power drawn at full level and when off; in between as the light output
  // of the level on the logarithmic curve.
  double fullPowerWatts = 30;
  double standbyPowerWatts = 0.3;
  double powerFactor = 0.95;    // apparent power = active / this
  double loadSideShare = 0.92;  // load-side power = active × this
  bool apparentEnergy = true;   // bank 203
  bool loadSideEnergy = true;   // bank 204
  // Powers of ten of the energy (Wh, VAh) and power (W, VA) numbers (-6 to 6).
  std::int8_t energyScale = 0;
  std::int8_t powerScale = -1;
  // Counters as they stand at power-up.
  double activeWattHours = 0;
  double apparentVoltAmpereHours = 0;
  double loadSideWattHours = 0;
  std::uint32_t operatingSeconds = 0;
  std::uint32_t gearStarts = 1;
  std::uint32_t lightStarts = 0;
  std::uint32_t lightStartsResettable = 0;
  std::uint32_t lightOnSeconds = 0;
  std::uint32_t lightOnSecondsResettable = 0;
  // Bank 205: measurements (none: not implemented) and failure conditions.
  std::optional<std::uint16_t> supplyDecivolts = 2300;
  std::optional<std::uint8_t> supplyHertz = 50;
  std::optional<int> gearCelsius = 45;
  bool gearFailure = false;
  bool undervoltage = false;
  bool overvoltage = false;
  bool powerLimitation = false;
  bool thermalDerating = false;
  bool thermalShutdown = false;
  std::uint8_t gearFailures = 0;  // the counters of each condition alike
  // Bank 206.
  std::optional<std::uint16_t> lightDecivolts = 360;
  std::optional<std::uint16_t> lightMilliamps = 700;
  bool lightFailure = false;
  bool shortCircuit = false;
  bool openCircuit = false;
  std::optional<int> lightCelsius;  // none: no sensor (not implemented)
  // Bank 207; none: unknown.
  std::optional<std::uint8_t> ratedLifeKiloHours;
  std::optional<int> referenceCelsius;
  std::optional<std::uint16_t> ratedHundredStarts;
  // Fields shown as "not implemented" (MASK) or "temporarily unavailable"
  // (TMASK), whatever their value.
  std::set<FieldPlace> masked;
  std::set<FieldPlace> temporarilyMasked;
};

struct BanksSettings {
  std::vector<PlainBank> plain;
  std::optional<D4iSettings> d4i;
};

class GearBanks {
 public:
  explicit GearBanks(const BanksSettings& settings);

  // The time passes to `now` at the level the gear had since the last call
  // (0: off); the counters move on.
  void Advance(std::uint8_t level, Microseconds now);
  // The byte at `location` of `bank`; none: no such bank or location.
  std::optional<std::uint8_t> Read(std::uint8_t bank, std::uint8_t location) const;
  // Writes `value`; the byte written, or none when the location is absent,
  // read-only, or lockable while the bank is locked.
  std::optional<std::uint8_t> Write(std::uint8_t bank, std::uint8_t location, std::uint8_t value);
  bool Has(std::uint8_t bank) const;
  // The highest bank held (bank 0's location 2).
  std::uint8_t LastBank() const;
  // What it holds now, to power up with again.
  BanksSettings Snapshot() const;

 private:
  // The bytes of a D4i bank as they stand now.
  std::vector<std::uint8_t> D4iBank(std::uint8_t bank) const;
  std::uint8_t& LockByte(std::uint8_t bank);

  BanksSettings settings_;
  std::vector<std::uint8_t> bank1_;
  std::vector<std::uint8_t> bank207_;
  // Lock bytes of the D4i banks 202 to 206, and their frozen pictures.
  std::vector<std::pair<std::uint8_t, std::uint8_t>> lockBytes_;
  std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> latched_;
  std::uint8_t level_ = 0;
  Microseconds at_ = 0;
  bool started_ = false;
  double operatingSeconds_ = 0;
  double lightOnSeconds_ = 0;
  double lightOnSecondsResettable_ = 0;
};

}  // namespace brenlink
