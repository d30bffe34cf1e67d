#pragma once
#include <memory>

#include "platform/Application.h"

namespace platform {

// The Qt-backed shared application: an accessory application with no
// windows of its own, which does not quit when an alert closes.
class QtApplication final : public Application {
 public:
  QtApplication(int& argc, char** argv);
  ~QtApplication() override;

  // Runs the event loop; the delegate's applicationDidFinishLaunching is
  // delivered once from the loop. Returns 0 if the loop ever returns.
  int run(ApplicationDelegate& delegate);
  void terminate() override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
