// The DALI interface chip on a bridge's I2C bus, with the DALI bus it drives
// and the control gear on that bus.
//
// Registers:
//   0  read: the status byte below
//   1  write two data bytes: a forward frame (addressing byte, then data byte)
//      read: the last answer byte received (kept until the next answer)
// A write selects the register that the following reads fetch; a read of
// several bytes steps through the registers 0, 1, 0, ... from the selected one.
//
// Status bits:
//   0x40 kChipForward       the forward frame is on the bus
//   0x04 kChipListening     the forward frame is over; the answer window is open
//   0x10 kChipReceiving     a backward frame is arriving
//   0x20 kChipFrameWaiting  a frame written while the bus was busy waits in the buffer
//   0x02 kChipTransferOver  the frame was sent and the answer window is closed
//   0x01 kChipAnswerReady   ... and an answer byte came; register 1 holds it
//                           (reading register 1 clears this bit)
//   0x80 kChipNoAnswer      ... and no answer came, or answers collided
//   0x08 kChipFramingError  ... and the answers collided (always with 0x80)
//   0x00                    no frame was ever sent
// So a transfer reads 0x40, then 0x04, then (0x10, then 0x03) or 0x82 or
// (0x10, then 0x8A). The chip listens for an answer after every frame, since
// it cannot tell a query from a command; after a command the status ends as
// 0x82.
//
// A frame written while a transfer is in progress waits in a one-frame
// buffer and goes on the bus as soon as that transfer is over; the status
// then describes the waiting frame's transfer, never the one before. A frame
// written while another already waits is refused: the chip does not
// acknowledge its data bytes, so the bridge counts 2 of the 4 bytes sent.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "clock.h"
#include "control_gear.h"
#include "trace.h"

namespace brenlink {

inline constexpr std::uint8_t kChipStatusRegister = 0;
inline constexpr std::uint8_t kChipFrameRegister = 1;
inline constexpr std::uint8_t kChipRegisterCount = 2;
inline constexpr unsigned kFrameBytes = 2;

inline constexpr std::uint8_t kChipAnswerReady = 0x01;
inline constexpr std::uint8_t kChipTransferOver = 0x02;
inline constexpr std::uint8_t kChipListening = 0x04;
inline constexpr std::uint8_t kChipFramingError = 0x08;
inline constexpr std::uint8_t kChipReceiving = 0x10;
inline constexpr std::uint8_t kChipFrameWaiting = 0x20;
inline constexpr std::uint8_t kChipForward = 0x40;
inline constexpr std::uint8_t kChipNoAnswer = 0x80;

// DALI timing at 1200 bit/s (IEC 62386-101).
inline constexpr Microseconds kForwardFrameDuration = 16600;   // start bit, 16 bits, stop condition
inline constexpr Microseconds kBackwardFrameDuration = 9200;   // start bit, 8 bits, stop condition
inline constexpr Microseconds kGearAnswerDelay = 7000;         // gear answer 5.5 to 10.5 ms after the forward frame
inline constexpr Microseconds kAnswerWindow = 12400;           // no start by then: no answer
// Settling time: the quiet the bus keeps before the next forward frame,
// counted from the end of a forward frame that got no answer, or from the
// end of a backward frame.
inline constexpr Microseconds kSettlingAfterForward = 13500;
inline constexpr Microseconds kSettlingAfterBackward = 2400;
// An answer that starts sooner than this after the forward frame runs into
// its stop condition: the chip sees a framing error. (The standard asks gear
// for 5.5 to 10.5 ms.)
inline constexpr Microseconds kEarliestAnswerStart = 2400;

// For tests: asked after each transfer that got answers, with its forward
// frame; true loses the answers, as a bus that drops one chosen answer.
using AnswerFilter = std::function<bool(std::uint8_t addressByte, std::uint8_t dataByte)>;

// Faults an installation file can turn on for one chip, as Linux's i2c-stub
// turns capabilities off, so that a driver's failure paths run.
struct ChipFaults {
  // The status reads 0x40 (forward frame on the bus) for ever; frames are
  // acknowledged but never reach the bus.
  bool busyForever = false;
  // After this many frames the chip acknowledges nothing at all, as a chip
  // gone quiet: its address gets no acknowledge, not even for a probe.
  std::optional<unsigned> stopsAcknowledgingAfterFrames;
  // Gear answers start anywhere in this range after the forward frame
  // (microseconds), drawn per transfer; by default the fixed 7 ms. An
  // answer that starts before kEarliestAnswerStart reads as a framing error;
  // one that starts after the answer window has closed is not heard.
  std::optional<std::pair<Microseconds, Microseconds>> answerDelay;
  // The chance (0 to 1) that answers of one and the same byte that collide
  // reach the chip as that clean byte, as gear answering in perfect step do,
  // instead of a framing error (different bytes always garble into one).
  // The one switch for clean collisions; a chip's older
  // "cleanCollisionPercent" loads into it.
  double collisionsAsCleanByte = 0;
  // A noisy bus: the chance (0 to 1) that a backward frame is lost (the
  // chip hears no answer), and that one is corrupted into a framing error.
  double lostAnswers = 0;
  double corruptedAnswers = 0;
  // Seeds the draws above, so a run repeats exactly; when not given, the
  // installation's seed.
  std::uint64_t seed = 1;
  bool seedGiven = false;
};

// Small, seeded and the same on every platform (splitmix64), so a fault run
// repeats exactly wherever it runs.
class SeededDraws {
 public:
  explicit SeededDraws(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next();
  // A whole number from `low` to `high`, both included.
  std::uint64_t Between(std::uint64_t low, std::uint64_t high) { return low + Next() % (high - low + 1); }
  // True with the chance `p` (0 to 1).
  bool Chance(double p) { return static_cast<double>(Next() >> 11) * 0x1.0p-53 < p; }

 private:
  std::uint64_t state_;
};

class InterfaceChip {
 public:
  // `name` names the chip in the trace ("bridge 1 chip 20").
  InterfaceChip(std::uint8_t address, std::vector<ControlGear> gear, Trace* trace, std::string name,
                ChipFaults faults = {});

