#include "shell/VeskMac.h"

void VeskMac::startPolling() {}
void VeskMac::pollStatus() {}
void VeskMac::showQR() {}
