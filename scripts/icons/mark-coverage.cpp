// Prints the reel mark's coverage at a size in pixels, as a binary PGM on
// standard output: the same drawing as the status item's icon, for the web
// remote's home-screen icons (scripts/render-icons) and the test that keeps
// them equal to it.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "menu/ReelIcon.h"

int main(int argc, char** argv) {
  int pixels = argc == 2 ? std::atoi(argv[1]) : 0;
  if (pixels < 16 || pixels > 2048) {
    std::fprintf(stderr, "usage: vesk_mark_coverage PIXELS (16 to 2048)\n");
    return 2;
  }
  platform::Image image{18.0, 18.0, true, VeskMark(18.0)};
  auto coverage = platform::renderCoverage(image, pixels);
  std::string header = "P5\n" + std::to_string(pixels) + " " + std::to_string(pixels) + "\n255\n";
  std::fwrite(header.data(), 1, header.size(), stdout);
  std::fwrite(coverage.data(), 1, coverage.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
