#pragma once
// Runs the fake cloud service (fake_cloud.py) as a child process on a free loopback port for one test, and talks
// to its control endpoints: scripted one-shot answers, settings, and the log of the requests it received.

#include <string>
#include <string_view>
#include <vector>
#include <sys/types.h>

#include <nlohmann/json.hpp>

namespace tovix::testing {

class FakeCloud {
 public:
  FakeCloud();   // starts the service and waits for its port; aborts the test program when it cannot
  ~FakeCloud();  // stops it
  FakeCloud(const FakeCloud&) = delete;
  FakeCloud& operator=(const FakeCloud&) = delete;

  int port() const { return port_; }
  std::string origin() const;    // "http://127.0.0.1:PORT"
  std::string base_url() const;  // origin + "/api/v1"

  // One-shot answer for method + path (below /api/v1): see fake_cloud.py for the members.
  void script(const nlohmann::json& answer);
  void set(const nlohmann::json& settings);
  void reset();
  // Every API request so far: method, target, headers [[name, value]...], body, problems, status.
  nlohmann::json log();
  nlohmann::json state();
  // Any control endpoint, e.g. ("POST", "/_control/basemaps/seed", {...}); null `body` sends none.
  nlohmann::json control(std::string_view method, std::string_view path, const nlohmann::json& body);

 private:
  pid_t child_ = -1;
  int port_ = 0;
};

// The value of header `name` (any case) in one logged request, or "" when absent; `present` tells which.
std::string header_of(const nlohmann::json& request, std::string_view name, bool* present = nullptr);

// The top-level keys of one logged request's JSON body, in the order they arrived; none for an empty body.
std::vector<std::string> body_keys(const nlohmann::json& request);

}  // namespace tovix::testing
