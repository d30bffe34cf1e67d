/*
 * Implements the scheduler with Qt timers, so callbacks run from the event loop.
 */
#include <QCoreApplication>
#include <QTimer>

#include "platform/Scheduler.h"

namespace platform {

namespace {
class QtTimer final : public Timer {
 public:
  QtTimer(Duration interval, std::function<void()> fn) {
    timer_.setTimerType(Qt::CoarseTimer);
    timer_.setInterval(interval);
    // The connection lives as long as timer_, so destroying the QtTimer ends the calls.
    QObject::connect(&timer_, &QTimer::timeout, [fn = std::move(fn)] { fn(); });
    timer_.start();
  }

 private:
  QTimer timer_;
};
}  // namespace

void QtScheduler::after(Duration delay, std::function<void()> fn) {
  // With the application object as context, a pending call is dropped once that is gone.
  QTimer::singleShot(delay, Qt::PreciseTimer, QCoreApplication::instance(), [fn = std::move(fn)] { fn(); });
}

std::unique_ptr<Timer> QtScheduler::every(Duration interval, std::function<void()> fn) {
  return std::make_unique<QtTimer>(interval, std::move(fn));
}

}  // namespace platform
