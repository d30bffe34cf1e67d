#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

// A peer that answers every request the same bad way, on 127.0.0.1 (an
// ephemeral port, or the one given). Each connection gets a thread of its
// own, so a slow answer does not hold up the next.
class RogueHttpServer {
 public:
  enum class Way {
    Flood,    // `head`, then body bytes without end
    Dribble,  // `head`, then one body byte every `interval`, without end
    CutOff,   // `head` and `body`, then the connection closes mid-answer
  };
  RogueHttpServer(Way way, std::string head, std::string body = "", uint16_t port = 0,
                  std::chrono::milliseconds interval = std::chrono::milliseconds(100));
  ~RogueHttpServer();
  RogueHttpServer(const RogueHttpServer&) = delete;
  RogueHttpServer& operator=(const RogueHttpServer&) = delete;

  bool listening() const { return listener_ >= 0; }
  std::string url(const std::string& path) const;
  uint16_t port() const { return static_cast<uint16_t>(port_); }
  int accepted() const { return accepted_.load(); }
  // Connections of a flood or a dribble that the client has given up.
  int givenUp() const { return closed_.load(); }
  // Bytes sent so far on all connections: what the client's end took in.
  size_t bytesSent() const { return sent_.load(); }

 private:
  void acceptLoop();
  void serve(int fd);

  Way way_;
  std::string head_, body_;
  std::chrono::milliseconds interval_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0}, closed_{0};
  std::atomic<size_t> sent_{0};
  std::mutex mutex_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace testing_support
