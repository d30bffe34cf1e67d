#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "ScriptFixtures.h"
#include "platform/FileOps.h"
#include "support/MountNamespace.h"
#include "support/TestSupport.h"
#include "support/Texts.h"

namespace fs = std::filesystem;
using namespace testing_support;
using namespace script_fixtures;

namespace {

// The runs below happen in a forked child, inside a private mount namespace;
// it writes what it saw to a report file outside the mounts, one line each,
// and the test reads it back.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::string yesNo(bool b) { return b ? "yes" : "no"; }

class InstallFailureTest : public ShippedScriptTest {
 protected:
  void SetUp() override {
    ShippedScriptTest::SetUp();
    report = h.dir / "report";
  }
  std::string report;
};

TEST_F(InstallFailureTest, AReadOnlyLibrarySaysWhy) {
  struct Case {
    const char* what;
    bool oldCopy;
    const char* reason;
  };
  // With an old copy there, it cannot even be removed: the reason is still
  // the volume, not the item in the way.
  const Case cases[] = {{"over an old copy", true, "Read-only file system"},
                        {"into an empty library", false, "No such file or directory"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(library);
    fs::create_directories(library);
    if (c.oldCopy) {
      fs::create_directories(library + "/Remote Scripts");
      fs::copy(shipped, installed, fs::copy_options::recursive);
      writeFile(installed + "/VERSION", "0.9.0\n");
    }
    auto before = snapshot(library);
    std::string why;
    auto rc = inPrivateMounts(
        [&] {
          if (!bindReadOnly(library)) return 90;
          bool first = false;
          std::string answer = h.mac->installScript(first);
          writeFile(report, answer + "\n" + yesNo(first) + "\n");
          return 0;
        },
        &why);
    if (!rc) GTEST_SKIP() << why;
    ASSERT_NE(*rc, 90) << "the User Library could not be made read-only";
    ASSERT_EQ(*rc, 0);
    auto got = lines(readFile(report));
    ASSERT_EQ(got.size(), 2u);
    const std::string& answer = got[0];
    EXPECT_TRUE(answer.starts_with("Ableton script: couldn't install (“VeskTrundle” couldn't be copied to “" + library +
                                   "/Remote Scripts”"))
        << answer;
    EXPECT_NE(answer.find(c.reason), std::string::npos) << answer;
    EXPECT_TRUE(answer.ends_with(".)")) << answer;
    EXPECT_EQ(got[1], "no") << "the flag is left as it is";
    EXPECT_EQ(snapshot(library), before);
    EXPECT_TRUE(listener.take().empty());
  }
}

// A full disk half-way through the copy: nothing partial is left where the
// script belongs, so the next start-up, with space freed, installs it afresh
// instead of taking a broken copy for the installed one.
TEST_F(InstallFailureTest, ACopyThatRunsOutOfSpaceLeavesNothingAndIsRetried) {
  fs::create_directories(library);
  std::string why;
  auto rc = inPrivateMounts(
      [&] {
        if (!mountTmpfs(library, "256k")) return 90;
        // An old copy, and a volume nearly full.
        fs::create_directories(library + "/Remote Scripts");
        fs::copy(shipped, installed, fs::copy_options::recursive);
        writeFile(installed + "/VERSION", "0.9.0\n");
        writeFile(library + "/ballast", std::string(160 * 1024, 'b'));
        // The new version is bigger than what is free.
        writeFile(shipped + "/VERSION", "1.0.0\n");
        writeFile(shipped + "/big.bin", std::string(128 * 1024, 'x'));
        std::ostringstream out;
        bool first = false;
        out << h.mac->installScript(first) << "\n" << yesNo(first) << "\n";
        out << yesNo(platform::itemExists(installed)) << "\n";
        out << stagingLeftovers(library + "/Remote Scripts").size() << "\n";

        fs::remove(library + "/ballast");
        bool next = false;
        out << h.mac->installScript(next) << "\n" << yesNo(next) << "\n";
        out << yesNo(snapshot(installed) == snapshot(shipped)) << "\n";
        out << stagingLeftovers(library + "/Remote Scripts").size() << "\n";
        writeFile(report, out.str());
        return 0;
      },
      &why);
  if (!rc) GTEST_SKIP() << why;
  ASSERT_NE(*rc, 90) << "no tmpfs could be mounted";
  ASSERT_EQ(*rc, 0);
  auto got = lines(readFile(report));
  ASSERT_EQ(got.size(), 8u) << readFile(report);
  EXPECT_TRUE(got[0].starts_with(texts::kScriptCouldntInstall)) << got[0];
  EXPECT_NE(got[0].find("No space left on device"), std::string::npos) << got[0];
  EXPECT_EQ(got[1], "no") << "the flag is left as it is";
  EXPECT_EQ(got[2], "no") << "a partial copy was left where the script belongs";
  EXPECT_EQ(got[3], "0") << "staging leftovers";
  EXPECT_EQ(got[4], texts::kScriptInstalled);
  EXPECT_EQ(got[5], "yes") << "a fresh install sets the flag";
  EXPECT_EQ(got[6], "yes") << "the retried copy is whole";
  EXPECT_EQ(got[7], "0");
  EXPECT_TRUE(listener.take().empty()) << "no copy was replaced";
}

}  // namespace
