#include "link_status.h"

namespace quendal {

namespace {
// What went wrong in one exchange with the bridge.
const wchar_t* ExchangeWords(LinkStatus step) {
  switch (step) {
    case kLinkShortRead: return L"the bridge's reply did not come in full";
    case kLinkShortWrite: return L"the request could not be written to the bridge in full";
    case kLinkWrongCount: return L"the bridge's reply counted other bytes than were sent";
    case kLinkNotAcknowledged: return L"no device acknowledged on the I2C bus";
    default: return nullptr;
  }
}
}  // namespace

// Every value an operation of the device link gives: 1, 2, 4, 8, 16, the
// same four with 0x80 for a failed inner step, and 0x100. Anything else is
// no status of ours.
std::wstring DescribeLinkStatus(LinkStatus status) {
  if (status == kLinkOk) return L"success";
  if (status == kLinkNoAnswer) return L"no answer came on the DALI bus";
  const bool inner = (status & kLinkInnerStep) != 0;
  const wchar_t* words = ExchangeWords(static_cast<LinkStatus>(status & ~kLinkInnerStep));
  if (!words) return L"unknown status";
  std::wstring text = words;
  if (inner) text += L" (in an inner step)";
  return text;
}

}  // namespace quendal
