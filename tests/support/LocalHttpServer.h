#pragma once
#include <sys/socket.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace testing_support {

// A small HTTP/1.1 server on 127.0.0.1 and an ephemeral port, on a thread of
// its own so it keeps answering while the test blocks. Each path answers
// with a fixed status and body; other paths get 404. One request per
// connection.
class LocalHttpServer {
 public:
  LocalHttpServer();
  ~LocalHttpServer();
  LocalHttpServer(const LocalHttpServer&) = delete;
  LocalHttpServer& operator=(const LocalHttpServer&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const;
  void serve(const std::string& path, int status, std::string body);
  // How many requests for `path` have been answered so far.
  int hits(const std::string& path) const;
  // The raw head (request line and headers) of the last request for `path`.
  std::string lastRequestHead(const std::string& path) const;

 private:
  struct Page {
    int status = 200;
    std::string body;
  };
  void run();
  void answer(int client);

  int listener_ = -1;
  int wake_[2] = {-1, -1};
  int port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, Page> pages_;
  std::map<std::string, int> hits_;
  std::map<std::string, std::string> heads_;
  std::thread thread_;
};

// A port on 127.0.0.1 that nothing holds: just bound and freed, for a
// stream socket or, with SOCK_DGRAM, a datagram one.
uint16_t freePort(int type = SOCK_STREAM);

// An address on 127.0.0.1 where nothing listens, on such a port.
std::string unreachableUrl(const std::string& path);

}  // namespace testing_support
