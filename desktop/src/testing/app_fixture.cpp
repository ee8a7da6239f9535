#include "testing/app_fixture.hpp"

#include <fmt/format.h>

#include "app/lib.hpp"
#include "tovix/platform/credential_store.hpp"

namespace tovix_lib::testing {

ShellLinkCut::ShellLinkCut(tovix::shell::testing::RunningShell& running)
    : link_(std::make_shared<ShellLink>(&running.shell())) {
  running.shell().state<AppState>()->shell_link = link_;
}

ShellLinkCut::~ShellLinkCut() { link_->detach(); }

AppState make_app_state(const std::filesystem::path& dir) {
  // A cloud address where nothing listens, so no test ever sends a request off this machine.
  auto env = [](const std::string& name) -> std::optional<std::string> {
    if (name == "TOVIX_API_BASE_URL") return "http://127.0.0.1:9/api/v1";
    return std::nullopt;
  };
  return AppState{
      .log_guard = nullptr,
      .usb_handle = std::make_shared<LibusbBackend>(),
      .api = build_api_client(env, tovix::platform::make_memory_credential_store()).value(),
      .hid_session_running = std::make_shared<std::atomic<bool>>(false),
      .driver_journal = std::make_shared<DriverJournal>(dir / "diagnostics"),
      .shell_link = nullptr,  // a test that runs threads which emit makes one with ShellLinkCut
      .driver_helper = driver_helper::HelperHost::for_this_program(),
  };
}

std::string request(int id, std::string_view command, std::string_view args_json) {
  return fmt::format(R"({{"id":{},"cmd":"{}","args":{}}})", id, command, args_json);
}

void await_page(tovix::shell::testing::PageClient& page) {
  page.send(R"({"id":900001,"window":"isVisible"})");
  while (true) {
    auto message = nlohmann::json::parse(page.read());
    if (message.contains("id") && message["id"] == 900001) return;
  }
}

nlohmann::json call_command(tovix::shell::testing::PageClient& page, int id, std::string_view command,
                            std::string_view args_json, std::vector<nlohmann::json>* others) {
  page.send(request(id, command, args_json));
  while (true) {
    auto message = nlohmann::json::parse(page.read());
    if (message.contains("id") && message["id"] == id) return message;
    if (others != nullptr) others->push_back(std::move(message));
  }
}

}  // namespace tovix_lib::testing
