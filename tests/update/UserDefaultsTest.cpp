#include <gtest/gtest.h>

#include <filesystem>

#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

namespace {

TEST(UserDefaults, LivesInLibraryPreferencesUnderTheIdentifier) {
  TempDir home;
  platform::UserDefaults defaults(home.path(), "app.vesktrundle.mac");
  EXPECT_EQ(defaults.path(), home / "Library/Preferences/app.vesktrundle.mac.plist");
  EXPECT_EQ(defaults.string("VeskUpdateOffered"), std::nullopt);

  defaults.setString("VeskUpdateOffered", "202612241000");
  // Read back by a fresh reader, as after a restart.
  EXPECT_EQ(platform::UserDefaults(home.path(), "app.vesktrundle.mac").string("VeskUpdateOffered"), "202612241000");
  auto onDisk = platform::PropertyList::readDictionary(defaults.path());
  ASSERT_TRUE(onDisk);
  EXPECT_EQ(onDisk->string("VeskUpdateOffered"), "202612241000");
}

TEST(UserDefaults, KeepsEveryOtherEntryAndLeavesNoTemporaryFiles) {
  TempDir home;
  platform::UserDefaults defaults(home.path(), "app.vesktrundle.mac");
  writeFile(defaults.path(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            "<key>NSStatusItem Visible</key><true/>"
            "<key>Window</key><dict><key>x</key><integer>12</integer></dict>"
            "<key>VeskUpdateOffered</key><string>202601010000</string>"
            "</dict></plist>\n");
  defaults.setString("VeskUpdateOffered", "202612241000");
  std::string xml = readFile(defaults.path());
  EXPECT_NE(xml.find("<key>NSStatusItem Visible</key>"), std::string::npos);
  EXPECT_NE(xml.find("<integer>12</integer>"), std::string::npos);
  EXPECT_EQ(defaults.string("VeskUpdateOffered"), "202612241000");
  EXPECT_EQ(xml.find("202601010000"), std::string::npos);
  size_t files = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(home / "Library/Preferences")) ++files;
  EXPECT_EQ(files, 1u);
}

TEST(UserDefaults, UnreadableFileReadsAsAbsentAndIsReplaced) {
  TempDir home;
  platform::UserDefaults defaults(home.path(), "app.vesktrundle.mac");
  writeFile(defaults.path(), "not a property list");
  EXPECT_EQ(defaults.string("VeskUpdateOffered"), std::nullopt);
  defaults.setString("VeskUpdateOffered", "202612241000");
  EXPECT_EQ(defaults.string("VeskUpdateOffered"), "202612241000");
}

}  // namespace
