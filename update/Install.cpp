#include "platform/ChildProcess.h"
#include "platform/FileOps.h"
#include "platform/Paths.h"
#include "update/InstallVerdict.h"
#include "update/Updater.h"

namespace {

// The system runs a quarantined app from a read-only copy under this folder;
// replacing that copy would achieve nothing.
bool isTranslocated(const std::string& bundlePath) {
  return bundlePath.find("/AppTranslocation/") != std::string::npos;
}

// On the background queue. Output is read to its end before the wait, so a
// talkative script never stalls on a full pipe; there is no time limit.
std::string runInstaller(platform::LaunchOptions options) {
  auto task = platform::ChildProcess::create(std::move(options));
  if (!task->launch()) return resultWord(std::nullopt);
  std::string output = task->readAllStandardOutput();
  task->waitUntilExit();
  return resultWord(output);
}

}  // namespace

void Updater::installUpdate() {
  if (updating_ || !latestBuild_) return;
  std::string bundlePath = services_.bundle.bundlePath;
  const std::string& image = settings_.updateImage;

  if (isTranslocated(bundlePath) || !platform::isWritableFolder(platform::parentPath(bundlePath))) {
    services_.workspace.openURL(image);
    alert("Install the update by hand",
          "The new Vesk Trundle is downloading in your browser. Open it and drag Vesk Trundle into Applications, "
          "replacing this one.");
    return;
  }

  updating_ = true;
  changed();
  platform::LaunchOptions options;
  options.executable = "/bin/bash";
  options.arguments = {platform::joinPath(services_.bundle.resourcesPath, "update.sh"), image, bundlePath, std::to_string(myBuild())};
  options.environment = services_.environment;
  options.standardOutput = platform::Stream::Pipe;
  options.standardError = platform::Stream::Null;
  background_.async([this, options = std::move(options), bundlePath] {
    std::string word = runInstaller(options);
    mainQueue_.post([this, word, bundlePath] { actOnInstallResult(word, bundlePath); });
  });
}

void Updater::actOnInstallResult(const std::string& word, const std::string& bundlePath) {
  InstallVerdict verdict = installVerdict(word);
  if (verdict.swap) {
    swapAndRelaunch(bundlePath);  // `updating` stays on until the process ends
    return;
  }
  updating_ = false;
  changed();
  alert(verdict.title, verdict.text);
}
