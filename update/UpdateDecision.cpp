#include "update/UpdateDecision.h"

#include "update/BuildNumber.h"

CheckDecision decideAfterCheck(const CheckFindings& in) {
  using enum LatestBuildChange;
  if (!in.found) return {Keep, false, false, in.interactive ? AfterCheck::CouldntCheckAlert : AfterCheck::Nothing};
  if (leadingInteger(*in.found) <= in.ownBuild)
    return {Clear, true, false, in.interactive ? AfterCheck::UpToDateAlert : AfterCheck::Nothing};
  if (in.autoInstall) return {SetToFound, true, false, AfterCheck::Install};
  // A build put off with Later is not pressed on the user again by the
  // schedule; the menu item still offers it, and asking by hand shows it.
  if (!in.interactive && in.offered == in.found) return {SetToFound, true, false, AfterCheck::Nothing};
  return {SetToFound, true, true, AfterCheck::Offer};
}
