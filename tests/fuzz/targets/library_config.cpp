// Library.cfg as Live writes it, or as anything else left in its place.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Check.h"
#include "platform/Utf8Text.h"
#include "script/LibraryConfig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto library = libraryFromConfig(text);
  if (library) {
    FUZZ_CHECK(isValidUtf8(text));
    FUZZ_CHECK(text.find("<UserLibrary>") != std::string::npos);
    FUZZ_CHECK(!library->empty());
  }
  std::string entry = configEntry(text, "ProjectPath");
  FUZZ_CHECK(entry.find('"') == std::string::npos);
  FUZZ_CHECK(entry.size() < size + 1);
  return 0;
}
