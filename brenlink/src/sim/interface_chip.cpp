/*
 * Plays one chip and its bus as a state machine with no timer of its own. Write takes in a frame,
 * which is started if the bus is idle and waits in the buffer if not. Calls that need the present
 * state hand their time to AdvanceTo, which works through the events due by then: the gear receive
 * the frame, their answers are weighed, and Complete records the outcome and starts a waiting
 * frame. Read and Status report from that shared state. Faults draw from one seeded sequence, so
 * the order of the draws decides what a run does.
 */
#include "interface_chip.h"

#include <algorithm>
#include <utility>

namespace brenlink {

namespace {
// The chip's address goes above the gear's place when seeding.
inline constexpr unsigned kSeedChipShift = 32;
}  // namespace

// The state steps by a fixed odd constant and the mixing works on a copy, so the sequence depends
// only on the seed and the number of draws before. The sums and products are meant to wrap at 64
// bits.
std::uint64_t SeededDraws::Next() {
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

InterfaceChip::InterfaceChip(std::uint8_t address, std::vector<ControlGear> gear, Trace* trace, std::string name,
                             ChipFaults faults)
    : address_(address),
      gear_(std::move(gear)),
      trace_(trace),
      name_(std::move(name)),
      faults_(faults),
      draws_(faults.seed) {
  // Chip 0x20 and place 3 mix in 0x2000000003, so gear at different places or on chips with
  // different addresses get different values. The address is widened before the shift, which would
  // not fit a narrower type.
  for (std::size_t place = 0; place < gear_.size(); ++place) {
    gear_[place].MixIntoSeed(std::uint64_t{address_} << kSeedChipShift | place);
  }
}

bool InterfaceChip::Acknowledges() const {
  // With a limit of 3 the chip goes quiet once the third frame is counted (3 < 3 is false); that
  // frame itself is still taken. A limit of 0 is quiet from the start. Write does not ask this
  // itself.
  return !faults_.stopsAcknowledgingAfterFrames || framesTaken_ < *faults_.stopsAcknowledgingAfterFrames;
}

void InterfaceChip::Note(Microseconds at, const std::string& text) {
  if (trace_ && trace_->On()) trace_->Line(at, name_ + ": " + text);
}

// The result counts the register byte too: 3 for a whole frame, 1 when only the register was
// acknowledged, 0 for an unknown register, which leaves the earlier selection as it was.
unsigned InterfaceChip::Write(const std::uint8_t* bytes, unsigned count, Microseconds now) {
  if (count == 0) return 0;
  const std::uint8_t reg = bytes[0];
  if (reg >= kChipRegisterCount) return 0;
  selected_ = reg;
  const unsigned data = count - 1;
  if (data == 0) return 1;
  // The status register takes no data.
  if (reg == kChipStatusRegister) return 1;
  // Must come before the check for a waiting frame: a transfer that is over by now moves that
  // frame onto the bus and so frees the buffer.
  AdvanceTo(now);
  if (active_ && waiting_) {
    Note(now, "frame " + HexBytes(bytes + 1, data < kFrameBytes ? data : kFrameBytes) +
                  " refused: another frame already waits for the bus");
    return 1;
  }
  // A frame is its two bytes; a byte more is not acknowledged, a byte less
  // is no frame.
  if (data < kFrameBytes) return 1 + data;
  TakeFrame({bytes[1], bytes[2]}, now);
  return 1 + kFrameBytes;
}

// Relies on Write having refused the frame if another already waits; otherwise the waiting one
// would be overwritten here.
void InterfaceChip::TakeFrame(Frame frame, Microseconds now) {
  ++framesTaken_;
  if (!Acknowledges()) {
    Note(now, "fault: takes no more after " + std::to_string(framesTaken_) + " frame(s); acknowledges nothing from now on");
  }
  // The frame has been counted but active_ stays false, so no gear receives it and no transfer
  // ever ends.
  if (faults_.busyForever) {
    const std::uint8_t bytes[] = {frame.address, frame.data};
    Note(now, "fault: frame " + HexBytes(bytes, kFrameBytes) + " lost: the chip is stuck busy");
    return;
  }
  if (!active_) return Start(frame, now);
  waiting_ = frame;
  const std::uint8_t bytes[] = {frame.address, frame.data};
  Note(now, "frame " + HexBytes(bytes, kFrameBytes) + " waits for the bus");
}

void InterfaceChip::Read(std::uint8_t* bytes, unsigned count, Microseconds now) {
  AdvanceTo(now);
  // The selection moves on after each byte. Three bytes from register 0 after a fresh answer give
  // 0x03, the answer, then 0x02, because fetching the answer cleared the ready flag in between.
  for (unsigned i = 0; i < count; ++i) {
    if (selected_ == kChipStatusRegister) {
      bytes[i] = Status(now);
    } else {
      bytes[i] = answerRegister_;
      answerReady_ = false;
    }
    selected_ = static_cast<std::uint8_t>((selected_ + 1) % kChipRegisterCount);
  }
}

std::uint8_t InterfaceChip::Status(Microseconds now) {
  // Comes before any look at the transfer, so the stuck chip gives 0x40 whatever its other state.
  if (faults_.busyForever) return kChipForward;
  AdvanceTo(now);
  if (active_) {
    std::uint8_t status = phase_ == Phase::kForward ? kChipForward
                          : phase_ == Phase::kListening ? kChipListening
                                                        : kChipReceiving;
    // Adds to the phase bit: a waiting frame during the forward frame reads 0x60.
    if (waiting_) status |= kChipFrameWaiting;
    return status;
  }
  switch (outcome_) {
    case Outcome::kNone: return 0;
    case Outcome::kAnswer: return kChipTransferOver | (answerReady_ ? kChipAnswerReady : 0);
    case Outcome::kNoAnswer: return kChipTransferOver | kChipNoAnswer;
    case Outcome::kFramingError: return kChipTransferOver | kChipNoAnswer | kChipFramingError;
  }
  return 0;
}

void InterfaceChip::Start(Frame frame, Microseconds at) {
  active_ = true;
  phase_ = Phase::kForward;
  frame_ = frame;
  // A frame that comes during the settling time is put off, yet the transfer counts as active from
  // now on, so the status reads 0x40 before the frame is really on the bus.
  forwardStart_ = std::max(at, quietFrom_);
  at = forwardStart_;
  answers_ = 0;
  answersHeard_.clear();
  outcome_ = Outcome::kNone;
  answerReady_ = false;
  // Drawn for each transfer, before it is known whether any gear will answer, so frames without an
  // answer use up a draw too.
  answerDelay_ = faults_.answerDelay ? draws_.Between(faults_.answerDelay->first, faults_.answerDelay->second)
                                     : kGearAnswerDelay;
  if (trace_ && trace_->On()) {
    const std::uint8_t bytes[] = {frame.address, frame.data};
    Note(at, "forward " + HexBytes(bytes, kFrameBytes) + ": " + DescribeForwardFrame(frame.address, frame.data));
  }
}

void InterfaceChip::Complete(Outcome outcome, Microseconds at) {
  active_ = false;
  // The window has already used part of the settling time. A forward frame from 0 ends at 16600,
  // its window closes at 29000 and the bus is free at 29000 + 13500 - 12400 = 30100, which is
  // 13500 after the frame.
  quietFrom_ = at + (outcome == Outcome::kNoAnswer ? kSettlingAfterForward - kAnswerWindow : kSettlingAfterBackward);
  outcome_ = outcome;
  switch (outcome) {
    case Outcome::kAnswer:
      answerRegister_ = answer_;
      answerReady_ = true;
      Note(at, "backward " + HexBytes(&answer_, 1));
      break;
    case Outcome::kNoAnswer: Note(at, "no answer"); break;
    case Outcome::kFramingError: Note(at, "framing error (" + std::to_string(answers_) + " answers)"); break;
    case Outcome::kNone: break;
  }
  // Comes last because Start wipes the outcome and the ready flag just set; only answerRegister_
  // keeps the finished transfer's answer. The buffer is emptied first, so the status no longer
  // shows a waiting frame.
  if (waiting_) {
    const Frame next = *waiting_;
    waiting_.reset();
    Start(next, at);
  }
}

// Runs the bus's events up to `now`, each at its own time, so a waiting
// frame starts exactly when the transfer before it is over.
void InterfaceChip::AdvanceTo(Microseconds now) {
  // The times are worked out anew on each pass, since Complete may have put the next frame on the
  // bus. With the default delay, a frame from 0 ends at 16600, its answer starts at 23600 and ends
  // at 32800.
  while (active_) {
    const Microseconds forwardEnd = forwardStart_ + kForwardFrameDuration;
    const Microseconds backwardStart = forwardEnd + answerDelay_;
    if (phase_ == Phase::kForward) {
      if (now < forwardEnd) return;
      for (ControlGear& gear : gear_) {
        // The gear are given the time the frame ended, not `now`, so a late poll does not shift
        // when they acted. answer_ ends up as the last answer, which counts only if it was the
        // sole one.
        if (auto answer = gear.Receive(frame_.address, frame_.data, forwardEnd)) {
          ++answers_;
          answer_ = *answer;
          answersHeard_.push_back(*answer);
        }
      }
      phase_ = Phase::kListening;
    } else if (phase_ == Phase::kListening) {
      if (answers_ > 0 && answerFilter_ && answerFilter_(frame_.address, frame_.data)) {
        Note(forwardEnd, "test: the answer is lost");
        answers_ = 0;
        answersHeard_.clear();
      }
      // A delay of exactly the window's length is still heard; only a longer one is late.
      const bool late = answerDelay_ > kAnswerWindow;
      if (answers_ > 0 && (late || (faults_.lostAnswers > 0 && draws_.Chance(faults_.lostAnswers)))) {
        Note(forwardEnd, late ? "fault: the answer starts after the answer window and is not heard"
                              : "fault: the answer is lost on the bus");
        answers_ = 0;
        answersHeard_.clear();
      }
      // Lost answers end up here as well, so they take the full window, just as silence does.
      if (answers_ == 0) {
        if (now < forwardEnd + kAnswerWindow) return;
        Complete(Outcome::kNoAnswer, forwardEnd + kAnswerWindow);
      } else {
        if (now < backwardStart) return;
        phase_ = Phase::kBackward;
      }
    } else {
      const Microseconds backwardEnd = backwardStart + kBackwardFrameDuration;
      if (now < backwardEnd) return;
      // Answers of one and the same byte, in perfect step, may read as that
      // byte; different bytes garble each other into a framing error.
      const bool alike = std::all_of(answersHeard_.begin(), answersHeard_.end(),
                                     [&](std::uint8_t heard) { return heard == answersHeard_.front(); });
      // The draw comes last in the condition, so a fault that is switched off uses up no number
      // and leaves the later draws unchanged.
      if (answers_ > 1 && alike && faults_.collisionsAsCleanByte > 0 && draws_.Chance(faults_.collisionsAsCleanByte)) {
        answer_ = answersHeard_.front();
        Note(backwardEnd, "fault: " + std::to_string(answers_) + " alike answers collided, read as one clean byte");
        // From here on the collision counts as a single answer, so the checks below can still turn
        // it into a framing error.
        answers_ = 1;
      }
      bool corrupted = false;
      if (answers_ == 1 && answerDelay_ < kEarliestAnswerStart) {
        Note(backwardEnd, "fault: the answer started too early and reads as a framing error");
        corrupted = true;
      } else if (answers_ == 1 && faults_.corruptedAnswers > 0 && draws_.Chance(faults_.corruptedAnswers)) {
        Note(backwardEnd, "fault: the answer is corrupted into a framing error");
        corrupted = true;
      }
      Complete(answers_ == 1 && !corrupted ? Outcome::kAnswer : Outcome::kFramingError, backwardEnd);
    }
  }
}

int InterfaceChip::GearActualLevel(unsigned shortAddress, Microseconds now) {
  // A frame that ends by now may change the level, so it has to reach the gear first.
  AdvanceTo(now);
  for (const ControlGear& gear : gear_) {
    if (gear.ShortAddress() && *gear.ShortAddress() == shortAddress) return gear.ActualLevel(now);
  }
  return -1;
}

}  // namespace brenlink
