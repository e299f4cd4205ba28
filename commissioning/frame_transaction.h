// DALI frame transactions for commissioning: one forward frame written into
// the interface chip, the transfer waited out, and its outcome told apart.
//
// The console's SendQuery folds "no answer" and "answers collided" into one
// status; commissioning must not, since several gear answering YES to
// COMPARE is a YES. The transactions here are the commissioning work's own;
// the console's transactions in chip.h stay as they are.
//
// Thread: every function blocks until its transfer is over. They may run on
// a worker thread, but no two transactions (nor the console's) may use the
// same chip at once; transactions with different chips of one bridge may
// run on different threads, as every report exchange takes the bridge's
// turn (i2c.h).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "bridge_library.h"
#include "dali.h"
#include "link_status.h"

namespace quendal {

// One DALI bus: the interface chip, in 8-bit write form, on a bridge.
struct DaliBusAddress {
  BridgeHandle bridge = nullptr;
  std::uint8_t chip = 0;
};

enum class FrameOutcome {
  kAnswer,          // exactly one backward frame came; `answer` holds it
  kNoAnswer,        // the answer window closed without a backward frame (DALI "NO")
  kCollided,        // backward frames collided (the chip's framing error): more than one gear answered
  kTransferFailed,  // the frame did not reach the bus or its end was not seen; `status` says why
};

struct FrameResult {
  FrameOutcome outcome = FrameOutcome::kNoAnswer;
  std::uint8_t answer = 0;      // valid for kAnswer only
  LinkStatus status = kLinkOk;  // for kTransferFailed: the failing I2C step's status
  // YES to a yes/no query: any answer at all, a collision included.
  bool Yes() const { return outcome == FrameOutcome::kAnswer || outcome == FrameOutcome::kCollided; }
};

// What a forward frame does, for the figures of a piece of work. Queries are
// the frames that ask a gear something (QUERY SHORT ADDRESS among them) other
// than COMPARE and VERIFY SHORT ADDRESS; everything else (INITIALISE,
// RANDOMISE, TERMINATE, DTR0, configuration and level commands) is kOther.
enum class FrameKind : unsigned {
  kCompare,
  kSearchAddressH,
  kSearchAddressM,
  kSearchAddressL,
  kProgramShortAddress,
  kVerifyShortAddress,
  kWithdraw,
  kQuery,
  kOther,
};
inline constexpr std::size_t kFrameKinds = static_cast<std::size_t>(FrameKind::kOther) + 1;
FrameKind KindOfFrame(DaliFrame frame);

// Figures of a piece of work, counted by the transactions.
struct BusTally {
  unsigned frames = 0;    // forward frames that reached the bus
  unsigned answered = 0;  // of those, with one clean backward frame
  unsigned collided = 0;  // of those, with collided backward frames
  unsigned compares = 0;  // COMPARE frames among them
  // The frames by what they do (a send-twice pair counts as two).
  std::array<unsigned, kFrameKinds> byKind{};
  unsigned Of(FrameKind kind) const { return byKind[static_cast<std::size_t>(kind)]; }
  // Time spent waiting for the bus, summed from the pauses asked for; on the
  // virtual clock this is the bus time itself.
  unsigned long long waitedMilliseconds = 0;
  // Of that, the waits the gear themselves ask for, not spent on frames
  // (RANDOMISE's time, an identification's duration).
  unsigned long long gearWaitMilliseconds = 0;
};

// The timing of the waits, in milliseconds. The first status poll comes just
// before the shortest transfer (a forward frame of 16.6 ms and an answer
// window of 12.4 ms) can be over; later polls follow at 1 ms, within the
// settling time the bus keeps between frames anyway, so the next frame is
// written before the bus could take it and no bus time is lost.
inline constexpr unsigned kFirstTransferPoll = 28;
inline constexpr unsigned kTransferPollInterval = 1;
// Longer than any transfer, a waiting frame's and the settling time
// included: a chip that shows no end by then is stuck.
inline constexpr unsigned kTransferTimeLimit = 500;
// What one status poll costs on the link besides its pause: one report
// exchange, a full-speed USB report and its reply of about 1 ms each.
// Counted towards kTransferTimeLimit, so a stuck chip fails after the limit
// in time, not in pauses alone.
inline constexpr unsigned kStatusReadTime = 2;

// Sends one frame and waits until its transfer is over. Writes into the
// chip's frame register, selects the status register and polls it, reading
// the answer register in the same read (three exchanges on the link for a
// frame whose end the first poll sees). Counts the frame in `tally`
// (may be null). A frame whose transfer failed is not counted.
FrameResult SendFrame(const DaliBusAddress& bus, DaliFrame frame, BusTally* tally = nullptr);

// Sends a frame twice in a row, as configuration commands, INITIALISE and
// RANDOMISE need to be accepted: the second frame is written while the first
// is on the bus, so the chip sends it right after, with no other frame
// between and well within the 100 ms the gear allow. Gives the outcome of
// the second frame, or the first failure.
FrameResult SendFrameTwice(const DaliBusAddress& bus, DaliFrame frame, BusTally* tally = nullptr);

// Given as `status` with kTransferFailed when the chip's status never showed
// the end of the transfer within kTransferTimeLimit (every I2C step worked).
inline constexpr LinkStatus kLinkTransferNeverEnded = 0x200;

// What went wrong, in words: "no answer came", "several gear answered at
// once", "the interface chip never ended the transfer", or the I2C step's
// failure. Empty for an answer.
std::wstring DescribeFrameResult(const FrameResult& result);

}  // namespace quendal
