#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "PlacementFixtures.h"
#include "placement/MoveRules.h"
#include "platform/FileOps.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "support/MountNamespace.h"
#include "support/TestSupport.h"
#include "support/Texts.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing_support;
using namespace placement_test;

namespace {

const std::string kOffer =
    texts::kMoveTitle + "\t" + texts::kMoveText + "\t" + texts::kMoveButton + "|" + texts::kNotNowButton;
const std::string kDragYourself = "\\n\\nYou can drag Vesk Trundle into Applications yourself.";

std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// A user's setting for one move: a temporary HOME with a Downloads folder
// holding the bundle to move, and a User Library for any app that starts.
struct MoveSetting {
  TempDir dir;
  std::string home = dir / "home";
  std::string library = dir / "library";
  std::string report = dir / "report";
  std::string log = dir / "log";
  std::string identifier = uniqueIdentifier("move");

  std::string downloaded(const std::string& name = "Vesk Trundle.app") const {
    return platform::joinPath(home, "Downloads/" + name);
  }
  std::vector<std::string> env() const { return appEnvironment(home, library); }

  // Runs the controller's offer with the alert answered `answer`; answers
  // what it reported.
  std::multimap<std::string, std::string> offer(Checks& c, const std::string& bundle, int answer,
                                                const std::string& workspace) const {
    std::string exe = platform::joinPath(bundle, "Contents/MacOS/VeskTrundle");
    pid_t pid = spawn({helperPath(), "move", exe, home, std::to_string(answer), workspace, report}, env(), log);
    auto status = waitExit(pid, 60s);
    c.check(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0,
            "the helper did not finish cleanly; see " + log + ": " + readFile(log));
    return readReport(report);
  }
};

std::string one(const std::multimap<std::string, std::string>& report, const std::string& key) {
  auto v = values(report, key);
  return v.size() == 1 ? v[0] : "<" + std::to_string(v.size()) + " values>";
}

}  // namespace

// The four places from which no move is offered, in their order, and the
// near misses that must still get the offer. Declined here, so nothing moves.
TEST(MoveOffer, IsSkippedSilentlyOnlyWhereTheAppBelongs) {
  TempDir dir;
  const std::string home = dir / "home";
  struct Row {
    std::string bundlePath;
    std::optional<std::string> noMove;
    bool offered;
  } rows[] = {
      {"/Applications/Vesk Trundle.app", std::nullopt, false},
      {"/Applications/Tools/Vesk Trundle.app", std::nullopt, false},
      {home + "/Applications/Vesk Trundle.app", std::nullopt, false},
      {"/Users/dev/VeskTrundleScript/dist/mac/Vesk Trundle.app", std::nullopt, false},
      {home + "/Downloads/Vesk Trundle.app", "1", false},
      {home + "/Downloads/Vesk Trundle.app", "", true},
      {home + "/Downloads/Vesk Trundle.app", std::nullopt, true},
      {"/ApplicationsOld/Vesk Trundle.app", std::nullopt, true},
      {home + "/ApplicationsOld/Vesk Trundle.app", std::nullopt, true},
      {"/Users/dev/VeskTrundleScript/build/Vesk Trundle.app", std::nullopt, true},
      {"/Volumes/Vesk Trundle/Vesk Trundle.app", std::nullopt, true},
      // Not a bundle at all: an executable run from outside one.
      {"/", std::nullopt, false},
      {"/usr", std::nullopt, false},
      {"Downloads/Vesk Trundle.app", std::nullopt, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.bundlePath + (row.noMove ? " VESK_NO_MOVE=" + *row.noMove : ""));
    platform::Environment env;
    if (row.noMove) env.set("VESK_NO_MOVE", *row.noMove);
    platform::Bundle bundle;
    bundle.bundlePath = row.bundlePath;
    bundle.executablePath = platform::joinPath(row.bundlePath, "Contents/MacOS/VeskTrundle");
    bundle.identifier = uniqueIdentifier("skip");
    Harness h({.env = env, .bundle = bundle, .home = home});
    h.ui.answers = {1};

    EXPECT_FALSE(h.mac->offerMoveToApplications());
    ASSERT_EQ(h.ui.alerts.size(), row.offered ? 1u : 0u);
    EXPECT_EQ(h.ui.activations, row.offered ? 1 : 0);
    if (row.offered) {
      EXPECT_EQ(h.ui.alerts[0].messageText, texts::kMoveTitle);
      EXPECT_EQ(h.ui.alerts[0].informativeText, texts::kMoveText);
      EXPECT_EQ(h.ui.alerts[0].buttons, (std::vector<std::string>{texts::kMoveButton, texts::kNotNowButton}));
    }
    EXPECT_TRUE(h.workspace.openedApps.empty());
    EXPECT_EQ(h.application.terminations, 0);
  }
}

