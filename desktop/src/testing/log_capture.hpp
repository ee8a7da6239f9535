#pragma once
// Test support: the process's logging set up as the program sets it up, with its daily file in a temporary folder,
// so that a test can read back what was logged and in which order.

#include <string>
#include <vector>

#include "testing/app_fixture.hpp"
#include "tovix/base/log.hpp"

namespace tovix_lib::testing {

class LogCapture {
 public:
  LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every line logged so far, in order.
  std::vector<std::string> lines() const;
  // The lines that contain `needle`.
  std::vector<std::string> containing(std::string_view needle) const;
  // The index of the first line from `from` on that contains `needle`, or -1.
  static long find(const std::vector<std::string>& lines, std::string_view needle, long from = 0);

 private:
  TempDir dir_;
  tovix::log::Guard guard_;
};

}  // namespace tovix_lib::testing
