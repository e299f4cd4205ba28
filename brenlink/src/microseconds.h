// Time as brenlink's trace and its virtual installation count it.
#pragma once

#include <cstdint>

namespace brenlink {

using Microseconds = std::uint64_t;

inline constexpr Microseconds kMicrosecondsPerMillisecond = 1000;

}  // namespace brenlink
