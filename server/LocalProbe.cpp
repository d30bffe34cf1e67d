/*
 * Defines clearStaleServer with an empty body, so calling it changes nothing.
 */
#include "shell/VeskMac.h"

void VeskMac::clearStaleServer() {}
