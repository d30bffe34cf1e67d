#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "platform/PropertyList.h"
#include "support/LocalHttpServer.h"
#include "support/Proc.h"
#include "support/TestSupport.h"

// What the update tests share: the support names they use, said once here
// (a test file takes them all with `using namespace update_tests;`), and the
// small readings of bundles and folders that more than one of them makes.
namespace update_tests {

using testing_support::exists;
using testing_support::LocalHttpServer;
using testing_support::pumpEvents;
using testing_support::pumpUntil;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::writeFile;

using testing_support::childrenOf;
using testing_support::commandLine;
using testing_support::environmentValue;
using testing_support::executableOf;
using testing_support::killAll;
using testing_support::parentOf;
using testing_support::processesWithArgument;

// A download page that names `build` as the newest.
inline std::string pageWithBuild(const std::string& build) {
  return "<html><body><h1>Vesk Trundle</h1><p>Mac app version 1.4.2 (" + build + ")</p></body></html>";
}

// The build a bundle carries, as its Info.plist says; empty when it says none.
inline std::string versionOf(const std::string& bundle) {
  auto info = platform::PropertyList::readDictionary(bundle + "/Contents/Info.plist");
  return info ? info->string("CFBundleVersion").value_or("") : "";
}

// The names of a folder's entries.
inline std::vector<std::string> entriesOf(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  return names;
}

}  // namespace update_tests
