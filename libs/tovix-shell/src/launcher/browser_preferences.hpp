#pragma once
// The browser's own prompts must never lie over the program's windows: before the browser that holds the profile
// starts, its preferences are set so that it offers neither to save a password (the bubble after a login) nor to
// translate a page. Every other preference of the file stays as the browser wrote it.

#include <filesystem>

#include "tovix/base/error.hpp"

namespace tovix::shell {

// Sets the prompts off in `profile`/Default/Preferences, creating the file (and its folder) when it is not there,
// under the store write rule. A file that is not a JSON object is left as it is ("browser_preferences_unreadable"),
// since it is the browser's own; other failures: "browser_preferences_failed".
Result<void> keep_browser_prompts_away(const std::filesystem::path& profile);

}  // namespace tovix::shell
