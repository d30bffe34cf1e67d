#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "platform/HttpClient.h"
#include "support/RogueHttpServer.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;
using namespace testing_support;
using Way = RogueHttpServer::Way;

// AddressSanitizer holds freed memory back (256 MiB by default) to catch
// late uses of it; a flood that the client reads and throws away would then
// look like growth. A small quarantine keeps this suite's memory figures about
// what the app keeps, in that build as in the others.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=4"; }

namespace {

std::string head(int status, const std::string& extra) {
  return "HTTP/1.1 " + std::to_string(status) + " Whatever\r\n" + extra + "Connection: close\r\n\r\n";
}
std::string length(size_t n) { return "Content-Length: " + std::to_string(n) + "\r\n"; }

int openDescriptors() { return static_cast<int>(procDescriptors(::getpid()).size()); }

long residentKiB() {
  std::string status = readFile("/proc/self/status");
  size_t at = status.find("VmRSS:");
  return at == std::string::npos ? 0 : std::stol(status.substr(at + 6));
}

// Only a whole body within the limit is an answer, whatever the status;
// floods, trickles and cut-off replies are no answer, and the client lets go
// of the peer. Here the limit is 1000 bytes and the deadline a second.
TEST(HttpClient, OnlyAWholeBodyWithinTheBoundsIsAnAnswer) {
  ensureApplication();
  const std::string kilo(1000, 'k');
  struct Row {
    const char* name;
    Way way;
    std::string head, body;
    std::optional<std::string> answer;
  } rows[] = {
      {"whole, with an error status", Way::CutOff, head(404, length(5)), "hello", "hello"},
      {"whole, no length, exactly the limit", Way::CutOff, head(200, ""), kilo, kilo},
      {"a declared length over the limit", Way::CutOff, head(200, length(1001)), kilo + "k", std::nullopt},
      {"no length, one byte over the limit", Way::CutOff, head(200, ""), kilo + "k", std::nullopt},
      {"cut off before its declared length", Way::CutOff, head(200, length(100)), std::string(50, 'h'),
       std::nullopt},
      {"an endless body", Way::Flood, head(200, ""), "", std::nullopt},
      {"an endless chunked body", Way::Flood, head(200, "Transfer-Encoding: chunked\r\n"), "100000\r\n",
       std::nullopt},
      {"a byte every 50 ms", Way::Dribble, head(200, ""), "", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RogueHttpServer peer(row.way, row.head, row.body, 0, 50ms);
    ASSERT_TRUE(peer.listening());
    platform::HttpClient client;
    int calls = 0;
    std::optional<std::string> answer = "<not called>";
    client.get({peer.url("/status"), 1s, 1000}, [&](std::optional<std::string> body) {
      ++calls;
      answer = std::move(body);
    });
    ASSERT_TRUE(pumpUntil([&] { return calls > 0; }, 5s)) << "no completion";
    EXPECT_EQ(answer, row.answer);
    // A trickle is let go of; a flood, however long it goes on, no longer
    // reaches the app's memory.
    if (row.way == Way::Dribble) {
      EXPECT_TRUE(pumpUntil([&] { return peer.givenUp() == peer.accepted(); }, 2s)) << "the client still holds the peer";
    }
    long before = residentKiB();
    pumpEvents(row.way == Way::Flood ? 1000ms : 50ms);
    EXPECT_LT(residentKiB() - before, 32 * 1024) << "the body kept arriving";
    EXPECT_EQ(calls, 1);
  }
}

// While the main thread is busy elsewhere, the network thread reads on its
// own; a flood must then wait in the socket rather than pile up in the
// reply, where the app would keep the memory it took. The kernel's buffers
// of one loopback connection hold a few MB; the flood sends far more than
// that in the time unless the client stops reading.
TEST(HttpClient, AFloodWaitsInTheSocketWhileTheMainThreadIsBusy) {
  ensureApplication();
  RogueHttpServer peer(Way::Flood, head(200, ""));
  ASSERT_TRUE(peer.listening());
  platform::HttpClient client;
  int calls = 0;
  std::optional<std::string> answer = "<not called>";
  client.get({peer.url("/status"), 5s, 64 << 10}, [&](std::optional<std::string> body) {
    ++calls;
    answer = std::move(body);
  });
  ASSERT_TRUE(pumpUntil([&] { return peer.bytesSent() > 0; }, 5s)) << "the request never reached the peer";
  std::this_thread::sleep_for(500ms);
  ASSERT_TRUE(pumpUntil([&] { return calls > 0; }, 5s)) << "no completion";
  EXPECT_EQ(answer, std::nullopt);
  EXPECT_LT(peer.bytesSent(), size_t{24} << 20);
}

// A burst of requests to a peer that refuses them opens parallel
// connections; once the client is idle, none of their sockets stays open.
TEST(HttpClient, RefusedConnectionsLeaveNoSocketOnceIdle) {
  ensureApplication();
  std::string url;
  {
    RogueHttpServer gone(Way::CutOff, "");
    url = gone.url("/status");
  }
  platform::HttpClient client;
  int calls = 0;
  auto burst = [&](int requests) {
    calls = 0;
    for (int i = 0; i < requests; ++i) client.get({url, 2s, 1000}, [&](std::optional<std::string>) { ++calls; });
    ASSERT_TRUE(pumpUntil([&] { return calls == requests; }, 5s)) << "no completion";
  };
  // The first request starts what the client keeps for good (its network
  // thread and that thread's wake-up descriptor).
  burst(1);
  pumpEvents(1500ms);
  const int settled = openDescriptors();
  burst(8);
  EXPECT_TRUE(pumpUntil([&] { return openDescriptors() <= settled; }, 3s))
      << openDescriptors() - settled << " descriptors more than before the burst";
}

}  // namespace
