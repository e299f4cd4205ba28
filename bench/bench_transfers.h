// How long a DALI transfer lasts on the virtual installation, for the floors
// the benchmarks print beside their figures.
#pragma once

#include "bench_bus.h"
#include "interface_chip.h"

namespace quendal::bench {

// A transfer without an answer: the forward frame, then the quiet before the
// next; with an answer (clean or collided), the backward frame too.
inline constexpr double kSilentTransfer =
    (brenlink::kForwardFrameDuration + brenlink::kSettlingAfterForward) / kMicrosecondsPerSecond;
inline constexpr double kAnsweredTransfer = (brenlink::kForwardFrameDuration + brenlink::kGearAnswerDelay +
                                             brenlink::kBackwardFrameDuration + brenlink::kSettlingAfterBackward) /
                                            kMicrosecondsPerSecond;

}  // namespace quendal::bench
