// Functions of Windows' own libraries that the console needs only for some
// commands (the account's name, COM and the shell for a report, the
// registry for the window's looks, the system's colour dialog): loaded
// when first used, never at the program's start, so that the console's
// start-up imports stay those its first paint needs.
#pragma once

#include <windows.h>

namespace quendal {

// `name` from `library`, loaded from the system folder only (never from the
// program's or the current folder). Null when the library or the function
// is missing; the caller then does its work without it. The library stays
// loaded for the rest of the process. Callers keep the result (a static)
// rather than ask again. Any thread.
template <class Function>
Function SystemFunction(const wchar_t* library, const char* name) {
  HMODULE module = ::LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return module ? reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name))) : nullptr;
}

}  // namespace quendal
