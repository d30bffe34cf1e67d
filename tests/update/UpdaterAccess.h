#pragma once
#include <optional>
#include <string>

#include "update/Updater.h"

// Puts an updater where an earlier check or a running install would have
// left it, without a page or an installer to get it there.
struct UpdaterAccess {
  static void setLatest(Updater& updater, std::optional<std::string> build) {
    updater.latestBuild_ = std::move(build);
  }
  static void setUpdating(Updater& updater, bool on) { updater.updating_ = on; }
};
