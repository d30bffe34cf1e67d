#pragma once
#include <functional>
#include <mutex>
#include <string>

#include "platform/Services.h"
#include "script/ScriptStatus.h"
#include "shell/Settings.h"

// Puts the shipped remote script into Live's User Library and knows how it
// stands there. The status is the main thread's; an install may run on any
// thread and blocks while another one runs, so the start-up install and a
// reinstall never work on the script folders at the same time.
class ScriptInstaller {
 public:
  // Holds on to what it is given: the owner outlives it.
  ScriptInstaller(platform::Services& services, const Settings& settings);
  ScriptInstaller(const ScriptInstaller&) = delete;
  ScriptInstaller& operator=(const ScriptInstaller&) = delete;

  // Called after a reinstall has changed the status.
  void onChange(std::function<void()> changed) { changed_ = std::move(changed); }

  // The User Library Live uses: the settings' own, else the one named by the
  // Live version used last, else the default under the home folder.
  std::string userLibrary() const;
  // Any thread. Copies the shipped script in unless the same version is
  // there; answers how it stands, leaving the status alone. Sets
  // `firstInstall` when there was none before.
  ScriptStatus install(bool& firstInstall);
  // Main thread, from the menu: replaces the copy even when its version
  // matches, takes the answer as the status, then welcomes the user.
  void reinstall();

  // The start-up install has begun.
  void markChecking() { status_ = {ScriptState::Checking}; }
  // Takes the start-up install's answer, unless a reinstall answered since;
  // says whether it did. Calls no change callback: the caller refreshes.
  bool settle(const ScriptStatus& answer);
  const ScriptStatus& status() const { return status_; }

  // Tells a new user the one step left in Live.
  void welcome();

 private:
  // install's steps for a given User Library, with the lock held.
  ScriptStatus installInto(const std::string& library, bool& firstInstall);

  platform::Services& services_;
  const Settings& settings_;
  std::function<void()> changed_;
  ScriptStatus status_;
  // Held for the whole of an install or a reinstall.
  std::mutex folders_;
};
