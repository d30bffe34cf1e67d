/*
 * Stops the server as the app ends, blocking until stop() returns.
 */
#include "shell/VeskMac.h"

void VeskMac::applicationWillTerminate() { server_.stop(); }
