#pragma once
#include <cstdint>

// One connection attempt to `port` on 127.0.0.1, giving up on
// sends and receives after a second. Answers the connected descriptor, which
// the caller closes, or -1 whatever the reason.
int connectLocal(uint16_t port);
