/*
 * Surrounds the app's code with a controlled world: a real Qt event loop run in bounded slices, a
 * scheduler whose clock moves only in advance(), and fakes that record calls and answer from
 * scripts. FakePlatform prepares a home, a bundle and settings and gathers what the controller
 * needs into the services; Harness builds the controller on top and connects the fake application
 * back to it. On the way out the controller ends first, while the fakes still exist.
 */
#include "support/TestSupport.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "support/LocalHttpServer.h"

namespace fs = std::filesystem;

namespace testing_support {

void ensureApplication() {
  if (QCoreApplication::instance()) return;
  // This has to come before the QApplication is made, since Qt chooses its platform plugin while
  // constructing it.
  if (!std::getenv("DISPLAY") && !std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "vesk-tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  (void)app;
}

void pumpEvents(std::chrono::milliseconds ms) {
  pumpUntil([] { return false; }, ms);
}

// `done` is asked before any event runs, so a condition already met returns at once. The short
// sleep keeps the loop from spinning when no events are pending.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  ensureApplication();
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() >= limit.count()) return done();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return true;
}

// --- FakeScheduler -----------------------------------------------------------

class FakeScheduler::FakeTimer final : public platform::Timer {
 public:
  explicit FakeTimer(std::shared_ptr<TimerState> s) : state_(std::move(s)) {}
  // Only marks the shared state dead; the entry stays in `timers_`, so a callback may drop its own
  // timer while advance() is running it.
  ~FakeTimer() override { state_->alive = false; }

 private:
  std::shared_ptr<TimerState> state_;
};

// `seq_` keeps calls due at the same moment in the order they were made. A zero delay still waits
// for the next advance(), even one by zero.
void FakeScheduler::after(platform::Duration delay, std::function<void()> fn) {
  calls_.push_back({now_ + delay, seq_++, std::move(fn)});
}

std::unique_ptr<platform::Timer> FakeScheduler::every(platform::Duration interval, std::function<void()> fn) {
  auto state = std::make_shared<TimerState>(TimerState{interval, now_ + interval, std::move(fn)});
  timers_.push_back(state);
  return std::make_unique<FakeTimer>(state);
}

size_t FakeScheduler::liveTimers() const {
  return static_cast<size_t>(std::count_if(timers_.begin(), timers_.end(), [](auto& t) { return t->alive; }));
}

std::vector<platform::Duration> FakeScheduler::pendingDelays() const {
  std::vector<platform::Duration> out;
  for (const auto& c : calls_) out.push_back(std::chrono::duration_cast<platform::Duration>(c.due - now_));
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::pair<platform::Duration, platform::Duration>> FakeScheduler::timers() const {
  std::vector<std::pair<platform::Duration, platform::Duration>> out;
  for (const auto& t : timers_)
    if (t->alive) out.emplace_back(t->interval, std::chrono::duration_cast<platform::Duration>(t->next - now_));
  return out;
}

// Each round picks the single earliest event, sets the clock to it, runs it and searches again, so
// work a callback schedules within the span runs too. Take a 4 s timer and a call due in 4 s, both
// just made: advancing 10 s runs the call at 4, the timer at 4 and 8, and leaves the next fire 2 s
// off.
void FakeScheduler::advance(platform::Duration by) {
  const auto end = now_ + by;
  for (;;) {
    // The earliest due event, delayed call or timer fire, not after `end`.
    auto best = end + platform::Duration(1);
    int kind = 0;
    size_t index = 0;
    for (size_t i = 0; i < calls_.size(); ++i)
      if (calls_[i].due < best || (kind == 1 && calls_[i].due == best && calls_[i].seq < calls_[index].seq)) {
        best = calls_[i].due;
        kind = 1;
        index = i;
      }
    // The strict comparison lets a delayed call go before a timer due at the same moment, and an
    // older timer before a newer one.
    for (size_t i = 0; i < timers_.size(); ++i)
      if (timers_[i]->alive && timers_[i]->next < best) {
        best = timers_[i]->next;
        kind = 2;
        index = i;
      }
    if (kind == 0) break;
    now_ = best;
    if (kind == 1) {
      // Taken out of the list before it runs, because the callback may call after() and so move
      // the elements of `calls_`.
      auto fn = std::move(calls_[index].fn);
      calls_.erase(calls_.begin() + static_cast<long>(index));
      fn();
    } else {
      // The copied pointer keeps the state valid if the callback adds a timer, and `next` moves on
      // first so the callback sees the coming fire in timers().
      auto t = timers_[index];
      t->next += t->interval;
      t->fn();
    }
  }
  now_ = end;
}

// --- FakeUi ------------------------------------------------------------------

std::unique_ptr<platform::StatusItem> FakeUi::makeStatusItem() {
  auto made = std::make_unique<FakeStatusItem>();
  item = made.get();
  return made;
}

// Recorded before `onAlert` runs, so that hook can look at `alerts` or queue the answer this very
// call takes. Answers {2, 1} give 2, then 1, then 0 from there on.
int FakeUi::runAlert(const platform::AlertRequest& alert) {
  alerts.push_back(alert);
  if (onAlert) onAlert(alert);
  if (answers.empty()) return 0;
  int a = answers.front();
  answers.pop_front();
  return a;
}

// --- Files -------------------------------------------------------------------

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "vesk-test-XXXXXX").string();
  // mkdtemp writes the real name over the X's in place. On failure the path stays empty, and the
  // destructor then removes nothing.
  path_ = mkdtemp(tmpl.data()) ? tmpl : std::string();
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) fs::remove_all(path_, ec);
}

