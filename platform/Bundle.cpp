/*
 * Finds a bundle's folders by climbing three levels from its executable, so
 * /Apps/A.app/Contents/MacOS/a gives /Apps/A.app, then takes the identifier and version from
 * Info.plist if it can be read.
 */
#include "platform/Bundle.h"

#include <unistd.h>

#include <climits>

#include "platform/Paths.h"
#include "platform/PropertyList.h"

namespace platform {

Bundle Bundle::forExecutable(const std::string& executablePath) {
  Bundle b;
  b.executablePath = executablePath;
  // <bundle>/Contents/MacOS/<exe>
  b.bundlePath = parentPath(parentPath(parentPath(executablePath)));
  std::string contents = joinPath(b.bundlePath, "Contents");
  b.resourcesPath = joinPath(contents, "Resources");
  b.infoPlistPath = joinPath(contents, "Info.plist");
  if (auto info = PropertyList::readDictionary(b.infoPlistPath)) {
    b.identifier = info->string("CFBundleIdentifier").value_or("");
    b.version = info->string("CFBundleVersion").value_or("");
  }
  return b;
}

Bundle Bundle::main() {
  char buf[PATH_MAX];
  // readlink adds no terminating null, so the string is built from the returned length; a failure
  // gives an empty path.
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  std::string exe = n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  return forExecutable(exe);
}

}  // namespace platform
