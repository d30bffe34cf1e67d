#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// A snapshot of a process environment. The app reads its own once at start;
// child processes get a copy with their own changes.
class Environment {
 public:
  Environment() = default;
  explicit Environment(std::map<std::string, std::string> vars) : vars_(std::move(vars)) {}
  static Environment current();

  // None when the variable is not set; an empty value is a value.
  std::optional<std::string> get(const std::string& name) const;
  bool has(const std::string& name) const { return vars_.count(name) != 0; }
  // Empty when unset, for the variables where only a non-empty value counts.
  std::string value(const std::string& name) const { return get(name).value_or(std::string()); }
  void set(const std::string& name, std::string value) { vars_[name] = std::move(value); }
  void unset(const std::string& name) { vars_.erase(name); }

  // "NAME=value" strings, for exec.
  std::vector<std::string> entries() const;

 private:
  std::map<std::string, std::string> vars_;
};

}  // namespace platform
