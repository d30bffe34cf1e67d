/*
 * Feeds status bodies to readStatusReply and compares the two values it returns, live and phones,
 * with a table of expected answers. The rows run from well-formed objects through broken JSON and
 * wrongly typed members to numbers outside 64 bits. Each row is independent, so a new rule needs
 * only a new row.
 */
#include <gtest/gtest.h>

#include <limits>

#include "server/StatusReply.h"

namespace {

// Rows are filled by position, so reordering these fields changes what every row means.
struct Case {
  const char* what;
  // nullopt is no body at all, distinct from an empty string; both must give false and 0.
  std::optional<std::string> body;
  bool live;
  int64_t phones;
};

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
// A double outside this range has no defined conversion to int64_t, so the table expects -1e300 to
// stop here and 1e300 at kMax.
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(StatusReply, ReadsTheContractAndGivesADefinedAnswerForAnythingElse) {
  // A malformed body yields nothing, even from members already complete: the truncated object
  // holds live true, yet expects false and 0.
  const Case cases[] = {
      {"both members", R"({"live":true,"phones":2})", true, 2},
      {"only phones", R"({"phones":1})", false, 1},
      {"only live", R"({"live":true})", true, 0},
      {"live false", R"({"live":false,"phones":0})", false, 0},
      {"other members ignored", R"({"phones":4,"version":"9","live":true})", true, 4},
      {"white space around", " \n{ \"live\" : true , \"phones\" : 3 }\n", true, 3},
      {"no body", std::nullopt, false, 0},
      {"empty body", "", false, 0},
      {"not JSON", "<html>busy</html>", false, 0},
      {"truncated object", R"({"live":true,"phones":2)", false, 0},
      {"trailing garbage", R"({"live":true,"phones":2} x)", false, 0},
      {"array body", R"([{"live":true,"phones":2}])", false, 0},
      {"number body", "2", false, 0},
      {"string body", R"("live")", false, 0},
      {"null body", "null", false, 0},
      // Members of other types read as false and 0.
      {"strings", R"({"live":"true","phones":"2"})", false, 0},
      {"nulls", R"({"live":null,"phones":null})", false, 0},
      {"arrays", R"({"live":[true],"phones":[2]})", false, 0},
      {"objects", R"({"live":{"v":true},"phones":{"n":2}})", false, 0},
      {"booleans for phones", R"({"phones":true})", false, 0},
      // A number counts as true when it is not zero, and as its integer
      // value, cut toward zero.
      {"numeric live", R"({"live":1,"phones":0})", true, 0},
      {"zero live", R"({"live":0})", false, 0},
      {"fractional live", R"({"live":0.25})", true, 0},
      {"fractional phones", R"({"phones":2.9})", false, 2},
      {"negative fraction", R"({"phones":-2.9})", false, -2},
      {"whole written as fraction", R"({"phones":3.0})", false, 3},
      {"exponent", R"({"phones":2e1})", false, 20},
      {"largest integer", R"({"phones":9223372036854775807})", false, kMax},
      {"beyond 64 bits", R"({"phones":1e300})", false, kMax},
      {"below 64 bits", R"({"phones":-1e300})", false, kMin},
      {"negative", R"({"phones":-1})", false, -1},
      {"nested too deep", std::string(5000, '[') + std::string(5000, ']'), false, 0},
  };
  for (const auto& c : cases) {
    // Names the row in any failure below, since the expectations themselves show only values.
    SCOPED_TRACE(c.what);
    StatusReply r = readStatusReply(c.body);
    EXPECT_EQ(r.live, c.live);
    EXPECT_EQ(r.phones, c.phones);
  }
}

}  // namespace
