/*
 * Builds the tray menu once and then updates it in place. The constructor moves each callback into
 * its item and keeps pointers to the items that change; render() copies a computed state onto
 * those. Until the first render() the state lines are blank and the other items show their
 * starting titles, so a render should follow construction.
 */
#include "menu/StatusMenu.h"

#include "menu/ReelIcon.h"

namespace {

// A line of state: text, not a command.
std::shared_ptr<platform::MenuItem> line() {
  // No action and disabled, so the line can be read but not chosen.
  auto entry = platform::MenuItem::make("", nullptr, "");
  entry->setEnabled(false);
  return entry;
}

std::shared_ptr<platform::MenuItem> item(const std::string& title, std::function<void()> action,
                                         const std::string& key = "") {
  return platform::MenuItem::make(title, std::move(action), key);
}

}  // namespace

StatusMenu::StatusMenu(platform::Ui& ui, platform::MenuDelegate& opening, MenuActions actions)
    : statusItem_(ui.makeStatusItem()), menu_(std::make_shared<platform::Menu>()) {
  statusItem_->setImage(reel::icon());

  menu_->setDelegate(&opening);
  // The enabled flags are set by hand, here and in render(); automatic enabling could override
  // them.
  menu_->setAutoenablesItems(false);

  remoteLine_ = line();
  liveLine_ = line();
  phonesLine_ = line();
  scriptLine_ = line();
  // The order of the addItem calls is the order on screen.
  for (const auto& l : {remoteLine_, liveLine_, phonesLine_, scriptLine_}) menu_->addItem(l);
  menu_->addItem(platform::MenuItem::separator());
  toggleItem_ = item("Turn Remote Off", std::move(actions.toggleRemote));
  menu_->addItem(toggleItem_);
  menu_->addItem(item("Show Phone Connection…", std::move(actions.showQR)));
  menu_->addItem(platform::MenuItem::separator());
  menu_->addItem(item("Reinstall Ableton Script", std::move(actions.reinstallScript)));
  loginItem_ = item("Open at Login", std::move(actions.toggleLogin));
  menu_->addItem(loginItem_);
  menu_->addItem(platform::MenuItem::separator());
  updateItem_ = item("Install Update…", std::move(actions.installUpdate));
  menu_->addItem(updateItem_);
  checkItem_ = item("Check for Updates…", std::move(actions.checkNow));
  menu_->addItem(checkItem_);
  menu_->addItem(item("Quit Vesk Trundle", std::move(actions.quitAll), "q"));

  statusItem_->setMenu(menu_);
}

void StatusMenu::render(const MenuState& s) {
  remoteLine_->setTitle(s.remoteLine);
  liveLine_->setTitle(s.liveLine);
  phonesLine_->setTitle(s.phonesLine);
  scriptLine_->setTitle(s.scriptLine);
  toggleItem_->setTitle(s.toggleTitle);
  loginItem_->setChecked(s.loginChecked);
  // Hidden and enabled are separate: during an update the item stays in view but cannot be chosen
  // again.
  updateItem_->setHidden(s.updateHidden);
  updateItem_->setEnabled(s.updateEnabled);
  updateItem_->setTitle(s.updateTitle);
  checkItem_->setEnabled(s.checkEnabled);
  statusItem_->setAppearsDisabled(s.iconDimmed);
}
