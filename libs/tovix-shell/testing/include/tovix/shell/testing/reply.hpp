#pragma once
// A reply that hands its answer to the test rather than to a page, for calling a command handler directly.

#include <functional>
#include <string>

#include "tovix/shell/invocation.hpp"

namespace tovix::shell::testing {

// A reply to `command` whose answer goes to `deliver`, once: ok and the JSON text of the result or the error.
Reply reply_to(std::string command, std::function<void(bool ok, std::string json_text)> deliver);

}  // namespace tovix::shell::testing
