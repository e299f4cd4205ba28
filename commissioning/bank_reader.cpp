// Memory banks beyond bank 0: the confirmed reader, the D4i decoders and the
// writer behind the lock byte.
#include "bank_reader.h"

#include <algorithm>
#include <cmath>

#include "commissioning_frames.h"
#include "settings_frames.h"
#include "work_session.h"
#include "words.h"

namespace quendal {

using work::Number;
using work::WideFromAscii;

namespace {

// Location 0 is asked this many times before a gear is said to have no such
// bank: a gear that misses the frame each time would otherwise pass for one
// without it.
inline constexpr unsigned kAbsentAsks = 5;
inline constexpr std::uint8_t kMaskByte = 0xFF;
inline constexpr std::uint8_t kTemporaryMaskLastByte = 0xFE;
inline constexpr std::uint16_t kColourSetElsewhere = 0xFFFE;
inline constexpr std::uint8_t kNul = 0;
inline constexpr std::uint8_t kFirstPrintable = 0x20;
inline constexpr std::uint8_t kLastPrintable = 0x7E;
// Below this a double holds every whole number exactly.
inline constexpr double kExactWholeNumbers = 9007199254740992.0;

std::string LocationField(unsigned bank, unsigned location) {
  return "banks." + std::to_string(bank) + "." + std::to_string(location);
}

// Where DTR0 stands after `steps` reads that moved it on from `from`: it
// stops at the last location.
std::uint8_t MovedOn(unsigned from, unsigned steps) {
  return static_cast<std::uint8_t>(std::min<unsigned>(from + steps, kLastMemoryLocation));
}

// DTR0 read back as `held` after a read at `location` that got no clean
// answer, DTR0 set there without a read-back before it: whether that set
// held. Held, DTR0 stands at the location (the gear missed the read) or
// just past it; lost, at or just past where it stood before (`before`, with
// as many reads since). Only a value the first gives and the second cannot
// settles it.
bool StartHeld(std::uint8_t held, std::uint8_t location, std::uint8_t before) {
  const bool ifHeld = held == location || held == MovedOn(location, 1);
  const unsigned readsBefore = location;
  const bool ifLost = held == MovedOn(before, readsBefore) || held == MovedOn(before, readsBefore + 1);
  return ifHeld && !ifLost;
}

// What the reader knows a gear's registers hold: each read back clean, with
// nothing sent since that could move it. Known within one session only, as
// a frame from elsewhere may move them between two.
struct KnownRegisters {
  std::optional<std::uint8_t> dtr0;
  std::optional<std::uint8_t> dtr1;
};

// Reads and places the registers of one gear within a session.
class BankAccess {
 public:
  BankAccess(work::Session& session, std::uint8_t shortAddress) : session_(session), shortAddress_(shortAddress) {}

  // The register's content when a clean answer came; none with why.
  std::optional<std::uint8_t> Register(std::uint8_t query, const char** why) {
    return work::AskClean(session_, MakeQueryFrame(shortAddress_, query), why);
  }
  // Sets DTR0 or DTR1 to `value` and reads it back until it holds it; false
  // with why when that cannot be confirmed (or the work stopped).
  bool Place(std::uint8_t special, std::uint8_t query, std::uint8_t value, const char** why, bool setFirst) {
    for (unsigned attempt = 0; attempt <= work::kAsks; ++attempt) {
      if (attempt > 0 || setFirst) {
        if (!session_.Send(MakeSpecialFrame(special, value))) {
          *why = kUnreadStopped;
          return false;
        }
      }
      // Judged by the frames' results, not by Stopped(): after a cancel the
      // writer still locks the bank again (Session::Finish).
      const auto held = Register(query, why);
      if (!held && *why == kUnreadStopped) return false;
      if (held && *held == value) return true;
    }
    *why = kUnreadNotConfirmed;
    return false;
  }
  bool PlaceDtr0(std::uint8_t location, const char** why, bool setFirst) {
    return Place(kSpecialDtr0, kQueryContentDtr0, location, why, setFirst);
  }
  bool PlaceDtr1(std::uint8_t bank, const char** why) {
    return Place(kSpecialDtr1, kQueryContentDtr1, bank, why, /*setFirst=*/false);
  }

