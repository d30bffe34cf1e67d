#include "platform/PropertyListLimits.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace platform {

namespace {

constexpr size_t npos = std::string_view::npos;

bool startsWith(std::string_view s, size_t at, std::string_view prefix) {
  return s.compare(at, prefix.size(), prefix) == 0;
}

bool evenQuotes(std::string_view s, size_t from, size_t to) {
  return std::count(s.begin() + static_cast<long>(from), s.begin() + static_cast<long>(to), '"') % 2 == 0;
}

// XML: every element that is opened and not closed counts one level, text
// elements included, so the count is never below the containers libplist
// would nest. Only comments, CDATA, processing instructions and a DOCTYPE
// are skipped, and each only where libplist's own reader (which steps over
// double-quoted parts) would skip exactly the same bytes: an odd quote, or
// a DOCTYPE with an internal subset, makes the file unreadable instead.
bool xmlWithinLimits(std::string_view d) {
  // XML allows no NUL byte at all, and libplist would keep one in a string.
  if (d.find('\0') != npos) return false;
  std::vector<std::string_view> open;
  size_t i = 0;
  while ((i = d.find('<', i)) != npos) {
    if (startsWith(d, i, "<!--")) {
      size_t end = d.find("-->", i + 4);
      if (end == npos) return false;
      i = end + 3;
    } else if (startsWith(d, i, "<![CDATA[")) {
      size_t end = d.find("]]>", i + 9);
      if (end == npos) return false;
      i = end + 3;
    } else if (startsWith(d, i, "<?")) {
      size_t end = d.find("?>", i + 2);
      if (end == npos || !evenQuotes(d, i, end)) return false;
      i = end + 2;
    } else if (startsWith(d, i, "<!DOCTYPE")) {
      size_t end = d.find('>', i);
      if (end == npos || !evenQuotes(d, i, end) || d.substr(i, end - i).find('[') != npos) return false;
      i = end + 1;
    } else if (startsWith(d, i, "<!")) {
      return false;
    } else {
      size_t nameEnd = d.find_first_of(" \t\r\n<>", i + 1);
      if (nameEnd == npos) return false;
      size_t close = d.find_first_of("<>", nameEnd);
      if (close == npos || d[close] != '>' || !evenQuotes(d, nameEnd, close)) return false;
      std::string_view name = d.substr(i + 1, nameEnd - i - 1);
      bool empty = d[close - 1] == '/';
      if (!name.empty() && name.back() == '/') name.remove_suffix(1);
      if (name.empty()) return false;
      if (name[0] == '/') {
        name.remove_prefix(1);
        if (open.empty() || open.back() != name) return false;
        open.pop_back();
      } else if (!empty) {
        open.push_back(name);
        if (open.size() > kPropertyListMaxDepth) return false;
      }
      i = close + 1;
    }
  }
  return true;
}

uint64_t bigEndian(const unsigned char* p, size_t bytes) {
  uint64_t v = 0;
  for (size_t k = 0; k < bytes; ++k) v = (v << 8) | p[k];
  return v;
}

// Binary: objects are found through the offset table and refer to each
// other by index, so a list can share one object many times or refer back
// to itself. Depth and expanded size are worked out once per object.
class BinaryScan {
 public:
  explicit BinaryScan(std::string_view d) : p_(reinterpret_cast<const unsigned char*>(d.data())), size_(d.size()) {}

  bool run() {
    if (size_ < 8 + 32) return false;
    const unsigned char* trailer = p_ + size_ - 32;
    offsetSize_ = trailer[6];
    refSize_ = trailer[7];
    count_ = bigEndian(trailer + 8, 8);
    uint64_t top = bigEndian(trailer + 16, 8);
    table_ = bigEndian(trailer + 24, 8);
    if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return false;
    if (table_ < 8 || table_ > size_ - 32 || count_ == 0 || count_ > (size_ - 32 - table_) / offsetSize_)
      return false;
    if (top >= count_) return false;
    state_.assign(count_, State{});
    return visit(top);
  }

 private:
  struct State {
    uint8_t mark = 0;  // 0 unseen, 1 on the current path, 2 done
    uint32_t depth = 0;
    uint32_t values = 0;
  };
  struct Object {
    bool ok = false;
    size_t refsAt = 0;
    uint64_t refs = 0;  // 0 for a value that holds no others
  };
  struct Frame {
    uint64_t index;
    Object object;
    uint64_t next = 0;
    uint32_t depth = 1;
    uint64_t values = 1;
  };

