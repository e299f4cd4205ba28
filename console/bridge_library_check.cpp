/*
 * Runs the stored binding at most once, keeps what it said, and lets the caller go on only when
 * the bound table is complete. The table decides, not the text: the kept problem only words the
 * message.
 */
#include "bridge_library_check.h"

#include <utility>

#include "bridge_library.h"

namespace {
std::wstring& Problem() {
  static std::wstring problem;
  return problem;
}

std::function<std::wstring()>& Binder() {
  static std::function<std::wstring()> bind;
  return bind;
}
}  // namespace

void BindBridgeLibraryAtFirstUse(std::function<std::wstring()> bind) { Binder() = std::move(bind); }

void RememberBridgeLibraryProblem(std::wstring problem) { Problem() = std::move(problem); }

bool BridgeLibraryUsable(CWnd& owner) {
  if (Binder()) {
    // Emptied before the call, so a failed binding is not tried again; later calls show the kept
    // problem.
    const std::function<std::wstring()> bind = std::exchange(Binder(), {});
    RememberBridgeLibraryProblem(bind());
  }
  if (quendal::IsComplete(quendal::BoundBridgeLibrary())) return true;
  std::wstring text = Problem().empty() ? std::wstring(L"The bridge library is not loaded.") : Problem();
  text += L"\r\n\r\nNo Dimmora can be reached without it. Please put brenlink.dll beside Quendal.exe.";
  owner.MessageBox(text.c_str(), L"Error: No device", MB_OK | MB_ICONERROR);
  return false;
}
