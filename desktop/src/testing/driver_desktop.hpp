#pragma once
// Test support for the driver commands: one run of the program with its managed states, a page, the helper host
// of a test folder and, optionally, the fake cloud as its service.

#include <signal.h>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/dispatch.hpp"
#include "app/lib.hpp"
#include "testing/app_fixture.hpp"
#include "testing/driver_helper_fakes.hpp"
#include "tovix/platform/fake/memory_credential_store.hpp"

namespace tovix_lib::testing {

class DriverDesktop {
 public:
  // `base_url` empty: a cloud address where nothing listens.
  DriverDesktop(const std::filesystem::path& dir, std::shared_ptr<driver_helper::HelperHost> host,
                const std::string& base_url = "") {
    // The page is read with blocking calls on this thread, and on this machine a helper's end (SIGCHLD) interrupts
    // them; the children are reaped through their pidfd and waitpid all the same.
    sigset_t child_end;
    sigemptyset(&child_end);
    sigaddset(&child_end, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &child_end, nullptr);
    AppStates app = make_app_states(dir);
    if (!base_url.empty()) {
      auto env = [base_url](const std::string& name) -> std::optional<std::string> {
        if (name == "TOVIX_API_BASE_URL") return base_url;
        return std::nullopt;
      };
      app.cloud.api = build_api_client(env, tovix::platform::make_memory_credential_store()).value();
    }
    app.driver_helper.host = std::move(host);
    journal_file = app.program.driver_journal->file;
    running = std::make_unique<tovix::shell::testing::RunningShell>(
        [app = std::move(app)](tovix::shell::Shell& shell) mutable {
          ASSERT_TRUE(manage_states(shell.states(), std::move(app)));
          shell.on_command(invoke_handler);
        });
    page = tovix::shell::testing::PageClient::page(*running);
  }

  // Sends one call; its reply is read with reply().
  int send(std::string_view command, const nlohmann::json& args) {
    page->send(request(++next_id, command, nlohmann::json{{"args", args}}.dump()));
    return next_id;
  }
  nlohmann::json reply() {
    const std::string text = page->read();
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    EXPECT_FALSE(parsed.is_discarded()) << text;
    return parsed;
  }
  nlohmann::json call(std::string_view command, const nlohmann::json& args) {
    send(command, args);
    return reply();
  }
  // The result of a call that must resolve.
  nlohmann::json result(std::string_view command, const nlohmann::json& args) {
    nlohmann::json answer = call(command, args);
    EXPECT_EQ(answer.value("ok", false), true) << command << " " << answer.dump();
    return answer.value("result", nlohmann::json());
  }

  std::vector<nlohmann::json> journal() const {
    std::vector<nlohmann::json> lines;
    std::ifstream in(journal_file);
    for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
    return lines;
  }

  std::filesystem::path journal_file;
  std::unique_ptr<tovix::shell::testing::RunningShell> running;
  std::unique_ptr<tovix::shell::testing::PageClient> page;
  int next_id = 0;
};

}  // namespace tovix_lib::testing
