#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// A property-list dictionary, read from and written to files in the
// platform's XML form. Only the value kinds the app uses are exposed.
class PropertyList {
 public:
  PropertyList();  // an empty dictionary
  ~PropertyList();
  PropertyList(PropertyList&&) noexcept;
  PropertyList& operator=(PropertyList&&) noexcept;

  // None when the file is missing, unreadable or not a regular file (a pipe
  // must not hang start-up), does not parse (XML or binary), its root is not
  // a dictionary, or it lies beyond the bounds of PropertyListLimits.h (too
  // big, too deep, a NUL byte in a string): such a file reads as unreadable.
  static std::optional<PropertyList> readDictionary(const std::string& path);
  // The same from bytes: every file the app reads comes through here.
  static std::optional<PropertyList> fromData(const std::string& data);

  std::optional<std::string> string(const std::string& key) const;
  // The first element of an array value, when that element is a string.
  std::optional<std::string> firstArrayString(const std::string& key) const;

  void setString(const std::string& key, const std::string& value);
  void setBool(const std::string& key, bool value);
  void setStringArray(const std::string& key, const std::vector<std::string>& values);

  std::string toXml() const;
  // Writes the whole file through a temporary file in the same folder and a
  // rename, so a reader sees the old file or the new one, never a mix.
  bool writeAtomically(const std::string& path) const;

 private:
  struct Node;
  explicit PropertyList(std::unique_ptr<Node> node);
  std::unique_ptr<Node> node_;
};

// Writes bytes to a file through a temporary sibling and a rename.
bool writeFileAtomically(const std::string& path, const std::string& data);

}  // namespace platform
