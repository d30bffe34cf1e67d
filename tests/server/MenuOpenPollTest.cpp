#include <gtest/gtest.h>

#include <chrono>

#include "LoopbackListener.h"
#include "ServerFixture.h"

using namespace std::chrono_literals;
using namespace server_tests;
using testing_support::pumpEvents;
using testing_support::pumpUntil;

// Opening the menu asks for the status only while the remote is on: with the
// remote off, whatever holds the port hears nothing from the app. Turned on,
// the same opening does ask, so the silence is not a listener that missed it.
TEST(MenuOpenPoll, AsksForTheStatusOnlyWhileTheRemoteIsOn) {
  LoopbackListener listener([](const std::string&, int) {
    LoopbackListener::Reply r;
    r.bytes = httpAnswer(R"({"live":true,"phones":1})");
    return r;
  });
  ASSERT_TRUE(listener.listening());
  ServerHarness s(kIdleServer, {}, [&](Settings& settings) { settings.serverPort = listener.port(); });
  VeskMac& mac = s.mac();
  auto& menu = *s.harness().ui.item->menu;

  for (int i = 0; i < 3; ++i) menu.willOpen();
  pumpEvents(400ms);
  EXPECT_EQ(listener.accepted(), 0);
  EXPECT_EQ(s.statusLines(), s.expectedStatusLines(false, false, 0));

  mac.toggleRemote();  // polls once at its start
  ASSERT_TRUE(pumpUntil([&] { return listener.accepted() >= 1; }, 5s));
  // Settled first, so that a late connection of the start cannot pass for the
  // opening's own.
  listener.settle(200ms, 2s);
  int started = listener.accepted();
  menu.willOpen();
  EXPECT_TRUE(pumpUntil([&] { return listener.accepted() > started; }, 5s))
      << listener.accepted() << " connections, " << started << " before the opening";
  mac.toggleRemote();
  listener.settle(200ms, 2s);
  int before = listener.accepted();
  menu.willOpen();
  pumpEvents(400ms);
  EXPECT_EQ(listener.accepted(), before) << "asked again after the remote was turned off";
}
