// The program: the one application object and the entry point.
#include <windows.h>

#include "QuendalApp.h"
#include "bridge_library.h"
#include "bridge_library_check.h"

CQuendalApp theApp;

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // brenlink.dll beside the program, bound by ordinal when the first Search
  // needs it. Without it the console still starts; Search then says what is
  // missing.
  BindBridgeLibraryAtFirstUse([] { return quendal::BindBridgeLibraryDll(); });
  return AfxWinMain();
}
