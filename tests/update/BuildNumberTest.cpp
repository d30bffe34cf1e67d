#include <gtest/gtest.h>

#include "support/TestSupport.h"
#include "update/BuildNumber.h"
#include "update/UpdateRig.h"

namespace {

struct VersionCase {
  const char* version;
  int64_t build;
};

TEST(BuildNumber, OwnBuildFromTheBundleVersion) {
  const VersionCase cases[] = {
      {"20261216-1342", 202612161342},         // 8 digits, hyphen, 4 digits: the usual form
      {"20261216-1342-7", 202612161342},       // characters after the 13th are ignored
      {"20261216-1342abc99", 202612161342},    //
      {"2026121613", 0},                       // 10 characters
      {"20261216-134", 0},                     // 12 characters
      {"", 0},                                 // no version at all
      {"2026121613421", 2026121613421},        // 13 digits: larger than any 12-digit build
      {"2026121613421999", 2026121613421},     //
      {"2026-12-16-13-42", 2026121613},        // only the first 13 characters count, hyphens out
      {"  202612161342", 20261216134},         // leading blanks are skipped, and count
      {"+20261216-1342", 20261216134},         // a sign is read as one
      {"v20261216-1342", 0},                   // no leading digits
      {"2026121é-1342", 2026121},              // a non-ASCII character ends the digits
      {"20261216134é", 0},                     // 12 characters, though 13 bytes
  };
  for (const auto& c : cases) EXPECT_EQ(buildFromVersion(c.version), c.build) << '"' << c.version << '"';
}

TEST(BuildNumber, MyBuildReadsTheRunningBundle) {
  update_tests::UpdateRig rig({}, "apps", "20270101-0930-beta");
  EXPECT_EQ(rig.updater.myBuild(), 202701010930);
  update_tests::UpdateRig shortVersion({}, "apps", "1.0");
  EXPECT_EQ(shortVersion.updater.myBuild(), 0);
}

TEST(BuildNumber, PrettyBuildShowsTheDate) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"0", "0"},
      {"2026121", "2026121"},               // 7 characters come back unchanged
      {"20261216", "2026.12.16"},           // exactly 8: all of them, dotted
      {"202612161342", "2026.12.16"},       // 12: the time is dropped
      {"abcdefghij", "abcd.ef.gh"},         // whatever the characters are
      {"2026é2161342", "2026.é2.16"},       // counted in characters, not bytes
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(prettyBuild(text), shown) << '"' << text << '"';
}

TEST(BuildNumber, LeadingIntegerStopsAtTheLimit) {
  EXPECT_EQ(leadingInteger("99999999999999999999"), INT64_MAX);
  EXPECT_EQ(leadingInteger("-99999999999999999999"), INT64_MIN);
  EXPECT_EQ(leadingInteger("-12x"), -12);
  EXPECT_EQ(leadingInteger("\n\t 42"), 42);
  EXPECT_EQ(leadingInteger("- 42"), 0);
}

}  // namespace
