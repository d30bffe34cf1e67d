#include "platform/BackgroundQueue.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {

namespace {
// Utility priority: below interactive work, above background housekeeping.
constexpr int kUtilityNice = 5;
}  // namespace

struct BackgroundQueue::Impl {
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::mutex mutex;
  std::vector<Worker> workers;
};

BackgroundQueue::BackgroundQueue() : impl_(std::make_unique<Impl>()) {}

BackgroundQueue::~BackgroundQueue() {
  std::vector<Impl::Worker> workers;
  {
    std::lock_guard lock(impl_->mutex);
    workers.swap(impl_->workers);
  }
  for (auto& w : workers)
    if (w.thread.joinable()) w.thread.join();
}

void BackgroundQueue::async(std::function<void()> job) {
  std::lock_guard lock(impl_->mutex);
  // A finished thread still holds its stack until it is joined: joined here,
  // a long run of jobs keeps only the threads still at work.
  std::erase_if(impl_->workers, [](Impl::Worker& w) {
    if (!w.finished->load()) return false;
    w.thread.join();
    return true;
  });
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([job = std::move(job), finished] {
    // On Linux a thread's nice value is its own.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kUtilityNice);
    job();
    finished->store(true);
  });
  impl_->workers.push_back({std::move(thread), std::move(finished)});
}

}  // namespace platform
