#include <gtest/gtest.h>

#include <filesystem>

#include "ScriptFixtures.h"
#include "platform/FileOps.h"
#include "support/IsolatedRun.h"
#include "support/MountNamespace.h"
#include "menu/MenuState.h"
#include "support/TestSupport.h"
#include "support/Texts.h"

namespace fs = std::filesystem;
using namespace testing_support;
using namespace script_fixtures;

namespace {

// The runs below happen in a forked child, inside a private mount namespace.
using InstallFailureTest = ShippedScriptTest;

TEST_F(InstallFailureTest, AReadOnlyLibrarySaysWhy) {
  struct Case {
    const char* what;
    bool oldCopy;
    const char* reason;
  };
  // With an old copy there, it cannot even be removed: the reason is still
  // the volume, not the item in the way.
  const Case cases[] = {{"over an old copy", true, "Read-only file system"},
                        {"into an empty library", false, "No such file or directory"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(library);
    fs::create_directories(library);
    if (c.oldCopy) {
      fs::create_directories(library + "/Remote Scripts");
      fs::copy(shipped, installed, fs::copy_options::recursive);
      writeFile(installed + "/VERSION", "0.9.0\n");
    }
    auto before = snapshot(library);
    auto run = runIsolated(inPrivateMounts, [&](Checks& checks) {
      if (!checks.check(bindReadOnly(library), "the User Library could not be made read-only")) return;
      bool first = false;
      std::string answer = scriptText(h.installer.install(first));
      checks.check(answer.starts_with("Ableton script: couldn't install (“VeskTrundle” couldn't be copied to “" +
                                      library + "/Remote Scripts”"),
                   "answer: " + answer);
      checks.check(answer.find(c.reason) != std::string::npos, "the reason is missing: " + answer);
      checks.check(answer.ends_with(".)"), "answer: " + answer);
      checks.check(!first, "the flag is left as it is");
    });
    REPORT_ISOLATED_RUN(run);
    EXPECT_EQ(snapshot(library), before);
    EXPECT_TRUE(listener.take().empty());
  }
}

// A full disk half-way through the copy: nothing partial is left where the
// script belongs, so the next start-up, with space freed, installs it afresh
// instead of taking a broken copy for the installed one.
TEST_F(InstallFailureTest, ACopyThatRunsOutOfSpaceLeavesNothingAndIsRetried) {
  fs::create_directories(library);
  auto run = runIsolated(inPrivateMounts, [&](Checks& c) {
    if (!c.check(mountTmpfs(library, "256k"), "no tmpfs could be mounted")) return;
    // An old copy, and a volume nearly full.
    fs::create_directories(library + "/Remote Scripts");
    fs::copy(shipped, installed, fs::copy_options::recursive);
    writeFile(installed + "/VERSION", "0.9.0\n");
    writeFile(library + "/ballast", std::string(160 * 1024, 'b'));
    // The new version is bigger than what is free.
    writeFile(shipped + "/VERSION", "1.0.0\n");
    writeFile(shipped + "/big.bin", std::string(128 * 1024, 'x'));
    bool first = false;
    std::string answer = scriptText(h.installer.install(first));
    c.check(answer.starts_with(texts::kScriptCouldntInstall), "answer: " + answer);
    c.check(answer.find("No space left on device") != std::string::npos, "the reason is missing: " + answer);
    c.check(!first, "the flag is left as it is");
    c.check(!platform::itemExists(installed), "a partial copy was left where the script belongs");
    c.check(stagingLeftovers(library + "/Remote Scripts").empty(), "staging leftovers");

    fs::remove(library + "/ballast");
    bool next = false;
    std::string retried = scriptText(h.installer.install(next));
    c.check(retried == texts::kScriptInstalled, "the retry answered: " + retried);
    c.check(next, "a fresh install sets the flag");
    c.check(snapshot(installed) == snapshot(shipped), "the retried copy is not whole");
    c.check(stagingLeftovers(library + "/Remote Scripts").empty(), "staging leftovers after the retry");
  });
  REPORT_ISOLATED_RUN(run);
  EXPECT_TRUE(listener.take().empty()) << "no copy was replaced";
}

}  // namespace
