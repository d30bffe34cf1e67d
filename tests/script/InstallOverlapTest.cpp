#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "ScriptFixtures.h"
#include "menu/MenuState.h"
#include "platform/BackgroundQueue.h"
#include "support/HeldFile.h"
#include "support/TestSupport.h"
#include "support/Texts.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing_support;
using namespace script_fixtures;

namespace {

// What an install on the background queue hands back; shared with the job so
// that a test that gives up early leaves it nothing dangling.
struct InstallRun {
  std::atomic<bool> done{false};
  bool firstInstall = false;
  std::string answer;
};

class InstallOverlapTest : public ShippedScriptTest {
 protected:
  // An install as the start-up runs it: on the background queue.
  std::shared_ptr<InstallRun> backgroundInstall() {
    auto run = std::make_shared<InstallRun>();
    background.async([this, run] {
      run->answer = scriptText(h.installer.install(run->firstInstall));
      run->done = true;
    });
    return run;
  }
  // A file of the shipped script whose copy waits while the test holds it:
  // an install that reaches it has the folders and keeps them.
  std::unique_ptr<HeldFile> holdAShippedFile() {
    writeFile(shipped + "/held.py", "# copied once the test lets go\n");
    return std::make_unique<HeldFile>(shipped + "/held.py");
  }
  size_t copiesUnderWay() const { return stagingLeftovers(library + "/Remote Scripts").size(); }
  // Gone before the installer: the jobs it runs have ended by then.
  platform::BackgroundQueue background;
};

TEST_F(InstallOverlapTest, AnInstallWaitsWhileAnotherHasTheFolders) {
  auto held = holdAShippedFile();
  ASSERT_EQ(held->failure(), "");
  auto first = backgroundInstall();
  ASSERT_TRUE(held->waitUntilAwaited(10s)) << "the first install never reached the held file";
  auto second = backgroundInstall();
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(second->done);
  EXPECT_EQ(copiesUnderWay(), 1u) << "it worked on the folders while another run had them";
  held->letGo();
  ASSERT_TRUE(pumpUntil([&] { return first->done && second->done; }, 10s));
  EXPECT_EQ(first->answer, texts::kScriptInstalled);
  EXPECT_TRUE(first->firstInstall);
  // It looked only once the first copy was whole, and found it current.
  EXPECT_EQ(second->answer, texts::kScriptInstalled);
  EXPECT_FALSE(second->firstInstall);
  EXPECT_EQ(snapshot(installed), snapshot(shipped));
  EXPECT_EQ(copiesUnderWay(), 0u);
}

// Reinstall, from the menu on the main thread, while the start-up install is
// held part-way through its copy: it waits, then replaces the whole copy the
// start-up made.
TEST_F(InstallOverlapTest, ReinstallWaitsWhileTheFoldersAreTaken) {
  auto held = holdAShippedFile();
  ASSERT_EQ(held->failure(), "");
  auto startUp = backgroundInstall();
  ASSERT_TRUE(held->waitUntilAwaited(10s)) << "the start-up install never reached the held file";

  std::atomic<bool> released{false}, untouched{false};
  std::thread other([&] {
    std::this_thread::sleep_for(300ms);
    untouched = copiesUnderWay() == 1 && !exists(installed);
    released = true;
    held->letGo();
  });
  h.installer.reinstall();
  bool waited = released;
  other.join();
  EXPECT_TRUE(waited) << "the reinstall ran while another run had the folders";
  EXPECT_TRUE(untouched) << "the reinstall worked on the folders before it had them";
  ASSERT_TRUE(pumpUntil([&] { return startUp->done.load(); }, 10s));
  EXPECT_EQ(startUp->answer, texts::kScriptInstalled);
  EXPECT_EQ(scriptText(h.installer.status()), texts::kScriptUpdated);
  EXPECT_EQ(snapshot(installed), snapshot(shipped));
  EXPECT_EQ(copiesUnderWay(), 0u);
  EXPECT_EQ(listener.take(), std::vector<std::string>{expectedReloadMessage()});
  EXPECT_EQ(h.ui.alerts.size(), 1u);
}

// The case users meet: Reinstall chosen from the menu while the start-up copy
// is under way. It waits, then replaces the copy that start-up completed.
TEST_F(InstallOverlapTest, ReinstallDuringTheStartUpCopyLeavesOneWholeCopy) {
  // Enough files that the start-up copy is still running when the test sees
  // it begin.
  for (int i = 0; i < 1500; ++i)
    writeFile(shipped + "/bulk/" + std::to_string(i) + ".bin", std::string(4096, static_cast<char>('a' + i % 26)));
  auto run = backgroundInstall();
  bool copying = false;
  waitUntil(
      [&] {
        copying = copiesUnderWay() > 0;
        return copying || run->done;
      },
      10s, 0ms);
  ASSERT_TRUE(copying) << "the start-up copy was not seen under way";

  h.installer.reinstall();
  ASSERT_TRUE(pumpUntil([&] { return run->done.load(); }, 10s));
  EXPECT_EQ(run->answer, texts::kScriptInstalled);
  EXPECT_TRUE(run->firstInstall);
  EXPECT_EQ(scriptText(h.installer.status()), texts::kScriptUpdated);
  EXPECT_EQ(snapshot(installed), snapshot(shipped));
  EXPECT_TRUE(stagingLeftovers(library + "/Remote Scripts").empty());
  EXPECT_EQ(listener.take(), std::vector<std::string>{expectedReloadMessage()});
  EXPECT_EQ(h.ui.alerts.size(), 1u);
}

}  // namespace
