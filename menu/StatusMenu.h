#pragma once
#include <functional>
#include <memory>

#include "menu/MenuState.h"
#include "platform/Menu.h"
#include "platform/Ui.h"

// What the menu's commands do, one callback per item. The user's choice of
// an enabled item runs its callback on the main thread.
struct MenuActions {
  std::function<void()> toggleRemote;
  std::function<void()> showQR;
  std::function<void()> reinstallScript;
  std::function<void()> toggleLogin;
  std::function<void()> installUpdate;
  std::function<void()> checkNow;
  std::function<void()> quitAll;
};

// The status item with the reel mark and its menu: four lines of state, then
// the commands. Everything is made once, by the constructor, and lives as
// long as this object; render() shows a state by setting every title and
// flag, whatever they were. It knows nothing of where the state comes from.
class StatusMenu {
 public:
  // `opening` hears of every opening of the menu, before it shows.
  StatusMenu(platform::Ui& ui, platform::MenuDelegate& opening, MenuActions actions);
  StatusMenu(const StatusMenu&) = delete;
  StatusMenu& operator=(const StatusMenu&) = delete;

  void render(const MenuState& state);

 private:
  std::unique_ptr<platform::StatusItem> statusItem_;
  std::shared_ptr<platform::Menu> menu_;
  // The entries whose titles or flags follow the state; the others are held
  // by the menu alone.
  std::shared_ptr<platform::MenuItem> remoteLine_;
  std::shared_ptr<platform::MenuItem> liveLine_;
  std::shared_ptr<platform::MenuItem> phonesLine_;
  std::shared_ptr<platform::MenuItem> scriptLine_;
  std::shared_ptr<platform::MenuItem> toggleItem_;
  std::shared_ptr<platform::MenuItem> loginItem_;
  std::shared_ptr<platform::MenuItem> updateItem_;
  std::shared_ptr<platform::MenuItem> checkItem_;
};
