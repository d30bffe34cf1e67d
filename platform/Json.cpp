#include "platform/Json.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>

namespace platform {

namespace {

JsonValue reduce(const QJsonValue& v) {
  JsonValue out;
  switch (v.type()) {
    case QJsonValue::Bool:
      out.type = JsonValue::Type::Bool;
      out.boolean = v.toBool();
      break;
    case QJsonValue::Double: {
      out.type = JsonValue::Type::Number;
      out.number = v.toDouble();
      // toInteger answers its default both for 0 and for a value that is not
      // a whole qint64, so a zero answer only counts when the number is zero.
      qint64 whole = v.toInteger(0);
      if (whole != 0 || out.number == 0.0) out.integer = whole;
      break;
    }
    case QJsonValue::String:
      out.type = JsonValue::Type::String;
      break;
    case QJsonValue::Array:
      out.type = JsonValue::Type::Array;
      break;
    case QJsonValue::Object:
      out.type = JsonValue::Type::Object;
      break;
    default:
      break;
  }
  return out;
}

}  // namespace

std::optional<std::map<std::string, JsonValue>> parseJsonObject(std::string_view text) {
  QJsonParseError error{};
  auto doc = QJsonDocument::fromJson(QByteArray(text.data(), static_cast<qsizetype>(text.size())), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  std::map<std::string, JsonValue> members;
  const QJsonObject object = doc.object();
  for (auto it = object.begin(); it != object.end(); ++it) members[it.key().toStdString()] = reduce(it.value());
  return members;
}

}  // namespace platform
