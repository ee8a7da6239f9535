#pragma once
// Test support: the window settings a test asks for.

#include <string>
#include <utility>

#include "tovix/shell/window.hpp"

namespace tovix::shell::testing {

// The default settings of a window named `label`.
inline WindowSettings labelled(std::string label) {
  WindowSettings settings;
  settings.label = std::move(label);
  return settings;
}

}  // namespace tovix::shell::testing
