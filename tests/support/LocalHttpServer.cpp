/*
 * Serves fixed pages over loopback from one background thread. The constructor binds the listener
 * and opens a wake pipe before it starts the thread; run() then accepts connections one at a time
 * and hands each to answer(). The pages, hit counts and request heads are shared with the test's
 * thread under one mutex. The destructor writes to the pipe to end the loop, joins the thread and
 * only then closes the descriptors the loop polls.
 */
#include "support/LocalHttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace testing_support {

namespace {

int boundSocket(int& port, int type = SOCK_STREAM) {
  int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname then reads back into addr.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    close(fd);
    return -1;
  }
  port = ntohs(addr.sin_port);
  return fd;
}

std::string reasonPhrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

void sendAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error, where SIGPIPE would by
    // default end the whole test process. A call may also take only part of the data, so the loop
    // goes on from done.
    ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace

LocalHttpServer::LocalHttpServer() {
  listener_ = boundSocket(port_);
  if (listener_ >= 0) listen(listener_, 16);
  // Without the pipe there is no way to stop a waiting loop, so both ends are set to -1 and run()
  // returns at once.
  if (pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
  thread_ = std::thread([this] { run(); });
}

LocalHttpServer::~LocalHttpServer() {
  if (wake_[1] >= 0) {
    [[maybe_unused]] ssize_t n = write(wake_[1], "x", 1);
  }
  if (thread_.joinable()) thread_.join();
  for (int fd : {listener_, wake_[0], wake_[1]})
    if (fd >= 0) close(fd);
}

std::string LocalHttpServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LocalHttpServer::serve(const std::string& path, int status, std::string body) {
  std::lock_guard lock(mutex_);
  pages_[path] = Page{status, std::move(body)};
}

int LocalHttpServer::hits(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = hits_.find(path);
  return it == hits_.end() ? 0 : it->second;
}

std::string LocalHttpServer::lastRequestHead(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto it = heads_.find(path);
  return it == heads_.end() ? std::string() : it->second;
}

void LocalHttpServer::run() {
  if (listener_ < 0 || wake_[0] < 0) return;
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before the listener, so a shutdown wins over connections that are still queued.
    if (fds[1].revents) return;
    int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    answer(client);
    close(client);
  }
}

void LocalHttpServer::answer(int client) {
  // A client that never finishes its request is dropped after a while, so
  // one stuck connection cannot hold up the others for long.
  std::string head;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The head may arrive in pieces, so reading goes on until the blank line or until 65536 bytes
  // are held. Each wait gets only what is left of the five seconds, so a client that trickles
  // bytes cannot extend its time.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd p{client, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return;
    char buf[4096];
    ssize_t n = recv(client, buf, sizeof buf, 0);
    if (n <= 0) return;
    head.append(buf, static_cast<size_t>(n));
  }
  // The path lies between the first two spaces: "GET /a HTTP/1.1" has them at 3 and 6, which gives
  // "/a". A query string stays part of the path.
  size_t sp1 = head.find(' ');
  size_t sp2 = sp1 == std::string::npos ? sp1 : head.find(' ', sp1 + 1);
  if (sp2 == std::string::npos) return;
  std::string method = head.substr(0, sp1);
  std::string path = head.substr(sp1 + 1, sp2 - sp1 - 1);

  Page page{404, "<html><body>Not here</body></html>"};
  {
    std::lock_guard lock(mutex_);
    if (auto it = pages_.find(path); it != pages_.end()) page = it->second;
    // Counted for unknown paths too, and before the response is sent, so a client that has its
    // answer already shows in hits(). The page was copied, so sending needs no lock.
    ++hits_[path];
    heads_[path] = head.substr(0, head.find("\r\n\r\n"));
  }
  std::string response = "HTTP/1.1 " + std::to_string(page.status) + " " + reasonPhrase(page.status) +
                         "\r\nContent-Length: " + std::to_string(page.body.size()) +
                         "\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n\r\n";
  // A HEAD response keeps the Content-Length of the body but leaves the body out.
  if (method != "HEAD") response += page.body;
  sendAll(client, response);
}

uint16_t freePort(int type) {
  // Stays 0, and is returned as such, when no socket could be bound.
  int port = 0;
  int fd = boundSocket(port, type);
  if (fd >= 0) close(fd);
  return static_cast<uint16_t>(port);
}

std::string unreachableUrl(const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(freePort()) + path;
}

}  // namespace testing_support
