/*
 * Builds a menu through the platform interface, finds the QMenu that Qt holds for it and compares
 * the two. Model changes are checked on the Qt actions, then the other direction is driven by
 * triggering actions and emitting the opening signal, with the effects counted in the chosen
 * counter and the delegate.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>

#include "platform/Ui.h"
#include "support/TestSupport.h"

using namespace testing_support;

namespace {

struct CountingDelegate : platform::MenuDelegate {
  void menuWillOpen() override { ++opened; }
  int opened = 0;
};

// Each match overwrites the one before, so the last QMenu in the list Qt returns is the answer, or
// null if there is none.
QMenu* newestMenu() {
  QMenu* found = nullptr;
  for (auto* w : QApplication::allWidgets())
    if (auto* m = qobject_cast<QMenu*>(w)) found = m;
  return found;
}

}  // namespace

// The tray shows the app's menu model as it changes, and hands choices and
// openings back to it.
TEST(TrayMenu, ShowsTheModelAndHandsBackChoicesAndOpenings) {
  ensureApplication();
  auto ui = platform::makeQtUi();
  auto item = ui->makeStatusItem();
  auto menu = std::make_shared<platform::Menu>();
  CountingDelegate delegate;
  menu->setDelegate(&delegate);
  int chosen = 0;
  auto line = platform::MenuItem::make("Remote is off", nullptr, "");
  line->setEnabled(false);
  auto toggle = platform::MenuItem::make("Turn Remote On", [&] { ++chosen; }, "");
  auto quit = platform::MenuItem::make("Quit Vesk Trundle", [] {}, "q");
  menu->addItem(line);
  menu->addItem(platform::MenuItem::separator());
  menu->addItem(toggle);
  menu->addItem(quit);
  item->setMenu(menu);

  QMenu* qmenu = newestMenu();
  ASSERT_NE(qmenu, nullptr);
  // The action pointers are fetched once and used to the end, so model changes have to update
  // these same actions. A rebuild of the menu would leave the pointers stale.
  auto actions = qmenu->actions();
  ASSERT_EQ(actions.size(), 4);
  EXPECT_EQ(actions[0]->text(), "Remote is off");
  EXPECT_FALSE(actions[0]->isEnabled());
  EXPECT_TRUE(actions[1]->isSeparator());
  // The key "q" turns into Ctrl+Q, while the empty key given to toggle must leave no shortcut at
  // all.
  EXPECT_EQ(actions[3]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
  EXPECT_TRUE(actions[2]->shortcut().isEmpty());

  // Changes to the model reach the tray's menu.
  toggle->setTitle("Link, Tempo & MIDI");
  toggle->setChecked(true);
  line->setHidden(true);
  EXPECT_EQ(actions[2]->text(), "Link, Tempo && MIDI") << "an ampersand is text, not a mnemonic";
  EXPECT_TRUE(actions[2]->isChecked());
  EXPECT_FALSE(actions[0]->isVisible());

  actions[2]->trigger();
  EXPECT_EQ(chosen, 1);
  toggle->setEnabled(false);
  actions[2]->trigger();
  EXPECT_EQ(chosen, 1) << "a disabled item does nothing";

  // Emitting the signal by hand stands for an opening without putting a menu on the screen.
  emit qmenu->aboutToShow();
  EXPECT_EQ(delegate.opened, 1);
}
