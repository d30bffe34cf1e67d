#pragma once
#include <optional>

#include "platform/FileHandle.h"

namespace platform {

// A pipe whose two ends are close-on-exec from the moment they exist, so no
// child started by any thread of the app inherits either end unless it is
// handed over on purpose (as a child's standard input, say).
struct Pipe {
  FileHandle readEnd;
  FileHandle writeEnd;
};

// None when the system has no descriptors to spare.
std::optional<Pipe> makePipe();

}  // namespace platform
