// brenlink's trace: one line for every report written and read, whatever the
// backend, every DALI frame on each bus of the virtual installation, and why
// a search found no bridges; written and flushed as it happens, so the file
// can be watched while the console runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "microseconds.h"

namespace brenlink {

class Trace {
 public:
  // Starts writing to `path` (empty: stops); gives "" or what went wrong.
  std::string Open(const std::filesystem::path& path);
  void Close();
  bool On() const { return file_.is_open(); }
  // "  12.3456 <text>": the time in seconds on the backend's clock.
  void Line(Microseconds time, const std::string& text);

 private:
  std::ofstream file_;
};

// "02 C4 40 01": upper-case hexadecimal bytes, one space apart.
std::string HexBytes(const std::uint8_t* bytes, std::size_t count);

}  // namespace brenlink
