#pragma once
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "update/UpdateSupport.h"

namespace update_tests {

// The shared Harness with its bundle where the test wants it (under a
// translocation folder, say) and its menu built, since the update steps
// refresh it.
struct UpdateRig : testing_support::Harness {
  explicit UpdateRig(std::map<std::string, std::string> env = {}, const std::string& bundleFolder = "apps",
                     const std::string& version = "20261216-1342");
  ~UpdateRig();

  // Puts an installer script into the bundle's resource folder. It notes
  // each run, with its arguments one per line, in runsFile(), then runs `body`.
  void installer(const std::string& body) const;
  std::string runsFile() const { return dir / "installer-runs"; }
  std::vector<std::string> alertTitles() const;
  // The user default as it stands in the preferences file.
  std::optional<std::string> offeredDefault() const;
  void setOfferedDefault(const std::string& value) const;
};

}  // namespace update_tests
