// What a scripted bridge does after a report is written to it: shared by
// the scripted HID devices of the Windows backend's tests (fake_hid.h) and
// the scripted hidraw devices of the Linux backend's (fake_hidapi.h).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace brenlink::testing {

using Bytes = std::vector<std::uint8_t>;

struct Answer {
  enum class Kind {
    kReply,    // `report` comes back at once (the bridge's bytes)
    kSilence,  // nothing comes: a read never completes
    kLate,     // `report` comes, but only once the read waiting for it has given up
    kVanish,   // the device leaves while the read waits
  };
  Kind kind = Kind::kReply;
  Bytes report;
};
inline Answer Reply(Bytes report) { return {Answer::Kind::kReply, std::move(report)}; }
inline Answer Silence() { return {Answer::Kind::kSilence, {}}; }
inline Answer Late(Bytes report) { return {Answer::Kind::kLate, std::move(report)}; }
inline Answer Vanish() { return {Answer::Kind::kVanish, {}}; }

}  // namespace brenlink::testing
