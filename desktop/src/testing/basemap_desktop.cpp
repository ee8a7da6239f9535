/*
 * Runs the program's commands on a real shell whose API client points at the fake cloud. The
 * constructor builds the states, swaps in that client, starts the shell and connects a page; the
 * call helpers then send one numbered request at a time and read its reply.
 */
#include "testing/basemap_desktop.hpp"

#include <cstdlib>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/dispatch.hpp"
#include "app/lib.hpp"
#include "tovix/platform/fake/memory_credential_store.hpp"

namespace tovix_lib::testing {

BaseMapDesktop::BaseMapDesktop(tovix::testing::FakeCloud& cloud, const std::filesystem::path& dir) : dir_(dir) {
  ::setenv("LOCALAPPDATA", local_data().c_str(), 1);
  const std::string base_url = cloud.base_url();
  auto env = [base_url](const std::string& name) -> std::optional<std::string> {
    if (name == "TOVIX_API_BASE_URL") return base_url;
    return std::nullopt;
  };
  AppStates app = make_app_states(dir);
  app.cloud.api = build_api_client(env, tovix::platform::make_memory_credential_store()).value();
  // Keeps a share of the client for the test, taken before `app` is moved into the set-up.
  api = app.cloud.api;
  running_ = std::make_unique<tovix::shell::testing::RunningShell>(
      [app = std::move(app)](tovix::shell::Shell& shell) mutable {
        ASSERT_TRUE(manage_states(shell.states(), std::move(app)));
        shell.on_command(invoke_handler);
      });
  page_ = tovix::shell::testing::PageClient::page(*running_);
}

// Members go in reverse order, so the page is destroyed before the shell it talks to.
BaseMapDesktop::~BaseMapDesktop() = default;

std::string BaseMapDesktop::call(std::string_view command, std::string_view payload) {
  page_->send(request(++next_id_, command, payload));
  return page_->read();
}

std::string BaseMapDesktop::ok(std::string_view command, std::string_view payload) {
  const std::string reply = call(command, payload);
  // The expected start carries the id just sent. For id 1 it is 27 characters long; a 30-character
  // reply with the result [] then yields substr(27, 2), which drops the closing brace.
  const std::string head = fmt::format(R"({{"id":{},"ok":true,"result":)", next_id_);
  EXPECT_TRUE(reply.starts_with(head)) << command << " " << reply.substr(0, 500);
  if (!reply.starts_with(head)) return "";
  return reply.substr(head.size(), reply.size() - head.size() - 1);
}

nlohmann::json BaseMapDesktop::rejected(std::string_view command, std::string_view payload) {
  const auto reply = nlohmann::json::parse(call(command, payload));
  EXPECT_EQ(reply.at("ok"), false) << command << " " << reply.dump().substr(0, 500);
  // A reply without "error" gives a null value here, since the failed expectation above does not
  // stop the test.
  return reply.value("error", nlohmann::json());
}

}  // namespace tovix_lib::testing
