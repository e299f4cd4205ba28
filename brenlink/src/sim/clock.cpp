#include "clock.h"

namespace brenlink {

SimClock::SimClock() : origin_(Steady::now()) {}

Microseconds SimClock::Now() const {
  if (virtual_) return virtualNow_;
  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Steady::now() - origin_);
  return offset_ + static_cast<Microseconds>(elapsed.count());
}

void SimClock::UseVirtual() {
  if (virtual_) return;
  virtualNow_ = Now();
  virtual_ = true;
}

void SimClock::UseWall() {
  if (!virtual_) return;
  offset_ = virtualNow_;
  origin_ = Steady::now();
  virtual_ = false;
}

void SimClock::Advance(Microseconds amount) {
  if (virtual_) virtualNow_ += amount;
}

}  // namespace brenlink
