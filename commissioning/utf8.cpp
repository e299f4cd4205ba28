#include "utf8.h"

#include <cstdint>

namespace quendal {

namespace {

inline constexpr char32_t kReplacement = 0xFFFD;
inline constexpr char32_t kLastCodePoint = 0x10FFFF;
inline constexpr char32_t kFirstSurrogate = 0xD800;
inline constexpr char32_t kLastSurrogate = 0xDFFF;
inline constexpr char32_t kFirstSupplementary = 0x10000;

void Append(std::wstring& out, char32_t point) {
  if (sizeof(wchar_t) == 2 && point >= kFirstSupplementary) {
    const char32_t offset = point - kFirstSupplementary;
    out += static_cast<wchar_t>(0xD800 + (offset >> 10));
    out += static_cast<wchar_t>(0xDC00 + (offset & 0x3FF));
    return;
  }
  out += static_cast<wchar_t>(point);
}

}  // namespace

std::wstring WideFromUtf8(const std::string& text) {
  std::wstring out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    unsigned length = 0;
    char32_t point = 0;
    char32_t least = 0;  // the smallest code point that needs this length
    if (lead < 0x80) {
      length = 1, point = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      length = 2, point = lead & 0x1F, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
      length = 3, point = lead & 0x0F, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
      length = 4, point = lead & 0x07, least = kFirstSupplementary;
    }
    bool valid = length != 0 && i + length <= text.size();
    for (unsigned k = 1; valid && k < length; ++k) {
      const auto next = static_cast<std::uint8_t>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      point = (point << 6) | (next & 0x3F);
    }
    if (valid && length > 1) {
      valid = point >= least && point <= kLastCodePoint && (point < kFirstSurrogate || point > kLastSurrogate);
    }
    if (!valid) {
      out += static_cast<wchar_t>(kReplacement);
      ++i;
      continue;
    }
    Append(out, point);
    i += length;
  }
  return out;
}

}  // namespace quendal
