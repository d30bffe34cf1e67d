#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "menu/MenuState.h"
#include "platform/BackgroundQueue.h"
#include "platform/HttpClient.h"
#include "platform/MainQueue.h"
#include "support/LocalHttpServer.h"
#include "update/UpdateSupport.h"
#include "update/Updater.h"

namespace update_tests {

// An updater of its own on fakes, built the way the controller builds it:
// the real HTTP client and queues, settings read from `env`, its bundle where
// the test wants it (under a translocation folder, say).
struct UpdateRig : testing_support::FakePlatform {
  explicit UpdateRig(std::map<std::string, std::string> env = {}, const std::string& bundleFolder = "apps",
                     const std::string& version = "20261216-1342");
  ~UpdateRig();

  // Puts an installer script into the bundle's resource folder. It notes
  // each run, with its arguments one per line, in runsFile(), then runs `body`.
  void installer(const std::string& body) const;
  std::string runsFile() const { return dir / "installer-runs"; }
  std::vector<std::string> alertTitles() const;
  // The user default as it stands in the preferences file.
  std::optional<std::string> offeredDefault() const;
  void setOfferedDefault(const std::string& value) const;

  // Leaves the updater where an earlier check would have: `build` found, its
  // offer put off with Later. It gets there through a real check of a page
  // of the rig's own; the settings, the alerts, the preferences file and
  // what the menu shows are as they were before. Answers whether it got there.
  bool findBuild(const std::string& build);

  // What a menu refreshed on the updater's word alone would show: the state
  // as of the last change it told, or the first menu's when it told none
  // since the rig was built or findBuild returned.
  MenuState shownMenu() const;

 private:
  void forgetShown();

  platform::HttpClient http_;

 public:
  Updater updater;

 private:
  // Declared after the updater, as in the controller: the queues go first,
  // running work finished before the main queue drops what is pending.
  platform::MainQueue mainQueue_;
  platform::BackgroundQueue background_;
  testing_support::LocalHttpServer earlierPage_;
  std::optional<std::string> shownLatest_;
  bool shownUpdating_ = false;
};

}  // namespace update_tests
