// The app exactly as shell/main.cpp builds it, with the soak's stand-in for
// the user between it and its menu and alerts.
#include "platform/ApplicationIcon.h"
#include "platform/Bundle.h"
#include "platform/Paths.h"
#include "platform/QtApplication.h"
#include "platform/Scheduler.h"
#include "platform/Ui.h"
#include "platform/Workspace.h"
#include "shell/Settings.h"
#include "shell/VeskMac.h"
#include "soak/DrivenUi.h"

int main(int argc, char** argv) {
  platform::QtApplication app(argc, argv);
  platform::QtScheduler scheduler;
  auto environment = platform::Environment::current();
  auto ui = makeDrivenUi(platform::makeQtUi(), scheduler, environment.value("VESK_SOAK_COMMANDS"),
                         environment.value("VESK_SOAK_LOG"));
  auto workspace = platform::makeDesktopWorkspace(environment);
  auto controller = std::make_unique<VeskMac>(platform::Services{
      app, scheduler, *ui, *workspace, environment, platform::Bundle::main(), platform::homeFolder()},
      readSettings(environment));
  platform::setApplicationIcon(controller->reelIcon());
  int rc = app.run(*controller);
  controller.reset();
  return rc;
}
