/*
 * Checks the file reading and folder listing helpers against real items in a temporary directory.
 * Both answer with an empty optional when the path is of the wrong kind or missing, which keeps an
 * empty file or folder distinct from a failure.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/ItemInfo.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

// What the installer may read: whole regular files of a sane size, never
// something that would block or never end.
TEST(ReadWholeFile, OnlyRegularFilesWithinTheLimit) {
  TempDir d;
  writeFile(d / "ten", "0123456789");
  writeFile(d / "empty", "");
  fs::create_symlink(d / "ten", d / "link");
  fs::create_directories(d / "folder");
  ASSERT_EQ(mkfifo((d / "pipe").c_str(), 0644), 0);
  struct Case {
    std::string path;
    size_t limit;
    std::optional<std::string> content;
  };
  // The limit is inclusive: ten bytes pass at 10 and are refused at 9, and an empty file passes
  // even at 0. Links are followed to their target.
  const Case cases[] = {
      {d / "ten", 10, "0123456789"},
      {d / "ten", 9, std::nullopt},
      {d / "empty", 0, ""},
      {d / "link", 100, "0123456789"},
      {d / "folder", 100, std::nullopt},
      {d / "pipe", 100, std::nullopt},
      {d / "missing", 100, std::nullopt},
      {"/dev/zero", 100, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::readWholeFile(c.path, c.limit), c.content) << c.path;
}

TEST(ListFolder, NamesWithoutDotsOrNothing) {
  TempDir d;
  writeFile(d / "a", "");
  fs::create_directories(d / "b");
  auto names = platform::listFolder(d.path());
  ASSERT_TRUE(names);
  // A directory gives its names in no particular order, so they are sorted before the comparison.
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(platform::listFolder(d / "a"), std::nullopt);
  EXPECT_EQ(platform::listFolder(d / "missing"), std::nullopt);
}

}  // namespace
