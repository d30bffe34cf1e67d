#include "shell/RunApp.h"

#include "menu/ReelIcon.h"
#include "platform/ApplicationIcon.h"
#include "platform/Bundle.h"
#include "platform/Paths.h"
#include "platform/QtApplication.h"
#include "platform/Workspace.h"
#include "shell/Settings.h"
#include "shell/VeskMac.h"

int runApp(int& argc, char** argv, const UiFactory& makeUi) {
  platform::QtApplication app(argc, argv);
  platform::QtScheduler scheduler;
  auto environment = platform::Environment::current();
  auto ui = makeUi(scheduler, environment);
  auto workspace = platform::makeDesktopWorkspace(environment);
  auto controller = std::make_unique<VeskMac>(platform::Services{
      app, scheduler, *ui, *workspace, environment, platform::Bundle::main(), platform::homeFolder()},
      readSettings(environment));
  // Every alert, the move offer first among them, shows the reel mark.
  platform::setApplicationIcon(reel::icon());
  int rc = app.run(*controller);
  // The controller goes first: it holds the status item the UI made, timers
  // on the scheduler and its background queue's last work.
  controller.reset();
  return rc;
}
