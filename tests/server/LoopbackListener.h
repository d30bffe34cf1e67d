#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace server_tests {

// Plays whatever listens on the server's port in a test: a stale server, a
// server that answers /status, one that ignores /quit. Accepts on a thread of
// its own and serves each connection on another, so slow answers overlap.
class LoopbackListener {
 public:
  // How one connection is treated, decided from the request head it sent
  // (empty for a bare probe) and its place in the order of arrival.
  struct Reply {
    std::optional<std::string> bytes;  // none: answer nothing
    std::chrono::milliseconds delay{0};
    bool stopListening = false;  // before answering: later connects are refused
    bool keepOpen = false;       // hold the connection until the listener ends
  };
  using Responder = std::function<Reply(const std::string& request, int index)>;

  // On 127.0.0.1 and a port of the system's choosing, which the test hands
  // to the app as its server's port.
  explicit LoopbackListener(Responder responder);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  // Whether the port was had; a test cannot go on without it.
  bool listening() const { return listenFd_ >= 0; }
  uint16_t port() const { return port_; }
  int accepted() const { return accepted_.load(); }
  std::vector<std::string> requests() const;
  // Waits until nothing new has arrived for `quiet`, at most `limit` in all.
  void settle(std::chrono::milliseconds quiet, std::chrono::milliseconds limit);
  void stopListening();

 private:
  void acceptLoop();
  void serve(int fd, int index);

  Responder responder_;
  int listenFd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::atomic<int> served_{0};
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::vector<int> heldOpen_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// An HTTP/1.1 answer with `body`, closing the connection after it.
std::string httpAnswer(const std::string& body, int status = 200);

}  // namespace server_tests
