#pragma once
// Test support: the program's managed states and command handler on a running shell, with a page to call them.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "command/app_state.hpp"
#include "command/shell_link.hpp"
#include "temp_dir.hpp"
#include "tovix/shell/testing/harness.hpp"

namespace tovix_lib::testing {

using ::tovix::testing::TempDir;

// AppState as start-up builds it, with an in-memory credential store and the journal under `dir`.
AppState make_app_state(const std::filesystem::path& dir);

// Gives the running shell's AppState a link to the shell, as start-up does, and cuts it when it goes, as the exit
// path does before the shell is torn down. Made right after a test's RunningShell (before any command runs), it goes
// first, so a thread of the program still running then (the flasher's reader, the HID
// session's worker) finds the link empty instead of a freed shell.
class ShellLinkCut {
 public:
  explicit ShellLinkCut(tovix::shell::testing::RunningShell& running);
  ~ShellLinkCut();
  ShellLinkCut(const ShellLinkCut&) = delete;
  ShellLinkCut& operator=(const ShellLinkCut&) = delete;

 private:
  std::shared_ptr<ShellLink> link_;
};

// The JSON text of one page request.
std::string request(int id, std::string_view command, std::string_view args_json);

// Waits until the shell has taken `page` as its window's socket (a window operation is answered), so that what the
// shell sends the window from now on reaches it.
void await_page(tovix::shell::testing::PageClient& page);

// Sends one request from `page` and returns its reply; the other messages read meanwhile go to `others` when given.
nlohmann::json call_command(tovix::shell::testing::PageClient& page, int id, std::string_view command,
                            std::string_view args_json, std::vector<nlohmann::json>* others = nullptr);

}  // namespace tovix_lib::testing
