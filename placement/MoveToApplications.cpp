#include "shell/VeskMac.h"

bool VeskMac::offerMoveToApplications() { return false; }
