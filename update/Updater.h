#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/BackgroundQueue.h"
#include "platform/HttpClient.h"
#include "platform/MainQueue.h"
#include "platform/Scheduler.h"
#include "platform/Services.h"
#include "shell/Settings.h"

// Keeps the app up to date: checks the download page now and then, offers a
// newer build, installs it with the bundle's update.sh and hands over to the
// new copy. Lives on the main thread; the install's blocking run goes to the
// background queue and its answer comes back on the main queue.
class Updater {
 public:
  // Holds on to everything it is given: the owner outlives it, and its queues
  // finish their work before it goes.
  Updater(platform::Services& services, const Settings& settings, platform::HttpClient& http,
          platform::MainQueue& mainQueue, platform::BackgroundQueue& background);
  ~Updater();
  Updater(const Updater&) = delete;
  Updater& operator=(const Updater&) = delete;

  // Called whenever what the menu shows of the update may have changed.
  void onChange(std::function<void()> changed) { changed_ = std::move(changed); }

  // The scheduled checks: the first after the settings' delay, then every
  // six hours.
  void startChecking();
  // An interactive check answers with an alert even when there is nothing new.
  void checkForUpdates(bool interactive);
  // Installs the build the last check found; nothing without one, or while
  // an install runs.
  void installUpdate();
  // Hands the app over to the swap script, which replaces the bundle once
  // this process has ended and opens the new one; then ends the app.
  void swapAndRelaunch(const std::string& bundlePath);

  // The newer build the last check found, as the page gives it.
  const std::optional<std::string>& latest() const { return latestBuild_; }
  bool isUpdating() const { return updating_; }
  int64_t myBuild() const;

 private:
  void offerUpdate();
  void actOnCheck(const std::optional<std::string>& found, bool interactive);
  void actOnInstallResult(const std::string& word, const std::string& bundlePath);
  void alert(const std::string& title, const std::string& text);
  void changed() const;

  platform::Services& services_;
  const Settings& settings_;
  platform::HttpClient& http_;
  platform::MainQueue& mainQueue_;
  platform::BackgroundQueue& background_;
  std::function<void()> changed_;

  std::optional<std::string> latestBuild_;
  // From the start of an install until its failure is told, or to the end
  // of the process once the swap has begun.
  bool updating_ = false;
  std::unique_ptr<platform::Timer> timer_;
};
