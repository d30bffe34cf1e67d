#pragma once
#include <string>

namespace testing_support {

// Replaces a copy of the built bundle's Resources/node with a small script
// that runs the built bundle's own runtime. Copies that are packed into
// images or moved onto small mounts then weigh kilobytes instead of the
// runtime's 150 MB, and their server still runs on the same Node.
void shareBuiltRuntime(const std::string& bundleCopy);

}  // namespace testing_support
