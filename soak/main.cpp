// The app exactly as shell/main.cpp builds it, with the soak's stand-in for
// the user between it and its menu and alerts.
#include "shell/RunApp.h"
#include "soak/DrivenUi.h"

int main(int argc, char** argv) {
  return runApp(argc, argv, [](platform::Scheduler& scheduler, const platform::Environment& environment) {
    return makeDrivenUi(platform::makeQtUi(), scheduler, environment.value("VESK_SOAK_COMMANDS"),
                        environment.value("VESK_SOAK_LOG"));
  });
}
