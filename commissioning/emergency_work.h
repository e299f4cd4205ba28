// Inside the emergency work (not part of its interface): the device type 1
// frames of one session, shared by the reads, the schedule and the test run.
#pragma once

#include <cstdint>
#include <optional>

#include "emergency.h"
#include "work_session.h"

namespace quendal::work {

// A device type 1 frame to one gear: ENABLE DEVICE TYPE 1, then the frame.
// None when the work stopped.
std::optional<FrameResult> SendEmergency(Session& session, std::uint8_t shortAddress, std::uint8_t opcode);

// A device type 1 query asked again (the enable before each ask) while its
// answer is lost or garbled: the clean answer, or none with why in `why`
// (kUnreadStopped when the work stopped).
std::optional<std::uint8_t> AskEmergency(Session& session, std::uint8_t shortAddress, std::uint8_t opcode,
                                         const char** why);

// The two ways a gear may want a device type 1 command twice: the enable
// once and the command twice back to back, or the enable before each half.
// Gear differ; where a read-back can tell, the other form goes out when
// the first was not taken.
enum class EmergencyPairForm { kEnableOnce, kEnableBeforeEach };
EmergencyPairForm OtherForm(EmergencyPairForm form);
// `address`: an address byte with the selector bit. False when the work stopped.
bool SendEmergencyTwice(Session& session, DaliAddressByte address, std::uint8_t opcode, EmergencyPairForm form);

// DTR0 = value, read back with QUERY CONTENT DTR0 (sent again while the
// read-back does not show it, up to kAsks times). True when confirmed;
// false with why (kUnreadNotConfirmed, kUnreadStopped...).
bool SetConfirmedDtr0(Session& session, std::uint8_t shortAddress, std::uint8_t value, const char** why);

// One byte of QUERY TEST TIMING: DTR0 = `selector` confirmed, then the
// query. None with why when not read.
std::optional<std::uint8_t> ReadTestTiming(Session& session, std::uint8_t shortAddress, std::uint8_t selector,
                                           const char** why);

// The address byte of a short address, selector bit set.
DaliAddressByte ShortAddressByte(std::uint8_t shortAddress);

}  // namespace quendal::work
