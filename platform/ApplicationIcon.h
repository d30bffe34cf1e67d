#pragma once
#include "platform/Image.h"

namespace platform {

// The application's own icon, which its alerts and windows show, as the
// platform shows a bundle's icon; drawn at whatever size each needs.
void setApplicationIcon(const Image& image);

}  // namespace platform
