#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

// Plain blocking TCP on the loopback address, for probing a local port
// without the event loop: usable on any thread.

// Connects to 127.0.0.1:`port` with sends and receives (and the connect
// itself) giving up after `timeout`. Answers the connected descriptor, which
// is close-on-exec and the caller's to close, or -1: a refused, failed and
// timed-out attempt all look the same.
int connectLoopback(uint16_t port, std::chrono::milliseconds timeout);

// One write call; how much of `bytes` went out is not reported.
void writeOnce(int fd, std::string_view bytes);

// One read of at most `limit` bytes, which are thrown away. Returns when
// bytes arrive, the peer closes, or the receive time-out passes.
void readOnceAndDiscard(int fd, size_t limit);

// Sleeps for the whole `duration`, even when signals arrive meanwhile.
void pauseFor(std::chrono::microseconds duration);

}  // namespace platform
