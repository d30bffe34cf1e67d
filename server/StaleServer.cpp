#include "server/StaleServer.h"

#include <chrono>
#include <cstddef>

#include "platform/FileHandle.h"
#include "platform/LocalSocket.h"
#include "server/ServerContract.h"

using namespace std::chrono_literals;

namespace {
constexpr auto kProbeTimeout = 1s;
constexpr size_t kAnswerBytes = 256;
// 40 probes 100 ms apart: a server that heard /quit has about 4 seconds to
// let go of the port before the app launches its own regardless.
constexpr int kPortProbes = 40;
constexpr auto kProbePause = 100000us;
}  // namespace

int connectLocal(uint16_t port) { return platform::connectLoopback(port, kProbeTimeout); }

// Blocks its thread for up to about 5 seconds: once for the answer to /quit,
// bounded by the receive time-out, then while the port stays busy.
void StaleServerClearing::operator()() const {
  {
    platform::FileHandle connection(connectLocal(port_));
    if (!connection.isOpen()) return;  // nothing listens: nothing to clear
    // A server of ours (started from the menu while the start-up work ran)
    // holds the port itself. Asked only now that the connection stands: a
    // server launched after this point cannot be the one at its other end.
    if (*ours_) return;
    platform::writeOnce(connection.fd(), kQuitRequest);
    // The answer does not matter; reading it gives the server time to act.
    platform::readOnceAndDiscard(connection.fd(), kAnswerBytes);
  }
  for (int probe = 0; probe < kPortProbes; ++probe) {
    platform::FileHandle busy(connectLocal(port_));
    if (!busy.isOpen()) return;
    busy.reset();
    platform::pauseFor(kProbePause);
  }
}
