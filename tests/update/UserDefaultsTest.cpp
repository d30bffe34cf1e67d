/*
 * Tests the stored preferences at two levels. The first tests write through UserDefaults in a
 * temporary home and look at the file itself, including what must survive a write and what must
 * not stay behind. The last one starts the built app once per damaged file and watches that file
 * until the offered build appears in it.
 */
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "platform/PropertyList.h"
#include "platform/UserDefaults.h"
#include "support/AppProcess.h"
#include "support/HostilePlists.h"
#include "support/LocalHttpServer.h"
#include "support/TestSupport.h"

using namespace testing_support;
using namespace std::chrono_literals;

namespace {

TEST(UserDefaults, LivesInLibraryPreferencesUnderTheIdentifier) {
  TempDir home;
  platform::UserDefaults defaults(home.path(), "app.vesktrundle.mac");
  EXPECT_EQ(defaults.path(), home / "Library/Preferences/app.vesktrundle.mac.plist");
  // Nothing has been stored yet, and a missing file reads as no value instead of failing.
  EXPECT_EQ(defaults.string("VeskUpdateOffered"), std::nullopt);

  defaults.setString("VeskUpdateOffered", "202612241000");
  // Read back by a fresh reader, as after a restart.
  EXPECT_EQ(platform::UserDefaults(home.path(), "app.vesktrundle.mac").string("VeskUpdateOffered"), "202612241000");
  // Reads the file with the plain property list reader too, so the key and its type are checked
  // apart from UserDefaults' own reading.
  auto onDisk = platform::PropertyList::readDictionary(defaults.path());
  ASSERT_TRUE(onDisk);
  EXPECT_EQ(onDisk->string("VeskUpdateOffered"), "202612241000");
}

TEST(UserDefaults, KeepsEveryOtherEntryAndLeavesNoTemporaryFiles) {
  TempDir home;
  platform::UserDefaults defaults(home.path(), "app.vesktrundle.mac");
  // The file holds a boolean, a nested dictionary and an older value under the key about to be
  // written, so the write has to carry over types it does not use itself.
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
  // The old value must be gone from the text, which rules out a second entry under the same key.
  EXPECT_EQ(xml.find("202601010000"), std::string::npos);
  // Exactly one entry may remain, the plist itself; a temporary file left by the write would make
  // it two.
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

// The defaults are read when a scheduled check finds a newer build: through
// the built app's real start-up, every hostile file reads as absent, so the
// build is offered and the file is written afresh. The runs overlap, since
// the first check comes 3 s after start-up.
TEST(UserDefaultsAtStartUp, AHostileFileReadsAsAbsent) {
  // Declared before the runs, so it is destroyed after them and the page stays up as long as an
  // app may ask for it.
  LocalHttpServer page;
  page.serve("/mac/", 200, "<p>Mac app version 9.9 (299912312359)</p>");
  // Members are destroyed in reverse order, so the app object goes before the home folder its
  // process uses. The pointers let a Run move into the vector while both objects stay where they
  // are.
  struct Run {
    std::string name;
    std::unique_ptr<TempDir> home;
    std::string defaults;
    std::unique_ptr<AppProcess> app;
  };
  std::vector<Run> runs;
  for (const auto& row : hostilePlists("VeskUpdateOffered", Value::String)) {
    Run run{row.name, std::make_unique<TempDir>(), "", nullptr};
    run.defaults = *run.home / ("Library/Preferences/" VESK_BUNDLE_ID ".plist");
    // The damaged file must be in place before the app starts, or the app could read an absent
    // file and the row would prove nothing.
    writeFile(run.defaults, row.content);
    run.app = std::make_unique<AppProcess>(run.home->path(),
                                           std::map<std::string, std::string>{{"VESK_UPDATE_PAGE", page.url("/mac/")}});
    runs.push_back(std::move(run));
  }
  // False while the file is still damaged, since it then yields no dictionary or not this build;
  // it turns true only once the app has written the offer.
  auto offered = [](const Run& run) {
    auto read = platform::PropertyList::readDictionary(run.defaults);
    return read && read->string("VeskUpdateOffered") == "299912312359";
  };
  // One deadline serves all runs because they wait side by side: if the first takes 4 s, the
  // others have 16 s left but have been running all along.
  auto end = std::chrono::steady_clock::now() + 20s;
  for (auto& run : runs) {
    SCOPED_TRACE(run.name);
    // Stops early when the app has ended, so a crash is reported at once instead of after the full
    // wait.
    while (!offered(run) && run.app->running() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(offered(run));
    // Checked apart from the offer, so an app that writes the file and then dies still fails.
    EXPECT_TRUE(run.app->running()) << "the app ended with wait status " << run.app->waitExit(0ms).value_or(-1);
    kill(run.app->pid(), SIGTERM);
  }
}

}  // namespace
