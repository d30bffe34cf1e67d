#include "shell/VeskMac.h"

void VeskMac::ejectInstaller() {}
