#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "ScriptFixtures.h"
#include "menu/MenuState.h"
#include "support/TestSupport.h"
#include "support/Texts.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing_support;
using namespace script_fixtures;

namespace {

// What the start-up run hands back; shared with the background job so that
// a test that gives up early leaves it nothing dangling.
struct StartUpRun {
  std::atomic<bool> done{false};
  bool firstInstall = false;
  std::string answer;
};

std::shared_ptr<StartUpRun> startUpInstall(VeskMac& mac) {
  auto run = std::make_shared<StartUpRun>();
  mac.backgroundQueue().async([&mac, run] {
    run->answer = scriptText(mac.script().install(run->firstInstall));
    run->done = true;
  });
  return run;
}

class InstallOverlapTest : public ShippedScriptTest {
 protected:
  void SetUp() override {
    ShippedScriptTest::SetUp();
    h.mac->buildMenu();
  }
};

TEST_F(InstallOverlapTest, StartUpInstallWaitsWhileTheFoldersAreTaken) {
  std::unique_lock<std::mutex> taken(ScriptFoldersAccess::lock(*h.mac));
  auto run = startUpInstall(*h.mac);
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(run->done);
  EXPECT_FALSE(exists(library)) << "it worked on the folders while another run had them";
  taken.unlock();
  ASSERT_TRUE(pumpUntil([&] { return run->done.load(); }, 10s));
  EXPECT_EQ(run->answer, texts::kScriptInstalled);
  EXPECT_TRUE(run->firstInstall);
  EXPECT_EQ(snapshot(installed), snapshot(shipped));
}

TEST_F(InstallOverlapTest, ReinstallWaitsWhileTheFoldersAreTaken) {
  fs::create_directories(library + "/Remote Scripts");
  fs::copy(shipped, installed, fs::copy_options::recursive);
  writeFile(installed + "/marker", "left by the test");

  std::atomic<bool> taken{false}, released{false}, untouched{false};
  std::thread other([&] {
    std::lock_guard<std::mutex> hold(ScriptFoldersAccess::lock(*h.mac));
    taken = true;
    std::this_thread::sleep_for(300ms);
    untouched = exists(installed + "/VERSION") && exists(installed + "/marker");
    released = true;
  });
  ASSERT_TRUE(waitUntil([&] { return taken.load(); }, 5s, 1ms));
  h.mac->reinstallScript();
  bool waited = released;
  other.join();
  EXPECT_TRUE(waited) << "the reinstall ran while another run had the folders";
  EXPECT_TRUE(untouched) << "its VERSION was removed before it had the folders";
  EXPECT_EQ(scriptText(h.mac->script().status()), texts::kScriptUpdated);
  EXPECT_EQ(snapshot(installed), snapshot(shipped));
  EXPECT_EQ(h.ui.alerts.size(), 1u);
}

// The case users meet: Reinstall chosen from the menu while the start-up copy
// is under way. It waits, then replaces the copy that start-up completed.
TEST_F(InstallOverlapTest, ReinstallDuringTheStartUpCopyLeavesOneWholeCopy) {
  // Enough files that the start-up copy is still running when the test sees
  // it begin.
  for (int i = 0; i < 1500; ++i)
    writeFile(shipped + "/bulk/" + std::to_string(i) + ".bin", std::string(4096, static_cast<char>('a' + i % 26)));
  auto run = startUpInstall(*h.mac);
  bool copying = false;
  waitUntil(
      [&] {
        copying = !stagingLeftovers(library + "/Remote Scripts").empty();
        return copying || run->done;
      },
      10s, 0ms);
  ASSERT_TRUE(copying) << "the start-up copy was not seen under way";

  h.mac->reinstallScript();
  ASSERT_TRUE(pumpUntil([&] { return run->done.load(); }, 10s));
  EXPECT_EQ(run->answer, texts::kScriptInstalled);
  EXPECT_TRUE(run->firstInstall);
  EXPECT_EQ(scriptText(h.mac->script().status()), texts::kScriptUpdated);
  EXPECT_EQ(snapshot(installed), snapshot(shipped));
  EXPECT_TRUE(stagingLeftovers(library + "/Remote Scripts").empty());
  EXPECT_EQ(listener.take(), std::vector<std::string>{expectedReloadMessage()});
  EXPECT_EQ(h.ui.alerts.size(), 1u);
}

}  // namespace
