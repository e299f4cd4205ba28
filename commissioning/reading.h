// A value asked of a gear is one of three things: read (its value), read as
// "not set" (a MASK among the values: in no scene, no colour stored), or not
// read: no answer came after the retries, or the answer failed its
// confirmation. Read results keep the value as an optional (none: not read)
// and name each value they could not read here, with why, so that nothing
// downstream takes a lost answer for "not set". A write request's "leave
// alone" is another notion again and never comes from a value not read.
#pragma once

#include <string>
#include <vector>

namespace quendal {

struct Unread {
  // As the installation file names the field: "settings.maxLevel",
  // "scenes.3", "colour.powerOn", "colour.scenes.3", "identity", "groups".
  std::string field;
  std::string why;  // "no answer", "the answers were garbled", ...
  friend bool operator==(const Unread&, const Unread&) = default;
};
using UnreadFields = std::vector<Unread>;

// Why a value was not read, in words.
inline constexpr const char* kUnreadNoAnswer = "no answer";
inline constexpr const char* kUnreadGarbled = "the answers were garbled";
inline constexpr const char* kUnreadNotConfirmed = "the register it depends on could not be confirmed";
inline constexpr const char* kUnreadStopped = "the work stopped first";

// Whether `fields` names `field`.
inline bool IsUnread(const UnreadFields& fields, const std::string& field) {
  for (const Unread& one : fields) {
    if (one.field == field) return true;
  }
  return false;
}

}  // namespace quendal
