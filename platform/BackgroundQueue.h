#pragma once
#include <functional>
#include <memory>

namespace platform {

// Runs blocking work off the main thread, at a lowered (utility) priority.
// Jobs may run at the same time. The destructor waits for running jobs, so
// an owner outlives the work it started.
class BackgroundQueue {
 public:
  BackgroundQueue();
  ~BackgroundQueue();
  BackgroundQueue(const BackgroundQueue&) = delete;
  BackgroundQueue& operator=(const BackgroundQueue&) = delete;

  void async(std::function<void()> job);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
