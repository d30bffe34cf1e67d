/*
 * Serves loopback clients a fixed bad answer: one thread accepts, and each connection gets a
 * worker that waits for a request head, sends the set head and body, then floods, dribbles or
 * closes. The threads share atomic counters and `stopping_`, which the accept and serve loops
 * check, while `mutex_` guards the list of workers. Destruction joins the acceptor before the
 * workers, so the list can't grow while it is being joined.
 */
#include "support/RogueHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace testing_support {

namespace {

// False once the client has gone. With `dontWait`, a full socket drops the
// rest instead of blocking (a flood has more where that came from).
bool sendAll(int fd, const char* data, size_t size, std::atomic<size_t>& sent, bool dontWait = false) {
  while (size > 0) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; SIGPIPE would by
    // default end the whole test program.
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL | (dontWait ? MSG_DONTWAIT : 0));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;  // full: try again later
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

RogueHttpServer::RogueHttpServer(Way way, std::string head, std::string body, uint16_t port,
                                 std::chrono::milliseconds interval)
    : way_(way), head_(std::move(head)), body_(std::move(body)), interval_(interval) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  socklen_t len = sizeof addr;
  // With port 0 the kernel picks one, and getsockname reads it back for url(). On failure no
  // thread starts and `listener_` ends up -1, which is what listening() reports.
  if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listener_, 16) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(listener_);
    listener_ = -1;
    return;
  }
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { acceptLoop(); });
}

RogueHttpServer::~RogueHttpServer() {
  stopping_ = true;
  if (listener_ >= 0) shutdown(listener_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  std::lock_guard lock(mutex_);
  for (auto& w : workers_) w.join();
  if (listener_ >= 0) close(listener_);
}

std::string RogueHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void RogueHttpServer::acceptLoop() {
  while (!stopping_) {
    pollfd p{listener_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++accepted_;
    std::lock_guard lock(mutex_);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void RogueHttpServer::serve(int fd) {
  // Read the request head first, as a real server would.
  std::string request;
  char buf[4096];
  // The blank line may arrive split over two reads, so the search covers all bytes so far, not
  // just the latest.
  while (request.find("\r\n\r\n") == std::string::npos && !stopping_) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    request.append(buf, static_cast<size_t>(n));
  }
  bool open = sendAll(fd, head_.data(), head_.size(), sent_) && sendAll(fd, body_.data(), body_.size(), sent_);
  const std::string chunk(64 << 10, 'x');
  while (open && !stopping_ && way_ != Way::CutOff) {
    // The client's end of the connection reads as end of file.
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) > 0 && ((p.revents & (POLLHUP | POLLERR)) || recv(fd, buf, sizeof buf, MSG_DONTWAIT) == 0))
      open = false;
    else if (way_ == Way::Flood) {
      pollfd w{fd, POLLOUT, 0};
      // Waiting at most 50 ms for room brings the loop back to check `stopping_` and the client
      // even when nobody reads.
      if (poll(&w, 1, 50) > 0) open = sendAll(fd, chunk.data(), chunk.size(), sent_, true);
    } else {
      open = sendAll(fd, "x", 1, sent_);
      std::this_thread::sleep_for(interval_);
    }
  }
  // Stopping or an ordinary cut-off leaves `open` true, so neither counts as given up.
  if (!open) ++closed_;
  close(fd);
}

}  // namespace testing_support
