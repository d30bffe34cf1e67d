#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/ChildProcess.h"
#include "platform/FileOps.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "support/BuiltBundle.h"
#include "update/UpdateRig.h"
#include "support/LocalHttpServer.h"

using namespace std::chrono_literals;
using namespace update_tests;

namespace {

const std::string kNewVersion = "29991231-2359";
const std::string kNewBuild = "299912312359";

// Rewrites a copy's Info.plist. Every copy gets an identifier of its own, so
// that nothing which looks for running instances of the real app (another
// test running at the same time, say) mistakes these for one.
void setInfo(const std::string& bundle, const std::string& version) {
  auto info = platform::PropertyList::readDictionary(bundle + "/Contents/Info.plist");
  ASSERT_TRUE(info);
  info->setString("CFBundleIdentifier", "app.vesktrundle.update-end-to-end");
  if (!version.empty()) info->setString("CFBundleVersion", version);
  ASSERT_TRUE(info->writeAtomically(bundle + "/Contents/Info.plist"));
}

// Runs a command-line tool to its end (bounded); answers its exit code.
int runTool(const std::string& exe, const std::vector<std::string>& args) {
  platform::LaunchOptions options{exe, args, platform::Environment::current()};
  options.standardOutput = platform::Stream::Null;
  options.standardError = platform::Stream::Null;
  auto p = platform::ChildProcess::create(options);
  if (!p->launch()) return -1;
  if (!p->waitUntilExit(60s)) {
    p->kill();
    p->waitUntilExit();
    return -1;
  }
  int status = *p->exitStatus();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The app copy under a temporary folder, its page and image on a local
// server, and every process the run leaves behind. This process becomes the
// reaper of orphans for the test, so the relaunched app, the swap script and
// whatever they start stay within reach and are all stopped at the end.
class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    app = root / (folder + "/Vesk Trundle.app");
    executable = app + "/Contents/MacOS/VeskTrundle";
    platform::createDirectories(root / folder);
    platform::createDirectories(root / "tmp");
    ASSERT_EQ(platform::copyItem(VESK_APP_BUNDLE, app), std::nullopt);
    testing_support::shareBuiltRuntime(app);
    setInfo(app, "");
    ownVersion = versionOf(app);
    ASSERT_FALSE(ownVersion.empty());
    server.serve("/mac/", 200, "<html><p>Mac app version 9.9.9 (" + kNewBuild + ")</p></html>");
  }

  void TearDown() override {
    // Stop every descendant: kill our children (orphans included), reap
    // them, and repeat until none is left or time is up.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      auto children = update_tests::childrenOf(getpid());
      for (int pid : children) ::kill(pid, SIGKILL);
      while (waitpid(-1, nullptr, WNOHANG) > 0) {
      }
      if (children.empty() || std::chrono::steady_clock::now() > deadline) break;
      std::this_thread::sleep_for(50ms);
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
  }

  // Signs and publishes a copy of the built app carrying `version`.
  void publishRelease(const std::string& version) {
    std::string key = root / "keys/release.pem";
    std::string pub = root / "keys/release.pub.pem";
    platform::createDirectories(root / "keys");
    ASSERT_EQ(runTool(std::string(VESK_SOURCE_DIR) + "/scripts/make-release-key", {key, pub}), 0);
    // The running copy trusts the test key, not the product's.
    ASSERT_EQ(std::filesystem::copy_file(pub, app + "/Contents/Resources/update-key.pem",
                                         std::filesystem::copy_options::overwrite_existing),
              true);
    std::string next = root / "release/Vesk Trundle.app";
    platform::createDirectories(root / "release");
    ASSERT_EQ(platform::copyItem(VESK_APP_BUNDLE, next), std::nullopt);
    testing_support::shareBuiltRuntime(next);
    setInfo(next, version);
    std::string image = root / "Vesk-Trundle.tar.gz";
    ASSERT_EQ(runTool(std::string(VESK_SOURCE_DIR) + "/scripts/make-release-image", {next, image}), 0);
    ASSERT_EQ(runTool(std::string(VESK_SOURCE_DIR) + "/scripts/sign-release", {key, image}), 0);
    server.serve("/Vesk-Trundle.tar.gz", 200, readFile(image));
    server.serve("/Vesk-Trundle.tar.gz.sig", 200, readFile(image + ".sig"));
  }

  // Starts the app copy as a user would, but with the update page and image
  // on the local server and auto-install on.
  std::shared_ptr<platform::ChildProcess> launchApp() {
    platform::createDirectories(root / "home");
    platform::createDirectories(root / "library");
    platform::Environment env({
        {"PATH", platform::Environment::current().value("PATH")},
        {"HOME", root / "home"},
        {"TMPDIR", root / "tmp"},
        {"QT_QPA_PLATFORM", "offscreen"},
        {"VESK_NO_MOVE", "1"},
        {"VESK_USER_LIBRARY", root / "library"},
        {"VESK_UPDATE_PAGE", server.url("/mac/")},
        {"VESK_UPDATE_DMG", server.url("/Vesk-Trundle.tar.gz")},
        {"VESK_UPDATE_AUTOINSTALL", ""},
        {"VESK_PORT", std::to_string(testing_support::freePort())},
    });
    platform::LaunchOptions options{executable, {}, env};
    options.standardOutput = platform::Stream::Null;
    options.standardError = platform::Stream::Null;
    auto p = platform::ChildProcess::create(options);
    EXPECT_TRUE(p->launch());
    return p;
  }

