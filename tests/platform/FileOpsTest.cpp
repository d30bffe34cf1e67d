#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "platform/FileOps.h"
#include "support/IsolatedRun.h"
#include "support/MountNamespace.h"
#include "support/NonRootUser.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

mode_t modeOf(const std::string& p) {
  struct stat st;
  lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// A small folder with the things a bundle or a script folder holds: nested
// folders, an executable, a read-only file and a relative link.
void makeTree(const std::string& root) {
  writeFile(root + "/VERSION", "1.2.3\n");
  writeFile(root + "/sub/tool.sh", "#!/bin/sh\n");
  chmod((root + "/sub/tool.sh").c_str(), 0755);
  writeFile(root + "/sub/frozen.txt", "x");
  chmod((root + "/sub/frozen.txt").c_str(), 0444);
  symlink("sub/tool.sh", (root + "/link").c_str());
  chmod((root + "/sub").c_str(), 0750);
}

std::vector<std::string> leftovers(const std::string& folder) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().find(".copying-") != std::string::npos) out.push_back(e.path().string());
  return out;
}

}  // namespace

TEST(CopyItem, CopiesFoldersKeepingLinksAndModes) {
  TempDir d;
  makeTree(d / "src");
  ASSERT_EQ(platform::copyItem(d / "src", d / "dst"), std::nullopt);
  EXPECT_EQ(readFile(d / "dst/VERSION"), "1.2.3\n");
  EXPECT_EQ(platform::itemType(d / "dst/link"), platform::ItemType::SymbolicLink);
  EXPECT_EQ(fs::read_symlink(d / "dst/link"), "sub/tool.sh");
  EXPECT_EQ(modeOf(d / "dst/sub/tool.sh"), 0755u);
  EXPECT_EQ(modeOf(d / "dst/sub/frozen.txt"), 0444u);
  EXPECT_EQ(modeOf(d / "dst/sub"), 0750u);
  EXPECT_TRUE(leftovers(d.path()).empty());
}

TEST(CopyItem, RefusesToLandOnSomethingAndSaysWhy) {
  TempDir d;
  makeTree(d / "src");
  writeFile(d / "dst", "in the way");
  auto error = platform::copyItem(d / "src", d / "dst");
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find("“src”"), std::string::npos) << *error;
  EXPECT_NE(error->find("File exists"), std::string::npos) << *error;
  EXPECT_EQ(readFile(d / "dst"), "in the way");
  EXPECT_TRUE(leftovers(d.path()).empty());
}

TEST(CopyItem, MissingSourceIsAReadableFailure) {
  TempDir d;
  auto error = platform::copyItem(d / "nothing", d / "dst");
  ASSERT_TRUE(error.has_value());
  EXPECT_NE(error->find("No such file or directory"), std::string::npos) << *error;
  EXPECT_FALSE(platform::itemExists(d / "dst"));
}

// A copy that runs out of space half-way leaves neither a partial folder at
// the destination nor its staging folder.
TEST(CopyItem, FullDiskHalfWayLeavesNothingBehind) {
  TempDir d;
  writeFile(d / "src/a-small-first", "ok");
  writeFile(d / "src/VERSION", "9.9.9\n");
  writeFile(d / "src/z-big", std::string(256 * 1024, 'x'));
  fs::create_directories(d / "vol");
  auto run = runIsolated(inPrivateMounts, [&](Checks& c) {
    if (!c.check(mountTmpfs(d / "vol", "64k"), "no tmpfs could be mounted")) return;
    auto error = platform::copyItem(d / "src", d / "vol/dst");
    if (!c.check(error.has_value(), "the copy onto a full disk succeeded")) return;
    c.check(error->find("No space left on device") != std::string::npos, "the reason is missing: " + *error);
    c.check(!platform::itemExists(d / "vol/dst"), "a partial copy was left at the destination");
    c.check(leftovers(d / "vol").empty(), "staging leftovers");
  });
  REPORT_ISOLATED_RUN(run);
}

// A folder whose listing breaks off half-way fails the copy: half of it
// never passes for the whole. The system's own listing is used, except
// that the listing of one folder delivers its first entries and then the
// error a damaged disk gives.
TEST(CopyItem, AListingErrorFailsTheCopy) {
  TempDir d;
  for (int i = 0; i < 20; ++i) writeFile(d / ("src/sub/entry-" + std::to_string(i)), "x");
  writeFile(d / "src/VERSION", "1\n");
  auto failingHalfWay = [&](const std::string& folder, std::vector<std::string>& names, int& error) {
    if (!platform::listFolderEntries(folder, names, error)) return false;
    if (folder != d / "src/sub") return true;
    names.resize(names.size() / 2);
    error = EIO;
    return false;
  };
  auto error = platform::copyItem(d / "src", d / "dst", failingHalfWay);
  ASSERT_TRUE(error.has_value()) << "half a folder was taken for the whole";
  EXPECT_NE(error->find("Input/output error"), std::string::npos) << *error;
  EXPECT_NE(error->find("sub"), std::string::npos) << *error;
  EXPECT_FALSE(platform::itemExists(d / "dst"));
  EXPECT_TRUE(leftovers(d.path()).empty());

  // The system's listing, undisturbed, lists every entry.
  std::vector<std::string> names;
  int listingError = 0;
  ASSERT_TRUE(platform::listFolderEntries(d / "src/sub", names, listingError));
  EXPECT_EQ(names.size(), 20u);
  EXPECT_FALSE(platform::listFolderEntries(d / "nothing", names, listingError));
  EXPECT_EQ(listingError, ENOENT);
}

// An ordinary user's copy that fails after a read-only folder was copied
// whole still removes its staging copy: nothing is left beside the target.
TEST(CopyItem, AFailureAfterAReadOnlyFolderLeavesNoStagingCopy) {
  TempDir d;
  writeFile(d / "src/a-frozen/inside", "x");
  chmod((d / "src/a-frozen").c_str(), 0555);
  writeFile(d / "src/z-secret", "not for this user");
  chmod((d / "src/z-secret").c_str(), 0);
  if (geteuid() == 0) {
    for (auto& e : fs::recursive_directory_iterator(d.path()))
      ASSERT_EQ(lchown(e.path().c_str(), kNonRootId, kNonRootId), 0);
    ASSERT_EQ(chown(d.path().c_str(), kNonRootId, kNonRootId), 0);
  }
  auto run = runIsolated(asNonRootUser, [&](Checks& c) {
    auto error = platform::copyItem(d / "src", d / "dst");
    if (!c.check(error.has_value(), "the copy of an unreadable file succeeded")) return;
    c.check(error->find("z-secret") != std::string::npos, "the failing item is not named: " + *error);
    c.check(!platform::itemExists(d / "dst"), "a partial copy was left at the destination");
    c.check(leftovers(d.path()).empty(), "the staging copy was left");
  });
  REPORT_ISOLATED_RUN(run);
  // Let the test's own clean-up remove the frozen folder.
  chmod((d / "src/a-frozen").c_str(), 0755);
}
