#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace testing_support;
using namespace std::chrono_literals;

// The welcome after a first install comes once the server runs: the user
// who reads "ready" and turns to the phone finds the server already there.
TEST(WelcomeOrder, TheWelcomeComesAfterTheServerStarted) {
  TempDir library;
  HarnessOptions options;
  options.env.set("VESK_USER_LIBRARY", library / "User Library");
  Harness h(options);
  fs::copy(std::string(VESK_SOURCE_DIR) + "/resources/VeskTrundle", h.bundle.resourcesPath + "/VeskTrundle",
           fs::copy_options::recursive);
  // A server that runs until the app lets go of it, in place of node.
  const std::string node = h.bundle.resourcesPath + "/node";
  writeFile(node, "#!/bin/sh\nwhile read -r _; do :; done\n");
  ::chmod(node.c_str(), 0755);

  bool serverRan = false;
  std::string remoteLine;
  h.ui.onAlert = [&](const platform::AlertRequest&) {
    for (pid_t child : testing_support::childrenOf(::getpid()))
      for (const auto& argument : testing_support::commandLine(child)) serverRan = serverRan || argument == node;
    remoteLine = h.titles()[0];
  };
  h.mac->applicationDidFinishLaunching();
  ASSERT_TRUE(pumpUntil([&] { return !h.ui.alerts.empty(); }, 10s));
  EXPECT_EQ(h.ui.alerts[0].messageText, "Vesk Trundle is ready");
  EXPECT_TRUE(serverRan) << "the welcome came before the server started";
  EXPECT_EQ(remoteLine, "Remote is on") << "the menu did not show the server at the welcome";
}
