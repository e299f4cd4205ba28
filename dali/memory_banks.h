// Memory banks beyond bank 0 (IEC 62386-102) and the D4i banks: luminaire
// data in bank 1, energy in banks 202 to 204, diagnostics in 205 and 206,
// luminaire maintenance in 207. The frames that reach them, and each bank's
// layout as a table of fields, for the readers, the decoders and the writer
// in commissioning/. Values several bytes long are high byte first.
//
// Everything here is constant data and pure functions: any thread.
#pragma once

#include <cstdint>
#include <span>

#include "dali.h"

namespace quendal {

// Frames. READ MEMORY LOCATION (settings_frames.h) reads bank DTR1 at
// location DTR0; the two writes below write there. Each of the three moves
// DTR0 on by one when it was below 0xFF.
inline constexpr std::uint8_t kCommandEnableWriteMemory = 0x81;           // ENABLE WRITE MEMORY (send twice)
inline constexpr std::uint8_t kCommandResetMemoryBank = 0x24;             // RESET MEMORY BANK (twice; DTR0 = bank, 0: all)
inline constexpr std::uint8_t kSpecialWriteMemoryLocation = 0xC7;         // argument: the byte; answers it back
inline constexpr std::uint8_t kSpecialWriteMemoryLocationNoReply = 0xC9;  // the same without an answer
inline constexpr std::uint8_t kLastMemoryLocation = 0xFF;                 // DTR0 stops moving on here

// The head of every bank from bank 1 on: its last accessible location, the
// lock byte (also the latch of the banks that have one) and, in the D4i
// banks 202 to 207, the bank's version.
inline constexpr std::uint8_t kBankLastLocationAt = 0x00;
inline constexpr std::uint8_t kBankLockByteAt = 0x02;
inline constexpr std::uint8_t kBankVersionAt = 0x03;
inline constexpr std::uint8_t kBankFirstDataAt = 0x03;
// Lockable locations take writes only while the lock byte holds this.
inline constexpr std::uint8_t kLockByteUnlocked = 0x55;
// What a gear's lock byte holds after reset, and what a writer leaves.
inline constexpr std::uint8_t kLockByteLocked = 0xFF;
// Banks 202 to 206: written to the lock byte, freezes a consistent picture
// of the values several bytes long until kLockByteLocked releases it.
inline constexpr std::uint8_t kLatchByte = 0xAA;

inline constexpr std::uint8_t kBankLuminaire = 1;
inline constexpr std::uint8_t kBankActiveEnergy = 202;
inline constexpr std::uint8_t kBankApparentEnergy = 203;
inline constexpr std::uint8_t kBankLoadSideEnergy = 204;
inline constexpr std::uint8_t kBankGearDiagnostics = 205;
inline constexpr std::uint8_t kBankLightSourceDiagnostics = 206;
inline constexpr std::uint8_t kBankLuminaireMaintenance = 207;
// Bank 1's version is its content format ID, two bytes.
inline constexpr std::uint8_t kBank1ContentFormatAt = 0x11;
inline constexpr unsigned kBank1ContentFormatBytes = 2;

// A scale byte (banks 202 to 204) is a signed power of ten from -6 to +6.
inline constexpr int kMinScale = -6;
inline constexpr int kMaxScale = 6;

// How a field's bytes are read.
enum class FieldKind : std::uint8_t {
  kNumber,            // unsigned, times `factor` (and 10^scale when it has a scale byte)
  kTemperature,       // one byte, degrees Celsius = raw - 60
  kText,              // ASCII, NUL-ended when shorter than the field
  kColourTemperature, // kelvin; two below MASK (0xFFFE): the colour is set by device type 8
};
inline constexpr int kTemperatureOffset = -60;

// What all bytes 0xFF (MASK) mean in a field.
enum class MaskMeans : std::uint8_t {
  kOutOfRange,      // nothing: a number past the field's range
  kUnknown,         // "value unknown" (bank 1, 207; 202 to 204, unconfirmed)
  kNotImplemented,  // "not implemented" (205, 206)
};

// Who may write a field.
enum class FieldWrite : std::uint8_t {
  kReadOnly,
  kWhenUnlocked,  // only while the lock byte is kLockByteUnlocked
  kAlways,        // 206's resettable counters (unconfirmed: one source)
};

struct BankField {
  std::uint8_t offset;
  std::uint8_t size;     // bytes
  const char* name;      // words for people: "nominal input power"
  const char* unit;      // "W", "°C", "" for a count or a flag
  FieldKind kind;
  double factor;         // one raw step in `unit`
  std::uint8_t scaleAt;  // the location of its scale byte; 0: none
  std::uint64_t maxValid;  // the largest raw value that is a value
  MaskMeans mask;
  // All bytes 0xFF but the last, 0xFE (TMASK): "temporarily unavailable".
  bool temporaryMask;
  FieldWrite write;
};

struct BankLayout {
  std::uint8_t bank;
  const char* name;          // "luminaire data", "active energy", ...
  std::uint8_t lastLocation; // as the layout ends; a gear's location 0 says its own
  bool lockable;             // has lockable locations
  bool latches;              // the lock byte also latches
  std::span<const BankField> fields;
};

// The layouts of banks 1 and 202 to 207, in bank order.
std::span<const BankLayout> MemoryBankLayouts();
// The layout of `bank`; nullptr when it is none of those.
const BankLayout* FindMemoryBankLayout(std::uint8_t bank);
// The field of `layout` named `name`; nullptr when there is none.
const BankField* FindBankField(const BankLayout& layout, const char* name);

}  // namespace quendal
