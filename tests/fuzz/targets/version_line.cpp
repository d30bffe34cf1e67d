// The body of the update page, whatever the web server sent.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Check.h"
#include "update/BuildNumber.h"
#include "update/VersionLine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string body(reinterpret_cast<const char*>(data), size);
  auto build = publishedBuild(body);
  if (build) {
    FUZZ_CHECK(build->size() == 12);
    for (char c : *build) FUZZ_CHECK(c >= '0' && c <= '9');
    FUZZ_CHECK(body.find(*build) != std::string::npos);
    FUZZ_CHECK(leadingInteger(*build) >= 0);
  }
  return 0;
}
