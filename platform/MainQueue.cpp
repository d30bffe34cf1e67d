#include "platform/MainQueue.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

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
  QMetaObject::invokeMethod(&impl_->receiver, [fn = std::move(fn)] { fn(); }, Qt::QueuedConnection);
}

}  // namespace platform
