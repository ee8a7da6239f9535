#pragma once
// The shared ZIP builder under the helper tests' names.

#include "test_zip.hpp"

namespace tovix::driver_helper::testing {
using tovix::testing::build_zip;
using tovix::testing::ZipMember;
}  // namespace tovix::driver_helper::testing
