/*
 * Writes timed lines to a text file and formats bytes for them. Nothing here locks, so threads
 * sharing a Trace must take turns.
 */
#include "trace.h"

#include <cstdio>

namespace brenlink {

std::string Trace::Open(const std::filesystem::path& path) {
  // Opening a stream that is already open would fail.
  Close();
  if (path.empty()) return {};
  file_.open(path, std::ios::out | std::ios::trunc);
  if (!file_.is_open()) return "The trace file " + path.string() + " could not be opened for writing.";
  return {};
}

void Trace::Close() {
  if (file_.is_open()) file_.close();
}

void Trace::Line(Microseconds time, const std::string& text) {
  if (!file_.is_open()) return;
  char stamp[32];
  // Microseconds become seconds with four decimals: 1234560 gives "   1.2346 ".
  std::snprintf(stamp, sizeof stamp, "%9.4f ", static_cast<double>(time) / 1e6);
  file_ << stamp << text << '\n';
  file_.flush();
}

std::string HexBytes(const std::uint8_t* bytes, std::size_t count) {
  static const char digits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(count * 3);
  for (std::size_t i = 0; i < count; ++i) {
    if (i) text += ' ';
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

}  // namespace brenlink
