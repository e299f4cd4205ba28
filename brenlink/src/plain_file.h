// Reading a file that a setting names (an installation, brenlink.ini): only
// a regular file, and only up to a size limit. A device (/dev/zero), a FIFO
// or a folder named by mistake would otherwise grow memory without end or
// wait forever for a writer.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

namespace brenlink {

struct PlainFile {
  std::optional<std::string> text;  // the whole file; nothing when it was not read
  // Why not, when not: a phrase to follow the path ("is not a regular file
  // (a device, a FIFO or a folder); ..."). Empty with no text: there is no
  // such file.
  std::string why;
};

// Reads the regular file at `path` whole when it holds at most `maxBytes`
// bytes. Never blocks on what is not a regular file, never reads more than
// `maxBytes` + 1 bytes, never throws. Any thread.
PlainFile ReadPlainFile(const std::filesystem::path& path, std::size_t maxBytes);

// "4 MB": a size limit in words.
std::string SizeInWords(std::size_t bytes);

}  // namespace brenlink
