#include "platform/MainQueue.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>
#include <deque>
#include <mutex>

namespace platform {

namespace {
const QEvent::Type kWorkPosted = static_cast<QEvent::Type>(QEvent::registerEventType());
}  // namespace

// The work itself waits in a queue of our own under a lock of our own; Qt's
// event only wakes the main thread. So the hand-over between threads is a
// plain mutex, which every checker of threads can see (Qt's own locks are
// invisible to ThreadSanitizer unless Qt is built for it). The wake-up event
// is made under that lock too, and read only after taking it, so that even
// the event object passes between the threads through our lock.
struct MainQueue::Impl : QObject {
  bool event(QEvent* e) override {
    { std::lock_guard handedOver(mutex); }
    if (e->type() != kWorkPosted) return QObject::event(e);
    // One at a time: a job may run a nested event loop (an alert), where the
    // next wake-up takes the next job.
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard hold(mutex);
        if (jobs.empty()) break;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      job();
    }
    return true;
  }
  std::mutex mutex;
  std::deque<std::function<void()>> jobs;
};

MainQueue::MainQueue() : impl_(std::make_unique<Impl>()) {
  // Posted work runs on the thread that owns the receiver: the main thread.
  if (auto* app = QCoreApplication::instance()) impl_->moveToThread(app->thread());
}

MainQueue::~MainQueue() = default;

void MainQueue::post(std::function<void()> fn) const {
  QEvent* wakeUp = nullptr;
  {
    std::lock_guard hold(impl_->mutex);
    impl_->jobs.push_back(std::move(fn));
    wakeUp = new QEvent(kWorkPosted);
  }
  QCoreApplication::postEvent(impl_.get(), wakeUp);
}

}  // namespace platform
