#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace platform {

struct HttpRequest {
  std::string url;
  // None: the client's default (no limit of our own).
  std::optional<std::chrono::milliseconds> timeout;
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

  // `done` gets the body whatever the HTTP status, or none when no body
  // arrived (no connection, time-out, malformed address).
  void get(const HttpRequest& request, std::function<void(std::optional<std::string> body)> done);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
