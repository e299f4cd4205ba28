#include "bridge_library_check.h"

#include <utility>

#include "bridge_library.h"

namespace {
std::wstring& Problem() {
  static std::wstring problem;
  return problem;
}
}  // namespace

void RememberBridgeLibraryProblem(std::wstring problem) { Problem() = std::move(problem); }

bool BridgeLibraryUsable(CWnd& owner) {
  if (quendal::IsComplete(quendal::BoundBridgeLibrary())) return true;
  std::wstring text = Problem().empty() ? std::wstring(L"The bridge library is not loaded.") : Problem();
  text += L"\r\n\r\nNo Dimmora can be reached without it. Please put brenlink.dll beside Quendal.exe.";
  owner.MessageBox(text.c_str(), L"Error: No device", MB_OK | MB_ICONERROR);
  return false;
}
