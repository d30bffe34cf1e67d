/*
 * Runs the script installer against prepared folders and judges it by four things: the status
 * line, the first-install flag, a snapshot of the folders and the reload messages the listener
 * caught. Most tests arrange what sits at the installed path, call install() and compare the
 * result with the shipped folder. The later ones call reinstall(), which also updates the menu
 * line and shows the welcome alert. Taking the messages empties the listener, so tests that loop
 * over cases can count them per case.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "ScriptFixtures.h"
#include "platform/FileOps.h"
#include "menu/MenuState.h"
#include "support/TestSupport.h"
#include "support/Texts.h"

namespace fs = std::filesystem;
using namespace testing_support;
using namespace script_fixtures;

namespace {

// The installed answer covers both a fresh copy and a current one left alone, so only the flag
// tells those two apart. The updated answer means that something already at the path was replaced.
const std::string& kInstalled = texts::kScriptInstalled;
const std::string& kUpdated = texts::kScriptUpdated;
const std::string kLinked = "Ableton script: developer copy (linked)";

class InstallerTest : public ShippedScriptTest {
 protected:
  // A copy of the shipped script already installed, holding `version` (none:
  // no VERSION file) and a file of our own that a fresh copy would not have.
  void preinstall(const std::optional<std::string>& version) {
    // The copy below does not overwrite, so it throws if the files are already there. Callers that
    // use this in a loop remove the library first.
    fs::create_directories(library + "/Remote Scripts");
    fs::copy(shipped, installed, fs::copy_options::recursive);
    // Removing a file that is not there is no error, so this also works when the shipped folder
    // has no VERSION to copy.
    fs::remove(installed + "/VERSION");
    if (version) writeFile(installed + "/VERSION", *version);
    writeFile(installed + "/marker", "left by the test");
  }
};

TEST_F(InstallerTest, FirstInstallCreatesTheFoldersAndSetsTheFlag) {
  ASSERT_FALSE(exists(library));
  bool first = false;
  EXPECT_EQ(scriptText(h.installer.install(first)), kInstalled);
  EXPECT_TRUE(first);
  EXPECT_EQ(snapshot(installed), snapshot(shipped));
  // Two empty snapshots would be equal too, so this makes sure the comparison above had something
  // to compare.
  EXPECT_FALSE(snapshot(installed).empty());
  EXPECT_TRUE(stagingLeftovers(library + "/Remote Scripts").empty());
  EXPECT_TRUE(listener.take().empty()) << "nothing was running the old script";

  // The next start-up finds it current.
  bool again = false;
  EXPECT_EQ(scriptText(h.installer.install(again)), kInstalled);
  EXPECT_FALSE(again);
}

// The config's path ends in a slash and must be joined to the name without trouble, giving
// Moved/My Library below the test directory. The default library must not be created on the side.
TEST_F(InstallerTest, InstallsIntoTheLibraryLiveNames) {
  std::string cfg = h.home + "/Library/Preferences/Ableton/Live 12.1/Library.cfg";
  writeFile(cfg, "<UserLibrary><ProjectPath Value=\"" + h.dir.path() +
                     "/Moved/\" /><ProjectName Value=\"My Library\" /></UserLibrary>");
  bool first = false;
  EXPECT_EQ(scriptText(h.installer.install(first)), kInstalled);
  EXPECT_EQ(snapshot(h.dir / "Moved/My Library/Remote Scripts/VeskTrundle"), snapshot(shipped));
  EXPECT_FALSE(exists(library));
}

TEST_F(InstallerTest, EqualVersionsAfterTrimmingChangeNothing) {
  struct Case {
    const char* shippedVersion;
    const char* installedVersion;
  };
  // All three pairs come down to 1.0.0. The last one shows that trimming goes beyond ASCII: the
  // no-break space in front and the line separator at the end are dropped as well.
  const Case cases[] = {{"1.0.0\n", "1.0.0"}, {" 1.0.0 ", "1.0.0\r\n"}, {"\t1.0.0\n\n", "\u00a01.0.0\u2028"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.shippedVersion) + " vs " + testing::PrintToString(c.installedVersion));
    writeFile(shipped + "/VERSION", c.shippedVersion);
    fs::remove_all(library);
    preinstall(c.installedVersion);
    auto before = snapshot(installed);
    // Starts out true, unlike in the other tests, to show that finding a current copy does not
    // clear the flag.
    bool first = true;
    EXPECT_EQ(scriptText(h.installer.install(first)), kInstalled);
    EXPECT_TRUE(first) << "the flag is only ever set";
    EXPECT_EQ(snapshot(installed), before);
    EXPECT_TRUE(listener.take().empty());
  }
}

TEST_F(InstallerTest, AnyOtherInstalledVersionIsReplacedWholeAndReloaded) {
  struct Case {
    const char* what;
    std::string shippedVersion;
    std::optional<std::string> installedVersion;
  };
  // Versions are compared for equality, not for order, so a newer installed copy is replaced as
  // well. A version that is missing, unreadable or blank never counts as current: " \n" and "\n"
  // both trim to nothing, and yet the copy is replaced.
  const Case cases[] = {
      {"older installed", "1.0.0\n", "0.9.0\n"},
      {"newer installed", "1.0.0\n", "2.0.0\n"},
      {"case differs", "1.0.0-rc\n", "1.0.0-RC\n"},
      {"no installed VERSION", "1.0.0\n", std::nullopt},
      {"installed VERSION not UTF-8", "1.0.0\n", "1.0.0\xff"},
      {"empty VERSION on both sides", " \n", "\n"},
      {"shipped VERSION missing", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty string in the row means that there is no shipped VERSION file. The row for a blank
    // VERSION holds white space instead, so the file does get written there.
    if (c.shippedVersion.empty())
      fs::remove(shipped + "/VERSION");
    else
      writeFile(shipped + "/VERSION", c.shippedVersion);
    fs::remove_all(library);
    preinstall(c.installedVersion);
    bool first = false;
    EXPECT_EQ(scriptText(h.installer.install(first)), kUpdated);
    EXPECT_FALSE(first) << "an update is not a first install";
    // preinstall() left a marker file that the shipped folder lacks, so a copy laid over the old
    // one would still differ here.
    EXPECT_EQ(snapshot(installed), snapshot(shipped)) << "not merged: the marker must be gone";
    EXPECT_EQ(listener.take(), std::vector<std::string>{expectedReloadMessage()});
  }
}

// OSC strings end in a NUL and are padded to a multiple of four bytes. The address has 16
// characters, already a multiple of four, so its terminator takes four more bytes. The empty type
// tag list is a comma and three NULs, which makes 16 + 4 + 4 = 24.
TEST_F(InstallerTest, ReloadMessageIsTheTwentyFourByteOscMessage) {
  preinstall("0.9.0");
  bool first = false;
  ASSERT_EQ(scriptText(h.installer.install(first)), kUpdated);
  auto got = listener.take();
  ASSERT_EQ(got.size(), 1u);
  const std::string& m = got[0];
  ASSERT_EQ(m.size(), 24u);
  EXPECT_EQ(m.substr(0, 16), "/vesk/dev/reload");
  // Built from a count because a literal of NULs, read as a C string, would end at the first one.
  EXPECT_EQ(m.substr(16, 4), std::string(4, '\0'));
  EXPECT_EQ(m[20], ',');
  EXPECT_EQ(m.substr(21, 3), std::string(3, '\0'));
}

// Whatever occupies the path counts as an old copy: the answer is the updated one, the flag stays
// down and a reload is sent. The pipe has no writer, so an installer that simply opened it to read
// would block.
TEST_F(InstallerTest, SomethingElseInTheWayIsReplacedByTheFolder) {
  fs::create_directories(library + "/Remote Scripts");
  for (const char* kind : {"file", "pipe"}) {
    SCOPED_TRACE(kind);
    // The second round finds the folder installed by the first, and mkfifo fails if anything
    // exists at its path.
    fs::remove_all(installed);
    if (std::string(kind) == "file")
      writeFile(installed, "1.0.0\n");
    else
      ASSERT_EQ(mkfifo(installed.c_str(), 0644), 0);
    bool first = false;
    EXPECT_EQ(scriptText(h.installer.install(first)), kUpdated);
    EXPECT_FALSE(first);
    EXPECT_EQ(snapshot(installed), snapshot(shipped));
    EXPECT_EQ(listener.take().size(), 1u);
  }
}

// A developer's working copy linked in: nothing at or behind the link moves.
TEST_F(InstallerTest, ALinkedCopyIsLeftAlone) {
  std::string work = h.dir / "work/VeskTrundle";
  writeFile(work + "/VERSION", "0.1-dev\n");
  writeFile(work + "/core.py", "# in progress\n");
  fs::create_directories(library + "/Remote Scripts");
  // The second target does not exist. A check that followed the link would find nothing there and
  // take the place for free, so the link itself has to be recognised.
  for (const std::string& target : {work, h.dir / "work/gone"}) {
    SCOPED_TRACE(target);
    // Takes away the link from the round before, not the folder it points to.
    fs::remove(installed);
    fs::create_symlink(target, installed);
    auto before = snapshot(h.dir / "work");
    // Run with the flag both ways, because a single value could not tell "left alone" from "set to
    // that value".
    for (bool flag : {false, true}) {
      bool first = flag;
      EXPECT_EQ(scriptText(h.installer.install(first)), kLinked);
      EXPECT_EQ(first, flag);
    }
    EXPECT_EQ(platform::itemType(installed), platform::ItemType::SymbolicLink);
    EXPECT_EQ(fs::read_symlink(installed).string(), target);
    EXPECT_EQ(snapshot(h.dir / "work"), before);
    EXPECT_TRUE(stagingLeftovers(library + "/Remote Scripts").empty());
    EXPECT_TRUE(listener.take().empty());
  }
}

TEST_F(InstallerTest, ModesAndLinksInsideTheScriptAreKept) {
  writeFile(shipped + "/tools/run.sh", "#!/bin/sh\n");
  // A mode that a newly created file would not normally get, so a copy that ignored modes would
  // show up in the snapshot.
  chmod((shipped + "/tools/run.sh").c_str(), 0750);
  // The target is relative, so the copied link leads to the copied run.sh and not back into the
  // shipped folder.
  fs::create_symlink("tools/run.sh", shipped + "/run");
  bool first = false;
  ASSERT_EQ(scriptText(h.installer.install(first)), kInstalled);
  auto copy = snapshot(installed);
  EXPECT_EQ(copy, snapshot(shipped));
  // A snapshot entry holds the octal mode, the kind, and then the content or the link's target. A
  // copy that followed the link would give a file here.
  EXPECT_EQ(copy["run"], "777 link tools/run.sh");
  EXPECT_EQ(copy["tools/run.sh"], "750 file #!/bin/sh\n");
}

// The system's reason has to reach the user inside the closing brackets of the answer, and a
// failure neither sets the flag nor leaves anything at the installed path.
TEST_F(InstallerTest, AMissingShippedScriptIsAReadableFailure) {
  fs::remove_all(shipped);
  bool first = false;
  std::string answer = scriptText(h.installer.install(first));
  EXPECT_TRUE(answer.starts_with(texts::kScriptCouldntInstall)) << answer;
  EXPECT_TRUE(answer.ends_with(")")) << answer;
  EXPECT_NE(answer.find("No such file or directory"), std::string::npos) << answer;
  EXPECT_FALSE(first);
  EXPECT_FALSE(exists(installed));
  EXPECT_TRUE(listener.take().empty());
}

// --- Reinstall and the welcome alert -------------------------------------------

const char* const kWelcomeText =
    "It lives in the menu bar (the reel icon), and the Ableton script is installed.\n\n"
    "One step in Ableton Live:\n"
    "Settings \u2192 Link, Tempo & MIDI \u2192 Control Surface: choose VeskTrundle (Input and Output: None). "
    "If Live was already open, restart it first so it sees the script.\n\n"
    "Then open the Vesk Trundle app on your iPhone or iPad, on the same Wi-Fi.";

// A failed ASSERT returns from this helper only, which keeps alerts[0] from being read when there
// is no alert. The calling test carries on.
void expectWelcome(const FakeUi& ui) {
  ASSERT_EQ(ui.alerts.size(), 1u);
  EXPECT_EQ(ui.alerts[0].messageText, texts::kWelcomeTitle);
  EXPECT_EQ(ui.alerts[0].informativeText, kWelcomeText);
  EXPECT_EQ(ui.alerts[0].buttons, std::vector<std::string>{"OK"});
  EXPECT_EQ(ui.activations, 1);
}

// The script line as the installer's last change call left it.
bool menuShows(const InstallerRig& h, const std::string& line) { return h.shownLine == line; }

// install() would leave a copy of the same version alone, so the updated answer and the vanished
// marker show that reinstall() does not stop at equal versions.
TEST_F(InstallerTest, ReinstallReplacesACurrentCopy) {
  preinstall("1.0.0");
  // The alert comes after the menu shows the answer.
  bool shownFirst = false;
  // The menu line is read at the moment of the alert, since looking after reinstall() has returned
  // could not show which came first.
  h.ui.onAlert = [&](const platform::AlertRequest&) { shownFirst = menuShows(h, kUpdated); };
  h.installer.reinstall();
  EXPECT_EQ(scriptText(h.installer.status()), kUpdated);
  EXPECT_TRUE(shownFirst);
  EXPECT_EQ(snapshot(installed), snapshot(shipped));
  EXPECT_EQ(listener.take(), std::vector<std::string>{expectedReloadMessage()});
  expectWelcome(h.ui);
}

// With no old copy replaced, the answer is the installed one and no reload goes out, but the
// welcome appears all the same.
TEST_F(InstallerTest, ReinstallWithNothingInstalledInstallsAfresh) {
  h.installer.reinstall();
  EXPECT_EQ(scriptText(h.installer.status()), kInstalled);
  EXPECT_TRUE(menuShows(h, kInstalled));
  EXPECT_EQ(snapshot(installed), snapshot(shipped));
  EXPECT_TRUE(listener.take().empty());
  expectWelcome(h.ui);
}

// A forced reinstall still stops at a link, and the user gets the same alert as after a real copy.
TEST_F(InstallerTest, ReinstallLeavesALinkedCopyAloneButStillWelcomes) {
  std::string work = h.dir / "work/VeskTrundle";
  writeFile(work + "/VERSION", "0.1-dev\n");
  fs::create_directories(library + "/Remote Scripts");
  fs::create_symlink(work, installed);
  auto before = snapshot(h.dir / "work");
  h.installer.reinstall();
  EXPECT_EQ(scriptText(h.installer.status()), kLinked);
  EXPECT_TRUE(menuShows(h, kLinked));
  EXPECT_EQ(snapshot(h.dir / "work"), before) << "its VERSION stays";
  EXPECT_EQ(fs::read_symlink(installed).string(), work);
  EXPECT_TRUE(listener.take().empty());
  expectWelcome(h.ui);
}

}  // namespace
