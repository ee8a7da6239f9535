#pragma once
// Running the real helper program as a child process, and the sysfs-shaped fixture tree of a phone.

#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sysfs_phone.hpp"
#include "test_files.hpp"
#include "tovix/platform/process_runner.hpp"

namespace tovix::driver_helper::testing {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the helper with `args`; `env` sets variables (a nullopt value removes one). The status is the exit code, or
// -1 when a signal ended the helper.
inline Outcome run_helper(const std::vector<std::string>& args,
                          const std::map<std::string, std::optional<std::string>>& env = {}) {
  ::tovix::platform::ProcessRequest request{TOVIX_DRIVER_HELPER_BINARY, args};
  request.environment = env;
  Outcome outcome;
  auto run = ::tovix::platform::make_process_runner()->run(request);
  if (!run) {
    ADD_FAILURE() << "the helper did not run: " << run.error().code << ": " << run.error().message;
    return outcome;
  }
  outcome.status = run->signal ? -1 : run->exit_code;
  outcome.out = std::move(run->stdout_bytes);
  outcome.err = std::move(run->stderr_bytes);
  return outcome;
}

inline std::vector<nlohmann::ordered_json> json_lines(const std::string& text) {
  std::vector<nlohmann::ordered_json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::ordered_json::parse(line));
  return lines;
}

// The instance id of the phone's ADB interface in the tree below.
inline constexpr const char* kTreeAdbInstance = "USB\\VID_18D1&PID_4EE7&MI_01\\1-1&1.1";

// A phone in a sysfs-shaped tree: one composite device with an MTP and an ADB interface.
inline void build_phone_tree(const fs::path& root) { ::tovix::testing::write_sysfs_phone(root); }

}  // namespace tovix::driver_helper::testing
