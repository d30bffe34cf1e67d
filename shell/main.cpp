#include "platform/ApplicationIcon.h"
#include "platform/Bundle.h"
#include "platform/Paths.h"
#include "platform/QtApplication.h"
#include "platform/Scheduler.h"
#include "platform/Ui.h"
#include "platform/Workspace.h"
#include "shell/Settings.h"
#include "shell/VeskMac.h"

int main(int argc, char** argv) {
  platform::QtApplication app(argc, argv);
  platform::QtScheduler scheduler;
  auto ui = platform::makeQtUi();
  auto environment = platform::Environment::current();
  auto workspace = platform::makeDesktopWorkspace(environment);
  auto controller = std::make_unique<VeskMac>(platform::Services{
      app, scheduler, *ui, *workspace, environment, platform::Bundle::main(), platform::homeFolder()},
      readSettings(environment));
  // Every alert, the move offer first among them, shows the reel mark.
  platform::setApplicationIcon(controller->reelIcon());
  int rc = app.run(*controller);
  controller.reset();
  return rc;
}
