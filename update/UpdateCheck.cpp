#include "shell/VeskMac.h"

int64_t VeskMac::myBuild() const { return 0; }
void VeskMac::checkForUpdates(bool) {}
void VeskMac::offerUpdate() {}
