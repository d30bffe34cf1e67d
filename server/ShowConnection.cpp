#include <chrono>

#include "server/ServerContract.h"
#include "shell/VeskMac.h"

using namespace std::chrono_literals;

namespace {
// Time for a server launched by the same click to start answering.
constexpr auto kPageDelay = 600ms;
}  // namespace

void VeskMac::toggleRemote() { server_.toggle(); }

void VeskMac::showQR() {
  server_.start();
  services().scheduler.after(kPageDelay,
                             [this] { services().workspace.openURL(connectPageAddress(server_.port())); });
}
