#include "platform/Paths.h"
#include "shell/VeskMac.h"

std::string VeskMac::userLibrary() const { return platform::joinPath(home(), "Music/Ableton/User Library"); }