TEST(MoveOffer, DestinationKeepsTheBundlesOwnName) {
  const std::string applications = Settings().applicationsFolder;
  EXPECT_EQ(moveDestination("/Users/me/Downloads/Vesk Trundle.app", applications), "/Applications/Vesk Trundle.app");
  EXPECT_EQ(moveDestination("/Volumes/Vesk Trundle/Vesk Trundle Beta.app/", applications),
            "/Applications/Vesk Trundle Beta.app");
}

// Declining leaves an older running copy alone: it is not asked to quit, and
// nothing in /Applications or the Downloads folder changes.
TEST(MoveOffer, DeclinedChangesNothing) {
  MoveSetting s;
  makeFixtureBundle(s.downloaded(), s.identifier);
  auto run = runWithPrivateFolders([&](Checks& c) {
    if (!c.check(mountTmpfs("/Applications", "16m"), "no tmpfs over /Applications")) return;
    makeFixtureBundle("/Applications/Vesk Trundle.app", s.identifier, "/bin/sleep");
    pid_t older = spawn({"/Applications/Vesk Trundle.app/Contents/MacOS/VeskTrundle", "20"}, s.env(), s.log);
    if (!c.check(older > 0, "the older copy did not start")) return;

    auto report = s.offer(c, s.downloaded(), 1, "fake");
    c.check(one(report, "answer") == "false", "answered " + one(report, "answer"));
    c.check(values(report, "alert") == std::vector<std::string>{kOffer}, "not exactly the offer was shown");
    c.check(one(report, "activations") == "1", "activations: " + one(report, "activations"));
    c.check(one(report, "terminations") == "0", "this instance was ended");
    c.check(values(report, "opened").empty(), "something was opened");
    int status = 0;
    c.check(waitpid(older, &status, WNOHANG) == 0, "the older copy was made to quit");
    c.check(entries("/Applications") == std::vector<std::string>{"Vesk Trundle.app"},
            "/Applications changed: no trash, no copy expected");
    c.check(platform::itemExists("/Applications/Vesk Trundle.app/Contents/MacOS/VeskTrundle"), "the older copy moved");
  });
  REPORT_ISOLATED_RUN(run);
  EXPECT_TRUE(exists(s.downloaded() + "/Contents/Info.plist"));
}

// /Applications reached another way (here a bind mount of the folder the app
// runs from) may already hold this very bundle: no offer, for "moving" it
// would trash the running bundle and then have nothing to copy.
TEST(MoveOffer, IsNotMadeWhenTheDestinationIsThisBundle) {
  MoveSetting s;
  const std::string folder = s.dir / "apps";
  makeFixtureBundle(folder + "/Vesk Trundle.app", s.identifier);
  auto run = runWithPrivateFolders([&](Checks& c) {
    if (!c.check(mount(folder.c_str(), "/Applications", nullptr, MS_BIND, nullptr) == 0, "no bind mount")) return;
    auto report = s.offer(c, folder + "/Vesk Trundle.app", 0, "fake");
    c.check(one(report, "answer") == "false", "answered " + one(report, "answer"));
    c.check(values(report, "alert").empty(), "an offer was made");
    c.check(entries("/Applications") == std::vector<std::string>{"Vesk Trundle.app"}, "/Applications changed");
  });
  REPORT_ISOLATED_RUN(run);
  EXPECT_TRUE(exists(folder + "/Vesk Trundle.app/Contents/Info.plist"));
}

