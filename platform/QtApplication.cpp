#include "platform/QtApplication.h"

#include <unistd.h>

#include <QApplication>
#include <QTimer>
#include <cstdio>

namespace platform {

struct QtApplication::Impl {
  Impl(int& argc, char** argv) : app(argc, argv) {}
  QApplication app;
  ApplicationDelegate* delegate = nullptr;
  bool terminating = false;
};

namespace {
// The app logs nothing, and that includes the toolkit's own diagnostics.
void silence(QtMsgType, const QMessageLogContext&, const QString&) {}
}  // namespace

QtApplication::QtApplication(int& argc, char** argv)
    : impl_((qInstallMessageHandler(silence), std::make_unique<Impl>(argc, argv))) {
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setApplicationName(QStringLiteral("Vesk Trundle"));
}

QtApplication::~QtApplication() = default;

int QtApplication::run(ApplicationDelegate& delegate) {
  impl_->delegate = &delegate;
  QTimer::singleShot(0, &impl_->app, [&delegate] { delegate.applicationDidFinishLaunching(); });
  QApplication::exec();
  return 0;
}

void QtApplication::terminate() {
  if (impl_->terminating) return;
  impl_->terminating = true;
  if (impl_->delegate) impl_->delegate->applicationWillTerminate();
  // Work still running on background threads ends with the process; running
  // destructors under it would only race with that work.
  std::fflush(nullptr);
  _exit(0);
}

}  // namespace platform
