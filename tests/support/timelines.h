// Lines run in parallel on the virtual installation's timelines, so every
// run gives the same frames at the same times (brenlink_sim.h).
#pragma once

#include "brenlink_sim.h"
#include "lines.h"

namespace quendal::testing {

inline LineThreadHooks Timelines() {
  return {[](std::size_t lines) { brenlink::OpenTimelines(static_cast<unsigned>(lines)); },
          [](std::size_t line) { brenlink::EnterTimeline(static_cast<unsigned>(line)); },
          [] { brenlink::LeaveTimeline(); }};
}

}  // namespace quendal::testing
