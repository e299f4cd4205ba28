// What asking a gear for a value gave, and what a write asks for.
//
// A value asked of a gear is one of three things: read (its value), read as
// "not set" (a MASK among the values: in no scene, no colour stored, "value
// unknown" in a bank), or not read: no answer came after the retries, or the
// answer failed its confirmation; the reading says why. `Reading<T>` keeps
// the three apart from the bus to the file and the front ends, so nothing
// downstream can take a lost answer for "not set" or for a value.
//
// A write request is another notion: `Wanted<T>` is "leave it alone", "set
// it to this" or "set it to not set". It never comes from a reading by
// itself: `WantedFrom` turns a reading into a request only where it was read,
// so a value that was not read is never written on a guess.
//
// Both are plain values: copy them freely, across threads too.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quendal {

// Why a value was not read, in words.
inline constexpr const char* kUnreadNoAnswer = "no answer";
inline constexpr const char* kUnreadGarbled = "the answers were garbled";
inline constexpr const char* kUnreadNotConfirmed = "the register it depends on could not be confirmed";
inline constexpr const char* kUnreadStopped = "the work stopped first";
// A reading nobody has made yet (a default-made one).
inline constexpr const char* kUnreadNotAsked = "not asked";

template <class T>
class Reading {
 public:
  enum class State { kValue, kNotSet, kNotRead };
  using ValueType = T;

  // Not read: not asked yet.
  Reading() = default;
  // Read: `value`. Implicit, so a value read is written as itself.
  Reading(T value) : state_(State::kValue), value_(std::move(value)), why_() {}  // NOLINT(google-explicit-constructor)

  static Reading NotSet() {
    Reading reading;
    reading.state_ = State::kNotSet;
    reading.why_.clear();
    return reading;
  }
  // `why` in words: one of the kUnread... texts, or the gear's own reason.
  static Reading NotRead(std::string why) {
    Reading reading;
    reading.why_ = why.empty() ? kUnreadNoAnswer : std::move(why);
    return reading;
  }
  // Read as `value`, or as "not set" where the gear answered `notSet` (MASK).
  static Reading ValueOrNotSet(T value, const T& notSet) {
    return value == notSet ? NotSet() : Reading(std::move(value));
  }

  State state() const { return state_; }
  bool HasValue() const { return state_ == State::kValue; }
  bool IsNotSet() const { return state_ == State::kNotSet; }
  // Read at all: a value or "not set".
  bool IsRead() const { return state_ != State::kNotRead; }
  bool IsNotRead() const { return state_ == State::kNotRead; }
  // Not read because nobody asked: a default-made reading (in a file: a
  // field the file does not hold).
  bool NotAsked() const { return IsNotRead() && why_ == kUnreadNotAsked; }

  // The value read; only where HasValue().
  const T& value() const {
    assert(HasValue());
    return *value_;
  }
  // The value read, or none (not set, or not read).
  const std::optional<T>& Known() const { return value_; }
  // Why it was not read; "" where it was.
  const std::string& why() const { return why_; }

  // The same reading with its value turned by `f`.
  template <class F>
  auto Map(F&& f) const -> Reading<decltype(f(std::declval<const T&>()))> {
    using U = decltype(f(std::declval<const T&>()));
    if (HasValue()) return Reading<U>(f(*value_));
    if (IsNotSet()) return Reading<U>::NotSet();
    return Reading<U>::NotRead(why_);
  }

  friend bool operator==(const Reading&, const Reading&) = default;

 private:
  State state_ = State::kNotRead;
  std::optional<T> value_;
  std::string why_ = kUnreadNotAsked;
};

template <class T>
class Wanted {
 public:
  enum class State { kLeave, kValue, kNotSet };

  // Leave it as it is.
  Wanted() = default;
  // Set it to `value`. Implicit, so a request reads as its value.
  Wanted(T value) : state_(State::kValue), value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)

  static Wanted Leave() { return {}; }
  static Wanted NotSet() {
    Wanted wanted;
    wanted.state_ = State::kNotSet;
    return wanted;
  }

  State state() const { return state_; }
  bool Leaves() const { return state_ == State::kLeave; }
  bool HasValue() const { return state_ == State::kValue; }
  bool IsNotSet() const { return state_ == State::kNotSet; }
  // Asks for something: a value or "not set".
  bool Asks() const { return state_ != State::kLeave; }
  // The value asked for; only where HasValue().
  const T& value() const {
    assert(HasValue());
    return *value_;
  }
  // Whether `reading` holds exactly what this asks for (a reading not read
  // holds nothing known).
  bool HeldBy(const Reading<T>& reading) const {
    if (HasValue()) return reading.HasValue() && reading.value() == *value_;
    if (IsNotSet()) return reading.IsNotSet();
    return false;
  }

  friend bool operator==(const Wanted&, const Wanted&) = default;

 private:
  State state_ = State::kLeave;
  std::optional<T> value_;
};

// The request that sets a gear to what `reading` holds: its value, "not
// set", or leave it alone where it was not read.
template <class T>
Wanted<T> WantedFrom(const Reading<T>& reading) {
  if (reading.HasValue()) return Wanted<T>(reading.value());
  if (reading.IsNotSet()) return Wanted<T>::NotSet();
  return Wanted<T>::Leave();
}

struct Unread {
  // As the installation file names the field: "settings.maxLevel",
  // "scenes.3", "colour.powerOn", "colour.scenes.3", "identity", "groups".
  std::string field;
  std::string why;  // "no answer", "the answers were garbled", ...
  friend bool operator==(const Unread&, const Unread&) = default;
};
using UnreadFields = std::vector<Unread>;

// Whether `fields` names `field`.
inline bool IsUnread(const UnreadFields& fields, const std::string& field) {
  for (const Unread& one : fields) {
    if (one.field == field) return true;
  }
  return false;
}

// `field`'s entry in `unread` when `reading` was not read.
template <class T>
void NoteUnread(UnreadFields& unread, const std::string& field, const Reading<T>& reading) {
  if (reading.IsNotRead()) unread.push_back({field, reading.why()});
}

}  // namespace quendal
