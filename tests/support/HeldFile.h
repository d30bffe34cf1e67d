#pragma once
#include <chrono>
#include <csignal>
#include <string>

namespace testing_support {

// Holds a write lease on a file, as a backup or sync tool may: whoever else
// opens it waits until the lease is let go (or the system's lease-break time
// has run out, 45 seconds unless changed). A test stops a copy part-way with
// it, at a point it can see, without reaching into the code that copies.
class HeldFile {
 public:
  explicit HeldFile(const std::string& path);
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  // Empty when held, else why not.
  const std::string& failure() const { return failure_; }
  // Someone has tried to open the file and waits for it.
  bool awaited() const;
  bool waitUntilAwaited(std::chrono::milliseconds limit) const;
  // Lets the waiting opener through; later opens no longer wait.
  void letGo();

 private:
  int fd_ = -1;
  std::string failure_;
  void (*previousSigio_)(int) = SIG_ERR;
};

}  // namespace testing_support
