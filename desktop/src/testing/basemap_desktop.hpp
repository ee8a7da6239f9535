#pragma once
// Test support: one run of the program's command side against the fake cloud service, with a page to call the
// commands through the shell's socket, and the local application data in a folder of the test's own.

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fake_cloud.hpp"
#include "testing/app_fixture.hpp"
#include "tovix/core/api/client.hpp"
#include "tovix/shell/testing/harness.hpp"

namespace tovix_lib::testing {

class BaseMapDesktop {
 public:
  // Sets LOCALAPPDATA to dir/local for the process (each test case runs in a process of its own).
  BaseMapDesktop(tovix::testing::FakeCloud& cloud, const std::filesystem::path& dir);
  ~BaseMapDesktop();

  // The raw reply to one call.
  std::string call(std::string_view command, std::string_view payload);
  // The result of a call that must succeed, as JSON text ("" after a failed expectation).
  std::string ok(std::string_view command, std::string_view payload);
  // The rejection value of a call that must fail.
  nlohmann::json rejected(std::string_view command, std::string_view payload);

  std::filesystem::path local_data() const { return dir_ / "local"; }
  std::shared_ptr<tovix::api::ApiClient> api;

 private:
  std::filesystem::path dir_;
  std::unique_ptr<tovix::shell::testing::RunningShell> running_;
  std::unique_ptr<tovix::shell::testing::PageClient> page_;
  int next_id_ = 0;
};

}  // namespace tovix_lib::testing
