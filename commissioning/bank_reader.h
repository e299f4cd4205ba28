// Memory banks beyond bank 0 (IEC 62386-102) and the D4i banks of a
// luminaire (bank 1's luminaire data, 202 to 204 energy, 205 and 206
// diagnostics, 207 maintenance): any bank read location by location and
// confirmed, the D4i banks decoded into fields with their units, and bank
// 1's and 207's writable fields written behind the lock byte and read back.
//
// A location counts as read only when its answer came with the gear's DTR1
// known to hold the bank and its DTR0 known to stand at the location. DTR1
// and DTR0 are set once per bank and the locations read back to back; DTR1
// and DTR0 read back at the end show that DTR1 held the bank throughout and
// that DTR0 moved on from 0 with every read, which no reading from another
// start can show (the end's check comes before location 254, where DTR0
// would stop moving on). DTR0 is read back after its set only where it
// stood is not known (the first bank of a work, or after a failed pass):
// the next bank's set, if lost, leaves it where the last bank's end showed
// it, and the end shows the shift. An answer lost or garbled is asked again
// with DTR0 set and read back first; before the first such placing of a
// bank whose start was not read back, DTR0 is read back to judge that
// start. Nothing of a bank counts before its end's check; a lost or garbled
// answer thus gives "not read", never another location's or another bank's
// byte. Two gear at one address that answer alike are beyond it when one of
// them misses frames: it may answer alone from where it lags, and so may a
// read-back.
//
// Follows the rules of commissioning.h (blocks, progress in kReading or
// kConfiguring with done and total in locations, cancel between frames, a
// truthful result).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "commissioning.h"
#include "memory_banks.h"
#include "reading.h"

namespace quendal {

enum class BankPresence {
  kPresent,
  // Location 0 gave no answer while the gear answered and its DTR0 was seen
  // not to move: the gear has no such bank.
  kAbsent,
  kNotRead,  // location 0 could not be read (`whyNotRead` says why)
};

// Why a location past a bank's last accessible location holds nothing: the
// gear was never asked for it.
inline constexpr const char* kUnreadPastBankEnd = "the bank ends before it";

struct MemoryBankResult : WorkReport {
  std::uint8_t bank = 0;
  BankPresence presence = BankPresence::kNotRead;
  // Why the bank was not read, where `presence` is kNotRead; "" where no
  // read of it was made at all (the work was refused before it).
  std::string whyNotRead;
  // Location 0 up to the bank's last accessible location, each read or not
  // read with why; empty unless `presence` is kPresent.
  std::vector<Reading<std::uint8_t>> bytes;

