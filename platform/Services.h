#pragma once
#include <string>

#include "platform/Application.h"
#include "platform/Bundle.h"
#include "platform/Environment.h"
#include "platform/Scheduler.h"
#include "platform/Ui.h"
#include "platform/Workspace.h"

namespace platform {

// What the controller is given by whoever creates it: the real platform in
// the app, fakes or temporary folders in tests.
struct Services {
  Application& application;
  Scheduler& scheduler;
  Ui& ui;
  Workspace& workspace;
  Environment environment;
  Bundle bundle;
  std::string home;
};

}  // namespace platform
