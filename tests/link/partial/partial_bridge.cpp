// A bridge library with only the first four operations: binding it must name
// the ordinals it lacks and bind nothing.
#include "brenlink.h"

extern "C" {
BRENLINK_HANDLE WINAPI BrenlinkOpenAll(void) { return nullptr; }
void WINAPI BrenlinkCloseAll(BRENLINK_HANDLE) {}
ULONG WINAPI BrenlinkReadReport(BRENLINK_HANDLE, ULONG, PCHAR, ULONG) { return 0; }
ULONG WINAPI BrenlinkWriteReport(BRENLINK_HANDLE, ULONG, PCHAR, ULONG) { return 0; }
}
