#pragma once
// Test support for the cloud commands: the program's states and command handler on a running shell, its cloud
// client pointed at a fake cloud service on a loopback port, and a page that calls the commands.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "fake_cloud.hpp"
#include "testing/app_fixture.hpp"
#include "tovix/core/api/client.hpp"
#include "tovix/platform/fake/fake_credential_store.hpp"
#include "tovix/shell/testing/harness.hpp"

namespace tovix_lib::testing {

// One run of the program: its cloud client on `keyring`, the managed states and a page. `adjust` may swap parts of
// the program's state (a fake platform facility) before the shell starts.
struct CloudDesktop {
  CloudDesktop(const std::string& base_url, std::shared_ptr<tovix::platform::CredentialStore> keyring,
               const std::filesystem::path& dir, const std::function<void(AppStates&)>& adjust = {});

  std::shared_ptr<tovix::api::ApiClient> api;
  std::unique_ptr<tovix::shell::testing::RunningShell> running;
  // Cut before the shell goes: a command's thread still finishing (an update download) then never reaches it.
  std::unique_ptr<ShellLinkCut> link_cut;
  std::unique_ptr<tovix::shell::testing::PageClient> page;
};

class CloudCommands : public ::testing::Test {
 protected:
  TempDir dir;
  tovix::testing::FakeCloud cloud;
  std::shared_ptr<tovix::platform::FakeCredentialStore> keyring =
      std::make_shared<tovix::platform::FakeCredentialStore>();
  std::unique_ptr<CloudDesktop> desktop = std::make_unique<CloudDesktop>(cloud.base_url(), keyring, dir.path());
  int next_id = 0;

  // The raw reply to one call.
  std::string call(std::string_view command, std::string_view payload);
  // The result of a call that must succeed, as JSON text.
  std::string ok(std::string_view command, std::string_view payload);
  // The rejection value of a call that must fail.
  nlohmann::json rejected(std::string_view command, std::string_view payload);
  // The body of the last request the service received.
  nlohmann::json last_body();
  // The program ends and starts again on the same credential store.
  void restart();
  std::optional<std::string> stored(const char* entry);
};

}  // namespace tovix_lib::testing
