// SHA-256 (FIPS 180-4), for the log book's chain of records. Our own: no
// library fits every build (Debian has none for MinGW that the program
// could carry without shipping LGPL DLLs), and the algorithm is small and
// pinned by the standard's test vectors.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quendal {

inline constexpr std::size_t kSha256Bytes = 32;
inline constexpr std::size_t kSha256HexDigits = 2 * kSha256Bytes;
using Sha256Digest = std::array<std::uint8_t, kSha256Bytes>;

// A hash fed in pieces: Add any number of times, then Finish once. Any
// thread (one object per thread).
class Sha256 {
 public:
  Sha256();
  void Add(std::string_view bytes);
  Sha256Digest Finish();

 private:
  static constexpr std::size_t kBlockBytes = 64;
  void Block(const std::uint8_t* block);
  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, kBlockBytes> pending_{};
  std::size_t pendingBytes_ = 0;
  std::uint64_t totalBytes_ = 0;
};

// The digest of `bytes` as 64 lower-case hex digits.
std::string Sha256Hex(std::string_view bytes);
std::string HexOf(const Sha256Digest& digest);

}  // namespace quendal
