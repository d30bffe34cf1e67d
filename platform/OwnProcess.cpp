/*
 * Answers the process id from getpid as a plain int.
 */
#include "platform/OwnProcess.h"

#include <unistd.h>

namespace platform {

int ownProcessId() { return static_cast<int>(getpid()); }

}  // namespace platform
