#include "platform/MainQueue.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>
#include <memory>

// Qt's event queue hands posted work to the main thread under its own lock.
// Under ThreadSanitizer with a Qt that is not built for it, that lock is
// invisible, so the hand-over is declared here: everything the posting
// thread did before posting happens before the work runs.
#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#define VESK_HANDED_OVER(address) __tsan_release(address)
#define VESK_TAKEN_OVER(address) __tsan_acquire(address)
#else
#define VESK_HANDED_OVER(address) static_cast<void>(address)
#define VESK_TAKEN_OVER(address) static_cast<void>(address)
#endif

namespace platform {

struct MainQueue::Impl {
  QObject receiver;
};

MainQueue::MainQueue() : impl_(std::make_unique<Impl>()) {
  // Posted work runs on the thread that owns the receiver: the main thread.
  if (auto* app = QCoreApplication::instance()) impl_->receiver.moveToThread(app->thread());
}

MainQueue::~MainQueue() = default;

void MainQueue::post(std::function<void()> fn) const {
  auto work = std::make_shared<std::function<void()>>(std::move(fn));
  VESK_HANDED_OVER(work.get());
  QMetaObject::invokeMethod(
      &impl_->receiver,
      [work] {
        VESK_TAKEN_OVER(work.get());
        (*work)();
      },
      Qt::QueuedConnection);
}

}  // namespace platform
