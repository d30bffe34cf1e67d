#pragma once

namespace platform {

class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;
  virtual void applicationDidFinishLaunching() = 0;
  virtual void applicationWillTerminate() = 0;
};

// The shared application: its event loop and its orderly termination.
class Application {
 public:
  virtual ~Application() = default;
  // Orderly termination: the delegate's applicationWillTerminate runs on the
  // main thread, then the process ends.
  virtual void terminate() = 0;
};

}  // namespace platform
