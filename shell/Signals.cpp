#include <csignal>

#include "shell/VeskMac.h"

void VeskMac::catchSignals() {
  signalSources.clear();
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
    platform::ignoreSignal(signo);
    auto source = std::make_unique<platform::SignalSource>(signo, [this] { quitAll(); });
    source->resume();
    signalSources.push_back(std::move(source));
  }
}
