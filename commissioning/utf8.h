// UTF-8 text (serials, labels and file names as the bridge library and the
// installation file carry them) as the wide text of messages.
#pragma once

#include <string>

namespace quendal {

// Decodes `text` as UTF-8. A byte that starts no valid sequence (or a
// sequence cut short, overlong or beyond U+10FFFF, or a surrogate) becomes
// U+FFFD; code points above U+FFFF become surrogate pairs where wchar_t has
// 16 bits (Windows). Never fails; any thread.
std::wstring WideFromUtf8(const std::string& text);
// True when every byte of `text` belongs to a valid UTF-8 sequence, as
// WideFromUtf8 decodes it (no U+FFFD put in). Any thread.
bool IsUtf8(const std::string& text);
// Encodes `text` (UTF-16 where wchar_t has 16 bits, UTF-32 elsewhere) as
// UTF-8; half a surrogate pair, or a value beyond U+10FFFF, becomes U+FFFD,
// so the result is always valid UTF-8. Never fails; any thread.
std::string Utf8FromWide(const std::wstring& text);

}  // namespace quendal
