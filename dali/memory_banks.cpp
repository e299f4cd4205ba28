// The layouts of memory bank 1 (luminaire data) and the D4i banks 202 to 207.
#include "memory_banks.h"

#include <array>
#include <cstring>

namespace quendal {

namespace {

using K = FieldKind;
using M = MaskMeans;
using W = FieldWrite;

// The kMax limits are for fields that have both special values: all bytes 0xFF is MASK and the
// same with a last byte of 0xFE is TMASK, so the largest real value is two below the top. In a
// one-byte temperature, 0xFD is 253 - 60 = 193 degrees.
inline constexpr std::uint64_t kMax1 = 0xFD;
inline constexpr std::uint64_t kMax2 = 0xFFFD;
inline constexpr std::uint64_t kMax3 = 0xFFFFFD;
inline constexpr std::uint64_t kMax4 = 0xFFFFFFFD;
inline constexpr std::uint64_t kMax6 = 0xFFFFFFFFFFFD;
// The kAny limits are for fields without TMASK, where only all bytes 0xFF is special and 0xFE in
// the last byte is still a value. A row that uses one of them must therefore have temporaryMask
// false; with true, the top value would count both as valid and as "temporarily unavailable".
inline constexpr std::uint64_t kAnyByte = 0xFE;  // all but MASK
inline constexpr std::uint64_t kAny2 = 0xFFFE;
inline constexpr std::uint64_t kAny3 = 0xFFFFFE;
inline constexpr std::uint64_t kAny6 = 0xFFFFFFFFFFFE;
inline constexpr std::uint64_t kAny8 = 0xFFFFFFFFFFFFFFFE;
// A flag takes a whole byte but only 0 and 1 are values, so a raw 2 is already past the range.
inline constexpr std::uint64_t kFlag = 1;
// Zero can stand for "none" because location 0 of a bank holds its last accessible location and so
// can never be a scale byte.
inline constexpr std::uint8_t kNoScale = 0;
// Each scale byte sits directly before the value it scales: energy fills 0x05 to 0x0A after this
// one, and power fills 0x0C to 0x0F after the one at 0x0B. The offsets in EnergyBank must move
// together with these two.
inline constexpr std::uint8_t kEnergyScaleAt = 0x04;
inline constexpr std::uint8_t kPowerScaleAt = 0x0B;

// Bank 1 (luminaire data, D4i): every data location lockable; numbers with
// MASK for "unknown", text NUL-ended. The content format ID is the bank's
// version.
constexpr BankField kBank1[] = {
    {0x03, 6, "luminaire GTIN", "", K::kNumber, 1, kNoScale, kAny6, M::kUnknown, false, W::kWhenUnlocked},
    {0x09, 8, "luminaire identification number", "", K::kNumber, 1, kNoScale, kAny8, M::kUnknown, false, W::kWhenUnlocked},
    {0x11, 2, "content format", "", K::kNumber, 1, kNoScale, kAny2, M::kUnknown, false, W::kReadOnly},
    {0x13, 1, "year of manufacture", "", K::kNumber, 1, kNoScale, 99, M::kUnknown, false, W::kWhenUnlocked},
    {0x14, 1, "week of manufacture", "", K::kNumber, 1, kNoScale, 53, M::kUnknown, false, W::kWhenUnlocked},
    {0x15, 2, "nominal input power", "W", K::kNumber, 1, kNoScale, kAny2, M::kUnknown, false, W::kWhenUnlocked},
    {0x17, 2, "input power at minimum dim level", "W", K::kNumber, 1, kNoScale, kAny2, M::kUnknown, false, W::kWhenUnlocked},
    {0x19, 2, "nominal minimum mains voltage", "V", K::kNumber, 1, kNoScale, 480, M::kUnknown, false, W::kWhenUnlocked},
    {0x1B, 2, "nominal maximum mains voltage", "V", K::kNumber, 1, kNoScale, 480, M::kUnknown, false, W::kWhenUnlocked},
    {0x1D, 3, "nominal light output", "lm", K::kNumber, 1, kNoScale, kAny3, M::kUnknown, false, W::kWhenUnlocked},
    {0x20, 1, "colour rendering index", "", K::kNumber, 1, kNoScale, 100, M::kUnknown, false, W::kWhenUnlocked},
    {0x21, 2, "correlated colour temperature", "K", K::kColourTemperature, 1, kNoScale, 17000, M::kUnknown, false, W::kWhenUnlocked},
    {0x23, 1, "light distribution type", "", K::kNumber, 1, kNoScale, kAnyByte, M::kUnknown, false, W::kWhenUnlocked},
    {0x24, 24, "luminaire colour", "", K::kText, 1, kNoScale, 0, M::kOutOfRange, false, W::kWhenUnlocked},
    {0x3C, 60, "luminaire identification", "", K::kText, 1, kNoScale, 0, M::kOutOfRange, false, W::kWhenUnlocked},
};

// Banks 202 to 204 share one layout: the bank's version, the energy (six
// bytes) and the power (four) each with a scale byte before it. Read-only.
constexpr std::array<BankField, 3> EnergyBank(const char* energy, const char* energyUnit, const char* power,
                                              const char* powerUnit) {
  // Only the names and units differ between the three banks, so a change to an offset or limit
  // here reaches all of them. The pointers passed in are stored, not copied as text, so they must
  // outlive the table, as string literals do. With factor 1, a raw energy of 1234 and a scale byte
  // of -1 mean 123.4 in the given unit. The version row has no scale and no TMASK, which is why it
  // takes kAnyByte while the two measurements take kMax6 and kMax4.
  return {{
      {0x03, 1, "bank version", "", K::kNumber, 1, kNoScale, kAnyByte, M::kOutOfRange, false, W::kReadOnly},
      {0x05, 6, energy, energyUnit, K::kNumber, 1, kEnergyScaleAt, kMax6, M::kUnknown, true, W::kReadOnly},
      {0x0C, 4, power, powerUnit, K::kNumber, 1, kPowerScaleAt, kMax4, M::kUnknown, true, W::kReadOnly},
  }};
}
// These are named objects, not temporaries, because kLayouts keeps spans into them; being
// constexpr, they are built before any code runs.
constexpr auto kBank202 = EnergyBank("active energy", "Wh", "active power", "W");
constexpr auto kBank203 = EnergyBank("apparent energy", "VAh", "apparent power", "VA");
// The units are those of bank 202, so the prefix in the names is what tells the two apart. Looking
// up "active energy" in this bank's layout finds nothing.
constexpr auto kBank204 = EnergyBank("load-side active energy", "Wh", "load-side active power", "W");

// Bank 205: control gear diagnostics. Counters kept through power cycles,
// flags and measurements live; MASK: not implemented, TMASK: not available now.
constexpr BankField kBank205[] = {
    {0x03, 1, "bank version", "", K::kNumber, 1, kNoScale, kAnyByte, M::kOutOfRange, false, W::kReadOnly},
    {0x04, 4, "control gear operating time", "s", K::kNumber, 1, kNoScale, kMax4, M::kOutOfRange, true, W::kReadOnly},
    {0x08, 3, "control gear start counter", "", K::kNumber, 1, kNoScale, kMax3, M::kOutOfRange, true, W::kReadOnly},
    {0x0B, 2, "external supply voltage", "V", K::kNumber, 0.1, kNoScale, kMax2, M::kNotImplemented, true, W::kReadOnly},
    {0x0D, 1, "external supply frequency", "Hz", K::kNumber, 1, kNoScale, kMax1, M::kNotImplemented, true, W::kReadOnly},
    {0x0E, 1, "power factor", "", K::kNumber, 0.01, kNoScale, 100, M::kNotImplemented, true, W::kReadOnly},
    {0x0F, 1, "control gear failure", "", K::kNumber, 1, kNoScale, kFlag, M::kOutOfRange, true, W::kReadOnly},
    {0x10, 1, "control gear failure counter", "", K::kNumber, 1, kNoScale, kMax1, M::kOutOfRange, true, W::kReadOnly},
    {0x11, 1, "supply undervoltage", "", K::kNumber, 1, kNoScale, kFlag, M::kNotImplemented, true, W::kReadOnly},
    {0x12, 1, "supply undervoltage counter", "", K::kNumber, 1, kNoScale, kMax1, M::kNotImplemented, true, W::kReadOnly},
    {0x13, 1, "supply overvoltage", "", K::kNumber, 1, kNoScale, kFlag, M::kNotImplemented, true, W::kReadOnly},
    {0x14, 1, "supply overvoltage counter", "", K::kNumber, 1, kNoScale, kMax1, M::kNotImplemented, true, W::kReadOnly},
    {0x15, 1, "output power limitation", "", K::kNumber, 1, kNoScale, kFlag, M::kNotImplemented, true, W::kReadOnly},
    {0x16, 1, "output power limitation counter", "", K::kNumber, 1, kNoScale, kMax1, M::kNotImplemented, true, W::kReadOnly},
    {0x17, 1, "thermal derating", "", K::kNumber, 1, kNoScale, kFlag, M::kNotImplemented, true, W::kReadOnly},
    {0x18, 1, "thermal derating counter", "", K::kNumber, 1, kNoScale, kMax1, M::kNotImplemented, true, W::kReadOnly},
    {0x19, 1, "thermal shutdown", "", K::kNumber, 1, kNoScale, kFlag, M::kNotImplemented, true, W::kReadOnly},
    {0x1A, 1, "thermal shutdown counter", "", K::kNumber, 1, kNoScale, kMax1, M::kNotImplemented, true, W::kReadOnly},
    {0x1B, 1, "control gear temperature", "°C", K::kTemperature, 1, kNoScale, kMax1, M::kOutOfRange, true, W::kReadOnly},
    {0x1C, 1, "output current", "%", K::kNumber, 1, kNoScale, 100, M::kOutOfRange, true, W::kReadOnly},
};

// Bank 206: light source diagnostics; the resettable counters may be written.
constexpr BankField kBank206[] = {
    {0x03, 1, "bank version", "", K::kNumber, 1, kNoScale, kAnyByte, M::kOutOfRange, false, W::kReadOnly},
    {0x04, 3, "light source starts (resettable)", "", K::kNumber, 1, kNoScale, kMax3, M::kOutOfRange, true, W::kAlways},
    {0x07, 3, "light source starts", "", K::kNumber, 1, kNoScale, kMax3, M::kOutOfRange, true, W::kReadOnly},
    {0x0A, 4, "light source on-time (resettable)", "s", K::kNumber, 1, kNoScale, kMax4, M::kOutOfRange, true, W::kAlways},
    {0x0E, 4, "light source on-time", "s", K::kNumber, 1, kNoScale, kMax4, M::kOutOfRange, true, W::kReadOnly},
    {0x12, 2, "light source voltage", "V", K::kNumber, 0.1, kNoScale, kMax2, M::kOutOfRange, true, W::kReadOnly},
    {0x14, 2, "light source current", "A", K::kNumber, 0.001, kNoScale, kMax2, M::kOutOfRange, true, W::kReadOnly},
    {0x16, 1, "light source failure", "", K::kNumber, 1, kNoScale, kFlag, M::kOutOfRange, true, W::kReadOnly},
    {0x17, 1, "light source failure counter", "", K::kNumber, 1, kNoScale, kMax1, M::kOutOfRange, true, W::kReadOnly},
    {0x18, 1, "short circuit", "", K::kNumber, 1, kNoScale, kFlag, M::kNotImplemented, true, W::kReadOnly},
    {0x19, 1, "short circuit counter", "", K::kNumber, 1, kNoScale, kMax1, M::kNotImplemented, true, W::kReadOnly},
    {0x1A, 1, "open circuit", "", K::kNumber, 1, kNoScale, kFlag, M::kNotImplemented, true, W::kReadOnly},
    {0x1B, 1, "open circuit counter", "", K::kNumber, 1, kNoScale, kMax1, M::kNotImplemented, true, W::kReadOnly},
    {0x1C, 1, "light source thermal derating", "", K::kNumber, 1, kNoScale, kFlag, M::kNotImplemented, true, W::kReadOnly},
    {0x1D, 1, "light source thermal derating counter", "", K::kNumber, 1, kNoScale, kMax1, M::kNotImplemented, true, W::kReadOnly},
    {0x1E, 1, "light source thermal shutdown", "", K::kNumber, 1, kNoScale, kFlag, M::kNotImplemented, true, W::kReadOnly},
    {0x1F, 1, "light source thermal shutdown counter", "", K::kNumber, 1, kNoScale, kMax1, M::kNotImplemented, true, W::kReadOnly},
    {0x20, 1, "light source temperature", "°C", K::kTemperature, 1, kNoScale, kMax1, M::kNotImplemented, true, W::kReadOnly},
};

// Bank 207: luminaire maintenance, lockable; MASK: unknown.
constexpr BankField kBank207[] = {
    {0x03, 1, "bank version", "", K::kNumber, 1, kNoScale, kAnyByte, M::kOutOfRange, false, W::kReadOnly},
    {0x04, 1, "rated median useful life", "h", K::kNumber, 1000, kNoScale, kMax1, M::kUnknown, true, W::kWhenUnlocked},
    {0x05, 1, "control gear reference temperature", "°C", K::kTemperature, 1, kNoScale, kMax1, M::kUnknown, true, W::kWhenUnlocked},
    {0x06, 2, "rated median useful light source starts", "", K::kNumber, 100, kNoScale, kMax2, M::kUnknown, true, W::kWhenUnlocked},
};

// Each row gives the bank, its name, the last location, whether it is lockable, whether it
// latches, and its fields. The span takes its length from the array, so a new field needs no
// count, but the last location is written by hand and has to follow the final field: in bank 1 the
// text at 0x3C is 60 bytes long and ends at 0x3C + 60 - 1 = 0x77, and in bank 207 the two bytes at
// 0x06 end at 0x07. Rows stay in ascending bank order, which the header promises to callers.
constexpr BankLayout kLayouts[] = {
    {kBankLuminaire, "luminaire data", 0x77, true, false, kBank1},
    {kBankActiveEnergy, "active energy", 0x0F, false, true, kBank202},
    {kBankApparentEnergy, "apparent energy", 0x0F, false, true, kBank203},
    {kBankLoadSideEnergy, "load-side energy", 0x0F, false, true, kBank204},
    {kBankGearDiagnostics, "control gear diagnostics", 0x1C, true, true, kBank205},
    {kBankLightSourceDiagnostics, "light source diagnostics", 0x20, true, true, kBank206},
    {kBankLuminaireMaintenance, "luminaire maintenance", 0x07, true, false, kBank207},
};

}  // namespace

// The view covers static constant data, so callers may keep it, and the field spans inside it, for
// the whole run.
std::span<const BankLayout> MemoryBankLayouts() { return kLayouts; }

// A plain scan over seven rows, as the bank numbers jump from 1 to 202 and cannot serve as an
// index.
const BankLayout* FindMemoryBankLayout(std::uint8_t bank) {
  // The loop variable has to be a reference: the address returned below must be that of the
  // table's own row, not of a copy that ends with the iteration.
  for (const BankLayout& layout : kLayouts) {
    if (layout.bank == bank) return &layout;
  }
  // Bank 0 ends here too, since it has no row in the table, so callers must test the result before
  // using it.
  return nullptr;
}

// Names are unique only within one bank: "bank version" is in every layout from 202 to 207, so the
// layout has to be chosen first. The result points into the array behind the layout's span, not
// into the BankLayout object, so for the layouts of this table it remains valid even if the caller
// passed a temporary copy.
const BankField* FindBankField(const BankLayout& layout, const char* name) {
  for (const BankField& field : layout.fields) {
    // The text is compared, since == on two const char pointers would compare addresses. The match
    // is exact and case-sensitive over the whole name, so "luminaire identification" does not stop
    // at "luminaire identification number", which comes earlier in bank 1. `name` must be a
    // NUL-ended string and not null, as strcmp reads it unchecked.
    if (std::strcmp(field.name, name) == 0) return &field;
  }
  // A misspelt name, or a right one asked of the wrong bank, shows up only as this null at run
  // time; the compiler cannot catch it.
  return nullptr;
}

}  // namespace quendal
