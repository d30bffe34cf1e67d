#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {

struct HttpRequest {
  std::string url;
  // The whole request, from its start to the body's last byte: a peer that
  // sends a byte now and then cannot hold it open past this.
  std::chrono::milliseconds deadline;
  // The longest body taken; a longer one is dropped as it arrives, so an
  // endless body cannot grow the app.
  size_t maxBody;
  // Bypass every local and intermediate cache.
  bool ignoreCache = false;
};

// The app's shared HTTP client. Requests never block the caller; their
// completions run on the main thread, in the order the requests complete.
class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // `done` gets the whole body whatever the HTTP status, or none when there
  // is no whole body: no connection, a malformed address, a reply cut off
  // or ended by any other error, a body over `maxBody`, or the deadline
  // passed. Part of a body is never handed on.
  void get(const HttpRequest& request, std::function<void(std::optional<std::string> body)> done);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
