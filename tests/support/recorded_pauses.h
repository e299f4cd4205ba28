// Puts a recorder in place of the device link's pause for the life of the
// object: no wall time passes, and every pause asked for is kept.
#pragma once

#include <functional>
#include <vector>

#include "pause.h"

namespace quendal::testing {

class RecordedPauses {
 public:
  // `also` runs on every pause (a virtual clock advancing, say).
  explicit RecordedPauses(std::function<void(unsigned)> also = {})
      : previous_(SetPauseFunction([this, also](unsigned ms) {
          pauses_.push_back(ms);
          if (also) also(ms);
        })) {}
  ~RecordedPauses() { SetPauseFunction(previous_); }
  RecordedPauses(const RecordedPauses&) = delete;
  RecordedPauses& operator=(const RecordedPauses&) = delete;

  const std::vector<unsigned>& All() const { return pauses_; }
  unsigned Total() const {
    unsigned sum = 0;
    for (unsigned ms : pauses_) sum += ms;
    return sum;
  }
  void Clear() { pauses_.clear(); }

 private:
  std::vector<unsigned> pauses_;
  PauseFunction previous_;
};

}  // namespace quendal::testing
