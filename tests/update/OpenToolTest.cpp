/*
 * Runs the bundle's own `open` through a shell and checks how it starts an app, or declines to.
 * The fixture lays out a bundle whose program is a shell script that records its surroundings in a
 * file; tests call open(), wait for that file and read it back with started(). The wait is needed
 * because `open` returns without waiting for the program.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <sstream>
#include <string>

#include "platform/ChildProcess.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "update/UpdateSupport.h"

using namespace std::chrono_literals;
using namespace update_tests;

namespace {

// The copy the build put into the bundle, where the swap script finds it.
const std::string kToolFolder = std::string(VESK_APP_BUNDLE) + "/Contents/Resources/bin";

// What the started program saw, written by a stand-in for the app.
struct Started {
  // Stays 0 when nothing was recorded, which tells TearDown there is no process to stop.
  int pid = 0;
  int session = 0;
  std::string cwd, in, out, path, args;
};

class OpenTool : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::makeBundle(dir / "Apps");
    bundle = dir / "Apps/Vesk Trundle.app";
    program("VeskTrundle");
  }

  void TearDown() override {
    if (auto s = started(); s.pid > 0) ::kill(s.pid, SIGKILL);
  }

  // A stand-in app that notes how it was started, then lingers.
  void program(const std::string& name) {
    std::string exe = bundle + "/Contents/MacOS/" + name;
    // The links for input and output are read first, because inside the braces output already goes
    // to the file. Writing to started.tmp and renaming it means that once "started" exists it is
    // complete. The final exec keeps the recorded process id, so killing that id ends the sleep
    // too.
    writeFile(exe, "#!/bin/sh\n"
                   "in=$(readlink /proc/$$/fd/0); out=$(readlink /proc/$$/fd/1)\n"
                   "{ echo $$; cut -d' ' -f6 /proc/$$/stat; pwd; echo \"$in\"; echo \"$out\";\n"
                   "  echo \"$PATH\"; echo \"$#\"; } > '" + (dir / "started.tmp") + "'\n"
                   "mv '" + (dir / "started.tmp") + "' '" + (dir / "started") + "'\n"
                   "exec sleep 30\n");
    chmod(exe.c_str(), 0755);
  }

  Started started() const {
    // Values are split at whitespace in the order the script echoes them, so none may be empty or
    // contain a space, or the later ones would shift.
    std::istringstream in(readFile(dir / "started"));
    Started s;
    in >> s.pid >> s.session >> s.cwd >> s.in >> s.out >> s.path >> s.args;
    return s;
  }

  // Runs `open` the way the swap script does: found first on the search path.
  std::optional<int> open(const std::vector<std::string>& args, const std::string& cwd = "/") {
    // "sh" fills $0, so $1 is the folder and shift leaves just the tool's arguments. With exec the
    // tool replaces the shell, so the status and any kill below concern `open` itself.
    std::string command = "cd \"$1\" && shift && exec open \"$@\"";
    std::vector<std::string> argv{"-c", command, "sh", cwd};
    argv.insert(argv.end(), args.begin(), args.end());
    platform::LaunchOptions options{"/bin/sh", argv, platform::Environment({{"PATH", kToolFolder + ":/usr/bin:/bin"}})};
    options.standardOutput = platform::Stream::Null;
    options.standardError = platform::Stream::Null;
    auto p = platform::ChildProcess::create(options);
    if (!p->launch()) return std::nullopt;
    // It returns at once, long before the program it started ends.
    if (!p->waitUntilExit(3s)) {
      p->kill();
      p->waitUntilExit();
      return std::nullopt;
    }
    int status = *p->exitStatus();
    // No value means it did not start or ran past the limit; -1 means a signal ended it. Neither
    // can pass for a real exit status.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  TempDir dir;
  std::string bundle;
};

TEST_F(OpenTool, StartsTheBundlesProgramDetached) {
  EXPECT_EQ(open({bundle}), 0);
  ASSERT_TRUE(testing_support::pumpUntil([&] { return testing_support::exists(dir / "started"); }, 5s));
  Started s = started();
  EXPECT_EQ(s.session, s.pid);  // a session of its own
  EXPECT_EQ(s.cwd, "/");
  EXPECT_EQ(s.in, "/dev/null");
  EXPECT_EQ(s.out, "/dev/null");
  EXPECT_EQ(s.path, "/usr/bin:/bin");  // our folder taken off again
  EXPECT_EQ(s.args, "0");
}

TEST_F(OpenTool, RelativeBundlePath) {
  EXPECT_EQ(open({"Vesk Trundle.app"}, dir / "Apps"), 0);
  EXPECT_TRUE(testing_support::pumpUntil([&] { return testing_support::exists(dir / "started"); }, 5s));
}

TEST_F(OpenTool, ProgramNamedInInfoPlist) {
  // The dictionary is read and changed rather than written anew, so its other keys stay as they
  // were.
  platform::PropertyList info = *platform::PropertyList::readDictionary(bundle + "/Contents/Info.plist");
  info.setString("CFBundleExecutable", "Other Name");
  info.writeAtomically(bundle + "/Contents/Info.plist");
  program("Other Name");
  EXPECT_EQ(open({bundle}), 0);
  EXPECT_TRUE(testing_support::pumpUntil([&] { return testing_support::exists(dir / "started"); }, 5s));
}

TEST_F(OpenTool, RefusesWhatItCannotStart) {
  struct Case {
    const char* name;
    std::function<void()> spoil;
    std::vector<std::string> args;
    int status;
  };
  // A wrong number of arguments gives 2; a bundle that cannot be started gives 1.
  const Case cases[] = {
      {"no argument", [] {}, {}, 2},
      {"two arguments", [] {}, {"a", "b"}, 2},
      {"no such bundle", [] {}, {"/nonexistent/X.app"}, 1},
      {"no Info.plist", [&] { std::remove((bundle + "/Contents/Info.plist").c_str()); }, {bundle}, 1},
      {"no CFBundleExecutable",
       [&] {
         writeFile(bundle + "/Contents/Info.plist",
                   "<plist><dict><key>CFBundleName</key><string>x</string></dict></plist>");
       },
       {bundle}, 1},
      {"a path for a name",
       [&] {
         writeFile(bundle + "/Contents/Info.plist",
                   "<plist><dict><key>CFBundleExecutable</key><string>../../x</string></dict></plist>");
       },
       {bundle}, 1},
      {"program not executable", [&] { chmod((bundle + "/Contents/MacOS/VeskTrundle").c_str(), 0644); }, {bundle}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Lays the bundle out again, since the row before may have spoiled its Info.plist or the
    // program's mode.
    SetUp();
    c.spoil();
    EXPECT_EQ(open(c.args), c.status);
  }
  // A program started by mistake would write its file only after `open` had returned, so give it a
  // moment. One look covers all the rows, as nothing here removes the file.
  testing_support::pumpEvents(200ms);
  EXPECT_FALSE(testing_support::exists(dir / "started"));
}

}  // namespace
