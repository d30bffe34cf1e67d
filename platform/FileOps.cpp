#include "platform/FileOps.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include "platform/Paths.h"

namespace platform {

namespace fs = std::filesystem;

ItemType itemType(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return ItemType::None;
  if (S_ISLNK(st.st_mode)) return ItemType::SymbolicLink;
  if (S_ISDIR(st.st_mode)) return ItemType::Directory;
  if (S_ISREG(st.st_mode)) return ItemType::File;
  return ItemType::Other;
}

bool createDirectories(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  return itemType(path) == ItemType::Directory;
}

bool removeItem(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  return itemType(path) == ItemType::None;
}

bool isWritableFolder(const std::string& path) { return access(path.c_str(), W_OK | X_OK) == 0; }

namespace {

// The first failure of a copy: which item and the system's reason.
struct CopyFailure {
  std::string item;
  int error = 0;
};

std::optional<CopyFailure> copyFile(const std::string& from, const std::string& to, mode_t mode) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return CopyFailure{from, errno};
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (out < 0) {
    int e = errno;
    ::close(in);
    return CopyFailure{from, e};
  }
  std::vector<char> buf(1 << 16);
  std::optional<CopyFailure> failure;
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failure = CopyFailure{from, errno};
      break;
    }
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(out, buf.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        failure = CopyFailure{from, errno};
        break;
      }
      done += w;
    }
    if (failure) break;
  }
  ::close(in);
  if (!failure && fchmod(out, mode & 07777) != 0) failure = CopyFailure{from, errno};
  if (::close(out) != 0 && !failure) failure = CopyFailure{from, errno};
  return failure;
}

std::optional<CopyFailure> copyTree(const std::string& from, const std::string& to, const FolderListing& list) {
  struct stat st;
  if (lstat(from.c_str(), &st) != 0) return CopyFailure{from, errno};
  if (S_ISLNK(st.st_mode)) {
    std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 4096) + 1);
    ssize_t n = readlink(from.c_str(), target.data(), target.size() - 1);
    if (n < 0) return CopyFailure{from, errno};
    if (symlink(std::string(target.data(), static_cast<size_t>(n)).c_str(), to.c_str()) != 0)
      return CopyFailure{from, errno};
    return std::nullopt;
  }
  if (S_ISREG(st.st_mode)) return copyFile(from, to, st.st_mode);
  if (!S_ISDIR(st.st_mode)) return CopyFailure{from, ENOTSUP};

  // Owner-writable while filling it; its own mode is set once it is full.
  if (mkdir(to.c_str(), 0700) != 0) return CopyFailure{from, errno};
  // A listing cut short by an error is not the folder's end: a copy of half
  // of it must not pass for the whole.
  std::vector<std::string> names;
  int error = 0;
  if (!list(from, names, error)) return CopyFailure{from, error ? error : EIO};
  // In name order, so that what is copied before a failure is predictable.
  std::sort(names.begin(), names.end());
  for (const auto& name : names)
    if (auto f = copyTree(joinPath(from, name), joinPath(to, name), list)) return f;
  if (chmod(to.c_str(), st.st_mode & 07777) != 0) return CopyFailure{from, errno};
  return std::nullopt;
}

// Folders copied whole get their own modes, which may deny writing; a
// staging copy that then fails must still be removable by its owner.
void makeOwnerWritable(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  chmod(path.c_str(), (st.st_mode & 07777) | S_IRWXU);
  DIR* dir = opendir(path.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  for (const auto& name : names) makeOwnerWritable(joinPath(path, name));
}

void removeStaging(const std::string& staging) {
  makeOwnerWritable(staging);
  removeItem(staging);
}

std::string stagingName(const std::string& to) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  char suffix[17];
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(rng()));
  return joinPath(parentPath(to), "." + lastComponent(to) + ".copying-" + suffix);
}

std::string describe(const CopyFailure& f, const std::string& from, const std::string& to) {
  std::string what = "“" + lastComponent(from) + "” couldn't be copied to “" + parentPath(to) + "”";
  if (f.item != from) what += " (at “" + f.item + "”)";
  return what + ": " + std::strerror(f.error) + ".";
}

}  // namespace

bool listFolderEntries(const std::string& folder, std::vector<std::string>& names, int& error) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) {
    error = errno;
    return false;
  }
  for (;;) {
    errno = 0;
    dirent* e = readdir(dir);
    if (!e) break;
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  error = errno;
  closedir(dir);
  return error == 0;
}

std::optional<std::string> copyItem(const std::string& from, const std::string& to) {
  return copyItem(from, to, listFolderEntries);
}

std::optional<std::string> copyItem(const std::string& from, const std::string& to, const FolderListing& list) {
  // Whether something is in the way is settled by the rename below, not up
  // front: on a read-only volume the old item could not be removed, and the
  // user should read that the volume is read-only, not that an item exists.
  std::string staging = stagingName(to);
  if (auto failure = copyTree(from, staging, list)) {
    removeStaging(staging);
    return describe(*failure, from, to);
  }
  // Never over something that appeared meanwhile: the copy is only ever
  // renamed into an empty place.
  if (renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    int e = errno;
    if (e == EINVAL || e == ENOSYS) {
      e = itemExists(to) ? EEXIST : (std::rename(staging.c_str(), to.c_str()) == 0 ? 0 : errno);
    }
    if (e != 0) {
      removeStaging(staging);
      return describe({to, e}, from, to);
    }
  }
  return std::nullopt;
}

}  // namespace platform
