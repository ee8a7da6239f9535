#pragma once
// Test support: the temporary folder a test works in, by the name the desktop's tests give it.

#include "temp_dir.hpp"

namespace tovix_lib::testing {

using ::tovix::testing::TempDir;

}  // namespace tovix_lib::testing
