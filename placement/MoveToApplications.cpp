#include <chrono>

#include "placement/MoveRules.h"
#include "platform/FileOps.h"
#include "platform/ItemInfo.h"
#include "platform/LocalSocket.h"
#include "platform/RunningApplications.h"
#include "platform/Trash.h"
#include "shell/VeskMac.h"

namespace {

// At most about 3 seconds for the others to quit: the wait blocks the main
// thread, and one that will not quit must not hold the move up for good.
constexpr int kQuitWaitRounds = 30;
constexpr std::chrono::milliseconds kQuitWaitRound{100};

}  // namespace

bool VeskMac::offerMoveToApplications() {
  const std::string bundlePath = bundle().bundlePath;
  if (moveSkip(bundlePath, home(), settings().noMove, settings().applicationsFolder) != MoveSkip::None) return false;
  const std::string destination = moveDestination(bundlePath, settings().applicationsFolder);
  // The destination may be reached through a linked Applications folder and
  // already be this very bundle: trashing it would trash the running bundle.
  if (platform::sameItem(bundlePath, destination)) return false;

  auto& ui = services().ui;
  ui.activate();
  int answer = ui.runAlert({"Move Vesk Trundle to your Applications folder?",
                            "It will run from there, and open by itself when you log in.",
                            {"Move to Applications", "Not Now"}});
  if (answer != 0) return false;

  quitOtherInstances();
  // Not looked at: whatever is still in the way makes the copy fail, and the
  // copy's failure is what the user is told.
  if (platform::itemExists(destination))
    platform::moveToTrash(destination, platform::homeTrashFolder(settings().dataHome, home()));

  if (auto error = platform::copyItem(bundlePath, destination)) {
    ui.runAlert({"Couldn't move it", *error + "\n\nYou can drag Vesk Trundle into Applications yourself.", {}});
    return false;
  }
  // This instance ends whether or not the new one started: the copy is in
  // place either way, and two running copies would fight over the server.
  services().workspace.openApplication(destination, [this](bool) {
    mainQueue().post([this] { services().application.terminate(); });
  });
  return true;
}

void VeskMac::quitOtherInstances() {
  const std::string& identifier = bundle().identifier;
  const int self = platform::currentProcessId();
  auto others = [&] {
    int count = 0;
    for (const auto& app : platform::runningApplications(identifier))
      if (app.pid != self) ++count;
    return count;
  };
  for (const auto& app : platform::runningApplications(identifier))
    if (app.pid != self) platform::askToQuit(app.pid);
  // Counting this instance too, the wait lasts while two or more run.
  for (int round = 0; round < kQuitWaitRounds && others() > 0; ++round) platform::pauseFor(kQuitWaitRound);
}
