/*
 * Checks which folder the installer reports as the user library, given an override variable and
 * the Library.cfg files in version folders under a temporary home. Each fixture test writes such
 * files, gives them explicit dates and then asks the same installer again, so an answer has to
 * follow the disk as it is at that call. Files written by live() name a library after their
 * version folder, which makes the answer show which file was chosen. The fallback path appears
 * both when no file qualifies and when the chosen one yields nothing usable.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "ScriptFixtures.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace testing_support;
using namespace script_fixtures;

namespace {

// Folder and name stay separate values, as the expected answer joins them: "/Linked" and "UL" give
// "/Linked/UL", while "/Libraries/" with its own slash gives no double one.
std::string cfgNaming(const std::string& folder, const std::string& name) {
  return "<Ableton>\n\t<UserLibrary>\n\t\t<ProjectPath Value=\"" + folder + "\" />\n\t\t<ProjectName Value=\"" + name +
         "\" />\n\t</UserLibrary>\n</Ableton>\n";
}

// Live's preferences under the rig's home folder.
class UserLibraryTest : public testing::Test {
 protected:
  std::string prefs() const { return h.home + "/Library/Preferences/Ableton"; }
  // A version folder whose Library.cfg names /Libraries/<version> and was
  // modified at `seconds`.`nanos`.
  void live(const std::string& version, long long seconds, long nanos = 0) {
    std::string file = prefs() + "/" + version + "/Library.cfg";
    writeFile(file, cfgNaming("/Libraries/", version));
    // Has to follow the write, which would otherwise leave the file dated now.
    setModificationTime(file, seconds, nanos);
  }
  std::string fallback() const { return h.home + "/Music/Ableton/User Library"; }
  InstallerRig h;
};

TEST(UserLibraryOverride, TakenAsItStandsWhenNonEmpty) {
  using Vars = std::map<std::string, std::string>;
  InstallerRig set({.env = platform::Environment(Vars{{"VESK_USER_LIBRARY", "~/nowhere/UL/"}})});
  // The tilde and the trailing slash both survive, so the value is neither expanded nor
  // normalised.
  EXPECT_EQ(set.installer.userLibrary(), "~/nowhere/UL/");
  EXPECT_FALSE(exists(set.home + "/nowhere"));

  InstallerRig empty({.env = platform::Environment(Vars{{"VESK_USER_LIBRARY", ""}})});
  EXPECT_EQ(empty.installer.userLibrary(), empty.home + "/Music/Ableton/User Library");
}

TEST_F(UserLibraryTest, DefaultWithoutLivePreferences) {
  EXPECT_EQ(h.installer.userLibrary(), fallback());
  EXPECT_FALSE(exists(fallback())) << "the answer is never created";

  // Two steps short of a usable file: first an empty preferences folder, then a version folder
  // that holds only some other file.
  fs::create_directories(prefs());
  EXPECT_EQ(h.installer.userLibrary(), fallback());
  writeFile(prefs() + "/Live 12.1/Preferences.cfg", "not the library file");
  EXPECT_EQ(h.installer.userLibrary(), fallback());
}

TEST_F(UserLibraryTest, NewestLibraryCfgWinsWhateverTheListingOrder) {
  live("Live 11.3.13", 1'700'000'000);
  live("Live 12.1", 1'700'000'100);
  EXPECT_EQ(h.installer.userLibrary(), "/Libraries/Live 12.1");
  // The other way round, in case the listing put the newer one first.
  setModificationTime(prefs() + "/Live 11.3.13/Library.cfg", 1'700'000'200);
  EXPECT_EQ(h.installer.userLibrary(), "/Libraries/Live 11.3.13");
}

TEST_F(UserLibraryTest, NanosecondsCount) {
  // Both files share the same second and differ by one nanosecond, so a comparison of whole
  // seconds would see a tie.
  live("Live 11", 1'700'000'000, 2);
  live("Live 12", 1'700'000'000, 1);
  EXPECT_EQ(h.installer.userLibrary(), "/Libraries/Live 11");
}

TEST_F(UserLibraryTest, EqualDatesKeepTheFirstListed) {
  for (const char* v : {"Live 10", "Live 11", "Live 12", "Live 9"}) live(v, 1'700'000'000, 5);
  // With all four dates equal, only the listing order can decide. It is read from the folder
  // itself because it depends on the file system and need not be alphabetical.
  auto order = readdirOrder(prefs());
  ASSERT_EQ(order.size(), 4u);
  EXPECT_EQ(h.installer.userLibrary(), "/Libraries/" + order.front());
}

TEST_F(UserLibraryTest, OnlyLiveEntriesWithALibraryCfgCount) {
  live("Live 11.3.13", 1'700'000'000);
  // The three misnamed entries are dated well after "Live 11.3.13", so if one were accepted it
  // would win and change the answer. They lack the space and version, differ in case, or have
  // another name.
  live("Live", 1'800'000'000);
  live("live 12", 1'800'000'000);
  live("Preferences", 1'800'000'000);
  fs::create_directories(prefs() + "/Live 13");  // newer Live, never started: no file
  EXPECT_EQ(h.installer.userLibrary(), "/Libraries/Live 11.3.13");

  // One second newer than "Live 11.3.13" is enough, and text after the version number does not
  // rule a folder out.
  live("Live 12.1 Beta", 1'700'000'001);
  EXPECT_EQ(h.installer.userLibrary(), "/Libraries/Live 12.1 Beta");
}

// "Live 11" stays valid but older throughout. When the newest file is unusable the answer is the
// default, not the library of the next older file.
TEST_F(UserLibraryTest, OnlyTheNewestFileIsRead) {
  live("Live 11", 1'700'000'000);
  std::string newest = prefs() + "/Live 12/Library.cfg";
  struct Case {
    const char* what;
    std::string content;
    std::string answer;
  };
  const Case cases[] = {
      {"no section mark", "<Ableton><ProjectPath Value=\"/x\" /><ProjectName Value=\"y\" /></Ableton>", fallback()},
      {"an empty name", cfgNaming("/x", ""), fallback()},
      {"not UTF-8", cfgNaming("/M\xfcsik", "UL"), fallback()},
      {"a good one", cfgNaming("/Users/me/Music/Ableton/", "User Library"), "/Users/me/Music/Ableton/User Library"},
  };
  for (const auto& c : cases) {
    writeFile(newest, c.content);
    // Each rewrite gives the file a fresh date, so it is set again to stay 100 seconds ahead of
    // "Live 11".
    setModificationTime(newest, 1'700'000'100);
    EXPECT_EQ(h.installer.userLibrary(), c.answer) << c.what;
  }
}

TEST_F(UserLibraryTest, ALinkedLibraryCfgCountsByItsOwnDate) {
  // The link is old, what it points to is new: the link's date decides.
  std::string target = h.dir / "elsewhere/Library.cfg";
  writeFile(target, cfgNaming("/Linked", "UL"));
  setModificationTime(target, 1'900'000'000);
  fs::create_directories(prefs() + "/Live 12");
  ASSERT_EQ(symlink(target.c_str(), (prefs() + "/Live 12/Library.cfg").c_str()), 0);
  setModificationTime(prefs() + "/Live 12/Library.cfg", 1'600'000'000);
  // This date lies between the link's 1'600'000'000 and the target's 1'900'000'000. Judged by its
  // target the link would win; judged by its own date it loses.
  live("Live 11", 1'700'000'000);
  EXPECT_EQ(h.installer.userLibrary(), "/Libraries/Live 11");

  // Once the link itself is newest, the file it points to is what is read.
  setModificationTime(prefs() + "/Live 12/Library.cfg", 1'800'000'000);
  EXPECT_EQ(h.installer.userLibrary(), "/Linked/UL");

  // A dangling link still has a date: it wins and reads as nothing.
  fs::remove(target);
  EXPECT_EQ(h.installer.userLibrary(), fallback());
}

TEST_F(UserLibraryTest, ALibraryCfgThatIsNoFileNeitherBlocksNorCounts) {
  fs::create_directories(prefs() + "/Live 12");
  ASSERT_EQ(mkfifo((prefs() + "/Live 12/Library.cfg").c_str(), 0644), 0);
  // Newer than "Live 11", so the pipe is the one chosen by date. Having no content to give, it
  // leads to the default rather than to the older file.
  setModificationTime(prefs() + "/Live 12/Library.cfg", 1'800'000'000);
  live("Live 11", 1'700'000'000);
  // A pipe with no writer: reading it must not wait.
  EXPECT_EQ(h.installer.userLibrary(), fallback());

  fs::remove(prefs() + "/Live 12/Library.cfg");
  // A folder of the same name and date takes the pipe's place and must give the same result.
  fs::create_directories(prefs() + "/Live 12/Library.cfg");
  setModificationTime(prefs() + "/Live 12/Library.cfg", 1'800'000'000);
  EXPECT_EQ(h.installer.userLibrary(), fallback());
}

TEST_F(UserLibraryTest, UnlistablePreferencesFolderMeansTheDefault) {
  live("Live 12", 1'700'000'000);
  // Shows that the file is found first, so the default below can only come from the replaced
  // folder.
  ASSERT_EQ(h.installer.userLibrary(), "/Libraries/Live 12");
  // A file where the folder should be.
  fs::remove_all(prefs());
  writeFile(prefs(), "");
  EXPECT_EQ(h.installer.userLibrary(), fallback());
}

}  // namespace
