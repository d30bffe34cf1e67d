/*
 * Feeds raw property list bytes to PropertyList::fromData and checks both outcomes. Damaged input
 * must come back as an empty optional within a time limit, while unusual but valid input must
 * still give up the first string of its array. The valid rows cover the class's own XML output,
 * hand-written XML and a binary list.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "platform/PropertyList.h"
#include "support/HostilePlists.h"

using namespace testing_support;

namespace {

// Zero or a negative n gives an empty string. The deep row uses it to open and close 50 arrays
// inside the outer one, after the string that the test looks for.
std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Hostile bytes read as nothing, at once, and never take the reader down.
TEST(PropertyList, HostileDataReadsAsUnreadable) {
  for (Value value : {Value::String, Value::ArrayOfStrings}) {
    for (const auto& row : hostilePlists("ProgramArguments", value)) {
      SCOPED_TRACE(row.name);
      auto started = std::chrono::steady_clock::now();
      EXPECT_FALSE(platform::PropertyList::fromData(row.content).has_value());
      // A steady clock is used so that a change of the system time during a row cannot fail it or
      // hide a slow read.
      EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    }
  }
}

// What the bounds must not turn away: the forms real files take.
TEST(PropertyList, OrdinaryFilesStillRead) {
  using namespace std::string_literals;
  struct Row {
    std::string name;
    std::string content;
    std::string expected;  // the first string of ProgramArguments
  } rows[] = {
      {"the form the app writes", [] {
         platform::PropertyList p;
         p.setStringArray("ProgramArguments", {"/Applications/Vesk Trundle.app/Contents/MacOS/VeskTrundle"});
         p.setBool("RunAtLoad", true);
         return p.toXml();
       }(),
       "/Applications/Vesk Trundle.app/Contents/MacOS/VeskTrundle"},
      {"comments, CDATA, entities and an empty element",
       xmlDictWith("ProgramArguments",
                   "<!-- a <dict> in a comment --><array><string>a&amp;b&#233;<![CDATA[<c>]]></string><true/></array>"),
       "a&b\xc3\xa9<c>"},
      {"fifty levels deep", xmlDictWith("ProgramArguments", "<array><string>deep</string>" +
                                                                repeat("<array>", 50) + repeat("</array>", 50) +
                                                                "</array>"),
       "deep"},
      // {ProgramArguments: [y], Xtra: [y, y]}, the one "y" object shared.
      {"binary, one string shared by two entries",
       binaryPlist({"\xd2\x01\x02\x03\x04"s, "\x5f\x10\x10ProgramArguments"s, "\x54Xtra"s, "\xa1\x05"s,
                    "\xa2\x05\x05"s, "\x51y"s}),
       "y"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto p = platform::PropertyList::fromData(row.content);
    // Stops the test at the first unreadable row, because the next line dereferences p and an
    // empty optional has no value to look into.
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->firstArrayString("ProgramArguments"), row.expected);
  }
}

}  // namespace
