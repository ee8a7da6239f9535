#pragma once
// Test support: a cloud client of the desktop kind pointed at a fake cloud service, on an in-memory keyring, and a
// fixture that holds both.

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "fake_cloud.hpp"
#include "tovix/core/api/client.hpp"
#include "tovix/platform/fake/fake_credential_store.hpp"

namespace tovix::api::testing {

inline std::shared_ptr<ApiClient> client_at(const std::string& base_url,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
  return ApiClient::build(base_url, {"windows", "", "0.10.2104", "dev", "Tovix Desktop"},
                          std::make_unique<KeyringSessionStore>("com.wexlo.tovix",
                                                                std::make_shared<platform::FakeCredentialStore>()),
                          HttpSettings{.user_agent = "Tovix-test", .request_timeout = timeout})
      .value();
}

inline std::shared_ptr<ApiClient> client_for(const tovix::testing::FakeCloud& cloud) {
  return client_at(cloud.base_url());
}

// A test's own fake cloud service on loopback and a client pointed at it.
class OnFakeCloud : public ::testing::Test {
 protected:
  tovix::testing::FakeCloud cloud;
  std::shared_ptr<ApiClient> client = client_for(cloud);
};

}  // namespace tovix::api::testing
