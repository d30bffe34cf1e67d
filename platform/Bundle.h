#pragma once
#include <string>

namespace platform {

// Where the running application lives: found from its own executable, which
// sits at <bundle>.app/Contents/MacOS/<executable>.
struct Bundle {
  std::string bundlePath;      // the .app folder
  std::string executablePath;  // absolute path of the running executable
  std::string resourcesPath;   // <bundle>/Contents/Resources
  std::string infoPlistPath;   // <bundle>/Contents/Info.plist
  std::string identifier;      // CFBundleIdentifier, empty when missing
  std::string version;         // CFBundleVersion, empty when missing

  // The bundle around an executable path; Info.plist entries are read at once.
  static Bundle forExecutable(const std::string& executablePath);
  // The bundle of this process (/proc/self/exe).
  static Bundle main();
};

}  // namespace platform
