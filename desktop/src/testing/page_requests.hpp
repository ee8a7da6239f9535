#pragma once
// Test support: a page's requests to a running shell, and waiting for their replies.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tovix/shell/testing/harness.hpp"

namespace tovix_lib::testing {

// The JSON text of one page request.
std::string request(int id, std::string_view command, std::string_view args_json);

// Waits until the shell has taken `page` as its window's socket (a window operation is answered), so that what the
// shell sends the window from now on reaches it.
void await_page(tovix::shell::testing::PageClient& page);

// Sends one request from `page` and returns its reply; the other messages read meanwhile go to `others` when given.
nlohmann::json call_command(tovix::shell::testing::PageClient& page, int id, std::string_view command,
                            std::string_view args_json, std::vector<nlohmann::json>* others = nullptr);

}  // namespace tovix_lib::testing
