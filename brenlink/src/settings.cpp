/*
 * Gathers the settings from the environment and at most one brenlink.ini, with the environment
 * winning setting by setting. The platform's ReadSettings finds the file and its text, and
 * ResolveSettings parses that text and merges it with an environment lookup passed in as a
 * function. Lines that can't be understood, and on Linux files that can't be read, don't stop the
 * work; they become sentences in `problems`. Paths from the file are resolved against its folder,
 * so the file's own path travels with its text.
 */
#include "settings.h"

#include "plain_file.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#ifdef _WIN32
#include <windows.h>
#endif

namespace brenlink {

namespace {

inline constexpr const char* kEnvironmentSource = "the environment";
inline constexpr const char* kSectionLine = "[brenlink]";
inline constexpr unsigned kMaxVendorIdDigits = 4;
inline constexpr int kHexadecimal = 16;
inline constexpr const char* kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// For text of nothing but spaces the forward search stops at the end and the backward one at the
// beginning, so `begin` lies past `end`; the comparison turns that, and empty text, into an empty
// string.
std::string Trimmed(const std::string& text) {
  const auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
  auto begin = std::find_if_not(text.begin(), text.end(), isSpace);
  auto end = std::find_if_not(text.rbegin(), text.rend(), isSpace).base();
  return begin < end ? std::string(begin, end) : std::string();
}

// Copies the UTF-8 bytes one by one, because `std::u8string` does not convert to `std::string` by
// itself.
std::string PathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

std::string Upper(std::string text) {
  // The cast to unsigned char matters: `toupper` is undefined for negative values, which bytes of
  // UTF-8 beyond ASCII can be where char is signed.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// A field without a value means the file does not set it, so the choice falls through to whatever
// applies when nothing is set.
struct FileSettings {
  std::optional<std::string> backend, usbVendorId, simFile, trace, simState;
};

// Never fails as a whole: a bad line adds a sentence to `problems` and the next one is read. When
// a name comes twice, the later value that isn't empty wins.
FileSettings ParseFile(const std::string& text, const std::string& source, std::vector<std::string>& problems) {
  FileSettings file;
  // Some editors put a byte order mark at the start. Left in place, it would stick to the first
  // line, so that a `[brenlink]` there would be reported as not understood.
  std::istringstream lines(text.rfind(kUtf8ByteOrderMark, 0) == 0 ? text.substr(std::strlen(kUtf8ByteOrderMark))
                                                                   : text);
  std::string raw;
  // Skipped lines are counted too, so the number in a message is the one an editor shows.
  for (unsigned number = 1; std::getline(lines, raw); ++number) {
    const std::string line = Trimmed(raw);
    if (line.empty() || line[0] == ';' || line[0] == '#' || Upper(line) == Upper(kSectionLine)) continue;
    const std::string where = source + " line " + std::to_string(number) + ": ";
    // Only the first equals sign splits the line, so a value may contain more of them:
    // `brenlink_trace = a=b.txt` gives the name BRENLINK_TRACE and the value `a=b.txt`.
    const auto equals = line.find('=');
    if (equals == std::string::npos) {
      problems.push_back(where + "\"" + line + "\" is not of the form NAME=value; the line is skipped.");
      continue;
    }
    const std::string name = Upper(Trimmed(line.substr(0, equals)));
    const std::string value = Trimmed(line.substr(equals + 1));
    std::optional<std::string>* slot = nullptr;
    // The name is already in upper case, so these constants must be spelled in upper case to
    // match. A new setting needs a line here, a field in FileSettings and a place in the message
    // below.
    if (name == kBackendSetting) slot = &file.backend;
    if (name == kUsbVendorIdSetting) slot = &file.usbVendorId;
    if (name == kSimFileSetting) slot = &file.simFile;
    if (name == kTraceSetting) slot = &file.trace;
    if (name == kSimStateSetting) slot = &file.simState;
    if (!slot) {
      problems.push_back(where + "unknown setting \"" + name + "\" (known: " + kBackendSetting + ", " +
                         kUsbVendorIdSetting + ", " + kSimFileSetting + ", " + kTraceSetting + ", " +
                         kSimStateSetting + "); the line is skipped.");
      continue;
    }
    // `BRENLINK_TRACE=` with nothing after it counts as not set and leaves an earlier value
    // standing.
    if (!value.empty()) *slot = value;
  }
  return file;
}

}  // namespace

Settings ResolveSettings(const EnvironmentLookup& environment, const std::optional<std::string>& iniText,
                         const std::filesystem::path& iniPath) {
  Settings settings;
  const std::string fileSource = PathText(iniPath);
  // Without text each field stays empty, so an empty `iniPath` is never used to resolve a path.
  const FileSettings file = iniText ? ParseFile(*iniText, fileSource, settings.problems) : FileSettings{};

  // The source is kept with the value so that a message can say where a bad one came from.
  const auto choose = [&](const char* name, const std::optional<std::string>& fromFile) -> std::optional<Setting> {
    if (auto value = environment(name)) return Setting{*value, kEnvironmentSource};
    if (fromFile) return Setting{*fromFile, fileSource};
    return std::nullopt;
  };
  // A relative path in the file means beside the file; in the environment,
  // the working folder, as any program takes it.
  const auto choosePath = [&](const char* name,
                              const std::optional<std::string>& fromFile) -> std::optional<std::filesystem::path> {
    if (auto value = environment(name)) return std::filesystem::u8path(*value);
    if (!fromFile) return std::nullopt;
    const std::filesystem::path path = std::filesystem::u8path(*fromFile);
    // With the file at `/etc/quendal/brenlink.ini`, `rig/a.txt` becomes `/etc/quendal/rig/a.txt`;
    // an absolute path is kept as written.
    return path.is_relative() ? iniPath.parent_path() / path : path;
  };
  settings.backend = choose(kBackendSetting, file.backend);
  settings.usbVendorId = choose(kUsbVendorIdSetting, file.usbVendorId);
  settings.simFile = choosePath(kSimFileSetting, file.simFile);
  settings.trace = choosePath(kTraceSetting, file.trace);
  settings.simState = choosePath(kSimStateSetting, file.simState);
  return settings;
}

// The prefix decides how strict the length check is: "0x4D8" gives 0x04D8 (1240), but "4D8" and
// "291" are refused for having three digits. "65535" has too many and a bare "0x" has none. Spaces
// around the text are ignored.
std::optional<std::uint16_t> ParseVendorId(const std::string& text) {
  std::string digits = Trimmed(text);
  const bool prefixed = digits.size() >= 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X');
  if (prefixed) digits = digits.substr(2);
  if (digits.empty() || digits.size() > kMaxVendorIdDigits) return std::nullopt;
  if (!prefixed && digits.size() != kMaxVendorIdDigits) return std::nullopt;
  if (!std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isxdigit(c) != 0; })) {
    return std::nullopt;
  }
  // At most four hexadecimal digits are left, so the value is at most 0xFFFF and the cast loses
  // nothing.
  return static_cast<std::uint16_t>(std::strtoul(digits.c_str(), nullptr, kHexadecimal));
}

