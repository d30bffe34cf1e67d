/*
 * Routes SIGTERM, SIGINT and SIGHUP to quitAll(); each is ignored first, since its default action
 * would end the process.
 */
#include <csignal>

#include "shell/VeskMac.h"

void VeskMac::catchSignals() {
  signalSources_.clear();
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
    platform::ignoreSignal(signo);
    auto source = std::make_unique<platform::SignalSource>(signo, [this] { quitAll(); });
    source->resume();
    signalSources_.push_back(std::move(source));
  }
}
