#include "server/ServerEnvironment.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "server/ServerContract.h"

namespace {
// Whole families: every NODE_ variable is Node's own configuration (options,
// module paths, preloads, the REPL's module, certificates, coverage, compile
// cache, IPC channels), and the server needs none of it; OPENSSL_ ones load
// configuration and provider modules; DYLD_ ones insert libraries on macOS.
constexpr std::array<std::string_view, 3> kPrefixes = {"NODE_", "OPENSSL_", "DYLD_"};
// The dynamic linker's preloads elsewhere, and OpenSSL's trusted certificates.
constexpr std::array<std::string_view, 5> kNames = {"LD_PRELOAD", "LD_LIBRARY_PATH", "LD_AUDIT", "SSL_CERT_FILE",
                                                    "SSL_CERT_DIR"};
}  // namespace

bool keptFromServer(const std::string& name) {
  const std::string_view n(name);
  return std::any_of(kPrefixes.begin(), kPrefixes.end(), [&](std::string_view p) { return n.starts_with(p); }) ||
         std::find(kNames.begin(), kNames.end(), n) != kNames.end();
}

platform::Environment serverEnvironment(const platform::Environment& app, uint16_t port) {
  platform::Environment env = app;
  for (const std::string& entry : app.entries()) {
    const std::string name = entry.substr(0, entry.find('='));
    if (keptFromServer(name)) env.unset(name);
  }
  env.set(kParentPipeVariable, "1");
  env.set(kNoBrowserVariable, "1");
  env.set(kPortVariable, std::to_string(port));
  return env;
}