#ifdef _WIN32

namespace {

std::string Utf8(const std::wstring& wide) {
  // WideCharToMultiByte treats a length of zero as an error, so empty text is answered before the
  // call. Otherwise the first call measures and the second one fills the buffer.
  if (wide.empty()) return {};
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                        nullptr);
  std::string text(static_cast<std::size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), bytes, nullptr, nullptr);
  return text;
}

// The environment as the process sees it now, through the system (the C
// runtime's copy was made when the DLL was loaded).
std::optional<std::string> ProcessEnvironment(const char* name) {
  const std::wstring wideName(name, name + std::strlen(name));
  // With no buffer the call returns the size including the terminating null, and the second call
  // returns the length without it: for "usb" 4 and then 3. The resize drops the extra unit.
  const DWORD units = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (units == 0) return std::nullopt;
  std::wstring value(units, L'\0');
  const DWORD written = GetEnvironmentVariableW(wideName.c_str(), value.data(), units);
  value.resize(written);
  if (value.empty()) return std::nullopt;
  return Utf8(value);
}

// The file of the module this code is linked into: brenlink.dll, or a test
// program that links the core.
std::filesystem::path ThisModulePath() {
  // The function's own address picks out the module, so a DLL finds itself and not the program
  // that loaded it. The reference count is left unchanged, so there is no handle to free.
  HMODULE module = nullptr;
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&ThisModulePath), &module)) {
    return {};
  }
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    // A result shorter than the buffer is complete. A path that doesn't fit is cut and fills the
    // buffer, so the size doubles (260, 520, 1040) and the call is repeated.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace

