// The module whose compiled resources the tests read: the program named on
// the command line, or else this test program, which links the same
// resources.
#pragma once

#include <windows.h>

#include <cstdint>
#include <span>
#include <string>

namespace quendal::testing {

HMODULE InspectedModule();

// The processor architecture the inspected module's file is built for, as
// its manifest names it: "x86" or "amd64" (empty when the file's header
// cannot be read or names another machine).
std::wstring InspectedArchitecture();

// German (Germany) and English (United States), the two languages the
// resources are filed under.
inline constexpr WORD kLanguageGermany = MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN);
inline constexpr WORD kLanguageUnitedStates = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

// The bytes of one resource of the inspected module, or an empty span when
// it has none of that type, name and language.
std::span<const std::uint8_t> ResourceBytes(LPCWSTR type, LPCWSTR name, WORD language);

// A little-endian cursor over a resource's bytes. Reading past the end is
// recorded (overrun()) and yields zeros, so a short resource fails the
// checks instead of crashing the test.
class ResourceCursor {
 public:
  explicit ResourceCursor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::uint8_t Byte();
  std::uint16_t Word();
  std::uint32_t Dword();
  std::int16_t Short() { return static_cast<std::int16_t>(Word()); }
  // A zero-terminated UTF-16 string.
  std::wstring WideString();
  // A zero-terminated 8-bit string of at most `limit` bytes.
  std::string NarrowString(std::size_t limit);
  // A name-or-ordinal field: 0 for none, 0xFFFF and a number for an ordinal,
  // otherwise a string.
  struct NameOrOrdinal {
    bool is_ordinal = false;
    std::uint16_t ordinal = 0;
    std::wstring name;
  };
  NameOrOrdinal NameOrOrdinalField();
  void AlignToDword() { position_ = (position_ + 3) & ~std::size_t{3}; }
  void Skip(std::size_t count);

  std::size_t position() const { return position_; }
  bool at_end() const { return position_ >= bytes_.size(); }
  bool overrun() const { return overrun_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t position_ = 0;
  bool overrun_ = false;
};

}  // namespace quendal::testing
