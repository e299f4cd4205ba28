/*
 * Carries reports to a bridge's chips and keeps at most one reply at a time. Write first forgets
 * the previous reply, then passes an I2C report to I2cWrite or I2cRead, which build the answer in
 * reply_ and end in ReplyReady. That step decides whether TakeReply will find anything. Alongside,
 * NoteWriteFrom and NoteReadFrom use replyOwed_ to notice exchanges of different threads that
 * interleave.
 */
#include "sim_bridge.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace brenlink {

unsigned ReportSizeOf(std::uint32_t productId) {
  return productId == kProductBrennikC ? kLargeReport : kSmallReport;
}

SimBridge::SimBridge(std::uint32_t productId, std::u16string serial, std::vector<InterfaceChip> chips, Trace* trace,
                     std::string name, BridgeFaults faults)
    : productId_(productId),
      serial_(std::move(serial)),
      reportSize_(ReportSizeOf(productId)),
      chips_(std::move(chips)),
      trace_(trace),
      name_(std::move(name)),
      faults_(faults) {}

void SimBridge::Note(Microseconds at, const std::string& text) {
  if (trace_ && trace_->On()) trace_->Line(at, name_ + " " + text);
}

// A chip gone quiet is no device on the bus: nothing acknowledges its address.
InterfaceChip* SimBridge::ChipAt(std::uint8_t sevenBitAddress) {
  // The first chip with the address decides, even when it is quiet; a later chip with the same
  // address is not tried.
  for (InterfaceChip& chip : chips_) {
    if (chip.Address() == sevenBitAddress) return chip.Acknowledges() ? &chip : nullptr;
  }
  return nullptr;
}

void SimBridge::ReplyReady(Microseconds now) {
  ++replies_;
  replyOwed_ = true;
  // With N = 3, replies 3, 6 and 9 are dropped. Zero is tested first because a remainder by zero
  // is undefined.
  replyWaiting_ = !(faults_.dropsEveryNthReply != 0 && replies_ % faults_.dropsEveryNthReply == 0);
  if (!replyWaiting_) Note(now, "fault: reply " + std::to_string(replies_) + " dropped");
}

unsigned SimBridge::Write(unsigned iface, const std::uint8_t* report, unsigned length, Microseconds now) {
  if (removed_) return 0;
  // With a limit of 2, two reports pass and the third finds the count at 2 and fails.
  if (faults_.goneAfterReports && reportsWritten_ >= *faults_.goneAfterReports) {
    Note(now, "fault: unplugged after " + std::to_string(reportsWritten_) + " reports");
    Remove();
    return 0;
  }
  // Done before the length check, so a report of the wrong length also counts towards the unplug
  // fault and discards a waiting reply.
  ++reportsWritten_;
  replyWaiting_ = false;
  replyOwed_ = false;
  if (length != reportSize_) return 0;
  if (iface != kI2cInterface) return length;
  switch (report[0]) {
    case kReportI2cEnable:
      if (report[1] == kI2cEnableOn) {
        i2cMode_ = true;
        Note(now, "I2C mode on");
      }
      break;
    case kReportI2cWrite:
      if (i2cMode_) I2cWrite(report, now);
      break;
    case kReportI2cRead:
      if (i2cMode_) I2cRead(report, now);
      break;
    default:
      break;
  }
  return length;
}

void SimBridge::I2cWrite(const std::uint8_t* report, Microseconds now) {
  const unsigned count = report[1] & kI2cCountMask;
  // The count includes the address byte: 0xC4 means the address and three data bytes. The upper
  // bound keeps the chip from reading past the report.
  if ((report[1] & kI2cWriteMarker) != kI2cWriteMarker || count == 0 || count > reportSize_ - kReportHeader) return;
  std::memset(reply_.data(), 0, reportSize_);
  reply_[0] = kReportI2cWrite;
  const std::uint8_t address = report[kReportHeader];
  // A read-form address in a write report finds no chip, so it is answered as not acknowledged.
  InterfaceChip* chip = (address & kI2cReadBit) ? nullptr : ChipAt(address >> 1);
  // The address byte counts as acknowledged, then each data byte the chip takes.
  reply_[1] = chip ? static_cast<std::uint8_t>(1 + chip->Write(report + kReportHeader + 1, count - 1, now))
                   : kNotAcknowledged;
  ReplyReady(now);
}

void SimBridge::I2cRead(const std::uint8_t* report, Microseconds now) {
  const unsigned count = report[1];
  if (count == 0 || count > reportSize_ - kReportHeader) return;
  std::memset(reply_.data(), 0, reportSize_);
  reply_[0] = kReportI2cRead;
  const std::uint8_t address = report[kReportHeader];
  InterfaceChip* chip = (address & kI2cReadBit) ? ChipAt(address >> 1) : nullptr;
  if (chip) {
    reply_[1] = static_cast<std::uint8_t>(count);
    chip->Read(reply_.data() + kReportHeader, count, now);
  } else {
    reply_[1] = kNotAcknowledged;
  }
  ReplyReady(now);
}

unsigned SimBridge::TakeReply(unsigned iface, std::uint8_t* buffer, unsigned length) {
  if (removed_ || iface != kI2cInterface || !replyWaiting_) return 0;
  replyWaiting_ = false;
  // A shorter buffer gets only the start; the rest is lost, as the reply no longer waits.
  const unsigned count = std::min(length, reportSize_);
  std::memcpy(buffer, reply_.data(), count);
  return count;
}

}  // namespace brenlink

namespace brenlink {

void SimBridge::NoteWriteFrom(std::thread::id thread) {
  if (exchangeOf_ && *exchangeOf_ != thread) ++overlaps_;
  exchangeOf_.reset();
  // Only a report that owes a reply starts an exchange; I2C enable starts none.
  if (replyOwed_) exchangeOf_ = thread;
}

void SimBridge::NoteReadFrom(std::thread::id thread) {
  if (exchangeOf_ && *exchangeOf_ != thread) ++overlaps_;
  // The exchange ends here even when the fault dropped the reply, so the next writer is not
  // counted as overlapping.
  exchangeOf_.reset();
}

}  // namespace brenlink
