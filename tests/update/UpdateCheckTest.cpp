#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/LocalHttpServer.h"
#include "support/RogueHttpServer.h"
#include "support/TestSupport.h"
#include "support/Texts.h"
#include "update/UpdateRig.h"

using namespace std::chrono_literals;
using namespace update_tests;

namespace {

// The rig's bundle is version 20261216-1342.
const std::string kOwn = "202612161342";
const std::string kNewer = "202612241000";
const std::string kStale = "202612201000";  // a build an earlier check found

using texts::kCouldntCheck;
using texts::kUpToDate;
const std::string& kOffer = texts::kUpdateOffer;
const std::string& kNotReady = texts::kNotReadyTitle;

struct CheckRow {
  const char* name;
  std::string body;
  bool interactive;
  bool autoInstall;
  std::optional<std::string> offeredBefore;
  // Expected:
  std::optional<std::string> latestAfter;
  bool installItemShown;
  std::vector<std::string> alerts;
  std::optional<std::string> offeredAfter;
  bool installerRan;
};

// Each row runs one real check against a local page, from an updater whose
// earlier check had found kStale, and looks at everything a user or the next
// run could notice: alerts, the menu, the stored default, the installer. The
// menu is shown as the updater's change calls leave it, blank from the row's
// start: an install item shown means the updater told of its change.
TEST(UpdateCheck, DecisionRowsWithTheStoredOffer) {
  const std::optional<std::string> none;
  const CheckRow rows[] = {
      {"no version line, interactive", "<html>maintenance</html>", true, false, kNewer,  //
       kStale, false, {kCouldntCheck}, kNewer, false},
      {"no version line, scheduled", "<html>maintenance</html>", false, false, none, kStale, false, {}, none, false},
      {"same build, interactive", pageWithBuild(kOwn), true, false, kNewer, none, false, {kUpToDate}, kNewer, false},
      {"same build, scheduled", pageWithBuild(kOwn), false, false, none, none, false, {}, none, false},
      {"older build, scheduled", pageWithBuild("202612011200"), false, false, kStale, none, false, {}, kStale, false},
      {"newer, auto-install, scheduled", pageWithBuild(kNewer), false, true, none,  //
       kNewer, true, {kNotReady}, none, true},
      {"newer, auto-install, interactive", pageWithBuild(kNewer), true, true, kStale,  //
       kNewer, true, {kNotReady}, kStale, true},
      {"newer, interactive, offered before", pageWithBuild(kNewer), true, false, kNewer,  //
       kNewer, true, {kOffer}, kNewer, false},
      {"newer, interactive, never offered", pageWithBuild(kNewer), true, false, none,  //
       kNewer, true, {kOffer}, kNewer, false},
      {"newer, scheduled, offered before", pageWithBuild(kNewer), false, false, kNewer,  //
       kNewer, true, {}, kNewer, false},
      {"newer, scheduled, never offered", pageWithBuild(kNewer), false, false, none,  //
       kNewer, true, {kOffer}, kNewer, false},
      {"newer, scheduled, another offered", pageWithBuild(kNewer), false, false, kStale,  //
       kNewer, true, {kOffer}, kNewer, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    LocalHttpServer server;
    server.serve("/mac/", 200, row.body);
    std::map<std::string, std::string> env{{"VESK_UPDATE_PAGE", server.url("/mac/")}};
    // Present with an empty value: presence alone switches it on.
    if (row.autoInstall) env["VESK_UPDATE_AUTOINSTALL"] = "";
    UpdateRig rig(env);
    rig.installer("echo 'fail not newer yet'");
    if (row.offeredBefore) rig.setOfferedDefault(*row.offeredBefore);
    ASSERT_TRUE(rig.findBuild(kStale));
    rig.ui.answers = {1};  // "Later", should an offer come

    rig.updater.checkForUpdates(row.interactive);
    ASSERT_TRUE(pumpUntil([&] { return server.hits("/mac/") == 1; }, 10s));
    pumpUntil(
        [&] {
          return rig.updater.latest() == row.latestAfter && rig.ui.alerts.size() >= row.alerts.size() &&
                 !rig.updater.isUpdating();
        },
        10s);
    pumpEvents(150ms);  // room for anything that should not come

    EXPECT_EQ(rig.updater.latest(), row.latestAfter);
    EXPECT_EQ(!rig.shownMenu().updateHidden, row.installItemShown);
    EXPECT_EQ(rig.alertTitles(), row.alerts);
    EXPECT_EQ(rig.offeredDefault(), row.offeredAfter);
    EXPECT_EQ(testing_support::exists(rig.runsFile()), row.installerRan);
  }
}

TEST(UpdateCheck, AlertTextsAndTheOffer) {
  LocalHttpServer server;
  UpdateRig rig({{"VESK_UPDATE_PAGE", server.url("/mac/")}});

  server.serve("/mac/", 200, "nothing here");
  rig.updater.checkForUpdates(true);
  ASSERT_TRUE(pumpUntil([&] { return rig.ui.alerts.size() == 1; }, 10s));
  EXPECT_EQ(rig.ui.alerts[0].informativeText, "Check the Mac is online and try again in a moment.");
  EXPECT_TRUE(rig.ui.alerts[0].buttons.empty());

  server.serve("/mac/", 200, pageWithBuild(kOwn));
  rig.updater.checkForUpdates(true);
  ASSERT_TRUE(pumpUntil([&] { return rig.ui.alerts.size() == 2; }, 10s));
  EXPECT_EQ(rig.ui.alerts[1].informativeText, "You have the newest version (2026.12.16).");

  // The default is on disk before the offer is up, so a Later sticks even if
  // the app is ended while the offer shows.
  std::optional<std::string> storedWhileShown;
  int activationsBefore = 0;
  rig.ui.onAlert = [&](const platform::AlertRequest&) {
    storedWhileShown = rig.offeredDefault();
    activationsBefore = rig.ui.activations;
  };
  rig.ui.answers = {1};
  server.serve("/mac/", 200, pageWithBuild(kNewer));
  rig.updater.checkForUpdates(false);
  ASSERT_TRUE(pumpUntil([&] { return rig.ui.alerts.size() == 3; }, 10s));
  const auto& offer = rig.ui.alerts[2];
  EXPECT_EQ(offer.messageText, kOffer);
  EXPECT_EQ(offer.informativeText,
            "Version 2026.12.24. Install it now? Vesk Trundle restarts by itself in a few seconds; Ableton Live keeps "
            "running, and phones reconnect on their own.");
  EXPECT_EQ(offer.buttons, (std::vector<std::string>{"Install Update", "Later"}));
  EXPECT_EQ(storedWhileShown, kNewer);
  EXPECT_GE(activationsBefore, 3);  // brought to the front for each alert, the offer too
  EXPECT_EQ(rig.updater.latest(), kNewer);
  EXPECT_FALSE(rig.shownMenu().updateHidden);
  EXPECT_EQ(rig.shownMenu().updateTitle, "Install Update (2026.12.24)…");
}

TEST(UpdateCheck, InstallUpdateButtonStartsTheInstaller) {
  LocalHttpServer server;
  server.serve("/mac/", 200, pageWithBuild(kNewer));
  UpdateRig rig({{"VESK_UPDATE_PAGE", server.url("/mac/")}, {"VESK_UPDATE_DMG", "http://127.0.0.1:1/image.tar.gz"}});
  rig.installer("echo 'fail offline'");
  rig.ui.answers = {0};
  rig.updater.checkForUpdates(true);
  ASSERT_TRUE(pumpUntil([&] { return rig.ui.alerts.size() == 2; }, 10s));
  EXPECT_EQ(rig.alertTitles(), (std::vector<std::string>{kOffer, texts::kFailedTitle}));
  EXPECT_TRUE(testing_support::exists(rig.runsFile()));
}

// Error pages are scanned like any other: the status code plays no part.
TEST(UpdateCheck, ReadsAVersionLineOnA404Page) {
  LocalHttpServer server;
  server.serve("/mac/", 404, "<h1>Not Found</h1><!-- Mac app version 1.5 (" + kNewer + ") -->");
  UpdateRig rig({{"VESK_UPDATE_PAGE", server.url("/mac/")}});
  rig.ui.answers = {1};
  rig.updater.checkForUpdates(false);
  ASSERT_TRUE(pumpUntil([&] { return rig.updater.latest().has_value(); }, 10s));
  EXPECT_EQ(rig.updater.latest(), kNewer);
  EXPECT_EQ(rig.alertTitles(), std::vector<std::string>{kOffer});
  // Nothing between the app and the page may answer from a cache.
  EXPECT_NE(server.lastRequestHead("/mac/").find("Cache-Control: no-cache"), std::string::npos);
}

TEST(UpdateCheck, UnreachablePageAlertsOnlyWhenAsked) {
  for (const std::string& address : {testing_support::unreachableUrl("/mac/"), std::string("not an address")}) {
    SCOPED_TRACE(address);
    UpdateRig rig({{"VESK_UPDATE_PAGE", address}});
    ASSERT_TRUE(rig.findBuild(kStale));
    rig.updater.checkForUpdates(false);
    pumpEvents(1500ms);
    EXPECT_TRUE(rig.ui.alerts.empty());
    rig.updater.checkForUpdates(true);
    ASSERT_TRUE(pumpUntil([&] { return !rig.ui.alerts.empty(); }, 15s));
    pumpEvents(100ms);
    EXPECT_EQ(rig.alertTitles(), std::vector<std::string>{kCouldntCheck});
    EXPECT_EQ(rig.updater.latest(), kStale);
  }
}

// While an install runs (its installer waits for the test's word) no check
// goes out, asked for or scheduled.
TEST(UpdateCheck, NoRequestWhileUpdating) {
  LocalHttpServer server;
  server.serve("/mac/", 200, pageWithBuild(kNewer));
  UpdateRig rig({{"VESK_UPDATE_PAGE", server.url("/mac/")}});
  const std::string go = rig.dir / "go";
  rig.installer("while [ ! -e '" + go + "' ]; do sleep 0.05; done; echo 'fail stopped'");
  ASSERT_TRUE(rig.findBuild(kStale));
  rig.updater.installUpdate();
  ASSERT_TRUE(rig.updater.isUpdating());
  rig.updater.checkForUpdates(true);
  rig.updater.checkForUpdates(false);
  pumpEvents(500ms);
  EXPECT_EQ(server.hits("/mac/"), 0);
  EXPECT_TRUE(rig.ui.alerts.empty());
  EXPECT_EQ(rig.updater.latest(), kStale);

  writeFile(go, "");
  ASSERT_TRUE(pumpUntil([&] { return !rig.ui.alerts.empty(); }, 10s));
  EXPECT_EQ(server.hits("/mac/"), 0);
}

// Only a whole page is scanned: one cut off or without end counts as no
// build found, even when the part that arrived holds a version line.
TEST(UpdateCheck, APageCutOffOrWithoutEndIsNoBuild) {
  using testing_support::RogueHttpServer;
  struct Row {
    const char* name;
    RogueHttpServer::Way way;
    std::string head;
  } rows[] = {
      {"cut off before its declared length", RogueHttpServer::Way::CutOff,
       "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\nConnection: close\r\n\r\n"},
      {"an endless page", RogueHttpServer::Way::Flood, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RogueHttpServer peer(row.way, row.head, pageWithBuild(kNewer));
    ASSERT_TRUE(peer.listening());
    UpdateRig rig({{"VESK_UPDATE_PAGE", peer.url("/mac/")}});
    ASSERT_TRUE(rig.findBuild(kStale));
    rig.updater.checkForUpdates(true);
    ASSERT_TRUE(pumpUntil([&] { return !rig.ui.alerts.empty(); }, 10s));
    EXPECT_EQ(rig.alertTitles(), std::vector<std::string>{kCouldntCheck});
    EXPECT_EQ(rig.updater.latest(), kStale);
  }
}

}  // namespace
