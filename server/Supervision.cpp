#include "shell/VeskMac.h"

void VeskMac::startServer() {}
void VeskMac::stopServer() {}
void VeskMac::toggleRemote() {}
void VeskMac::onServerExit(const std::shared_ptr<platform::ChildProcess>&) {}
