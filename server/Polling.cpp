#include <chrono>

#include "server/ServerContract.h"
#include "server/StatusReply.h"
#include "shell/VeskMac.h"

using namespace std::chrono_literals;

namespace {
constexpr auto kPollInterval = 3s;
// Time for a server launched by the same click to start answering.
constexpr auto kPageDelay = 600ms;
// Requests are not held back by one still under way, so a server that
// accepts and never finishes its answer would collect one every 3 seconds for
// good. A minute is what a request gets by default on the platform this app
// first ran on; it bounds the whole request, so a trickle cannot outlast it.
constexpr auto kStatusRequestLimit = 60s;
// A status answer is a few dozen bytes; anything near this is not one.
constexpr size_t kStatusBodyLimit = 64u << 10;
}  // namespace

void VeskMac::startPolling() {
  if (poll) return;
  poll = services().scheduler.every(kPollInterval, [this] { pollStatus(); });
  pollStatus();
}

void VeskMac::pollStatus() {
  if (!server) return;
  // The client completes on the main thread, in the order the requests
  // complete; a reply applied after the server stopped is harmless, since the
  // menu shows these values only while a server runs.
  const platform::HttpRequest request{statusAddress(settings().serverPort), kStatusRequestLimit, kStatusBodyLimit};
  http().get(request, [this](std::optional<std::string> body) {
    StatusReply reply = readStatusReply(body);
    liveUp = reply.live;
    phones = reply.phones;
    refreshMenu();
  });
}

void VeskMac::showQR() {
  if (!server) startServer();
  services().scheduler.after(kPageDelay,
                             [this] { services().workspace.openURL(connectPageAddress(settings().serverPort)); });
}
