#include <gtest/gtest.h>

#include "menu/MenuState.h"
#include "support/TestSupport.h"
#include "update/UpdaterAccess.h"

using namespace testing_support;

TEST(StatusMenu, BuiltInOrderWithTheStateOfNoServer) {
  Harness h;
  h.mac->script().markChecking();
  h.mac->buildMenu();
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
  Harness h;
  h.mac->buildMenu();
  UpdaterAccess::setUpdating(h.mac->updater(), true);
  UpdaterAccess::setLatest(h.mac->updater(), "202612241830");
  h.mac->refreshMenu();
  EXPECT_FALSE(h.mac->updateItem->isHidden());
  EXPECT_FALSE(h.mac->updateItem->isEnabled());
  EXPECT_EQ(h.mac->updateItem->title(), "Updating…");
  EXPECT_FALSE(h.mac->checkItem->isEnabled());

  UpdaterAccess::setUpdating(h.mac->updater(), false);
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
  Harness h;
  h.mac->buildMenu();
  UpdaterAccess::setUpdating(h.mac->updater(), true);
  h.mac->refreshMenu();
  h.mac->checkItem->trigger();  // would run a check; disabled, it must not
  h.mac->updateItem->trigger();
  EXPECT_TRUE(h.ui.alerts.empty());
}
