#pragma once
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Services.h"
#include "shell/VeskMac.h"
#include "support/Proc.h"

namespace testing_support {

// A QApplication (offscreen when no display is set) for the whole test program.
void ensureApplication();

// Runs the event loop for `ms`, or until `done` answers true; answers `done()`.
void pumpEvents(std::chrono::milliseconds ms);
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

// Time that only moves when the test says so.
class FakeScheduler final : public platform::Scheduler {
 public:
  platform::Clock::time_point now() const override { return now_; }
  void after(platform::Duration delay, std::function<void()> fn) override;
  std::unique_ptr<platform::Timer> every(platform::Duration interval, std::function<void()> fn) override;
  // Moves time forward, running every delayed call and timer fire that falls
  // due on the way, in time order.
  void advance(platform::Duration by);
  size_t pendingCalls() const { return calls_.size(); }
  // How far from now each delayed call falls due, soonest first.
  std::vector<platform::Duration> pendingDelays() const;
  // The intervals of the timers still alive, and how far off their next fire is.
  std::vector<std::pair<platform::Duration, platform::Duration>> timers() const;
  size_t liveTimers() const;

 private:
  struct Call {
    platform::Clock::time_point due;
    uint64_t seq;
    std::function<void()> fn;
  };
  struct TimerState {
    platform::Duration interval;
    platform::Clock::time_point next;
    std::function<void()> fn;
    bool alive = true;
  };
  class FakeTimer;
  platform::Clock::time_point now_{std::chrono::hours(1000)};
  uint64_t seq_ = 0;
  std::vector<Call> calls_;
  std::vector<std::shared_ptr<TimerState>> timers_;
};

// Status items with no view, and alerts answered from a script.
class FakeStatusItem final : public platform::StatusItem {
 public:
  void setImage(const platform::Image& image) override { this->image = image; }
  void setAppearsDisabled(bool dimmed) override { this->dimmed = dimmed; }
  void setMenu(std::shared_ptr<platform::Menu> menu) override { this->menu = std::move(menu); }
  platform::Image image;
  bool dimmed = false;
  std::shared_ptr<platform::Menu> menu;
};

class FakeUi final : public platform::Ui {
 public:
  std::unique_ptr<platform::StatusItem> makeStatusItem() override;
  void activate() override { ++activations; }
  int runAlert(const platform::AlertRequest& alert) override;

  FakeStatusItem* item = nullptr;  // the last one made
  std::vector<platform::AlertRequest> alerts;
  std::deque<int> answers;  // button indexes to press; 0 when none is left
  std::function<void(const platform::AlertRequest&)> onAlert;  // runs while the alert is "up"
  int activations = 0;
};

class FakeApplication final : public platform::Application {
 public:
  void terminate() override {
    ++terminations;
    if (delegate) delegate->applicationWillTerminate();
  }
  platform::ApplicationDelegate* delegate = nullptr;
  int terminations = 0;
};

// Records what the controller asks of the workspace; hands starts and
// ejections on to `real` when there is one, else answers `openResult`.
class FakeWorkspace final : public platform::Workspace {
 public:
  void openURL(const std::string& url) override { urls.push_back(url); }
  void openApplication(const std::string& bundlePath, std::function<void(bool)> done) override;
  void unmountAndEject(const std::string& path) override;
  std::vector<std::string> urls;
  std::vector<std::string> openedApps;
  std::vector<bool> openResults;  // what the real workspace answered
  std::vector<std::string> ejected;
  bool openResult = true;
  platform::Workspace* real = nullptr;
};

// A temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const;

 private:
  std::string path_;
};

void writeFile(const std::string& path, const std::string& content);
std::string readFile(const std::string& path);
bool exists(const std::string& path);

// A fake bundle laid out under `root`: <root>/Vesk Trundle.app/Contents/...
// with an Info.plist holding `identifier` and `version`.
platform::Bundle makeBundle(const std::string& root, const std::string& version = "20261216-1342",
                            const std::string& identifier = "app.vesktrundle.test");

// Copies the remote script from the source tree into a bundle's resource
// folder, leftovers of its own test runs left out; answers the copy's folder.
std::string shipScriptInto(const platform::Bundle& bundle);

// How a Harness builds its controller, or a rig one part of the app.
struct HarnessOptions {
  platform::Environment env;            // the app's environment, handed on to its children
  std::string version = "20261216-1342";  // the bundle's build
  std::string bundleFolder = "apps";      // where under the temporary folder the bundle lies
  // A bundle taken as it is (any path, nothing made on disk) instead, and a
  // home folder other than the temporary one.
  std::optional<platform::Bundle> bundle;
  std::string home;
  bool menu = false;                      // build the menu, as the launch does
  bool script = false;                    // ship the remote script in the bundle
  platform::Workspace* realWorkspace = nullptr;  // see FakeWorkspace
  // Changes to the settings read from `env`: free ports, temporary folders,
  // short waits. The move offer is off for a bundle the harness makes,
  // unless `env` or this turns it on.
  std::function<void(Settings&)> settings;
};

// What the controller is given, on fakes, with a temporary HOME and bundle:
// the platform's services and the settings. A rig that builds one part of
// the app alone hands that part these, as the controller would.
struct FakePlatform {
  explicit FakePlatform(const HarnessOptions& options = {});
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;
  TempDir dir;
  FakeScheduler scheduler;
  FakeUi ui;
  FakeApplication application;
  FakeWorkspace workspace;
  std::string home;
  platform::Bundle bundle;
  platform::Services services;
  Settings settings;
};

// A controller on fakes, with a temporary HOME and bundle.
struct Harness : FakePlatform {
  explicit Harness(HarnessOptions options = {});
  ~Harness();
  std::unique_ptr<VeskMac> mac;
  // The titles of every menu entry, top to bottom ("-" for a separator).
  std::vector<std::string> titles() const;
};

}  // namespace testing_support
