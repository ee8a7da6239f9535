#pragma once
// The shared answer slot behind every copy of a Reply.

#include <atomic>
#include <functional>
#include <string>

#include "tovix/shell/invocation.hpp"

namespace tovix::shell {

struct Reply::State {
  std::string command;
  // Called exactly once with ok and the JSON text of the result or the error.
  std::function<void(bool ok, std::string json_text)> deliver;
  std::atomic<bool> answered{false};

  State(std::string name, std::function<void(bool, std::string)> sink)
      : command(std::move(name)), deliver(std::move(sink)) {}
  ~State();
};

}  // namespace tovix::shell
