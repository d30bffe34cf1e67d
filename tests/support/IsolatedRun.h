#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

// Checks made in a forked child (in a private mount namespace, or as an
// ordinary user), where gtest cannot report: each failure is a message the
// child writes to a file the test reads back once the child has ended.
namespace testing_support {

class Checks {
 public:
  explicit Checks(int fd) : fd_(fd) {}
  // Answers `ok`, so a step can stop when a precondition fails.
  bool check(bool ok, const std::string& what);
  // The run cannot show what it is for here; the test is skipped for `why`.
  void skip(const std::string& why);

 private:
  void record(char kind, const std::string& text);
  int fd_;
};

struct IsolatedRun {
  bool skipped = false;
  std::string why;
  int exitCode = 0;  // the child's; non-zero when it ended other than by returning
  std::vector<std::string> failures;
};

// A way to run a body in a forked child, answering its exit code, or none
// (with `why` filled) when the child cannot be had as asked: inPrivateMounts,
// asNonRootUser.
using Isolation = std::optional<int> (*)(const std::function<int()>& body, std::string* why);

// Runs `body` through `isolation` and collects what its checks recorded.
IsolatedRun runIsolated(Isolation isolation, const std::function<void(Checks&)>& body);

}  // namespace testing_support

// Reports an isolated run to gtest, skipping the test when the run was.
#define REPORT_ISOLATED_RUN(run)                                               \
  do {                                                                         \
    const ::testing_support::IsolatedRun& isolatedRun_ = (run);                \
    for (const auto& failure : isolatedRun_.failures) ADD_FAILURE() << failure; \
    if (isolatedRun_.skipped) GTEST_SKIP() << isolatedRun_.why;                \
    EXPECT_EQ(isolatedRun_.exitCode, 0) << "the isolated run ended abnormally"; \
  } while (0)