  std::uint8_t Address() const { return address_; }
  // False once the chip has gone quiet (ChipFaults::stopsAcknowledgingAfterFrames):
  // the bridge then finds no device at its address.
  bool Acknowledges() const;
  // An I2C write of `count` bytes after the address byte (register number
  // first); gives how many of them the chip acknowledged.
  unsigned Write(const std::uint8_t* bytes, unsigned count, Microseconds now);
  // An I2C read of `count` bytes.
  void Read(std::uint8_t* bytes, unsigned count, Microseconds now);
  std::uint8_t Status(Microseconds now);
  // The actual level of the first gear with that short address; -1 if none.
  int GearActualLevel(unsigned shortAddress, Microseconds now);
  void SetAnswerFilter(AnswerFilter filter) { answerFilter_ = std::move(filter); }
  const std::vector<ControlGear>& Gear() const { return gear_; }

 private:
  enum class Phase { kForward, kListening, kBackward };
  enum class Outcome { kNone, kAnswer, kNoAnswer, kFramingError };
  struct Frame {
    std::uint8_t address;
    std::uint8_t data;
  };
  void AdvanceTo(Microseconds now);
  void Start(Frame frame, Microseconds at);
  void Complete(Outcome outcome, Microseconds at);
  void TakeFrame(Frame frame, Microseconds now);
  void Note(Microseconds at, const std::string& text);

  std::uint8_t address_;
  std::vector<ControlGear> gear_;
  Trace* trace_;
  std::string name_;
  std::uint8_t selected_ = kChipStatusRegister;
  std::uint8_t answerRegister_ = 0;
  bool answerReady_ = false;
  Outcome outcome_ = Outcome::kNone;
  // The transfer on the bus, if any.
  bool active_ = false;
  Phase phase_ = Phase::kForward;
  Frame frame_{};
  Microseconds forwardStart_ = 0;
  unsigned answers_ = 0;
  std::uint8_t answer_ = 0;
  // No forward frame starts before this (the settling time).
  Microseconds quietFrom_ = 0;
  AnswerFilter answerFilter_;
  std::optional<Frame> waiting_;
  ChipFaults faults_;
  SeededDraws draws_;
  unsigned framesTaken_ = 0;
  // When the gear answer the transfer on the bus, after its forward frame.
  Microseconds answerDelay_ = kGearAnswerDelay;
  // Every answer of the transfer on the bus, for a collision read as one byte.
  std::vector<std::uint8_t> answersHeard_;
};

}  // namespace brenlink
