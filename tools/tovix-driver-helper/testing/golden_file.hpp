#pragma once
// Golden files live in tests/golden; TOVIX_UPDATE_GOLDEN=1 rewrites them from the current output.

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "test_files.hpp"

namespace tovix::driver_helper::testing {

inline std::string golden_path(const std::string& name) {
  return std::string(TOVIX_DRIVER_HELPER_GOLDEN_DIR) + "/" + name;
}

inline void expect_golden(const std::string& name, const std::string& actual) {
  if (const char* update = std::getenv("TOVIX_UPDATE_GOLDEN"); update && std::string(update) == "1") {
    write_file(golden_path(name), actual);
  }
  EXPECT_EQ(actual, read_file(golden_path(name))) << "golden file " << name;
}

}  // namespace tovix::driver_helper::testing
