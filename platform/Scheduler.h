#pragma once
#include <chrono>
#include <functional>
#include <memory>

namespace platform {

using Clock = std::chrono::steady_clock;
using Duration = std::chrono::milliseconds;

// A repeating timer; it stops when destroyed.
class Timer {
 public:
  virtual ~Timer() = default;
};

// Time as the app sees it: the current instant, delayed calls and repeating
// timers, all delivered on the main thread. Tests drive a fake of it.
class Scheduler {
 public:
  virtual ~Scheduler() = default;
  virtual Clock::time_point now() const = 0;
  // Runs `fn` once on the main thread, `delay` from now.
  virtual void after(Duration delay, std::function<void()> fn) = 0;
  // Runs `fn` on the main thread every `interval`, the first time one
  // interval from now, until the returned timer is destroyed.
  virtual std::unique_ptr<Timer> every(Duration interval, std::function<void()> fn) = 0;
};

// The real scheduler: Qt timers on the main thread's event loop.
class QtScheduler final : public Scheduler {
 public:
  Clock::time_point now() const override { return Clock::now(); }
  void after(Duration delay, std::function<void()> fn) override;
  std::unique_ptr<Timer> every(Duration interval, std::function<void()> fn) override;
};

}  // namespace platform
