#include <gtest/gtest.h>

#include "script/ScriptVersion.h"

namespace {

TEST(ScriptVersion, TrimsWhiteSpaceAndNewlinesOnly) {
  struct Case {
    std::optional<std::string> content;
    std::string version;
  };
  const Case cases[] = {
      {"1.0.0", "1.0.0"},
      {"1.0.0\n", "1.0.0"},
      {" \t1.0.0 \r\n\n", "1.0.0"},
      {"\v\f1.0.0", "1.0.0"},
      {"\u00a01.0.0\u2028", "1.0.0"},        // no-break space, line separator
      {"\u30001.0.0\u2009\u0085", "1.0.0"},  // ideographic and thin space, next line
      {"1.0 .0", "1.0 .0"},                  // inside stays
      {"\ufeff1.0.0", "\ufeff1.0.0"},        // a byte-order mark is not white space
      {"v1.0.0-é\n", "v1.0.0-é"},
      {"\u200b1.0.0", "\u200b1.0.0"},  // zero-width space is not white space either
      {" \n\t ", ""},
      {"", ""},
      {std::nullopt, ""},
      {"1.0.0\xff", ""},              // not UTF-8
      {"1.0.0\xc0\xaf", ""},          // overlong
      {"1.0.0\xed\xa0\x80", ""},      // a surrogate
      {"1.0.0\xf4\x90\x80\x80", ""},  // above U+10FFFF
      {"1.0.0\xe2\x80", ""},          // cut short
      {std::string("1.0.0\0", 6), std::string("1.0.0\0", 6)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(scriptVersion(c.content), c.version) << "from: " << testing::PrintToString(c.content);
}

}  // namespace
