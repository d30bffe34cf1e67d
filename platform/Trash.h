#pragma once
#include <string>

namespace platform {

// The user's own Trash in the freedesktop layout: <dataHome>/Trash when
// `dataHome` ($XDG_DATA_HOME) is an absolute path, else
// <home>/.local/share/Trash.
std::string homeTrashFolder(const std::string& dataHome, const std::string& home);

// Moves the item at the absolute `path` (a file, link or whole folder) to the
// Trash, with a .trashinfo record so the desktop can put it back. An item on
// the home Trash's file system goes there; any other goes to the
// .Trash-<uid> folder at the top of its own mount. The item is only ever
// renamed, never copied and deleted: when no Trash can take it, it stays
// where it is and the answer is false.
bool moveToTrash(const std::string& path, const std::string& homeTrash);

}  // namespace platform
