#include "shell/VeskMac.h"

void VeskMac::installUpdate() {}
void VeskMac::swapAndRelaunch(const std::string&) {}
