// The program: the one application object and the entry point.
#include <windows.h>

#include "QuendalApp.h"
#include "bridge_library.h"
#include "bridge_library_check.h"

CQuendalApp theApp;

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // brenlink.dll beside the program, bound by ordinal. Without it the
  // console still starts; Search then says what is missing.
  RememberBridgeLibraryProblem(quendal::BindBridgeLibraryDll());
  return AfxWinMain();
}
