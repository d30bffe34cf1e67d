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

bool starting = false;

// The app logs nothing, and that includes the toolkit's own diagnostics. The
// one exception: the toolkit gives up while starting when no display can be
// opened (over SSH, on a headless machine), and would abort without a word;
// whoever started the app is told why, in one line, and it ends with 1.
void silence(QtMsgType type, const QMessageLogContext&, const QString&) {
  if (type != QtFatalMsg || !starting) return;
  static const char line[] = "Vesk Trundle needs a graphical session: no display could be opened.\n";
  [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, line, sizeof line - 1);
  _exit(1);
}

}  // namespace

QtApplication::QtApplication(int& argc, char** argv)
    : impl_([&] {
        qInstallMessageHandler(silence);
        starting = true;
        auto impl = std::make_unique<Impl>(argc, argv);
        starting = false;
        return impl;
      }()) {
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
