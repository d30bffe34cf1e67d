#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "menu/MenuState.h"
#include "script/ScriptInstaller.h"
#include "support/TestSupport.h"

namespace script_fixtures {

// A script installer of its own on fakes, built the way the controller
// builds it, with the script line a menu refreshed on its word would show.
struct InstallerRig : testing_support::FakePlatform {
  explicit InstallerRig(testing_support::HarnessOptions options = {})
      : FakePlatform(std::move(options)), installer(services, settings) {
    installer.onChange([this] { shownLine = scriptText(installer.status()); });
  }
  ScriptInstaller installer;
  // Empty until the installer tells of a change.
  std::string shownLine;
};

// Receives what is sent to a free UDP port on 127.0.0.1, standing in for the
// port where a running script listens for the reload message.
class ReloadListener {
 public:
  ReloadListener();
  ~ReloadListener();
  ReloadListener(const ReloadListener&) = delete;
  ReloadListener& operator=(const ReloadListener&) = delete;
  // Empty when listening, else why not.
  const std::string& failure() const { return failure_; }
  uint16_t port() const { return port_; }
  // Every datagram that arrives until none has come for `quiet`.
  std::vector<std::string> take(std::chrono::milliseconds quiet = std::chrono::milliseconds(150));

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::string failure_;
};

// The reload message spelled out byte by byte.
std::string expectedReloadMessage();

// Puts a copy of the script shipped in the source tree into the rig's
// bundle, with `version` as its VERSION text; answers the shipped folder.
std::string shipScript(const testing_support::FakePlatform& h, const std::string& version = "1.0.0\n");

// Where the default User Library (no Live preferences) puts the script.
std::string defaultLibrary(const testing_support::FakePlatform& h);
std::string installedPath(const std::string& library);

// Everything in a folder, by path below it: the kind of each item, its mode,
// a file's bytes or a link's target. Two equal snapshots are equal trees.
std::map<std::string, std::string> snapshot(const std::string& folder);

// Entries of a folder whose names show a copy in progress or left over.
std::vector<std::string> stagingLeftovers(const std::string& folder);

// Sets an item's own modification date (a link's, not its target's).
void setModificationTime(const std::string& path, long long seconds, long nanoseconds = 0);

// The names in a folder in the order readdir reports them.
std::vector<std::string> readdirOrder(const std::string& folder);

// An installer rig with the script shipped, a listener for the reload
// message on the port its settings name, and the default User Library (no
// Live preferences in the temporary home).
class ShippedScriptTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(listener.failure(), "");
    shipped = shipScript(h);
    library = defaultLibrary(h);
    installed = installedPath(library);
  }
  ReloadListener listener;
  InstallerRig h{{.settings = [port = listener.port()](Settings& s) { s.reloadPort = port; }}};
  std::string shipped, library, installed;
};

}  // namespace script_fixtures
