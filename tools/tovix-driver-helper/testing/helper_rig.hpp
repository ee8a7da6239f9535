#pragma once
// The helper's facilities for in-process tests: the phone's fake device nodes, an elevation answer, a scripted
// driver-store tool and a fake clock whose sleeps only count.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "facilities.hpp"
#include "tovix/base/fake_clock.hpp"
#include "fake_nodes.hpp"
#include "tovix/platform/fake/fake_elevation.hpp"
#include "tovix/platform/fake/fake_process_runner.hpp"

namespace tovix::driver_helper::testing {

inline constexpr const char* kToolPath = "/opt/driver-store/pnputil";
inline constexpr const char* kAdbInstance = "USB\\VID_18D1&PID_4EE7&MI_01\\6&2A3B4C5D&0&0001";
inline constexpr std::size_t kAdbNode = 2;  // index of the ADB interface in phone_nodes()

struct Rig {
  platform::FakeDeviceNodeSource nodes;
  platform::FakeElevationProbe elevation{true};
  platform::FakeProcessRunner processes;
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::string signer_name;

  Rig() { nodes.nodes = phone_nodes(); }

  Facilities facilities() {
    Facilities f{nodes, elevation, processes, kToolPath, signer_name};
    f.clock = clock;
    return f;
  }

  // Answers every tool run by its first argument ("/add-driver", "/delete-driver", "/enum-drivers").
  void script(std::function<Result<platform::ProcessOutcome>(const std::vector<std::string>&)> answer) {
    processes.handler = [answer = std::move(answer)](const platform::ProcessRequest& r) { return answer(r.arguments); };
  }

  // A store for scripted installs: "/enum-drivers" lists `store` (a block per published name); every
  // "/add-driver" adds `adds` (when given) to it and then answers with `answer`, as do the other commands.
  std::vector<std::string> store;
  void script_store(std::optional<std::string> adds,
                    std::function<Result<platform::ProcessOutcome>(const std::vector<std::string>&)> answer) {
    processes.handler = [this, adds = std::move(adds), answer = std::move(answer)](
                            const platform::ProcessRequest& r) -> Result<platform::ProcessOutcome> {
      if (r.arguments.at(0) == "/enum-drivers") {
        std::string listing;
        for (const auto& name : store) listing += "Published Name: " + name + "\nOriginal Name: x.inf\n\n";
        return platform::FakeProcessRunner::exited(0, listing, "");
      }
      if (r.arguments.at(0) == "/add-driver" && adds) store.push_back(*adds);
      return answer(r.arguments);
    };
  }
  // The runs other than listings.
  std::vector<std::vector<std::string>> changes() const {
    std::vector<std::vector<std::string>> calls;
    for (const auto& r : processes.requests) {
      if (r.arguments.at(0) != "/enum-drivers") calls.push_back(r.arguments);
    }
    return calls;
  }

  std::vector<std::vector<std::string>> tool_calls() const {
    std::vector<std::vector<std::string>> calls;
    for (const auto& r : processes.requests) calls.push_back(r.arguments);
    return calls;
  }
};

inline platform::ProcessOutcome exited(std::int32_t code, std::string out = {}, std::string err = {}) {
  return platform::FakeProcessRunner::exited(code, std::move(out), std::move(err));
}

}  // namespace tovix::driver_helper::testing
