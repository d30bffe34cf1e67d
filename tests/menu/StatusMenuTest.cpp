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

TEST(StatusMenu, BuiltInOrderWithTheStateOfNoServer) {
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

  const auto& items = h.ui.item->menu->items();
  EXPECT_FALSE(h.ui.item->menu->autoenablesItems());
  EXPECT_EQ(h.ui.item->menu->delegate(), h.mac.get());
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(items[i]->isEnabled()) << i;
    EXPECT_FALSE(items[i]->hasAction()) << i;
  }
  for (size_t i = 5; i < items.size(); ++i) {
    if (items[i]->isSeparator()) continue;
    EXPECT_TRUE(items[i]->hasAction()) << items[i]->title();
    EXPECT_EQ(items[i]->keyEquivalent(), items[i]->title() == "Quit Vesk Trundle" ? "q" : "") << items[i]->title();
  }
  EXPECT_TRUE(h.mac->updateItem->isHidden());
  EXPECT_TRUE(h.mac->checkItem->isEnabled());
  EXPECT_TRUE(h.ui.item->dimmed);
  EXPECT_TRUE(h.ui.item->image.isTemplate);
  EXPECT_EQ(h.ui.item->image.width, 18.0);
}

TEST(StatusMenu, RefreshRecomputesEveryValueFromTheProperties) {
  UpdateHarness u;
  Harness& h = u.h;
  ASSERT_TRUE(u.findBuild());
  h.mac->installUpdate();
  h.mac->refreshMenu();
  EXPECT_FALSE(h.mac->updateItem->isHidden());
  EXPECT_FALSE(h.mac->updateItem->isEnabled());
  EXPECT_EQ(h.mac->updateItem->title(), "Updating…");
  EXPECT_FALSE(h.mac->checkItem->isEnabled());

  ASSERT_TRUE(u.finishInstall());
  h.mac->refreshMenu();
  EXPECT_TRUE(h.mac->updateItem->isEnabled());
  EXPECT_EQ(h.mac->updateItem->title(), "Install Update (2026.12.24)…");
  EXPECT_TRUE(h.mac->checkItem->isEnabled());
}

TEST(StatusMenu, LoginCheckMarkFollowsTheAgentFile) {
  Harness h;
  h.mac->buildMenu();
  EXPECT_FALSE(h.mac->loginItem->isChecked());
  writeFile(h.mac->loginPlist(), "");
  h.mac->refreshMenu();
  EXPECT_TRUE(h.mac->loginItem->isChecked());
  std::remove(h.mac->loginPlist().c_str());
  h.mac->refreshMenu();
  EXPECT_FALSE(h.mac->loginItem->isChecked());
}

TEST(StatusMenu, QuitAsksForTheOrderlyTermination) {
  Harness h;
  h.mac->buildMenu();
  h.ui.item->menu->items().back()->trigger();
  EXPECT_EQ(h.application.terminations, 1);
}

TEST(StatusMenu, DisabledItemsIgnoreTheirAction) {
  UpdateHarness u;
  Harness& h = u.h;
  ASSERT_TRUE(u.findBuild());
  h.mac->installUpdate();
  h.mac->checkItem->trigger();  // would run a check; disabled, it must not
  h.mac->updateItem->trigger();
  pumpEvents(200ms);
  EXPECT_TRUE(h.ui.alerts.empty());
  EXPECT_EQ(u.page.hits("/mac/"), 1);
  ASSERT_TRUE(u.finishInstall());
  EXPECT_EQ(h.ui.alerts.size(), 1u) << "a second install ran";
}
