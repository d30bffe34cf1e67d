#pragma once
#include <string>

inline constexpr const char* kInstallerVolumePrefix = "Vesk Trundle";
inline constexpr const char* kInstallerBundleName = "Vesk Trundle.app";

// Why no move is offered, in the order the reasons are looked at.
enum class MoveSkip {
  None,                // offer it
  InApplications,      // already under the Applications folder
  InHomeApplications,  // already under the user's own Applications folder
  DevelopmentBuild,    // a build from the script project's dist folder
  TurnedOff,           // VESK_NO_MOVE is non-empty
  NotABundle,          // the path does not end in a .app folder; copying it would not be a move
};

// `applications` is the folder the app belongs in, "/Applications" outside tests.
MoveSkip moveSkip(const std::string& bundlePath, const std::string& home, bool noMove,
                  const std::string& applications);

// The Applications folder joined with the bundle's own folder name.
std::string moveDestination(const std::string& bundlePath, const std::string& applications);

// Whether a /Volumes entry is named like the installer's volume ("Vesk
// Trundle", "Vesk Trundle 1", …); case counts.
bool isInstallerVolumeName(const std::string& name);
