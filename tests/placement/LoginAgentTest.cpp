#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <signal.h>
#include <sys/wait.h>

#include <cstdlib>
#include <thread>

#include "platform/ChildProcess.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "support/AppProcess.h"
#include "support/HostilePlists.h"
#include "support/TestSupport.h"

using namespace std::chrono_literals;
using namespace testing_support;

namespace {

const char* kPython = "/usr/bin/python3";

// The agent as an independent reader sees it: Python's plistlib, held to the
// XML form, dumped as JSON with sorted keys.
std::string readByPython(const std::string& path) {
  platform::LaunchOptions options;
  options.executable = kPython;
  options.arguments = {"-c",
                    "import json, plistlib, sys\n"
                    "data = open(sys.argv[1], 'rb').read()\n"
                    "print(json.dumps(plistlib.loads(data, fmt=plistlib.FMT_XML), sort_keys=True))\n",
                    path};
  options.standardOutput = platform::Stream::Pipe;
  options.standardError = platform::Stream::Null;
  auto child = platform::ChildProcess::create(options);
  if (!child->launch()) return "<python did not start>";
  std::string out = child->readAllStandardOutput();
  if (!child->waitUntilExit(10s)) child->kill();
  return out;
}

std::string threeKeys(const std::string& label, const std::string& executable) {
  return "{\"Label\": \"" + label + "\", \"ProgramArguments\": [\"" + executable + "\"], \"RunAtLoad\": true}\n";
}

std::string xmlWith(const std::function<void(platform::PropertyList&)>& fill) {
  platform::PropertyList p;
  fill(p);
  return p.toXml();
}

std::string binaryFrom(const std::string& xml) {
  plist_t root = nullptr;
  plist_from_xml(xml.data(), static_cast<uint32_t>(xml.size()), &root);
  char* bin = nullptr;
  uint32_t length = 0;
  plist_to_bin(root, &bin, &length);
  std::string out(bin, length);
  plist_to_bin_free(bin);
  plist_free(root);
  return out;
}

ino_t inodeOf(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st.st_ino;
}

class LoginAgent : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kPython, X_OK) != 0) GTEST_SKIP() << kPython << " is needed to read the agent independently";
    h.mac->buildMenu();
  }
  std::string agent() const { return h.mac->loginPlist(); }
  std::string expected() const { return threeKeys(h.bundle.identifier, h.bundle.executablePath); }
  bool checked() const { return h.ui.entry(MenuRow::Login).isChecked(); }

  Harness h;
};

}  // namespace

TEST_F(LoginAgent, LivesInLaunchAgentsNamedByTheIdentifier) {
  EXPECT_EQ(agent(), h.home + "/Library/LaunchAgents/" + h.bundle.identifier + ".plist");
}

// Choosing the item makes the LaunchAgents folder and an XML agent of exactly
// the three keys; choosing it again removes the agent. The check mark follows.
TEST_F(LoginAgent, ToggleCreatesThenRemovesTheAgent) {
  ASSERT_FALSE(exists(h.home + "/Library"));
  EXPECT_FALSE(checked());

  h.mac->toggleLogin();
  ASSERT_TRUE(exists(agent()));
  EXPECT_TRUE(checked());
  EXPECT_EQ(readFile(agent()).rfind("<?xml", 0), 0u);
  EXPECT_EQ(readByPython(agent()), expected());

  h.mac->toggleLogin();
  EXPECT_FALSE(exists(agent()));
  EXPECT_FALSE(checked());
}

// The mark shows what is on disk, not what was meant: an agent that could not
// be written leaves it off, one made by someone else turns it on.
TEST_F(LoginAgent, CheckMarkFollowsTheFile) {
  writeFile(h.home + "/Library/LaunchAgents", "a file where the folder should be");
  h.mac->toggleLogin();
  EXPECT_FALSE(exists(agent()));
  EXPECT_FALSE(checked());

  std::remove((h.home + "/Library/LaunchAgents").c_str());
  writeFile(agent(), "");
  h.mac->refreshMenu();
  EXPECT_TRUE(checked());
}

