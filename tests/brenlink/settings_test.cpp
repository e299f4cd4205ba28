// brenlink's settings: the environment beside brenlink.ini, which wins, and
// what the file may hold.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "settings.h"

namespace brenlink {
namespace {

using Variables = std::map<std::string, std::string>;

// Nothing is read from this path. The file's text is passed in beside it, and the path serves to
// resolve relative paths and to name the source of a value.
const std::filesystem::path kIniPath = std::filesystem::path("/opt/quendal") / kSettingsFileName;

// Runs ResolveSettings on a map in place of the real environment. A name missing from the map is
// an unset variable, and a file of nullopt means that there is no brenlink.ini.
Settings Resolve(const Variables& environment, const std::optional<std::string>& file) {
  return ResolveSettings(
      [&](const char* name) -> std::optional<std::string> {
        auto found = environment.find(name);
        if (found == environment.end()) return std::nullopt;
        return found->second;
      },
      file, kIniPath);
}

struct Choice {
  const char* name;
  Variables environment;
  std::optional<std::string> file;
  std::string backend;
  // The text as it was given, not yet parsed as a number; nullopt where neither source sets it.
  std::optional<std::string> vendorId;
  bool fromFile;  // the vendor id
};

class SettingsChoice : public ::testing::TestWithParam<Choice> {};

TEST_P(SettingsChoice, EnvironmentWinsOverTheFile) {
  const Settings settings = Resolve(GetParam().environment, GetParam().file);
  EXPECT_EQ(settings.BackendName(), GetParam().backend);
  // An ASSERT, because the block below dereferences both optionals and relies on their agreeing.
  ASSERT_EQ(settings.usbVendorId.has_value(), GetParam().vendorId.has_value());
  if (settings.usbVendorId) {
    EXPECT_EQ(settings.usbVendorId->value, *GetParam().vendorId);
    // The source is given as UTF-8, so the expected path is taken through u8string; its char8_t
    // units are then copied into a plain string.
    const std::u8string file = kIniPath.u8string();
    EXPECT_EQ(settings.usbVendorId->source,
              GetParam().fromFile ? std::string(file.begin(), file.end()) : std::string("the environment"));
  }
  // The message after << is evaluated only on failure, so front() is not called on an empty list.
  EXPECT_TRUE(settings.problems.empty()) << settings.problems.front();
}

// FileAlone packs the accepted forms into one text: a ; comment, a section header, spaces round
// the equals sign, a CR LF ending and a name in lower case. EachSettingOnItsOwn starts with a
// UTF-8 byte order mark and takes the backend from the environment but the vendor id from the
// file, so one variable does not shut out the whole file.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsChoice,
    ::testing::Values(
        Choice{"NothingSetMeansRealBridges", {}, std::nullopt, "usb", std::nullopt, false},
        Choice{"FileAlone",
               {},
               "; real bridges\n[brenlink]\nBRENLINK_BACKEND = usb\r\nbrenlink_usb_vendor_id=0x1234\n",
               "usb",
               "0x1234",
               true},
        Choice{"EnvironmentWins",
               {{"BRENLINK_BACKEND", "sim"}, {"BRENLINK_USB_VENDOR_ID", "abcd"}},
               "BRENLINK_BACKEND=usb\nBRENLINK_USB_VENDOR_ID=0x1234\n",
               "sim",
               "abcd",
               false},
        Choice{"EachSettingOnItsOwn",
               {{"BRENLINK_BACKEND", "usb"}},
               "\xEF\xBB\xBF# from the file\nBRENLINK_USB_VENDOR_ID=1234\n",
               "usb",
               "1234",
               true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Settings, PathsInTheFileAreBesideTheFileAndInTheEnvironmentAsGiven) {
  // floor.json is relative and is joined to the folder of kIniPath, giving
  // /opt/quendal/floor.json; the trace path is absolute and stays as it is.
  const Settings fromFile = Resolve({}, "BRENLINK_SIM_FILE=floor.json\nBRENLINK_TRACE=/tmp/dali.txt\n");
  ASSERT_TRUE(fromFile.simFile && fromFile.trace);
  EXPECT_EQ(*fromFile.simFile, std::filesystem::path("/opt/quendal/floor.json"));
  EXPECT_EQ(*fromFile.trace, std::filesystem::path("/tmp/dali.txt"));
  // Both sources name a file. The environment's wins and stays relative, without the folder of
  // brenlink.ini put before it.
  const Settings fromEnvironment = Resolve({{"BRENLINK_SIM_FILE", "floor.json"}}, "BRENLINK_SIM_FILE=other.json\n");
  EXPECT_EQ(*fromEnvironment.simFile, std::filesystem::path("floor.json"));
  const Settings state = Resolve({}, "BRENLINK_SIM_STATE=state.json\n");
  EXPECT_TRUE(state.problems.empty());
  ASSERT_TRUE(state.simState);
  EXPECT_EQ(*state.simState, std::filesystem::path("/opt/quendal/state.json"));
}

TEST(Settings, LinesNotUnderstoodAreNamedAndSkipped) {
  const Settings settings = Resolve({}, "BRENLINK_BACKEND=sim\nBRENLINK_VENDOR=1234\njust words\n");
  EXPECT_EQ(settings.BackendName(), "sim");
  ASSERT_EQ(settings.problems.size(), 2u);
  EXPECT_NE(settings.problems[0].find("brenlink.ini line 2: unknown setting \"BRENLINK_VENDOR\""), std::string::npos)
      << settings.problems[0];
  EXPECT_NE(settings.problems[1].find("line 3: \"just words\" is not of the form NAME=value"), std::string::npos)
      << settings.problems[1];
}

// Hexadecimal with 0x, or exactly four digits; a number that may be meant
// as decimal ("291" is 0x0123) is refused, never read as another vendor.
TEST(Settings, VendorIdIsHexadecimal) {
  // With 0x one to four digits will do, so "0x7" is 7 while "7" alone is refused. Blanks around
  // the number are dropped. "0x12345" does not fit 16 bits, and "0x-12" makes sure that no sign is
  // accepted after the prefix.
  const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
      {"0x1234", 0x1234}, {"1234", 0x1234}, {"0XaBcD", 0xABCD}, {"0x7", 7},  {" 04d8 ", 0x04D8},
      {"", std::nullopt}, {"0x", std::nullopt}, {"12345", std::nullopt}, {"12G4", std::nullopt},
      {"-1", std::nullopt}, {"7", std::nullopt}, {"291", std::nullopt}, {"65535", std::nullopt},
      {"4d8", std::nullopt}, {"0x12345", std::nullopt}, {"0x-12", std::nullopt}};
  for (const auto& [text, expected] : cases) EXPECT_EQ(ParseVendorId(text), expected) << '"' << text << '"';
}

#ifndef _WIN32
// On Linux brenlink.ini is the user's ($XDG_CONFIG_HOME/quendal/, else
// ~/.config/quendal/) or else the machine's (/etc/quendal/); the first
// that is there serves, and the environment still wins over it.
TEST(Settings, OnLinuxTheFileIsTheUsersElseTheMachines) {
  // The lookup answers for HOME too, yet only two paths come back: a usable XDG_CONFIG_HOME
  // replaces ~/.config and is not added to it.
  EXPECT_EQ(SettingsFileCandidates([](const char* name) -> std::optional<std::string> {
              if (std::string(name) == "XDG_CONFIG_HOME") return "/home/ada/.cfg";
              return "/home/ada";
            }),
            (std::vector<std::filesystem::path>{"/home/ada/.cfg/quendal/brenlink.ini", "/etc/quendal/brenlink.ini"}));
  // A relative XDG_CONFIG_HOME is to be ignored.
  EXPECT_EQ(SettingsFileCandidates([](const char* name) -> std::optional<std::string> {
              if (std::string(name) == "XDG_CONFIG_HOME") return "relative";
              if (std::string(name) == "HOME") return "/home/ada";
              return std::nullopt;
            }).front(),
            std::filesystem::path("/home/ada/.config/quendal/brenlink.ini"));

  const auto folder = std::filesystem::temp_directory_path() / "brenlink_settings_test";
  // Removes what a broken-off run may have left; a user file from then would change the first
  // result below.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder / "user");
  std::filesystem::create_directories(folder / "machine");
  const auto user = folder / "user" / kSettingsFileName;
  const auto machine = folder / "machine" / kSettingsFileName;
  std::ofstream(machine) << "BRENLINK_BACKEND=sim\nBRENLINK_USB_VENDOR_ID=0x1111\n";
  const auto nothing = [](const char*) -> std::optional<std::string> { return std::nullopt; };
  // The user's file does not exist yet, so the second candidate serves, and the source of the
  // vendor id names it.
  Settings settings = ReadSettingsFrom(nothing, {user, machine});
  EXPECT_EQ(settings.BackendName(), "sim");
  ASSERT_TRUE(settings.usbVendorId);
  EXPECT_EQ(settings.usbVendorId->source, machine.string());

  // Holds a vendor id but no backend, so a merge of the two files would still give "sim" from the
  // machine's. The expected "usb" is the default.
  std::ofstream(user) << "BRENLINK_USB_VENDOR_ID=0x2222\n";
  settings = ReadSettingsFrom(nothing, {user, machine});
  EXPECT_EQ(settings.BackendName(), "usb") << "the machine's file is not read when the user has one";
  EXPECT_EQ(settings.usbVendorId->value, "0x2222");
  // This lookup gives 0x3333 for every name, the backend included, so only the vendor id is worth
  // checking.
  settings = ReadSettingsFrom([](const char*) -> std::optional<std::string> { return "0x3333"; }, {user, machine});
  EXPECT_EQ(settings.usbVendorId->value, "0x3333");

  // A folder where the file should be is named and passed over.
  std::filesystem::remove(user);
  std::filesystem::create_directories(user);
  settings = ReadSettingsFrom(nothing, {user, machine});
  EXPECT_EQ(settings.BackendName(), "sim");
  // Unlike a missing file, which is passed over in silence, the folder leaves one problem behind,
  // and the search still goes on to the machine's file.
  ASSERT_EQ(settings.problems.size(), 1u);
  EXPECT_NE(settings.problems[0].find("is not a regular file"), std::string::npos) << settings.problems[0];
  std::filesystem::remove_all(folder);
}
#endif

}  // namespace
}  // namespace brenlink