  // A running process whose program is the one at the bundle path.
  int relaunched(int notThisOne, std::chrono::seconds limit) {
    int found = 0;
    testing_support::pumpUntil(
        [&] {
          for (int pid : update_tests::childrenOf(getpid()))
            if (pid != notThisOne && update_tests::executableOf(pid) == executable) found = pid;
          return found != 0;
        },
        limit);
    return found;
  }

  TempDir root;
  LocalHttpServer server;
  std::string folder = "Apps";
  std::string app, executable, ownVersion;
};

// The app's folder by name: a colon in it must not split the swap's search
// path, so tools planted in the folder named by the part before the colon
// never run in the swap's place.
class EndToEndIn : public EndToEnd, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    folder = GetParam();
    EndToEnd::SetUp();
    for (const char* tool : {"sleep", "rm", "mv", "open"}) {
      std::string planted = root / (std::string("Apps/") + tool);
      writeFile(planted, "#!/bin/sh\necho \"$0 $*\" >> '" + (root / "planted-ran") + "'\n");
      chmod(planted.c_str(), 0755);
    }
  }
};

INSTANTIATE_TEST_SUITE_P(Folders, EndToEndIn, ::testing::Values("Apps", "Apps:Tools"),
                         [](const auto& info) { return info.index == 0 ? "Plain" : "WithColon"; });

TEST_P(EndToEndIn, FindsInstallsSwapsAndRelaunchesTheNewBuild) {
  publishRelease(kNewVersion);
  auto first = launchApp();
  // The first check comes 3 s after launch; then download, check, stage, quit.
  ASSERT_TRUE(first->waitUntilExit(90s)) << "the app did not quit for the update";
  EXPECT_EQ(*first->exitStatus(), 0) << "the app did not end in order";
  EXPECT_EQ(server.hits("/mac/"), 1);
  EXPECT_EQ(server.hits("/Vesk-Trundle.tar.gz"), 1);
  EXPECT_EQ(server.hits("/Vesk-Trundle.tar.gz.sig"), 1);

  int next = relaunched(first->pid(), 20s);
  ASSERT_NE(next, 0) << "no new instance started from " << app;
  EXPECT_EQ(versionOf(app), kNewVersion);
  EXPECT_FALSE(exists(app + ".old"));
  EXPECT_FALSE(exists(app + ".update"));
  EXPECT_FALSE(exists(root / "planted-ran")) << readFile(root / "planted-ran");
  // The installer cleaned up after itself; what is left of ours is the
  // swap's own folder, private, holding only the link to the bundle's
  // `open`. (Qt keeps a runtime folder there as well.)
  std::vector<std::string> left;
  for (const auto& name : entriesOf(root / "tmp"))
    if (name.rfind("vesk-", 0) == 0) left.push_back(name);
  ASSERT_EQ(left.size(), 1u) << testing::PrintToString(left);
  EXPECT_EQ(left[0].rfind("vesk-swap.", 0), 0u) << left[0];
  std::string swapFolder = root / ("tmp/" + left[0]);
  EXPECT_EQ(std::filesystem::status(swapFolder).permissions(), std::filesystem::perms::owner_all);
  EXPECT_EQ(std::filesystem::read_symlink(swapFolder + "/open"), app + "/Contents/Resources/bin/open");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(swapFolder), std::filesystem::directory_iterator()), 1);
  // The new instance checks in turn and finds itself up to date: it stays.
  EXPECT_TRUE(testing_support::pumpUntil([&] { return server.hits("/mac/") == 2; }, 15s))
      << "the new instance never checked; it is " << (update_tests::executableOf(next).empty() ? "gone" : "running");
  testing_support::pumpEvents(500ms);
  EXPECT_EQ(update_tests::executableOf(next), executable) << "the new instance did not stay";
  EXPECT_EQ(server.hits("/Vesk-Trundle.tar.gz"), 1);
}

TEST_F(EndToEnd, MissingStagedCopyReopensTheOldApp) {
  // An installer that claims success once without staging anything, and
  // declines afterwards, so the reopened app does not go round again.
  std::string marker = root / "installer-ran";
  writeFile(app + "/Contents/Resources/update.sh",
            "#!/bin/bash\nif [ -e '" + marker + "' ]; then echo 'fail not newer yet'; exit 0; fi\n"
            ": > '" + marker + "'\necho ready\n");
  auto first = launchApp();
  ASSERT_TRUE(first->waitUntilExit(60s)) << "the app did not quit for the update";
  EXPECT_EQ(*first->exitStatus(), 0) << "the app did not end in order";

  int next = relaunched(first->pid(), 20s);
  ASSERT_NE(next, 0) << "the old app was not reopened";
  EXPECT_EQ(versionOf(app), ownVersion);
  EXPECT_FALSE(exists(app + ".old"));
  EXPECT_FALSE(exists(app + ".update"));
}

}  // namespace
