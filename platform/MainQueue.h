#pragma once
#include <functional>
#include <memory>

namespace platform {

// Hands work to the main thread's event loop from any thread. Work posted
// after the queue is destroyed, or still pending then, is dropped.
class MainQueue {
 public:
  MainQueue();
  ~MainQueue();
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  void post(std::function<void()> fn) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