Settings ReadSettings() {
  const std::filesystem::path module = ThisModulePath();
  const std::filesystem::path iniPath = module.empty() ? std::filesystem::path() : module.parent_path() / kSettingsFileName;
  std::optional<std::string> text;
  // When the module's path can't be found, the settings come from the environment alone.
  if (!iniPath.empty()) {
    std::ifstream file(iniPath, std::ios::binary);
    if (file) {
      std::ostringstream content;
      content << file.rdbuf();
      text = content.str();
    }
  }
  return ResolveSettings(ProcessEnvironment, text, iniPath);
}

std::string SettingsFilePlaces() { return std::string(kSettingsFileName) + " beside brenlink.dll"; }

#else

namespace {
inline constexpr const char* kConfigHomeVariable = "XDG_CONFIG_HOME";
inline constexpr const char* kHomeVariable = "HOME";
inline constexpr const char* kDefaultConfigHome = ".config";
inline constexpr const char* kOurFolder = "quendal";
inline constexpr const char* kMachineFolder = "/etc/quendal";
}  // namespace

std::vector<std::filesystem::path> SettingsFileCandidates(const EnvironmentLookup& environment) {
  std::vector<std::filesystem::path> candidates;
  std::optional<std::filesystem::path> configHome;
  // A relative value is passed over as if it were unset, and HOME is tried instead. With neither,
  // the machine's folder is the only candidate.
  if (auto value = environment(kConfigHomeVariable); value && std::filesystem::path(*value).is_absolute()) {
    configHome = std::filesystem::path(*value);
  } else if (auto home = environment(kHomeVariable)) {
    configHome = std::filesystem::path(*home) / kDefaultConfigHome;
  }
  if (configHome) candidates.push_back(*configHome / kOurFolder / kSettingsFileName);
  candidates.push_back(std::filesystem::path(kMachineFolder) / kSettingsFileName);
  return candidates;
}

// Files are not merged: the first one that can be read supplies all the file settings, and later
// candidates are not opened.
Settings ReadSettingsFrom(const EnvironmentLookup& environment, const std::vector<std::filesystem::path>& candidates) {
  std::vector<std::string> unreadable;
  for (const std::filesystem::path& candidate : candidates) {
    const PlainFile file = ReadPlainFile(candidate, kMaxSettingsFileBytes);
    if (file.text) {
      Settings settings = ResolveSettings(environment, file.text, candidate);
      // Skipped candidates go first, so the problems stand in the order in which the files were
      // tried.
      settings.problems.insert(settings.problems.begin(), unreadable.begin(), unreadable.end());
      return settings;
    }
    // An empty reason means that the file isn't there, which is normal and goes unmentioned.
    if (!file.why.empty()) unreadable.push_back(PathText(candidate) + " " + file.why + "; it is skipped.");
  }
  Settings settings = ResolveSettings(environment, std::nullopt, {});
  // Replacing the list loses nothing, since ResolveSettings adds problems only when it has text to
  // parse.
  settings.problems = std::move(unreadable);
  return settings;
}

Settings ReadSettings() {
  const auto environment = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    // A variable set to nothing counts as unset, so it doesn't hide the value in the file.
    if (!value || !*value) return std::nullopt;
    return std::string(value);
  };
  return ReadSettingsFrom(environment, SettingsFileCandidates(environment));
}

std::string SettingsFilePlaces() {
  return std::string(kSettingsFileName) + " in $" + kConfigHomeVariable + "/" + kOurFolder + "/ (~/" +
         kDefaultConfigHome + "/" + kOurFolder + "/) or " + kMachineFolder + "/";
}

#endif

}  // namespace brenlink
