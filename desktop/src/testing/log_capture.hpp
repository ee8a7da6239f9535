#pragma once
// Test support: the process's logging set up as the program sets it up, with its daily file in a temporary folder,
// so that a test can read back what was logged and in which order.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "temp_dir.hpp"
#include "tovix/base/log.hpp"

namespace tovix_lib::testing {

using ::tovix::testing::TempDir;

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

  // The lines logged from its making on, read through the file opened then, so that a test can wait for a line
  // while the process has no descriptor to spare (an acceptor out of them, say).
  class Follower {
   public:
    // Whether a line containing `needle` has been logged, waiting for it at most `limit`.
    bool saw(std::string_view needle, std::chrono::milliseconds limit = std::chrono::seconds(10));

   private:
    friend class LogCapture;
    explicit Follower(const std::filesystem::path& file);
    std::ifstream in_;
    std::string line_;  // the line read so far
  };
  Follower follow() const;

 private:
  TempDir dir_;
  tovix::log::Guard guard_;
};

}  // namespace tovix_lib::testing
