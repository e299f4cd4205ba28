// The clock the virtual installation runs on. Inside the DLL it follows wall
// time; tests stop it and move it on by hand, so the same test gives the same
// bus timing on every run and a full bus scan costs no wall time.
#pragma once

#include <chrono>
#include <cstdint>

#include "microseconds.h"

namespace brenlink {

class SimClock {
 public:
  SimClock();
  // Time since the clock was made; never goes backwards, also across a
  // switch between wall and virtual time.
  Microseconds Now() const;
  bool IsVirtual() const { return virtual_; }
  void UseVirtual();
  void UseWall();
  // Only moves a virtual clock; a wall clock moves by itself.
  void Advance(Microseconds amount);

 private:
  using Steady = std::chrono::steady_clock;
  bool virtual_ = false;
  Microseconds virtualNow_ = 0;
  // Wall time: Now() = offset_ + (steady now - origin_).
  Steady::time_point origin_;
  Microseconds offset_ = 0;
};

}  // namespace brenlink
