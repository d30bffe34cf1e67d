/*
 * Carries out desktop requests by starting detached child processes that get the stored
 * environment and have their output discarded. Opening a link or unmounting ignores whether the
 * start worked, while opening an application passes that on to its callback.
 */
#include <QCoreApplication>
#include <QTimer>

#include "platform/ChildProcess.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Workspace.h"

namespace platform {

namespace {

class DesktopWorkspace final : public Workspace {
 public:
  explicit DesktopWorkspace(const Environment& env) : env_(env) {}

  void openURL(const std::string& url) override { detached("/usr/bin/xdg-open", {url}); }

  void openApplication(const std::string& bundlePath, std::function<void(bool)> done) override {
    std::string contents = joinPath(bundlePath, "Contents");
    auto info = PropertyList::readDictionary(joinPath(contents, "Info.plist"));
    std::string exe = info ? info->string("CFBundleExecutable").value_or("") : "";
    // A missing or empty name, or one with a slash that could lead out of Contents/MacOS, counts
    // as a failed start and nothing is launched.
    bool ok = !exe.empty() && exe.find('/') == std::string::npos &&
              detached(joinPath(joinPath(contents, "MacOS"), exe), {});
    // Queued on the event loop, so done never runs before this call returns; ok tells that the
    // program was started, not that it kept running.
    QTimer::singleShot(0, QCoreApplication::instance(), [done = std::move(done), ok] { done(ok); });
  }

  void unmountAndEject(const std::string& path) override { detached("/bin/umount", {path}); }

 private:
  bool detached(const std::string& exe, std::vector<std::string> args) {
    LaunchOptions options;
    options.executable = exe;
    options.arguments = std::move(args);
    options.environment = env_;
    options.standardOutput = Stream::Null;
    options.standardError = Stream::Null;
    return ChildProcess::spawnDetached(std::move(options));
  }

  Environment env_;
};

}  // namespace

std::unique_ptr<Workspace> makeDesktopWorkspace(const Environment& env) {
  return std::make_unique<DesktopWorkspace>(env);
}

}  // namespace platform
