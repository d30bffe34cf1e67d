// The installer script's standard output, which ends in its verdict.
#include <cstddef>
#include <cstdint>
#include <string>

#include "Check.h"
#include "platform/Utf8Text.h"
#include "update/InstallVerdict.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string output(reinterpret_cast<const char*>(data), size);
  std::string word = resultWord(output);
  FUZZ_CHECK(word.find('\n') == std::string::npos);
  FUZZ_CHECK(isValidUtf8(word));
  InstallVerdict verdict = installVerdict(word);
  // Only a word that begins with "ready" may lead to a swap; what follows that prefix is left
  // open.
  if (verdict.swap) {
    FUZZ_CHECK(word.starts_with("ready"));
  } else {
    // Every other word, the one from empty output included, must give both a title and a text.
    FUZZ_CHECK(!verdict.title.empty() && !verdict.text.empty());
    FUZZ_CHECK(isValidUtf8(verdict.text));
  }
  return 0;
}
