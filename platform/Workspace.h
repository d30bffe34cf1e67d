#pragma once
#include <functional>
#include <memory>
#include <string>

#include "platform/Environment.h"

namespace platform {

// The desktop's services: web addresses, applications and volumes.
class Workspace {
 public:
  virtual ~Workspace() = default;
  // Opens a web address in the user's default browser; the result is not known.
  virtual void openURL(const std::string& url) = 0;
  // Starts the application in the bundle at `bundlePath` as a new, detached
  // instance; `done` runs on the main thread once the start has completed
  // (true) or failed (false).
  virtual void openApplication(const std::string& bundlePath, std::function<void(bool)> done) = 0;
  // Unmounts the volume mounted at `path`; returns at once, the result is not known.
  virtual void unmountAndEject(const std::string& path) = 0;
};

// The real one, for this desktop: xdg-open, the bundle's executable and the
// system's mount tools. Children get `env`.
std::unique_ptr<Workspace> makeDesktopWorkspace(const Environment& env);

}  // namespace platform
