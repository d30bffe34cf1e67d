#include "platform/BackgroundQueue.h"

#include <sys/resource.h>
#include <unistd.h>

#include <mutex>
#include <thread>
#include <vector>

namespace platform {

namespace {
// Utility priority: below interactive work, above background housekeeping.
constexpr int kUtilityNice = 5;
}  // namespace

struct BackgroundQueue::Impl {
  std::mutex mutex;
  std::vector<std::thread> threads;
};

BackgroundQueue::BackgroundQueue() : impl_(std::make_unique<Impl>()) {}

BackgroundQueue::~BackgroundQueue() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(impl_->mutex);
    threads.swap(impl_->threads);
  }
  for (auto& t : threads)
    if (t.joinable()) t.join();
}

void BackgroundQueue::async(std::function<void()> job) {
  std::lock_guard lock(impl_->mutex);
  impl_->threads.emplace_back([job = std::move(job)] {
    // On Linux a thread's nice value is its own.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kUtilityNice);
    job();
  });
}

}  // namespace platform
