/*
 * Puts request and reply reports into words, choosing by the kind in byte 0 and showing only data
 * bytes that fit the report.
 */
#include "bridge_reports.h"

#include <algorithm>

#include "trace.h"

namespace brenlink {

namespace {

std::string TwoHex(std::uint8_t value) { return HexBytes(&value, 1); }

}  // namespace

std::string DescribeRequest(const std::uint8_t* report, unsigned size) {
  if (size <= kReportHeader) return "too short for a request";
  const unsigned count = report[1] & kI2cCountMask;
  switch (report[0]) {
    case kReportI2cEnable: return "I2C enable";
    case kReportI2cWrite:
      // The count includes the address byte, so 0 is bad and 3 means the address and two data
      // bytes.
      if (count == 0 || count > size - kReportHeader) return "I2C write, bad count";
      // The shift drops I2C's read/write bit: 0x46 becomes address 0x23.
      return "I2C write to " + TwoHex(report[2] >> 1) +
             (count > 1 ? ": " + HexBytes(report + kReportHeader + 1, count - 1) : std::string());
    case kReportI2cRead:
      return "I2C read of " + std::to_string(report[1]) + (report[1] == 1 ? " byte" : " bytes") + " from " +
             TwoHex(report[2] >> 1);
    default: return "unknown report kind";
  }
}

std::string DescribeReply(const std::uint8_t* reply, unsigned size) {
  if (size < kReportHeader) return "too short for a reply";
  // Tested first, as the flag shares byte 1 with the count used below.
  if (reply[1] & kNotAcknowledged) return "not acknowledged";
  if (reply[0] == kReportI2cWrite) return std::to_string(reply[1]) + " bytes acknowledged";
  // A count larger than the report is cut to the bytes after the header.
  return "read " + HexBytes(reply + kReportHeader, std::min<unsigned>(reply[1], size - kReportHeader));
}

}  // namespace brenlink
