#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "menu/StatusMenu.h"
#include "support/TestSupport.h"

using namespace testing_support;

namespace {

struct OpeningCounter final : platform::MenuDelegate {
  void menuWillOpen() override { ++openings; }
  int openings = 0;
};

// A status menu on the fake desktop whose actions note their own names.
struct MenuRig {
  MenuRig()
      : menu(ui, opening,
             {.toggleRemote = note("toggleRemote"),
              .showQR = note("showQR"),
              .reinstallScript = note("reinstallScript"),
              .toggleLogin = note("toggleLogin"),
              .installUpdate = note("installUpdate"),
              .checkNow = note("checkNow"),
              .quitAll = note("quitAll")}) {}
  std::function<void()> note(std::string name) {
    return [this, name] { fired.push_back(name); };
  }

  std::vector<std::string> fired;
  FakeUi ui;
  OpeningCounter opening;
  StatusMenu menu;
};

// Every text distinct, so that a value shown on the wrong entry shows.
MenuState stateOf(const std::string& tag, bool flags) {
  MenuState s;
  s.remoteLine = tag + " remote";
  s.liveLine = tag + " live";
  s.phonesLine = tag + " phones";
  s.scriptLine = tag + " script";
  s.toggleTitle = tag + " toggle";
  s.updateTitle = tag + " update";
  s.loginChecked = flags;
  s.updateHidden = flags;
  s.updateEnabled = !flags;
  s.checkEnabled = !flags;
  s.iconDimmed = flags;
  return s;
}

}  // namespace

TEST(StatusMenu, BuiltOnceInTheMenuOrder) {
  MenuRig rig;
  ASSERT_NE(rig.ui.item, nullptr);
  ASSERT_NE(rig.ui.item->menu, nullptr);
  const std::vector<std::string> expected = {
      "", "", "", "", "-", "Turn Remote Off", "Show Phone Connection…", "-", "Reinstall Ableton Script",
      "Open at Login", "-", "Install Update…", "Check for Updates…", "Quit Vesk Trundle"};
  EXPECT_EQ(rig.ui.titles(), expected);

  const auto& menu = *rig.ui.item->menu;
  EXPECT_FALSE(menu.autoenablesItems());
  for (const auto& item : menu.items()) {
    if (item->isSeparator()) continue;
    bool isLine = item->title().empty();
    EXPECT_EQ(item->isEnabled(), !isLine) << item->title();
    EXPECT_EQ(item->hasAction(), !isLine) << item->title();
    EXPECT_EQ(item->keyEquivalent(), item->title() == "Quit Vesk Trundle" ? "q" : "") << item->title();
  }
  EXPECT_TRUE(rig.ui.item->image.isTemplate);
  EXPECT_EQ(rig.ui.item->image.width, 18.0);
  EXPECT_EQ(rig.ui.item->image.height, 18.0);

  menu.willOpen();
  menu.willOpen();
  EXPECT_EQ(rig.opening.openings, 2);
}

// Each render sets every value, whatever the one before left: states that
// differ in everything, one after another.
TEST(StatusMenu, RenderShowsEveryValueOfTheState) {
  MenuRig rig;
  for (const MenuState& s : {stateOf("a", true), stateOf("b", false), stateOf("c", true), stateOf("", false)}) {
    SCOPED_TRACE("\"" + s.remoteLine + "\", flags " + (s.iconDimmed ? "on" : "off"));
    rig.menu.render(s);
    const std::map<MenuRow, std::string> titles = {
        {MenuRow::Remote, s.remoteLine}, {MenuRow::Live, s.liveLine},      {MenuRow::Phones, s.phonesLine},
        {MenuRow::Script, s.scriptLine}, {MenuRow::Toggle, s.toggleTitle}, {MenuRow::Update, s.updateTitle}};
    for (const auto& [row, title] : titles) EXPECT_EQ(rig.ui.entry(row).title(), title);
    EXPECT_EQ(rig.ui.entry(MenuRow::Login).isChecked(), s.loginChecked);
    EXPECT_EQ(rig.ui.entry(MenuRow::Update).isHidden(), s.updateHidden);
    EXPECT_EQ(rig.ui.entry(MenuRow::Update).isEnabled(), s.updateEnabled);
    EXPECT_EQ(rig.ui.entry(MenuRow::Check).isEnabled(), s.checkEnabled);
    EXPECT_EQ(rig.ui.item->dimmed, s.iconDimmed);
    // What no state touches stays as built.
    for (MenuRow row : {MenuRow::ShowConnection, MenuRow::Reinstall, MenuRow::Login, MenuRow::Quit}) {
      EXPECT_TRUE(rig.ui.entry(row).isEnabled());
      EXPECT_FALSE(rig.ui.entry(row).isHidden());
    }
    for (MenuRow row : {MenuRow::Remote, MenuRow::Live, MenuRow::Phones, MenuRow::Script})
      EXPECT_FALSE(rig.ui.entry(row).isEnabled());
  }
  EXPECT_EQ(rig.fired, std::vector<std::string>{}) << "showing a state runs no command";
}

// Each command runs its own action and no other; the lines run none, and
// neither does an item the state disabled.
TEST(StatusMenu, EachItemRunsItsOwnAction) {
  MenuRig rig;
  rig.menu.render(stateOf("on", false));
  const std::vector<std::pair<MenuRow, std::string>> rows = {
      {MenuRow::Remote, ""},
      {MenuRow::Live, ""},
      {MenuRow::Phones, ""},
      {MenuRow::Script, ""},
      {MenuRow::Toggle, "toggleRemote"},
      {MenuRow::ShowConnection, "showQR"},
      {MenuRow::Reinstall, "reinstallScript"},
      {MenuRow::Login, "toggleLogin"},
      {MenuRow::Update, "installUpdate"},
      {MenuRow::Check, "checkNow"},
      {MenuRow::Quit, "quitAll"},
  };
  for (const auto& [row, action] : rows) {
    SCOPED_TRACE(static_cast<size_t>(row));
    rig.fired.clear();
    rig.ui.entry(row).trigger();
    EXPECT_EQ(rig.fired, action.empty() ? std::vector<std::string>{} : std::vector<std::string>{action});
  }

  rig.menu.render(stateOf("updating", true));
  rig.fired.clear();
  rig.ui.entry(MenuRow::Update).trigger();
  rig.ui.entry(MenuRow::Check).trigger();
  EXPECT_EQ(rig.fired, std::vector<std::string>{});
}
