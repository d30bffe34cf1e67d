#pragma once
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

// The built application, run as a real process with a temporary HOME and no
// display. Extra environment entries override the defaults.
class AppProcess {
 public:
  AppProcess(const std::string& home, std::map<std::string, std::string> env = {},
             const std::string& bundle = VESK_APP_BUNDLE);
  ~AppProcess();  // kills it if it still runs

  pid_t pid() const { return pid_; }
  bool running();
  // Waits up to `limit` for the exit; answers the wait status, or none.
  std::optional<int> waitExit(std::chrono::milliseconds limit);

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace testing_support
