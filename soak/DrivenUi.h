#pragma once
#include <memory>
#include <string>

#include "platform/Scheduler.h"
#include "platform/Ui.h"

// The app's real user interface with a stand-in for the person in front of
// it: every 100 ms it reads command lines from a pipe and acts on the menu
// the app built, as a click would; it answers each alert with its default
// button. What it did goes, one line each, to the log.
//   open            the menu is about to open
//   choose PREFIX   the first shown, enabled item whose title starts so
std::unique_ptr<platform::Ui> makeDrivenUi(std::unique_ptr<platform::Ui> real, platform::Scheduler& scheduler,
                                           const std::string& commandPipe, const std::string& logPath);
