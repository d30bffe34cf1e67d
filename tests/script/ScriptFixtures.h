#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shell/VeskMac.h"
#include "support/TestSupport.h"

// Lets a test hold the lock that keeps installs apart, as another run would.
struct ScriptFoldersAccess {
  static std::mutex& lock(VeskMac& mac) { return mac.script().folders_; }
};

namespace script_fixtures {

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

// Puts a copy of the script shipped in the source tree into the harness's
// bundle, with `version` as its VERSION text; answers the shipped folder.
std::string shipScript(const testing_support::Harness& h, const std::string& version = "1.0.0\n");

// Where the default User Library (no Live preferences) puts the script.
std::string defaultLibrary(const testing_support::Harness& h);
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

// A harness with the script shipped, a listener for the reload message on
// the port its settings name, and the default User Library (no Live
// preferences in the temporary home).
class ShippedScriptTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(listener.failure(), "");
    shipped = shipScript(h);
    library = defaultLibrary(h);
    installed = installedPath(library);
  }
  ReloadListener listener;
  testing_support::Harness h{{.settings = [port = listener.port()](Settings& s) { s.reloadPort = port; }}};
  std::string shipped, library, installed;
};

}  // namespace script_fixtures
