#pragma once
#include <string>

// The desktop's own way of opening the app at login, kept beside the launchd
// agent: an XDG autostart entry that runs the same executable. The agent's
// presence stays the setting; this entry only follows it.

// $XDG_CONFIG_HOME/autostart/<identifier>.desktop, or ~/.config/autostart/…
// when XDG_CONFIG_HOME is unset, empty or relative (which the XDG base
// directory rules say to ignore).
std::string autostartEntryPath(const std::string& home, const std::string& xdgConfigHome,
                               const std::string& identifier);

// One argument of an Exec line: always double-quoted, with the characters
// that stay special inside quotes escaped and "%" doubled so that it is not
// taken for a field code.
std::string quotedExecArgument(const std::string& argument);

// The entry's whole text: an application named `name` whose Exec runs
// `executable` with no arguments.
std::string autostartEntryText(const std::string& name, const std::string& executable);

// Writes the entry at `path` whole and atomically unless it already holds
// exactly `text` as a plain file; a link there is replaced, never followed.
void placeAutostartEntry(const std::string& path, const std::string& text);
