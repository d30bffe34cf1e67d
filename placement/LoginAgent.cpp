#include <sys/stat.h>

#include "platform/Paths.h"
#include "shell/VeskMac.h"

std::string VeskMac::loginPlist() const {
  return platform::joinPath(home(), "Library/LaunchAgents/" + bundle().identifier + ".plist");
}

bool VeskMac::loginEnabled() const {
  struct stat st;
  return lstat(loginPlist().c_str(), &st) == 0;
}

void VeskMac::toggleLogin() {}
void VeskMac::repointLogin() {}
