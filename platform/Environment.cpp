/*
 * Copies the process's variables into a map, and turns such a map back into strings, ordered by
 * name, for starting a child.
 */
#include "platform/Environment.h"

extern char** environ;

namespace platform {

Environment Environment::current() {
  std::map<std::string, std::string> vars;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    // The first '=' splits the entry, so A=b=c gives A the value b=c.
    auto eq = entry.find('=');
    if (eq == std::string::npos) continue;
    // emplace keeps the first entry when a name occurs twice.
    vars.emplace(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return Environment(std::move(vars));
}

std::optional<std::string> Environment::get(const std::string& name) const {
  auto it = vars_.find(name);
  if (it == vars_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> Environment::entries() const {
  std::vector<std::string> out;
  out.reserve(vars_.size());
  for (const auto& [k, v] : vars_) out.push_back(k + "=" + v);
  return out;
}

}  // namespace platform
