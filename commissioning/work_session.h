// Inside the commissioning work (not part of its interface): one session of
// frames on one bus, which counts them, checks for cancellation between
// them, and keeps the first failure; and the search by random address.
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
  // The frames SetSearchAddress(address) would send now (0 to 3).
  unsigned SearchAddressFrames(std::uint32_t address) const;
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

// Finds gear one by one in the order of their random addresses. The bounds
// carry from one gear to the next: every gear still searched for lies above
// the last one found, and the expected gap between neighbours, learnt from
// the gaps so far, gives the chances of a COMPARE's answers at each point.
//
// A COMPARE answers three ways: NO, a clean YES (one gear at or below the
// point) and a collided one (several). The search keeps what each told: a
// clean YES above the gear found means nothing lies between the two, so the
// next search starts above it; a collided YES above the gear found means
// another gear lies between the two, so the next search starts with that
// bound instead of reaching up (and hears it once more should it come down
// to it). A bus may read the alike YES answers of several gear as one clean
// byte: when a gear turns up where clean answers let the search pass over,
// clean YES answers count as "one or more" for the rest of the search, and
// a clean and a collided YES that contradict each other count for nothing.
// Either way a misled search settles where no gear answers, which the
// caller sees and restarts from (Restart), as after a lost YES: the answers
// steer the search, they never make it skip a gear for good.
//
// Where to compare is chosen for information per frame, not per COMPARE:
// a COMPARE costs one frame plus one for each search address byte (H, M, L)
// that differs from what the gear hold already. Candidates are the points
// below which the lowest gear lies with a chance of 0.2 to 0.8 (the even
// split among them), and for each of those and each set of bytes to keep,
// the nearest point on either side that keeps them. Each candidate's
// expected information (the entropy of its answers' chances) is divided by
// its frames, and the best wins (ties, within a tolerance that hides the
// last bits of floating point: fewer frames, then the lower point), so the
// choice is the same on every machine. A point that keeps the high and middle
// bytes costs two frames instead of four, so an uneven split there (30:70,
// 0.88 bit for 2 frames) beats an even one elsewhere (1 bit for 3 or 4).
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
  // How many gear lie between the low end and a point where a COMPARE said
  // YES: at least one, exactly one, at least two.
  enum class Count { kSome, kOne, kSeveral };
  struct Chances {
    double none = 0.0;
    double one = 0.0;
    double several = 0.0;
  };
  Chances ChancesAt(std::uint32_t low, std::optional<std::uint32_t> bound, Count count, std::uint32_t point) const;
  double InformationAt(std::uint32_t low, std::optional<std::uint32_t> bound, Count count,
                       std::uint32_t point) const;
  // The point to compare at next: the lowest gear is at or above `low`,
  // and at or below `bound` when known; the point lies below `bound` (up to
  // the top of the range without one).
  std::uint32_t Choose(std::uint32_t low, std::optional<std::uint32_t> bound, Count count) const;
  double ExpectedGap(std::uint32_t low) const;

  Session& session_;
  std::uint64_t low_ = 0;  // no gear left below
  std::uint32_t start_ = 0;
  unsigned found_ = 0;
  std::optional<std::uint32_t> yesAt_;
  // A collided YES above the last gear found: another gear lies at or
  // below it.
  std::optional<std::uint32_t> carried_;
  // The stretches passed over on the strength of a clean YES.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> passedOver_;
  // Whether a clean YES is taken to mean one gear.
  bool trustClean_ = true;
  // The points where COMPARE said NO in the last search; after a restart,
  // those between its bounds, one of which may have been a lost YES.
  std::vector<std::uint32_t> noPoints_;
  std::vector<std::uint32_t> suspects_;
};

}  // namespace quendal::work
