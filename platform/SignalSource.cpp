/*
 * Turns signals into main-loop calls through a pipe: resume registers the source and installs
 * onSignal, whose byte wakes the notifier, and drain looks up the source and fires it. The map
 * holds one unowned source per signal, the last resumed.
 */
#include "platform/SignalSource.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <csignal>
#include <cerrno>
#include <map>

namespace platform {

namespace {

int gPipe[2] = {-1, -1};

// Keeps to write, which is async-signal-safe, and restores errno for the interrupted code.
void onSignal(int signo) {
  int saved = errno;
  unsigned char byte = static_cast<unsigned char>(signo);
  [[maybe_unused]] ssize_t n = ::write(gPipe[1], &byte, 1);
  errno = saved;
}

// One pipe and one notifier for all sources; created on first use, on the
// main thread, and kept for the life of the process.
struct Dispatcher {
  std::map<int, SignalSource*> sources;
  QSocketNotifier* notifier = nullptr;

  Dispatcher() {
    // Non-blocking at both ends: a full pipe cannot stall the signal handler, and drain's last
    // read returns instead of waiting.
    if (pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    notifier = new QSocketNotifier(gPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier, &QSocketNotifier::activated, [this] { drain(); });
  }
  void drain();
};

Dispatcher& dispatcher() {
  static Dispatcher* d = new Dispatcher;  // never destroyed: signals may come late
  return *d;
}

}  // namespace

struct SignalSourceAccess {
  static void fire(SignalSource* s);
};

void Dispatcher::drain() {
  unsigned char buf[64];
  for (;;) {
    ssize_t n = ::read(gPipe[0], buf, sizeof buf);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      auto it = sources.find(buf[i]);
      if (it != sources.end()) SignalSourceAccess::fire(it->second);
    }
  }
}

void ignoreSignal(int signo) { std::signal(signo, SIG_IGN); }

SignalSource::SignalSource(int signo, std::function<void()> handler)
    : signo_(signo), handler_(std::move(handler)) {}

SignalSource::~SignalSource() {
  if (!resumed_) return;
  auto& d = dispatcher();
  auto it = d.sources.find(signo_);
  // A later source may have taken over this signal; its delivery must then stay.
  if (it != d.sources.end() && it->second == this) {
    d.sources.erase(it);
    std::signal(signo_, SIG_IGN);
  }
}

void SignalSource::resume() {
  if (resumed_) return;
  resumed_ = true;
  // Creates the pipe before sigaction below lets the first signal arrive.
  auto& d = dispatcher();
  d.sources[signo_] = this;
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(signo_, &sa, nullptr);
}

void SignalSourceAccess::fire(SignalSource* s) {
  if (s->handler_) s->handler_();
}

}  // namespace platform
