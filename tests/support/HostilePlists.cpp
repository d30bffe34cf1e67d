/*
 * Builds property lists as strings in memory, both as XML and in the binary format. Small encoders
 * each make one binary object, and assemble() joins such objects with the offset table and trailer
 * that a reader starts from. References are plain indexes into the list given to assemble(), so
 * the order of that list is part of its meaning: moving an object changes what the references
 * point at. hostilePlists() combines the two kinds into named rows.
 */
#include "support/HostilePlists.h"

#include <cstdint>

namespace testing_support {

namespace {

void bigEndian(std::string& out, uint64_t value, int bytes) {
  // Most significant byte first: 0x0102 in two bytes becomes 01 and then 02.
  for (int k = bytes - 1; k >= 0; --k) out += static_cast<char>((value >> (8 * k)) & 0xff);
}

// Object encodings for binaryPlist; references are one byte wide there, four
// in chain() below.
std::string marker(int type, size_t count) {
  std::string out;
  // The low half of the marker byte holds a count up to 14; the value 15 says that an integer
  // object with the real count follows. That integer is two bytes wide here, so a count must stay
  // below 65536: an ASCII string of 20 characters starts 5f 11 00 14.
  if (count < 15) {
    out += static_cast<char>((type << 4) | static_cast<int>(count));
  } else {
    out += static_cast<char>((type << 4) | 0xf);
    out += '\x11';
    bigEndian(out, count, 2);
  }
  return out;
}
std::string ascii(const std::string& s) { return marker(0x5, s.size()) + s; }
std::string array(std::initializer_list<int> refs) {
  std::string out = marker(0xa, refs.size());
  for (int r : refs) out += static_cast<char>(r);
  return out;
}
std::string dict(int key, int value) { return marker(0xd, 1) + static_cast<char>(key) + static_cast<char>(value); }

std::string assemble(const std::vector<std::string>& objects, int refSize) {
  std::string out = "bplist00";
  std::vector<uint64_t> offsets;
  for (const auto& o : objects) {
    // An offset is counted from the start of the file, so the eight bytes of the header are
    // included and the first object is at 8.
    offsets.push_back(out.size());
    out += o;
  }
  uint64_t table = out.size();
  for (uint64_t o : offsets) bigEndian(out, o, 4);
  // The trailer is 32 bytes: six zero bytes, the width of an offset, the width of a reference,
  // then the object count, the index of the root and the start of the offset table. The width
  // given here has to match the four bytes written for each offset above.
  out += std::string(6, '\0');
  out += static_cast<char>(4);
  out += static_cast<char>(refSize);
  bigEndian(out, objects.size(), 8);
  bigEndian(out, 0, 8);
  bigEndian(out, table, 8);
  return out;
}

// A dictionary {key: [array 0 → array 1 → … → array n-1]}, four-byte
// references: about nine bytes a level.
std::string chain(const std::string& key, size_t levels) {
  std::vector<std::string> objects;
  auto ref4 = [](uint64_t r) {
    std::string s;
    bigEndian(s, r, 4);
    return s;
  };
  // Object 0 is the dictionary, 1 the key and 2 the first array, so array i is object 2 + i and
  // refers to 3 + i. With three levels, 2 holds 3, 3 holds 4, and 4 is empty.
  objects.push_back(marker(0xd, 1) + ref4(1) + ref4(2));
  objects.push_back(ascii(key));
  for (size_t i = 0; i < levels; ++i)
    objects.push_back(i + 1 < levels ? marker(0xa, 1) + ref4(3 + i) : marker(0xa, 0));
  return assemble(objects, 4);
}

std::string repeat(const std::string& s, size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

std::string binaryPlist(const std::vector<std::string>& objects) { return assemble(objects, 1); }

// Key and value go in unescaped, so a caller can pass whole elements or raw bytes, and a plain
// text with < or & would be read as markup.
std::string xmlDictWith(const std::string& key, const std::string& value) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
         "<plist version=\"1.0\"><dict><key>" +
         key + "</key>" + value + "</dict></plist>\n";
}

std::vector<HostilePlist> hostilePlists(const std::string& key, Value value) {
  using namespace std::string_literals;
  const bool inArray = value == Value::ArrayOfStrings;
  auto xmlString = [&](const std::string& s) {
    return inArray ? "<array><string>" + s + "</string></array>" : "<string>" + s + "</string>";
  };
  // The string is object 3; in an array, object 2 is that array.
  auto binaryString = [&](const std::string& encoded) {
    // For a plain string, an empty array that nothing refers to fills index 2, which keeps the
    // string at the same index in both shapes.
    return inArray ? binaryPlist({dict(1, 2), ascii(key), array({3}), encoded})
                   : binaryPlist({dict(1, 3), ascii(key), array({}), encoded});
  };
  std::string utf16Nul = "\x63"s + "\0a\0\0\0b"s;  // three UTF-16 units, the middle one zero
  std::vector<HostilePlist> rows = {
      {"a NUL byte in a string", xmlDictWith(key, xmlString("/Applications/x\0y"s))},
      {"a NUL byte in a key", xmlDictWith("Lab\0el"s, "<string>x</string>")},
      {"a NUL byte in a binary string", binaryString(ascii("/Applications/x\0y"s))},
      {"a zero unit in a UTF-16 string", binaryString(utf16Nul)},
      {"200,000 nested arrays (3 MB)",
       xmlDictWith(key, repeat("<array>", 200000) + repeat("</array>", 200000))},
      {"60,000 nested arrays within a mebibyte",
       xmlDictWith(key, repeat("<array>", 60000) + repeat("</array>", 60000))},
      {"100,000 nested binary arrays", chain(key, 100000)},
      {"a binary array holding itself", binaryPlist({dict(1, 2), ascii(key), array({3}), array({2})})},
      // Each level holds the next one twice: 2^40 values once expanded.
      {"forty levels of shared binary arrays", [&] {
         std::vector<std::string> objects = {dict(1, 2), ascii(key)};
         // Level n is object 2 + n and refers twice to 3 + n; level 39 is object 41 and refers to
         // 42, the empty array added after the loop.
         for (int level = 0; level < 40; ++level) objects.push_back(array({3 + level, 3 + level}));
         objects.push_back(array({}));
         return binaryPlist(objects);
       }()},
      // Quotes a quote-skipping reader would step over, hiding nesting inside
      // what looks like a comment to a reader that does not.
      {"nesting hidden behind a quote in a declaration",
       "<?xml version=\"1.0\" x=\"?> <!-- \" ?><plist version=\"1.0\"><dict><key>" + key + "</key>" +
           repeat("<array>", 5000) + "-->"},
      {"over a mebibyte", xmlDictWith(key, xmlString(std::string(1100000, 'x')))},
  };
  return rows;
}

}  // namespace testing_support
