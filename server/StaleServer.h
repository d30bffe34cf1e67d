#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

// One connection attempt to `port` on 127.0.0.1, giving up on
// sends and receives after a second. Answers the connected descriptor, which
// the caller closes, or -1 whatever the reason.
int connectLocal(uint16_t port);

// Clears a server left over from an earlier run off the port: asks it to
// quit, then waits while the port stays busy. Blocks its thread for up to
// about 5 seconds, so it is made to run on any thread: it holds only the
// port and a flag that says whether a server of our own holds it.
class StaleServerClearing {
 public:
  StaleServerClearing(uint16_t port, std::shared_ptr<const std::atomic<bool>> ours)
      : port_(port), ours_(std::move(ours)) {}
  void operator()() const;

 private:
  uint16_t port_;
  std::shared_ptr<const std::atomic<bool>> ours_;
};