  struct Location {
    std::optional<std::uint8_t> byte;
    const char* why = kUnreadNoAnswer;
    bool placed = true;      // DTR0 known to stand just past the location afterwards
    bool stayed = false;     // no answer, and DTR0 seen not to move each time
    bool shifted = false;    // a read-back showed the start of DTR0 had not held
  };
  // The byte at `location` with DTR0 known to stand there. `shifted`, when
  // it holds a value: DTR0 was set to `location` without a read-back and
  // stood there before (the set may have been lost); the first read-back
  // settles which, and clears it, or ends the read with `shifted`.
  Location Read(std::uint8_t location, unsigned asks, std::optional<std::uint8_t>* shifted = nullptr) {
    Location read;
    read.stayed = true;
    for (unsigned ask = 0; ask < asks; ++ask) {
      if (ask > 0) {
        // The gear moved on if only its answer was lost; it did not if it
        // missed the frame. Only with DTR0 read back at the location is
        // the next answer this location's.
        const char* why = nullptr;
        const auto held = Register(kQueryContentDtr0, &why);
        if (!held && why == kUnreadStopped) return Stop();
        if (shifted && *shifted) {
          if (!held || !StartHeld(*held, location, **shifted)) {
            read.why = kUnreadNotConfirmed;
            read.placed = false;
            read.stayed = false;
            read.shifted = true;
            return read;
          }
          shifted->reset();
        }
        if (!held || *held != location) read.stayed = false;
        if ((!held || *held != location) && !PlaceDtr0(location, &why, /*setFirst=*/true)) {
          if (why == kUnreadStopped) return Stop();
          read.why = why;
          read.placed = false;
          read.stayed = false;
          return read;
        }
      }
      const auto answer = session_.Query(shortAddress_, kQueryReadMemoryLocation);
      if (!answer) return Stop();
      if (answer->outcome == FrameOutcome::kAnswer) {
        read.byte = answer->answer;
        read.stayed = false;
        return read;
      }
      if (answer->outcome == FrameOutcome::kCollided) {
        read.why = kUnreadGarbled;
        read.stayed = false;
      }
    }
    // The last ask's effect on DTR0 is not known.
    read.placed = false;
    if (read.stayed) {
      const char* why = nullptr;
      const auto held = Register(kQueryContentDtr0, &why);
      if (!held && why == kUnreadStopped) return Stop();
      read.stayed = held && *held == location;
    }
    return read;
  }

  work::Session& session() { return session_; }
  std::uint8_t shortAddress() const { return shortAddress_; }

