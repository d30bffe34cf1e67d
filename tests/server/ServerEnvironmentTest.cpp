/*
 * Checks what the app's environment loses and gains on its way to the server. One test puts single
 * names to keptFromServer; the other runs a whole environment through serverEnvironment and
 * compares the complete list of entries, so a variable too many fails it as surely as a missing
 * one.
 */
#include <gtest/gtest.h>

#include "server/ServerEnvironment.h"

namespace {

TEST(ServerEnvironment, KeepsFromTheServerWhatCouldLoadOrExposeCodeOrChangeTrust) {
  const struct {
    const char* name;
    // True means withheld from the server, not passed on. The bare NODE_ is withheld while NODEJS
    // is not, so the underscore belongs to the match, and node_options shows that case counts.
    bool kept;
  } cases[] = {
      {"NODE_OPTIONS", true},
      {"NODE_PATH", true},
      {"NODE_REPL_EXTERNAL_MODULE", true},
      {"NODE_EXTRA_CA_CERTS", true},
      {"NODE_PRESERVE_SYMLINKS", true},
      {"NODE_V8_COVERAGE", true},
      {"NODE_DEBUG", true},
      {"NODE_COMPILE_CACHE", true},
      {"NODE_ICU_DATA", true},
      {"NODE_CHANNEL_FD", true},
      {"NODE_TLS_REJECT_UNAUTHORIZED", true},
      {"NODE_USE_ENV_PROXY", true},
      {"NODE_", true},
      {"OPENSSL_CONF", true},
      {"OPENSSL_MODULES", true},
      {"SSL_CERT_FILE", true},
      {"SSL_CERT_DIR", true},
      {"DYLD_INSERT_LIBRARIES", true},
      {"DYLD_LIBRARY_PATH", true},
      {"LD_PRELOAD", true},
      {"LD_LIBRARY_PATH", true},
      {"LD_AUDIT", true},
      // What the server and the programs it starts need, and look-alikes.
      {"HOME", false},
      {"PATH", false},
      {"TMPDIR", false},
      {"VESK_PORT", false},
      {"node_options", false},
      {"MY_NODE_OPTIONS", false},
      {"NODEJS", false},
      {"LD_BIND_NOW", false},
      {"SSL_CERT", false},
  };
  for (const auto& c : cases) EXPECT_EQ(keptFromServer(c.name), c.kept) << c.name;
}

TEST(ServerEnvironment, IsTheAppsOwnLessThoseWithTheContractsVariablesSet) {
  const platform::Environment app({{"HOME", "/Users/me"},
                                   {"PATH", "/usr/bin"},
                                   {"VESK_PORT", "9000"},
                                   {"NODE_OPTIONS", "--inspect=0.0.0.0:9229"},
                                   {"NODE_PATH", "/tmp/evil"},
                                   {"DYLD_INSERT_LIBRARIES", "/tmp/evil.dylib"},
                                   {"VESK_PARENT_PIPE", "0"},
                                   {"EMPTY", ""}});
  // The app's VESK_PORT of 9000 gives way to the 8123 passed in, and VESK_PARENT_PIPE goes from 0
  // to 1. Vectors compare in order, so the entries must come sorted by name.
  const std::vector<std::string> expected = {"EMPTY=", "HOME=/Users/me", "PATH=/usr/bin", "VESK_NO_BROWSER=1",
                                             "VESK_PARENT_PIPE=1", "VESK_PORT=8123"};
  EXPECT_EQ(serverEnvironment(app, 8123).entries(), expected);
}

}  // namespace
