#include "support/HeldFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "support/Proc.h"

namespace testing_support {

HeldFile::HeldFile(const std::string& path) {
  // The holder is told of every opener by SIGIO, whose default ends the
  // process; ignored while the lease lasts.
  previousSigio_ = std::signal(SIGIO, SIG_IGN);
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) {
    failure_ = "open " + path + ": " + std::strerror(errno);
    return;
  }
  if (::fcntl(fd_, F_SETLEASE, F_WRLCK) != 0) {
    failure_ = "no lease on " + path + ": " + std::strerror(errno);
    letGo();
  }
}

HeldFile::~HeldFile() { letGo(); }

bool HeldFile::awaited() const {
  // While an opener waits, the lease reads as what it is being broken to.
  if (fd_ < 0) return false;
  int lease = ::fcntl(fd_, F_GETLEASE);
  return lease == F_RDLCK || lease == F_UNLCK;
}

bool HeldFile::waitUntilAwaited(std::chrono::milliseconds limit) const {
  return waitUntil([&] { return awaited(); }, limit, std::chrono::milliseconds(1));
}

void HeldFile::letGo() {
  if (fd_ >= 0) {
    ::fcntl(fd_, F_SETLEASE, F_UNLCK);
    ::close(fd_);
    fd_ = -1;
  }
  if (previousSigio_ != SIG_ERR) std::signal(SIGIO, previousSigio_);
  previousSigio_ = SIG_ERR;
}

}  // namespace testing_support
