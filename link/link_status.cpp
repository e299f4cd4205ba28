#include "link_status.h"

namespace quendal {

std::wstring DescribeLinkStatus(LinkStatus status) {
  std::wstring words;
  const LinkStatus step = status & ~kLinkInnerStep;
  switch (status == kLinkNoAnswer ? kLinkNoAnswer : step) {
    case kLinkOk: words = L"success"; break;
    case kLinkShortRead: words = L"the bridge sent no full reply"; break;
    case kLinkShortWrite: words = L"the report could not be written to the bridge"; break;
    case kLinkWrongCount: words = L"the chip acknowledged fewer bytes than were sent"; break;
    case kLinkNotAcknowledged: words = L"no device acknowledged on the I2C bus"; break;
    case kLinkNoAnswer: words = L"no answer came on the DALI bus"; break;
    default: words = L"unknown status"; break;
  }
  if (status != kLinkNoAnswer && (status & kLinkInnerStep)) words += L" (in an inner step)";
  return words;
}

}  // namespace quendal
