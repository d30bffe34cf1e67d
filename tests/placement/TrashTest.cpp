/*
 * Checks where the platform layer puts trashed items and what it records about them. The first
 * test covers the choice of the home Trash folder from the settings; the others move real files in
 * temporary folders and then read back the Trash's "files" and "info" folders. The last one needs
 * mounts of its own, so it works in an isolated child and gathers its results in a Checks object.
 * isRecord and modeOf serve as the shared yardsticks for records and permissions.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <regex>

#include "PlacementFixtures.h"
#include "platform/FileOps.h"
#include "platform/Trash.h"
#include "shell/Settings.h"
#include "support/MountNamespace.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace testing_support;
using namespace placement_test;

namespace {

// Masks out the file type, so a folder's 040700 becomes 0700. If lstat fails the zeroed struct
// gives 0, which fails a comparison with 0700.
mode_t modeOf(const std::string& p) {
  struct stat st {};
  lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

// The whole text must match, so extra lines or a missing final newline fail. The path is compared
// in its escaped form, while the date is checked for its shape only.
bool isRecord(const std::string& record, const std::string& path) {
  static const std::regex form(
      "\\[Trash Info\\]\nPath=([^\n]*)\nDeletionDate=\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n");
  std::smatch m;
  return std::regex_match(record, m, form) && m[1] == path;
}

}  // namespace

// Read the way the app reads it: from the environment into the settings.
TEST(Trash, HomeTrashFollowsXdgDataHome) {
  // An unset variable and an empty one are separate rows, and both fall back to the folder under
  // home, as does a relative path. The trailing slash in "/data/me/" must not be doubled in the
  // result.
  struct Row {
    std::optional<std::string> dataHome;
    std::string trash;
  } rows[] = {
      {std::nullopt, "/home/me/.local/share/Trash"},
      {"/data/me/", "/data/me/Trash"},
      {"relative/share", "/home/me/.local/share/Trash"},
      {"", "/home/me/.local/share/Trash"},
  };
  for (const auto& row : rows) {
    platform::Environment env;
    if (row.dataHome) env.set("XDG_DATA_HOME", *row.dataHome);
    EXPECT_EQ(platform::homeTrashFolder(readSettings(env).dataHome, "/home/me"), row.trash)
        << row.dataHome.value_or("(unset)");
  }
}

// A whole bundle goes to the home Trash as it is, links and all, with a
// record of where it came from, the path escaped; the Trash is private.
TEST(Trash, MovesAnItemIntoTheHomeTrashWithItsRecord) {
  TempDir d;
  const std::string trash = d / "home/.local/share/Trash";
  // The escaping works on UTF-8 bytes, so "é" becomes two escapes, %C3%A9, and the percent sign
  // itself becomes %25.
  struct Row {
    std::string name;
    std::string escapedName;
  } rows[] = {
      {"Vesk Trundle.app", "Vesk%20Trundle.app"},
      {"50% é#?.txt", "50%25%20%C3%A9%23%3F.txt"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each name becomes a folder with contents, even the one ending in ".txt".
    const std::string item = d / ("work/" + row.name);
    writeFile(item + "/Contents/Info.plist", "<plist/>");
    fs::create_symlink("Info.plist", item + "/Contents/link");

    ASSERT_TRUE(platform::moveToTrash(item, trash));
    EXPECT_FALSE(exists(item));
    EXPECT_EQ(readFile(trash + "/files/" + row.name + "/Contents/Info.plist"), "<plist/>");
    // The link must arrive as a link; a move that followed it would leave a regular file here.
    EXPECT_EQ(platform::itemType(trash + "/files/" + row.name + "/Contents/link"), platform::ItemType::SymbolicLink);
    std::string record = readFile(trash + "/info/" + row.name + ".trashinfo");
    EXPECT_TRUE(isRecord(record, d.path() + "/work/" + row.escapedName)) << record;
  }
  // The test never creates these folders itself, so their modes are the ones moveToTrash gave
  // them.
  EXPECT_EQ(modeOf(trash), 0700u);
  EXPECT_EQ(modeOf(trash + "/files"), 0700u);
}

// The second item gets ".2" after its full name, extension included, and its record is named to
// match. The Path inside still holds the original name, without the number.
TEST(Trash, SameNameTwiceKeepsBoth) {
  TempDir d;
  const std::string trash = d / "home/.local/share/Trash";
  writeFile(d / "work/a.txt", "first");
  ASSERT_TRUE(platform::moveToTrash(d / "work/a.txt", trash));
  // The first move has freed the path, so this creates a new file there.
  writeFile(d / "work/a.txt", "second");
  ASSERT_TRUE(platform::moveToTrash(d / "work/a.txt", trash));
  EXPECT_EQ(readFile(trash + "/files/a.txt"), "first");
  EXPECT_EQ(readFile(trash + "/files/a.txt.2"), "second");
  EXPECT_TRUE(isRecord(readFile(trash + "/info/a.txt.2.trashinfo"), d.path() + "/work/a.txt"));
}

TEST(Trash, RefusesWhatItCannotName) {
  TempDir d;
  const std::string trash = d / "Trash";
  EXPECT_FALSE(platform::moveToTrash(d / "missing", trash));
  EXPECT_FALSE(platform::moveToTrash("relative/item", trash));
  EXPECT_FALSE(platform::moveToTrash("/", trash));
  // Refusals must come before any folder is made: none of the three calls may leave a Trash
  // behind.
  EXPECT_FALSE(exists(trash));
}

// An item on another mount goes to the Trash at the top of that mount, its
// record naming it relative to there; one that no Trash can take (a
// read-only mount) stays where it is, whole: it is never deleted instead.
TEST(Trash, ItemsOnOtherMountsUseTheirOwnTrashOrStay) {
  TempDir d;
  const std::string homeTrash = d / "home/.local/share/Trash";
  // The mount points are made before the child starts, as plain folders in the temporary
  // directory.
  fs::create_directories(d / "volume");
  fs::create_directories(d / "frozen");
  auto run = runIsolated([&](Checks& c) {
    // Without the mounts the files would land in the ordinary temporary folder, and the checks
    // below would say nothing about other mounts.
    if (!c.check(mountTmpfs(d / "volume", "1m") && mountTmpfs(d / "frozen", "1m"), "no tmpfs")) return;
    writeFile(d / "volume/Vesk Trundle.app/Contents/Info.plist", "x");
    writeFile(d / "frozen/Vesk Trundle.app/Contents/Info.plist", "y");
    // Comes after the writes, since the bundle could not be put there once the mount is read-only.
    if (!c.check(bindReadOnly(d / "frozen"), "no read-only mount")) return;

    // Named after the effective user id, read inside the child: for user 1000 it is
    // "volume/.Trash-1000".
    const std::string topTrash = d / ("volume/.Trash-" + std::to_string(geteuid()));
    c.check(platform::moveToTrash(d / "volume/Vesk Trundle.app", homeTrash), "the mount's own Trash refused it");
    c.check(readFile(topTrash + "/files/Vesk Trundle.app/Contents/Info.plist") == "x", "not in the mount's Trash");
    // The Path is just the item's escaped name, since the item lay directly at the top of its
    // mount.
    c.check(isRecord(readFile(topTrash + "/info/Vesk Trundle.app.trashinfo"), "Vesk%20Trundle.app"),
            "no record relative to the mount");
    c.check(modeOf(topTrash) == 0700, "the mount's Trash is not private");

    c.check(!platform::moveToTrash(d / "frozen/Vesk Trundle.app", homeTrash), "a read-only item was 'trashed'");
    c.check(readFile(d / "frozen/Vesk Trundle.app/Contents/Info.plist") == "y", "the read-only item was harmed");
    // Both calls were handed the home Trash, so its absence shows that neither fell back to it.
    c.check(!exists(homeTrash), "the home Trash was made for items on other mounts");
  });
  PLACEMENT_REPORT(run);
}
