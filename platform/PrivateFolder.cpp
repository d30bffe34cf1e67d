/*
 * Creates a uniquely named folder through mkdtemp, which overwrites the template's six X
 * characters in place.
 */
#include "platform/PrivateFolder.h"

#include <stdlib.h>

#include "platform/Paths.h"

namespace platform {

std::optional<std::string> createPrivateFolder(const std::string& parent, const std::string& prefix) {
  std::string path = joinPath(parent, prefix + "XXXXXX");
  if (mkdtemp(path.data()) == nullptr) return std::nullopt;
  return path;
}

}  // namespace platform
