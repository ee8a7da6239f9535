/*
 * Tests get a scratch folder tied to the lifetime of a `TempDir`, and two helpers that move whole
 * files as unchanged bytes.
 */
#pragma once
// A fresh folder per test, removed afterwards; tests run in parallel, so every name is unique.

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace tovix::driver_helper::testing {

class TempDir {
 public:
  TempDir() {
    static std::atomic<int> counter{0};
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id separates parallel processes and the counter separates folders within one;
    // the test name only aids reading, with "x" outside a test.
    path_ = std::filesystem::temp_directory_path() /
            ("tovix-drvhelper-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" +
             (info ? info->name() : "x"));
    // An ended process may have had the same id and left its folder behind.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// A file that cannot be opened reads as an empty string.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace tovix::driver_helper::testing
