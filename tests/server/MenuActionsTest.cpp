#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "ServerFixture.h"
#include "support/LocalHttpServer.h"

using namespace std::chrono_literals;
using namespace server_tests;
using testing_support::exists;
using testing_support::MenuRow;
using testing_support::pumpEvents;
using testing_support::pumpUntil;

namespace {

// The shown, enabled menu entry whose title starts with `prefix`, as the
// user would find it; none when there is no such entry.
std::shared_ptr<platform::MenuItem> entry(ServerHarness& s, const std::string& prefix) {
  for (const auto& item : s.harness().ui.item->menu->items())
    if (!item->isSeparator() && !item->isHidden() && item->isEnabled() && item->title().starts_with(prefix))
      return item;
  return nullptr;
}

}  // namespace

// Every menu choice, made through the menu the app hands to the tray, does
// what its title says. Each row sets up what the choice needs, then checks
// its effect on the controller, the workspace, the files or the update page.
TEST(MenuActions, EachChoiceThroughTheMenuDoesItsJob) {
  testing_support::LocalHttpServer page;
  page.serve("/mac/", 200, "<p>Mac app version 1.0 (200001010000)</p>");
  page.serve("/newer/", 200, "<p>Mac app version 9.9 (209912312359)</p>");
  struct Row {
    std::string title;
    std::function<void(ServerHarness&)> before;
    std::function<void(ServerHarness&)> effect;
    std::string pagePath = "/mac/";
  };
  const std::vector<Row> rows = {
      {"Turn Remote On", nullptr,
       [](ServerHarness& s) {
         EXPECT_TRUE(s.waitForLaunches(1));
         EXPECT_EQ(s.statusLines()[0], s.expectedStatusLines(true, false, 0)[0]);
       }},
      {"Turn Remote Off",
       [](ServerHarness& s) {
         s.mac().toggleRemote();
         ASSERT_TRUE(s.waitForLaunches(1));
       },
       [](ServerHarness& s) {
         EXPECT_EQ(s.statusLines(), s.expectedStatusLines(false, false, 0));
         pumpEvents(100ms);
         EXPECT_EQ(s.launches(), 1);
       }},
      {"Show Phone Connection", nullptr,
       [](ServerHarness& s) {
         EXPECT_EQ(s.statusLines()[0], "Remote is on") << "the page needs the server";
         s.scheduler().advance(5s);
         EXPECT_EQ(s.harness().workspace.urls,
                   std::vector<std::string>{"http://localhost:" + std::to_string(s.port()) + "/connect"});
       }},
      {"Reinstall Ableton Script", nullptr,
       [](ServerHarness& s) {
         ASSERT_EQ(s.harness().ui.alerts.size(), 1u);
         const std::string line = s.harness().ui.entry(MenuRow::Script).title();
         EXPECT_TRUE(line.starts_with("Ableton script: ")) << line;
       }},
      {"Open at Login", nullptr,
       [](ServerHarness& s) {
         EXPECT_TRUE(exists(s.mac().loginPlist()));
         EXPECT_TRUE(s.harness().ui.entry(MenuRow::Login).isChecked());
       }},
      {"Install Update",
       [](ServerHarness& s) {
         // A check finds the newer build; its offer is put off.
         s.harness().ui.answers = {1};
         s.mac().checkNow();
         ASSERT_TRUE(pumpUntil([&] { return !s.harness().ui.alerts.empty(); }, 10s));
         s.harness().ui.alerts.clear();
       },
       [](ServerHarness& s) {
         EXPECT_EQ(s.harness().ui.entry(MenuRow::Update).title(), "Updating…");
         // The fake bundle has no installer script: the attempt ends in its alert.
         ASSERT_TRUE(pumpUntil([&] { return !s.harness().ui.alerts.empty(); }, 10s));
         EXPECT_EQ(s.harness().ui.alerts[0].messageText, "The update didn't install");
         EXPECT_NE(entry(s, "Install Update (2099.12.31)…"), nullptr) << "no longer updating, the build still offered";
       },
       "/newer/"},
      {"Check for Updates", nullptr,
       [&page](ServerHarness& s) {
         ASSERT_TRUE(pumpUntil([&] { return !s.harness().ui.alerts.empty(); }, 10s));
         EXPECT_EQ(page.hits("/mac/"), 1);
         EXPECT_NE(s.harness().ui.alerts[0].messageText.find("up to date"), std::string::npos)
             << s.harness().ui.alerts[0].messageText;
       }},
      {"Quit Vesk Trundle", nullptr,
       [](ServerHarness& s) { EXPECT_EQ(s.harness().application.terminations, 1); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.title);
    ServerHarness s(kIdleServer, {{"VESK_UPDATE_PAGE", page.url(row.pagePath)}});
    if (row.before) row.before(s);
    auto item = entry(s, row.title);
    ASSERT_NE(item, nullptr) << "not in the menu, or not enabled";
    item->trigger();
    row.effect(s);
  }
}