  bool fits(size_t at, uint64_t bytes) const { return at <= table_ && bytes <= table_ - at; }

  Object read(uint64_t index) const {
    Object o;
    uint64_t at = bigEndian(p_ + table_ + index * offsetSize_, offsetSize_);
    if (at < 8 || at >= table_) return o;
    unsigned type = p_[at] >> 4, info = p_[at] & 0xF;
    size_t pos = static_cast<size_t>(at) + 1;
    uint64_t length = info;
    auto readLength = [&] {
      if (info != 0xF) return true;
      if (!fits(pos, 1) || (p_[pos] >> 4) != 1 || (p_[pos] & 0xF) > 3) return false;
      size_t bytes = size_t{1} << (p_[pos] & 0xF);
      if (!fits(pos + 1, bytes)) return false;
      length = bigEndian(p_ + pos + 1, bytes);
      pos += 1 + bytes;
      return true;
    };
    switch (type) {
      case 0x0:  // null, booleans, fill
        o.ok = true;
        break;
      case 0x1:  // integer, real, date: fixed sizes
      case 0x2:
      case 0x3:
        o.ok = info <= 4 && fits(pos, uint64_t{1} << info);
        break;
      case 0x8:  // identifier
        o.ok = fits(pos, info + 1u);
        break;
      case 0x4:  // data
        o.ok = readLength() && fits(pos, length);
        break;
      case 0x5:  // ASCII string
        o.ok = readLength() && fits(pos, length) && std::memchr(p_ + pos, 0, length) == nullptr;
        break;
      case 0x6:  // UTF-16 string: a zero unit becomes a NUL byte
        o.ok = readLength() && length <= table_ / 2 && fits(pos, length * 2);
        for (uint64_t k = 0; o.ok && k < length; ++k) o.ok = p_[pos + 2 * k] != 0 || p_[pos + 2 * k + 1] != 0;
        break;
      case 0xA:  // array, set
      case 0xC:
      case 0xD:  // dictionary: its keys, then its values
        if (!readLength()) break;
        if (type == 0xD && length > table_) break;
        o.refs = type == 0xD ? length * 2 : length;
        o.refsAt = pos;
        o.ok = o.refs <= table_ / refSize_ && fits(pos, o.refs * refSize_);
        break;
      default:  // anything else is not read
        break;
    }
    return o;
  }

  bool visit(uint64_t top) {
    std::vector<Frame> path;
    auto enter = [&](uint64_t index) {
      Object o = read(index);
      if (!o.ok) return false;
      if (path.size() >= kPropertyListMaxDepth) return false;
      state_[index].mark = 1;
      path.push_back({index, o});
      return true;
    };
    if (!enter(top)) return false;
    while (!path.empty()) {
      Frame& f = path.back();
      if (f.next == f.object.refs) {
        State& done = state_[f.index];
        done = {2, f.depth, static_cast<uint32_t>(f.values)};
        path.pop_back();
        if (path.empty()) break;
        Frame& parent = path.back();
        parent.depth = std::max(parent.depth, done.depth + 1);
        parent.values += done.values;
        if (parent.values > kPropertyListMaxValues) return false;
        continue;
      }
      uint64_t child = bigEndian(p_ + f.object.refsAt + f.next * refSize_, refSize_);
      ++f.next;
      if (child >= count_ || state_[child].mark == 1) return false;  // nowhere, or a cycle
      if (state_[child].mark == 2) {
        f.depth = std::max(f.depth, state_[child].depth + 1);
        f.values += state_[child].values;
        if (f.values > kPropertyListMaxValues) return false;
        continue;
      }
      if (!enter(child)) return false;
    }
    return true;
  }

  const unsigned char* p_;
  size_t size_;
  unsigned offsetSize_ = 0, refSize_ = 0;
  uint64_t count_ = 0, table_ = 0;
  std::vector<State> state_;
};

}  // namespace

bool withinPropertyListLimits(std::string_view data) {
  if (data.empty() || data.size() > kPropertyListMaxBytes) return false;
  if (data.substr(0, 8) == "bplist00") return BinaryScan(data).run();
  return xmlWithinLimits(data);
}

}  // namespace platform
