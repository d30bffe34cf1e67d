// Runs the controller's placement operations for the placement tests, as a
// program of its own: inside the private mount namespace a test has set up
// (a forked test process is no place for an event loop), or with temporary
// folders for the controller's settings. Alerts are answered from the command
// line and everything the controller did is written to a report of
// key=value lines.
//
//   placement_helper move <executable> <home> <applications> <answer> <fake|real> <report>
//   placement_helper eject <executable> <home> <volumes> <report>
//
// <executable> names the bundle the controller believes it runs from;
// <applications> and <volumes> are the folders it takes for /Applications
// and /Volumes. With "real" the desktop workspace really starts the moved
// copy; with "fake" it is only recorded. Ejection always goes through the
// real workspace.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/Bundle.h"
#include "platform/Workspace.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;
using namespace testing_support;

namespace {

std::string oneLine(const std::string& s) {
  std::string out;
  for (char c : s) out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

int usage() { return 64; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string mode = argv[1];
  if (!((mode == "move" && argc == 8) || (mode == "eject" && argc == 6))) return usage();
  auto environment = platform::Environment::current();
  auto desktop = platform::makeDesktopWorkspace(environment);
  const std::string folder = argv[4];
  bool real = mode == "eject" || std::string(argv[6]) == "real";
  Harness h({.env = environment,
             .bundle = platform::Bundle::forExecutable(argv[2]),
             .home = argv[3],
             .realWorkspace = real ? desktop.get() : nullptr,
             .settings = [&](Settings& settings) {
               if (mode == "move") settings.applicationsFolder = folder;
               else settings.volumesFolder = folder;
             }});
  FakeScheduler& scheduler = h.scheduler;
  FakeUi& ui = h.ui;
  FakeApplication& application = h.application;
  FakeWorkspace& workspace = h.workspace;
  std::unique_ptr<VeskMac>& mac = h.mac;
  std::ofstream report(argv[argc - 1]);

  if (mode == "move") {
    ui.answers = {std::atoi(argv[5])};
    auto start = std::chrono::steady_clock::now();
    bool moved = mac->offerMoveToApplications();
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    report << "answer=" << (moved ? "true" : "false") << "\n";
    report << "terminationsAtAnswer=" << application.terminations << "\n";
    report << "tookMs=" << took.count() << "\n";
    // The end comes from the main queue once the start has completed.
    if (moved) pumpUntil([&] { return application.terminations > 0; }, 15s);
    else pumpEvents(200ms);
    report << "terminations=" << application.terminations << "\n";
    report << "activations=" << ui.activations << "\n";
    for (const auto& a : ui.alerts) {
      std::string buttons;
      for (const auto& b : a.buttons) buttons += (buttons.empty() ? "" : "|") + b;
      report << "alert=" << oneLine(a.messageText) << "\t" << oneLine(a.informativeText) << "\t" << buttons << "\n";
    }
    for (const auto& o : workspace.openedApps) report << "opened=" << o << "\n";
    for (bool ok : workspace.openResults) report << "openResult=" << (ok ? "true" : "false") << "\n";
  } else {
    mac->ejectInstaller();
    report << "pending=" << scheduler.pendingCalls() << "\n";
    scheduler.advance(1999ms);
    for (const auto& e : workspace.ejected) report << "early=" << e << "\n";
    scheduler.advance(1ms);
    for (const auto& e : workspace.ejected) report << "ejected=" << e << "\n";
  }
  report.close();
  mac.reset();
  return report ? 0 : 1;
}
