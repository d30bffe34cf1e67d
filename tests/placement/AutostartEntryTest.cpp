#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "placement/AutostartEntry.h"
#include "platform/ChildProcess.h"
#include "platform/FileOps.h"
#include "platform/Paths.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;
using namespace testing_support;

namespace {

const char* kValidate = "/usr/bin/desktop-file-validate";
const char* kGio = "/usr/bin/gio";

struct ToolRun {
  int status = -1;
  std::string output;
};

// Runs a tool to its end (bounded), with its two outputs as one.
ToolRun runTool(const std::string& exe, std::vector<std::string> args) {
  args.insert(args.begin(), {"-c", "exec \"$0\" \"$@\" 2>&1", exe});
  platform::LaunchOptions options{"/bin/sh", args, platform::Environment::current()};
  options.standardOutput = platform::Stream::Pipe;
  auto child = platform::ChildProcess::create(options);
  if (!child->launch()) return {};
  ToolRun run;
  run.output = child->readAllStandardOutput();
  if (!child->waitUntilExit(20s)) {
    child->kill();
    child->waitUntilExit();
    return run;
  }
  run.status = *child->exitStatus();
  return run;
}

// desktop-file-validate's verdict: empty when the entry is accepted.
std::string validationErrors(const std::string& entry) {
  ToolRun run = runTool(kValidate, {entry});
  return run.status == 0 ? std::string() : "status " + std::to_string(run.status) + ": " + run.output;
}

// A program at `path` that records the path it was started as.
void writeRecorder(const std::string& path, const std::string& marker) {
  std::filesystem::create_directories(platform::parentPath(path));
  writeFile(path, "#!/bin/sh\nprintf '%s' \"$0\" > '" + marker + "'\n");
  ::chmod(path.c_str(), 0755);
}

// Starts the entry the way a desktop session does (GLib's launcher, as GNOME
// and others use at login) and answers the path the program was started as.
std::string launchedAs(const std::string& entry, const std::string& marker) {
  std::remove(marker.c_str());
  ToolRun run = runTool(kGio, {"launch", entry});
  if (run.status != 0) return "<gio launch failed: " + run.output + ">";
  pumpUntil([&] { return exists(marker) && !readFile(marker).empty(); }, 5s);
  return exists(marker) ? readFile(marker) : "<never started>";
}

#define SKIP_WITHOUT_DESKTOP_TOOLS()                                                                  \
  if (access(kValidate, X_OK) != 0 || access(kGio, X_OK) != 0)                                         \
  GTEST_SKIP() << kValidate << " (desktop-file-utils) and " << kGio << " (libglib2.0-bin) are needed; " \
               << "scripts/setup-machine installs them"

ino_t inodeOf(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st.st_ino;
}

}  // namespace

// Paths that break a naive Exec line: each entry passes the validator and,
// started by a real launcher, runs exactly that program. GLib looks the
// program up before it undoes "%%", so it refuses a path holding "%"; the
// doubled form is still the one the format asks for, and the validator's
// verdict is all that is checked there.
TEST(AutostartEntry, ExecRunsExactlyTheExecutable) {
  SKIP_WITHOUT_DESKTOP_TOOLS();
  TempDir dir;
  struct Row {
    std::string folder;
    bool glibRuns;
  } rows[] = {
      {"Vesk Trundle.app", true},      {"dollar $HOME", true}, {"quote \"a\" 'b'", true},
      {"back\\slash \\n", true},       {"tick `id`", true},    {"semi;amp&pipe|<>~#*?()", true},
      {"tab\there, été", true},        {"100% sure %f", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.folder);
    const std::string exe = dir / (row.folder + "/Contents/MacOS/VeskTrundle");
    const std::string marker = dir / "started-as";
    writeRecorder(exe, marker);
    const std::string entry = dir / "entry.desktop";
    writeFile(entry, autostartEntryText("Vesk Trundle", exe));
    EXPECT_EQ(validationErrors(entry), "");
    if (row.glibRuns) {
      EXPECT_EQ(launchedAs(entry, marker), exe);
    }
  }
}

TEST(AutostartEntry, PathFollowsXdgConfigHome) {
  struct Row {
    std::string xdg;
    std::string expected;
  } rows[] = {
      {"", "/home/u/.config/autostart/app.x.desktop"},
      {"/cfg", "/cfg/autostart/app.x.desktop"},
      {"/cfg/", "/cfg/autostart/app.x.desktop"},
      {"relative/cfg", "/home/u/.config/autostart/app.x.desktop"},
  };
  for (const auto& row : rows) EXPECT_EQ(autostartEntryPath("/home/u", row.xdg, "app.x"), row.expected) << row.xdg;
}

