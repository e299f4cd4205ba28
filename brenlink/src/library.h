// What the control functions of the virtual installation (brenlink_sim.h)
// reach of the one library state that the export shell keeps.
#pragma once

#include <mutex>

#include "backend.h"

namespace brenlink {

class SimBackend;

// The lock every operation holds; take it before the rest.
std::unique_lock<std::mutex> LockLibrary();
// The virtual installation, whether it is the chosen backend or not.
SimBackend& VirtualInstallation();
// Closes the bridges of `backend`; when they are the ones the shell hands out,
// their handles end as at BrenlinkCloseAll.
void CloseBridgesOf(Backend& backend);

}  // namespace brenlink
