#pragma once
// What the early window's two ways of opening share: the loopback socket bound ahead of the shell, and the label's
// check.

#include <cstdint>

#include "tovix/base/error.hpp"
#include "tovix/shell/window.hpp"

namespace tovix::shell {

struct LoopbackListener {
  std::intptr_t socket = -1;  // as the system holds it, for the shell to take
  std::uint16_t port = 0;
};

// Listens on 127.0.0.1, `preferred_port` first. Failure: "shell_bind_failed".
Result<LoopbackListener> bind_loopback(std::uint16_t preferred_port);

// Failure: "invalid_window_label".
Result<void> check_label(const WindowSettings& settings);

}  // namespace tovix::shell