// The whole move with real processes: an older copy of the app runs from
// /Applications; the one in Downloads is moved there. The older one quits in
// good order, its bundle goes to the Trash, the new copy starts from
// /Applications and the moving instance ends once that start has completed.
TEST(MoveOffer, ReplacesARunningOlderCopyAndStartsTheNewOne) {
  MoveSetting s;
  ASSERT_TRUE(copyBuiltApp(s.downloaded(), s.identifier));
  const std::string installed = "/Applications/Vesk Trundle.app";
  const std::string installedExe = installed + "/Contents/MacOS/VeskTrundle";
  auto run = runWithPrivateFolders([&](Checks& c) {
    if (!c.check(mountTmpfs("/Applications", "64m") && mountTmpfs("/Volumes", "1m"), "no tmpfs over the folders"))
      return;
    if (!c.check(!platform::copyItem(s.downloaded(), installed), "could not lay out the older copy")) return;
    writeFile(installed + "/Contents/Resources/older-copy", "");
    const std::string olderLog = s.dir / "older.log";
    pid_t older = spawn({installedExe}, s.env(), olderLog);
    if (!c.check(older > 0 && waitUntil([&] { return catchesTerm(older); }, 20s), "the older copy did not come up"))
      return;

    auto report = s.offer(c, s.downloaded(), 0, "real");
    c.check(one(report, "answer") == "true", "answered " + one(report, "answer"));
    c.check(one(report, "terminationsAtAnswer") == "0", "ended before answering");
    c.check(one(report, "terminations") == "1", "terminations: " + one(report, "terminations"));
    c.check(values(report, "alert") == std::vector<std::string>{kOffer}, "not exactly the offer was shown");
    c.check(one(report, "opened") == installed, "opened: " + one(report, "opened"));
    c.check(one(report, "openResult") == "true", "the new copy did not start");

    auto status = waitExit(older, 10s);
    c.check(status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0, "the older copy did not quit in good order");
    c.check(readFile(olderLog).empty(), "the app wrote output: " + readFile(olderLog));

    // /Applications is a mount of its own, so its own Trash takes the old bundle.
    const std::string trash = "/Applications/.Trash-" + std::to_string(geteuid());
    c.check(exists(trash + "/files/Vesk Trundle.app/Contents/Resources/older-copy"), "the older bundle is not in the Trash");
    c.check(readFile(trash + "/info/Vesk Trundle.app.trashinfo").find("\nPath=Vesk%20Trundle.app\n") != std::string::npos,
            "no trash record for the older bundle");
    c.check(!exists(installed + "/Contents/Resources/older-copy") && exists(installedExe), "the new copy is not in place");
    auto info = platform::PropertyList::readDictionary(installed + "/Contents/Info.plist");
    c.check(info && info->string("CFBundleIdentifier") == s.identifier, "the copy's Info.plist is not the moved one's");
    c.check(readFile(installed + "/Contents/Resources/node") == readFile(s.downloaded() + "/Contents/Resources/node") &&
                ::access((installed + "/Contents/Resources/node").c_str(), X_OK) == 0,
            "the copy lost its runtime");
    c.check(entries("/Applications") == std::vector<std::string>{".Trash-" + std::to_string(geteuid()), "Vesk Trundle.app"},
            "/Applications holds leftovers");

    std::vector<pid_t> started;
    waitUntil([&] { return !(started = processesRunning(installedExe)).empty(); }, 10s);
    if (!c.check(started.size() == 1, "no single new copy runs from " + installedExe)) return;
    c.check(waitUntil([&] { return catchesTerm(started[0]); }, 20s), "the new copy did not come up");
    ::kill(started[0], SIGTERM);
    auto newStatus = waitExit(started[0], 10s);
    c.check(newStatus && WIFEXITED(*newStatus) && WEXITSTATUS(*newStatus) == 0, "the new copy did not quit in good order");
  });
  REPORT_ISOLATED_RUN(run);
  // The bundle at the starting place is never removed.
  EXPECT_TRUE(exists(s.downloaded() + "/Contents/MacOS/VeskTrundle"));
}

