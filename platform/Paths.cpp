/*
 * Joins and splits paths purely as text, without looking at the file system, and finds the home
 * folder from the environment or the user database.
 */
#include "platform/Paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {

std::string joinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  size_t end = a.size();
  while (end > 1 && a[end - 1] == '/') --end;
  size_t start = 0;
  while (start < b.size() && b[start] == '/') ++start;
  std::string head = a.substr(0, end);
  // The root already ends in its separator: "/" and "etc" give "/etc", not "//etc".
  if (head == "/") return head + b.substr(start);
  return head + "/" + b.substr(start);
}

std::string lastComponent(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  // Searching back from end - 1 passes over trailing separators: "/usr/lib//" gives "lib", while
  // "/" gives an empty name.
  size_t slash = path.rfind('/', end - 1);
  if (slash == std::string::npos) return path.substr(0, end);
  return path.substr(slash + 1, end - slash - 1);
}

std::string parentPath(const std::string& path) {
  size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') --end;
  size_t slash = path.rfind('/', end - 1);
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string homeFolder() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

bool startsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace platform
