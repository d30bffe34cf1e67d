#include <gtest/gtest.h>

#include "menu/MenuState.h"
#include "support/TestSupport.h"
#include "update/UpdaterAccess.h"

using namespace testing_support;

TEST(MenuControl, BuiltInOrderWithTheStateOfNoServer) {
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

TEST(MenuControl, RefreshRecomputesEveryValueFromTheProperties) {
  Harness h;
  h.mac->buildMenu();
  UpdaterAccess::setUpdating(h.mac->updater(), true);
  UpdaterAccess::setLatest(h.mac->updater(), "202612241830");
  h.mac->refreshMenu();
  EXPECT_FALSE(h.ui.entry(MenuRow::Update).isHidden());
  EXPECT_FALSE(h.ui.entry(MenuRow::Update).isEnabled());
  EXPECT_EQ(h.ui.entry(MenuRow::Update).title(), "Updating…");
  EXPECT_FALSE(h.ui.entry(MenuRow::Check).isEnabled());

  UpdaterAccess::setUpdating(h.mac->updater(), false);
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
  Harness h;
  h.mac->buildMenu();
  UpdaterAccess::setUpdating(h.mac->updater(), true);
  h.mac->refreshMenu();
  h.ui.entry(MenuRow::Check).trigger();  // would run a check; disabled, it must not
  h.ui.entry(MenuRow::Update).trigger();
  EXPECT_TRUE(h.ui.alerts.empty());
}