// At start-up the agent follows the executable: rewritten whole when it
// names another path or cannot be read as a dictionary, left exactly as it
// is (extra keys and binary form included) when it names this executable.
TEST_F(LoginAgent, RepointRewritesOnlyWhatDoesNotNameThisExecutable) {
  const std::string exe = h.bundle.executablePath;
  struct Row {
    std::string name;
    std::string content;
    bool rewritten;
  } rows[] = {
      {"moved", xmlWith([](auto& p) {
         p.setString("Label", "old.label");
         p.setStringArray("ProgramArguments", {"/Volumes/Vesk Trundle/Vesk Trundle.app/Contents/MacOS/VeskTrundle"});
       }),
       true},
      {"no ProgramArguments", xmlWith([](auto& p) { p.setBool("RunAtLoad", true); }), true},
      {"empty ProgramArguments", xmlWith([](auto& p) { p.setStringArray("ProgramArguments", {}); }), true},
      {"path only later in the array",
       xmlWith([&](auto& p) { p.setStringArray("ProgramArguments", {"/bin/sh", exe}); }), true},
      {"empty file", "", true},
      {"not a property list", "hello\n", true},
      {"root is an array", "<?xml version=\"1.0\"?><plist version=\"1.0\"><array><string>" + exe +
                               "</string></array></plist>",
       true},
      {"this executable, extra keys", xmlWith([&](auto& p) {
         p.setString("Label", "kept.label");
         p.setStringArray("ProgramArguments", {exe, "--flag"});
         p.setBool("KeepAlive", true);
       }),
       false},
      {"this executable, binary form", binaryFrom(xmlWith([&](auto& p) {
         p.setStringArray("ProgramArguments", {exe});
         p.setString("Comment", "kept");
       })),
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    writeFile(agent(), row.content);
    ino_t before = inodeOf(agent());
    h.mac->repointLogin();
    if (row.rewritten) {
      EXPECT_EQ(readByPython(agent()), expected());
    } else {
      EXPECT_EQ(readFile(agent()), row.content);
      EXPECT_EQ(inodeOf(agent()), before);
    }
  }
}

// With the setting off, start-up neither reads nor writes anything in the
// LaunchAgents folder, and does not make it either.
TEST_F(LoginAgent, RepointTouchesNothingWhenOff) {
  h.mac->repointLogin();
  EXPECT_FALSE(exists(h.home + "/Library"));

  const std::string folder = h.home + "/Library/LaunchAgents";
  writeFile(folder + "/com.example.other.plist", "<plist/>");
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, folder.c_str(), IN_ALL_EVENTS), 0);
  char events[4096];

  h.mac->repointLogin();
  EXPECT_LT(read(watch, events, sizeof events), 0) << "something in LaunchAgents was touched";

  // The watch does see the agent being written.
  h.mac->toggleLogin();
  EXPECT_GT(read(watch, events, sizeof events), 0);
  close(watch);
}

// The agent is read at every start: a file made to crash or exhaust the
// reader must not keep the built app from starting. It reads as unreadable,
// so it counts as on and is made whole again with this executable.
TEST(LoginAgentAtStartUp, AHostileAgentIsRewrittenAndTheAppRuns) {
  const std::string exe = std::string(VESK_APP_BUNDLE) + "/Contents/MacOS/VeskTrundle";
  for (const auto& row : hostilePlists("ProgramArguments", Value::ArrayOfStrings)) {
    SCOPED_TRACE(row.name);
    TempDir home;
    const std::string agent = home / ("Library/LaunchAgents/" VESK_BUNDLE_ID ".plist");
    writeFile(agent, row.content);
    AppProcess app(home.path());
    auto rewritten = [&] {
      auto read = platform::PropertyList::readDictionary(agent);
      return read && read->firstArrayString("ProgramArguments") == exe && read->string("Label") == VESK_BUNDLE_ID;
    };
    auto end = std::chrono::steady_clock::now() + 10s;
    while (!rewritten() && app.running() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(rewritten());
    ASSERT_TRUE(app.running()) << "the app ended with wait status " << app.waitExit(0ms).value_or(-1);
    kill(app.pid(), SIGTERM);
    auto status = app.waitExit(10s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  }
}
