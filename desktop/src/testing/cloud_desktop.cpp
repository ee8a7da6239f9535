/*
 * Runs the program against a cloud address and credential store chosen by the test, and offers
 * helpers that call its commands and inspect the effects. CloudCommands holds the cloud, the store
 * and the folder outside the desktop, so they carry over when restart replaces it.
 */
#include "testing/cloud_desktop.hpp"

#include <fmt/format.h>

#include "app/dispatch.hpp"
#include "app/lib.hpp"

namespace tovix_lib::testing {

using tovix::shell::Shell;
using tovix::shell::testing::PageClient;
using tovix::shell::testing::RunningShell;

CloudDesktop::CloudDesktop(const std::string& base_url, std::shared_ptr<tovix::platform::CredentialStore> keyring,
                           const std::filesystem::path& dir, const std::function<void(AppStates&)>& adjust) {
  auto env = [base_url](const std::string& name) -> std::optional<std::string> {
    // Pads the address with spaces and two slashes, so each exchange also depends on
    // build_api_client coping with that form.
    if (name == "TOVIX_API_BASE_URL") return "  " + base_url + "//  ";
    return std::nullopt;
  };
  AppStates app = make_app_states(dir);
  app.cloud.api = build_api_client(env, std::move(keyring)).value();
  api = app.cloud.api;
  // Runs after `api` is set, so a client replaced by `adjust` is not the one `api` holds.
  if (adjust) adjust(app);
  running = std::make_unique<RunningShell>([app = std::move(app)](Shell& shell) mutable {
    ASSERT_TRUE(manage_states(shell.states(), std::move(app)));
    shell.on_command(invoke_handler);
  });
  // Needs the ProgramState stored by the set-up, and comes before the page can send a command.
  link_cut = std::make_unique<ShellLinkCut>(*running);
  page = PageClient::page(*running);
}

std::string CloudCommands::call(std::string_view command, std::string_view payload) {
  desktop->page->send(request(++next_id, command, payload));
  return desktop->page->read();
}

std::string CloudCommands::ok(std::string_view command, std::string_view payload) {
  std::string reply = call(command, payload);
  const std::string head = fmt::format(R"({{"id":{},"ok":true,"result":)", next_id);
  EXPECT_TRUE(reply.starts_with(head)) << command << " " << reply;
  // On a mismatch the whole reply is returned, not an empty string.
  if (!reply.starts_with(head)) return reply;
  return reply.substr(head.size(), reply.size() - head.size() - 1);
}

nlohmann::json CloudCommands::rejected(std::string_view command, std::string_view payload) {
  const auto reply = nlohmann::json::parse(call(command, payload));
  EXPECT_EQ(reply.at("ok"), false) << command << " " << reply.dump();
  return reply.value("error", nlohmann::json());
}

nlohmann::json CloudCommands::last_body() {
  // The log must hold at least one request. Its body is a string of JSON text, hence the second
  // parse.
  return nlohmann::json::parse(cloud.log().back().at("body").get<std::string>());
}

void CloudCommands::restart() {
  // Ends the old desktop first; assigning alone would build the new one while the old still ran on
  // the same folder.
  desktop.reset();
  desktop = std::make_unique<CloudDesktop>(cloud.base_url(), keyring, dir.path());
}

std::optional<std::string> CloudCommands::stored(const char* entry) { return keyring->entry("com.wexlo.tovix", entry); }

}  // namespace tovix_lib::testing