 private:
  Location Stop() {
    Location stopped;
    stopped.why = kUnreadStopped;
    stopped.placed = false;
    return stopped;
  }
  work::Session& session_;
  std::uint8_t shortAddress_;
};

// The locations read before the end's check of DTR0 end here: DTR0 then
// stands at 254 at most, short of the last location, where it stops moving
// on, so a reading that started elsewhere cannot end where one from 0 does.
inline constexpr unsigned kLastSweptLocation = kLastMemoryLocation - 2;

enum class PassEnd {
  kSettled,  // the result stands (read, absent, or not read with why)
  kAgain,    // the registers did not confirm the pass: read the bank again
  kStopped,  // a frame did not go out (cancelled, or the link failed)
};

// One pass over the bank, from what `known` says of the registers (and
// leaving there what the pass learnt of them).
//
// DTR1 is set and read back once at the end: nothing in between moves it,
// so the one read-back covers every location. DTR0 is set to 0 and read
// back only when where it stood is not known (or a pass before failed);
// else a lost set leaves DTR0 at the known place, the head and the reads
// after it come from there, and DTR0 read back at the end stands where
// reading from 0 cannot leave it. The locations are read back to back, one
// READ MEMORY LOCATION each while every answer comes; a lost or garbled
// answer is asked again with DTR0 placed (set and read back) first, since
// the gear moved on only if it heard the frame. Before the first such
// placing, DTR0 is read back: a placing covers a lost set, so the start is
// judged there. Nothing read counts before the end's check.
PassEnd ReadPass(BankAccess& access, std::uint8_t bank, KnownRegisters& known, bool confirmStart,
                 MemoryBankResult& result) {
  work::Session& session = access.session();
  const char* why = nullptr;
  result.bytes.clear();
  result.whyNotRead.clear();
  result.presence = BankPresence::kNotRead;
  if (known.dtr1 != bank && !session.Send(MakeSpecialFrame(kSpecialDtr1, bank))) return PassEnd::kStopped;
  std::optional<std::uint8_t> shifted;
  if (known.dtr0 != kBankLastLocationAt) {
    // From 1 a lost set and a lost answer would leave DTR0 at the same place.
    const bool readBack = confirmStart || !known.dtr0 || *known.dtr0 == kBankLastLocationAt + 1;
    if (readBack) {
      if (!access.PlaceDtr0(kBankLastLocationAt, &why, /*setFirst=*/true)) {
        if (why == kUnreadStopped) return PassEnd::kStopped;
        known = {};
        result.whyNotRead = why;
        return PassEnd::kSettled;  // the register cannot be placed: another pass would not help
      }
    } else {
      if (!session.Send(MakeSpecialFrame(kSpecialDtr0, kBankLastLocationAt))) return PassEnd::kStopped;
      shifted = known.dtr0;
    }
  }
  known = {};
  const BankAccess::Location head = access.Read(kBankLastLocationAt, kAbsentAsks, &shifted);
  if (head.why == kUnreadStopped) return PassEnd::kStopped;
  if (head.shifted) return PassEnd::kAgain;
  if (!head.byte) {
    if (!head.stayed) {
      result.whyNotRead = head.why;
      return PassEnd::kSettled;
    }
    // No answer with DTR0 seen at 0 each time: no such bank, if DTR1 held it.
    known.dtr0 = kBankLastLocationAt;
    known.dtr1 = access.Register(kQueryContentDtr1, &why);
    if (!known.dtr1 && why == kUnreadStopped) return PassEnd::kStopped;
    if (known.dtr1 != bank) return PassEnd::kAgain;
    result.presence = BankPresence::kAbsent;
    return PassEnd::kSettled;
  }
  result.presence = BankPresence::kPresent;
  const unsigned last = *head.byte;
  const unsigned swept = std::min(last, kLastSweptLocation);
  result.bytes.assign(last + 1u, Reading<std::uint8_t>());
  result.bytes[kBankLastLocationAt] = *head.byte;
  // Where DTR0 stands as far as the pass knows (none: not known); while
  // `shifted` holds, only if its set of DTR0 held.
  std::optional<std::uint8_t> at = MovedOn(kBankLastLocationAt, 1);
  bool confirmed = false;
  // DTR0 and DTR1 read back: DTR1 held the bank for every location so far,
  // and DTR0 stands where the reads so far leave it and where no start
  // from the old place could.
  const auto confirm = [&]() -> std::optional<PassEnd> {
    known.dtr0 = access.Register(kQueryContentDtr0, &why);
    if (!known.dtr0 && why == kUnreadStopped) return PassEnd::kStopped;
    known.dtr1 = access.Register(kQueryContentDtr1, &why);
    if (!known.dtr1 && why == kUnreadStopped) return PassEnd::kStopped;
    // From the old place DTR0 would stand that far past where it stands
    // from 0, which the sweep's end below kLastMemoryLocation keeps apart.
    if (known.dtr1 != bank || !known.dtr0 || (at && *known.dtr0 != *at)) return PassEnd::kAgain;
    at = known.dtr0;
    confirmed = true;
    return std::nullopt;
  };
  for (unsigned location = kBankLastLocationAt + 1; location <= last; ++location) {
    const auto here = static_cast<std::uint8_t>(location);
    if (location == swept + 1) {
      if (const auto end = confirm()) return *end;
    }
    const char* whyNot = kUnreadNoAnswer;
    bool stopped = false;
    for (unsigned ask = 0; ask < work::kAsks && !result.bytes[location].HasValue(); ++ask) {
      if (at != here && !access.PlaceDtr0(here, &why, /*setFirst=*/true)) {
        at.reset();
        whyNot = why;
        stopped = why == kUnreadStopped;
        break;
      }
      const auto answer = session.Query(access.shortAddress(), kQueryReadMemoryLocation);
      if (!answer) {
        stopped = true;
        break;
      }
      if (answer->outcome == FrameOutcome::kAnswer) {
        result.bytes[location] = answer->answer;
        at = MovedOn(here, 1);
        break;
      }
      whyNot = answer->outcome == FrameOutcome::kCollided ? kUnreadGarbled : kUnreadNoAnswer;
      // The gear moved on if only its answer was lost, not if it missed the
      // frame. Not known, DTR0 is placed again; the first time, while the
      // set of DTR0 may have been lost, it is read back instead: only there
      // can it show whether the set held before a new one covers it.
      at.reset();
      if (shifted) {
        at = access.Register(kQueryContentDtr0, &why);
        if (!at && why == kUnreadStopped) {
          stopped = true;
          break;
        }
        if (!at || !StartHeld(*at, here, *shifted)) return PassEnd::kAgain;
        shifted.reset();
      }
    }
    if (stopped) {
      // Nothing counts before the end's check; after it, what was read does.
      if (!confirmed) return PassEnd::kStopped;
      for (unsigned rest = location; rest <= last; ++rest) {
        result.bytes[rest] = Reading<std::uint8_t>::NotRead(kUnreadStopped);
      }
      known.dtr0.reset();
      return PassEnd::kSettled;
    }
    if (!result.bytes[location].HasValue()) result.bytes[location] = Reading<std::uint8_t>::NotRead(whyNot);
    session.Tell(WorkPhase::kReading, location, last);
  }
  if (!confirmed) {
    if (const auto end = confirm()) return *end;
  }
  // The locations past the end's check moved DTR0 on since.
  known.dtr0 = at;
  return PassEnd::kSettled;
}

// Reads `bank` in up to kAsks passes, the first from what `known` says.
void ReadBankIn(BankAccess& access, std::uint8_t bank, KnownRegisters& known, MemoryBankResult& result) {
  result.bank = bank;
  for (unsigned pass = 0; pass < work::kAsks; ++pass) {
    switch (ReadPass(access, bank, known, /*confirmStart=*/pass > 0, result)) {
      case PassEnd::kSettled: return;
      case PassEnd::kStopped:
        // Nothing of an unconfirmed pass counts.
        known = {};
        result.bytes.clear();
        result.presence = BankPresence::kNotRead;
        result.whyNotRead = kUnreadStopped;
        return;
      case PassEnd::kAgain: break;
    }
  }
  // No pass ended confirmed: nothing of it counts.
  result.bytes.clear();
  result.presence = BankPresence::kNotRead;
  result.whyNotRead = kUnreadNotConfirmed;
}

std::wstring NotReadMessage(const MemoryBankResult& read, std::uint8_t shortAddress) {
  const std::wstring bank = L"memory bank " + Number(read.bank) + L" of the gear at short address " + Number(shortAddress);
  const UnreadFields unread = BankUnread(read);
  if (unread.size() == 1 && unread.front().why == kUnreadNotConfirmed) {
    return bank + L" could not be read for certain: " + WideFromAscii(kUnreadNotConfirmed);
  }
  return bank + L": " + Number(static_cast<unsigned>(unread.size())) + L" not read (" +
         WideFromAscii(unread.front().why) + L")";
}

// For the writer's read-back: from registers not known, and a bank not
// confirmed makes the work unverified.
void ReadBankIn(BankAccess& access, std::uint8_t bank, MemoryBankResult& result) {
  KnownRegisters unknown;
  ReadBankIn(access, bank, unknown, result);
  const UnreadFields unread = BankUnread(result);
  if (unread.size() == 1 && unread.front().why == kUnreadNotConfirmed) {
    access.session().Unverified(NotReadMessage(result, access.shortAddress()));
  }
}

// The frames and bus time of `now` since `before`.
BusTally Since(const BusTally& now, const BusTally& before) {
  BusTally spent;
  spent.frames = now.frames - before.frames;
  spent.answered = now.answered - before.answered;
  spent.collided = now.collided - before.collided;
  spent.compares = now.compares - before.compares;
  for (std::size_t kind = 0; kind < spent.byKind.size(); ++kind) spent.byKind[kind] = now.byKind[kind] - before.byKind[kind];
  spent.waitedMilliseconds = now.waitedMilliseconds - before.waitedMilliseconds;
  spent.gearWaitMilliseconds = now.gearWaitMilliseconds - before.gearWaitMilliseconds;
  return spent;
}

bool AllBytes(std::uint64_t raw, unsigned size, std::uint8_t last) {
  std::uint64_t marker = 0;
  for (unsigned i = 0; i < size; ++i) marker = marker << kBitsPerByte | (i + 1 == size ? last : kMaskByte);
  return raw == marker;
}

}  // namespace

UnreadFields BankUnread(const MemoryBankResult& read) {
  UnreadFields unread;
  if (read.presence == BankPresence::kNotRead) {
    if (!read.whyNotRead.empty()) unread.push_back({"banks." + std::to_string(read.bank), read.whyNotRead});
    return unread;
  }
  for (std::size_t location = 0; location < read.bytes.size(); ++location) {
    NoteUnread(unread, LocationField(read.bank, static_cast<unsigned>(location)), read.bytes[location]);
  }
  return unread;
}

MemoryBanksResult ReadMemoryBanks(const DaliBusAddress& bus, std::uint8_t shortAddress,
                                  std::span<const std::uint8_t> banks, const WorkControl& control) {
  MemoryBanksResult result;
  work::Session session(bus, control, result);
  for (const std::uint8_t bank : banks) {
    if (bank == 0) {
      session.Refuse(L"bank 0 holds who the gear is; read it as the gear's identity");
      return result;
    }
  }
  if (!work::ReachesOneGear(session, shortAddress)) return result;
  BankAccess access(session, shortAddress);
  KnownRegisters known;
  for (const std::uint8_t bank : banks) {
    MemoryBankResult read;
    read.bank = bank;
    if (session.Stopped()) {
      read.whyNotRead = kUnreadStopped;
    } else {
      const BusTally before = result.tally;
      ReadBankIn(access, bank, known, read);
      read.tally = Since(result.tally, before);
    }
    if (session.Stopped()) {
      read.end = result.end;
      read.message = result.message;
      read.status = result.status;
    } else if (!BankUnread(read).empty()) {
      read.end = WorkEnd::kUnverified;
      read.message = NotReadMessage(read, shortAddress);
    }
    result.banks.push_back(std::move(read));
  }
  // Told once the last bank is read: an unverified session sends no more.
  unsigned notInFull = 0;
  const MemoryBankResult* first = nullptr;
  for (const MemoryBankResult& read : result.banks) {
    if (read.end != WorkEnd::kUnverified) continue;
    if (!first) first = &read;
    ++notInFull;
  }
  if (first && !session.Stopped()) {
    session.Unverified(notInFull == 1 ? first->message
                                   : first->message + L"; and " + Number(notInFull - 1) + L" more banks not read in full");
  }
  return result;
}

MemoryBankResult ReadMemoryBank(const DaliBusAddress& bus, std::uint8_t shortAddress, std::uint8_t bank,
                                const WorkControl& control) {
  const MemoryBanksResult all = ReadMemoryBanks(bus, shortAddress, std::span(&bank, 1), control);
  MemoryBankResult result;
  if (!all.banks.empty()) result = all.banks.front();
  result.bank = bank;
  static_cast<WorkReport&>(result) = all;
  return result;
}

std::vector<DecodedField> DecodeMemoryBank(const MemoryBankResult& read) {
  std::vector<DecodedField> decoded;
  const BankLayout* layout = FindMemoryBankLayout(read.bank);
  if (!layout || read.presence != BankPresence::kPresent) return decoded;
  for (const BankField& field : layout->fields) {
    DecodedField out;
    out.field = &field;
    // Why it was not read: a byte of its own the gear was asked for, else
    // its scale byte, else the bank ending before it.
    std::optional<std::string> why;
    bool pastEnd = false;
    std::uint64_t raw = 0;
    std::string text;
    bool plainText = true;
    for (unsigned i = 0; i < field.size; ++i) {
      const Reading<std::uint8_t> byte = read.At(field.offset + i);
      if (!byte.HasValue()) {
        if (field.offset + i >= read.bytes.size()) {
          pastEnd = true;
        } else if (!why) {
          why = byte.why();
        }
        continue;
      }
      raw = raw << kBitsPerByte | byte.value();
      if (field.kind == FieldKind::kText && text.size() == i && byte.value() != kNul) {
        text += static_cast<char>(byte.value());
        plainText = plainText && byte.value() >= kFirstPrintable && byte.value() <= kLastPrintable;
      }
    }
    Reading<std::uint8_t> scale;
    if (field.scaleAt != 0) {
      scale = read.At(field.scaleAt);
      if (!why && !scale.HasValue() && field.scaleAt < read.bytes.size()) why = scale.why() + " (its scale byte)";
      pastEnd = pastEnd || !scale.HasValue();
    }
    if (why || pastEnd) {
      out.reading = Reading<FieldContent>::NotRead(why ? *why : kUnreadPastBankEnd);
      decoded.push_back(out);
      continue;
    }
    FieldContent content;
    if (field.kind == FieldKind::kText) {
      content.state = plainText ? FieldState::kValue : FieldState::kOutOfRange;
      content.text = text;
      out.reading = content;
      decoded.push_back(out);
      continue;
    }
    content.raw = raw;
    // A field holds numbers up to MASK; the markers are checked on its own
    // bytes only, never on the scale byte.
    if (AllBytes(raw, field.size, kMaskByte) && field.mask == MaskMeans::kUnknown) {
      out.reading = Reading<FieldContent>::NotSet();
      decoded.push_back(out);
      continue;
    }
    if (AllBytes(raw, field.size, kMaskByte) && field.mask != MaskMeans::kOutOfRange) {
      content.state = FieldState::kNotImplemented;
    } else if (AllBytes(raw, field.size, kTemporaryMaskLastByte) && field.temporaryMask) {
      content.state = FieldState::kTemporarilyUnavailable;
    } else if (field.kind == FieldKind::kColourTemperature && raw == kColourSetElsewhere) {
      content.state = FieldState::kSetByColourControl;
    } else if (raw > field.maxValid) {
      content.state = FieldState::kOutOfRange;
    } else {
      const int power = field.scaleAt != 0 ? static_cast<std::int8_t>(scale.value()) : 0;
      if (power < kMinScale || power > kMaxScale) {
        content.state = FieldState::kOutOfRange;
      } else {
        content.state = FieldState::kValue;
        content.value = field.kind == FieldKind::kTemperature
                            ? static_cast<double>(raw) + kTemperatureOffset
                            : static_cast<double>(raw) * field.factor * std::pow(10.0, power);
      }
    }
    out.reading = content;
    decoded.push_back(out);
  }
  return decoded;
}

std::wstring DescribeField(const DecodedField& decoded) {
  const BankField& field = *decoded.field;
  std::wstring name = WideFromAscii(field.name) + L": ";
  if (decoded.reading.IsNotRead()) return name + L"not read";
  if (decoded.reading.IsNotSet()) return name + L"value unknown";
  const FieldContent& content = decoded.reading.value();
  switch (content.state) {
    case FieldState::kNotImplemented: return name + L"not implemented";
    case FieldState::kTemporarilyUnavailable: return name + L"temporarily unavailable";
    case FieldState::kSetByColourControl: return name + L"set by the colour control";
    case FieldState::kOutOfRange:
      if (field.kind == FieldKind::kText) return name + L"not plain text";
      return name + L"out of range (raw " + std::to_wstring(content.raw) + L")";
    case FieldState::kValue: break;
  }
  if (field.kind == FieldKind::kText) return name + L"\"" + WideFromAscii(content.text) + L"\"";
  // Whole numbers (a GTIN, a count) in full; the rest to ten figures.
  std::wstring number;
  if (field.kind == FieldKind::kNumber && field.factor == 1 && field.scaleAt == 0) {
    number = std::to_wstring(content.raw);
  } else {
    wchar_t text[64];
    const bool whole = content.value == std::floor(content.value) && std::fabs(content.value) < kExactWholeNumbers;
    std::swprintf(text, sizeof text / sizeof *text, whole ? L"%.0f" : L"%.10g", content.value);
    number = text;
  }
  std::wstring unit;
  // The units are ASCII but for the degree sign, kept in UTF-8.
  const std::string utf8 = field.unit;
  if (utf8 == "°C") {
    unit = L"\u00B0C";
  } else {
    unit = WideFromAscii(utf8);
  }
  return name + number + (unit.empty() ? L"" : L" " + unit);
}

namespace {

// The bytes of a field's value, high byte first (text NUL-filled); none
// when it cannot hold it.
std::optional<std::vector<std::uint8_t>> FieldBytes(const BankField& field, const BankFieldWrite& write) {
  std::vector<std::uint8_t> bytes(field.size, kNul);
  if (field.kind == FieldKind::kText) {
    if (!write.text || write.text->size() > field.size) return std::nullopt;
    for (std::size_t i = 0; i < write.text->size(); ++i) {
      const char c = (*write.text)[i];
      if (c < ' ' || c > '~') return std::nullopt;
      bytes[i] = static_cast<std::uint8_t>(c);
    }
    return bytes;
  }
  // MASK ("unknown") may be written back too.
  std::uint64_t mask = 0;
  for (unsigned i = 0; i < field.size; ++i) mask = mask << kBitsPerByte | kMaskByte;
  if (write.text || (write.raw > field.maxValid && write.raw != mask)) return std::nullopt;
  for (unsigned i = 0; i < field.size; ++i) {
    bytes[i] = static_cast<std::uint8_t>(write.raw >> (kBitsPerByte * (field.size - 1 - i)));
  }
  return bytes;
}

// ENABLE WRITE MEMORY twice, then `bytes` from `location` on with WRITE
// MEMORY LOCATION (DTR1 already the bank), DTR0 moving on with each. A byte
// without an answer is written again once DTR0 is placed at it again (a
// lost answer and a refusal look alike; writing the same byte twice does no
// harm). The bytes the gear answered, none where it answered nothing; none
// in all when the work stopped. `sent`: whether any write went out.
std::optional<std::vector<std::optional<std::uint8_t>>> WriteRow(BankAccess& access, std::uint8_t location,
                                                                 const std::vector<std::uint8_t>& bytes, bool* sent) {
  work::Session& session = access.session();
  const DaliFrame enable =
      MakeCommandFrame(MakeAddressByte(AddressingMode::Short, access.shortAddress()), kCommandEnableWriteMemory);
  const char* why = nullptr;
  if (!session.SendTwice(enable) || !access.PlaceDtr0(location, &why, /*setFirst=*/true)) return std::nullopt;
  std::vector<std::optional<std::uint8_t>> answers(bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto at = static_cast<std::uint8_t>(location + i);
    for (unsigned ask = 0; ask < work::kAsks && !answers[i]; ++ask) {
      if (ask > 0 && !access.PlaceDtr0(at, &why, /*setFirst=*/false) && !access.PlaceDtr0(at, &why, true)) {
        return std::nullopt;
      }
      const auto answer = session.Send(MakeSpecialFrame(kSpecialWriteMemoryLocation, bytes[i]));
      if (!answer) return std::nullopt;
      *sent = true;
      if (answer->outcome == FrameOutcome::kAnswer) answers[i] = answer->answer;
    }
    if (!answers[i] && i + 1 < bytes.size()) {
      // Where the gear stands after the last unanswered write is not known.
      if (!access.PlaceDtr0(static_cast<std::uint8_t>(at + 1), &why, /*setFirst=*/true)) return std::nullopt;
    }
  }
  return answers;
}

}  // namespace

BankWriteResult WriteMemoryBankFields(const DaliBusAddress& bus, std::uint8_t shortAddress, std::uint8_t bank,
                                      const std::vector<BankFieldWrite>& fields, const WorkControl& control) {
  BankWriteResult result;
  work::Session session(bus, control, result);
  const BankLayout* layout = FindMemoryBankLayout(bank);
  struct Planned {
    const BankField* field;
    std::vector<std::uint8_t> bytes;
    std::size_t outcome;
  };
  std::vector<Planned> planned;
  for (const BankFieldWrite& write : fields) {
    result.fields.push_back({write.name, BankWriteOutcome::kInvalid});
    const BankField* field = layout ? FindBankField(*layout, write.name.c_str()) : nullptr;
    if (!field || field->write == FieldWrite::kReadOnly) continue;
    const auto bytes = FieldBytes(*field, write);
    if (!bytes) continue;
    result.fields.back().outcome = BankWriteOutcome::kNotConfirmed;
    planned.push_back({field, *bytes, result.fields.size() - 1});
  }
  if (planned.empty()) return result;
  if (!work::ReachesOneGear(session, shortAddress)) return result;
  BankAccess access(session, shortAddress);
  const char* why = nullptr;
  if (!access.PlaceDtr1(bank, &why)) {
    if (!session.Stopped()) session.Unverified(L"DTR1 of the gear at short address " + Number(shortAddress) +
                                               L" could not be set to bank " + Number(bank) + L"; nothing written");
    return result;
  }
  // Unlock: the lock byte must answer 0x55 back.
  bool anySent = false;
  const auto unlocking = WriteRow(access, kBankLockByteAt, {kLockByteUnlocked}, &anySent);
  if (session.Stopped() || !unlocking) return result;
  const std::optional<std::uint8_t> unlocked = (*unlocking)[0];
  if (unlocked != kLockByteUnlocked) {
    for (const Planned& p : planned) result.fields[p.outcome].outcome = BankWriteOutcome::kRefused;
  } else {
    unsigned done = 0;
    unsigned total = 0;
    for (const Planned& p : planned) total += static_cast<unsigned>(p.bytes.size());
    for (const Planned& p : planned) {
      const auto answers = WriteRow(access, p.field->offset, p.bytes, &anySent);
      if (!answers) break;
      // A field of which no byte came back as written was refused.
      bool any = false;
      for (std::size_t i = 0; i < p.bytes.size(); ++i) any = any || (*answers)[i] == p.bytes[i];
      if (!any) result.fields[p.outcome].outcome = BankWriteOutcome::kRefused;
      done += static_cast<unsigned>(p.bytes.size());
      session.Tell(WorkPhase::kConfiguring, done, total);
    }
  }
  // Lock again whatever happened, once anything went out.
  if (anySent) session.Finish();
  if (anySent) WriteRow(access, kBankLockByteAt, {kLockByteLocked}, &anySent);
  // Read back: the fields and the lock byte count only as read.
  MemoryBankResult back;
  ReadBankIn(access, bank, back);
  const auto locked = [](std::uint8_t lockByte) { return lockByte == kLockByteLocked; };
  if (back.presence == BankPresence::kPresent) {
    result.relocked = back.LockByte().Map(locked);
  } else if (!back.whyNotRead.empty()) {
    result.relocked = Reading<bool>::NotRead(back.whyNotRead);
  }
  const auto seenLocked = [&] { return result.relocked.HasValue() && result.relocked.value(); };
  // A bank left open takes any later write: lock it again until the lock
  // byte reads back locked.
  for (unsigned again = 0; again < work::kAsks && anySent && !seenLocked() && !session.Failed(); ++again) {
    const char* why = nullptr;
    WriteRow(access, kBankLockByteAt, {kLockByteLocked}, &anySent);
    if (!access.PlaceDtr1(bank, &why) || !access.PlaceDtr0(kBankLockByteAt, &why, /*setFirst=*/true)) continue;
    const BankAccess::Location lock = access.Read(kBankLockByteAt, work::kAsks);
    if (lock.byte) result.relocked = locked(*lock.byte);
  }
  for (const Planned& p : planned) {
    BankWriteOutcome& outcome = result.fields[p.outcome].outcome;
    if (outcome == BankWriteOutcome::kInvalid) continue;
    bool same = back.presence == BankPresence::kPresent;
    for (unsigned i = 0; i < p.bytes.size() && same; ++i) {
      const Reading<std::uint8_t> byte = back.At(p.field->offset + i);
      same = byte.HasValue() && byte.value() == p.bytes[i];
    }
    // Nothing of a field is sent unless the gear took the unlock.
    if (same && unlocked == kLockByteUnlocked) {
      outcome = BankWriteOutcome::kWritten;
    } else if (outcome != BankWriteOutcome::kRefused) {
      outcome = BankWriteOutcome::kNotConfirmed;
    }
  }
  if (result.end == WorkEnd::kDone && anySent && !seenLocked()) {
    session.Unverified(L"the lock byte of memory bank " + Number(bank) + L" of the gear at short address " +
                       Number(shortAddress) + L" could not be confirmed locked again");
  }
  if (result.end == WorkEnd::kDone) {
    for (const BankFieldWriteOutcome& field : result.fields) {
      if (field.outcome == BankWriteOutcome::kNotConfirmed) {
        session.Unverified(L"the field \"" + WideFromAscii(field.name) + L"\" of memory bank " + Number(bank) +
                           L" could not be confirmed written");
        break;
      }
    }
  }
  return result;
}

}  // namespace quendal
