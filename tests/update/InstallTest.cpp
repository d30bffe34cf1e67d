#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Paths.h"
#include "support/IsolatedRun.h"
#include "support/LocalHttpServer.h"
#include "support/MountNamespace.h"
#include "support/TestSupport.h"
#include "support/Texts.h"
#include "update/SwapScript.h"
#include "update/UpdateRig.h"

using namespace std::chrono_literals;
using namespace update_tests;

namespace {

const std::string kImage = "http://127.0.0.1:9/Vesk-Trundle.tar.gz";
const std::string kByHandTitle = "Install the update by hand";
const std::string kByHandText =
    "The new Vesk Trundle is downloading in your browser. Open it and drag Vesk Trundle into Applications, replacing "
    "this one.";

// A page address that answers nothing, so a check that should not start
// could never reach beyond this machine.
std::map<std::string, std::string> imageEnv() {
  return {{"VESK_UPDATE_DMG", kImage},
          {"VESK_UPDATE_PAGE", testing_support::unreachableUrl("/mac/")},
          {"PATH", "/usr/bin:/bin"}};
}

// Swap scripts started by a test wait for the test process itself to end;
// they are found by the bundle path they were given and stopped here. Only
// the test's own children count: a shell that has just forked to run sleep
// shows the same command line for a moment.
std::vector<int> swapScriptsFor(const std::string& bundlePath) {
  std::vector<int> out;
  for (int pid : update_tests::processesWithArgument(bundlePath)) {
    auto argv = update_tests::commandLine(pid);
    if (argv.size() > 1 && argv[1] == "-c" && update_tests::parentOf(pid) == getpid()) out.push_back(pid);
  }
  return out;
}

struct OutputRow {
  const char* name;
  std::string script;  // bash that writes the installer's output
  bool swaps;
  std::string alertText;  // the alert's informative text when it does not swap
};

using texts::kNotReadyText;
const auto failed = texts::failedText;

// The installer's last line decides; its exit status and standard error do not.
TEST(InstallUpdate, InstallerOutputDecides) {
  const OutputRow rows[] = {
      {"ready", "echo ready", true, ""},
      {"ready with more on its line, blank lines after",
       "echo fetching; echo 'ready at last'; printf '\\n  \\n\\n'", true, ""},
      {"ready but a failing exit status", "echo ready; echo oops >&2; exit 3", true, ""},
      {"ready on an earlier line", "echo ready; echo 'fail disk full'", false, failed("disk full")},
      {"capital R", "echo Ready", false, failed("Ready")},
      {"failed without the space", "echo failed", false, failed("failed")},
      {"fail not newer yet", "echo 'fail not newer yet'", false, kNotReadyText},
      {"bare not newer yet", "echo 'not newer yet'", false, kNotReadyText},
      {"no output", "exit 0", false, failed("")},
      {"not UTF-8", "printf 'ready \\377\\n'", false, failed("")},
      {"only standard error", "echo ready >&2", false, failed("")},
      // More than a pipe holds: read to the end before the wait, or it stalls.
      {"a lot of output", "head -c 3000000 /dev/zero | tr '\\0' 'x'; echo; echo 'fail too chatty'", false,
       failed("too chatty")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    UpdateRig rig(imageEnv());
    rig.installer(row.script);
    ASSERT_TRUE(rig.findBuild("202612241000"));

    rig.updater.installUpdate();
    EXPECT_TRUE(rig.updater.isUpdating());
    EXPECT_EQ(rig.shownMenu().updateTitle, "Updating…");
    EXPECT_FALSE(rig.shownMenu().updateEnabled);
    EXPECT_FALSE(rig.shownMenu().checkEnabled);
    ASSERT_TRUE(pumpUntil([&] { return rig.application.terminations > 0 || !rig.ui.alerts.empty(); }, 20s));
    std::vector<int> swaps;
    if (rig.application.terminations > 0)  // its command line may take a moment to show in /proc
      pumpUntil([&] { return !(swaps = swapScriptsFor(rig.bundle.bundlePath)).empty(); }, 5s);
    update_tests::killAll(swaps);

    EXPECT_EQ(rig.application.terminations, row.swaps ? 1 : 0);
    EXPECT_EQ(swaps.size(), row.swaps ? 1u : 0u);
    if (row.swaps) {
      EXPECT_TRUE(rig.ui.alerts.empty());
      EXPECT_TRUE(rig.updater.isUpdating());  // stays on until the process ends
    } else {
      ASSERT_EQ(rig.ui.alerts.size(), 1u);
      EXPECT_EQ(rig.ui.alerts[0].informativeText, row.alertText);
      EXPECT_FALSE(rig.updater.isUpdating());
      EXPECT_TRUE(rig.shownMenu().checkEnabled);
      EXPECT_EQ(rig.updater.latest(), "202612241000");  // Install Update stays for another try
      EXPECT_EQ(rig.shownMenu().updateTitle, "Install Update (2026.12.24)…");
    }
  }
}

TEST(InstallUpdate, PassesImageBundleAndOwnBuild) {
  UpdateRig rig(imageEnv());
  rig.installer("echo 'fail done'");
  ASSERT_TRUE(rig.findBuild("202612241000"));
  rig.updater.installUpdate();
  ASSERT_TRUE(pumpUntil([&] { return !rig.ui.alerts.empty(); }, 20s));
  EXPECT_EQ(rig.alertTitles(), std::vector<std::string>{texts::kFailedTitle});
  EXPECT_EQ(readFile(rig.runsFile()), "run\n" + kImage + "\n" + rig.bundle.bundlePath + "\n202612161342\n");
}

TEST(InstallUpdate, GuardsShowNothing) {
  UpdateRig rig(imageEnv());
  rig.installer("sleep 0.5; echo 'fail slow'");
  rig.updater.installUpdate();  // no build found yet
  pumpEvents(300ms);
  EXPECT_FALSE(testing_support::exists(rig.runsFile()));
  EXPECT_FALSE(rig.updater.isUpdating());

  ASSERT_TRUE(rig.findBuild("202612241000"));
  rig.updater.installUpdate();
  rig.updater.installUpdate();  // chosen again while the first one runs
  rig.updater.checkForUpdates(true);
  ASSERT_TRUE(pumpUntil([&] { return !rig.ui.alerts.empty(); }, 20s));
  pumpEvents(200ms);
  EXPECT_EQ(readFile(rig.runsFile()).substr(0, 4), "run\n");
  EXPECT_EQ(readFile(rig.runsFile()).find("run\n", 4), std::string::npos);
  EXPECT_EQ(rig.alertTitles(), std::vector<std::string>{texts::kFailedTitle});
}

TEST(InstallUpdate, TranslocatedBundleInstallsByHand) {
  // Writable, as a translocated copy is not; the path alone decides.
  UpdateRig rig(imageEnv(), "private/var/folders/zz/T/AppTranslocation/4C1E-77/d");
  rig.installer("echo ready");
  ASSERT_TRUE(rig.findBuild("202612241000"));
  rig.updater.installUpdate();
  pumpEvents(300ms);
  EXPECT_FALSE(testing_support::exists(rig.runsFile()));
  EXPECT_EQ(rig.workspace.urls, std::vector<std::string>{kImage});
  ASSERT_EQ(rig.ui.alerts.size(), 1u);
  EXPECT_EQ(rig.ui.alerts[0].messageText, kByHandTitle);
  EXPECT_EQ(rig.ui.alerts[0].informativeText, kByHandText);
  EXPECT_FALSE(rig.updater.isUpdating());
  EXPECT_EQ(rig.updater.latest(), "202612241000");

  // And the same again at the next try.
  rig.updater.installUpdate();
  EXPECT_EQ(rig.workspace.urls.size(), 2u);
  EXPECT_EQ(rig.ui.alerts.size(), 2u);
}

TEST(InstallUpdate, FolderAppTranslocationAloneIsNotTranslocated) {
  UpdateRig rig(imageEnv(), "AppTranslocation-notes");
  rig.installer("echo 'fail checked'");
  ASSERT_TRUE(rig.findBuild("202612241000"));
  rig.updater.installUpdate();
  ASSERT_TRUE(pumpUntil([&] { return !rig.ui.alerts.empty(); }, 20s));
  EXPECT_TRUE(testing_support::exists(rig.runsFile()));
}

// Root may write anywhere, so the only way to have a folder it cannot write
// to is a read-only mount, made in a private mount namespace.
TEST(InstallUpdate, ReadOnlyFolderInstallsByHand) {
  UpdateRig rig(imageEnv());
  rig.installer("echo ready");
  ASSERT_TRUE(rig.findBuild("202612241000"));
  std::string folder = platform::parentPath(rig.bundle.bundlePath);
  auto run = testing_support::runIsolated(testing_support::inPrivateMounts, [&](testing_support::Checks& c) {
    if (!testing_support::bindReadOnly(folder)) return c.skip("a read-only bind mount was refused here");
    rig.updater.installUpdate();
    c.check(!rig.updater.isUpdating(), "the update is still under way");
    c.check(rig.workspace.urls == std::vector<std::string>{kImage}, "the image was not opened, once, in the browser");
    c.check(rig.alertTitles() == std::vector<std::string>{kByHandTitle}, "not exactly the by-hand alert was shown");
  });
  REPORT_ISOLATED_RUN(run);
  EXPECT_FALSE(testing_support::exists(rig.runsFile()));
}

TEST(SwapAndRelaunch, StartsTheSwapScriptThenTerminates) {
  UpdateRig rig(std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}, {"VESK_UPDATE_PAGE", "x"}});
  bool scriptUpAtTermination = false;
  struct Recorder final : platform::ApplicationDelegate {
    std::function<void()> onTerminate;
    void applicationDidFinishLaunching() override {}
    void applicationWillTerminate() override { onTerminate(); }
  } recorder;
  // Already started when the app begins to end (its command line may take a
  // moment to show in /proc).
  recorder.onTerminate = [&] {
    scriptUpAtTermination = pumpUntil([&] { return !swapScriptsFor(rig.bundle.bundlePath).empty(); }, 2s);
  };
  rig.application.delegate = &recorder;

