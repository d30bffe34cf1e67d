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
// The controller takes `applications` for /Applications: the real path in a
// private namespace, else a temporary folder of its own.
struct MoveSetting {
  TempDir dir;
  std::string home = dir / "home";
  std::string library = dir / "library";
  std::string report = dir / "report";
  std::string log = dir / "log";
  std::string identifier = uniqueIdentifier("move");
  std::string applications = "/Applications";

  // Has the controller take a temporary folder for /Applications; answers it.
  const std::string& ownApplicationsFolder() {
    applications = dir / "Applications";
    platform::createDirectories(applications);
    return applications;
  }
  std::string downloaded(const std::string& name = "Vesk Trundle.app") const {
    return platform::joinPath(home, "Downloads/" + name);
  }
  std::vector<std::string> env() const { return appEnvironment(home, library); }

  struct Offered {
    std::string trouble;  // why the helper did not finish cleanly; empty when it did
    std::multimap<std::string, std::string> report;
  };
  // Runs the controller's offer with the alert answered `answer`; answers
  // what it reported.
  Offered offer(const std::string& bundle, int answer, const std::string& workspace) const {
    std::string exe = platform::joinPath(bundle, "Contents/MacOS/VeskTrundle");
    std::string trouble =
        runHelper({"move", exe, home, applications, std::to_string(answer), workspace, report}, env(), log, 60s);
    return {trouble, readReport(report)};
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
// nothing in the Applications folder or the Downloads folder changes.
TEST(MoveOffer, DeclinedChangesNothing) {
  MoveSetting s;
  const std::string applications = s.ownApplicationsFolder();
  makeFixtureBundle(s.downloaded(), s.identifier);
  makeFixtureBundle(applications + "/Vesk Trundle.app", s.identifier, "/bin/sleep");
  Children children;
  pid_t older = children.spawn({applications + "/Vesk Trundle.app/Contents/MacOS/VeskTrundle", "20"}, s.env(), s.log);
  ASSERT_GT(older, 0) << "the older copy did not start";

  auto [trouble, report] = s.offer(s.downloaded(), 1, "fake");
  EXPECT_EQ(trouble, "");
  EXPECT_EQ(one(report, "answer"), "false");
  EXPECT_EQ(values(report, "alert"), std::vector<std::string>{kOffer}) << "not exactly the offer was shown";
  EXPECT_EQ(one(report, "activations"), "1");
  EXPECT_EQ(one(report, "terminations"), "0") << "this instance was ended";
  EXPECT_TRUE(values(report, "opened").empty()) << "something was opened";
  EXPECT_EQ(waitpid(older, nullptr, WNOHANG), 0) << "the older copy was made to quit";
  EXPECT_EQ(entries(applications), std::vector<std::string>{"Vesk Trundle.app"}) << "no copy expected";
  EXPECT_TRUE(platform::itemExists(applications + "/Vesk Trundle.app/Contents/MacOS/VeskTrundle"))
      << "the older copy moved";
  // On the same disk as the Applications folder, a trashed copy would go here.
  EXPECT_FALSE(exists(s.home + "/.local/share/Trash")) << "something was trashed";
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
    auto [trouble, report] = s.offer(folder + "/Vesk Trundle.app", 0, "fake");
    c.check(trouble.empty(), trouble);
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

    auto [trouble, report] = s.offer(s.downloaded(), 0, "real");
    c.check(trouble.empty(), trouble);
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
  const std::string applications = s.ownApplicationsFolder();
  const std::string name = "Vesk Trundle Beta.app";
  const std::string installed = applications + "/" + name;
  makeFixtureBundle(s.downloaded(name), s.identifier);
  makeFixtureBundle(installed, s.identifier, "/bin/sleep");
  writeFile(installed + "/Contents/Resources/older-copy", "");
  Children children;
  pid_t stubborn = children.spawn({installed + "/Contents/MacOS/VeskTrundle", "30"}, s.env(), s.log,
                                  /*ignoreTerm=*/true);
  ASSERT_GT(stubborn, 0) << "the stubborn copy did not start";

  auto [trouble, report] = s.offer(s.downloaded(name), 0, "fake");
  EXPECT_EQ(trouble, "");
  long took = std::atol(one(report, "tookMs").c_str());
  EXPECT_TRUE(took >= 2900 && took < 10000) << "the wait took " << took << " ms, not about 3 s";
  EXPECT_EQ(one(report, "answer"), "true");
  EXPECT_EQ(one(report, "opened"), installed);
  // Even when the start completes at once, the end comes after the answer.
  EXPECT_EQ(one(report, "terminationsAtAnswer"), "0") << "ended before answering";
  EXPECT_EQ(one(report, "terminations"), "1");
  EXPECT_EQ(waitpid(stubborn, nullptr, WNOHANG), 0) << "the stubborn copy was not meant to quit";
  EXPECT_TRUE(exists(installed + "/Contents/Info.plist") && !exists(installed + "/Contents/Resources/older-copy"))
      << "the new copy is not in place";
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
      auto [trouble, report] = s.offer(s.downloaded(), 0, "fake");
      c.check(trouble.empty(), trouble);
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
