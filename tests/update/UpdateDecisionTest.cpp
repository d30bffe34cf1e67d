/*
 * Runs decideAfterCheck over a table and compares the whole returned decision with the expected
 * one. The inputs are the build found, if one was, whether the user asked, whether auto-install is
 * on, the app's own build and the stored offer. No server, rig or queue takes part, so a failing
 * row points at the decision itself.
 */
#include <gtest/gtest.h>

#include "update/UpdateDecision.h"

namespace {

// The own build is a number while found and stored builds are text. Twelve digits do not fit 32
// bits, hence int64_t.
constexpr int64_t kOwn = 202612161342;
const std::string kNewer = "202612241000";

// Both structs are filled by position in the table, so swapping two bool fields in either would
// still compile and quietly change what the rows mean.
struct DecisionCase {
  const char* name;
  CheckFindings in;
  CheckDecision out;
};

TEST(UpdateDecision, EveryRow) {
  using enum LatestBuildChange;
  using enum AfterCheck;
  constexpr auto none = std::nullopt;
  // The last two rows pin the numeric comparison: 999999999999 is below 2026121613421 although it
  // sorts higher as text, and 000000000001 counts as 1, so it beats an own build of 0. In the
  // expected part, the second flag is true exactly in the rows that end in Offer.
  const DecisionCase cases[] = {
      {"no build, interactive", {none, true, false, kOwn, none}, {Keep, false, false, CouldntCheckAlert}},
      {"no build, scheduled", {none, false, false, kOwn, none}, {Keep, false, false, Nothing}},
      {"no build, auto-install", {none, true, true, kOwn, none}, {Keep, false, false, CouldntCheckAlert}},
      {"equal build, interactive", {"202612161342", true, false, kOwn, none}, {Clear, true, false, UpToDateAlert}},
      {"older build, scheduled", {"202612011200", false, false, kOwn, kNewer}, {Clear, true, false, Nothing}},
      {"equal build, auto-install", {"202612161342", false, true, kOwn, none}, {Clear, true, false, Nothing}},
      {"newer, auto-install, scheduled", {kNewer, false, true, kOwn, none}, {SetToFound, true, false, Install}},
      {"newer, auto-install, interactive", {kNewer, true, true, kOwn, kNewer}, {SetToFound, true, false, Install}},
      {"newer, interactive, offered before", {kNewer, true, false, kOwn, kNewer}, {SetToFound, true, true, Offer}},
      {"newer, interactive, never offered", {kNewer, true, false, kOwn, none}, {SetToFound, true, true, Offer}},
      {"newer, scheduled, offered before", {kNewer, false, false, kOwn, kNewer}, {SetToFound, true, false, Nothing}},
      {"newer, scheduled, never offered", {kNewer, false, false, kOwn, none}, {SetToFound, true, true, Offer}},
      {"newer, scheduled, another offered", {kNewer, false, false, kOwn, "202612201000"}, {SetToFound, true, true, Offer}},
      // The stored offer is compared as text, the builds as numbers.
      {"newer, scheduled, same number other text", {kNewer, false, false, kOwn, " 202612241000"},
       {SetToFound, true, true, Offer}},
      {"own build of 13 digits", {"999999999999", true, false, 2026121613421, none},
       {Clear, true, false, UpToDateAlert}},
      {"own build 0 from a short version", {"000000000001", false, false, 0, none},
       {SetToFound, true, true, Offer}},
  };
  for (const auto& c : cases) EXPECT_EQ(decideAfterCheck(c.in), c.out) << c.name;
}

}  // namespace
