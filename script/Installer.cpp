#include "shell/VeskMac.h"

std::string VeskMac::installScript(bool&) { return ""; }
void VeskMac::reinstallScript() {}
void VeskMac::welcome() {}
