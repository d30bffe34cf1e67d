#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform {

enum class ItemType { None, File, Directory, SymbolicLink, Other };

// What is at `path`, without following a symbolic link.
ItemType itemType(const std::string& path);
inline bool itemExists(const std::string& path) { return itemType(path) != ItemType::None; }

// Creates a folder with every missing folder above it; true when it is there.
bool createDirectories(const std::string& path);

// Removes a file, a link (not what it points to) or a folder with everything
// in it; true when nothing is left at `path`.
bool removeItem(const std::string& path);

// Copies a file, link or folder (recursively; links stay links, modes are
// kept) to `to`, where nothing may be. The copy lands whole or not at all: it
// is made under a hidden staging name beside `to` and renamed into place only
// once complete; a failed copy leaves nothing behind. Answers none on
// success, else a readable sentence saying what failed and why.
std::optional<std::string> copyItem(const std::string& from, const std::string& to);

// Lists a folder's entries ("." and ".." left out) into `names`. False, with
// `error` set, when the listing fails at any point: at its start or half-way.
using FolderListing = std::function<bool(const std::string& folder, std::vector<std::string>& names, int& error)>;
bool listFolderEntries(const std::string& folder, std::vector<std::string>& names, int& error);
// copyItem with the folders listed by `list`: a listing that fails half-way
// is rare and hard to bring about on purpose, so tests hand in one that does.
std::optional<std::string> copyItem(const std::string& from, const std::string& to, const FolderListing& list);

// Whether the current user may create and rename entries in a folder.
bool isWritableFolder(const std::string& path);

}  // namespace platform