  Reading<std::uint8_t> LastLocation() const { return At(kBankLastLocationAt); }
  Reading<std::uint8_t> LockByte() const { return At(kBankLockByteAt); }
  // The D4i banks' version byte (bank 1's version is its content format).
  Reading<std::uint8_t> Version() const { return At(kBankVersionAt); }
  // Not read with kUnreadPastBankEnd past the bank's last accessible
  // location (every location of a bank not present or not read).
  Reading<std::uint8_t> At(std::size_t location) const {
    return location < bytes.size() ? bytes[location] : Reading<std::uint8_t>::NotRead(kUnreadPastBankEnd);
  }
};

// What of `read` was not read, in order: "banks.<bank>" with why for a bank
// not read (nothing where no read of it was made), else
// "banks.<bank>.<location>" for each location not read. Empty: read in
// full, or the gear has no such bank.
UnreadFields BankUnread(const MemoryBankResult& read);

// Reads bank `bank` (1 to 255) of the gear at `shortAddress`. kRefused for a
// short address out of range, bank 0 (ReadGearIdentity reads it), or when no
// gear, or several, answer there.
MemoryBankResult ReadMemoryBank(const DaliBusAddress& bus, std::uint8_t shortAddress, std::uint8_t bank,
                                const WorkControl& control = {});

struct MemoryBanksResult : WorkReport {
  // One for each bank asked for, in that order. Each bank's own report
  // part: kDone when read in full (or absent), kUnverified with why when
  // locations were not read, else how the work stopped (those not reached
  // name "banks.<bank>" as not read: the work stopped first); its tally is
  // the frames spent on that bank.
  std::vector<MemoryBankResult> banks;
};

// Reads `banks` (each 1 to 255) of the gear at `shortAddress` one after
// the other in one piece of work, each as ReadMemoryBank reads it; what one
// bank's end showed of the registers spares the next bank's read-back of
// DTR0, and the gear is checked once. The work's result is kUnverified when
// any bank was not read in full (its message names the first), kRefused as
// ReadMemoryBank (any bank 0 included), with nothing sent.
MemoryBanksResult ReadMemoryBanks(const DaliBusAddress& bus, std::uint8_t shortAddress,
                                  std::span<const std::uint8_t> banks, const WorkControl& control = {});

// What one field of a bank holds, as read (beside "value unknown", which
// reads as not set).
enum class FieldState {
  kValue,                   // `value` (and `text` for text fields)
  kNotImplemented,          // MASK in the diagnostics: the gear does not measure it
  kTemporarilyUnavailable,  // TMASK
  kSetByColourControl,      // bank 1's colour temperature: set by device type 8
  kOutOfRange,              // a raw value the field cannot hold (or a bad scale byte)
};

struct FieldContent {
  FieldState state = FieldState::kValue;
  std::uint64_t raw = 0;  // for kValue and kOutOfRange
  double value = 0;       // in the field's unit, scaled
  std::string text;       // text fields
  friend bool operator==(const FieldContent&, const FieldContent&) = default;
};

struct DecodedField {
  const BankField* field = nullptr;
  // Not set: MASK where the field's MASK means "value unknown". Not read:
  // the why of its first byte not read, else of its scale byte (with " (its
  // scale byte)"), else kUnreadPastBankEnd.
  Reading<FieldContent> reading;
};

// The field's content where it was read as a value of its unit (kValue);
// null for a marker, not set or not read.
inline const FieldContent* PlainValue(const DecodedField& decoded) {
  return decoded.reading.HasValue() && decoded.reading.value().state == FieldState::kValue ? &decoded.reading.value()
                                                                                          : nullptr;
}

// The fields of a bank's layout from what was read; empty for a bank with
// no layout here.
std::vector<DecodedField> DecodeMemoryBank(const MemoryBankResult& read);
// "nominal input power: 42 W", "supply voltage: not implemented",
// "active energy: not read".
std::wstring DescribeField(const DecodedField& field);

// A field to write: a number (raw, before its factor) or a text.
struct BankFieldWrite {
  std::string name;  // as the layout names it
  std::uint64_t raw = 0;
  std::optional<std::string> text;
};

enum class BankWriteOutcome {
  kWritten,       // written and read back the same
  kRefused,       // the gear took none of it (read-only, or kept locked)
  kNotConfirmed,  // the answers or the read-back did not show it written
  kInvalid,       // no such writable field, or a value it cannot hold: not sent
};

struct BankFieldWriteOutcome {
  std::string name;
  BankWriteOutcome outcome = BankWriteOutcome::kNotConfirmed;
};

struct BankWriteResult : WorkReport {
  std::vector<BankFieldWriteOutcome> fields;
  // The lock byte read back after the writes: locked or not, or not read
  // with why.
  Reading<bool> relocked;
};

// Writes `fields` of `bank` (1 or 207) at the gear at `shortAddress`:
// ENABLE WRITE MEMORY, 0x55 to the lock byte, each byte with WRITE MEMORY
// LOCATION (its answer checked), the lock byte back to 0xFF, then every
// field read back as ReadMemoryBank reads. Fields named wrongly or out of
// range are kInvalid and nothing is written for them. kRefused as
// ReadMemoryBank.
BankWriteResult WriteMemoryBankFields(const DaliBusAddress& bus, std::uint8_t shortAddress, std::uint8_t bank,
                                      const std::vector<BankFieldWrite>& fields, const WorkControl& control = {});

}  // namespace quendal
