/*
 * Wraps a libplist dictionary tree and moves it between files and memory. Reading goes from
 * readDictionary through the size-capped readWholeFile to fromData, which checks the bytes against
 * the limits before libplist parses them. The getters and setters work on the one tree that node_
 * owns. writeAtomically turns that tree into XML and hands it to writeFileAtomically, which also
 * takes bytes from elsewhere.
 */
#include "platform/PropertyList.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/ItemInfo.h"
#include "platform/Paths.h"
#include "platform/PropertyListLimits.h"

namespace platform {

// Owns the libplist tree: freeing the root frees everything under it, so nodes placed in the tree
// are not freed separately.
struct PropertyList::Node {
  plist_t root = nullptr;
  explicit Node(plist_t r) : root(r) {}
  ~Node() {
    if (root) plist_free(root);
  }
};

PropertyList::PropertyList() : node_(std::make_unique<Node>(plist_new_dict())) {}
PropertyList::PropertyList(std::unique_ptr<Node> node) : node_(std::move(node)) {}
PropertyList::~PropertyList() = default;
// A moved-from list is left with a null node_ and may only be destroyed or assigned to.
PropertyList::PropertyList(PropertyList&&) noexcept = default;
PropertyList& PropertyList::operator=(PropertyList&&) noexcept = default;

std::optional<PropertyList> PropertyList::fromData(const std::string& data) {
  if (!withinPropertyListLimits(data)) return std::nullopt;
  // The same choice of form as the limits made, so what was scanned is what
  // gets parsed.
  plist_t root = nullptr;
  if (data.compare(0, 8, "bplist00") == 0)
    plist_from_bin(data.data(), static_cast<uint32_t>(data.size()), &root);
  else
    plist_from_xml(data.data(), static_cast<uint32_t>(data.size()), &root);
  if (!root) return std::nullopt;
  // No Node owns the root yet, so a root of the wrong kind has to be freed here.
  if (plist_get_node_type(root) != PLIST_DICT) {
    plist_free(root);
    return std::nullopt;
  }
  return PropertyList(std::make_unique<Node>(root));
}

std::optional<PropertyList> PropertyList::readDictionary(const std::string& path) {
  auto data = readWholeFile(path, kPropertyListMaxBytes);
  if (!data) return std::nullopt;
  return fromData(*data);
}

namespace {
std::optional<std::string> stringValue(plist_t item) {
  if (!item || plist_get_node_type(item) != PLIST_STRING) return std::nullopt;
  // By pointer and length: libplist's copying getter asserts (ending the
  // app) when the string holds a NUL byte.
  uint64_t length = 0;
  const char* value = plist_get_string_ptr(item, &length);
  if (!value || std::memchr(value, 0, length) != nullptr) return std::nullopt;
  return std::string(value, length);
}
}  // namespace

std::optional<std::string> PropertyList::string(const std::string& key) const {
  return stringValue(plist_dict_get_item(node_->root, key.c_str()));
}

std::optional<std::string> PropertyList::firstArrayString(const std::string& key) const {
  plist_t item = plist_dict_get_item(node_->root, key.c_str());
  if (!item || plist_get_node_type(item) != PLIST_ARRAY || plist_array_get_size(item) == 0)
    return std::nullopt;
  return stringValue(plist_array_get_item(item, 0));
}

void PropertyList::setString(const std::string& key, const std::string& value) {
  // The dictionary takes over the new node, and a value already under the key is replaced.
  plist_dict_set_item(node_->root, key.c_str(), plist_new_string(value.c_str()));
}

void PropertyList::setBool(const std::string& key, bool value) {
  plist_dict_set_item(node_->root, key.c_str(), plist_new_bool(value ? 1 : 0));
}

void PropertyList::setStringArray(const std::string& key, const std::vector<std::string>& values) {
  plist_t array = plist_new_array();
  for (const auto& v : values) plist_array_append_item(array, plist_new_string(v.c_str()));
  plist_dict_set_item(node_->root, key.c_str(), array);
}

std::string PropertyList::toXml() const {
  char* xml = nullptr;
  uint32_t length = 0;
  plist_to_xml(node_->root, &xml, &length);
  if (!xml) return {};
  std::string out(xml, length);
  plist_to_xml_free(xml);
  return out;
}

bool PropertyList::writeAtomically(const std::string& path) const {
  return writeFileAtomically(path, toXml());
}

bool writeFileAtomically(const std::string& path, const std::string& data) {
  // For /a/b.plist the template is /a/.b.plist.XXXXXX: in the same folder, since rename cannot
  // cross file systems.
  std::string tmpl = joinPath(parentPath(path), "." + lastComponent(path) + ".XXXXXX");
  int fd = mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return false;
  size_t done = 0;
  bool ok = true;
  // write may take only part of the data, so each round resumes at done.
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // mkostemp makes the file accessible to its owner alone; 0644 lets others read it too.
  ok = ok && fchmod(fd, 0644) == 0;
  // close stands before the && so that the descriptor is released even after an earlier failure.
  ok = ::close(fd) == 0 && ok;
  if (ok && std::rename(tmpl.c_str(), path.c_str()) == 0) return true;
  ::unlink(tmpl.c_str());
  return false;
}

}  // namespace platform
