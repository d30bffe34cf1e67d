#include <gtest/gtest.h>

#include "menu/MenuState.h"
#include "platform/Paths.h"
#include "support/LocalHttpServer.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;
using namespace testing_support;

namespace {

// A controller whose update page, served by the test, names a newer build,
// and whose bundle's installer runs until the test lets it end.
struct UpdateHarness {
  UpdateHarness() {
    page.serve("/mac/", 200, "<p>Mac app version 9.9 (202612241830)</p>");
    writeFile(platform::joinPath(h.bundle.resourcesPath, "update.sh"),
              "while [ ! -e '" + go + "' ]; do sleep 0.05; done; echo 'fail stopped'\n");
    h.mac->buildMenu();
  }
  // An installer still running would hold up the controller's end.
  ~UpdateHarness() { writeFile(go, ""); }
  // Check for Updates finds the build; its offer is put off.
  bool findBuild() {
    h.ui.answers = {1};
    h.mac->checkNow();
    bool offered = pumpUntil([&] { return !h.ui.alerts.empty(); }, 10s);
    h.ui.alerts.clear();
    return offered;
  }
  // Lets the installer end, and waits for its alert.
  bool finishInstall() {
    writeFile(go, "");
    return pumpUntil([&] { return !h.ui.alerts.empty(); }, 10s);
  }
  LocalHttpServer page;
  TempDir signals;
  const std::string go = signals / "go";
  Harness h{{.env = platform::Environment(std::map<std::string, std::string>{{"VESK_UPDATE_PAGE", page.url("/mac/")}})}};
};

}  // namespace

TEST(MenuControl, BuiltInOrderWithTheStateOfNoServer) {
  Harness h;
  // The launch builds the menu while the script is being looked at; read
  // before anything the launch started has answered.
  h.mac->applicationDidFinishLaunching();
  const std::vector<std::string> expected = {
      "Remote is off",   "Ableton Live: —",          "Phones: —",     "Ableton script: checking…",
      "-",               "Turn Remote On",           "Show Phone Connection…", "-",
      "Reinstall Ableton Script", "Open at Login",   "-",             "Install Update ()…",
      "Check for Updates…", "Quit Vesk Trundle"};
  EXPECT_EQ(h.titles(), expected);

  EXPECT_FALSE(h.ui.item->menu->autoenablesItems());
  EXPECT_EQ(h.ui.item->menu->delegate(), h.mac.get());
  for (MenuRow row : {MenuRow::Remote, MenuRow::Live, MenuRow::Phones, MenuRow::Script}) {
    const auto& line = h.ui.entry(row);
    EXPECT_FALSE(line.isEnabled()) << line.title();
    EXPECT_FALSE(line.hasAction()) << line.title();
  }
  for (MenuRow row : {MenuRow::Toggle, MenuRow::ShowConnection, MenuRow::Reinstall, MenuRow::Login, MenuRow::Update,
                      MenuRow::Check, MenuRow::Quit}) {
    const auto& command = h.ui.entry(row);
    EXPECT_TRUE(command.hasAction()) << command.title();
    EXPECT_EQ(command.keyEquivalent(), row == MenuRow::Quit ? "q" : "") << command.title();
  }
  EXPECT_TRUE(h.ui.entry(MenuRow::Update).isHidden());
  EXPECT_TRUE(h.ui.entry(MenuRow::Check).isEnabled());
  EXPECT_TRUE(h.ui.item->dimmed);
  EXPECT_TRUE(h.ui.item->image.isTemplate);
  EXPECT_EQ(h.ui.item->image.width, 18.0);

  // Built once: another call shows the state on the same item and menu.
  const FakeStatusItem* shown = h.ui.item;
  h.mac->buildMenu();
  EXPECT_EQ(h.ui.item, shown);
  EXPECT_EQ(h.titles(), expected);
}

TEST(MenuControl, RefreshShowsTheUpdateRowsDuringAndAfterAnInstall) {
  UpdateHarness u;
  Harness& h = u.h;
  ASSERT_TRUE(u.findBuild());
  h.mac->installUpdate();
  h.mac->refreshMenu();
  EXPECT_FALSE(h.ui.entry(MenuRow::Update).isHidden());
  EXPECT_FALSE(h.ui.entry(MenuRow::Update).isEnabled());
  EXPECT_EQ(h.ui.entry(MenuRow::Update).title(), "Updating…");
  EXPECT_FALSE(h.ui.entry(MenuRow::Check).isEnabled());

  ASSERT_TRUE(u.finishInstall());
  h.mac->refreshMenu();
  EXPECT_TRUE(h.ui.entry(MenuRow::Update).isEnabled());
  EXPECT_EQ(h.ui.entry(MenuRow::Update).title(), "Install Update (2026.12.24)…");
  EXPECT_TRUE(h.ui.entry(MenuRow::Check).isEnabled());
}

TEST(MenuControl, LoginCheckMarkFollowsTheAgentFile) {
  Harness h;
  h.mac->buildMenu();
  EXPECT_FALSE(h.ui.entry(MenuRow::Login).isChecked());
  writeFile(h.mac->loginPlist(), "");
  h.mac->refreshMenu();
  EXPECT_TRUE(h.ui.entry(MenuRow::Login).isChecked());
  std::remove(h.mac->loginPlist().c_str());
  h.mac->refreshMenu();
  EXPECT_FALSE(h.ui.entry(MenuRow::Login).isChecked());
}

TEST(MenuControl, QuitAsksForTheOrderlyTermination) {
  Harness h;
  h.mac->buildMenu();
  h.ui.item->menu->items().back()->trigger();
  EXPECT_EQ(h.application.terminations, 1);
}

TEST(MenuControl, DisabledItemsIgnoreTheirAction) {
  UpdateHarness u;
  Harness& h = u.h;
  ASSERT_TRUE(u.findBuild());
  h.mac->installUpdate();
  h.ui.entry(MenuRow::Check).trigger();  // would run a check; disabled, it must not
  h.ui.entry(MenuRow::Update).trigger();
  pumpEvents(200ms);
  EXPECT_TRUE(h.ui.alerts.empty());
  EXPECT_EQ(u.page.hits("/mac/"), 1);
  ASSERT_TRUE(u.finishInstall());
  EXPECT_EQ(h.ui.alerts.size(), 1u) << "a second install ran";
}
