/*
 * Tests publishedBuild, which takes a page body, or none, and returns the build of the first
 * well-formed version line. A table covers the line's exact form and the page's encoding, and a
 * second test feeds it pages of millions of characters.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "update/VersionLine.h"

namespace {

struct PageCase {
  const char* name;
  std::string body;
  std::optional<std::string> build;
};

// A build has exactly 12 digits: a run of 13 is refused, not shortened. A malformed line does not
// end the search, so a good one after it still counts, but a single invalid UTF-8 sequence rejects
// the whole page, even after a good line.
TEST(VersionLine, FindsTheFirstWellFormedLine) {
  using namespace std::string_literals;
  // The row with NUL bytes needs the s suffix: a plain literal would end at its first character, a
  // NUL, and test an empty page.
  const PageCase cases[] = {
      {"plain line", "Mac app version 1.4.2 (202612161342)", "202612161342"},
      {"inside markup", "<p>Get it: <b>Mac app version 1.4 (202612161342)</b></p>", "202612161342"},
      {"first of two lines", "Mac app version 2.0 (202701010101)\nMac app version 1.0 (202601010101)", "202701010101"},
      {"a bad line before a good one", "Mac app version 2.0 (20270101010)\nMac app version 1.0 (202601010101)",
       "202601010101"},
      {"11 digits", "Mac app version 1.0 (20261216134)", std::nullopt},
      {"13 digits", "Mac app version 1.0 (2026121613421)", std::nullopt},
      {"no space before the parenthesis", "Mac app version 1.0(202612161342)", std::nullopt},
      {"lower case lead", "mac app version 1.0 (202612161342)", std::nullopt},
      {"markup between the pieces", "Mac app version <b>1.0</b> (202612161342)", std::nullopt},
      {"line break between the pieces", "Mac app version 1.0\n(202612161342)", std::nullopt},
      {"version of dots only", "Mac app version ... (202612161342)", "202612161342"},
      {"no version at all", "Mac app version  (202612161342)", std::nullopt},
      {"entity for the space", "Mac app version 1.0&nbsp;(202612161342)", std::nullopt},
      {"text around it, a NUL before it", "\0junk\0 Mac app version 3 (202612161342) more"s, "202612161342"},
      {"UTF-8 around it", "Neueste Version für den Mac — Mac app version 3.1 (202612161342) ✓", "202612161342"},
      {"not UTF-8", "Mac app version 1.0 (202612161342) \xff\xfe", std::nullopt},
      {"overlong encoding", "\xc0\xaf Mac app version 1.0 (202612161342)", std::nullopt},
      {"empty page", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(publishedBuild(c.body), c.build) << c.name;
  // A missing body is a different input from the empty page above, with the same result.
  EXPECT_EQ(publishedBuild(std::nullopt), std::nullopt) << "no body";
}

// A hostile or broken page must cost time at most, never the process: long
// runs that the version part of the expression has to walk over.
TEST(VersionLine, LongPagesAreScannedWithoutHarm) {
  // Four million version characters in a valid line: the match must succeed, so giving up on long
  // input is no way out.
  std::string digits = "Mac app version " + std::string(4'000'000, '1') + " (202612161342)";
  EXPECT_EQ(publishedBuild(digits), "202612161342");
  // The same length with no build behind it, so the run is walked and the match then fails.
  std::string noEnd = "Mac app version " + std::string(4'000'000, '.');
  EXPECT_EQ(publishedBuild(noEnd), std::nullopt);
  // Each repeat is 18 characters, 1.8 million in all, and starts a match that breaks off at the
  // next one. The first ending lacks the space before the parenthesis, so nothing is found; the
  // second adds one complete line, which must be found after 100,000 false starts.
  std::string repeated;
  for (int i = 0; i < 100'000; ++i) repeated += "Mac app version 1.";
  EXPECT_EQ(publishedBuild(repeated + "(202612161342)"), std::nullopt);
  EXPECT_EQ(publishedBuild(repeated + "Mac app version 9 (202612161342)"), "202612161342");
}

}  // namespace
