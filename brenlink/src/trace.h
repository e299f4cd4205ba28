// The trace of the virtual installation: one line for every report written
// and read and every DALI frame on each bus, written and flushed as it
// happens, so the file can be watched while the console runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "clock.h"

namespace brenlink {

class Trace {
 public:
  // Starts writing to `path` (empty: stops); gives "" or what went wrong.
  std::string Open(const std::filesystem::path& path);
  void Close();
  bool On() const { return file_.is_open(); }
  // "  12.3456 <text>": the time in seconds on the installation's clock.
  void Line(Microseconds time, const std::string& text);

 private:
  std::ofstream file_;
};

// "02 C4 40 01": upper-case hexadecimal bytes, one space apart.
std::string HexBytes(const std::uint8_t* bytes, std::size_t count);

}  // namespace brenlink
