/*
 * Ties a descriptor to one owner: copying is ruled out, and a move leaves -1, meaning none, in the
 * source so that the descriptor is closed once.
 */
#pragma once
#include <unistd.h>

#include <utility>

namespace platform {

// Owns a file descriptor and closes it when released or replaced.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() { reset(); }
  FileHandle(FileHandle&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  FileHandle& operator=(FileHandle&& o) noexcept {
    // Without this check, moving a handle onto itself would close its own descriptor.
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  int fd() const { return fd_; }
  bool isOpen() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    // Forgetting the number keeps a later reset from closing an unrelated file that has since been
    // given it.
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

}  // namespace platform
