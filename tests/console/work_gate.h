// Holds a dialog's work on its thread at the first pause after Arm(), until
// Release(), so that a test can press Close or Cancel while the work runs.
// The pauses meanwhile move the virtual clock, as the other tests' do.
#pragma once

#include <windows.h>

#include <atomic>

#include "brenlink_sim.h"
#include "pause.h"

namespace quendal::testing {

class WorkGate {
 public:
  // How long a held work waits at the most, so a failed test cannot hang.
  static constexpr DWORD kGateLimitMs = 60000;

  WorkGate()
      : held_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)), released_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    SetPauseFunction([this](unsigned milliseconds) {
      brenlink::AdvanceVirtualClock(milliseconds);
      if (armed_.exchange(false)) {
        ::SetEvent(held_);
        ::WaitForSingleObject(released_, kGateLimitMs);
      }
    });
  }
  WorkGate(const WorkGate&) = delete;
  WorkGate& operator=(const WorkGate&) = delete;
  ~WorkGate() {
    Release();
    SetPauseFunction([](unsigned milliseconds) { brenlink::AdvanceVirtualClock(milliseconds); });
    ::CloseHandle(held_);
    ::CloseHandle(released_);
  }
  void Arm() { armed_ = true; }
  bool WaitUntilHeld() { return ::WaitForSingleObject(held_, kGateLimitMs) == WAIT_OBJECT_0; }
  void Release() { ::SetEvent(released_); }

 private:
  std::atomic<bool> armed_{false};
  HANDLE held_;
  HANDLE released_;
};

}  // namespace quendal::testing
