// The virtual installation of brenlink's core as the bridge library, for
// tests and benchmarks that run the device link against it.
#pragma once

#include "bridge_library.h"

namespace quendal::testing {

// The nine functions of the brenlink core linked into this program.
BridgeLibrary BrenlinkCoreLibrary();

// Makes the virtual installation brenlink's backend in this process
// (BRENLINK_BACKEND=sim), whatever the calling environment chose.
void ChooseVirtualInstallation();

// Chooses the virtual installation, binds the core, puts the installation on the virtual clock and makes the
// device link's pauses advance that clock, so no wall time passes. Loads the
// built-in installation unless `json` describes another.
// Gives "" or what was wrong with `json`.
std::string UseVirtualInstallation(const std::string& json = {});

}  // namespace quendal::testing
