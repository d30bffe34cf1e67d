/*
 * Builds the controller and forwards two of its actions to the parts that do the work. The parts
 * are built from the members services_ and settings_, since the parameters have been moved from by
 * then. Each part reports its changes to refreshMenu().
 */
#include "shell/VeskMac.h"

#include "platform/Paths.h"

VeskMac::VeskMac(platform::Services services, Settings settings)
    : services_(std::move(services)),
      settings_(std::move(settings)),
      server_(services_.scheduler, http_,
              {services_.bundle.resourcesPath, services_.environment, settings_.serverPort, settings_.stopGrace}),
      updater_(services_, settings_, http_, mainQueue_, background_),
      script_(services_, settings_) {
  server_.onChange([this] { refreshMenu(); });
  updater_.onChange([this] { refreshMenu(); });
  script_.onChange([this] { refreshMenu(); });
}

VeskMac::~VeskMac() = default;

void VeskMac::installUpdate() { updater_.installUpdate(); }

void VeskMac::reinstallScript() { script_.reinstall(); }