// An older copy that will not quit holds the move up for about 3 seconds,
// no more; its bundle is trashed from under it and the copy goes ahead. The
// bundle's own folder name is kept at the destination.
TEST(MoveOffer, GivesUpWaitingForACopyThatWillNotQuit) {
  MoveSetting s;
  const std::string name = "Vesk Trundle Beta.app";
  makeFixtureBundle(s.downloaded(name), s.identifier);
  auto run = runWithPrivateFolders([&](Checks& c) {
    if (!c.check(mountTmpfs("/Applications", "16m"), "no tmpfs over /Applications")) return;
    makeFixtureBundle("/Applications/" + name, s.identifier, "/bin/sleep");
    writeFile("/Applications/" + name + "/Contents/Resources/older-copy", "");
    pid_t stubborn =
        spawn({"/Applications/" + name + "/Contents/MacOS/VeskTrundle", "30"}, s.env(), s.log, /*ignoreTerm=*/true);
    if (!c.check(stubborn > 0, "the stubborn copy did not start")) return;

    auto report = s.offer(c, s.downloaded(name), 0, "fake");
    long took = std::atol(one(report, "tookMs").c_str());
    c.check(took >= 2900 && took < 10000, "the wait took " + std::to_string(took) + " ms, not about 3 s");
    c.check(one(report, "answer") == "true", "answered " + one(report, "answer"));
    c.check(one(report, "opened") == "/Applications/" + name, "opened: " + one(report, "opened"));
    // Even when the start completes at once, the end comes after the answer.
    c.check(one(report, "terminationsAtAnswer") == "0", "ended before answering");
    c.check(one(report, "terminations") == "1", "terminations: " + one(report, "terminations"));
    int status = 0;
    c.check(waitpid(stubborn, &status, WNOHANG) == 0, "the stubborn copy was not meant to quit");
    c.check(exists("/Applications/" + name + "/Contents/Info.plist") &&
                !exists("/Applications/" + name + "/Contents/Resources/older-copy"),
            "the new copy is not in place");
  });
  REPORT_ISOLATED_RUN(run);
  EXPECT_TRUE(exists(s.downloaded(name) + "/Contents/Info.plist"));
}

// A copy that cannot be made says why, leaves nothing in /Applications (no
// partial bundle, no staging folder) and lets the launch go on from where it
// is. A full disk half-way through is the case where a partial bundle could
// otherwise be left for the user to start.
TEST(MoveOffer, FailedCopyLeavesNothingAndSaysWhy) {
  struct Row {
    std::string name;
    std::function<bool()> mountApplications;
    std::string reason;
  } rows[] = {
      {"read-only", [] { return mountTmpfs("/Applications", "16m") && bindReadOnly("/Applications"); },
       "Read-only file system"},
      {"full half-way", [] { return mountTmpfs("/Applications", "512k"); }, "No space left on device"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    MoveSetting s;
    makeFixtureBundle(s.downloaded(), s.identifier);
    writeFile(s.downloaded() + "/Contents/Resources/a-small-first", "ok");
    writeFile(s.downloaded() + "/Contents/Resources/z-large", std::string(2 << 20, 'x'));
    auto run = runWithPrivateFolders([&](Checks& c) {
      if (!c.check(row.mountApplications(), "could not mount /Applications")) return;
      auto report = s.offer(c, s.downloaded(), 0, "fake");
      c.check(one(report, "answer") == "false", "answered " + one(report, "answer"));
      auto alerts = values(report, "alert");
      if (!c.check(alerts.size() == 2 && alerts[0] == kOffer, "not the offer and one failure alert")) return;
      // Title, informative text, the platform's single default button.
      const std::string& failure = alerts[1];
      c.check(failure.rfind("Couldn't move it\t", 0) == 0, "failure title: " + failure);
      c.check(failure.size() > kDragYourself.size() + 1 &&
                  failure.compare(failure.size() - kDragYourself.size() - 1, kDragYourself.size() + 1,
                                  kDragYourself + "\t") == 0,
              "failure text: " + failure);
      c.check(failure.find(row.reason) != std::string::npos, "the reason is missing: " + failure);
      c.check(one(report, "activations") == "1", "brought to the front again for the failure");
      c.check(values(report, "opened").empty() && one(report, "terminations") == "0", "the launch did not go on");
      c.check(entries("/Applications").empty(), "/Applications holds leftovers");
    });
    REPORT_ISOLATED_RUN(run);
    EXPECT_EQ(readFile(s.downloaded() + "/Contents/Resources/z-large").size(), size_t{2 << 20});
  }
}
