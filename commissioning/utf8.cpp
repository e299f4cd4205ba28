/*
 * Converts between UTF-8 and wide text, and tests whether bytes are valid UTF-8. Decoding and
 * testing both walk the text through one helper that gives a code point and its length, so they
 * agree on what is valid, and a length of 0 marks a bad byte. Encoding goes its own way: it first
 * joins or replaces surrogates, then writes one to four bytes. No state is kept between calls.
 */
#include "utf8.h"

#include <cstdint>
#include <utility>

namespace quendal {

namespace {

inline constexpr char32_t kReplacement = 0xFFFD;
inline constexpr char32_t kLastCodePoint = 0x10FFFF;
inline constexpr char32_t kFirstSurrogate = 0xD800;
inline constexpr char32_t kLastSurrogate = 0xDFFF;
inline constexpr char32_t kFirstSupplementary = 0x10000;

// Where wchar_t has 16 bits, U+1F600 gives offset 0xF600, so 0xD800 + 0x3D = 0xD83D and 0xDC00 +
// 0x200 = 0xDE00.
void Append(std::wstring& out, char32_t point) {
  if (sizeof(wchar_t) == 2 && point >= kFirstSupplementary) {
    const char32_t offset = point - kFirstSupplementary;
    out += static_cast<wchar_t>(0xD800 + (offset >> 10));
    out += static_cast<wchar_t>(0xDC00 + (offset & 0x3FF));
    return;
  }
  out += static_cast<wchar_t>(point);
}

// The code point whose sequence starts at text[i], and the sequence's
// length; length 0 where no valid sequence starts there.
std::pair<char32_t, unsigned> DecodeAt(const std::string& text, std::size_t i) {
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
  // The size is checked before a continuation byte is read, so text[i + k] stays inside the text.
  // A lead of 0x80 to 0xBF, or from 0xF8 up, matched no branch and has length 0.
  bool valid = length != 0 && i + length <= text.size();
  for (unsigned k = 1; valid && k < length; ++k) {
    const auto next = static_cast<std::uint8_t>(text[i + k]);
    valid = (next & 0xC0) == 0x80;
    point = (point << 6) | (next & 0x3F);
  }
  if (valid && length > 1) {
    // 0xC0 0xAF decodes to 0x2F, below the 0x80 that needs two bytes, so it is refused as
    // overlong.
    valid = point >= least && point <= kLastCodePoint && (point < kFirstSurrogate || point > kLastSurrogate);
  }
  return {point, valid ? length : 0};
}

}  // namespace

std::wstring WideFromUtf8(const std::string& text) {
  std::wstring out;
  for (std::size_t i = 0; i < text.size();) {
    const auto [point, length] = DecodeAt(text, i);
    if (length == 0) {
      out += static_cast<wchar_t>(kReplacement);
      // Only the bad lead is skipped: 0xE2 0x41 becomes U+FFFD and then "A".
      ++i;
      continue;
    }
    Append(out, point);
    i += length;
  }
  return out;
}

bool IsUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const unsigned length = DecodeAt(text, i).second;
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string Utf8FromWide(const std::wstring& text) {
  std::string out;
  for (std::size_t at = 0; at < text.size(); ++at) {
    auto point = static_cast<char32_t>(text[at]);
    const bool high = point >= kFirstSurrogate && point < kFirstSurrogate + 0x400;
    // A high half at the end of the text, or before anything but a low half, falls to the next
    // branch and is replaced.
    if (high && at + 1 < text.size() && text[at + 1] >= 0xDC00 && text[at + 1] <= 0xDFFF) {
      point = kFirstSupplementary + ((point - kFirstSurrogate) << 10) + (static_cast<char32_t>(text[++at]) - 0xDC00);
    } else if ((point >= kFirstSurrogate && point <= kLastSurrogate) || point > kLastCodePoint) {
      point = kReplacement;
    }
    if (point < 0x80) {
      out += static_cast<char>(point);
    } else if (point < 0x800) {
      out += static_cast<char>(0xC0 | (point >> 6));
      out += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < kFirstSupplementary) {
      out += static_cast<char>(0xE0 | (point >> 12));
      out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (point & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (point >> 18));
      out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (point & 0x3F));
    }
  }
  return out;
}

}  // namespace quendal
