/*
 * Runs the app with the Qt interface and returns runApp()'s exit code.
 */
#include "platform/Ui.h"
#include "shell/RunApp.h"

int main(int argc, char** argv) {
  return runApp(argc, argv, [](platform::Scheduler&, const platform::Environment&) { return platform::makeQtUi(); });
}
