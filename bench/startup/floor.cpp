// The floor of the start-up benchmark: the smallest program that shows the
// console's dialog. It is built like Quendal.exe, with the same compiled
// resources (template, manifest, icon), and runs the template with a dialog
// procedure that does nothing, so what Quendal.exe takes beyond it is what
// the framework, the console's start-up and the bridge library add.
#include <windows.h>

#include "resource.h"

namespace {
INT_PTR CALLBACK FloorDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        EndDialog(dialog, LOWORD(wParam));
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}
}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_QUENDAL_DIALOG), nullptr, &FloorDialog, 0);
  return 0;
}
