#include "shell/VeskMac.h"

#include "platform/Paths.h"

VeskMac::VeskMac(platform::Services services) : services_(std::move(services)) {}

VeskMac::~VeskMac() = default;

std::string VeskMac::resources() const { return services_.bundle.resourcesPath; }

void VeskMac::alert(const std::string& title, const std::string& text) {
  services_.ui.activate();
  services_.ui.runAlert({title, text, {}});
}
