#include "support/IsolatedRun.h"

#include <sys/mman.h>
#include <unistd.h>

namespace testing_support {

namespace {

// Each record is a kind letter, the text and a NUL, so a message may span
// lines (a log quoted whole).
constexpr char kFailure = 'F';
constexpr char kSkip = 'S';

std::string readAll(int fd) {
  std::string out;
  char buf[4096];
  off_t at = 0;
  for (ssize_t n; (n = ::pread(fd, buf, sizeof buf, at)) > 0; at += n) out.append(buf, static_cast<size_t>(n));
  return out;
}

}  // namespace

bool Checks::check(bool ok, const std::string& what) {
  if (!ok) record(kFailure, what);
  return ok;
}

void Checks::skip(const std::string& why) { record(kSkip, why); }

void Checks::record(char kind, const std::string& text) {
  std::string entry = kind + text;
  entry.push_back('\0');
  [[maybe_unused]] ssize_t n = ::write(fd_, entry.data(), entry.size());
}

IsolatedRun runIsolated(Isolation isolation, const std::function<void(Checks&)>& body) {
  IsolatedRun run;
  // An anonymous file, inherited by the child: it is reachable whatever the
  // child mounts over and whichever user it becomes, and not by the
  // programs the child starts.
  int fd = ::memfd_create("isolated-run", MFD_CLOEXEC);
  if (fd < 0) {
    run.failures.push_back("no file for the isolated run's report could be made");
    return run;
  }
  auto rc = isolation(
      [&] {
        Checks checks(fd);
        body(checks);
        return 0;
      },
      &run.why);
  if (!rc) {
    run.skipped = true;
    ::close(fd);
    return run;
  }
  run.exitCode = *rc;
  std::string records = readAll(fd);
  ::close(fd);
  for (size_t at = 0; at < records.size();) {
    size_t end = records.find('\0', at);
    if (end == std::string::npos) end = records.size();
    std::string text = records.substr(at + 1, end - at - 1);
    if (records[at] == kSkip) {
      run.skipped = true;
      run.why = text;
    } else {
      run.failures.push_back(text);
    }
    at = end + 1;
  }
  return run;
}

}  // namespace testing_support
