/*
 * Swaps the copied runtime for an executable script whose exec keeps the script's pid and whose
 * quoted $@ passes every argument on unsplit.
 */
#include "support/BuiltBundle.h"

#include <filesystem>

#include "platform/Paths.h"
#include "support/TestSupport.h"

namespace testing_support {

void shareBuiltRuntime(const std::string& bundleCopy) {
  const std::string node = platform::joinPath(bundleCopy, "Contents/Resources/node");
  std::filesystem::remove(node);
  writeFile(node, "#!/bin/sh\nexec '" + std::string(VESK_APP_BUNDLE) + "/Contents/Resources/node' \"$@\"\n");
  std::filesystem::permissions(node, std::filesystem::perms(0755));
}

}  // namespace testing_support