  rig.updater.swapAndRelaunch(rig.bundle.bundlePath);
  EXPECT_EQ(rig.application.terminations, 1);
  EXPECT_TRUE(scriptUpAtTermination);
  std::vector<int> scripts;
  pumpUntil([&] { return !(scripts = swapScriptsFor(rig.bundle.bundlePath)).empty(); }, 5s);
  ASSERT_EQ(scripts.size(), 1u);
  auto argv = update_tests::commandLine(scripts[0]);
  auto env = update_tests::environmentValue(scripts[0], "PATH");
  auto page = update_tests::environmentValue(scripts[0], "VESK_UPDATE_PAGE");
  update_tests::killAll(scripts);

  EXPECT_EQ(argv, (std::vector<std::string>{"/bin/sh", "-c", kSwapScript, "sh", std::to_string(getpid()),
                                            rig.bundle.bundlePath}));
  // First a private folder of the swap's own, holding only a link to the
  // bundle's `open`; then the app's own search path.
  ASSERT_TRUE(env);
  auto colon = env->find(':');
  ASSERT_NE(colon, std::string::npos);
  std::string openFolder = env->substr(0, colon);
  EXPECT_EQ(env->substr(colon), ":/usr/bin:/bin");
  EXPECT_EQ(std::filesystem::read_symlink(openFolder + "/open"), rig.bundle.resourcesPath + "/bin/open");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(openFolder), std::filesystem::directory_iterator()), 1);
  std::filesystem::remove_all(openFolder);
  EXPECT_EQ(page, "x");  // otherwise the app's own environment
}

}  // namespace
