#include <chrono>

#include "platform/Paths.h"
#include "platform/UserDefaults.h"
#include "update/BuildNumber.h"
#include "update/UpdateDecision.h"
#include "update/Updater.h"
#include "update/VersionLine.h"

using namespace std::chrono_literals;

namespace {

// The whole fetch of the page, and the most of it taken: a web page with a
// version line, never an endless stream.
constexpr auto kCheckTimeout = 30s;
constexpr size_t kPageBodyLimit = 4u << 20;
constexpr const char* kOfferedKey = "VeskUpdateOffered";

platform::UserDefaults userDefaults(const std::string& home, const platform::Bundle& bundle) {
  // A bundle without an identifier keeps its defaults under the program's
  // name, as the Mac does for a bare executable.
  std::string domain = bundle.identifier;
  if (domain.empty() || domain.find('/') != std::string::npos) domain = platform::lastComponent(bundle.executablePath);
  return platform::UserDefaults(home, domain);
}

}  // namespace

void Updater::checkForUpdates(bool interactive) {
  if (updating_) return;
  std::string page = settings_.updatePage;
  http_.get({page, kCheckTimeout, kPageBodyLimit, true}, [this, interactive](std::optional<std::string> body) {
    actOnCheck(publishedBuild(body), interactive);
  });
}

void Updater::actOnCheck(const std::optional<std::string>& found, bool interactive) {
  auto defaults = userDefaults(services_.home, services_.bundle);
  bool autoInstall = settings_.autoInstall;
  // Read only where it can matter, so auto-install never touches the file.
  std::optional<std::string> offered;
  if (found && !autoInstall && !interactive) offered = defaults.string(kOfferedKey);

  CheckDecision d = decideAfterCheck({found, interactive, autoInstall, myBuild(), offered});
  if (d.latestBuild == LatestBuildChange::Clear) latestBuild_.reset();
  if (d.latestBuild == LatestBuildChange::SetToFound) latestBuild_ = found;
  if (d.refreshMenu) changed();
  if (d.rememberOffer && found) defaults.setString(kOfferedKey, *found);
  switch (d.then) {
    case AfterCheck::Nothing:
      break;
    case AfterCheck::CouldntCheckAlert:
      alert("Couldn't check for updates", "Check the Mac is online and try again in a moment.");
      break;
    case AfterCheck::UpToDateAlert:
      alert("Vesk Trundle is up to date",
            "You have the newest version (" + prettyBuild(std::to_string(myBuild())) + ").");
      break;
    case AfterCheck::Install:
      installUpdate();
      break;
    case AfterCheck::Offer:
      offerUpdate();
      break;
  }
}

void Updater::offerUpdate() {
  services_.ui.activate();
  std::string version = prettyBuild(latestBuild_.value_or(""));
  int pressed = services_.ui.runAlert(
      {"A new version of Vesk Trundle is ready",
       "Version " + version +
           ". Install it now? Vesk Trundle restarts by itself in a few seconds; Ableton Live keeps running, and "
           "phones reconnect on their own.",
       {"Install Update", "Later"}});
  if (pressed == 0) installUpdate();
}
