#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/BackgroundQueue.h"
#include "platform/ChildProcess.h"
#include "platform/FileHandle.h"
#include "platform/HttpClient.h"
#include "platform/MainQueue.h"
#include "platform/Services.h"
#include "platform/SignalSource.h"
#include "script/ScriptInstaller.h"
#include "server/ServerSupervisor.h"
#include "shell/Settings.h"
#include "update/Updater.h"

// The application's controller: its one object of its own. It holds every
// piece of state and carries every operation; each subsystem folder defines a
// group of its operations. Every property is read and written on the main
// thread only, so plain members are enough.
class VeskMac final : public platform::ApplicationDelegate, public platform::MenuDelegate {
 public:
  VeskMac(platform::Services services, Settings settings);
  ~VeskMac() override;
  VeskMac(const VeskMac&) = delete;
  VeskMac& operator=(const VeskMac&) = delete;

  // --- Properties ---------------------------------------------------------
  std::unique_ptr<platform::StatusItem> statusItem;
  std::vector<std::unique_ptr<platform::SignalSource>> signalSources;
  std::shared_ptr<platform::MenuItem> remoteLine;
  std::shared_ptr<platform::MenuItem> liveLine;
  std::shared_ptr<platform::MenuItem> phonesLine;
  std::shared_ptr<platform::MenuItem> scriptLine;
  std::shared_ptr<platform::MenuItem> toggleItem;
  std::shared_ptr<platform::MenuItem> loginItem;
  std::shared_ptr<platform::MenuItem> updateItem;
  std::shared_ptr<platform::MenuItem> checkItem;

  // --- Controller and lifecycle -------------------------------------------
  std::string resources() const;
  void applicationDidFinishLaunching() override;
  void catchSignals();
  void applicationWillTerminate() override;

  // --- Status menu ----------------------------------------------------------
  std::shared_ptr<platform::MenuItem> line();
  std::shared_ptr<platform::MenuItem> item(const std::string& title, void (VeskMac::*action)(),
                                           const std::string& key);
  void buildMenu();
  void refreshMenu();
  void menuWillOpen() override;
  void checkNow();
  void quitAll();
  platform::Image reelIcon() const;

  // --- Local server ---------------------------------------------------------
  void toggleRemote();
  void showQR();

  // --- Ableton script -------------------------------------------------------
  void reinstallScript();

  // --- Self-update ----------------------------------------------------------
  void installUpdate();

  // --- Placement and login --------------------------------------------------
  bool offerMoveToApplications();
  void ejectInstaller();
  std::string loginPlist() const;
  bool loginEnabled() const;
  void toggleLogin();
  void repointLogin();

  // --- What the platform gives the controller --------------------------------
  platform::Services& services() { return services_; }
  // Handed on to child processes; the app's own choices come from settings().
  const platform::Environment& environment() const { return services_.environment; }
  const Settings& settings() const { return settings_; }
  const platform::Bundle& bundle() const { return services_.bundle; }
  const std::string& home() const { return services_.home; }
  platform::MainQueue& mainQueue() { return mainQueue_; }
  platform::BackgroundQueue& backgroundQueue() { return background_; }
  platform::HttpClient& http() { return http_; }

 private:
  // Each subsystem keeps the private helpers and state it needs below its
  // own heading.

  // Placement and login.
  // Asks the other running instances of this application to quit and waits
  // a little for them.
  void quitOtherInstances();
  // (end of placement and login)

  void launchWork(const StaleServerClearing& clearStale);
  void launchDone(const ScriptStatus& script, bool firstInstall);

  platform::Services services_;
  Settings settings_;
  std::shared_ptr<platform::Menu> menu_;
  platform::HttpClient http_;
  ServerSupervisor server_;
  Updater updater_;
  ScriptInstaller script_;
  // Declared last among the queues' users: destroyed first, so background
  // work has finished before the main queue drops what is still pending.
  platform::MainQueue mainQueue_;
  platform::BackgroundQueue background_;
};
