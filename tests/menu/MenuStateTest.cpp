/*
 * Holds menuState to exact texts and flags, with inputs made in place and no controller, server or
 * event loop. One table varies the remote and its replies, a second the known build and the
 * installer, and a third the script's status, which is read through scriptText and menuState alike
 * so that the two can't drift apart. The tables' loops check every row even after a failure, since
 * EXPECT doesn't stop the test.
 */
#include <gtest/gtest.h>

#include "menu/MenuState.h"

namespace {

// The inputs are filled by position: remote on, Live connected, phone count. Swapping the two
// flags in MenuInputs would still compile but change what the rows mean. Inputs a row leaves out
// keep their defaults.
struct Case {
  const char* name;
  MenuInputs in;
  const char* remote;
  const char* live;
  const char* phones;
  const char* toggle;
  bool dimmed;
};

// The rows keep only c_str() pointers into this string, so it must outlive them and stay
// unchanged.
const std::string kWaiting = "Ableton Live: waiting (choose VeskTrundle as a Control Surface)";

}  // namespace

TEST(MenuState, StatusLinesFollowTheRemoteAndItsReplies) {
  // Only a count of exactly 1 takes the singular; 0 and -1 read "phones", and a negative count is
  // shown as it is, not clamped. The large count is the greatest 64-bit signed value, so narrowing
  // it on the way to the text would fail here.
  const Case cases[] = {
      {"just built, no server", {}, "Remote is off", "Ableton Live: —", "Phones: —", "Turn Remote On", true},
      {"on, waiting, no phones", {true, false, 0}, "Remote is on", kWaiting.c_str(), "0 phones connected",
       "Turn Remote Off", false},
      {"on, connected, one phone", {true, true, 1}, "Remote is on", "Ableton Live: connected", "1 phone connected",
       "Turn Remote Off", false},
      {"on, two phones", {true, true, 2}, "Remote is on", "Ableton Live: connected", "2 phones connected",
       "Turn Remote Off", false},
      {"on, a negative count", {true, false, -1}, "Remote is on", kWaiting.c_str(), "-1 phones connected",
       "Turn Remote Off", false},
      {"on, a large count", {true, false, 9223372036854775807LL}, "Remote is on", kWaiting.c_str(),
       "9223372036854775807 phones connected", "Turn Remote Off", false},
      // Stale replies are never shown while the remote is off.
      {"off with stale replies", {false, true, 3}, "Remote is off", "Ableton Live: —", "Phones: —", "Turn Remote On",
       true},
      {"off with one stale phone", {false, false, 1}, "Remote is off", "Ableton Live: —", "Phones: —",
       "Turn Remote On", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MenuState s = menuState(c.in);
    EXPECT_EQ(s.remoteLine, c.remote);
    EXPECT_EQ(s.liveLine, c.live);
    EXPECT_EQ(s.phonesLine, c.phones);
    EXPECT_EQ(s.toggleTitle, c.toggle);
    EXPECT_EQ(s.iconDimmed, c.dimmed);
  }
}

TEST(MenuState, UpdateItemsFollowTheBuildAndTheInstaller) {
  struct UpdateCase {
    const char* name;
    std::optional<std::string> latest;
    bool updating;
    bool hidden, enabled, checkEnabled;
    const char* title;
  };
  // The title takes its date from the build's first eight digits and drops the time: 202612241830
  // reads 2026.12.24. With no build the parentheses are empty, but the item is hidden. A running
  // install outranks the build: the item shows, disabled, even when no build is known.
  const UpdateCase cases[] = {
      {"nothing newer", std::nullopt, false, true, true, true, "Install Update ()…"},
      {"a newer build", std::string("202612241830"), false, false, true, true, "Install Update (2026.12.24)…"},
      {"installing", std::string("202612241830"), true, false, false, false, "Updating…"},
      {"installing, build forgotten", std::nullopt, true, false, false, false, "Updating…"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MenuInputs in;
    in.latestBuild = c.latest;
    in.updating = c.updating;
    MenuState s = menuState(in);
    EXPECT_EQ(s.updateHidden, c.hidden);
    EXPECT_EQ(s.updateEnabled, c.enabled);
    EXPECT_EQ(s.checkEnabled, c.checkEnabled);
    EXPECT_EQ(s.updateTitle, c.title);
  }
}

// Every status the script can be in, in the exact words of its line.
TEST(MenuState, EachScriptStatusHasItsLine) {
  // The reason goes between the parentheses as given, so an empty one still leaves "()". Unknown
  // has no words at all.
  const std::pair<ScriptStatus, std::string> rows[] = {
      {{ScriptState::Unknown}, ""},
      {{ScriptState::Checking}, "Ableton script: checking…"},
      {{ScriptState::Linked}, "Ableton script: developer copy (linked)"},
      {{ScriptState::Installed}, "Ableton script: installed"},
      {{ScriptState::Updated}, "Ableton script: updated"},
      {{ScriptState::CouldntInstall, "Permission denied"}, "Ableton script: couldn't install (Permission denied)"},
      {{ScriptState::CouldntInstall, ""}, "Ableton script: couldn't install ()"},
  };
  for (const auto& [status, line] : rows) {
    EXPECT_EQ(scriptText(status), line);
    EXPECT_EQ(menuState({.script = status}).scriptLine, line);
  }
}

// Untouched inputs give an empty script line and no check mark, the same line as the Unknown
// status.
TEST(MenuState, ScriptLineAndLoginMark) {
  MenuInputs in;
  EXPECT_EQ(menuState(in).scriptLine, "");
  EXPECT_FALSE(menuState(in).loginChecked);
  in.script = {ScriptState::Checking};
  in.loginEnabled = true;
  EXPECT_EQ(menuState(in).scriptLine, "Ableton script: checking…");
  EXPECT_TRUE(menuState(in).loginChecked);
}
