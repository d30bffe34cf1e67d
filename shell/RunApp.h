#pragma once
#include <functional>
#include <memory>

#include "platform/Environment.h"
#include "platform/Scheduler.h"
#include "platform/Ui.h"

// Builds the app on the real platform and runs it to its end; answers the
// exit code. Only the user interface varies: the shipped app shows the real
// one, the soak run puts its stand-in for the user in front of it.
using UiFactory = std::function<std::unique_ptr<platform::Ui>(platform::Scheduler&, const platform::Environment&)>;
int runApp(int& argc, char** argv, const UiFactory& makeUi);
