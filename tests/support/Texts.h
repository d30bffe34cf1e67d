#pragma once
#include <string>

// What the user reads, as the tests expect it word for word: one copy for
// every test that compares against it.
namespace texts {

// The script line of the menu.
inline const std::string kScriptChecking = "Ableton script: checking…";
inline const std::string kScriptInstalled = "Ableton script: installed";
inline const std::string kScriptUpdated = "Ableton script: updated";
inline const std::string kScriptCouldntInstall = "Ableton script: couldn't install (";  // then the reason

inline const std::string kWelcomeTitle = "Vesk Trundle is ready";

// The alerts after an update check and an install.
inline const std::string kCouldntCheck = "Couldn't check for updates";
inline const std::string kUpToDate = "Vesk Trundle is up to date";
inline const std::string kUpdateOffer = "A new version of Vesk Trundle is ready";
inline const std::string kNotReadyTitle = "The update isn't ready to download yet";
inline const std::string kNotReadyText =
    "The new version hasn't reached the download server. Try again in a few minutes from the menu: Check for Updates.";
inline const std::string kFailedTitle = "The update didn't install";
inline std::string failedText(const std::string& reason) {
  return "Nothing was changed (" + reason + "). Try again later, or download it from the Get Started page.";
}

// The offer to move into the Applications folder.
inline const std::string kMoveTitle = "Move Vesk Trundle to your Applications folder?";
inline const std::string kMoveText = "It will run from there, and open by itself when you log in.";
inline const std::string kMoveButton = "Move to Applications";
inline const std::string kNotNowButton = "Not Now";

}  // namespace texts
