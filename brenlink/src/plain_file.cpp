/*
 * Reads one regular file whole into memory under a size limit, once through POSIX descriptors and
 * once, on Windows, through the C++ library. Both versions refuse the wrong kind of file before
 * they read content, then append chunk by chunk and test the limit after each chunk. The result
 * has text, or a reason, or neither when there is no such file.
 */
#include "plain_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace brenlink {

namespace {

inline constexpr std::size_t kBytesPerKilobyte = 1024;
inline constexpr std::size_t kReadChunkBytes = 64 * kBytesPerKilobyte;

std::string NotRegular() {
  return "is not a regular file (a device, a FIFO or a folder); name a plain file";
}

std::string TooLarge(std::size_t maxBytes) { return "is larger than " + SizeInWords(maxBytes) + ", the most read"; }

}  // namespace

// Takes the largest unit that divides the number evenly, so the limit is never rounded: 65536
// gives "64 KB", while 1536 stays "1536 bytes". The lower bounds keep 0, which every unit divides,
// as "0 bytes".
std::string SizeInWords(std::size_t bytes) {
  if (bytes >= kBytesPerKilobyte * kBytesPerKilobyte && bytes % (kBytesPerKilobyte * kBytesPerKilobyte) == 0) {
    return std::to_string(bytes / (kBytesPerKilobyte * kBytesPerKilobyte)) + " MB";
  }
  if (bytes >= kBytesPerKilobyte && bytes % kBytesPerKilobyte == 0) {
    return std::to_string(bytes / kBytesPerKilobyte) + " KB";
  }
  return std::to_string(bytes) + " bytes";
}

#ifndef _WIN32

// Opened without waiting (a FIFO would wait for a writer), then asked what
// it is through the descriptor itself, so nothing can be swapped in between.
PlainFile ReadPlainFile(const std::filesystem::path& path, std::size_t maxBytes) {
  const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0) {
    const int error = errno;
    // ENOTDIR means that a part of the path before the last is not a folder, so the file can't
    // exist either. Text and reason both stay empty, which callers take as "no such file".
    if (error == ENOENT || error == ENOTDIR) return {};
    return {std::nullopt, std::string("cannot be read (") + std::strerror(error) + ")"};
  }
  PlainFile file;
  struct stat facts {};
  if (::fstat(descriptor, &facts) != 0 || !S_ISREG(facts.st_mode)) {
    file.why = NotRegular();
  } else if (static_cast<unsigned long long>(facts.st_size) > maxBytes) {
    file.why = TooLarge(maxBytes);
  } else {
    std::string text;
    std::vector<char> chunk(kReadChunkBytes);
    for (;;) {
      const ssize_t got = ::read(descriptor, chunk.data(), chunk.size());
      // A signal came before any byte was read; nothing is lost, so the read is simply tried
      // again.
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        file.why = std::string("cannot be read (") + std::strerror(errno) + ")";
        break;
      }
      // Zero marks the end of the file. Text is handed over here alone, so a failed or oversized
      // read never passes for a whole file.
      if (got == 0) {
        file.text = std::move(text);
        break;
      }
      text.append(chunk.data(), static_cast<std::size_t>(got));
      // A file that grows while it is read is cut off here all the same.
      if (text.size() > maxBytes) {
        file.why = TooLarge(maxBytes);
        break;
      }
    }
  }
  ::close(descriptor);
  return file;
}

#else

PlainFile ReadPlainFile(const std::filesystem::path& path, std::size_t maxBytes) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  // Asked before `error`, since a missing file may set the error code as well and would then be
  // reported as unreadable.
  if (status.type() == std::filesystem::file_type::not_found) return {};
  if (error) return {std::nullopt, "cannot be read (" + error.message() + ")"};
  if (!std::filesystem::is_regular_file(status)) return {std::nullopt, NotRegular()};
  try {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) return {std::nullopt, "cannot be read (no permission, or in use)"};
    std::string text;
    std::vector<char> chunk(kReadChunkBytes);
    while (stream) {
      stream.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      // The last, short read puts the stream in a failed state but its bytes still count: 70000
      // bytes arrive as 65536 and then 4464, and only then does the loop end.
      text.append(chunk.data(), static_cast<std::size_t>(stream.gcount()));
      if (text.size() > maxBytes) return {std::nullopt, TooLarge(maxBytes)};
    }
    if (stream.bad()) return {std::nullopt, "cannot be read"};
    return {std::move(text), {}};
  } catch (const std::exception& failure) {
    return {std::nullopt, std::string("cannot be read: ") + failure.what()};
  }
}

#endif

}  // namespace brenlink
