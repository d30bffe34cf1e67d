/*
 * Runs one search with Qt's regular expressions, converting from UTF-8 and back.
 */
#include "platform/Regex.h"

#include <QRegularExpression>
#include <QString>

namespace platform {

std::optional<std::string> firstMatchGroup(const std::string& pattern, const std::string& text, int group) {
  QRegularExpression re(QString::fromStdString(pattern));
  // Group 0 is the whole match; a group that took no part yields an empty string.
  if (!re.isValid() || group < 0 || group > re.captureCount()) return std::nullopt;
  QRegularExpressionMatch match = re.match(QString::fromStdString(text));
  if (!match.hasMatch()) return std::nullopt;
  return match.captured(group).toStdString();
}

}  // namespace platform
