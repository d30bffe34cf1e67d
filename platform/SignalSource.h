#pragma once
#include <functional>
#include <memory>

namespace platform {

// Delivers a Unix signal to a handler on the main thread. The signal
// handler itself only writes the signal number to a pipe; a notifier on the
// main thread reads it and runs the handler between two pieces of main-thread
// work, never in the middle of one.
class SignalSource {
 public:
  SignalSource(int signo, std::function<void()> handler);
  ~SignalSource();
  SignalSource(const SignalSource&) = delete;
  SignalSource& operator=(const SignalSource&) = delete;

  // Starts delivery: from now on the signal no longer takes its default action.
  void resume();
  int signal() const { return signo_; }

 private:
  friend struct SignalSourceAccess;
  int signo_;
  std::function<void()> handler_;
  bool resumed_ = false;
};

// Sets the process's disposition for a signal to "ignore".
void ignoreSignal(int signo);

}  // namespace platform
