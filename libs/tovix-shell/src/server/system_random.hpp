#pragma once
// The system's own random source for the launch token, reached without any library's set-up on the way: the token
// is drawn before the browser starts.

#include <span>

#include "tovix/base/error.hpp"

namespace tovix::shell {

// Fills `out` whole. Failure: "random_unavailable" with the system's reason; never weak bytes.
Result<void> fill_from_system_random(std::span<unsigned char> out);

}  // namespace tovix::shell
