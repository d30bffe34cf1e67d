#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ChildProcess.h"
#include "platform/Environment.h"
#include "platform/FileOps.h"
#include "update/InstallVerdict.h"
#include "update/SwapScript.h"
#include "update/UpdateSupport.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using namespace update_tests;

namespace {

// An ordinary user: root may remove anything, whatever its mode, so the
// faults that read-only folders cause only show for someone else.
constexpr int kUser = 65534;

std::string infoPlist(const std::string& version) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
         "\t<key>CFBundleExecutable</key>\n\t<string>VeskTrundle</string>\n"
         "\t<key>CFBundleVersion</key>\n\t<string>" +
         version + "</string>\n</dict>\n</plist>\n";
}

void giveToUser(const std::string& root) {
  ::lchown(root.c_str(), kUser, kUser);
  for (const auto& entry : fs::recursive_directory_iterator(root)) ::lchown(entry.path().c_str(), kUser, kUser);
}

// Runs a program to its end (bounded); answers its standard output, or none
// when it did not start or end in time.
std::optional<std::string> run(const std::string& exe, const std::vector<std::string>& args,
                               platform::Environment env = platform::Environment::current()) {
  platform::LaunchOptions options{exe, args, std::move(env)};
  options.standardOutput = platform::Stream::Pipe;
  options.standardError = platform::Stream::Null;
  auto p = platform::ChildProcess::create(options);
  if (!p->launch()) return std::nullopt;
  std::string out = p->readAllStandardOutput();
  if (!p->waitUntilExit(90s)) {
    p->kill();
    p->waitUntilExit();
    return std::nullopt;
  }
  return out;
}

std::vector<std::string> asUser(std::vector<std::string> command) {
  std::vector<std::string> args = {"--reuid=" + std::to_string(kUser), "--regid=" + std::to_string(kUser),
                                   "--clear-groups", "--"};
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

// Release after release whose images hold folders without write permission,
// each installed by the real update.sh and swapped in by the real swap
// script under /bin/sh, all as an ordinary user: every update must land,
// and none may leave anything behind for the next one to trip over.
class SuccessiveUpdates : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0 || !exists("/usr/bin/setpriv")) GTEST_SKIP() << "needs root and setpriv to run as another user";
    key = root / "keys/release.pem";
    publicKey = root / "keys/release.pub.pem";
    platform::createDirectories(root / "keys");
    ASSERT_TRUE(run(std::string(VESK_SOURCE_DIR) + "/scripts/make-release-key", {key, publicKey}));
    node = fs::canonical(std::string(VESK_APP_BUNDLE) + "/Contents/Resources/node").string();
    for (const char* folder : {"Apps", "tmp", "home", "tools"}) platform::createDirectories(root / folder);
    writeFile(root / "tools/open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + (root / "opened") + "'\n");
    chmod((root / "tools/open").c_str(), 0755);
    bundle = root / "Apps/Vesk Trundle.app";
    makeBundle(bundle, "20300101-0000");
    giveToUser(root.path());
  }

  // A bundle carrying the installer of this build and folders locked the
  // way an image may lock them, one of them not even enterable.
  void makeBundle(const std::string& where, const std::string& version) {
    std::string resources = where + "/Contents/Resources";
    platform::createDirectories(resources);
    writeFile(where + "/Contents/Info.plist", infoPlist(version));
    for (const char* name : {"update.sh", "verify-release.js"})
      fs::copy_file(std::string(VESK_SOURCE_DIR) + "/resources/" + name, resources + "/" + name);
    fs::copy_file(publicKey, resources + "/update-key.pem");
    fs::create_symlink(node, resources + "/node");
    writeFile(resources + "/locked/deeper/file", version);
    writeFile(resources + "/sealed/file", version);
    chmod((resources + "/locked/deeper").c_str(), 0555);
    chmod((resources + "/locked").c_str(), 0555);
    chmod((resources + "/sealed").c_str(), 0);
  }

  void publish(const std::string& version) {
    std::string dir = root / ("release-" + version);
    makeBundle(dir + "/Vesk Trundle.app", version);
    std::string image = dir + "/image.tar.gz";
    ASSERT_TRUE(
        run(std::string(VESK_SOURCE_DIR) + "/scripts/make-release-image", {dir + "/Vesk Trundle.app", image}));
    ASSERT_TRUE(run(std::string(VESK_SOURCE_DIR) + "/scripts/sign-release", {key, image}));
    server.serve("/Vesk-Trundle.tar.gz", 200, readFile(image));
    server.serve("/Vesk-Trundle.tar.gz.sig", 200, readFile(image + ".sig"));
  }

  platform::Environment userEnvironment() const {
    return platform::Environment({{"PATH", platform::Environment::current().value("PATH")},
                                  {"HOME", root / "home"},
                                  {"TMPDIR", root / "tmp"}});
  }

  // What the app does: runs the installed update.sh with its own build.
  std::string install(const std::string& ownBuild) {
    auto out = run("/usr/bin/setpriv",
                   asUser({"/bin/bash", bundle + "/Contents/Resources/update.sh", server.url("/Vesk-Trundle.tar.gz"),
                           bundle, ownBuild}),
                   userEnvironment());
    return out ? resultWord(*out) : "(did not end)";
  }

  // What the app starts as it quits, once it has gone.
  void swap() {
    auto gone = platform::ChildProcess::create({"/bin/true", {}, {}});
    ASSERT_TRUE(gone->launch());
    gone->waitUntilExit(5s);
    auto env = userEnvironment();
    env.set("PATH", swapSearchPath(root / "tools", env.get("PATH")));
    std::vector<std::string> command = {"/bin/sh"};
    for (auto& argument : swapArguments(gone->pid(), bundle)) command.push_back(argument);
    ASSERT_TRUE(run("/usr/bin/setpriv", asUser(command), env));
  }

  TempDir root;
  LocalHttpServer server;
  std::string key, publicKey, node, bundle;
};

TEST_F(SuccessiveUpdates, EachOneLandsAndLeavesNothingBehind) {
  std::string own = "203001010000";
  for (int i = 1; i <= 5; ++i) {
    SCOPED_TRACE("update " + std::to_string(i));
    std::string version = "20300101-000" + std::to_string(i);
    publish(version);
    ASSERT_EQ(install(own), "ready");
    EXPECT_EQ(entriesOf(root / "tmp"), std::vector<std::string>{});
    swap();
    EXPECT_EQ(versionOf(bundle), version);
    EXPECT_EQ(readFile(bundle + "/Contents/Resources/locked/deeper/file"), version);
    EXPECT_EQ(entriesOf(root / "Apps"), std::vector<std::string>{"Vesk Trundle.app"});
    own = "20300101000" + std::to_string(i);

    // The same build again: declined, and still nothing left behind.
    EXPECT_EQ(install(own), "fail not newer yet");
    EXPECT_EQ(entriesOf(root / "tmp"), std::vector<std::string>{});
    EXPECT_EQ(entriesOf(root / "Apps"), std::vector<std::string>{"Vesk Trundle.app"});
  }
  std::string opened = readFile(root / "opened");
  EXPECT_EQ(std::count(opened.begin(), opened.end(), '\n'), 5);
}

}  // namespace
