// The controller's side of the status menu: the state it shows, gathered
// from the parts that own it, and the two commands that are the
// controller's own.
#include "menu/MenuState.h"
#include "menu/StatusMenu.h"
#include "shell/VeskMac.h"

void VeskMac::buildMenu() {
  if (!menu_)
    menu_ = std::make_unique<StatusMenu>(services_.ui, *this,
                                         MenuActions{.toggleRemote = [this] { toggleRemote(); },
                                                     .showQR = [this] { showQR(); },
                                                     .reinstallScript = [this] { reinstallScript(); },
                                                     .toggleLogin = [this] { toggleLogin(); },
                                                     .installUpdate = [this] { installUpdate(); },
                                                     .checkNow = [this] { checkNow(); },
                                                     .quitAll = [this] { quitAll(); }});
  refreshMenu();
}

void VeskMac::refreshMenu() {
  // Nothing to show before the menu is built: a move ends the app first.
  if (!menu_) return;
  const ServerStatus server = server_.status();
  menu_->render(menuState({server.running, server.liveUp, server.phones, script_.status(), loginEnabled(),
                           updater_.latest(), updater_.isUpdating()}));
}

void VeskMac::menuWillOpen() {
  server_.poll();
  refreshMenu();
}

void VeskMac::checkNow() { updater_.checkForUpdates(true); }

void VeskMac::quitAll() { services_.application.terminate(); }
