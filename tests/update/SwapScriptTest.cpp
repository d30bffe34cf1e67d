#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>

#include "platform/ChildProcess.h"
#include "platform/Paths.h"
#include "update/SwapScript.h"
#include "update/UpdateSupport.h"

using namespace std::chrono_literals;
using namespace update_tests;

namespace {

TEST(SwapScript, IsExactlyTheAgreedText) {
  const char* agreed =
      "while kill -0 \"$1\" 2>/dev/null; do sleep 0.2; done; rm -rf \"$2.old\"; mv \"$2\" \"$2.old\" && "
      "{ mv \"$2.update\" \"$2\" || mv \"$2.old\" \"$2\"; }; rm -rf \"$2.old\" \"$2.update\"; open \"$2\"";
  EXPECT_EQ(std::strlen(kSwapScript), 173u);
  EXPECT_STREQ(kSwapScript, agreed);
  EXPECT_EQ(swapArguments(4242, "/Apps/Vesk Trundle.app"),
            (std::vector<std::string>{"-c", kSwapScript, "sh", "4242", "/Apps/Vesk Trundle.app"}));
}

TEST(SwapScript, SearchPathPutsTheOpenFolderFirstUnlessItWouldSplit) {
  EXPECT_EQ(swapToolFolder("/Apps/Vesk Trundle.app"), "/Apps/Vesk Trundle.app/Contents/Resources/bin");
  const std::string system = "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
  struct Case {
    std::string first;
    std::optional<std::string> path;
    std::string expected;
  } cases[] = {
      {"/t", "/usr/bin:/bin", "/t:/usr/bin:/bin"},
      // Without a path of its own the script must still find kill, sleep, mv, rm.
      {"/t", std::nullopt, "/t:" + system},
      {"/t", "", "/t:" + system},
      // A folder that would split is left out rather than handed over in pieces.
      {"/Apps:Tools/Vesk Trundle.app/Contents/Resources/bin", "/usr/bin", "/usr/bin"},
      {"", "/usr/bin", "/usr/bin"},
      {"", std::nullopt, system},
  };
  for (const auto& c : cases) EXPECT_EQ(swapSearchPath(c.first, c.path), c.expected) << c.first;
}

TEST(SwapScript, LinkFolderGoesWhereASearchPathCanHoldIt) {
  EXPECT_EQ(swapLinkParent("/var/folders/xy/T/"), "/var/folders/xy/T/");
  EXPECT_EQ(swapLinkParent(std::nullopt), "/tmp");
  EXPECT_EQ(swapLinkParent(""), "/tmp");
  EXPECT_EQ(swapLinkParent("relative/tmp"), "/tmp");
  EXPECT_EQ(swapLinkParent("/Volumes/Scratch:Disk/tmp"), "/tmp");
}

// The script run by the real /bin/sh on real folders, with an `open` that
// only notes what it was asked to open.
class SwapRun : public ::testing::Test {
 protected:
  void SetUp() override {
    bundle = dir / "Apps/Vesk Trundle's \"new\" $HOME.app";  // quoting matters
    writeFile(bundle + "/Contents/which", "old");
    writeFile(dir / "tools/open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + (dir / "opened") + "'\n");
    chmod((dir / "tools/open").c_str(), 0755);
  }

  // A process id that no longer exists: a child that has been reaped.
  static int goneProcess() {
    auto p = platform::ChildProcess::create({"/bin/true", {}, {}});
    p->launch();
    p->waitUntilExit(5s);
    return p->pid();
  }

  std::shared_ptr<platform::ChildProcess> start(int pid) {
    platform::LaunchOptions options{"/bin/sh", swapArguments(pid, bundle),
                              platform::Environment({{"PATH", swapSearchPath(dir / "tools", "/usr/bin:/bin")}})};
    options.standardError = platform::Stream::Null;
    auto p = platform::ChildProcess::create(options);
    EXPECT_TRUE(p->launch());
    return p;
  }

  // Runs the script for an app that has already quit: it must end with the
  // copy marked `which` in place, nothing beside it, and that copy opened.
  void runAfterTheAppHasGone(const std::string& which) {
    auto p = start(goneProcess());
    ASSERT_TRUE(p->waitUntilExit(10s));
    EXPECT_EQ(readFile(bundle + "/Contents/which"), which);
    EXPECT_FALSE(exists(bundle + ".old"));
    EXPECT_FALSE(exists(bundle + ".update"));
    EXPECT_EQ(readFile(dir / "opened"), bundle + "\n");
  }

  TempDir dir;
  std::string bundle;
};

TEST_F(SwapRun, SwapsInTheStagedCopyAndOpensIt) {
  writeFile(bundle + ".update/Contents/which", "new");
  writeFile(bundle + ".old/leftover", "from an earlier try");
  runAfterTheAppHasGone("new");
}

TEST_F(SwapRun, MissingStagedCopyPutsTheOldAppBackAndReopensIt) { runAfterTheAppHasGone("old"); }

TEST_F(SwapRun, WaitsForTheAppToExit) {
  writeFile(bundle + ".update/Contents/which", "new");
  auto app = platform::ChildProcess::create({"/bin/sleep", {"30"}, {}});
  ASSERT_TRUE(app->launch());
  auto p = start(app->pid());
  EXPECT_FALSE(p->waitUntilExit(800ms));
  EXPECT_EQ(readFile(bundle + "/Contents/which"), "old");
  EXPECT_FALSE(exists(dir / "opened"));

  app->kill();
  app->waitUntilExit(5s);
  ASSERT_TRUE(p->waitUntilExit(10s));
  EXPECT_EQ(readFile(bundle + "/Contents/which"), "new");
  EXPECT_EQ(readFile(dir / "opened"), bundle + "\n");
}

}  // namespace
