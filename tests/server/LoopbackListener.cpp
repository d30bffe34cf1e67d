#include "LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace server_tests {

LoopbackListener::LoopbackListener(Responder responder) : responder_(std::move(responder)) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = 0;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 128) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
    listenFd_ = fd;
    port_ = ntohs(addr.sin_port);
    // Started last, since the accept loop reads listenFd_ without a lock.
    acceptor_ = std::thread([this] { acceptLoop(); });
  } else if (fd >= 0) {
    ::close(fd);
  }
}

LoopbackListener::~LoopbackListener() {
  stopping_ = true;
  stopListening();
  if (acceptor_.joinable()) acceptor_.join();
  // The acceptor has ended, so no worker can be added now. The list is moved out because joining
  // under the lock would deadlock with a worker that needs it to record its request.
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
  for (int fd : heldOpen_) ::close(fd);
  if (listenFd_ >= 0) ::close(listenFd_);
}

void LoopbackListener::stopListening() {
  // shutdown, not close: the accept thread may be polling the descriptor.
  // On Linux a shut-down listening socket refuses new connections at once.
  if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
}

void LoopbackListener::acceptLoop() {
  while (!stopping_) {
    pollfd p{listenFd_, POLLIN, 0};
    // The timeout bounds how long a change of stopping_ can go unnoticed.
    int rc = ::poll(&p, 1, 50);
    if (rc <= 0) continue;
    int conn = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      if (errno == EINVAL || (p.revents & (POLLHUP | POLLERR))) return;  // shut down
      continue;
    }
    int index = accepted_++;
    std::lock_guard lock(mutex_);
    workers_.emplace_back([this, conn, index] { serve(conn, index); });
  }
}

void LoopbackListener::serve(int fd, int index) {
  // Bounded, so a client that never sends cannot keep a test waiting.
  timeval tv{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string request;
  char buf[1024];
  // Ends at the blank line after the headers, at 64 KiB, or when the client closes or stays silent
  // for two seconds. A request body is not waited for.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    request.append(buf, static_cast<size_t>(n));
  }
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }
  // Called without the lock so that slow replies can overlap. A responder may therefore run on
  // several threads at once and must guard its own shared state.
  Reply reply = responder_(request, index);
  if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
  if (reply.stopListening) stopListening();
  // MSG_NOSIGNAL keeps a client that has already hung up from ending the test process with
  // SIGPIPE.
  if (reply.bytes) (void)::send(fd, reply.bytes->data(), reply.bytes->size(), MSG_NOSIGNAL);
  if (reply.keepOpen) {
    std::lock_guard lock(mutex_);
    heldOpen_.push_back(fd);
  } else {
    ::close(fd);
  }
  // Counted last, so equal counters mean that no accepted connection is still being answered.
  ++served_;
}

std::vector<std::string> LoopbackListener::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void LoopbackListener::settle(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
  auto start = std::chrono::steady_clock::now();
  auto lastChange = start;
  int seen = -1;
  while (std::chrono::steady_clock::now() - start < limit) {
    // Both counters only grow, so an arrival or a finished reply changes the sum and restarts the
    // quiet period: 3 accepted and 2 served give 5, then 6 once the third is done.
    int now = accepted_.load() + served_.load();
    if (now != seen) {
      seen = now;
      lastChange = std::chrono::steady_clock::now();
    } else if (accepted_.load() == served_.load() && std::chrono::steady_clock::now() - lastChange >= quiet) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string httpAnswer(const std::string& body, int status) {
  return "HTTP/1.1 " + std::to_string(status) + (status == 200 ? " OK" : " Error") +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

}  // namespace server_tests
