#pragma once
#include <cstdint>
#include <optional>
#include <string>

// What an update check knows once its page has been read.
struct CheckFindings {
  std::optional<std::string> found;  // the page's build text, none when no build was found
  bool interactive = false;          // the user asked for this check
  bool autoInstall = false;          // VESK_UPDATE_AUTOINSTALL is present
  int64_t ownBuild = 0;
  std::optional<std::string> offered;  // the user default VeskUpdateOffered
};

enum class LatestBuildChange { Keep, Clear, SetToFound };

enum class AfterCheck { Nothing, CouldntCheckAlert, UpToDateAlert, Install, Offer };

// The steps that follow a check, to be taken in this order: change
// latestBuild, refresh the menu, store the found build as offered, then the
// final step.
struct CheckDecision {
  LatestBuildChange latestBuild = LatestBuildChange::Keep;
  bool refreshMenu = false;
  bool rememberOffer = false;
  AfterCheck then = AfterCheck::Nothing;

  bool operator==(const CheckDecision&) const = default;
};

CheckDecision decideAfterCheck(const CheckFindings& in);
