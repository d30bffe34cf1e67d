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
  int rc = app.run(*controller);
  controller.reset();
  return rc;
}
