#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "BuildSettings.h"
#include "shell/Settings.h"

using namespace std::chrono_literals;

namespace {

// With nothing set, the app runs with the build's addresses and the fixed
// ports, folders and waits it ships with.
TEST(Settings, AnEmptyEnvironmentGivesTheShippedValues) {
  Settings s = readSettings(platform::Environment());
  EXPECT_EQ(s.updatePage, vesk::settings::kDefaultUpdatePage);
  EXPECT_EQ(s.updateImage, vesk::settings::kDefaultUpdateImage);
  EXPECT_FALSE(s.autoInstall);
  EXPECT_EQ(s.userLibrary, "");
  EXPECT_FALSE(s.noMove);
  EXPECT_EQ(s.searchPath, std::nullopt);
  EXPECT_EQ(s.firstCheckDelay, 20s);
  EXPECT_EQ(s.serverPort, kServerPort);
  EXPECT_EQ(s.reloadPort, 7600);
  EXPECT_EQ(s.applicationsFolder, "/Applications");
  EXPECT_EQ(s.volumesFolder, "/Volumes");
  EXPECT_EQ(s.stopGrace, 3000ms);
}

// Presence decides for the page's delay and for auto-install; an empty value
// is a value for the addresses.
TEST(Settings, EachVariableSetsItsOwnValue) {
  struct Row {
    const char* name;
    const char* value;
    std::function<void(const Settings&)> check;
  };
  const Row rows[] = {
      {"VESK_UPDATE_PAGE", "http://127.0.0.1:9/mac/",
       [](const Settings& s) {
         EXPECT_EQ(s.updatePage, "http://127.0.0.1:9/mac/");
         EXPECT_EQ(s.firstCheckDelay, 3s);
       }},
      {"VESK_UPDATE_PAGE", "",
       [](const Settings& s) {
         EXPECT_EQ(s.updatePage, "");
         EXPECT_EQ(s.firstCheckDelay, 3s);
       }},
      {"VESK_UPDATE_DMG", "", [](const Settings& s) { EXPECT_EQ(s.updateImage, ""); }},
      {"VESK_UPDATE_AUTOINSTALL", "", [](const Settings& s) { EXPECT_TRUE(s.autoInstall); }},
      {"VESK_USER_LIBRARY", "~/UL", [](const Settings& s) { EXPECT_EQ(s.userLibrary, "~/UL"); }},
      {"VESK_NO_MOVE", "0", [](const Settings& s) { EXPECT_TRUE(s.noMove); }},
      {"VESK_NO_MOVE", "", [](const Settings& s) { EXPECT_FALSE(s.noMove); }},
      {"XDG_CONFIG_HOME", "/cfg", [](const Settings& s) { EXPECT_EQ(s.configHome, "/cfg"); }},
      {"XDG_DATA_HOME", "/data", [](const Settings& s) { EXPECT_EQ(s.dataHome, "/data"); }},
      {"TMPDIR", "/scratch", [](const Settings& s) { EXPECT_EQ(s.temporaryFolder, "/scratch"); }},
      {"PATH", "", [](const Settings& s) { EXPECT_EQ(s.searchPath, ""); }},
      {"VESK_PORT", "17001", [](const Settings& s) { EXPECT_EQ(s.serverPort, 17001); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.name) + "=" + row.value);
    row.check(readSettings(platform::Environment(std::map<std::string, std::string>{{row.name, row.value}})));
  }
}

// The port is read as the server reads it: one to five decimal digits
// naming 1 to 65535; anything else is the shipped port, never an error.
TEST(Settings, VeskPortIsReadAsTheServerReadsIt) {
  const std::pair<std::optional<std::string>, uint16_t> rows[] = {
      {std::nullopt, kServerPort}, {"", kServerPort},       {"1", 1},
      {"65535", 65535},            {"65536", kServerPort},  {"0", kServerPort},
      {"00080", 80},               {"123456", kServerPort}, {" 80", kServerPort},
      {"80 ", kServerPort},        {"+80", kServerPort},    {"-1", kServerPort},
      {"0x50", kServerPort},       {"8e1", kServerPort},    {"\xd9\xa8", kServerPort},
  };
  for (const auto& [text, port] : rows) {
    SCOPED_TRACE(text.value_or("(unset)"));
    EXPECT_EQ(portFromText(text), port);
  }
}

}  // namespace
