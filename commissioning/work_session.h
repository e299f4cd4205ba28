// Inside the commissioning work (not part of its interface): one session of
// frames on one bus, which counts them, checks for cancellation between
// them, and keeps the first failure; and the search by random address on the bus.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commissioning.h"
#include "commissioning_frames.h"
#include "reading.h"
#include "search_strategy.h"

namespace quendal::work {

// RANDOMISE takes the gear up to this long, in milliseconds.
inline constexpr unsigned kRandomiseTime = 100;

class Session {
 public:
  Session(const DaliBusAddress& bus, const WorkControl& control, WorkReport& report);

  // One frame, or a send-twice pair; none when the work has stopped
  // (cancelled, or an earlier transfer failed). A failed transfer stops the
  // work and is kept in the report.
  std::optional<FrameResult> Send(DaliFrame frame);
  std::optional<FrameResult> SendTwice(DaliFrame frame);
  // The frame that finishes a step whose first frame went out: sent even
  // when a cancel came in between (not after a failure), so the gear's
  // state and the report do not part (a gear programmed is also verified
  // and counted).
  std::optional<FrameResult> SendToFinish(DaliFrame frame);
  std::optional<FrameResult> Query(unsigned shortAddress, std::uint8_t opcode);
  // A query or a special command that expects an answer, asked again (up to
  // kAsks in all) while no answer comes, since an answer can be lost on the
  // bus. `finishing`: sent as SendToFinish sends.
  std::optional<FrameResult> Ask(DaliFrame frame, bool finishing = false);
  // Stops the work (kUnverified, with a message) once this many frames went
  // out; 0: no limit. Frames that finish a step are still sent.
  void LimitFrames(unsigned frames) { frameLimit_ = frames; }
  // A pause in small steps, so a cancel is seen; false once stopped.
  bool Wait(unsigned milliseconds);
  // From now on every frame goes out despite a cancel or the frame limit
  // (not after a failure): for the check that must follow frames already
  // sent, so the result can say what the gear hold.
  void Finish() { finishing_ = true; }

  bool Stopped() const { return report_.end != WorkEnd::kDone; }
  bool Cancelled() const { return report_.end == WorkEnd::kCancelled; }
  bool Failed() const { return report_.end == WorkEnd::kLinkFailed; }
  void Refuse(std::wstring message);
  void Unverified(std::wstring message);
  void Tell(WorkPhase phase, unsigned done, unsigned total,
            std::optional<AddressedGear> addressed = std::nullopt) const;

  // The search address, sending only the bytes that differ from what the
  // gear hold already; forget it when the gear may have another.
  bool SetSearchAddress(std::uint32_t address);
  void ForgetSearchAddress() { searchBytes_ = {}; }
  // The search address the gear hold as far as the session knows: a byte
  // not sent since the last ForgetSearchAddress is none.
  const std::array<std::optional<std::uint8_t>, kSearchAddressBytes>& SearchBytes() const { return searchBytes_; }
  // COMPARE at `address`: YES (any answer, collided ones too), NO, or none
  // when stopped; `collided` tells whether answers collided.
  std::optional<bool> Compare(std::uint32_t address, bool* collided = nullptr);

  // INITIALISE with `argument`, then RANDOMISE, then the wait for it.
  bool InitialiseAndRandomise(std::uint8_t argument);
  // TERMINATE, also after a cancel or a failure, so no gear stays in its
  // initialisation state: the last frame of any work that used special commands.
  void Terminate();

  const DaliBusAddress& Bus() const { return bus_; }
  BusTally& Tally() { return report_.tally; }

 private:
  bool CheckCancel();
  bool WithinLimit();
  std::optional<FrameResult> Judge(const FrameResult& result);

  DaliBusAddress bus_;
  const WorkControl& control_;
  WorkReport& report_;
  std::array<std::optional<std::uint8_t>, kSearchAddressBytes> searchBytes_{};
  unsigned frameLimit_ = 0;
  bool finishing_ = false;
};

// A query whose answer may have been lost is asked this many times in all.
inline constexpr unsigned kAsks = 3;

// Whether gear answer QUERY CONTROL GEAR PRESENT at a short address in a
// scan. A lost or garbled answer is asked again before a gear is left out
// or taken for several; none when the work stopped.
enum class Presence { kNone, kOne, kSeveral };
std::optional<Presence> AskPresence(Session& session, unsigned shortAddress);

// The byte of a clean answer; none for no answer, a garbled one, or a stop.
std::optional<std::uint8_t> CleanAnswer(const std::optional<FrameResult>& result);
// Refuses (in the session's result) a short address out of range, or one
// where no gear or several answer; true when the work may go on, false
// also once it stopped.
bool ReachesOneGear(Session& session, std::uint8_t shortAddress);

// What one of the asks below gave as a reading: its value, or not read
// with `why` (no answer where none was told).
template <class T>
Reading<T> ReadingOf(std::optional<T> value, const char* why) {
  if (value) return Reading<T>(std::move(*value));
  return Reading<T>::NotRead(why ? why : kUnreadNoAnswer);
}

// A query asked again while its answer is lost or garbled: the clean
// answer, or none with why in `why`.
std::optional<std::uint8_t> AskClean(Session& session, DaliFrame frame, const char** why);
// The gear's groups (both bytes clean), or none with why.
std::optional<std::uint16_t> ReadGroups(Session& session, std::uint8_t shortAddress, const char** why);
std::optional<std::uint16_t> ReadGroups(Session& session, std::uint8_t shortAddress);
// The device types of the gear a frame's address byte reaches: one, or
// several listed by QUERY NEXT DEVICE TYPE. Each QUERY NEXT moves the
// gear's place in its list, so a list with an answer lost is asked again
// from its start; none (with why) when no whole list came.
std::optional<std::vector<std::uint8_t>> ReadDeviceTypes(Session& session, DaliAddressByte address, const char** why);
std::vector<std::uint8_t> ReadDeviceTypes(Session& session, DaliAddressByte address);

// The search by random address on the bus: RandomAddressStrategy
// (search_strategy.h) chooses each COMPARE and reads its answers; this
// sends them, sets the search address of each gear found, and stops with
// the session.
class RandomAddressSearch {
 public:
  explicit RandomAddressSearch(Session& session);
  struct Found {
    std::uint32_t randomAddress = 0;
    bool collided = false;  // several gear answered at exactly this address
  };
  // The lowest random address among the gear still in the search, or none
  // when no gear is left (or the work stopped). It is left as the search
  // address, so the caller can program and withdraw the gear.
  std::optional<Found> Next();
  // Starts again from `from` (no gear is left below it): an answer did not
  // fit, so a gear was passed over below the bound. `yesAt`: a point where a
  // COMPARE said YES, so some gear lies at or below it.
  void Restart(std::uint32_t from, std::optional<std::uint32_t> yesAt = std::nullopt);

 private:
  Session& session_;
  RandomAddressStrategy strategy_;
};

}  // namespace quendal::work
