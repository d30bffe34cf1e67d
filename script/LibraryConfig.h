#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ItemInfo.h"

// The value of the first `<Key Value="` entry in `text`: every character up
// to the next double quote, exactly as it stands (no entity decoded, nothing
// trimmed). Empty when the entry or its closing quote is missing.
std::string configEntry(std::string_view text, std::string_view key);

// The User Library a Library.cfg names: its ProjectPath joined with its
// ProjectName, both looked for only from the "<UserLibrary>" mark on. None
// when the file could not be read, is not UTF-8, has no mark, or either value
// is empty.
std::optional<std::string> libraryFromConfig(const std::optional<std::string>& fileContent);

// Which entry of Live's preferences folder names the User Library: among the
// entries whose name starts with "Live " that have a Library.cfg, the one
// whose file is strictly the newest, the first listed winning a tie.
// `configDate` answers the date of an entry's Library.cfg, none when there is
// no such file; it is asked only about "Live " entries. None when no entry
// qualifies.
std::optional<std::string> newestLiveFolder(
    const std::vector<std::string>& names,
    const std::function<std::optional<platform::FileDate>(const std::string& name)>& configDate);