std::string TempDir::operator/(const std::string& rel) const { return platform::joinPath(path_, rel); }

void writeFile(const std::string& path, const std::string& content) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

platform::Bundle makeBundle(const std::string& root, const std::string& version, const std::string& identifier) {
  std::string app = platform::joinPath(root, "Vesk Trundle.app");
  std::string exe = platform::joinPath(app, "Contents/MacOS/VeskTrundle");
  fs::create_directories(platform::joinPath(app, "Contents/MacOS"));
  fs::create_directories(platform::joinPath(app, "Contents/Resources"));
  platform::PropertyList info;
  info.setString("CFBundleIdentifier", identifier);
  info.setString("CFBundleExecutable", "VeskTrundle");
  info.setString("CFBundleVersion", version);
  info.setBool("LSUIElement", true);
  info.writeAtomically(platform::joinPath(app, "Contents/Info.plist"));
  return platform::Bundle::forExecutable(exe);
}

void FakeWorkspace::openApplication(const std::string& bundlePath, std::function<void(bool)> done) {
  openedApps.push_back(bundlePath);
  if (!real) {
    if (done) done(openResult);
    return;
  }
  real->openApplication(bundlePath, [this, done = std::move(done)](bool ok) {
    openResults.push_back(ok);
    if (done) done(ok);
  });
}

void FakeWorkspace::unmountAndEject(const std::string& path) {
  ejected.push_back(path);
  if (real) real->unmountAndEject(path);
}

// --- Harness -----------------------------------------------------------------

std::string shipScriptInto(const platform::Bundle& bundle) {
  std::string shipped = platform::joinPath(bundle.resourcesPath, "VeskTrundle");
  // fs::copy without an overwrite option fails on files already there, so an earlier copy goes
  // first.
  fs::remove_all(shipped);
  fs::copy(std::string(VESK_SOURCE_DIR) + "/resources/VeskTrundle", shipped, fs::copy_options::recursive);
  fs::remove_all(shipped + "/__pycache__");
  return shipped;
}

namespace {

Settings settingsFor(const HarnessOptions& options) {
  Settings settings = readSettings(options.env);
  // A temporary bundle would otherwise offer to move itself into the
  // machine's /Applications; where the bundle is given, so is the choice.
  if (!options.bundle && !options.env.has("VESK_NO_MOVE")) settings.noMove = true;
  // Ports of its own, so a server the machine runs on the fixed ones is
  // never reached; a test that means a port names it.
  if (!options.env.has("VESK_PORT")) settings.serverPort = freePort();
  settings.reloadPort = freePort(SOCK_DGRAM);
  // Runs last, so a test's changes win over both the environment and the ports chosen above.
  if (options.settings) options.settings(settings);
  return settings;
}

}  // namespace

// Members are set up in declaration order: `dir` exists before home and bundle are placed under
// it, and those before `services` takes them.
FakePlatform::FakePlatform(const HarnessOptions& options)
    : home(options.home.empty() ? dir / "home" : options.home),
      bundle(options.bundle ? *options.bundle : makeBundle(dir / options.bundleFolder, options.version)),
      services{application, scheduler, ui, workspace, options.env, bundle, home},
      settings(settingsFor(options)) {
  ensureApplication();
  fs::create_directories(home);
  if (options.script) shipScriptInto(bundle);
}

Harness::Harness(HarnessOptions options) : FakePlatform(options) {
  mac = std::make_unique<VeskMac>(services, settings);
  workspace.real = options.realWorkspace;
  application.delegate = mac.get();
  if (options.menu) mac->buildMenu();
}

// After a test has called terminate() the controller is told a second time here, so
// applicationWillTerminate() has to bear repeating.
Harness::~Harness() {
  // As the app ends: a server still running is stopped and waited for.
  if (mac) mac->applicationWillTerminate();
  mac.reset();
}

std::vector<std::string> Harness::titles() const {
  std::vector<std::string> out;
  if (!ui.item || !ui.item->menu) return out;
  for (const auto& i : ui.item->menu->items()) out.push_back(i->isSeparator() ? "-" : i->title());
  return out;
}

}  // namespace testing_support
