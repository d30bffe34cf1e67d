#pragma once

namespace platform {

// This process's id.
int ownProcessId();

}  // namespace platform
