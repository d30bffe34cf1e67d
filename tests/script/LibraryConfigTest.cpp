/*
 * Covers the two decisions that lead to Live's User Library, working on strings and made-up dates
 * with no files involved. One is which Live folder to use, settled by the date of its config file.
 * The other is which path that config names, read by plain text search and not by an XML parser.
 * An empty optional stands for "no answer" in both.
 */
#include <gtest/gtest.h>

#include <map>

#include "script/LibraryConfig.h"

namespace {

// The shape Live writes, trimmed to what matters here.
std::string cfg(const std::string& beforeMark, const std::string& section, const std::string& afterSection = "") {
  // beforeMark lands ahead of the opening UserLibrary tag and afterSection behind the closing one,
  // so a row can place an entry on either side of the section.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Ableton>\n" + beforeMark + "\t<UserLibrary>\n" + section +
         "\t</UserLibrary>\n" + afterSection + "</Ableton>\n";
}

const std::string kPath = "\t\t<ProjectPath Value=\"/Users/me/Music/Ableton\" />\n";
const std::string kName = "\t\t<ProjectName Value=\"User Library\" />\n";
const std::string kAnswer = "/Users/me/Music/Ableton/User Library";

// An empty content means the file could not be read, and an empty library means that no path may
// be derived.
struct ConfigCase {
  const char* what;
  std::optional<std::string> content;
  std::optional<std::string> library;
};

TEST(LibraryConfig, ReadsTheLibraryFromTheSectionOn) {
  // The search starts at the section's opening tag and runs to the end of the text, so the closing
  // tag does not bound it but earlier entries are missed. Path and name are joined with one slash
  // after the path's trailing ones are dropped: "/Users/me/Music/Ableton//" and "User Library"
  // give "/Users/me/Music/Ableton/User Library". Nothing else is altered: entities and spaces stay
  // as written. If either part is missing or empty, or the bytes are not UTF-8, there is no
  // answer.
  const ConfigCase cases[] = {
      {"both entries in the section", cfg("", kPath + kName), kAnswer},
      {"keys in the other order", cfg("", kName + kPath), kAnswer},
      {"trailing separator in ProjectPath", cfg("", "<ProjectPath Value=\"/Users/me/Music/Ableton/\" />" + kName),
       kAnswer},
      {"several trailing separators", cfg("", "<ProjectPath Value=\"/Users/me/Music/Ableton//\" />" + kName), kAnswer},
      {"entry after the section's end still counts", cfg("", kName, kPath), kAnswer},
      {"entry only before the mark is not seen", cfg(kPath, kName), std::nullopt},
      {"before the mark and also after it: the later one", cfg("<ProjectPath Value=\"/elsewhere\" />", kPath + kName),
       kAnswer},
      {"no section mark", "<Ableton>" + kPath + kName + "</Ableton>", std::nullopt},
      {"mark spelled differently", "<userlibrary>" + kPath + kName, std::nullopt},
      {"missing closing quote", cfg("", kName + "<ProjectPath Value=\"/Users/me/Music/Ableton"), std::nullopt},
      {"empty ProjectName", cfg("", kPath + "<ProjectName Value=\"\" />"), std::nullopt},
      {"empty ProjectPath", cfg("", "<ProjectPath Value=\"\" />" + kName), std::nullopt},
      {"ProjectName missing", cfg("", kPath), std::nullopt},
      {"entity left undecoded", cfg("", "<ProjectPath Value=\"/Volumes/Rock &amp; Roll\" />" + kName),
       "/Volumes/Rock &amp; Roll/User Library"},
      {"white space kept", cfg("", "<ProjectPath Value=\" /Music \" />" + kName), " /Music /User Library"},
      {"first of two entries wins", cfg("", kPath + "<ProjectPath Value=\"/second\" />" + kName), kAnswer},
      {"a key only as a prefix of another is not it", cfg("", "<ProjectPathOld Value=\"/old\" />" + kName),
       std::nullopt},
      {"non-ASCII UTF-8 kept as it stands", cfg("", "<ProjectPath Value=\"/Users/zoë/Müsik\" />" + kName),
       "/Users/zoë/Müsik/User Library"},
      {"not UTF-8", cfg("", "<ProjectPath Value=\"/Users/me/M\xfcsik\" />" + kName), std::nullopt},
      {"unreadable file", std::nullopt, std::nullopt},
      {"empty file", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(libraryFromConfig(c.content), c.library) << c.what;
}

// The form is matched literally: the key, one space, then Value= and a double quote. An extra
// space or single quotes make the entry count as absent. The value ends at the next double quote,
// so "a"b" gives a.
TEST(LibraryConfig, EntryValueStopsAtTheNextQuote) {
  EXPECT_EQ(configEntry("<K Value=\"a\"b\"", "K"), "a");
  EXPECT_EQ(configEntry("<K Value=\"\"", "K"), "");
  // An unclosed value gives the same empty string as an empty or absent one, so callers need to
  // test for emptiness alone.
  EXPECT_EQ(configEntry("<K Value=\"open", "K"), "");
  EXPECT_EQ(configEntry("<K  Value=\"two spaces\"", "K"), "");
  EXPECT_EQ(configEntry("<K Value='single'", "K"), "");
}

using Dates = std::map<std::string, long long>;  // name -> nanoseconds; absent: no Library.cfg

// Calls newestLiveFolder with dates from a map in place of the file system. A name that is not in
// the map acts as a folder without a config, and asked, if given, records the lookups in order.
std::optional<std::string> choose(const std::vector<std::string>& names, const Dates& dates,
                                  std::vector<std::string>* asked = nullptr) {
  return newestLiveFolder(names, [&](const std::string& name) -> std::optional<platform::FileDate> {
    if (asked) asked->push_back(name);
    auto it = dates.find(name);
    if (it == dates.end()) return std::nullopt;
    return platform::FileDate(std::chrono::nanoseconds(it->second));
  });
}

TEST(LiveFolderChoice, NewestConfigWinsAndTiesKeepTheFirstListed) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    Dates dates;
    std::optional<std::string> chosen;
  };
  // A name qualifies by starting with "Live " including the space, in that exact case, so "Live12"
  // and " Live 12" lose despite the date 9 against 1. Version numbers play no part: with equal
  // dates, swapping the list order swaps the winner. In the last row -3 is later than -5, which a
  // search starting from a newest date of zero would miss.
  const Case cases[] = {
      {"later date wins, listed second",
       {"Live 11.3.13", "Live 12.1"},
       {{"Live 11.3.13", 1}, {"Live 12.1", 2}},
       "Live 12.1"},
      {"later date wins, listed first",
       {"Live 12.1", "Live 11.3.13"},
       {{"Live 11.3.13", 1}, {"Live 12.1", 2}},
       "Live 12.1"},
      {"equal dates: first listed",
       {"Live 12.1", "Live 11.3.13"},
       {{"Live 11.3.13", 5}, {"Live 12.1", 5}},
       "Live 12.1"},
      {"equal dates, other order",
       {"Live 11.3.13", "Live 12.1"},
       {{"Live 11.3.13", 5}, {"Live 12.1", 5}},
       "Live 11.3.13"},
      {"one nanosecond is later",
       {"Live 11", "Live 12"},
       {{"Live 11", 1'000'000'001}, {"Live 12", 1'000'000'000}},
       "Live 11"},
      {"without Library.cfg skipped", {"Live 12.1", "Live 11.3.13"}, {{"Live 11.3.13", 1}}, "Live 11.3.13"},
      {"prefix test: a beta qualifies",
       {"Live 12", "Live 12.1 Beta"},
       {{"Live 12", 1}, {"Live 12.1 Beta", 2}},
       "Live 12.1 Beta"},
      {"other names ignored however new",
       {"Live", "live 12", "Preferences", "Live12", " Live 12", "Live 11"},
       {{"Live", 9}, {"live 12", 9}, {"Preferences", 9}, {"Live12", 9}, {" Live 12", 9}, {"Live 11", 1}},
       "Live 11"},
      {"nothing qualifies", {"Live", "Preferences"}, {{"Live", 1}}, std::nullopt},
      {"empty folder", {}, {}, std::nullopt},
      {"dates before 1970 still order", {"Live 10", "Live 11"}, {{"Live 10", -5}, {"Live 11", -3}}, "Live 11"},
  };
  for (const auto& c : cases) EXPECT_EQ(choose(c.names, c.dates), c.chosen) << c.what;
}

TEST(LiveFolderChoice, AsksForDatesOfLiveEntriesOnly) {
  std::vector<std::string> asked;
  // The map is empty, so nothing can be chosen and the result is dropped. What counts is that the
  // two other names are never looked up and that the Live ones are asked for once, in the order
  // listed.
  choose({"Preferences", "Live 12", "Crash", "Live 11"}, {}, &asked);
  EXPECT_EQ(asked, (std::vector<std::string>{"Live 12", "Live 11"}));
}

}  // namespace
