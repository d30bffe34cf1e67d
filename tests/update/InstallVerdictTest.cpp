/*
 * Checks in two steps how an installer's raw output becomes what the user is told: resultWord cuts
 * the output down to one line, and installVerdict turns that line into a go-ahead or an alert's
 * title and text. The word links the two tables: output that is missing altogether gives "fail
 * start", which the second table turns into the failure text for "start".
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/Texts.h"
#include "update/InstallVerdict.h"

namespace {

using texts::failedText;
using texts::kFailedTitle;
using texts::kNotReadyText;
using texts::kNotReadyTitle;

TEST(InstallVerdict, ResultWordIsTheLastLineOfTrimmedOutput) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"ready\n", "ready"},
      {"downloading\nchecking\nready\n\n  \n\t\n", "ready"},  // trailing blank lines go
      {"ready\nfail disk full\n", "fail disk full"},           // only the last line counts
      {"  ready to swap  \r\n", "ready to swap"},
      {"one\r\ntwo\r\n", "two"},
      {"fail a\nb\n\n", "b"},
      {"not newer yet", "not newer yet"},
      {"\n\n\n", ""},
      {"", ""},
      {"ready\xff\n", ""},                          // not UTF-8: empty
      {"fail n\xc3\xa4he\n", "fail n\xc3\xa4he"},   // UTF-8 text is kept as it is
      {"ready\n\xe2\x80\xa8\xc2\xa0", "ready"},     // Unicode line and space separators are trimmed
      {std::nullopt, "fail start"},                 // the script never started
  };
  for (const auto& [output, word] : cases) EXPECT_EQ(resultWord(output), word) << (output ? *output : "(none)");
}

TEST(InstallVerdict, WhatEachWordLeadsTo) {
  // "ready" matches as a case-sensitive prefix, but the not-newer text must match whole: one added
  // "!" makes it an ordinary failure. Only "fail" followed by a space is cut off, so "failed" is
  // reported entire.
  const std::pair<std::string, InstallVerdict> cases[] = {
      {"ready", {true, "", ""}},
      {"ready to go", {true, "", ""}},
      {"readyish", {true, "", ""}},
      {"Ready", {false, kFailedTitle, failedText("Ready")}},
      {"fail not newer yet", {false, kNotReadyTitle, kNotReadyText}},
      {"not newer yet", {false, kNotReadyTitle, kNotReadyText}},
      {"fail not newer yet!", {false, kFailedTitle, failedText("not newer yet!")}},
      {"fail signature didn't verify", {false, kFailedTitle, failedText("signature didn't verify")}},
      {"failed", {false, kFailedTitle, failedText("failed")}},
      {"fail ", {false, kFailedTitle, failedText("")}},
      {"fail start", {false, kFailedTitle, failedText("start")}},
      {"", {false, kFailedTitle, failedText("")}},
  };
  for (const auto& [word, verdict] : cases) EXPECT_EQ(installVerdict(word), verdict) << '"' << word << '"';
}

}  // namespace
