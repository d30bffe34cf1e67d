#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/HttpClient.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;
using namespace testing_support;

namespace {

// Answers one request with a head and then `bytes` of body, or a body that
// never ends (until the client goes or ten seconds pass) when `bytes` is 0.
class StreamingPeer {
 public:
  explicit StreamingPeer(size_t bytes) : bytes_(bytes) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 4);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~StreamingPeer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/status"; }
  size_t sent() const { return sent_; }

 private:
  void serve() {
    int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    char head[2048];
    (void)::recv(client, head, sizeof head, 0);
    std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
    answer += bytes_ ? "Content-Length: " + std::to_string(bytes_) + "\r\n\r\n" : "\r\n";
    (void)::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
    const std::string chunk(64 << 10, '9');
    auto until = std::chrono::steady_clock::now() + 10s;
    while (!stop_ && std::chrono::steady_clock::now() < until && (bytes_ == 0 || sent_ < bytes_)) {
      size_t n = bytes_ ? std::min(chunk.size(), bytes_ - sent_) : chunk.size();
      ssize_t w = ::send(client, chunk.data(), n, MSG_NOSIGNAL);
      if (w <= 0) break;
      sent_ += static_cast<size_t>(w);
    }
    ::close(client);
  }
  size_t bytes_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> sent_{0};
  std::thread thread_;
};

}  // namespace

// However much a peer sends, the client holds at most 4 MiB of it: a longer
// body, or one that never ends, completes as no body at all, and soon, not
// when the peer tires.
TEST(HttpBodyLimit, ABodyPastTheLimitEndsTheRequestAsNoBody) {
  ensureApplication();
  constexpr size_t kLimit = 4 << 20;
  struct Row {
    const char* what;
    size_t bytes;
    bool arrives;
  };
  const Row rows[] = {
      {"just at the limit", kLimit, true},
      {"one byte over", kLimit + 1, false},
      {"far over", 64 << 20, false},
      {"never ending", 0, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    StreamingPeer peer(row.bytes);
    platform::HttpClient client;
    platform::HttpRequest request{peer.url(), 60s};
    bool done = false;
    std::optional<std::string> body;
    client.get(request, [&](std::optional<std::string> b) {
      done = true;
      body = std::move(b);
    });
    ASSERT_TRUE(pumpUntil([&] { return done; }, 5s)) << "still reading after " << peer.sent() << " bytes";
    EXPECT_EQ(body.has_value(), row.arrives);
    if (row.arrives) {
      EXPECT_EQ(body->size(), row.bytes);
    }
  }
}