namespace {

class Autostart : public ::testing::Test {
 protected:
  Autostart() : h(HarnessOptions{.env = platform::Environment({{"XDG_CONFIG_HOME", config}})}) {}
  void SetUp() override { h.mac->buildMenu(); }

  std::string entry() const { return config + "/autostart/" + h.bundle.identifier + ".desktop"; }
  std::string expected() const { return autostartEntryText("Vesk Trundle", h.bundle.executablePath); }
  bool agentThere() const { return exists(h.mac->loginPlist()); }

  TempDir configDir;
  const std::string config = configDir / "config";
  Harness h;
};

}  // namespace

// Checking the item leaves an entry beside the agent that a desktop accepts
// and that starts this executable; unchecking removes both.
TEST_F(Autostart, FollowsTheToggle) {
  SKIP_WITHOUT_DESKTOP_TOOLS();
  const std::string marker = configDir / "started-as";
  writeRecorder(h.bundle.executablePath, marker);

  h.mac->toggleLogin();
  ASSERT_TRUE(agentThere());
  ASSERT_TRUE(exists(entry()));
  EXPECT_EQ(validationErrors(entry()), "");
  EXPECT_EQ(launchedAs(entry(), marker), h.bundle.executablePath);

  h.mac->toggleLogin();
  EXPECT_FALSE(agentThere());
  EXPECT_FALSE(exists(entry()));
  EXPECT_FALSE(h.ui.entry(MenuRow::Login).isChecked());
}

// No agent could be written (a file sits where LaunchAgents should be): no
// entry either, or the app would open at login with the item unchecked.
TEST_F(Autostart, NoEntryWithoutAnAgent) {
  writeFile(h.home + "/Library/LaunchAgents", "a file where the folder should be");
  h.mac->toggleLogin();
  EXPECT_FALSE(agentThere());
  EXPECT_FALSE(exists(entry()));
}

// At start-up the entry is brought in step with the agent: rewritten whole
// when it is stale, missing or a link (the link's target is left alone),
// left as it is when right, and removed when the agent is gone.
TEST_F(Autostart, StartUpKeepsItInStepWithTheAgent) {
  const std::string elsewhere = configDir / "elsewhere.desktop";
  const std::string stale = autostartEntryText("Vesk Trundle", "/Volumes/Vesk Trundle/Vesk Trundle.app/Contents/MacOS/VeskTrundle");
  struct Row {
    std::string name;
    bool agent;
    std::function<void()> prepare;
    std::string expected;  // empty: no entry
  } rows[] = {
      {"agent, no entry", true, [&] {}, expected()},
      {"agent, stale entry", true, [&] { writeFile(entry(), stale); }, expected()},
      {"agent, entry is not ours", true, [&] { writeFile(entry(), std::string(100000, 'x')); }, expected()},
      {"agent, entry is a link", true,
       [&] {
         writeFile(elsewhere, stale);
         std::filesystem::create_symlink(elsewhere, entry());
       },
       expected()},
      {"no agent, stale entry", false, [&] { writeFile(entry(), stale); }, ""},
      {"no agent, no entry", false, [&] {}, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    platform::removeItem(h.mac->loginPlist());
    platform::removeItem(entry());
    platform::removeItem(elsewhere);
    std::filesystem::create_directories(config + "/autostart");
    if (row.agent) h.mac->toggleLogin();
    platform::removeItem(entry());
    row.prepare();

    h.mac->repointLogin();
    if (row.expected.empty()) {
      EXPECT_FALSE(platform::itemExists(entry()));
    } else {
      EXPECT_EQ(platform::itemType(entry()), platform::ItemType::File);
      EXPECT_EQ(readFile(entry()), row.expected);
    }
    if (exists(elsewhere)) {
      EXPECT_EQ(readFile(elsewhere), stale) << "written through the link";
    }
  }

  // Already right: not written again.
  h.mac->toggleLogin();
  ASSERT_TRUE(agentThere());
  ino_t before = inodeOf(entry());
  h.mac->repointLogin();
  EXPECT_EQ(inodeOf(entry()), before);
  EXPECT_EQ(readFile(entry()), expected());
}
