/*
 * Schedules the silent checks and supplies the build number, alert and change notice that the
 * checking and installing steps share.
 */
#include "update/Updater.h"

#include <chrono>

#include "update/BuildNumber.h"

using namespace std::chrono_literals;

namespace {
constexpr auto kUpdateInterval = 6h;
}  // namespace

Updater::Updater(platform::Services& services, const Settings& settings, platform::HttpClient& http,
                 platform::MainQueue& mainQueue, platform::BackgroundQueue& background)
    : services_(services), settings_(settings), http_(http), mainQueue_(mainQueue), background_(background) {}

Updater::~Updater() = default;

void Updater::startChecking() {
  services_.scheduler.after(settings_.firstCheckDelay, [this] { checkForUpdates(false); });
  timer_ = services_.scheduler.every(kUpdateInterval, [this] { checkForUpdates(false); });
}

// A version under 13 characters gives 0, so any published build above 0 then counts as newer.
int64_t Updater::myBuild() const { return buildFromVersion(services_.bundle.version); }

void Updater::alert(const std::string& title, const std::string& text) {
  services_.ui.activate();
  services_.ui.runAlert({title, text, {}});
}

void Updater::changed() const {
  // Calling an empty std::function throws, so without a listener this does nothing.
  if (changed_) changed_();
}
