#include <gtest/gtest.h>

#include <chrono>

#include "LoopbackListener.h"
#include "ServerFixture.h"
#include "support/LocalHttpServer.h"
#include "support/RogueHttpServer.h"

using namespace std::chrono_literals;
using namespace server_tests;
using testing_support::pumpEvents;
using testing_support::pumpUntil;
using Reply = LoopbackListener::Reply;

namespace {

// Whether a status reply has been applied since the start: the start itself
// is the first change the supervisor reports.
bool replied(SupervisorRig& rig, int replies = 1) { return rig.changes() >= 1 + replies; }

LoopbackListener::Responder answering(std::vector<std::string> bodies, int status = 200) {
  return [bodies, status](const std::string&, int index) {
    Reply r;
    r.bytes = httpAnswer(bodies[std::min<size_t>(static_cast<size_t>(index), bodies.size() - 1)], status);
    return r;
  };
}

// A server fixture runs, so polling has something to poll; the listener
// answers in its place on the server's port.
TEST(StatusPolling, RepliesOverRealHttpReachTheMenu) {
  struct Case {
    const char* what;
    int status;
    std::string body;
    bool live;
    int64_t phones;
  };
  const Case cases[] = {
      {"live and two phones", 200, R"({"live":true,"phones":2})", true, 2},
      {"only phones", 200, R"({"phones":1})", false, 1},
      {"not JSON", 200, "<html>busy</html>", false, 0},
      {"wrong types", 200, R"({"live":"yes","phones":"2"})", false, 0},
      {"null and an object", 200, R"({"live":null,"phones":{"n":2}})", false, 0},
      {"array body", 200, R"([{"live":true,"phones":2}])", false, 0},
      {"numbers, and an error status", 500, R"({"live":1,"phones":2.9})", true, 2},
      {"empty body", 200, "", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LoopbackListener listener(answering({c.body}, c.status));
    ASSERT_TRUE(listener.listening());
    SupervisorRig rig(kIdleServer, {.port = listener.port()});
    rig.supervisor().start();  // polls at once

    ASSERT_TRUE(pumpUntil([&] { return replied(rig); }, 5s));
    EXPECT_EQ(listener.accepted(), 1);
    EXPECT_NE(listener.requests()[0].find("GET /status HTTP/1.1\r\n"), std::string::npos) << listener.requests()[0];
    EXPECT_EQ(rig.supervisor().status(), (ServerStatus{true, c.live, c.phones}));
  }
}

// Starts a server polled on `port` and waits for its first poll, which must
// read as no answer: not live, no phones.
void expectFirstPollReadsAsNoAnswer(uint16_t port) {
  SupervisorRig rig(kIdleServer, {.port = port});
  rig.supervisor().start();
  ASSERT_TRUE(pumpUntil([&] { return replied(rig); }, 5s));
  EXPECT_EQ(rig.supervisor().status(), (ServerStatus{true, false, 0}));
}

TEST(StatusPolling, AnUnreachableServerReadsAsNotLiveAndNoPhones) {
  expectFirstPollReadsAsNoAnswer(testing_support::freePort());
}

TEST(StatusPolling, ABadReplyDoesNotStopPolling) {
  LoopbackListener listener(answering({"[1,2,3]", R"({"live":true,"phones":3})"}));
  ASSERT_TRUE(listener.listening());
  SupervisorRig rig(kIdleServer, {.port = listener.port()});
  rig.supervisor().start();
  ASSERT_TRUE(pumpUntil([&] { return replied(rig); }, 5s));
  EXPECT_EQ(rig.supervisor().status(), (ServerStatus{true, false, 0}));

  rig.scheduler().advance(3s);
  ASSERT_TRUE(pumpUntil([&] { return replied(rig, 2); }, 5s));
  EXPECT_EQ(rig.supervisor().status(), (ServerStatus{true, true, 3}));
  EXPECT_EQ(listener.accepted(), 2);
}

// One timer for the life of the app: a later start neither adds one nor
// polls at once, and while no server runs the timer sends nothing.
TEST(StatusPolling, OneTimerThatAsksOnlyWhileAServerRuns) {
  LoopbackListener listener(answering({R"({"phones":1})"}));
  ASSERT_TRUE(listener.listening());
  SupervisorRig rig(kIdleServer, {.port = listener.port()});
  rig.supervisor().start();
  ASSERT_TRUE(pumpUntil([&] { return listener.accepted() == 1 && rig.supervisor().status().phones == 1; }, 5s));

  rig.supervisor().toggle();  // off
  rig.scheduler().advance(9s);
  pumpEvents(300ms);
  EXPECT_EQ(listener.accepted(), 1) << "a request went out with no server";

  rig.supervisor().toggle();  // on again
  pumpEvents(300ms);
  EXPECT_EQ(listener.accepted(), 1) << "a later start polled at once";
  EXPECT_EQ(rig.scheduler().liveTimers(), 1u);

  rig.scheduler().advance(3s);
  EXPECT_TRUE(pumpUntil([&] { return listener.accepted() == 2; }, 5s));
}

// Requests overlap; each result is applied when it completes, so the one
// that completes last wins even though it was asked first.
TEST(StatusPolling, RepliesAreAppliedInTheOrderTheyComplete) {
  LoopbackListener listener([](const std::string&, int index) {
    Reply r;
    r.delay = index == 0 ? 600ms : 0ms;
    r.bytes = httpAnswer(index == 0 ? R"({"phones":1})" : R"({"phones":2})");
    return r;
  });
  ASSERT_TRUE(listener.listening());
  SupervisorRig rig(kIdleServer, {.port = listener.port()});
  rig.supervisor().start();
  ASSERT_TRUE(pumpUntil([&] { return listener.accepted() == 1; }, 5s));
  rig.supervisor().poll();  // a second request while the first is held up

  ASSERT_TRUE(pumpUntil([&] { return rig.supervisor().status().phones == 2; }, 5s));
  ASSERT_TRUE(pumpUntil([&] { return rig.supervisor().status().phones == 1; }, 5s));
  EXPECT_EQ(rig.supervisor().status(), (ServerStatus{true, false, 1}));
}

// A peer on the port that floods its answer or cuts it off gives no answer:
// the row reads as unreachable, even when what did arrive would parse.
TEST(StatusPolling, AFloodOrACutOffReplyReadsAsUnreachable) {
  using testing_support::RogueHttpServer;
  const std::string whole = R"({"live":true,"phones":2})";
  struct Row {
    const char* name;
    RogueHttpServer::Way way;
    std::string head, body;
  } rows[] = {
      {"an endless body", RogueHttpServer::Way::Flood, "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", whole},
      {"cut off before its declared length", RogueHttpServer::Way::CutOff,
       "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\n", whole},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RogueHttpServer peer(row.way, row.head, row.body);
    ASSERT_TRUE(peer.listening());
    expectFirstPollReadsAsNoAnswer(peer.port());
  }
}

}  // namespace
