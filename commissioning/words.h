// Inside the commissioning work (not part of its interface): how its
// messages write what they name, as the wide text of messages: numbers,
// and ASCII texts (the reasons a value was not read, a layout's names).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quendal::work {

inline std::wstring Number(std::uint64_t value) { return std::to_wstring(value); }
inline std::wstring WideFromAscii(std::string_view text) { return std::wstring(text.begin(), text.end()); }

}  // namespace quendal::work
