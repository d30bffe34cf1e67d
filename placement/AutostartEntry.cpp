#include "placement/AutostartEntry.h"

#include "platform/FileOps.h"
#include "platform/ItemInfo.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

namespace {

// A value in a desktop entry is one line: these escapes are undone by every
// reader before the Exec line is split into arguments.
std::string escapedValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string autostartEntryPath(const std::string& home, const std::string& xdgConfigHome,
                               const std::string& identifier) {
  std::string config = platform::startsWith(xdgConfigHome, "/") ? xdgConfigHome : platform::joinPath(home, ".config");
  return platform::joinPath(config, "autostart/" + identifier + ".desktop");
}

std::string quotedExecArgument(const std::string& argument) {
  std::string out = "\"";
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

std::string autostartEntryText(const std::string& name, const std::string& executable) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + escapedValue(name) + "\n"
         "Exec=" + escapedValue(quotedExecArgument(executable)) + "\n"
         "Terminal=false\n"
         "NoDisplay=true\n";
}

void placeAutostartEntry(const std::string& path, const std::string& text) {
  // A small bound: an entry of ours is a few hundred bytes, and anything
  // larger is not ours and gets replaced.
  if (platform::itemType(path) == platform::ItemType::File && platform::readWholeFile(path, 64 << 10) == text) return;
  platform::createDirectories(platform::parentPath(path));
  platform::writeFileAtomically(path, text);
}
