#include "menu/MenuState.h"
#include "shell/VeskMac.h"

std::shared_ptr<platform::MenuItem> VeskMac::line() {
  auto entry = platform::MenuItem::make("", nullptr, "");
  entry->setEnabled(false);
  return entry;
}

std::shared_ptr<platform::MenuItem> VeskMac::item(const std::string& title, void (VeskMac::*action)(),
                                                  const std::string& key) {
  return platform::MenuItem::make(title, [this, action] { (this->*action)(); }, key);
}

void VeskMac::buildMenu() {
  statusItem = services_.ui.makeStatusItem();
  statusItem->setImage(reelIcon());

  menu_ = std::make_shared<platform::Menu>();
  menu_->setDelegate(this);
  menu_->setAutoenablesItems(false);

  remoteLine = line();
  liveLine = line();
  phonesLine = line();
  scriptLine = line();
  for (const auto& l : {remoteLine, liveLine, phonesLine, scriptLine}) menu_->addItem(l);
  menu_->addItem(platform::MenuItem::separator());
  toggleItem = item("Turn Remote Off", &VeskMac::toggleRemote, "");
  menu_->addItem(toggleItem);
  menu_->addItem(item("Show Phone Connection…", &VeskMac::showQR, ""));
  menu_->addItem(platform::MenuItem::separator());
  menu_->addItem(item("Reinstall Ableton Script", &VeskMac::reinstallScript, ""));
  loginItem = item("Open at Login", &VeskMac::toggleLogin, "");
  menu_->addItem(loginItem);
  menu_->addItem(platform::MenuItem::separator());
  updateItem = item("Install Update…", &VeskMac::installUpdate, "");
  menu_->addItem(updateItem);
  checkItem = item("Check for Updates…", &VeskMac::checkNow, "");
  menu_->addItem(checkItem);
  menu_->addItem(item("Quit Vesk Trundle", &VeskMac::quitAll, "q"));

  statusItem->setMenu(menu_);
  refreshMenu();
}

void VeskMac::refreshMenu() {
  // Nothing to show before the menu is built: a move ends the app first.
  if (!statusItem) return;
  const ServerStatus server = server_.status();
  MenuState s = menuState({server.running, server.liveUp, server.phones, script_.status(), loginEnabled(), updater_.latest(),
                            updater_.isUpdating()});
  remoteLine->setTitle(s.remoteLine);
  liveLine->setTitle(s.liveLine);
  phonesLine->setTitle(s.phonesLine);
  scriptLine->setTitle(s.scriptLine);
  toggleItem->setTitle(s.toggleTitle);
  loginItem->setChecked(s.loginChecked);
  updateItem->setHidden(s.updateHidden);
  updateItem->setEnabled(s.updateEnabled);
  updateItem->setTitle(s.updateTitle);
  checkItem->setEnabled(s.checkEnabled);
  statusItem->setAppearsDisabled(s.iconDimmed);
}

void VeskMac::menuWillOpen() {
  server_.poll();
  refreshMenu();
}

void VeskMac::checkNow() { updater_.checkForUpdates(true); }

void VeskMac::quitAll() { services_.application.terminate(); }
